/*
 * Replaces SIMDe's float32 and integer arithmetic intrinsics on the x86-64 host with forms that
 * give the Arm results. Each 128-bit form maps onto SSE/AVX2/FMA intrinsics or onto a helper in
 * kova::KvNeon::detail. Each 64-bit form runs its 128-bit form through KOVA_NEON_HALF_WIDTH, which
 * copies every operand into both halves and keeps the low half of the result. The by-scalar and
 * by-lane forms are macros that broadcast the scalar and call the mended vector form. Every name
 * is #undef'd just before it is defined, so SIMDe's own alias gives way to this definition.
 */
#pragma once

// Host (SIMDe) half of KvNeon.h: Arithmetic: fused and unfused multiply-add, division, square root, max/min,
// reciprocal estimates and steps, horizontal sums, saturating doubling
// multiplies, shifts by register, wrapping int32 multiplies and sums.
// Included only by KvNeon.h, after SIMDe.

#if !defined(KOVA_NEON_NATIVE) || KOVA_NEON_NATIVE
#error "Include Foundation/Platform/ARM/KvNeon.h, the one NEON header"
#endif

#include "Foundation/Platform/ARM/KvNeonDetail.h"

// ---- Fused multiply-add: one rounding, as FMLA/FMLS ---------------------------

#undef vfmaq_f32
// _mm_fmadd_ps takes the addend last while the Arm form takes it first, so the operands are
// reordered: the result is b*c + a with a single rounding, as FMLA gives.
KOVA_NEON_INLINE float32x4_t vfmaq_f32(float32x4_t a, float32x4_t b, float32x4_t c) {
    using namespace kova::KvNeon::detail;
    return NeonF32(_mm_fmadd_ps(X86(b), X86(c), X86(a)));
}
#undef vfma_f32
KOVA_NEON_INLINE float32x2_t vfma_f32(float32x2_t a, float32x2_t b, float32x2_t c) {
    // Lane-wise, so the two low lanes of the 128-bit result on the doubled operands are exactly
    // the 64-bit result.
    return KOVA_NEON_HALF_WIDTH(vfmaq_f32, a, b, c);
}
#undef vfmsq_f32
KOVA_NEON_INLINE float32x4_t vfmsq_f32(float32x4_t a, float32x4_t b, float32x4_t c) {
    using namespace kova::KvNeon::detail;
    // _mm_fnmadd_ps computes a - b*c with one rounding, the FMLS result; the negation is part of
    // the fused operation, not a separate rounding step.
    return NeonF32(_mm_fnmadd_ps(X86(b), X86(c), X86(a)));
}
#undef vfms_f32
KOVA_NEON_INLINE float32x2_t vfms_f32(float32x2_t a, float32x2_t b, float32x2_t c) {
    return KOVA_NEON_HALF_WIDTH(vfmsq_f32, a, b, c);
}
#undef vfmaq_n_f32
KOVA_NEON_INLINE float32x4_t vfmaq_n_f32(float32x4_t a, float32x4_t b, float32_t n) {
    // The scalar is broadcast and goes through the mended fused form, so it has the same single
    // rounding as the vector form.
    return vfmaq_f32(a, b, vdupq_n_f32(n));
}
#undef vfma_n_f32
KOVA_NEON_INLINE float32x2_t vfma_n_f32(float32x2_t a, float32x2_t b, float32_t n) {
    return vfma_f32(a, b, vdup_n_f32(n));
}
#undef vfmsq_n_f32
KOVA_NEON_INLINE float32x4_t vfmsq_n_f32(float32x4_t a, float32x4_t b, float32_t n) {
    return vfmsq_f32(a, b, vdupq_n_f32(n));
}
#undef vfmaq_lane_f32
// The lane is selected by vdupq_lane_f32 first, so the product still goes through the fused
// vfmaq_f32 above rather than through SIMDe's lane form.
#define vfmaq_lane_f32(a, b, v, lane) vfmaq_f32((a), (b), vdupq_lane_f32((v), (lane)))
#undef vfmaq_laneq_f32
#define vfmaq_laneq_f32(a, b, v, lane) vfmaq_f32((a), (b), vdupq_laneq_f32((v), (lane)))
#undef vfma_lane_f32
#define vfma_lane_f32(a, b, v, lane) vfma_f32((a), (b), vdup_lane_f32((v), (lane)))
#undef vfma_laneq_f32
#define vfma_laneq_f32(a, b, v, lane) vfma_f32((a), (b), vdup_laneq_f32((v), (lane)))
#undef vfmsq_lane_f32
#define vfmsq_lane_f32(a, b, v, lane) vfmsq_f32((a), (b), vdupq_lane_f32((v), (lane)))
#undef vfmsq_laneq_f32
#define vfmsq_laneq_f32(a, b, v, lane) vfmsq_f32((a), (b), vdupq_laneq_f32((v), (lane)))

