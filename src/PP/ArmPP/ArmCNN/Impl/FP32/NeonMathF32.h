#pragma once

// Four-lane fp32 vector math shared by the unary, softmax and fp16 unary
// kernels: reciprocal, exponential (and the softmax's fast one) and
// logarithm, and the sine/cosine and arcsine cores of the trigonometric
// kinds. Every rounding step is fixed (a step written with vfmaq/vfmsq is one
// fused multiply-add), so the results are the same bits on arm64 and through
// KvNeon.h on the host. The blocks do not clean up special values beyond what
// their comments say; the unary kernels route lanes outside a block's range to
// the C library.

#include "Foundation/Platform/ARM/KvNeon.h"

#include <cstdint>

// Inlined into every kernel loop: the blocks are a few instructions each.
#define KOVA_VMATH_INLINE inline __attribute__((always_inline))

namespace kova {
namespace uarm {
namespace fp32 {

KOVA_VMATH_INLINE float32x4_t NeonConstF32(uint32_t bits) {
    return vreinterpretq_f32_u32(vdupq_n_u32(bits));
}

KOVA_VMATH_INLINE float32x4_t NeonSelectF32(uint32x4_t mask, float32x4_t ifSet, float32x4_t ifClear) {
    return vbslq_f32(mask, ifSet, ifClear);
}

KOVA_VMATH_INLINE float32x4_t NeonNegF32(float32x4_t v) {
    return vreinterpretq_f32_u32(veorq_u32(vreinterpretq_u32_f32(v), vdupq_n_u32(0x80000000u)));
}

KOVA_VMATH_INLINE float32x4_t NeonAbsF32(float32x4_t v) {
    return vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(v), vdupq_n_u32(0x7FFFFFFFu)));
}

// Negates the lanes of v where mask is set (exact, NaN included).
KOVA_VMATH_INLINE float32x4_t NeonNegWhereF32(uint32x4_t mask, float32x4_t v) {
    return vreinterpretq_f32_u32(veorq_u32(vreinterpretq_u32_f32(v), vandq_u32(mask, vdupq_n_u32(0x80000000u))));
}

// The lanes where mask is set become the all-ones NaN 0xFFFFFFFF.
KOVA_VMATH_INLINE float32x4_t NeonAllOnesWhereF32(uint32x4_t mask, float32x4_t v) {
    return vreinterpretq_f32_u32(vorrq_u32(vreinterpretq_u32_f32(v), mask));
}

// Mask of the lanes whose sign bit is set: negative values, -0 and NaNs
// with the sign bit. An odd function computed on |x| takes x's sign back
// through it, so f(+0) = +0 and f(-0) = -0 as in the C library.
KOVA_VMATH_INLINE uint32x4_t NeonSignBitF32(float32x4_t x) {
    return vcltq_s32(vreinterpretq_s32_f32(x), vdupq_n_s32(0));
}

// Mask of the lanes where not (a > b): true for NaN.
KOVA_VMATH_INLINE uint32x4_t NeonNotGreaterF32(float32x4_t a, float32x4_t b) {
    return vmvnq_u32(vcgtq_f32(a, b));
}

// 1 / d: the 8-bit estimate refined three times (each step fused; a step
// with one of d and r zero and the other infinite gives 2).
KOVA_VMATH_INLINE float32x4_t NeonRecipF32(float32x4_t d) {
    float32x4_t r = vrecpeq_f32(d);
    r = vmulq_f32(r, vrecpsq_f32(d, r));
    r = vmulq_f32(r, vrecpsq_f32(d, r));
    r = vmulq_f32(r, vrecpsq_f32(d, r));
    return r;
}

// floor(v) through a truncating conversion (saturating, NaN gives 0).
KOVA_VMATH_INLINE float32x4_t NeonFloorViaIntF32(float32x4_t v) {
    const float32x4_t t = vcvtq_f32_s32(vcvtq_s32_f32(v));
    const uint32x4_t one = vandq_u32(vcgtq_f32(t, v), vreinterpretq_u32_f32(vdupq_n_f32(1.0f)));
    return vsubq_f32(t, vreinterpretq_f32_u32(one));
}

// e^x split as y * scale: the exponential's polynomial y on the reduced
// argument and the power of two scale = 2^n. The erf kernel combines the two
// in another order.
struct NeonExpF32Parts {
    float32x4_t y;
    float32x4_t scale;
};

KOVA_VMATH_INLINE NeonExpF32Parts NeonExpF32Split(float32x4_t x) {
    x = vminq_f32(x, NeonConstF32(0x42B0C0A5u));                                      // 88.37626
    x = vmaxq_f32(x, NeonConstF32(0xC2B0C0A5u));                                      // -88.37626
    const float32x4_t g = vfmaq_f32(vdupq_n_f32(0.5f), x, NeonConstF32(0x3FB8AA3Bu)); // log2(e)
    const float32x4_t n = NeonFloorViaIntF32(g);
    const float32x4_t r = vfmsq_f32(x, n, NeonConstF32(0x3F317218u)); // ln 2
    float32x4_t p = vfmaq_f32(NeonConstF32(0x3AB743CEu), NeonConstF32(0x39506967u), r);
    p = vfmaq_f32(NeonConstF32(0x3C088908u), p, r);
    p = vfmaq_f32(NeonConstF32(0x3D2AA9C1u), p, r);
    p = vfmaq_f32(NeonConstF32(0x3E2AAAAAu), p, r);
    p = vfmaq_f32(vdupq_n_f32(0.5f), p, r);
    NeonExpF32Parts parts;
    parts.y = vfmaq_f32(vaddq_f32(r, vdupq_n_f32(1.0f)), vmulq_f32(r, r), p);
    // n lies in [-127, 127]; n = -127 builds the bits 0, a scale of +0.
    const int32x4_t e = vaddq_s32(vshlq_n_s32(vcvtq_s32_f32(n), 23), vdupq_n_s32(0x3F800000));
    parts.scale = vreinterpretq_f32_s32(e);
    return parts;
}

// e^x with the argument clamped to +-88.37626 (NaN stays NaN): at most
// 2.406143e38, and +0 from -87.68313 down.
KOVA_VMATH_INLINE float32x4_t NeonExpF32(float32x4_t x) {
    const NeonExpF32Parts parts = NeonExpF32Split(x);
    return vmulq_f32(parts.y, parts.scale);
}

// The softmax primitives' fast e^t: no range reduction. t * 2^23 / ln 2 as an
// integer holds the exponent and the fraction of 2^(t log2 e) in float bit
// layout; a degree-2 polynomial in the fraction stands in for 2^a on [0, 1)
// and the exponent bits are added back. Relative error below 0.18 % on
// [-87, 88]; t = 0 gives 1.0017247 and every t <= -88 3.5871419e-40, never 0.
KOVA_VMATH_INLINE float32x4_t NeonFastExpF32(float32x4_t t) {
    t = vminq_f32(t, vdupq_n_f32(88.0f));
    t = vmaxq_f32(t, vdupq_n_f32(-88.0f));
    const int32x4_t i = vcvtq_s32_f32(vmulq_f32(t, vdupq_n_f32(12102203.0f))); // 2^23 / ln 2
    const int32x4_t high = vandq_s32(i, vdupq_n_s32(int32_t(0xFF800000u)));
    const float32x4_t f = vcvtq_f32_s32(vandq_s32(i, vdupq_n_s32(0x007FFFFF)));
    const float32x4_t a = vmulq_f32(f, vdupq_n_f32(1.0f / 8388608.0f));
    const float32x4_t q = vfmaq_f32(vdupq_n_f32(0.657636285f), f, vdupq_n_f32(4.0196113e-08f));
    const float32x4_t p = vfmaq_f32(vdupq_n_f32(1.00172472f), a, q);
    return vreinterpretq_f32_s32(vaddq_s32(high, vreinterpretq_s32_f32(p)));
}

// ln(v) for normal positive v. Lanes not greater than 0 (NaN included) give
// the all-ones NaN; subnormal v, +infinity and the like give no meaningful
// value. With kShiftByLn2 the result is ln(2v): the significand term is first
// rounded together with ln 2.
template<bool kShiftByLn2>
KOVA_VMATH_INLINE float32x4_t NeonLogF32Impl(float32x4_t x) {
    const float32x4_t ln2 = NeonConstF32(0x3F317218u);
    const float32x4_t one = vdupq_n_f32(1.0f);
    x = vmaxq_f32(x, vdupq_n_f32(0.0f));
    const uint32x4_t invalid = NeonNotGreaterF32(x, vdupq_n_f32(0.0f));
    const int32x4_t bits = vreinterpretq_s32_f32(x);
    float32x4_t e = vaddq_f32(vcvtq_f32_s32(vsubq_s32(vshrq_n_s32(bits, 23), vdupq_n_s32(127))), one);
    float32x4_t m = vreinterpretq_f32_u32(
        vorrq_u32(vandq_u32(vreinterpretq_u32_s32(bits), vdupq_n_u32(0x807FFFFFu)), vdupq_n_u32(0x3F000000u)));
    const uint32x4_t below = vcltq_f32(m, NeonConstF32(0x3F3504F3u)); // sqrt(1/2)
    e = NeonSelectF32(below, vsubq_f32(e, one), e);
    const float32x4_t mMinus1 = vsubq_f32(m, one);
    m = NeonSelectF32(below, vaddq_f32(mMinus1, m), mMinus1);
    const float32x4_t z = vmulq_f32(m, m);
    float32x4_t y = vfmaq_f32(NeonConstF32(0xBDEBD1B8u), NeonConstF32(0x3D9021BBu), m);
    y = vfmaq_f32(NeonConstF32(0x3DEF251Au), y, m);
    y = vfmaq_f32(NeonConstF32(0xBDFE5D4Fu), y, m);
    y = vfmaq_f32(NeonConstF32(0x3E11E9BFu), y, m);
    y = vfmaq_f32(NeonConstF32(0xBE2AAE50u), y, m);
    y = vfmaq_f32(NeonConstF32(0x3E4CCEACu), y, m);
    y = vfmaq_f32(NeonConstF32(0xBE7FFFFCu), y, m);
    y = vfmaq_f32(NeonConstF32(0x3EAAAAAAu), y, m);
    const float32x4_t q = vfmaq_f32(vdupq_n_f32(-0.5f), y, m);
    const float32x4_t head = kShiftByLn2 ? vaddq_f32(m, ln2) : m;
    const float32x4_t result = vfmaq_f32(vfmaq_f32(head, e, ln2), z, q);
    return NeonAllOnesWhereF32(invalid, result);
}

KOVA_VMATH_INLINE float32x4_t NeonLogF32(float32x4_t x) {
    return NeonLogF32Impl<false>(x);
}

// ln(2x), the large-argument form of asinh and acosh.
KOVA_VMATH_INLINE float32x4_t NeonLogTwiceF32(float32x4_t x) {
    return NeonLogF32Impl<true>(x);
}

// Sine and cosine core for a = |x|: the even octant count j (4/pi * a
// truncated, plus one, bit 0 cleared), and the cosine and sine polynomials of
// r = a - j * pi/4 (pi/4 as one rounded constant, so the absolute error grows
// as about 2.8e-8 * a).
struct NeonSinCosF32Parts {
    uint32x4_t j;
    float32x4_t cosR;
    float32x4_t sinR;
};

KOVA_VMATH_INLINE NeonSinCosF32Parts NeonSinCosF32(float32x4_t a) {
    NeonSinCosF32Parts out;
    uint32x4_t j = vaddq_u32(vcvtq_u32_f32(vmulq_f32(a, NeonConstF32(0x3FA2F983u))), vdupq_n_u32(1));
    j = vandq_u32(j, vdupq_n_u32(~1u));
    const float32x4_t y = vcvtq_f32_u32(j);
    const float32x4_t r = vfmsq_f32(a, y, NeonConstF32(0x3F490FDBu));
    const float32x4_t z = vmulq_f32(r, r);
    float32x4_t c = vfmaq_f32(NeonConstF32(0xBAB6061Au), z, NeonConstF32(0x37CCF5CEu));
    c = vfmaq_f32(NeonConstF32(0x3D2AAAA5u), c, z);
    c = vfmaq_f32(vdupq_n_f32(-0.5f), c, z);
    out.cosR = vfmaq_f32(vdupq_n_f32(1.0f), c, z);
    float32x4_t s = vfmsq_f32(NeonConstF32(0x3C08839Eu), z, NeonConstF32(0x394CA1F9u));
    s = vfmaq_f32(NeonConstF32(0xBE2AAAA3u), s, z);
    out.sinR = vfmaq_f32(r, vmulq_f32(z, r), s);
    out.j = j;
    return out;
}

// asin core: the arcsine of a magnitude a with the sign of v (the result is
// negated where v's sign bit is set); q serves as a * a for a <= 0.5.
// Magnitudes above 1 give no meaningful value; callers mark them.
KOVA_VMATH_INLINE float32x4_t NeonAsinF32(float32x4_t v, float32x4_t a, float32x4_t q) {
    const float32x4_t half = vdupq_n_f32(0.5f);
    const uint32x4_t neg = NeonSignBitF32(v);
    const uint32x4_t low = NeonNotGreaterF32(a, half);
    const float32x4_t w = vfmsq_f32(half, a, half);
    const float32x4_t s = NeonSelectF32(low, a, vsqrtq_f32(w));
    const float32x4_t z = NeonSelectF32(low, q, w);
    float32x4_t p = vfmaq_f32(NeonConstF32(0x3CC617E3u), z, NeonConstF32(0x3D2CB352u));
    p = vfmaq_f32(NeonConstF32(0x3D3A3EC7u), p, z);
    p = vfmaq_f32(NeonConstF32(0x3D9980F6u), p, z);
    p = vfmaq_f32(NeonConstF32(0x3E2AAAE4u), p, z);
    float32x4_t r = vfmaq_f32(s, vmulq_f32(s, z), p);
    r = NeonSelectF32(low, r, vsubq_f32(NeonConstF32(0x3FC90FDBu), vaddq_f32(r, r)));
    r = NeonSelectF32(vcgeq_f32(a, NeonConstF32(0x38D1B717u)), r, a); // 0.0001
    return NeonNegWhereF32(neg, r);
}

} // namespace fp32
} // namespace uarm
} // namespace kova
