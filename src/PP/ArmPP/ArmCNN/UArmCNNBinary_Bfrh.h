#pragma once

// The half-precision members of the plain-layout broadcast binary family
// (UArmCNNBinary_Bfra.h): ArmCNNBinaryBfrDispatchCompute<Float16, Float16>
// (Add, Sub, Mul, Div, Pow, Max, Min, Mean) and
// ArmCNNBinaryBfrDispatchCompare<Float16> (Equal … LessEqual, u8 flags), on
// the shared kernel shapes, in groups of eight half lanes and a tail of at
// most seven elements per run, each in its scalar half form.
//
// Built for the FP16 extension (UArmCNNBinary_Bfrh_fp16.cpp): call these only
// when the CPU feature bits report CPUFeatureFP16; the plain front end
// (UArmCNNBinary.h) refuses fp16 data otherwise, and its caller computes the
// operation with the reference kernel.
//
// Element rules, the same in groups and tails, so no element depends on a
// row, chunk or thread boundary:
// - Add, Sub, Mul: one binary16 operation, rounded once (ties to even),
//   subnormals kept, nothing fused: 2048 + 1 = 2048, 65504 + 16 = +inf.
// - Div: one division; where b is one value for a whole run (the one-value
//   shape, 5-D rows with b broadcast along the row) a multiplication by the
//   binary16 reciprocal 1 / b, when that reciprocal is a normal half (5 / 3
//   gives 1.666015625 there, 1.6669921875 elsewhere); a subnormal, infinite,
//   zero or NaN reciprocal divides (a lone 2^-16 divisor would otherwise
//   turn every quotient into infinity).
// - Max, Min: maxNum / minNum (a quiet NaN against a number gives the
//   number), +0 above -0, as the fp32 kernels and the reference do.
// - Mean: half(half(a + b) * 0.5): Mean(65504, 65504) = +inf.
// - Comparisons: IEEE; every relation with a NaN is 0, NotEqual 1.
// - Pow: computed in fp32 and narrowed once. Groups use the fp32 kernels'
//   polynomial logarithm and exponential on the exactly widened operands;
//   lanes where those do not hold (a base that is not a positive finite
//   number, an exponent that is not finite, a product past the
//   exponential's range) and the tails take powf, so (-3)^4 = 81 and
//   0^0 = 1 wherever the element falls. Pow by one value 2, 3 or 0.5 is the
//   square x*x, the cube (x*x)*x or the square root, in half arithmetic.

#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/UArmCNNBinary_Bfra.h"