// Multiply-accumulate is not fused on Arm (FMUL then FADD); SIMDe fuses the
// 128-bit forms when the host has FMA.
#undef vmlaq_f32
// A separate multiply and add round twice. For example, if b*c is not exact in float32, its
// rounded value is added to a, and this can differ in the last bit from a fused result.
KOVA_NEON_INLINE float32x4_t vmlaq_f32(float32x4_t a, float32x4_t b, float32x4_t c) {
    using namespace kova::KvNeon::detail;
    return NeonF32(_mm_add_ps(X86(a), _mm_mul_ps(X86(b), X86(c))));
}
#undef vmlsq_f32
KOVA_NEON_INLINE float32x4_t vmlsq_f32(float32x4_t a, float32x4_t b, float32x4_t c) {
    using namespace kova::KvNeon::detail;
    return NeonF32(_mm_sub_ps(X86(a), _mm_mul_ps(X86(b), X86(c))));
}
#undef vmlaq_f64
KOVA_NEON_INLINE float64x2_t vmlaq_f64(float64x2_t a, float64x2_t b, float64x2_t c) {
    using namespace kova::KvNeon::detail;
    // The same two-rounding sequence in float64; the lanes are reinterpreted as __m128d and back
    // without conversion.
    return BitCast<float64x2_t>(_mm_add_pd(BitCast<__m128d>(a), _mm_mul_pd(BitCast<__m128d>(b), BitCast<__m128d>(c))));
}
#undef vmlsq_f64
KOVA_NEON_INLINE float64x2_t vmlsq_f64(float64x2_t a, float64x2_t b, float64x2_t c) {
    using namespace kova::KvNeon::detail;
    return BitCast<float64x2_t>(_mm_sub_pd(BitCast<__m128d>(a), _mm_mul_pd(BitCast<__m128d>(b), BitCast<__m128d>(c))));
}
#undef vmlaq_n_f32
KOVA_NEON_INLINE float32x4_t vmlaq_n_f32(float32x4_t a, float32x4_t b, float32_t n) {
    // Goes through the unfused vmlaq_f32 above, so the by-scalar form also rounds twice.
    return vmlaq_f32(a, b, vdupq_n_f32(n));
}
#undef vmlsq_n_f32
KOVA_NEON_INLINE float32x4_t vmlsq_n_f32(float32x4_t a, float32x4_t b, float32_t n) {
    return vmlsq_f32(a, b, vdupq_n_f32(n));
}
#undef vmlaq_lane_f32
#define vmlaq_lane_f32(a, b, v, lane) vmlaq_f32((a), (b), vdupq_lane_f32((v), (lane)))
#undef vmlaq_laneq_f32
#define vmlaq_laneq_f32(a, b, v, lane) vmlaq_f32((a), (b), vdupq_laneq_f32((v), (lane)))
#undef vmlsq_lane_f32
#define vmlsq_lane_f32(a, b, v, lane) vmlsq_f32((a), (b), vdupq_lane_f32((v), (lane)))
#undef vmlsq_laneq_f32
#define vmlsq_laneq_f32(a, b, v, lane) vmlsq_f32((a), (b), vdupq_laneq_f32((v), (lane)))

// ---- Division, square root, max/min ---------------------------------------------

#undef vdivq_f32
KOVA_NEON_INLINE float32x4_t vdivq_f32(float32x4_t a, float32x4_t b) {
    using namespace kova::KvNeon::detail;
    // _mm_div_ps is correctly rounded per lane, as FDIV is, for every non-NaN input.
    return NeonF32(_mm_div_ps(X86(a), X86(b)));
}
#undef vdiv_f32
KOVA_NEON_INLINE float32x2_t vdiv_f32(float32x2_t a, float32x2_t b) {
    return KOVA_NEON_HALF_WIDTH(vdivq_f32, a, b);
}
#undef vsqrtq_f32
KOVA_NEON_INLINE float32x4_t vsqrtq_f32(float32x4_t a) {
    using namespace kova::KvNeon::detail;
    // _mm_sqrt_ps is correctly rounded; a negative lane gives a NaN.
    return NeonF32(_mm_sqrt_ps(X86(a)));
}
#undef vsqrt_f32
KOVA_NEON_INLINE float32x2_t vsqrt_f32(float32x2_t a) {
    return KOVA_NEON_HALF_WIDTH(vsqrtq_f32, a);
}
// Defines the 128-bit and 64-bit forms of one max/min family. op is one of the detail lambdas
// (kMax, kMin, kMaxNum, kMinNum), which settle signed zeros and NaNs lane by lane.
#define KOVA_NEON_F32_MAX(name, op)                                                                                    \
    KOVA_NEON_INLINE float32x4_t name##q_f32(float32x4_t a, float32x4_t b) {                                           \
        using namespace kova::KvNeon::detail;                                                                          \
        return NeonF32(op(X86(a), X86(b)));                                                                            \
    }                                                                                                                  \
    KOVA_NEON_INLINE float32x2_t name##_f32(float32x2_t a, float32x2_t b) {                                            \
        return KOVA_NEON_HALF_WIDTH(name##q_f32, a, b);                                                     \
    }
