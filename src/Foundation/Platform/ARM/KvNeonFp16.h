#pragma once

// Host (SIMDe) half of KvNeon.h: Half precision (ARMv8.2 FP16): arithmetic, comparisons, conversions and
// lane moves on half data held as bits.
// Included only by KvNeon.h, after SIMDe.

#if !defined(KOVA_NEON_NATIVE) || KOVA_NEON_NATIVE
#error "Include Foundation/Platform/ARM/KvNeon.h, the one NEON header"
#endif

#include "Foundation/Platform/ARM/KvNeonDetail.h"

#include "Foundation/Platform/ARM/KvNeonConversion.h"

// ---- Half precision (ARMv8.2 FP16) ------------------------------------------------
// Lane loops over bits: each result is rounded once from the exact value,
// NaNs propagate as on Arm (first signalling, then first quiet operand).

typedef struct float16x8x2_t {
    float16x8_t val[2];
} float16x8x2_t;
typedef struct float16x8x4_t {
    float16x8_t val[4];
} float16x8x4_t;

#define KOVA_NEON_F16_BINARY(name, operation)                                                                          \
    KOVA_NEON_INLINE float16x8_t name(float16x8_t a, float16x8_t b) {                                                  \
        return kova::KvNeon::detail::HalfMap(a, b, kova::KvNeon::detail::operation);                                   \
    }
#undef vaddq_f16
KOVA_NEON_F16_BINARY(vaddq_f16, HalfAdd)
#undef vsubq_f16
KOVA_NEON_F16_BINARY(vsubq_f16, HalfSub)
#undef vmulq_f16
KOVA_NEON_F16_BINARY(vmulq_f16, HalfMul)
#undef vdivq_f16
KOVA_NEON_F16_BINARY(vdivq_f16, HalfDiv)
#undef vmaxq_f16
KOVA_NEON_F16_BINARY(vmaxq_f16, HalfMax)
#undef vminq_f16
KOVA_NEON_F16_BINARY(vminq_f16, HalfMin)
#undef vmaxnmq_f16
KOVA_NEON_F16_BINARY(vmaxnmq_f16, HalfMaxNum)
#undef vminnmq_f16
KOVA_NEON_F16_BINARY(vminnmq_f16, HalfMinNum)
#undef vabdq_f16
KOVA_NEON_F16_BINARY(vabdq_f16, HalfAbsDiff)
#undef KOVA_NEON_F16_BINARY
#undef vrndnq_f16
KOVA_NEON_INLINE float16x8_t vrndnq_f16(float16x8_t a) {
    return kova::KvNeon::detail::HalfMap(a, kova::KvNeon::detail::HalfRoundToEven);
}
#undef vsqrtq_f16
KOVA_NEON_INLINE float16x8_t vsqrtq_f16(float16x8_t a) {
    return kova::KvNeon::detail::HalfMap(a, kova::KvNeon::detail::HalfSqrt);
}
// FABS / FNEG touch only the sign bit, NaNs included.
#undef vabsq_f16
KOVA_NEON_INLINE float16x8_t vabsq_f16(float16x8_t a) {
    return vreinterpretq_f16_u16(vandq_u16(vreinterpretq_u16_f16(a), vdupq_n_u16(0x7FFF)));
}
#undef vnegq_f16
KOVA_NEON_INLINE float16x8_t vnegq_f16(float16x8_t a) {
    return vreinterpretq_f16_u16(veorq_u16(vreinterpretq_u16_f16(a), vdupq_n_u16(0x8000)));
}
#undef vfmaq_f16
KOVA_NEON_HALF_LANES inline float16x8_t vfmaq_f16(float16x8_t a, float16x8_t b, float16x8_t c) {
    using namespace kova::KvNeon::detail;
    Half8 x = ToHalf8(a);
    const Half8 y = ToHalf8(b), z = ToHalf8(c);
    for (int i = 0; i < 8; ++i) x.lanes[i] = HalfFma(x.lanes[i], y.lanes[i], z.lanes[i]);
    return FromHalf8(x);
}
#undef vfmsq_f16
KOVA_NEON_INLINE float16x8_t vfmsq_f16(float16x8_t a, float16x8_t b, float16x8_t c) {
    return vfmaq_f16(a, vnegq_f16(b), c);
}

