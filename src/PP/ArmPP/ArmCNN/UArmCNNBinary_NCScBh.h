#pragma once

// The half-precision channel-blocked binary kernels: fp16 operands in blocks
// of eight lanes through the fixed-block loops (Impl/Any/NCScB/BinaryFixedB.h),
// the dispatchers ArmCNNBinaryNCScBDispatchCompute<Float16, Float16> and
// ArmCNNBinaryNCScBDispatchCompare<Float16> (Impl/Any/NCScB/Binary.h), and the
// chooser below. Built for the FP16 extension (UArmCNNBinary_NCScBh_fp16.cpp):
// call any of them only when the CPU feature bits report CPUFeatureFP16; the
// channel-blocked front end refuses fp16 data otherwise.
//
// Element rules, each operation in half precision unless said otherwise:
// - Add, Sub, Mul: one half operation; Mean is half(half(a + b) * 0.5), so
//   Mean(2^15, 2^15) = +inf.
// - Div: a true half division, except by one value for a block (a
//   one-channel right operand) or the whole call (one right value): a
//   multiplication by the half reciprocal where that is a normal half
//   (10 / a lone 3 = 3.33203125, 7 / 7 = 1); a zero, subnormal, infinite or
//   NaN reciprocal divides (2^-20 / 2^-16 = 0.0625, 30000 / 60000 = 0.5).
// - Max, Min: IEEE maximum / minimum (NaN on either side gives NaN, -0 below
//   +0), unlike the plain kernels' maxNum.
// - Pow: widened to fp32, the fp32 blocks' power, narrowed once (2^20 =
//   +inf); Pow by one value 2, 3 or 0.5 is the half square, cube or square
//   root of every lane.
// - Comparisons: IEEE relations in half precision; with a NaN every ordered
//   relation and Equal is 0, NotEqual 1. One byte per lane, 0 or 1.
// Both operands of one channel take the right-broadcast form (lane 0 is
// a0 * (1 / b0) for Div where that reciprocal is normal).

#include "Foundation/KvFloat.h"

namespace kova {
namespace uarm {
namespace any {

template<int K>
struct ApplyBinaryNCScBFixedBComputeF16; // 0 ... 7
template<int K>
struct ApplyBinaryNCScBFixedBCompareF16; // 13 ... 18

// Forms the larger channel count, makes the right-scalar test (one right
// value) and runs the right-scalar or the strided loop; always true.
// Parameters 2 to 13 of the dispatchers.
template<typename Op, typename Out>
bool ImplBinaryNCScBFixedB(int channelsA, int channelsB, const int* outShape, const int* extentsA, const int* extentsB,
                           const int* outStrides, const int* stridesA, const int* stridesB, const KvFloat::Float16* a,
                           const KvFloat::Float16* b, Out* out, int threads);

} // namespace any
} // namespace uarm
} // namespace kova