// The 128-bit form gives {op(a0,a1), op(a2,a3), op(b0,b1), op(b2,b3)}. The 64-bit form cannot use
// HalfWidth, because pairs cross lanes. It builds {a0,a1,b0,b1} and pairs it with itself, so its
// low lanes are {op(a0,a1), op(b0,b1)}.
#define KOVA_NEON_F32_PAIRWISE(name, op)                                                                               \
    KOVA_NEON_INLINE float32x4_t name##q_f32(float32x4_t a, float32x4_t b) {                                           \
        using namespace kova::KvNeon::detail;                                                                          \
        return NeonF32(Pairwise(X86(a), X86(b), op));                                                                  \
    }                                                                                                                  \
    KOVA_NEON_INLINE float32x2_t name##_f32(float32x2_t a, float32x2_t b) {                                            \
        using namespace kova::KvNeon::detail;                                                                          \
        return vget_low_f32(NeonF32(Pairwise(X86(vcombine_f32(a, b)), X86(vcombine_f32(a, b)), op)));                  \
    }
// The 128-bit form reduces in Arm's order op(op(v0,v1), op(v2,v3)). The 64-bit form doubles v to
// {v0,v1,v0,v1} and moves lane 1 into lane 0, so lane 0 holds op(v0,v1).
#define KOVA_NEON_F32_ACROSS(name, op)                                                                                 \
    KOVA_NEON_INLINE float32_t name##q_f32(float32x4_t v) {                                                            \
        using namespace kova::KvNeon::detail;                                                                          \
        return Across(X86(v), op);                                                                                     \
    }                                                                                                                  \
    KOVA_NEON_INLINE float32_t name##_f32(float32x2_t v) {                                                             \
        using namespace kova::KvNeon::detail;                                                                          \
        const __m128 x = X86(Quad(v));                                                                                 \
        return _mm_cvtss_f32(op(x, _mm_shuffle_ps(x, x, _MM_SHUFFLE(1, 1, 1, 1))));                                    \
    }

#undef vmaxq_f32
#undef vmax_f32
// Each expansion defines both the q and the 64-bit function, which is why two names are #undef'd
// before it. The generator macros are #undef'd after the last use.
KOVA_NEON_F32_MAX(vmax, kMax)
#undef vminq_f32
#undef vmin_f32
KOVA_NEON_F32_MAX(vmin, kMin)
#undef vmaxnmq_f32
#undef vmaxnm_f32
KOVA_NEON_F32_MAX(vmaxnm, kMaxNum)
#undef vminnmq_f32
#undef vminnm_f32
KOVA_NEON_F32_MAX(vminnm, kMinNum)
#undef vpmaxq_f32
#undef vpmax_f32
KOVA_NEON_F32_PAIRWISE(vpmax, kMax)
#undef vpminq_f32
#undef vpmin_f32
KOVA_NEON_F32_PAIRWISE(vpmin, kMin)
#undef vmaxvq_f32
#undef vmaxv_f32
KOVA_NEON_F32_ACROSS(vmaxv, kMax)
#undef vminvq_f32
#undef vminv_f32
KOVA_NEON_F32_ACROSS(vminv, kMin)
#undef vmaxnmvq_f32
#undef vmaxnmv_f32
KOVA_NEON_F32_ACROSS(vmaxnmv, kMaxNum)
#undef vminnmvq_f32
#undef vminnmv_f32
KOVA_NEON_F32_ACROSS(vminnmv, kMinNum)
#undef KOVA_NEON_F32_MAX
#undef KOVA_NEON_F32_PAIRWISE
#undef KOVA_NEON_F32_ACROSS

// ---- Reciprocal and reciprocal-square-root estimates and steps -----------------

#undef vrecpeq_f32
KOVA_NEON_INLINE float32x4_t vrecpeq_f32(float32x4_t a) {
    // Normal inputs with exponents 1..252 are looked up in the 256-entry table. Only lanes outside
    // that range take the scalar RecipEstimateBits path.
    return kova::KvNeon::detail::RecipEstimateQ(a);
}
#undef vrecpe_f32
KOVA_NEON_INLINE float32x2_t vrecpe_f32(float32x2_t a) {
    // The estimate is lane-wise, so the doubled operand leaves the two low lanes as the 64-bit
    // instruction gives them.
    return KOVA_NEON_HALF_WIDTH(vrecpeq_f32, a);
}
#undef vrsqrteq_f32
KOVA_NEON_INLINE float32x4_t vrsqrteq_f32(float32x4_t a) {
    // Positive normal inputs use the 512-entry table, which is indexed by exponent parity and
    // mantissa. Zero, denormals, infinity, NaN and negative inputs take the scalar path.
    return kova::KvNeon::detail::RecipSqrtEstimateQ(a);
}
#undef vrsqrte_f32
KOVA_NEON_INLINE float32x2_t vrsqrte_f32(float32x2_t a) {
    return KOVA_NEON_HALF_WIDTH(vrsqrteq_f32, a);
}
#undef vrecpsq_f32
KOVA_NEON_INLINE float32x4_t vrecpsq_f32(float32x4_t a, float32x4_t b) {
    // Computes 2 - a*b fused; a lane with an infinity times a zero gives exactly 2.0.
    return kova::KvNeon::detail::RecipStepQ(a, b);
}
#undef vrecps_f32
KOVA_NEON_INLINE float32x2_t vrecps_f32(float32x2_t a, float32x2_t b) {
    return KOVA_NEON_HALF_WIDTH(vrecpsq_f32, a, b);
}
#undef vrsqrtsq_f32
KOVA_NEON_INLINE float32x4_t vrsqrtsq_f32(float32x4_t a, float32x4_t b) {
    // Gives (3 - a*b) / 2 with one rounding; an infinity times a zero gives 1.5.
    return kova::KvNeon::detail::RecipSqrtStepQ(a, b);
}
#undef vrsqrts_f32
KOVA_NEON_INLINE float32x2_t vrsqrts_f32(float32x2_t a, float32x2_t b) {
    return KOVA_NEON_HALF_WIDTH(vrsqrtsq_f32, a, b);
}

