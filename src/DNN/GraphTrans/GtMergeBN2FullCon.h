#pragma once

#include "DNN/KvDnnModel.h"

namespace kova {
namespace dnn {

// Folds each BatchNorm (stored statistics, all four tensors weights, axis
// that of the FullyConnected) that alone reads a FullyConnected output into
// its weight matrix [rows, outputs] (column k scaled) and bias, in fp32, as
// MergeBN2Conv does for convolutions.
bool MergeBN2FullCon(DnnModel& model);

} // namespace dnn
} // namespace kova
