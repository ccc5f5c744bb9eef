#pragma once

// Resolution of a Slice against a concrete input shape, shared by the
// operator's shape calculation and the Slice kernels.

#include "DNN/KvDnnSizeLimitedArray.h"

namespace kova {
namespace dnn {

using SliceParamsArray = DnnSizeLimitedArray<long long, 8>;

// Resolves starts, ends, axes and steps (one entry per sliced axis; empty
// axes: 0, 1, ... in order; missing steps: 1) against `inShape` into one start
// and one step per input axis (0 and 1 on axes that are not sliced) and the
// output shape. Ends of INT64_MAX / INT64_MIN are open ends. Starts and ends
// are clamped like ONNX Slice; an axis of size 0 yields 0 elements in either
// direction. False for ranks or counts outside 1..8 and mismatched starts or
// ends (silently), and with one ERROR line for an illegal or duplicated axis,
// a zero step, or a positive step with the open end INT64_MIN.
bool NormalizeSliceParams(SliceParamsArray& outStarts, SliceParamsArray& outSteps, const SliceParamsArray& starts,
                          const SliceParamsArray& ends, const SliceParamsArray& axes, const SliceParamsArray& steps,
                          const SliceParamsArray& inShape, SliceParamsArray& outShape);

} // namespace dnn
} // namespace kova