// ---- Horizontal sum: FADDP order ((a0 + a1) + (a2 + a3)) ------------------------

#undef vaddvq_f32
KOVA_NEON_INLINE float32_t vaddvq_f32(float32x4_t v) {
    using namespace kova::KvNeon::detail;
    // _mm_hadd_ps of v with itself puts v0+v1 in lane 0 and v2+v3 in lane 1.
    const __m128 pairs = _mm_hadd_ps(X86(v), X86(v));
    // The second hadd adds those two lanes, giving (v0+v1)+(v2+v3). For {1e8, 1, -1e8, 1} this is
    // 1e8 + -1e8 = 0, while a left-to-right sum gives 1.
    return _mm_cvtss_f32(_mm_hadd_ps(pairs, pairs));
}

// ---- Saturating doubling multiply high -------------------------------------------

#undef vqrdmulhq_s32
KOVA_NEON_INLINE int32x4_t vqrdmulhq_s32(int32x4_t a, int32x4_t b) {
    // round = true adds 2^30 before keeping bits 31..62 of the 64-bit product; INT32_MIN *
    // INT32_MIN saturates to INT32_MAX. For a = b = 2^30: (2^60 + 2^30) >> 31 = 2^29.
    return kova::KvNeon::detail::DoublingHighS32(a, b, true);
}
#undef vqdmulhq_s32
KOVA_NEON_INLINE int32x4_t vqdmulhq_s32(int32x4_t a, int32x4_t b) {
    return kova::KvNeon::detail::DoublingHighS32(a, b, false);
}
#undef vqrdmulhq_s16
KOVA_NEON_INLINE int16x8_t vqrdmulhq_s16(int16x8_t a, int16x8_t b) {
    // The rounding 16-bit form is pmulhrsw with the wrapped INT16_MIN lanes turned into INT16_MAX.
    return kova::KvNeon::detail::DoublingHighS16(a, b, true);
}
#undef vqdmulhq_s16
KOVA_NEON_INLINE int16x8_t vqdmulhq_s16(int16x8_t a, int16x8_t b) {
    return kova::KvNeon::detail::DoublingHighS16(a, b, false);
}
#undef vqrdmulh_s32
KOVA_NEON_INLINE int32x2_t vqrdmulh_s32(int32x2_t a, int32x2_t b) {
    return KOVA_NEON_HALF_WIDTH(vqrdmulhq_s32, a, b);
}
#undef vqdmulh_s32
KOVA_NEON_INLINE int32x2_t vqdmulh_s32(int32x2_t a, int32x2_t b) {
    return KOVA_NEON_HALF_WIDTH(vqdmulhq_s32, a, b);
}
#undef vqrdmulh_s16
KOVA_NEON_INLINE int16x4_t vqrdmulh_s16(int16x4_t a, int16x4_t b) {
    return KOVA_NEON_HALF_WIDTH(vqrdmulhq_s16, a, b);
}
#undef vqdmulh_s16
KOVA_NEON_INLINE int16x4_t vqdmulh_s16(int16x4_t a, int16x4_t b) {
    return KOVA_NEON_HALF_WIDTH(vqdmulhq_s16, a, b);
}
#undef vqrdmulhs_s32
KOVA_NEON_INLINE int32_t vqrdmulhs_s32(int32_t a, int32_t b) {
    // The product plus 2^30 fits in int64 (at most 2^62 + 2^30). Only INT32_MIN * INT32_MIN shifts
    // to 2^31, above INT32_MAX, and is clamped.
    return kova::KvNeon::detail::DoublingHighScalar<int32_t>(a, b, true);
}
#undef vqrdmulhh_s16
KOVA_NEON_INLINE int16_t vqrdmulhh_s16(int16_t a, int16_t b) {
    return kova::KvNeon::detail::DoublingHighScalar<int16_t>(a, b, true);
}
#undef vqdmulhs_s32
KOVA_NEON_INLINE int32_t vqdmulhs_s32(int32_t a, int32_t b) {
    // Without rounding, (a*b) >> 31. For a = -3, b = 2^30: -3*2^30 >> 31 = -2, because the
    // arithmetic shift floors -1.5.
    return kova::KvNeon::detail::DoublingHighScalar<int32_t>(a, b, false);
}

