#pragma once

// expm1 and log1p as the fp32 vector forms of SELU and SoftPlus compute them
// lane by lane: the fdlibm single-precision algorithms (FreeBSD variants),
// so results do not depend on the platform's C library.

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kova {
namespace uarm {
namespace fp32 {
// Internal linkage: sources built for the FP16 extension include these
// helpers too, and each file must keep its own copy so that the linker never
// hands an extension build of one to a baseline caller.
namespace {

namespace detail {
inline uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline float BitsFloat(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
} // namespace detail

// fmaxf / fminf as arm64's FMAXNM / FMINNM compute them: a NaN gives the other
// operand, and +0 counts above -0. The C functions leave the sign of a zero
// result open, and on x86 it changes with the optimisation level, so a tail
// element could come out as -0 in one build and +0 in another.
inline float MaxNum(float a, float b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    if (a == b) return std::signbit(a) ? b : a;
    return a > b ? a : b;
}
inline float MinNum(float a, float b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    if (a == b) return std::signbit(a) ? a : b;
    return a < b ? a : b;
}

// exp(x) - 1: reduction by k ln2 (ln2 split in two), a rational
// approximation with two coefficients on the reduced argument, and
// reconstruction by k. Arguments below -27 ln2 give exactly -1.
inline float Expm1(float x) {
    using detail::BitsFloat;
    constexpr float kLn2Hi = 6.9313812256e-01f, kLn2Lo = 9.0580006145e-06f, kInvLn2 = 1.4426950216e+00f;
    constexpr float kQ1 = -3.3333212137e-2f, kQ2 = 1.5807170421e-3f, kOverflow = 8.8721679688e+01f;
    const uint32_t bits = detail::FloatBits(x);
    const bool negative = (bits & 0x80000000u) != 0;
    const uint32_t hx = bits & 0x7fffffffu;

    if (hx >= 0x4195b844u) {                    // |x| >= 27 ln2
        if (hx >= 0x42b17218u) {                // |x| >= 88.72
            if (hx > 0x7f800000u) return x + x; // NaN
            if (hx == 0x7f800000u) return negative ? -1.f : x;
            if (x > kOverflow) return BitsFloat(0x7f800000u);
        }
        if (negative) return -1.f;
    }
    int k = 0;
    float c = 0.f;
    if (hx > 0x3eb17218u) { // |x| > 0.5 ln2
        float hi, lo;
        if (hx < 0x3F851592u) { // and |x| < 1.5 ln2
            if (!negative) {
                hi = x - kLn2Hi;
                lo = kLn2Lo;
                k = 1;
            } else {
                hi = x + kLn2Hi;
                lo = -kLn2Lo;
                k = -1;
            }
        } else {
            k = static_cast<int>(kInvLn2 * x + (negative ? -0.5f : 0.5f));
            const float t = static_cast<float>(k);
            hi = x - t * kLn2Hi; // exact
            lo = t * kLn2Lo;
        }
        x = hi - lo;
        c = (hi - x) - lo;
    } else if (hx < 0x33000000u) { // |x| < 2^-25
        return x;
    }
    const float hfx = 0.5f * x;
    const float hxs = x * hfx;
    const float r1 = 1.f + hxs * (kQ1 + hxs * kQ2);
    float t = 3.f - r1 * hfx;
    float e = hxs * ((r1 - t) / (6.f - x * t));
    if (k == 0) return x - (x * e - hxs);
    const float twopk = BitsFloat(static_cast<uint32_t>(0x7f + k) << 23);
    e = (x * (e - c) - c);
    e -= hxs;
    if (k == -1) return 0.5f * (x - e) - 0.5f;
    if (k == 1) {
        if (x < -0.25f) return -2.f * (e - (x + 0.5f));
        return 1.f + 2.f * (x - e);
    }
    if (k <= -2 || k > 56) {
        float y = 1.f - (e - x);
        y = k == 128 ? y * 2.f * 0x1p127f : y * twopk;
        return y - 1.f;
    }
    float y;
    if (k < 23) {
        t = BitsFloat(0x3f800000u - (0x1000000u >> k)); // 1 - 2^-k
        y = t - (e - x);
        y = y * twopk;
    } else {
        t = BitsFloat(static_cast<uint32_t>(0x7f - k) << 23); // 2^-k
        y = x - (e + t);
        y += 1.f;
        y = y * twopk;
    }
    return y;
}

// log(1 + x): 1 + x split into 2^k (1 + f) with a correction term for the
// rounding of 1 + x, then log(1 + f) by the series in s = f / (2 + f).
inline float Log1p(float x) {
    using detail::BitsFloat;
    using detail::FloatBits;
    constexpr float kLn2Hi = 6.9313812256e-01f, kLn2Lo = 9.0580006145e-06f;
    constexpr float kLp1 = 6.6666668653e-01f, kLp2 = 4.0000000596e-01f, kLp3 = 2.8571429849e-01f,
                    kLp4 = 2.2222198546e-01f, kLp5 = 1.8183572590e-01f, kLp6 = 1.5313838422e-01f,
                    kLp7 = 1.4798198640e-01f;
    const int32_t hx = static_cast<int32_t>(FloatBits(x));
    const int32_t ax = hx & 0x7fffffff;

    int k = 1;
    float f = 0.f, c = 0.f;
    int32_t hu = 0;
    if (hx < 0x3ed413d0) {      // 1 + x < sqrt 2
        if (ax >= 0x3f800000) { // x <= -1
            if (x == -1.f) return BitsFloat(0xff800000u);
            return (x - x) / (x - x); // NaN
        }
        if (ax < 0x38000000) { // |x| < 2^-15
            if (ax < 0x33800000) return x;
            return x - x * x * 0.5f;
        }
        if (hx > 0 || hx <= static_cast<int32_t>(0xbe95f619u)) { // sqrt(2)/2 <= 1 + x < sqrt 2
            k = 0;
            f = x;
            hu = 1;
        }
    }
    if (hx >= 0x7f800000) return x + x;
    if (k != 0) {
        float u;
        if (hx < 0x5a000000) {
            u = 1.f + x;
            hu = static_cast<int32_t>(FloatBits(u));
            k = (hu >> 23) - 127;
            c = k > 0 ? 1.f - (u - x) : x - (u - 1.f); // correction term
            c /= u;
        } else {
            u = x;
            hu = static_cast<int32_t>(FloatBits(u));
            k = (hu >> 23) - 127;
            c = 0.f;
        }
        hu &= 0x007fffff;
        if (hu < 0x3504f4) { // u < sqrt 2
            u = BitsFloat(static_cast<uint32_t>(hu | 0x3f800000));
        } else {
            k += 1;
            u = BitsFloat(static_cast<uint32_t>(hu | 0x3f000000));
            hu = (0x00800000 - hu) >> 2;
        }
        f = u - 1.f;
    }
    const float hfsq = 0.5f * f * f;
    const float fk = static_cast<float>(k);
    if (hu == 0) { // |f| < 2^-20
        if (f == 0.f) {
            if (k == 0) return 0.f;
            c += fk * kLn2Lo;
            return fk * kLn2Hi + c;
        }
        const float r = hfsq * (1.f - 0.66666666666666666f * f);
        if (k == 0) return f - r;
        return fk * kLn2Hi - ((r - (c + fk * kLn2Lo)) - f);
    }
    const float s = f / (2.f + f);
    const float z = s * s;
    const float r = z * (kLp1 + z * (kLp2 + z * (kLp3 + z * (kLp4 + z * (kLp5 + z * (kLp6 + z * kLp7))))));
    if (k == 0) return f - (hfsq - s * (hfsq + r));
    return fk * kLn2Hi - ((hfsq - (s * (hfsq + r) + (c + fk * kLn2Lo))) - f);
}

// exp(x) - 1 for x < 0 as the SELU vector forms compute it: fdlibm's
// reduction and rational approximation with its multiply-adds fused, in one
// fixed grouping of every step (the rounding of each step is part of the
// result). Below -27 ln2 the result is -1; below 2^-25 in magnitude it is x;
// NaN stays NaN.
inline float Expm1OfNegative(float x) {
    using detail::BitsFloat;
    constexpr float kLn2Hi = 6.9313812256e-01f, kLn2Lo = 9.0580006145e-06f, kInvLn2 = 1.4426950216e+00f;
    constexpr float kQ1 = -3.3333212137e-2f, kQ2 = 1.5807170421e-3f;
    if (std::isnan(x)) return x;
    const uint32_t absBits = detail::FloatBits(x) & 0x7fffffffu;
    if (absBits > 0x4195B843u) return -1.f;
    if (absBits < 0x33000000u) return x; // |x| < 2^-25
    int k = 0;
    float r = x, c = 0.f;
    if (absBits > 0x3EB17218u) {
        float hi, lo;
        if (absBits <= 0x3F851591u) {
            k = -1;
            hi = x + kLn2Hi;
            lo = -kLn2Lo;
        } else {
            k = static_cast<int>(std::fma(x, kInvLn2, -0.5f));
            const float fk = static_cast<float>(k);
            hi = x + fk * -kLn2Hi;
            lo = fk * kLn2Lo;
        }
        r = hi - lo;
        c = hi - (lo + r);
    }
    const float hfx = 0.5f * r;
    const float hxs = r * hfx;
    const float r1 = std::fma(std::fma(hxs, kQ2, kQ1), hxs, 1.f);
    const float t = std::fma(-r1, hfx, 3.f);
    const float e = ((r1 - t) * hxs) / std::fma(-t, r, 6.f);
    if (k == 0) return std::fma(-r, e, hxs + r);
    const float e2 = r * (e - c) - (c + hxs);
    if (k == -1) return std::fma(r - e2, 0.5f, -0.5f);
    const float twoK = BitsFloat((static_cast<uint32_t>(k) << 23) + 0x3F800000u);
    return std::fma(-twoK, e2 - r, twoK) - 1.f;
}

// log(1 + x) for x >= 0 as the SoftPlus vector forms compute it: fdlibm's
// split of 1 + x into 2^k (1 + f) without the correction for the rounding of
// 1 + x, and its series in s = f / (2 + f) with the multiply-adds fused.
// +inf gives 128 ln 2; NaN gives -inf.
inline float Log1pOfNonNegative(float x) {
    using detail::BitsFloat;
    using detail::FloatBits;
    constexpr float kLn2Hi = 6.9313812256e-01f, kLn2Lo = 9.0580006145e-06f;
    constexpr float kLp1 = 6.6666668653e-01f, kLp2 = 4.0000000596e-01f, kLp3 = 2.8571429849e-01f,
                    kLp4 = 2.2222198546e-01f, kLp5 = 1.8183572590e-01f, kLp6 = 1.5313838422e-01f,
                    kLp7 = 1.4798198640e-01f;
    if (!(x > -1.f)) return -INFINITY;
    const uint32_t bits = FloatBits(x);
    if ((bits & 0x78000000u) <= 0x37FFFFFFu) return std::fma(x * x, -0.5f, x);
    int k = 0;
    float f = x;
    uint32_t h = 1;
    if (!(x > 0.f && bits < 0x3ED413D0u)) {
        const uint32_t u = FloatBits(1.f + x);
        k = static_cast<int>(u >> 23) - 127;
        const uint32_t g = u & 0x007FFFFFu;
        if (g > 0x3504F3u) {
            k += 1;
            f = BitsFloat(g | 0x3F000000u) - 1.f;
            h = (0x00800000u - g) >> 2;
        } else {
            f = BitsFloat(g | 0x3F800000u) - 1.f;
            h = g;
        }
    }
    const float fk = static_cast<float>(k);
    const float base = k == 0 ? f : (fk * kLn2Lo + f) + fk * kLn2Hi;
    const float hfsq = 0.5f * f * f;
    if (h == 0) {
        if (f == 0.f) return k == 0 ? 0.f : fk * kLn2Hi + fk * kLn2Lo;
        return base - hfsq * (1.f - kLp1 * f);
    }
    const float s = f / (2.f + f);
    const float z = s * s;
    float p = std::fma(z, kLp7, kLp6);
    p = std::fma(z, p, kLp5);
    p = std::fma(z, p, kLp4);
    p = std::fma(z, p, kLp3);
    p = std::fma(z, p, kLp2);
    p = std::fma(z, p, kLp1);
    return std::fma(s, std::fma(z, p, hfsq), base - hfsq);
}

} // namespace
} // namespace fp32
} // namespace uarm
} // namespace kova