#undef vcgtq_f16
KOVA_NEON_INLINE uint16x8_t vcgtq_f16(float16x8_t a, float16x8_t b) {
    return kova::KvNeon::detail::HalfCompare(a, b, [](double x, double y) { return x > y; });
}
#undef vcgeq_f16
KOVA_NEON_INLINE uint16x8_t vcgeq_f16(float16x8_t a, float16x8_t b) {
    return kova::KvNeon::detail::HalfCompare(a, b, [](double x, double y) { return x >= y; });
}
#undef vcltq_f16
KOVA_NEON_INLINE uint16x8_t vcltq_f16(float16x8_t a, float16x8_t b) {
    return kova::KvNeon::detail::HalfCompare(a, b, [](double x, double y) { return x < y; });
}
#undef vcleq_f16
KOVA_NEON_INLINE uint16x8_t vcleq_f16(float16x8_t a, float16x8_t b) {
    return kova::KvNeon::detail::HalfCompare(a, b, [](double x, double y) { return x <= y; });
}

// Lane moves work on the bits.
#define KOVA_NEON_F16_FROM_U16(expr) vreinterpretq_f16_u16(expr)
#define KOVA_NEON_U16(v) vreinterpretq_u16_f16(v)

#undef vget_low_f16
KOVA_NEON_INLINE float16x4_t vget_low_f16(float16x8_t a) {
    return vreinterpret_f16_u16(vget_low_u16(KOVA_NEON_U16(a)));
}
#undef vget_high_f16
KOVA_NEON_INLINE float16x4_t vget_high_f16(float16x8_t a) {
    return vreinterpret_f16_u16(vget_high_u16(KOVA_NEON_U16(a)));
}
#undef vcombine_f16
KOVA_NEON_INLINE float16x8_t vcombine_f16(float16x4_t low, float16x4_t high) {
    return KOVA_NEON_F16_FROM_U16(vcombine_u16(vreinterpret_u16_f16(low), vreinterpret_u16_f16(high)));
}
// Conversions through F16C: SIMDe converts lane by lane and replaces every NaN
// by one canonical NaN; FCVT keeps the sign and top payload bits (quietened),
// as F16C does. Both round in the current rounding mode.
#undef vcvt_f16_f32
KOVA_NEON_INLINE float16x4_t vcvt_f16_f32(float32x4_t a) {
    using namespace kova::KvNeon::detail;
    return BitCast<float16x4_t>(_mm_cvtsi128_si64(_mm_cvtps_ph(X86(a), _MM_FROUND_CUR_DIRECTION)));
}
#undef vcvt_f32_f16
KOVA_NEON_INLINE float32x4_t vcvt_f32_f16(float16x4_t a) {
    using namespace kova::KvNeon::detail;
    return NeonF32(_mm_cvtph_ps(_mm_cvtsi64_si128(BitCast<int64_t>(a))));
}
#undef vcvt_high_f32_f16
KOVA_NEON_INLINE float32x4_t vcvt_high_f32_f16(float16x8_t a) {
    return vcvt_f32_f16(vget_high_f16(a));
}
#undef vcvt_high_f16_f32
KOVA_NEON_INLINE float16x8_t vcvt_high_f16_f32(float16x4_t low, float32x4_t a) {
    return vcombine_f16(low, vcvt_f16_f32(a));
}
#undef vgetq_lane_f16
#define vgetq_lane_f16(v, lane) simde_uint16_as_float16(vgetq_lane_u16(KOVA_NEON_U16(v), (lane)))
#undef vsetq_lane_f16
#define vsetq_lane_f16(x, v, lane)                                                                                     \
    KOVA_NEON_F16_FROM_U16(vsetq_lane_u16(simde_float16_as_uint16(x), KOVA_NEON_U16(v), (lane)))
#undef vdupq_laneq_f16
#define vdupq_laneq_f16(v, lane) KOVA_NEON_F16_FROM_U16(vdupq_laneq_u16(KOVA_NEON_U16(v), (lane)))
#undef vfmaq_laneq_f16
#define vfmaq_laneq_f16(a, b, v, lane) vfmaq_f16((a), (b), vdupq_laneq_f16((v), (lane)))