// The by-scalar and by-lane forms go through the mended vector forms.
#undef vqrdmulhq_n_s32
#define vqrdmulhq_n_s32(a, n) vqrdmulhq_s32((a), vdupq_n_s32(n))
#undef vqrdmulh_n_s32
#define vqrdmulh_n_s32(a, n) vqrdmulh_s32((a), vdup_n_s32(n))
#undef vqrdmulhq_n_s16
#define vqrdmulhq_n_s16(a, n) vqrdmulhq_s16((a), vdupq_n_s16(n))
#undef vqrdmulh_n_s16
#define vqrdmulh_n_s16(a, n) vqrdmulh_s16((a), vdup_n_s16(n))
#undef vqrdmulhq_lane_s32
#define vqrdmulhq_lane_s32(a, v, lane) vqrdmulhq_s32((a), vdupq_lane_s32((v), (lane)))
#undef vqrdmulhq_laneq_s32
#define vqrdmulhq_laneq_s32(a, v, lane) vqrdmulhq_s32((a), vdupq_laneq_s32((v), (lane)))
#undef vqrdmulh_lane_s32
#define vqrdmulh_lane_s32(a, v, lane) vqrdmulh_s32((a), vdup_lane_s32((v), (lane)))
#undef vqrdmulh_laneq_s32
#define vqrdmulh_laneq_s32(a, v, lane) vqrdmulh_s32((a), vdup_laneq_s32((v), (lane)))
#undef vqrdmulhq_lane_s16
#define vqrdmulhq_lane_s16(a, v, lane) vqrdmulhq_s16((a), vdupq_lane_s16((v), (lane)))
#undef vqrdmulhq_laneq_s16
#define vqrdmulhq_laneq_s16(a, v, lane) vqrdmulhq_s16((a), vdupq_laneq_s16((v), (lane)))
#undef vqrdmulh_lane_s16
#define vqrdmulh_lane_s16(a, v, lane) vqrdmulh_s16((a), vdup_lane_s16((v), (lane)))
#undef vqrdmulh_laneq_s16
#define vqrdmulh_laneq_s16(a, v, lane) vqrdmulh_s16((a), vdup_laneq_s16((v), (lane)))
#undef vqdmulhq_n_s32
#define vqdmulhq_n_s32(a, n) vqdmulhq_s32((a), vdupq_n_s32(n))
#undef vqdmulh_n_s32
#define vqdmulh_n_s32(a, n) vqdmulh_s32((a), vdup_n_s32(n))
#undef vqdmulhq_n_s16
#define vqdmulhq_n_s16(a, n) vqdmulhq_s16((a), vdupq_n_s16(n))
#undef vqdmulh_n_s16
#define vqdmulh_n_s16(a, n) vqdmulh_s16((a), vdup_n_s16(n))
#undef vqdmulhq_lane_s32
#define vqdmulhq_lane_s32(a, v, lane) vqdmulhq_s32((a), vdupq_lane_s32((v), (lane)))
#undef vqdmulhq_laneq_s32
#define vqdmulhq_laneq_s32(a, v, lane) vqdmulhq_s32((a), vdupq_laneq_s32((v), (lane)))
#undef vqdmulh_lane_s32
#define vqdmulh_lane_s32(a, v, lane) vqdmulh_s32((a), vdup_lane_s32((v), (lane)))

// ---- Rounding shifts ------------------------------------------------------------

#undef vrshlq_s32
KOVA_NEON_INLINE int32x4_t vrshlq_s32(int32x4_t a, int32x4_t shift) {
    using namespace kova::KvNeon::detail;
    // Each lane shifts by the signed low byte of its shift lane: positive is left, negative is a
    // right shift rounded half up. For a = 5, shift = -1: (5 >> 1) + bit 0 = 3. For a = -5: -3 + 1
    // = -2. nullptr skips the overflow mask.
    return NeonS32(RoundingShiftLeft32(X86(a), X86(shift), true, nullptr));
}
#undef vrshl_s32
KOVA_NEON_INLINE int32x2_t vrshl_s32(int32x2_t a, int32x2_t shift) {
    return KOVA_NEON_HALF_WIDTH(vrshlq_s32, a, shift);
}
// SQRSHL: as SRSHL, saturating when a left shift overflows.
#undef vqrshlq_s32
KOVA_NEON_INLINE int32x4_t vqrshlq_s32(int32x4_t a, int32x4_t shift) {
    using namespace kova::KvNeon::detail;
    const __m128i x = X86(a);
    // Written by RoundingShiftLeft32: nonzero in a lane where the left shift lost bits, zero for
    // right shifts.
    __m128i overflow;
    // The same rounding shift as vrshlq_s32; only left shifts can overflow.
    const __m128i r = RoundingShiftLeft32(x, X86(shift), true, &overflow);
    // x >> 31 is 0 or -1, so the XOR gives INT32_MAX for non-negative lanes and INT32_MIN for
    // negative ones.
    const __m128i saturated = _mm_xor_si128(_mm_srai_epi32(x, 31), _mm_set1_epi32(0x7FFFFFFF));
    // Comparing with zero twice turns any nonzero overflow lane into all ones. This is needed
    // because _mm_blendv_epi8 selects by the top bit of each byte, not by the whole lane.
    const __m128i overflowed = _mm_cmpeq_epi32(_mm_cmpeq_epi32(overflow, _mm_setzero_si128()), _mm_setzero_si128());
    // For a = 0x40000000 and shift 1, the left shift gives 0x80000000. Shifted back it is
    // 0xC0000000, not a, so the lane saturates to INT32_MAX.
    return NeonS32(_mm_blendv_epi8(r, saturated, overflowed));
}
#undef vqrshl_s32
KOVA_NEON_INLINE int32x2_t vqrshl_s32(int32x2_t a, int32x2_t shift) {
    return KOVA_NEON_HALF_WIDTH(vqrshlq_s32, a, shift);
}

