#pragma once

#include "DNN/KvDnnModel.h"

namespace kova {
namespace dnn {

// Rewrites, in place, each static two-input Binary Add, Mul or Max whose
// inputs have exactly the same logical shape (no broadcasting) and whose data
// kind is a float kind or s8 into an ElementWise Sum, Prod or Max without
// coefficients or fused activation. Operands and links do not change. True
// also when nothing was rewritten; false for an invalid input index
// (operators rewritten before it stay rewritten).
bool Binary2ElementWise(DnnModel& model);

} // namespace dnn
} // namespace kova