#undef vdupq_lane_f16
#define vdupq_lane_f16(v, lane) KOVA_NEON_F16_FROM_U16(vdupq_lane_u16(vreinterpret_u16_f16(v), (lane)))
#undef vfmaq_lane_f16
#define vfmaq_lane_f16(a, b, v, lane) vfmaq_f16((a), (b), vdupq_lane_f16((v), (lane)))
#undef vfmaq_n_f16
#define vfmaq_n_f16(a, b, n) vfmaq_f16((a), (b), vdupq_n_f16(n))
#undef vmulq_n_f16
#define vmulq_n_f16(a, n) vmulq_f16((a), vdupq_n_f16(n))
#undef vmulq_lane_f16
#define vmulq_lane_f16(a, v, lane) vmulq_f16((a), vdupq_lane_f16((v), (lane)))
#undef vmulq_laneq_f16
#define vmulq_laneq_f16(a, v, lane) vmulq_f16((a), vdupq_laneq_f16((v), (lane)))

// FADDP on halves: {a0+a1, a2+a3, a4+a5, a6+a7, b0+b1, ...}.
#undef vpaddq_f16
KOVA_NEON_INLINE float16x8_t vpaddq_f16(float16x8_t a, float16x8_t b) {
    return vaddq_f16(KOVA_NEON_F16_FROM_U16(vuzp1q_u16(KOVA_NEON_U16(a), KOVA_NEON_U16(b))),
                     KOVA_NEON_F16_FROM_U16(vuzp2q_u16(KOVA_NEON_U16(a), KOVA_NEON_U16(b))));
}

// Across the eight lanes in Arm's reduction order: adjacent pairs, then
// pairs of those.
#define KOVA_NEON_F16_ACROSS(name, operation)                                                                          \
    KOVA_NEON_INLINE float16_t name(float16x8_t v) {                                                                   \
        using namespace kova::KvNeon::detail;                                                                          \
        Half8 h = ToHalf8(v);                                                                                          \
        for (int width = 1; width < 8; width *= 2)                                                                     \
            for (int i = 0; i < 8; i += 2 * width) h.lanes[i] = operation(h.lanes[i], h.lanes[i + width]);             \
        return simde_uint16_as_float16(h.lanes[0]);                                                                    \
    }
#undef vmaxvq_f16
KOVA_NEON_F16_ACROSS(vmaxvq_f16, HalfMax)
#undef vminvq_f16
KOVA_NEON_F16_ACROSS(vminvq_f16, HalfMin)
#undef vmaxnmvq_f16
KOVA_NEON_F16_ACROSS(vmaxnmvq_f16, HalfMaxNum)
#undef vminnmvq_f16
KOVA_NEON_F16_ACROSS(vminnmvq_f16, HalfMinNum)
#undef KOVA_NEON_F16_ACROSS

// 64-bit forms: the 128-bit operation on the vector doubled, low half kept.
#define KOVA_NEON_F16_HALF_WIDTH(name, quad, Result)                                                                   \
    KOVA_NEON_INLINE Result name(float16x4_t a, float16x4_t b) {                                                       \
        return KOVA_NEON_HALF_WIDTH(quad, a, b);                                                            \
    }