#undef vrshlq_u32
KOVA_NEON_INLINE uint32x4_t vrshlq_u32(uint32x4_t a, int32x4_t shift) {
    using namespace kova::KvNeon::detail;
    // The shift amounts stay signed; isSigned = false only makes the right shifts logical, so a
    // lane with its top bit set is shifted as an unsigned value.
    return BitCast<uint32x4_t>(RoundingShiftLeft32(BitCast<__m128i>(a), X86(shift), false, nullptr));
}
#undef vrshl_u32
KOVA_NEON_INLINE uint32x2_t vrshl_u32(uint32x2_t a, int32x2_t shift) {
    return KOVA_NEON_HALF_WIDTH(vrshlq_u32, a, shift);
}
#undef vrshlq_u64
KOVA_NEON_INLINE uint64x2_t vrshlq_u64(uint64x2_t a, int64x2_t shift) {
    using namespace kova::KvNeon::detail;
    // RoundingShiftLeftU64 adds the rounding constant in 128 bits, so it cannot wrap. For a =
    // UINT64_MAX and shift -1: (2^64 - 1 + 1) >> 1 = 2^63.
    return MapLanePairs<uint64_t, int64_t, uint64x2_t>(a, shift, RoundingShiftLeftU64);
}
#undef vrshl_u64
KOVA_NEON_INLINE uint64x1_t vrshl_u64(uint64x1_t a, int64x1_t shift) {
    using namespace kova::KvNeon::detail;
    // With one lane, MapLanePairs copies the single element, applies the shift and copies it back.
    return MapLanePairs<uint64_t, int64_t, uint64x1_t>(a, shift, RoundingShiftLeftU64);
}

// Unsigned saturating shifts by register: SIMDe clamps right shifts at 7 and
// saturates wrongly; these follow UQSHL lane by lane.
#define KOVA_NEON_UQSHL(name, Vector, ShiftVector, Lane, ShiftLane)                                                    \
    KOVA_NEON_INLINE Vector name(Vector a, ShiftVector shift) {                                                        \
        using namespace kova::KvNeon::detail;                                                                          \
        return MapLanePairs<Lane, ShiftLane, Vector>(a, shift, SaturatingShiftLeftUnsigned<Lane>);                     \
    }
#undef vqshlq_u8
// Each lane goes through SaturatingShiftLeftUnsigned. For uint8 a = 0x40: shift 2 gives 0xFF,
// because 0x100 does not fit, and shift -3 gives 0x08.
KOVA_NEON_UQSHL(vqshlq_u8, uint8x16_t, int8x16_t, uint8_t, int8_t)
#undef vqshl_u8
KOVA_NEON_UQSHL(vqshl_u8, uint8x8_t, int8x8_t, uint8_t, int8_t)
#undef vqshlq_u16
KOVA_NEON_UQSHL(vqshlq_u16, uint16x8_t, int16x8_t, uint16_t, int16_t)
#undef vqshl_u16
KOVA_NEON_UQSHL(vqshl_u16, uint16x4_t, int16x4_t, uint16_t, int16_t)
#undef vqshlq_u32
KOVA_NEON_UQSHL(vqshlq_u32, uint32x4_t, int32x4_t, uint32_t, int32_t)
#undef vqshl_u32
KOVA_NEON_UQSHL(vqshl_u32, uint32x2_t, int32x2_t, uint32_t, int32_t)
#undef vqshlq_u64
KOVA_NEON_UQSHL(vqshlq_u64, uint64x2_t, int64x2_t, uint64_t, int64_t)
#undef vqshl_u64
KOVA_NEON_UQSHL(vqshl_u64, uint64x1_t, int64x1_t, uint64_t, int64_t)
#undef KOVA_NEON_UQSHL

