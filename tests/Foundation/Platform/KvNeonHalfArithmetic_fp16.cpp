// The FP16 arithmetic intrinsics under test, built for the FP16 extension.
// Only the intrinsics themselves belong here: no GoogleTest, no standard
// library templates, no shared inline helpers (see KvNeonHalfArithmetic.h).
#include "KvNeonHalfArithmetic.h"

namespace kova {
namespace neontest {
namespace half {

// Wraps each half-precision intrinsic in its own out-of-line function that passes its operands
// straight through, so the FP16 instructions are emitted only in this translation unit and the
// tests reach them through ordinary calls. Besides arithmetic, the set covers comparisons,
// reductions, the reciprocal estimate and step, scalar half forms, a broadcast load, and the half
// forms of lane permutes. The functions keep no state and call only their intrinsic, so they can
// be called in any order. Lane-indexed forms fix their lane numbers here because the intrinsics
// take them as compile-time constants.
float16x8_t Add(float16x8_t a, float16x8_t b) {
    return vaddq_f16(a, b);
}
float16x4_t Add(float16x4_t a, float16x4_t b) {
    return vadd_f16(a, b);
}
float16x8_t Sub(float16x8_t a, float16x8_t b) {
    return vsubq_f16(a, b);
}
float16x4_t Sub(float16x4_t a, float16x4_t b) {
    return vsub_f16(a, b);
}
float16x8_t Mul(float16x8_t a, float16x8_t b) {
    return vmulq_f16(a, b);
}
float16x4_t Mul(float16x4_t a, float16x4_t b) {
    return vmul_f16(a, b);
}
float16x8_t Div(float16x8_t a, float16x8_t b) {
    return vdivq_f16(a, b);
}
float16x4_t Div(float16x4_t a, float16x4_t b) {
    return vdiv_f16(a, b);
}
// Max and Min give NaN whenever either lane is NaN. MaxNum and MinNum below return the number when
// only one operand is a quiet NaN.
float16x8_t Max(float16x8_t a, float16x8_t b) {
    return vmaxq_f16(a, b);
}
float16x4_t Max(float16x4_t a, float16x4_t b) {
    return vmax_f16(a, b);
}
float16x8_t Min(float16x8_t a, float16x8_t b) {
    return vminq_f16(a, b);
}
float16x4_t Min(float16x4_t a, float16x4_t b) {
    return vmin_f16(a, b);
}
float16x8_t MaxNum(float16x8_t a, float16x8_t b) {
    return vmaxnmq_f16(a, b);
}
float16x4_t MaxNum(float16x4_t a, float16x4_t b) {
    return vmaxnm_f16(a, b);
}
float16x8_t MinNum(float16x8_t a, float16x8_t b) {
    return vminnmq_f16(a, b);
}
float16x4_t MinNum(float16x4_t a, float16x4_t b) {
    return vminnm_f16(a, b);
}
float16x8_t AbsDiff(float16x8_t a, float16x8_t b) {
    return vabdq_f16(a, b);
}
float16x4_t AbsDiff(float16x4_t a, float16x4_t b) {
    return vabd_f16(a, b);
}
// vfmaq_f16 computes a + b * c with a single rounding, so the addend comes first; the tests'
// RefFma takes its operands in the same order.
float16x8_t Fma(float16x8_t a, float16x8_t b, float16x8_t c) {
    return vfmaq_f16(a, b, c);
}
float16x4_t Fma(float16x4_t a, float16x4_t b, float16x4_t c) {
    return vfma_f16(a, b, c);
}
// vfmsq_f16 computes a - b * c; the tests check it as a + (-b) * c by flipping b's sign bit.
float16x8_t Fms(float16x8_t a, float16x8_t b, float16x8_t c) {
    return vfmsq_f16(a, b, c);
}
float16x4_t Fms(float16x4_t a, float16x4_t b, float16x4_t c) {
    return vfms_f16(a, b, c);
}
float16x8_t Sqrt(float16x8_t a) {
    return vsqrtq_f16(a);
}
float16x4_t Sqrt(float16x4_t a) {
    return vsqrt_f16(a);
}
float16x8_t Abs(float16x8_t a) {
    return vabsq_f16(a);
}
float16x4_t Abs(float16x4_t a) {
    return vabs_f16(a);
}
float16x8_t Neg(float16x8_t a) {
    return vnegq_f16(a);
}
float16x4_t Neg(float16x4_t a) {
    return vneg_f16(a);
}
// FRINTN rounds each lane to an integral half, with ties going to even.
float16x8_t RoundToEven(float16x8_t a) {
    return vrndnq_f16(a);
}
uint16x8_t Greater(float16x8_t a, float16x8_t b) {
    return vcgtq_f16(a, b);
}
uint16x4_t Greater(float16x4_t a, float16x4_t b) {
    return vcgt_f16(a, b);
}
uint16x8_t GreaterEqual(float16x8_t a, float16x8_t b) {
    return vcgeq_f16(a, b);
}
uint16x4_t GreaterEqual(float16x4_t a, float16x4_t b) {
    return vcge_f16(a, b);
}
uint16x8_t Less(float16x8_t a, float16x8_t b) {
    return vcltq_f16(a, b);
}
uint16x4_t Less(float16x4_t a, float16x4_t b) {
    return vclt_f16(a, b);
}
uint16x8_t LessEqual(float16x8_t a, float16x8_t b) {
    return vcleq_f16(a, b);
}
uint16x4_t LessEqual(float16x4_t a, float16x4_t b) {
    return vcle_f16(a, b);
}
// Lane k of the result adds lanes 2k and 2k+1 of the sixteen lanes of a followed by b, so the low
// four results come from a and the high four from b.
float16x8_t PairwiseAdd(float16x8_t a, float16x8_t b) {
    return vpaddq_f16(a, b);
}
// The across-lane reductions return one float16_t rather than a vector.
float16_t MaxAcross(float16x8_t a) {
    return vmaxvq_f16(a);
}
float16_t MinAcross(float16x8_t a) {
    return vminvq_f16(a);
}
float16_t MaxNumAcross(float16x8_t a) {
    return vmaxnmvq_f16(a);
}
float16_t MinNumAcross(float16x8_t a) {
    return vminnmvq_f16(a);
}
// Because the lane index must be a constant, each by-lane wrapper pins one lane: lane 5 of the
// eight-lane c here, and lane 2 of the four-lane c below.
float16x8_t FmaLaneq5(float16x8_t a, float16x8_t b, float16x8_t c) {
    return vfmaq_laneq_f16(a, b, c, 5);
}
float16x8_t FmaLane2(float16x8_t a, float16x8_t b, float16x4_t c) {
    return vfmaq_lane_f16(a, b, c, 2);
}
// The _n forms use the same scalar for every lane.
float16x8_t FmaScalar(float16x8_t a, float16x8_t b, float16_t c) {
    return vfmaq_n_f16(a, b, c);
}
float16x8_t MulScalar(float16x8_t a, float16_t b) {
    return vmulq_n_f16(a, b);
}
float16x8_t MulLane3(float16x8_t a, float16x4_t b) {
    return vmulq_lane_f16(a, b, 3);
}
float16x8_t MulLaneq4(float16x8_t a, float16x8_t b) {
    return vmulq_laneq_f16(a, b, 4);
}

// vrecpeq_f16 gives a low-precision reciprocal estimate. vrecpsq_f16 gives 2 - a * b, the
// Newton-Raphson factor that refines the estimate.
float16x8_t RecipEstimate(float16x8_t a) {
    return vrecpeq_f16(a);
}
float16x8_t RecipStep(float16x8_t a, float16x8_t b) {
    return vrecpsq_f16(a, b);
}
float16_t AbsScalar(float16_t a) {
    return vabsh_f16(a);
}
float16_t NegScalar(float16_t a) {
    return vnegh_f16(a);
}
// vrndph_f16 rounds toward plus infinity and vrndmh_f16 rounds toward minus infinity.
float16_t RoundUpScalar(float16_t a) {
    return vrndph_f16(a);
}
float16_t RoundDownScalar(float16_t a) {
    return vrndmh_f16(a);
}
float16_t DivScalar(float16_t a, float16_t b) {
    return vdivh_f16(a, b);
}
float16_t SqrtScalar(float16_t a) {
    return vsqrth_f16(a);
}
float16_t AddScalar(float16_t a, float16_t b) {
    return vaddh_f16(a, b);
}
float16_t SubScalar(float16_t a, float16_t b) {
    return vsubh_f16(a, b);
}
float16_t MulScalar(float16_t a, float16_t b) {
    return vmulh_f16(a, b);
}
float16_t MaxNumScalar(float16_t a, float16_t b) {
    return vmaxnmh_f16(a, b);
}
float16_t MinNumScalar(float16_t a, float16_t b) {
    return vminnmh_f16(a, b);
}
// The scalar compares return 0xFFFF for true and 0 for false.
uint16_t EqualScalar(float16_t a, float16_t b) {
    return vceqh_f16(a, b);
}
uint16_t GreaterScalar(float16_t a, float16_t b) {
    return vcgth_f16(a, b);
}
uint16_t GreaterEqualScalar(float16_t a, float16_t b) {
    return vcgeh_f16(a, b);
}
uint16_t LessScalar(float16_t a, float16_t b) {
    return vclth_f16(a, b);
}
uint16_t LessEqualScalar(float16_t a, float16_t b) {
    return vcleh_f16(a, b);
}
uint16x8_t Equal(float16x8_t a, float16x8_t b) {
    return vceqq_f16(a, b);
}
// Reads one half from p and copies its bits into all eight lanes. p must point at a readable
// float16_t.
float16x8_t LoadDuplicate(const float16_t* p) {
    return vld1q_dup_f16(p);
}

// The permutes move lane bit patterns only. Ext3 takes lanes 3 to 10 of a followed by b.
float16x8_t Zip1(float16x8_t a, float16x8_t b) {
    return vzip1q_f16(a, b);
}
float16x8_t Zip2(float16x8_t a, float16x8_t b) {
    return vzip2q_f16(a, b);
}
float16x8_t Unzip1(float16x8_t a, float16x8_t b) {
    return vuzp1q_f16(a, b);
}
float16x8_t Unzip2(float16x8_t a, float16x8_t b) {
    return vuzp2q_f16(a, b);
}
float16x8_t Trn1(float16x8_t a, float16x8_t b) {
    return vtrn1q_f16(a, b);
}
float16x8_t Trn2(float16x8_t a, float16x8_t b) {
    return vtrn2q_f16(a, b);
}
float16x8_t Ext3(float16x8_t a, float16x8_t b) {
    return vextq_f16(a, b, 3);
}
// The two-result forms return the matching 1 and 2 permutes in val[0] and val[1].
float16x8x2_t Zip(float16x8_t a, float16x8_t b) {
    return vzipq_f16(a, b);
}
float16x8x2_t Unzip(float16x8_t a, float16x8_t b) {
    return vuzpq_f16(a, b);
}
float16x8x2_t Trn(float16x8_t a, float16x8_t b) {
    return vtrnq_f16(a, b);
}

} // namespace half
} // namespace neontest
} // namespace kova
