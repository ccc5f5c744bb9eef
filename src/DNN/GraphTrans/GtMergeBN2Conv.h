#pragma once

#include "DNN/KvDnnModel.h"

namespace kova {
namespace dnn {

// Folds each BatchNorm (stored statistics, all four tensors weights, axis the
// layout's channel axis) that alone reads a Conv2D or Conv2DTranspose output
// into the convolution's filter and bias, in fp32: scale = gamma /
// sqrt(variance + eps) multiplies filter row k; bias becomes
// fma(bias - mean, scale, beta). A convolution without bias gains a zero
// one; a convolution with a fused activation or quantised weights is not
// folded. The convolution's output takes the BatchNorm output's name. Needs a
// created, linked model with layout kinds. True also when nothing matched;
// false on any fault once a pair matched.
bool MergeBN2Conv(DnnModel& model);

} // namespace dnn
} // namespace kova