// Signed shifts by register that SIMDe computes with undefined left shifts
// of negative values: SSHL, SRSHL and SQSHL lane by lane.
#define KOVA_NEON_SHIFT_BY(name, Vector, Lane, round, saturate)                                                        \
    KOVA_NEON_INLINE Vector name(Vector a, Vector shift) {                                                             \
        using namespace kova::KvNeon::detail;                                                                          \
        return MapLanePairs<Lane, Lane, Vector>(a, shift,                                                              \
                                                [](Lane x, Lane s) { return ShiftBy<Lane>(x, s, round, saturate); });  \
    }
#undef vshlq_s8
KOVA_NEON_SHIFT_BY(vshlq_s8, int8x16_t, int8_t, false, false)
#undef vshl_s8
KOVA_NEON_SHIFT_BY(vshl_s8, int8x8_t, int8_t, false, false)
#undef vrshlq_s8
KOVA_NEON_SHIFT_BY(vrshlq_s8, int8x16_t, int8_t, true, false)
#undef vrshl_s8
KOVA_NEON_SHIFT_BY(vrshl_s8, int8x8_t, int8_t, true, false)
#undef vqshlq_s8
KOVA_NEON_SHIFT_BY(vqshlq_s8, int8x16_t, int8_t, false, true)
#undef vqshl_s8
KOVA_NEON_SHIFT_BY(vqshl_s8, int8x8_t, int8_t, false, true)
#undef vqshlq_s16
KOVA_NEON_SHIFT_BY(vqshlq_s16, int16x8_t, int16_t, false, true)
#undef vqshl_s16
KOVA_NEON_SHIFT_BY(vqshl_s16, int16x4_t, int16_t, false, true)
#undef vqshlq_s32
KOVA_NEON_SHIFT_BY(vqshlq_s32, int32x4_t, int32_t, false, true)
#undef vqshl_s32
KOVA_NEON_SHIFT_BY(vqshl_s32, int32x2_t, int32_t, false, true)
#undef vrshlq_s64
KOVA_NEON_SHIFT_BY(vrshlq_s64, int64x2_t, int64_t, true, false)
#undef vrshl_s64
KOVA_NEON_SHIFT_BY(vrshl_s64, int64x1_t, int64_t, true, false)
#undef vqshlq_s64
KOVA_NEON_SHIFT_BY(vqshlq_s64, int64x2_t, int64_t, false, true)
#undef vqshl_s64
KOVA_NEON_SHIFT_BY(vqshl_s64, int64x1_t, int64_t, false, true)
#undef KOVA_NEON_SHIFT_BY

// Widening shifts by an immediate: SIMDe left-shifts negative values; widen
// first, then shift in the wider type.
#undef vshll_n_s8
#define vshll_n_s8(a, n) vshlq_n_s16(vmovl_s8(a), (n))
#undef vshll_n_s16
#define vshll_n_s16(a, n) vshlq_n_s32(vmovl_s16(a), (n))
#undef vshll_n_s32
#define vshll_n_s32(a, n) vshlq_n_s64(vmovl_s32(a), (n))
#undef vshll_high_n_s8
#define vshll_high_n_s8(a, n) vshlq_n_s16(vmovl_high_s8(a), (n))
#undef vshll_high_n_s16
#define vshll_high_n_s16(a, n) vshlq_n_s32(vmovl_high_s16(a), (n))
#undef vshll_high_n_s32
#define vshll_high_n_s32(a, n) vshlq_n_s64(vmovl_high_s32(a), (n))

// ---- Wrapping int32 multiplies and sums --------------------------------------------
// Arm wraps; SIMDe multiplies and adds in signed C++ arithmetic, whose
// overflow is undefined (the sanitizer leg stops on it).