#undef vadd_f16
KOVA_NEON_F16_HALF_WIDTH(vadd_f16, vaddq_f16, float16x4_t)
#undef vsub_f16
KOVA_NEON_F16_HALF_WIDTH(vsub_f16, vsubq_f16, float16x4_t)
#undef vmul_f16
KOVA_NEON_F16_HALF_WIDTH(vmul_f16, vmulq_f16, float16x4_t)
#undef vdiv_f16
KOVA_NEON_F16_HALF_WIDTH(vdiv_f16, vdivq_f16, float16x4_t)
#undef vmax_f16
KOVA_NEON_F16_HALF_WIDTH(vmax_f16, vmaxq_f16, float16x4_t)
#undef vmin_f16
KOVA_NEON_F16_HALF_WIDTH(vmin_f16, vminq_f16, float16x4_t)
#undef vmaxnm_f16
KOVA_NEON_F16_HALF_WIDTH(vmaxnm_f16, vmaxnmq_f16, float16x4_t)
#undef vminnm_f16
KOVA_NEON_F16_HALF_WIDTH(vminnm_f16, vminnmq_f16, float16x4_t)
#undef vabd_f16
KOVA_NEON_F16_HALF_WIDTH(vabd_f16, vabdq_f16, float16x4_t)
#undef vcgt_f16
KOVA_NEON_F16_HALF_WIDTH(vcgt_f16, vcgtq_f16, uint16x4_t)
#undef vcge_f16
KOVA_NEON_F16_HALF_WIDTH(vcge_f16, vcgeq_f16, uint16x4_t)
#undef vclt_f16
KOVA_NEON_F16_HALF_WIDTH(vclt_f16, vcltq_f16, uint16x4_t)
#undef vcle_f16
KOVA_NEON_F16_HALF_WIDTH(vcle_f16, vcleq_f16, uint16x4_t)
#undef KOVA_NEON_F16_HALF_WIDTH
#undef vfma_f16
KOVA_NEON_INLINE float16x4_t vfma_f16(float16x4_t a, float16x4_t b, float16x4_t c) {
    return KOVA_NEON_HALF_WIDTH(vfmaq_f16, a, b, c);
}
#undef vfms_f16
KOVA_NEON_INLINE float16x4_t vfms_f16(float16x4_t a, float16x4_t b, float16x4_t c) {
    return KOVA_NEON_HALF_WIDTH(vfmsq_f16, a, b, c);
}
#undef vabs_f16
KOVA_NEON_INLINE float16x4_t vabs_f16(float16x4_t a) {
    return KOVA_NEON_HALF_WIDTH(vabsq_f16, a);
}
#undef vneg_f16
KOVA_NEON_INLINE float16x4_t vneg_f16(float16x4_t a) {
    return KOVA_NEON_HALF_WIDTH(vnegq_f16, a);
}
#undef vsqrt_f16
KOVA_NEON_INLINE float16x4_t vsqrt_f16(float16x4_t a) {
    return KOVA_NEON_HALF_WIDTH(vsqrtq_f16, a);
}

#define KOVA_NEON_F16_PERMUTE(name)                                                                                    \
    KOVA_NEON_INLINE float16x8_t name##_f16(float16x8_t a, float16x8_t b) {                                            \
        return KOVA_NEON_F16_FROM_U16(name##_u16(KOVA_NEON_U16(a), KOVA_NEON_U16(b)));                                 \
    }
#undef vzip1q_f16
KOVA_NEON_F16_PERMUTE(vzip1q)
#undef vzip2q_f16
KOVA_NEON_F16_PERMUTE(vzip2q)
#undef vuzp1q_f16
KOVA_NEON_F16_PERMUTE(vuzp1q)
#undef vuzp2q_f16
KOVA_NEON_F16_PERMUTE(vuzp2q)
#undef vtrn1q_f16
KOVA_NEON_F16_PERMUTE(vtrn1q)
#undef vtrn2q_f16
KOVA_NEON_F16_PERMUTE(vtrn2q)
#undef KOVA_NEON_F16_PERMUTE

