#pragma once

// The fp16 unary dispatcher: the kinds of ArmCNNUnaryBfrDispatchCompute
// (UArmCNNUnary_Bfra.h) on half-precision data, in the same frame (groups of
// eight, the at most seven last elements in their scalar form, chunks of
// 8 * ceil(count / (32 * threads)) elements past the memory-bound test).
// Built for the FP16 extension (UArmCNNUnary_Bfrh_fp16.cpp): call it only
// when the CPU feature bits report CPUFeatureFP16.

#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/UArmCNNUnary_Bfra.h"

namespace kova {
namespace uarm {
namespace any {

extern template bool ArmCNNUnaryBfrDispatchCompute<KvFloat::Float16, KvFloat::Float16>(int, int,
                                                                                       const KvFloat::Float16*,
                                                                                       KvFloat::Float16*, int);

} // namespace any
} // namespace uarm
} // namespace kova