#undef vmulq_s32
KOVA_NEON_INLINE int32x4_t vmulq_s32(int32x4_t a, int32x4_t b) {
    using namespace kova::KvNeon::detail;
    // _mm_mullo_epi32 keeps the low 32 bits of the full product, the wrapping result MUL gives:
    // 0x10000 * 0x10000 gives 0.
    return NeonS32(_mm_mullo_epi32(X86(a), X86(b)));
}
#undef vmlaq_s32
KOVA_NEON_INLINE int32x4_t vmlaq_s32(int32x4_t a, int32x4_t b, int32x4_t c) {
    using namespace kova::KvNeon::detail;
    // _mm_add_epi32 also wraps modulo 2^32, so the whole multiply-accumulate stays in defined,
    // wrapping arithmetic.
    return NeonS32(_mm_add_epi32(X86(a), _mm_mullo_epi32(X86(b), X86(c))));
}
#undef vmlsq_s32
KOVA_NEON_INLINE int32x4_t vmlsq_s32(int32x4_t a, int32x4_t b, int32x4_t c) {
    using namespace kova::KvNeon::detail;
    // Subtraction of the low product half, wrapping as the add does.
    return NeonS32(_mm_sub_epi32(X86(a), _mm_mullo_epi32(X86(b), X86(c))));
}
#undef vmul_s32
KOVA_NEON_INLINE int32x2_t vmul_s32(int32x2_t a, int32x2_t b) {
    // Integer lanes are independent, so the low half of the doubled 128-bit product is the 64-bit
    // result.
    return KOVA_NEON_HALF_WIDTH(vmulq_s32, a, b);
}
#undef vmla_s32
KOVA_NEON_INLINE int32x2_t vmla_s32(int32x2_t a, int32x2_t b, int32x2_t c) {
    return KOVA_NEON_HALF_WIDTH(vmlaq_s32, a, b, c);
}
#undef vmls_s32
KOVA_NEON_INLINE int32x2_t vmls_s32(int32x2_t a, int32x2_t b, int32x2_t c) {
    return KOVA_NEON_HALF_WIDTH(vmlsq_s32, a, b, c);
}
#undef vmulq_n_s32
#define vmulq_n_s32(a, n) vmulq_s32((a), vdupq_n_s32(n))
#undef vmlaq_n_s32
#define vmlaq_n_s32(a, b, n) vmlaq_s32((a), (b), vdupq_n_s32(n))
#undef vmlsq_n_s32
#define vmlsq_n_s32(a, b, n) vmlsq_s32((a), (b), vdupq_n_s32(n))
#undef vmul_n_s32
#define vmul_n_s32(a, n) vmul_s32((a), vdup_n_s32(n))
#undef vmulq_lane_s32
#define vmulq_lane_s32(a, v, lane) vmulq_s32((a), vdupq_lane_s32((v), (lane)))
#undef vmulq_laneq_s32
#define vmulq_laneq_s32(a, v, lane) vmulq_s32((a), vdupq_laneq_s32((v), (lane)))
#undef vmlaq_lane_s32
#define vmlaq_lane_s32(a, b, v, lane) vmlaq_s32((a), (b), vdupq_lane_s32((v), (lane)))
#undef vmlaq_laneq_s32
#define vmlaq_laneq_s32(a, b, v, lane) vmlaq_s32((a), (b), vdupq_laneq_s32((v), (lane)))

#undef vaddvq_s32
KOVA_NEON_INLINE int32_t vaddvq_s32(int32x4_t v) {
    // Spilled as uint32_t so that the adds below wrap modulo 2^32 instead of overflowing a signed
    // int.
    uint32_t lanes[4];
    vst1q_u32(lanes, vreinterpretq_u32_s32(v));
    // Modular addition is associative, so the lane order does not change the result. INT32_MAX + 1
    // + 0 + 0 gives bits 0x80000000, INT32_MIN.
    return int32_t(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
}
#undef vaddv_s32
KOVA_NEON_INLINE int32_t vaddv_s32(int32x2_t v) {
    // The two lanes are summed as uint32_t for the same wrapping behaviour.
    return int32_t(uint32_t(vget_lane_s32(v, 0)) + uint32_t(vget_lane_s32(v, 1)));
}
#undef vaddvq_s64
KOVA_NEON_INLINE int64_t vaddvq_s64(int64x2_t v) {
    // The two lanes are summed in uint64_t so that the int64 sum wraps rather than overflowing.
    return int64_t(uint64_t(vgetq_lane_s64(v, 0)) + uint64_t(vgetq_lane_s64(v, 1)));
}

// ---- Saturating doubling multiply long ------------------------------------------

#undef vqdmull_s32
KOVA_NEON_INLINE int64x2_t vqdmull_s32(int32x2_t a, int32x2_t b) {
    using kova::KvNeon::detail::DoublingMultiplyLongS32;
    // Each lane is 2ab in int64; only INT32_MIN * INT32_MIN, whose double is 2^63, saturates to
    // INT64_MAX. For -3 and 7 the lane is -42.
    const int64_t r[2] = {DoublingMultiplyLongS32(vget_lane_s32(a, 0), vget_lane_s32(b, 0)),
                          DoublingMultiplyLongS32(vget_lane_s32(a, 1), vget_lane_s32(b, 1))};
    // Lane 0 of r becomes lane 0 of the result.
    return vld1q_s64(r);
}
#undef vqdmull_s16
KOVA_NEON_INLINE int32x4_t vqdmull_s16(int16x4_t a, int16x4_t b) {
    // The four lanes of each operand are spilled to arrays and combined one by one.
    int16_t x[4], y[4];
    vst1_s16(x, a);
    vst1_s16(y, b);
    int32_t r[4];
    // 2ab fits in int32 except for INT16_MIN * INT16_MIN, whose 2^31 becomes INT32_MAX.
    for (int i = 0; i < 4; ++i) r[i] = kova::KvNeon::detail::DoublingMultiplyLongS16(x[i], y[i]);
    return vld1q_s32(r);
}
#undef vqdmull_high_s32
KOVA_NEON_INLINE int64x2_t vqdmull_high_s32(int32x4_t a, int32x4_t b) {
    // Lanes 2 and 3 of each operand go through the mended vqdmull_s32, so the saturation rule is
    // the same.
    return vqdmull_s32(vget_high_s32(a), vget_high_s32(b));
}
