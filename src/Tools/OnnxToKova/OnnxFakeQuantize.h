#pragma once

// Quantisation parameters from the constant inputs of ONNX fake-quantisation
// nodes ("ATen.fake_quantize_per_tensor_affine" and
// "ATen.fake_quantize_per_channel_affine"): the range from quant_min and
// quant_max (127 or 63 with the two lowest values each allows), the scales as
// fp32 and the zero points as int8. Every failure has code 0x80020001.

#include "DNN/KvDnnOperand.h"
#include "Foundation/KvStatus.h"

namespace kova {
namespace onnxtokova {

// Scale: fp64 scalar; zero point: s64 scalar. Sets the range, axis 0, count 1.
Status PrepareFakeQuantizePerTensorParams(const dnn::DnnTensorParams& scale, const dnn::DnnTensorParams& zeroPoint,
                                          const dnn::DnnReadOnlyOperand& quantMin,
                                          const dnn::DnnReadOnlyOperand& quantMax, dnn::DnnQuantParams& params,
                                          int& rangeMin, int& rangeMax);

// Scales: fp32 rank 1; zero points: s64 rank 1 of the same size; axis: s64
// scalar in -8..7, stored as given. Sets the range, the axis and the count.
Status PrepareFakeQuantizePerChannelParams(const dnn::DnnTensorParams& scales, const dnn::DnnTensorParams& zeroPoints,
                                           const dnn::DnnReadOnlyOperand& axisOperand,
                                           const dnn::DnnReadOnlyOperand& quantMin,
                                           const dnn::DnnReadOnlyOperand& quantMax, dnn::DnnQuantParams& params,
                                           int& axis, int& rangeMin, int& rangeMax);

// fp32 scales are shared, fp64 scales converted to the nearest floats.
Status ConvertScalesToFloat32(CPUStorage& out, const dnn::DnnReadOnlyOperand& scales);

// s64 zero points, each within [rangeMin, rangeMax] and int8, as int8.
Status ConvertZeroPointsToInt8(CPUStorage& out, const dnn::DnnReadOnlyOperand& zeroPoints, int rangeMin, int rangeMax);

} // namespace onnxtokova
} // namespace kova
