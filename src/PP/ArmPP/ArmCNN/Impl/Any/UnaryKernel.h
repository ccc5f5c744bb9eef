#pragma once

// Element policies of the unary primitive and the loop that applies them.
//
// ApplyUnaryCompute<kind> (every kind but 21 Not) and ApplyUnaryLogical<21>
// give, per element type, a group form for eight consecutive elements and a
// scalar form for one. ImplUnaryBody runs groups over a range and the scalar
// form over the at most seven elements left at its end; ImplUnary is the
// frame around it and ArmCNNUnaryBfrDispatchCompute picks the kind (both
// shared with the fp16 kernels of Impl/FP16/UnaryKernel.h).
//
// fp32 group forms are branch-free NEON approximations (the vector math of
// Impl/FP32/NeonMathF32.h); the scalar forms are the exact operations or the
// C library's single-precision functions. Where an approximation leaves its
// range (overflow, zeros and infinities of the logarithms, huge trigonometric
// arguments) the group form gives the C library's or the IEEE result, so a
// value never changes class with its position in the array: a lane outside the
// range is fixed by a mask or, for the rare arguments no mask covers, by the C
// library (one test per four lanes, no branch per lane).
//
// s32 and s64: Abs, Neg, Ceil and Floor have group forms; every other kind
// runs its scalar form on every element (through double and the C library,
// the result truncated toward zero and saturated, NaN giving 0).

#include "Foundation/KvParallel.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NeonMathF32.h"
#include "PP/ArmPP/ArmCNN/UArmCNNUnary_Bfra.h"