#define KOVA_NEON_F16_PERMUTE_PAIR(name, first, second)                                                                \
    KOVA_NEON_INLINE float16x8x2_t name##_f16(float16x8_t a, float16x8_t b) {                                          \
        return float16x8x2_t{{first##_f16(a, b), second##_f16(a, b)}};                                                 \
    }
#undef vzipq_f16
KOVA_NEON_F16_PERMUTE_PAIR(vzipq, vzip1q, vzip2q)
#undef vuzpq_f16
KOVA_NEON_F16_PERMUTE_PAIR(vuzpq, vuzp1q, vuzp2q)
#undef vtrnq_f16
KOVA_NEON_F16_PERMUTE_PAIR(vtrnq, vtrn1q, vtrn2q)
#undef KOVA_NEON_F16_PERMUTE_PAIR

#undef vextq_f16
#define vextq_f16(a, b, n) KOVA_NEON_F16_FROM_U16(vextq_u16(KOVA_NEON_U16(a), KOVA_NEON_U16(b), (n)))

#undef vld4q_f16
KOVA_NEON_INLINE float16x8x4_t vld4q_f16(const float16_t* p) {
    const uint16x8x4_t bits = vld4q_u16(reinterpret_cast<const uint16_t*>(p));
    return float16x8x4_t{{KOVA_NEON_F16_FROM_U16(bits.val[0]), KOVA_NEON_F16_FROM_U16(bits.val[1]),
                          KOVA_NEON_F16_FROM_U16(bits.val[2]), KOVA_NEON_F16_FROM_U16(bits.val[3])}};
}

// ---- Half precision: reciprocal estimate and step, scalar forms -----------
// (used by the fp16 unary kernels)

namespace kova {
namespace KvNeon {
namespace detail {

// FRECPE on a half: Arm's 8-bit table (the float table's entries), NaN kept
// (quiet), 1/inf = 0, and magnitudes below 2^-16 (whose reciprocal overflows)
// infinity of their sign. Subnormal inputs are normalised as Arm's procedure
// does, so a result may be a half's largest exponent but never infinity there.
inline uint16_t HalfRecipEstimate(uint16_t h) {
    const uint16_t sign = uint16_t(h & 0x8000);
    const int biased = (h >> 10) & 0x1F;
    uint32_t fraction = h & 0x3FF; // the top of Arm's 52-bit fraction, 10 bits
    if (biased == 0x1F) return fraction ? HalfQuiet(h) : sign;
    if (biased == 0 && fraction < 0x100) return uint16_t(sign | 0x7C00);
    int exponent = biased;
    if (exponent == 0) {
        if ((fraction & 0x200) == 0) {
            exponent = -1;
            fraction = (fraction << 2) & 0x3FF;
        } else {
            fraction = (fraction << 1) & 0x3FF;
        }
    }
    // kEstimateTables holds estimate<7:0> at float mantissa bits 22..15.
    const uint32_t estimate = kEstimateTables.recipMantissa[fraction >> 2] >> 15; // 0..255
    int resultExponent = 29 - exponent;
    uint32_t resultFraction = estimate << 2; // 10 bits
    if (resultExponent == 0) {
        resultFraction = 0x200 | (resultFraction >> 1);
    } else if (resultExponent == -1) {
        resultFraction = 0x100 | (resultFraction >> 2);
        resultExponent = 0;
    }
    return uint16_t(sign | (uint32_t(resultExponent) << 10) | resultFraction);
}

// FRECPS on halves: 2 - a * b with one rounding; 2 exactly when one operand
// is infinite and the other zero (NaNs first, a's sign flipped as Arm does).
inline uint16_t HalfRecipStep(uint16_t a, uint16_t b) {
    const bool nan = HalfIsNaN(a) || HalfIsNaN(b);
    const bool infA = (a & 0x7FFF) == 0x7C00, infB = (b & 0x7FFF) == 0x7C00;
    const bool zeroA = (a & 0x7FFF) == 0, zeroB = (b & 0x7FFF) == 0;
    if (!nan && ((infA && zeroB) || (zeroA && infB))) return 0x4000;
    return HalfFma(0x4000, uint16_t(a ^ 0x8000), b);
}

// FRINTP / FRINTM: every integral value is a half; zeros and the sign of a
// result that rounds to zero are kept, NaNs come out quiet.
inline uint16_t HalfRoundUp(uint16_t a) {
    if (HalfIsNaN(a)) return HalfQuiet(a);
    return HalfFromDouble(std::ceil(HalfToDouble(a)));
}
inline uint16_t HalfRoundDown(uint16_t a) {
    if (HalfIsNaN(a)) return HalfQuiet(a);
    return HalfFromDouble(std::floor(HalfToDouble(a)));
}

} // namespace detail
} // namespace KvNeon
} // namespace kova

#undef vrecpeq_f16
KOVA_NEON_INLINE float16x8_t vrecpeq_f16(float16x8_t a) {
    return kova::KvNeon::detail::HalfMap(a, kova::KvNeon::detail::HalfRecipEstimate);
}
#undef vrecpsq_f16
KOVA_NEON_INLINE float16x8_t vrecpsq_f16(float16x8_t a, float16x8_t b) {
    return kova::KvNeon::detail::HalfMap(a, b, kova::KvNeon::detail::HalfRecipStep);
}

#define KOVA_NEON_F16_SCALAR_UNARY(name, operation)                                                                    \
    KOVA_NEON_INLINE float16_t name(float16_t a) {                                                                     \
        return simde_uint16_as_float16(kova::KvNeon::detail::operation(simde_float16_as_uint16(a)));                   \
    }
// FABS / FNEG on a half: the sign bit only, NaNs included.
#undef vabsh_f16
KOVA_NEON_INLINE float16_t vabsh_f16(float16_t a) {
    return simde_uint16_as_float16(uint16_t(simde_float16_as_uint16(a) & 0x7FFF));
}
#undef vnegh_f16
KOVA_NEON_INLINE float16_t vnegh_f16(float16_t a) {
    return simde_uint16_as_float16(uint16_t(simde_float16_as_uint16(a) ^ 0x8000));
}
#undef vrndph_f16
KOVA_NEON_F16_SCALAR_UNARY(vrndph_f16, HalfRoundUp)
#undef vrndmh_f16
KOVA_NEON_F16_SCALAR_UNARY(vrndmh_f16, HalfRoundDown)
#undef vsqrth_f16
KOVA_NEON_F16_SCALAR_UNARY(vsqrth_f16, HalfSqrt)
#undef KOVA_NEON_F16_SCALAR_UNARY
#undef vdivh_f16
KOVA_NEON_INLINE float16_t vdivh_f16(float16_t a, float16_t b) {
    return simde_uint16_as_float16(
        kova::KvNeon::detail::HalfDiv(simde_float16_as_uint16(a), simde_float16_as_uint16(b)));
}

// Scalar half arithmetic and comparisons (FADD, FSUB, FMUL, FMAXNM, FMINNM,
// FCMEQ, FCMGT, FCMGE on one half; FCMLT and FCMLE are FCMGT and FCMGE with
// the operands exchanged): one rounding, NaNs as the vector forms; a
// comparison with a NaN is false (0), a true one all ones.
#define KOVA_NEON_F16_SCALAR_BINARY(name, operation)                                                                   \
    KOVA_NEON_INLINE float16_t name(float16_t a, float16_t b) {                                                        \
        return simde_uint16_as_float16(                                                                                \
            kova::KvNeon::detail::operation(simde_float16_as_uint16(a), simde_float16_as_uint16(b)));                  \
    }
#undef vaddh_f16
KOVA_NEON_F16_SCALAR_BINARY(vaddh_f16, HalfAdd)
#undef vsubh_f16
KOVA_NEON_F16_SCALAR_BINARY(vsubh_f16, HalfSub)
#undef vmulh_f16
KOVA_NEON_F16_SCALAR_BINARY(vmulh_f16, HalfMul)
#undef vmaxnmh_f16
KOVA_NEON_F16_SCALAR_BINARY(vmaxnmh_f16, HalfMaxNum)
#undef vminnmh_f16
KOVA_NEON_F16_SCALAR_BINARY(vminnmh_f16, HalfMinNum)
#undef KOVA_NEON_F16_SCALAR_BINARY

#define KOVA_NEON_F16_SCALAR_COMPARE(name, relation)                                                                   \
    KOVA_NEON_INLINE uint16_t name(float16_t a, float16_t b) {                                                         \
        using kova::KvNeon::detail::HalfToDouble;                                                                      \
        const double x = HalfToDouble(simde_float16_as_uint16(a)), y = HalfToDouble(simde_float16_as_uint16(b));       \
        return (x relation y) ? uint16_t(0xFFFF) : uint16_t(0);                                                        \
    }
#undef vceqh_f16
KOVA_NEON_F16_SCALAR_COMPARE(vceqh_f16, ==)
#undef vcgth_f16
KOVA_NEON_F16_SCALAR_COMPARE(vcgth_f16, >)
#undef vcgeh_f16
KOVA_NEON_F16_SCALAR_COMPARE(vcgeh_f16, >=)
#undef vclth_f16
KOVA_NEON_F16_SCALAR_COMPARE(vclth_f16, <)
#undef vcleh_f16
KOVA_NEON_F16_SCALAR_COMPARE(vcleh_f16, <=)
#undef KOVA_NEON_F16_SCALAR_COMPARE

// LD1R: one half into all eight lanes, through its bits.
#undef vld1q_dup_f16
KOVA_NEON_INLINE float16x8_t vld1q_dup_f16(const float16_t* p) {
    return vreinterpretq_f16_u16(vld1q_dup_u16(reinterpret_cast<const uint16_t*>(p)));
}
