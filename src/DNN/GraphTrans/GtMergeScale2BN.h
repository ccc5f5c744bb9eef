#pragma once

#include "DNN/KvDnnModel.h"

namespace kova {
namespace dnn {

// Folds each Scale that alone reads a BatchNorm output (stored statistics,
// tensors from weights, same channel axis) into the BatchNorm: gamma *= s,
// beta = s * beta + b (fma) or beta * s without a Scale bias; per channel
// with numAxes 1, one factor for all channels with numAxes 0. Runs before
// MergeBN2Conv so that convolution -> BatchNorm -> Scale folds completely.
bool MergeScale2BN(DnnModel& model);

} // namespace dnn
} // namespace kova