#include <math.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace kova {
namespace uarm {
namespace any {

template<int kKind>
struct ApplyUnaryCompute;
template<int kKind>
struct ApplyUnaryLogical;

using fp32::NeonConstF32;
using fp32::NeonSelectF32;

namespace unary_detail {

// Lanes of r where mask is set become fn(x) of the same lane.
template<typename Fn>
KOVA_VMATH_INLINE float32x4_t ScalarWhere(uint32x4_t mask, float32x4_t x, float32x4_t r, Fn fn) {
    // Any lane set: the two halves ORed, one 64-bit lane read (cheaper than an
    // across-lanes maximum on the host).
    if (vget_lane_u64(vreinterpret_u64_u32(vorr_u32(vget_low_u32(mask), vget_high_u32(mask))), 0) == 0) return r;
    float xs[4], rs[4];
    uint32_t ms[4];
    vst1q_f32(xs, x);
    vst1q_f32(rs, r);
    vst1q_u32(ms, mask);
    for (int l = 0; l < 4; ++l) {
        if (ms[l] != 0) rs[l] = fn(xs[l]);
    }
    return vld1q_f32(rs);
}

KOVA_VMATH_INLINE uint32x4_t LanesNotAtMost(float32x4_t v, float bound) {
    return vmvnq_u32(vcleq_f32(v, vdupq_n_f32(bound)));
}

KOVA_VMATH_INLINE float32x4_t Infinity() {
    return vdupq_n_f32(std::numeric_limits<float>::infinity());
}

// Integer result of a double-precision function: truncated toward zero,
// saturated at the type's limits, NaN giving 0.
template<typename T>
inline T IntegerFromDouble(double d) {
    static_assert(std::is_integral<T>::value && std::is_signed<T>::value, "signed integers only");
    if (std::isnan(d)) return 0;
    const double limit = -static_cast<double>(std::numeric_limits<T>::min()); // 2^31 or 2^63, exact
    if (d >= limit) return std::numeric_limits<T>::max();
    if (d < -limit) return std::numeric_limits<T>::min();
    return static_cast<T>(d);
}

template<typename T>
inline T WrappingNeg(T x) {
    using U = typename std::make_unsigned<T>::type;
    return static_cast<T>(U(0) - static_cast<U>(x));
}

// The scalar form of an integer kind that goes through double.
#define KOVA_UNARY_INTEGER_VIA_DOUBLE(fn)                                                                              \
    template<typename T>                                                                                               \
    static T Scalar(T x) {                                                                                             \
        static_assert(std::is_integral<T>::value, "integer scalar form");                                              \
        return unary_detail::IntegerFromDouble<T>(fn(static_cast<double>(x)));                                         \
    }

} // namespace unary_detail

// ---------------------------------------------------------------------------
// Rounding, roots, exponentials, logarithms, Erf
// ---------------------------------------------------------------------------

template<>
struct ApplyUnaryCompute<0> { // Abs
    static constexpr bool kIntegerGroup = true;
    KOVA_VMATH_INLINE static float32x4_t Vec(float32x4_t x) { return fp32::NeonAbsF32(x); }
    static int32x4_t VecS32(int32x4_t x) { return vabsq_s32(x); } // wraps at INT32_MIN
    static int64x2_t VecS64(int64x2_t x) { return vabsq_s64(x); }
    static float Scalar(float x) { return std::fabs(x); }
    template<typename T>
    static T Scalar(T x) {
        return x < 0 ? unary_detail::WrappingNeg(x) : x;
    }
};

template<>
struct ApplyUnaryCompute<1> { // Neg
    static constexpr bool kIntegerGroup = true;
    KOVA_VMATH_INLINE static float32x4_t Vec(float32x4_t x) { return fp32::NeonNegF32(x); }
    static int32x4_t VecS32(int32x4_t x) { return vnegq_s32(x); }
    static int64x2_t VecS64(int64x2_t x) { return vnegq_s64(x); }
    static float Scalar(float x) { return -x; }
    template<typename T>
    static T Scalar(T x) {
        return unary_detail::WrappingNeg(x);
    }
};

template<>
struct ApplyUnaryCompute<2> { // Ceil: exact, integers copied
    static constexpr bool kIntegerGroup = true;
    KOVA_VMATH_INLINE static float32x4_t Vec(float32x4_t x) { return vrndpq_f32(x); }
    static int32x4_t VecS32(int32x4_t x) { return x; }
    static int64x2_t VecS64(int64x2_t x) { return x; }
    static float Scalar(float x) { return std::ceil(x); }
    template<typename T>
    static T Scalar(T x) {
        return x;
    }
};

template<>
struct ApplyUnaryCompute<3> { // Floor: exact, integers copied
    static constexpr bool kIntegerGroup = true;
    KOVA_VMATH_INLINE static float32x4_t Vec(float32x4_t x) { return vrndmq_f32(x); }
    static int32x4_t VecS32(int32x4_t x) { return x; }
    static int64x2_t VecS64(int64x2_t x) { return x; }
    static float Scalar(float x) { return std::floor(x); }
    template<typename T>
    static T Scalar(T x) {
        return x;
    }
};

template<>
struct ApplyUnaryCompute<4> { // Reciprocal
    static constexpr bool kIntegerGroup = false;
    KOVA_VMATH_INLINE static float32x4_t Vec(float32x4_t x) { return fp32::NeonRecipF32(x); }
    static float Scalar(float x) { return 1.0f / x; }
    // The integer quotient 1 / x truncated toward zero; 0 for x = 0.
    template<typename T>
    static T Scalar(T x) {
        return (x == 1 || x == -1) ? x : T(0);
    }
};

template<>
struct ApplyUnaryCompute<5> { // Sqrt
    static constexpr bool kIntegerGroup = false;
    KOVA_VMATH_INLINE static float32x4_t Vec(float32x4_t x) { return vsqrtq_f32(x); }
    static float Scalar(float x) { return std::sqrt(x); }
    KOVA_UNARY_INTEGER_VIA_DOUBLE(std::sqrt)
};

template<>
struct ApplyUnaryCompute<6> { // Exp
    static constexpr bool kIntegerGroup = false;
    // The polynomial covers [ln(FLT_MIN), clamp]; below it the result is
    // subnormal or zero, above it the clamp would cap it. Where expf's value
    // is plainly 0 or infinity a mask gives it; the narrow bands between
    // (and NaN) go through expf.
    KOVA_VMATH_INLINE static float32x4_t Vec(float32x4_t x) {
        float32x4_t r = fp32::NeonExpF32(x);
        const uint32x4_t inside =
            vandq_u32(vcgeq_f32(x, vdupq_n_f32(-87.33654f)), vcleq_f32(x, NeonConstF32(0x42B0C0A5u)));
        const uint32x4_t overflow = vcgtq_f32(x, vdupq_n_f32(88.8f));
        const uint32x4_t underflow = vcltq_f32(x, vdupq_n_f32(-104.0f));
        r = NeonSelectF32(overflow, unary_detail::Infinity(), r);
        r = NeonSelectF32(underflow, vdupq_n_f32(0.0f), r);
        return unary_detail::ScalarWhere(vmvnq_u32(vorrq_u32(inside, vorrq_u32(overflow, underflow))), x, r, ::expf);
    }
    static float Scalar(float x) { return ::expf(x); }
    KOVA_UNARY_INTEGER_VIA_DOUBLE(std::exp)
};

template<>
struct ApplyUnaryCompute<7> { // Log
    static constexpr bool kIntegerGroup = false;
    // Zeros give -infinity and +infinity itself; negative lanes and NaN keep
    // the block's NaN; subnormal inputs, which the block misreads, use logf.
    KOVA_VMATH_INLINE static float32x4_t Vec(float32x4_t x) {
        float32x4_t r = fp32::NeonLogF32(x);
        const float32x4_t inf = unary_detail::Infinity();
        r = NeonSelectF32(vceqq_f32(x, vdupq_n_f32(0.0f)), fp32::NeonNegF32(inf), r);
        r = NeonSelectF32(vceqq_f32(x, inf), inf, r);
        const float32x4_t a = fp32::NeonAbsF32(x);
        const uint32x4_t subnormal =
            vandq_u32(vcgtq_f32(a, vdupq_n_f32(0.0f)), vcltq_f32(a, vdupq_n_f32(std::numeric_limits<float>::min())));
        return unary_detail::ScalarWhere(vandq_u32(subnormal, vcgtq_f32(x, vdupq_n_f32(0.0f))), x, r, ::logf);
    }
    static float Scalar(float x) { return ::logf(x); }
    KOVA_UNARY_INTEGER_VIA_DOUBLE(std::log)
};

template<>
struct ApplyUnaryCompute<8> { // Erf
    static constexpr bool kIntegerGroup = false;
    // 1 - erfc from a fit of erfc(|x|) / t, t = 1 / (1 + |x|/2), reflected for
    // negative x. Below 2^-12 the fit's absolute error would swamp the value
    // (and give -2^-23 at zero): there erf(x) = 2/sqrt(pi) * x to fp32.
    KOVA_VMATH_INLINE static float32x4_t Vec(float32x4_t x) {
        const float32x4_t one = vdupq_n_f32(1.0f);
        const float32x4_t a = fp32::NeonAbsF32(x);
        const float32x4_t t = fp32::NeonRecipF32(vfmaq_f32(one, a, vdupq_n_f32(0.5f)));
        float32x4_t tp[10];
        tp[1] = t;
        for (int i = 2; i <= 9; ++i) tp[i] = vmulq_f32(tp[i - 1], t);
        static const uint32_t kC[10] = {0xBFA1FC4Eu, 0x3F8000C7u, 0x3EBF88FBu, 0x3DC636C9u, 0xBE3EC24Cu,
                                        0x3E8EC7CCu, 0xBF914E5Du, 0x3FBE87B0u, 0xBF527892u, 0x3E2EF945u};
        float32x4_t s = vfmsq_f32(NeonConstF32(kC[0]), x, x);
        for (int i = 1; i <= 9; ++i) s = vfmaq_f32(s, NeonConstF32(kC[i]), tp[i]);
        const fp32::NeonExpF32Parts e = fp32::NeonExpF32Split(s);
        const float32x4_t erfc = vmulq_f32(vmulq_f32(t, e.scale), e.y);
        float32x4_t r =
            NeonSelectF32(vcltq_f32(x, vdupq_n_f32(0.0f)), vaddq_f32(erfc, vdupq_n_f32(-1.0f)), vsubq_f32(one, erfc));
        const uint32x4_t small = vcltq_f32(a, NeonConstF32(0x39800000u));        // 2^-12
        return NeonSelectF32(small, vmulq_f32(x, NeonConstF32(0x3F906EBBu)), r); // 2/sqrt(pi)
    }
    static float Scalar(float x) { return ::erff(x); }
    KOVA_UNARY_INTEGER_VIA_DOUBLE(std::erf)
};

template<>
struct ApplyUnaryCompute<22> { // ExpM1
    static constexpr bool kIntegerGroup = false;
    // The fdlibm method (argument reduction by a split ln 2, a rational
    // correction), every candidate computed in every lane and picked by masks.
    KOVA_VMATH_INLINE static float32x4_t Vec(float32x4_t x) {
        const float32x4_t one = vdupq_n_f32(1.0f);
        const float32x4_t L1 = NeonConstF32(0x3F317180u);
        const float32x4_t L2 = NeonConstF32(0x3717F7D1u);
        const uint32x4_t bits = vreinterpretq_u32_f32(x);
        const uint32x4_t hx = vandq_u32(bits, vdupq_n_u32(0x7FFFFFFFu));
        const uint32x4_t neg = vreinterpretq_u32_s32(vshrq_n_s32(vreinterpretq_s32_u32(bits), 31));
        const uint32x4_t reduce = vcgtq_u32(hx, vdupq_n_u32(0x3EB17218u));
        const uint32x4_t general = vcgtq_u32(hx, vdupq_n_u32(0x3F851591u));

        const float32x4_t kf =
            vfmaq_f32(NeonSelectF32(neg, vdupq_n_f32(-0.5f), vdupq_n_f32(0.5f)), x, NeonConstF32(0x3FB8AA3Bu));
        const int32x4_t kGeneral = vcvtq_s32_f32(kf);
        const float32x4_t t = vcvtq_f32_s32(kGeneral);
        const float32x4_t hiGeneral = vaddq_f32(x, vmulq_f32(t, fp32::NeonNegF32(L1)));
        const float32x4_t loGeneral = vmulq_f32(t, L2);
        const int32x4_t k = vbslq_s32(general, kGeneral, vbslq_s32(neg, vdupq_n_s32(-1), vdupq_n_s32(1)));
        const float32x4_t hi =
            NeonSelectF32(general, hiGeneral, NeonSelectF32(neg, vaddq_f32(x, L1), vaddq_f32(x, fp32::NeonNegF32(L1))));
        const float32x4_t lo = NeonSelectF32(general, loGeneral, NeonSelectF32(neg, fp32::NeonNegF32(L2), L2));
        const float32x4_t r = NeonSelectF32(reduce, vsubq_f32(hi, lo), x);
        const float32x4_t c = vsubq_f32(hi, vaddq_f32(lo, r));

        const float32x4_t h = vmulq_f32(r, vdupq_n_f32(0.5f));
        const float32x4_t w = vmulq_f32(h, r);
        const float32x4_t u = vfmaq_f32(one, vfmaq_f32(NeonConstF32(0xBD088868u), w, NeonConstF32(0x3ACF3010u)), w);
        const float32x4_t v = vfmsq_f32(vdupq_n_f32(3.0f), u, h);
        const float32x4_t e = vdivq_f32(vmulq_f32(vsubq_f32(u, v), w), vfmsq_f32(vdupq_n_f32(6.0f), v, r));
        const float32x4_t E = vsubq_f32(vmulq_f32(vsubq_f32(e, c), r), vaddq_f32(c, w));

        const int32x4_t kShift = vshlq_n_s32(k, 23);
        const int32x4_t oneBits = vdupq_n_s32(0x3F800000);
        const float32x4_t twoK = vreinterpretq_f32_s32(vaddq_s32(kShift, oneBits));
        const float32x4_t small = vfmsq_f32(vaddq_f32(w, r), r, e);
        const float32x4_t kMinus1 = vfmaq_f32(vdupq_n_f32(-0.5f), vsubq_f32(r, E), vdupq_n_f32(0.5f));
        const float32x4_t d = vsubq_f32(r, E);
        const float32x4_t kPlus1 =
            NeonSelectF32(vcgeq_f32(r, vdupq_n_f32(-0.25f)), vaddq_f32(vaddq_f32(d, d), one),
                          vmulq_f32(vaddq_f32(vsubq_f32(vdupq_n_f32(-0.5f), r), E), vdupq_n_f32(-2.0f)));
        const float32x4_t twoMinusK = vreinterpretq_f32_s32(vsubq_s32(oneBits, kShift));
        const float32x4_t midHigh = vmulq_f32(vsubq_f32(vaddq_f32(r, one), vaddq_f32(E, twoMinusK)), twoK);
        const float32x4_t oneMinusTwoMinusK =
            vreinterpretq_f32_s32(vsubq_s32(oneBits, vshlq_s32(vdupq_n_s32(1), vsubq_s32(vdupq_n_s32(24), k))));
        const float32x4_t midLow = vmulq_f32(vsubq_f32(oneMinusTwoMinusK, vsubq_f32(E, r)), twoK);
        const float32x4_t mid = NeonSelectF32(vcgeq_s32(k, vdupq_n_s32(23)), midHigh, midLow);
        const float32x4_t last = vaddq_f32(vfmsq_f32(twoK, twoK, vsubq_f32(E, r)), vdupq_n_f32(-1.0f));

        // Priority order, lowest first: each later select overrides.
        float32x4_t res = last;
        res = NeonSelectF32(vandq_u32(vcgeq_s32(k, vdupq_n_s32(2)), vcleq_s32(k, vdupq_n_s32(56))), mid, res);
        res = NeonSelectF32(vceqq_s32(k, vdupq_n_s32(1)), kPlus1, res);
        res = NeonSelectF32(vceqq_s32(k, vdupq_n_s32(-1)), kMinus1, res);
        res = NeonSelectF32(reduce, res, small);
        res = NeonSelectF32(vcleq_u32(hx, vdupq_n_u32(0x32FFFFFFu)), x, res);
        res = NeonSelectF32(vandq_u32(neg, vcgtq_u32(hx, vdupq_n_u32(0x4195B843u))), vdupq_n_f32(-1.0f), res);
        res = NeonSelectF32(vcgtq_f32(x, NeonConstF32(0x42B17180u)), unary_detail::Infinity(), res);
        res = NeonSelectF32(vcgtq_u32(hx, vdupq_n_u32(0x7F800000u)), NeonConstF32(0xFFFFFFFFu), res);
        // k = 128 (x from 88.37627 to the overflow threshold): 2^k is not a float.
        return unary_detail::ScalarWhere(
            vandq_u32(vceqq_s32(k, vdupq_n_s32(128)), vcleq_f32(x, NeonConstF32(0x42B17180u))), x, res, ::expm1f);
    }
    static float Scalar(float x) { return ::expm1f(x); }
    KOVA_UNARY_INTEGER_VIA_DOUBLE(std::expm1)
};

template<>
struct ApplyUnaryCompute<23> { // Log1P
    static constexpr bool kIntegerGroup = false;
    // The fdlibm method on u = x + 1, every candidate computed in every lane.
    // -1 gives -infinity, below -1 and NaN give NaN, +infinity itself.
    KOVA_VMATH_INLINE static float32x4_t Vec(float32x4_t x) {
        const float32x4_t one = vdupq_n_f32(1.0f);
        const float32x4_t L1 = NeonConstF32(0x3F317180u);
        const float32x4_t L2 = NeonConstF32(0x3717F7D1u);
        const float32x4_t u = vaddq_f32(x, one);
        const uint32x4_t ub = vreinterpretq_u32_f32(u);
        const uint32x4_t sig = vandq_u32(ub, vdupq_n_u32(0x007FFFFFu));
        const uint32x4_t upper = vcgtq_u32(sig, vdupq_n_u32(0x003504F3u));
        const float32x4_t expo = vcvtq_f32_s32(vsubq_s32(vshrq_n_s32(vreinterpretq_s32_u32(ub), 23), vdupq_n_s32(127)));
        float32x4_t k = NeonSelectF32(upper, vaddq_f32(expo, one), expo);
        const float32x4_t m =
            vreinterpretq_f32_u32(vorrq_u32(sig, vbslq_u32(upper, vdupq_n_u32(0x3F000000u), vdupq_n_u32(0x3F800000u))));
        const uint32x4_t tail = vbslq_u32(upper, vshrq_n_u32(vsubq_u32(vdupq_n_u32(0x00800000u), sig), 2), sig);
        float32x4_t f = vsubq_f32(m, one);

        const int32x4_t xb = vreinterpretq_s32_f32(x);
        const uint32x4_t near = vandq_u32(
            vcltq_s32(xb, vdupq_n_s32(0x3ED413D0)),
            vorrq_u32(vcgtq_s32(xb, vdupq_n_s32(0)), vcltq_s32(xb, vdupq_n_s32(static_cast<int32_t>(0xBE95F61Au)))));
        f = NeonSelectF32(near, x, f);
        k = NeonSelectF32(near, vdupq_n_f32(0.0f), k);

        const float32x4_t g = vmulq_f32(vmulq_f32(f, f), vdupq_n_f32(0.5f));
        const float32x4_t s = vdivq_f32(f, vaddq_f32(f, vdupq_n_f32(2.0f)));
        const float32x4_t z = vmulq_f32(s, s);
        float32x4_t P = vfmaq_f32(NeonConstF32(0x3E1CD04Fu), z, NeonConstF32(0x3E178897u));
        P = vfmaq_f32(NeonConstF32(0x3E3A3325u), P, z);
        P = vfmaq_f32(NeonConstF32(0x3E638E29u), P, z);
        P = vfmaq_f32(NeonConstF32(0x3E924925u), P, z);
        P = vfmaq_f32(NeonConstF32(0x3ECCCCCDu), P, z);
        const float32x4_t W1 = NeonConstF32(0x3F2AAAABu);
        P = vfmaq_f32(W1, P, z);
        const uint32x4_t kZero = vceqq_f32(k, vdupq_n_f32(0.0f));
        const float32x4_t A = NeonSelectF32(kZero, f, vfmaq_f32(vaddq_f32(vmulq_f32(k, L2), f), k, L1));
        const float32x4_t generalValue = vfmaq_f32(vsubq_f32(A, g), s, vfmaq_f32(g, P, z));
        const float32x4_t exactZeroF =
            NeonSelectF32(kZero, vdupq_n_f32(0.0f), vaddq_f32(vmulq_f32(k, L1), vmulq_f32(k, L2)));
        const float32x4_t exactOther = vaddq_f32(A, vfmaq_f32(fp32::NeonNegF32(g), g, vmulq_f32(f, W1)));
        const float32x4_t exactValue = NeonSelectF32(vceqq_f32(f, vdupq_n_f32(0.0f)), exactZeroF, exactOther);

        float32x4_t res =
            NeonSelectF32(vorrq_u32(near, vmvnq_u32(vceqq_u32(tail, vdupq_n_u32(0)))), generalValue, exactValue);
        const uint32x4_t tiny = vcltq_u32(vandq_u32(vreinterpretq_u32_f32(x), vdupq_n_u32(0x78000000u)),
                                          vdupq_n_u32(0x38000000u)); // |x| < 2^-15
        res = NeonSelectF32(tiny, vfmsq_f32(x, vmulq_f32(x, x), vdupq_n_f32(0.5f)), res);
        const float32x4_t inf = unary_detail::Infinity();
        res = NeonSelectF32(vceqq_f32(x, inf), inf, res);
        const float32x4_t atOrBelowMinus1 =
            NeonSelectF32(vceqq_f32(x, vdupq_n_f32(-1.0f)), fp32::NeonNegF32(inf), NeonConstF32(0xFFFFFFFFu));
        return NeonSelectF32(fp32::NeonNotGreaterF32(x, vdupq_n_f32(-1.0f)), atOrBelowMinus1, res);
    }
    static float Scalar(float x) { return ::log1pf(x); }
    KOVA_UNARY_INTEGER_VIA_DOUBLE(std::log1p)
};

// ---------------------------------------------------------------------------
// Trigonometric
// ---------------------------------------------------------------------------

namespace unary_detail {
// pi/4 is one rounded constant in the sine, cosine and tangent reductions,
// so their absolute error grows as about 2.8e-8 * |x| (2.9e-5 at this bound,
// and results leave [-1, 1] from about 5e7). Past it, and for infinities
// and NaN, the C library computes the lane.
constexpr float kTrigReductionBound = 1024.0f;
} // namespace unary_detail

template<>
struct ApplyUnaryCompute<11> { // Cos
    static constexpr bool kIntegerGroup = false;
    KOVA_VMATH_INLINE static float32x4_t Vec(float32x4_t x) {
        const fp32::NeonSinCosF32Parts sc = fp32::NeonSinCosF32(fp32::NeonAbsF32(x));
        const uint32x4_t bit1 = vtstq_u32(sc.j, vdupq_n_u32(2));
        float32x4_t r = NeonSelectF32(bit1, sc.sinR, sc.cosR);
        const uint32x4_t bit2Clear = vmvnq_u32(vtstq_u32(vaddq_u32(sc.j, vdupq_n_u32(6)), vdupq_n_u32(4)));
        r = fp32::NeonNegWhereF32(bit2Clear, r);
        return unary_detail::ScalarWhere(
            unary_detail::LanesNotAtMost(fp32::NeonAbsF32(x), unary_detail::kTrigReductionBound), x, r, ::cosf);
    }
    static float Scalar(float x) { return ::cosf(x); }
    KOVA_UNARY_INTEGER_VIA_DOUBLE(std::cos)
};

template<>
struct ApplyUnaryCompute<15> { // Sin
    static constexpr bool kIntegerGroup = false;
    KOVA_VMATH_INLINE static float32x4_t Vec(float32x4_t x) {
        const uint32x4_t neg = vcltq_f32(x, vdupq_n_f32(0.0f));
        const fp32::NeonSinCosF32Parts sc = fp32::NeonSinCosF32(fp32::NeonAbsF32(x));
        float32x4_t r = NeonSelectF32(vtstq_u32(sc.j, vdupq_n_u32(2)), sc.cosR, sc.sinR);
        r = fp32::NeonNegWhereF32(veorq_u32(neg, vtstq_u32(sc.j, vdupq_n_u32(4))), r);
        return unary_detail::ScalarWhere(
            unary_detail::LanesNotAtMost(fp32::NeonAbsF32(x), unary_detail::kTrigReductionBound), x, r, ::sinf);
    }
    static float Scalar(float x) { return ::sinf(x); }
    KOVA_UNARY_INTEGER_VIA_DOUBLE(std::sin)
};

template<>
struct ApplyUnaryCompute<19> { // Tan
    static constexpr bool kIntegerGroup = false;
    KOVA_VMATH_INLINE static float32x4_t Vec(float32x4_t x) {
        const uint32x4_t neg = fp32::NeonSignBitF32(x);
        const float32x4_t a = fp32::NeonAbsF32(x);
        const uint32x4_t small = fp32::NeonNotGreaterF32(a, NeonConstF32(0x38D1B717u));
        int32x4_t j = vcvtq_s32_f32(vmulq_f32(a, NeonConstF32(0x3FA2F983u)));
        const uint32x4_t odd = vtstq_s32(j, vdupq_n_s32(1));
        float32x4_t y = vcvtq_f32_s32(j);
        y = NeonSelectF32(odd, vaddq_f32(y, vdupq_n_f32(1.0f)), y);
        j = vaddq_s32(j, vandq_s32(j, vdupq_n_s32(1)));
        const float32x4_t z = vfmsq_f32(a, y, NeonConstF32(0x3F490FDBu));
        const float32x4_t zz = vmulq_f32(z, z);
        float32x4_t p = vfmaq_f32(NeonConstF32(0x3B4C779Cu), zz, NeonConstF32(0x3C19C53Bu));
        p = vfmaq_f32(NeonConstF32(0x3CC821B5u), p, zz);
        p = vfmaq_f32(NeonConstF32(0x3D5AC5C9u), p, zz);
        p = vfmaq_f32(NeonConstF32(0x3E0896DDu), p, zz);
        p = vfmaq_f32(NeonConstF32(0x3EAAAA6Fu), p, zz);
        float32x4_t r = vfmaq_f32(z, vmulq_f32(zz, z), p);
        r = NeonSelectF32(small, z, r);
        r = NeonSelectF32(vtstq_s32(j, vdupq_n_s32(2)), fp32::NeonNegF32(fp32::NeonRecipF32(r)), r);
        r = fp32::NeonNegWhereF32(neg, r);
        return unary_detail::ScalarWhere(unary_detail::LanesNotAtMost(a, unary_detail::kTrigReductionBound), x, r,
                                         ::tanf);
    }
    static float Scalar(float x) { return ::tanf(x); }
    KOVA_UNARY_INTEGER_VIA_DOUBLE(std::tan)
};

template<>
struct ApplyUnaryCompute<13> { // Asin
    static constexpr bool kIntegerGroup = false;
    KOVA_VMATH_INLINE static float32x4_t Vec(float32x4_t x) {
        const float32x4_t a = fp32::NeonAbsF32(x);
        const float32x4_t r = fp32::NeonAsinF32(x, a, vmulq_f32(x, x));
        return fp32::NeonAllOnesWhereF32(vcgtq_f32(a, vdupq_n_f32(1.0f)), r);
    }
    static float Scalar(float x) { return ::asinf(x); }
    KOVA_UNARY_INTEGER_VIA_DOUBLE(std::asin)
};

template<>
struct ApplyUnaryCompute<9> { // Acos
    static constexpr bool kIntegerGroup = false;
    KOVA_VMATH_INLINE static float32x4_t Vec(float32x4_t x) {
        const float32x4_t half = vdupq_n_f32(0.5f);
        const float32x4_t one = vdupq_n_f32(1.0f);
        const float32x4_t h = vmulq_f32(x, half);
        const float32x4_t zA = vaddq_f32(h, half);
        const float32x4_t zB = vsubq_f32(half, h);
        const float32x4_t uA = vsqrtq_f32(zA);
        const float32x4_t uB = vsqrtq_f32(zB);
        const float32x4_t tA = fp32::NeonAsinF32(uA, uA, zA);
        const float32x4_t candA =
            fp32::NeonAllOnesWhereF32(vcgtq_f32(uA, one), vsubq_f32(NeonConstF32(0x40490FDBu), vaddq_f32(tA, tA)));
        const float32x4_t tB = fp32::NeonAsinF32(uB, uB, zB);
        const float32x4_t candB = fp32::NeonAllOnesWhereF32(vcgtq_f32(uB, one), vaddq_f32(tB, tB));
        const float32x4_t a = fp32::NeonAbsF32(x);
        const uint32x4_t outside = vcgtq_f32(a, one);
        const float32x4_t candC = fp32::NeonAllOnesWhereF32(
            outside, vsubq_f32(NeonConstF32(0x3FC90FDBu), fp32::NeonAsinF32(x, a, vmulq_f32(x, x))));
        float32x4_t r = NeonSelectF32(vcgeq_f32(x, vdupq_n_f32(-0.5f)), candC, candA);
        r = NeonSelectF32(vcgtq_f32(x, half), candB, r);
        return fp32::NeonAllOnesWhereF32(outside, r);
    }
    static float Scalar(float x) { return ::acosf(x); }
    KOVA_UNARY_INTEGER_VIA_DOUBLE(std::acos)
};

template<>
struct ApplyUnaryCompute<17> { // Atan
    static constexpr bool kIntegerGroup = false;
    KOVA_VMATH_INLINE static float32x4_t Vec(float32x4_t x) {
        const float32x4_t one = vdupq_n_f32(1.0f);
        const uint32x4_t neg = fp32::NeonSignBitF32(x);
        const float32x4_t a = fp32::NeonAbsF32(x);
        const uint32x4_t mid = vcgtq_f32(a, NeonConstF32(0x3ED413CDu));
        const uint32x4_t big = vcgtq_f32(a, NeonConstF32(0x401A827Au));
        float32x4_t v = NeonSelectF32(mid, vdivq_f32(vaddq_f32(a, vdupq_n_f32(-1.0f)), vaddq_f32(a, one)), a);
        float32x4_t base = NeonSelectF32(mid, NeonConstF32(0x3F490FDBu), vdupq_n_f32(0.0f));
        v = NeonSelectF32(big, fp32::NeonNegF32(fp32::NeonRecipF32(a)), v);
        base = NeonSelectF32(big, NeonConstF32(0x3FC90FDBu), base);
        const float32x4_t z = vmulq_f32(v, v);
        float32x4_t p = vfmaq_f32(NeonConstF32(0xBE0E1B85u), z, NeonConstF32(0x3DA4F0D1u));
        p = vfmaq_f32(NeonConstF32(0x3E4C925Fu), p, z);
        p = vfmaq_f32(NeonConstF32(0xBEAAAA2Au), p, z);
        const float32x4_t r = vfmaq_f32(vaddq_f32(v, base), vmulq_f32(z, v), p);
        return fp32::NeonNegWhereF32(neg, r);
    }
    static float Scalar(float x) { return ::atanf(x); }
    KOVA_UNARY_INTEGER_VIA_DOUBLE(std::atan)
};

// ---------------------------------------------------------------------------
// Hyperbolic
// ---------------------------------------------------------------------------

namespace unary_detail {
// Past the exponential's clamp (and for NaN) cosh and sinh come from the C
// library, which overflows to infinity where the true value does; from 89.5
// on (cosh 89.5 > FLT_MAX) that infinity is set by a mask.
KOVA_VMATH_INLINE uint32x4_t Overflows(float32x4_t a) {
    return vcgtq_f32(a, vdupq_n_f32(89.5f));
}
KOVA_VMATH_INLINE uint32x4_t PastExpClamp(float32x4_t a) {
    return vandq_u32(vmvnq_u32(vcleq_f32(a, NeonConstF32(0x42B0C0A5u))), vmvnq_u32(Overflows(a)));
}
} // namespace unary_detail

template<>
struct ApplyUnaryCompute<12> { // Cosh
    static constexpr bool kIntegerGroup = false;
    KOVA_VMATH_INLINE static float32x4_t Vec(float32x4_t x) {
        const float32x4_t a = fp32::NeonAbsF32(x);
        float32x4_t y = fp32::NeonExpF32(a);
        float32x4_t r = vrecpeq_f32(y);
        r = vmulq_f32(r, vrecpsq_f32(y, r));
        r = vmulq_f32(r, vrecpsq_f32(y, r));
        y = vfmaq_f32(y, r, vrecpsq_f32(y, r)); // e^a + 1/e^a, the last refinement fused into the sum
        float32x4_t result = vmulq_f32(y, vdupq_n_f32(0.5f));
        result = NeonSelectF32(unary_detail::Overflows(a), unary_detail::Infinity(), result);
        return unary_detail::ScalarWhere(unary_detail::PastExpClamp(a), x, result, ::coshf);
    }
    static float Scalar(float x) { return ::coshf(x); }
    KOVA_UNARY_INTEGER_VIA_DOUBLE(std::cosh)
};

template<>
struct ApplyUnaryCompute<16> { // Sinh
    static constexpr bool kIntegerGroup = false;
    KOVA_VMATH_INLINE static float32x4_t Vec(float32x4_t x) {
        const float32x4_t half = vdupq_n_f32(0.5f);
        const float32x4_t a = fp32::NeonAbsF32(x);
        const uint32x4_t np = fp32::NeonNotGreaterF32(x, vdupq_n_f32(0.0f));
        const uint32x4_t small = fp32::NeonNotGreaterF32(a, vdupq_n_f32(1.0f));
        const float32x4_t y = fp32::NeonExpF32(a);
        const float32x4_t big = fp32::NeonNegWhereF32(np, vsubq_f32(vmulq_f32(y, half), vdivq_f32(half, y)));
        const float32x4_t xx = vmulq_f32(x, x);
        float32x4_t p = vfmaq_f32(NeonConstF32(0x3C087BBEu), xx, NeonConstF32(0x39559E2Fu));
        p = vfmaq_f32(NeonConstF32(0x3E2AAACCu), p, xx);
        const float32x4_t sm = vfmaq_f32(x, vmulq_f32(xx, x), p);
        float32x4_t result = NeonSelectF32(small, sm, big);
        result = NeonSelectF32(unary_detail::Overflows(a), fp32::NeonNegWhereF32(np, unary_detail::Infinity()), result);
        return unary_detail::ScalarWhere(unary_detail::PastExpClamp(a), x, result, ::sinhf);
    }
    static float Scalar(float x) { return ::sinhf(x); }
    KOVA_UNARY_INTEGER_VIA_DOUBLE(std::sinh)
};

template<>
struct ApplyUnaryCompute<20> { // Tanh
    static constexpr bool kIntegerGroup = false;
    // (e^2x - 1) / (e^2x + 1) with the clamped exponential: +-infinity give
    // +-1. Absolute, not relative, accuracy near zero.
    KOVA_VMATH_INLINE static float32x4_t Vec(float32x4_t x) {
        const float32x4_t y = fp32::NeonExpF32(vaddq_f32(x, x));
        return vdivq_f32(vaddq_f32(y, vdupq_n_f32(-1.0f)), vaddq_f32(y, vdupq_n_f32(1.0f)));
    }
    static float Scalar(float x) { return ::tanhf(x); }
    KOVA_UNARY_INTEGER_VIA_DOUBLE(std::tanh)
};

template<>
struct ApplyUnaryCompute<14> { // Asinh
    static constexpr bool kIntegerGroup = false;
    KOVA_VMATH_INLINE static float32x4_t Vec(float32x4_t x) {
        const uint32x4_t neg = fp32::NeonSignBitF32(x);
        const float32x4_t a = fp32::NeonAbsF32(x);
        const float32x4_t big = fp32::NeonLogTwiceF32(a);
        const float32x4_t xx = vmulq_f32(x, x);
        float32x4_t p = vfmaq_f32(NeonConstF32(0xBD2EE581u), xx, NeonConstF32(0x3CA4D6E6u));
        p = vfmaq_f32(NeonConstF32(0x3D9949B1u), p, xx);
        p = vfmaq_f32(NeonConstF32(0xBE2AA9ADu), p, xx);
        const float32x4_t sm = vfmaq_f32(a, vmulq_f32(a, xx), p);
        const float32x4_t mid = fp32::NeonLogF32(vaddq_f32(vsqrtq_f32(vaddq_f32(xx, vdupq_n_f32(1.0f))), a));
        float32x4_t r = NeonSelectF32(vcgeq_f32(a, vdupq_n_f32(0.5f)), mid, sm);
        r = NeonSelectF32(vcgtq_f32(a, vdupq_n_f32(1500.0f)), big, r);
        r = NeonSelectF32(vceqq_f32(a, unary_detail::Infinity()), a, r); // the logarithm would read 2^128
        return fp32::NeonNegWhereF32(neg, r);
    }
    static float Scalar(float x) { return ::asinhf(x); }
    KOVA_UNARY_INTEGER_VIA_DOUBLE(std::asinh)
};

template<>
struct ApplyUnaryCompute<10> { // Acosh
    static constexpr bool kIntegerGroup = false;
    KOVA_VMATH_INLINE static float32x4_t Vec(float32x4_t x) {
        const float32x4_t one = vdupq_n_f32(1.0f);
        const float32x4_t big = fp32::NeonLogTwiceF32(x);
        const float32x4_t z = vaddq_f32(x, vdupq_n_f32(-1.0f));
        float32x4_t c = vfmaq_f32(NeonConstF32(0xBBF6A779u), z, NeonConstF32(0x3AE6A556u));
        c = vfmaq_f32(NeonConstF32(0x3CD8B7F5u), c, z);
        c = vfmaq_f32(NeonConstF32(0xBDF159FDu), c, z);
        c = vfmaq_f32(NeonConstF32(0x3FB504F3u), c, z);
        const float32x4_t sm = vmulq_f32(c, vsqrtq_f32(z));
        const float32x4_t mid = fp32::NeonLogF32(vaddq_f32(vsqrtq_f32(vfmaq_f32(z, z, x)), x));
        float32x4_t r = NeonSelectF32(vcgeq_f32(z, vdupq_n_f32(0.5f)), mid, sm);
        r = NeonSelectF32(vcgtq_f32(x, vdupq_n_f32(1500.0f)), big, r);
        r = NeonSelectF32(vceqq_f32(x, unary_detail::Infinity()), x, r);
        return fp32::NeonAllOnesWhereF32(vcgtq_f32(one, x), r);
    }
    static float Scalar(float x) { return ::acoshf(x); }
    KOVA_UNARY_INTEGER_VIA_DOUBLE(std::acosh)
};

template<>
struct ApplyUnaryCompute<18> { // Atanh
    static constexpr bool kIntegerGroup = false;
    KOVA_VMATH_INLINE static float32x4_t Vec(float32x4_t x) {
        const float32x4_t one = vdupq_n_f32(1.0f);
        const float32x4_t xx = vmulq_f32(x, x);
        float32x4_t p = vfmaq_f32(NeonConstF32(0x3DA8D4BFu), xx, NeonConstF32(0x3E3A1A12u));
        p = vfmaq_f32(NeonConstF32(0x3E163647u), p, xx);
        p = vfmaq_f32(NeonConstF32(0x3E4C93B2u), p, xx);
        p = vfmaq_f32(NeonConstF32(0x3EAAAB30u), p, xx);
        const float32x4_t sm = vfmaq_f32(x, vmulq_f32(xx, x), p);
        const float32x4_t q = vdivq_f32(vaddq_f32(x, one), vsubq_f32(one, x));
        const float32x4_t L = vmulq_f32(fp32::NeonLogF32(q), vdupq_n_f32(0.5f));
        const float32x4_t a = fp32::NeonAbsF32(x);
        float32x4_t r = NeonSelectF32(vcgeq_f32(a, vdupq_n_f32(0.5f)), L, sm);
        r = NeonSelectF32(vcgeq_f32(a, NeonConstF32(0x38D1B717u)), r, x);
        r = fp32::NeonAllOnesWhereF32(vcgeq_f32(a, one), r);
        // +-1 are the poles: +-infinity, as atanhf gives.
        const float32x4_t signedInf =
            vreinterpretq_f32_u32(vorrq_u32(vandq_u32(vreinterpretq_u32_f32(x), vdupq_n_u32(0x80000000u)),
                                            vreinterpretq_u32_f32(unary_detail::Infinity())));
        return NeonSelectF32(vceqq_f32(a, one), signedInf, r);
    }
    static float Scalar(float x) { return ::atanhf(x); }
    KOVA_UNARY_INTEGER_VIA_DOUBLE(std::atanh)
};

#undef KOVA_UNARY_INTEGER_VIA_DOUBLE

// ---------------------------------------------------------------------------
// Not (u8)
// ---------------------------------------------------------------------------

template<>
struct ApplyUnaryLogical<21> {
    static void Group(const unsigned char* src, unsigned char* dst) {
        vst1_u8(dst, vand_u8(vceq_u8(vld1_u8(src), vdup_n_u8(0)), vdup_n_u8(1)));
    }
    static unsigned char Scalar(unsigned char x) { return x == 0 ? 1 : 0; }
};

// ---------------------------------------------------------------------------
// The loop
// ---------------------------------------------------------------------------

namespace unary_detail {

template<class Policy, typename T, typename Enable = void>
struct GroupForm { // integers without a group form: the scalar form eight times
    static void Run(const T* src, T* dst) {
        for (int i = 0; i < 8; ++i) dst[i] = Policy::Scalar(src[i]);
    }
};

template<class Policy>
struct GroupForm<Policy, float> {
    static void Run(const float* src, float* dst) {
        const float32x4_t a = vld1q_f32(src);
        const float32x4_t b = vld1q_f32(src + 4);
        vst1q_f32(dst, Policy::Vec(a));
        vst1q_f32(dst + 4, Policy::Vec(b));
    }
};

template<class Policy>
struct GroupForm<Policy, int32_t, typename std::enable_if<Policy::kIntegerGroup>::type> {
    static void Run(const int32_t* src, int32_t* dst) {
        const int32x4_t a = vld1q_s32(src);
        const int32x4_t b = vld1q_s32(src + 4);
        vst1q_s32(dst, Policy::VecS32(a));
        vst1q_s32(dst + 4, Policy::VecS32(b));
    }
};

template<class Policy>
struct GroupForm<Policy, long long, typename std::enable_if<Policy::kIntegerGroup>::type> {
    static void Run(const long long* src, long long* dst) {
        static_assert(sizeof(long long) == sizeof(int64_t), "64-bit long long");
        int64x2_t v[4];
        for (int i = 0; i < 4; ++i) v[i] = vld1q_s64(reinterpret_cast<const int64_t*>(src) + 2 * i);
        for (int i = 0; i < 4; ++i) vst1q_s64(reinterpret_cast<int64_t*>(dst) + 2 * i, Policy::VecS64(v[i]));
    }
};

template<>
struct GroupForm<ApplyUnaryLogical<21>, unsigned char> {
    static void Run(const unsigned char* src, unsigned char* dst) { ApplyUnaryLogical<21>::Group(src, dst); }
};

} // namespace unary_detail

namespace unary_detail {

// The scalar form of one element; fp16 (Impl/FP16/UnaryKernel.h) has its own.
template<class Policy, typename T>
struct TailForm {
    static T Run(T x) { return Policy::Scalar(x); }
};

} // namespace unary_detail

// dst[i] = f(src[i]) for begin <= i < end: groups of eight from begin, then
// the scalar form on the at most seven elements left. dst may equal src.
template<class Policy, typename S, typename D>
void ImplUnaryBody(int begin, int end, const S* src, D* dst) {
    static_assert(std::is_same<S, D>::value, "source and destination share the element type");
    int j = begin;
    for (; j + 8 <= end; j += 8) unary_detail::GroupForm<Policy, S>::Run(src + j, dst + j);
    for (; j < end; ++j) dst[j] = unary_detail::TailForm<Policy, S>::Run(src[j]);
}

// The common frame: the body over [0, count) on the calling thread, or over
// chunks of ArmCNNUnaryChunkStep elements on the parallel loop. The step is
// taken from the thread count asked for, before the loop caps it at the
// process's maximum.
template<class Policy, typename S, typename D>
bool ImplUnary(int count, const S* src, D* dst, int threads) {
    const int step = ArmCNNUnaryChunkStep(count, static_cast<int>(sizeof(S)), threads);
    if (step == 0) {
        ImplUnaryBody<Policy, S, D>(0, count, src, dst);
        return true;
    }
    KvParallel::ParallelFor(threads, KvParallel::SchedulingKindGrain, 1, 0, count, step, [&](int i) {
        const int end = count - i > step ? i + step : count; // no overflow near INT_MAX
        ImplUnaryBody<Policy, S, D>(i, end, src, dst);
    });
    return true;
}

template<typename S, typename D>
bool ArmCNNUnaryBfrDispatchCompute(int kind, int count, const S* src, D* dst, int threads) {
    if (static_cast<unsigned>(kind) > 23u) return false;
    switch (kind) {
#define KOVA_UNARY_CASE(k)                                                                                             \
    case k: return ImplUnary<ApplyUnaryCompute<k>, S, D>(count, src, dst, threads);
        KOVA_UNARY_CASE(0)
        KOVA_UNARY_CASE(1)
        KOVA_UNARY_CASE(2)
        KOVA_UNARY_CASE(3)
        KOVA_UNARY_CASE(4)
        KOVA_UNARY_CASE(5)
        KOVA_UNARY_CASE(6)
        KOVA_UNARY_CASE(7)
        KOVA_UNARY_CASE(8)
        KOVA_UNARY_CASE(9)
        KOVA_UNARY_CASE(10)
        KOVA_UNARY_CASE(11)
        KOVA_UNARY_CASE(12)
        KOVA_UNARY_CASE(13)
        KOVA_UNARY_CASE(14)
        KOVA_UNARY_CASE(15)
        KOVA_UNARY_CASE(16)
        KOVA_UNARY_CASE(17)
        KOVA_UNARY_CASE(18)
        KOVA_UNARY_CASE(19)
        KOVA_UNARY_CASE(20)
        KOVA_UNARY_CASE(22)
        KOVA_UNARY_CASE(23)
#undef KOVA_UNARY_CASE
    default: return false; // 21 Not: booleans only
    }
}

} // namespace any
} // namespace uarm
} // namespace kova
