#pragma once
// The FP16 arithmetic intrinsics the half-precision tests check, each behind
// an out-of-line function of KvNeonHalfArithmetic_fp16.cpp, the one source of
// these tests built for the FP16 extension. The tests themselves (GoogleTest,
// the standard library, the exact reference arithmetic) are built for the
// baseline: a source built for an extension must emit nothing out of line
// that a baseline object emits too, or the linker may hand the extension's
// copy to baseline callers. Call these only after
// KV_SKIP_WITHOUT_FEATURE(CPUFeatureFP16).
#include "Foundation/Platform/ARM/KvNeon.h"

namespace kova {
namespace neontest {
namespace half {

float16x8_t Add(float16x8_t a, float16x8_t b);                      // vaddq_f16
float16x4_t Add(float16x4_t a, float16x4_t b);                      // vadd_f16
float16x8_t Sub(float16x8_t a, float16x8_t b);                      // vsubq_f16
float16x4_t Sub(float16x4_t a, float16x4_t b);                      // vsub_f16
float16x8_t Mul(float16x8_t a, float16x8_t b);                      // vmulq_f16
float16x4_t Mul(float16x4_t a, float16x4_t b);                      // vmul_f16
float16x8_t Div(float16x8_t a, float16x8_t b);                      // vdivq_f16
float16x4_t Div(float16x4_t a, float16x4_t b);                      // vdiv_f16
float16x8_t Max(float16x8_t a, float16x8_t b);                      // vmaxq_f16
float16x4_t Max(float16x4_t a, float16x4_t b);                      // vmax_f16
float16x8_t Min(float16x8_t a, float16x8_t b);                      // vminq_f16
float16x4_t Min(float16x4_t a, float16x4_t b);                      // vmin_f16
float16x8_t MaxNum(float16x8_t a, float16x8_t b);                   // vmaxnmq_f16
float16x4_t MaxNum(float16x4_t a, float16x4_t b);                   // vmaxnm_f16
float16x8_t MinNum(float16x8_t a, float16x8_t b);                   // vminnmq_f16
float16x4_t MinNum(float16x4_t a, float16x4_t b);                   // vminnm_f16
float16x8_t AbsDiff(float16x8_t a, float16x8_t b);                  // vabdq_f16
float16x4_t AbsDiff(float16x4_t a, float16x4_t b);                  // vabd_f16
float16x8_t Fma(float16x8_t a, float16x8_t b, float16x8_t c);       // vfmaq_f16
float16x4_t Fma(float16x4_t a, float16x4_t b, float16x4_t c);       // vfma_f16
float16x8_t Fms(float16x8_t a, float16x8_t b, float16x8_t c);       // vfmsq_f16
float16x4_t Fms(float16x4_t a, float16x4_t b, float16x4_t c);       // vfms_f16
float16x8_t Sqrt(float16x8_t a);                                    // vsqrtq_f16
float16x4_t Sqrt(float16x4_t a);                                    // vsqrt_f16
float16x8_t Abs(float16x8_t a);                                     // vabsq_f16
float16x4_t Abs(float16x4_t a);                                     // vabs_f16
float16x8_t Neg(float16x8_t a);                                     // vnegq_f16
float16x4_t Neg(float16x4_t a);                                     // vneg_f16
float16x8_t RoundToEven(float16x8_t a);                             // vrndnq_f16
uint16x8_t Greater(float16x8_t a, float16x8_t b);                   // vcgtq_f16
uint16x4_t Greater(float16x4_t a, float16x4_t b);                   // vcgt_f16
uint16x8_t GreaterEqual(float16x8_t a, float16x8_t b);              // vcgeq_f16
uint16x4_t GreaterEqual(float16x4_t a, float16x4_t b);              // vcge_f16
uint16x8_t Less(float16x8_t a, float16x8_t b);                      // vcltq_f16
uint16x4_t Less(float16x4_t a, float16x4_t b);                      // vclt_f16
uint16x8_t LessEqual(float16x8_t a, float16x8_t b);                 // vcleq_f16
uint16x4_t LessEqual(float16x4_t a, float16x4_t b);                 // vcle_f16
float16x8_t PairwiseAdd(float16x8_t a, float16x8_t b);              // vpaddq_f16
float16_t MaxAcross(float16x8_t a);                                 // vmaxvq_f16
float16_t MinAcross(float16x8_t a);                                 // vminvq_f16
float16_t MaxNumAcross(float16x8_t a);                              // vmaxnmvq_f16
float16_t MinNumAcross(float16x8_t a);                              // vminnmvq_f16
float16x8_t FmaLaneq5(float16x8_t a, float16x8_t b, float16x8_t c); // vfmaq_laneq_f16(a, b, c, 5)
float16x8_t FmaLane2(float16x8_t a, float16x8_t b, float16x4_t c);  // vfmaq_lane_f16(a, b, c, 2)
float16x8_t FmaScalar(float16x8_t a, float16x8_t b, float16_t c);   // vfmaq_n_f16(a, b, c)
float16x8_t MulScalar(float16x8_t a, float16_t b);                  // vmulq_n_f16(a, b)
float16x8_t MulLane3(float16x8_t a, float16x4_t b);                 // vmulq_lane_f16(a, b, 3)
float16x8_t MulLaneq4(float16x8_t a, float16x8_t b);                // vmulq_laneq_f16(a, b, 4)

// Reciprocal estimate and step, and the scalar half forms (unary kernels).
float16x8_t RecipEstimate(float16x8_t a);           // vrecpeq_f16
float16x8_t RecipStep(float16x8_t a, float16x8_t b); // vrecpsq_f16
float16_t AbsScalar(float16_t a);                    // vabsh_f16
float16_t NegScalar(float16_t a);                    // vnegh_f16
float16_t RoundUpScalar(float16_t a);                // vrndph_f16
float16_t RoundDownScalar(float16_t a);              // vrndmh_f16
float16_t DivScalar(float16_t a, float16_t b);       // vdivh_f16
float16_t SqrtScalar(float16_t a);                   // vsqrth_f16

// The scalar half forms of the binary kernels' tails, and the vector
// equality and broadcast load of their groups.
float16_t AddScalar(float16_t a, float16_t b);         // vaddh_f16
float16_t SubScalar(float16_t a, float16_t b);         // vsubh_f16
float16_t MulScalar(float16_t a, float16_t b);         // vmulh_f16
float16_t MaxNumScalar(float16_t a, float16_t b);      // vmaxnmh_f16
float16_t MinNumScalar(float16_t a, float16_t b);      // vminnmh_f16
uint16_t EqualScalar(float16_t a, float16_t b);        // vceqh_f16
uint16_t GreaterScalar(float16_t a, float16_t b);      // vcgth_f16
uint16_t GreaterEqualScalar(float16_t a, float16_t b); // vcgeh_f16
uint16_t LessScalar(float16_t a, float16_t b);         // vclth_f16
uint16_t LessEqualScalar(float16_t a, float16_t b);    // vcleh_f16
uint16x8_t Equal(float16x8_t a, float16x8_t b);        // vceqq_f16
float16x8_t LoadDuplicate(const float16_t* p);         // vld1q_dup_f16

// Lane permutes: they move bits only, but clang declares their half forms
// with the FP16 arithmetic.
float16x8_t Zip1(float16x8_t a, float16x8_t b);   // vzip1q_f16
float16x8_t Zip2(float16x8_t a, float16x8_t b);   // vzip2q_f16
float16x8_t Unzip1(float16x8_t a, float16x8_t b); // vuzp1q_f16
float16x8_t Unzip2(float16x8_t a, float16x8_t b); // vuzp2q_f16
float16x8_t Trn1(float16x8_t a, float16x8_t b);   // vtrn1q_f16
float16x8_t Trn2(float16x8_t a, float16x8_t b);   // vtrn2q_f16
float16x8_t Ext3(float16x8_t a, float16x8_t b);   // vextq_f16(a, b, 3)
float16x8x2_t Zip(float16x8_t a, float16x8_t b);   // vzipq_f16
float16x8x2_t Unzip(float16x8_t a, float16x8_t b); // vuzpq_f16
float16x8x2_t Trn(float16x8_t a, float16x8_t b);   // vtrnq_f16

} // namespace half
} // namespace neontest
} // namespace kova
