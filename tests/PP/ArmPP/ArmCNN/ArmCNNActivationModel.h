#pragma once

// Scalar models of the fp32 building blocks of the activation vector forms,
// written step by step from their definition: std::fma for each fused step,
// the processor's reciprocal estimate through the NEON header. The fp32 and
// fp16 form tests compare the primitives with them bit for bit.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "Foundation/Platform/ARM/KvNeon.h"

namespace kova {
namespace test {
namespace activation_model {

inline float Bits(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
inline uint32_t BitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// min/max of the vector forms: NaN in either operand gives NaN.
inline float VMin(float a, float b) {
    return std::isnan(a) || std::isnan(b) ? std::numeric_limits<float>::quiet_NaN() : (a < b ? a : b);
}
inline float VMax(float a, float b) {
    return std::isnan(a) || std::isnan(b) ? std::numeric_limits<float>::quiet_NaN() : (a > b ? a : b);
}

struct ExpModel {
    float q, scale;
};

inline ExpModel ExpParts(float y) {
    y = VMax(VMin(y, 88.37626f), -88.37626f);
    const float f = std::fma(1.442695f, y, 0.5f);
    const int truncated = std::isnan(f) ? 0 : static_cast<int>(f); // FCVTZS: NaN converts to 0
    float n = static_cast<float>(truncated);
    if (n > f) n = n - 1.f;
    const float r = std::fma(n, -0.6931472f, y);
    float p = 0.00019875691f;
    for (float c : {0.0013981999f, 0.008333452f, 0.041665796f, 0.16666666f, 0.5f}) p = std::fma(p, r, c);
    const float q = std::fma(p, r * r, r + 1.f);
    const uint32_t scaleBits = (static_cast<uint32_t>(static_cast<int>(n)) << 23) + 0x3F800000u;
    return {q, Bits(scaleBits)};
}
inline float ExpModelOf(float y) {
    const ExpModel e = ExpParts(y);
    return e.q * e.scale;
}
inline float Reciprocal(float d) {
    float r = vgetq_lane_f32(vrecpeq_f32(vdupq_n_f32(d)), 0);
    for (int step = 0; step < 3; ++step) r = r * vgetq_lane_f32(vrecpsq_f32(vdupq_n_f32(d), vdupq_n_f32(r)), 0);
    return r;
}

inline float FastSigmoidModel(float x) {
    const float x2 = x * x, x3 = x2 * x, x4 = x3 * x, x5 = x4 * x;
    const float a = std::fma(x3, 0.012267937f, x * 0.37389624f);
    const float b = std::fma(x4, 0.00058545696f, x2 * 0.09942482f);
    if (!(x < 5.f)) return 1.f; // NaN too
    if (x >= 1.5f) return (a + 0.44193012f) - b;
    if (x > -1.5f) return std::fma(0.0020833334f, x5, std::fma(-0.020833334f, x3, std::fma(0.25f, x, 0.5f)));
    if (x > -5.f) return (a + 0.5580699f) + b;
    return 0.f;
}

inline float RationalTanhModel(float k, float g) {
    const float g2 = g * g;
    return (k * (g2 + 12.121597f)) / ((g2 + 60.653828f) * (g2 + 2.5213118f));
}

struct FastSplitModel {
    int32_t m;
    float o, r;
};
inline FastSplitModel FastSplit(float y) {
    const float scaled = y * 12102203.f;
    const int32_t i = std::isnan(scaled) ? 0 : static_cast<int32_t>(scaled);
    return {static_cast<int32_t>(static_cast<uint32_t>(i) & 0xFF800000u), static_cast<float>(i & 0x7FFFFF),
            static_cast<float>(i & 0x7FFFFF) * 0x1p-23f};
}
inline float AddToBits(float f, int32_t m) {
    return Bits(BitsOf(f) + static_cast<uint32_t>(m));
}

inline float FastExpm1Model(float x) {
    const float h = VMax(VMin(x, 88.f), -88.f);
    if ((BitsOf(h) & 0x7F000000u) <= 0x3AFFFFFFu) return h;
    const FastSplitModel s = FastSplit(h);
    const float p =
        std::fma(std::fma(std::fma(s.o, 9.441881e-09f, 0.22433837f), s.r, 0.6964574f), s.r, -0.00010703435f);
    // p 2^n is 0 where adding n to p's exponent field would leave the field.
    const int exponentSum = static_cast<int>((BitsOf(p) >> 23) & 0xFF) + (s.m >> 23);
    const float scaled = exponentSum >= 1 ? AddToBits(p, s.m) : 0.f;
    return (Bits(static_cast<uint32_t>(s.m) + 0x3F800000u) - 1.f) + scaled;
}

// The fast exponential of approximate SoftPlus (clamped to +-88) and the
// fast log(1 + e) applied to it.
inline float FastSoftPlusExpModel(float v) {
    const float y = VMax(VMin(v, 88.f), -88.f);
    const FastSplitModel s = FastSplit(y);
    const float q = std::fma(s.r, std::fma(s.o, 4.0196113e-08f, 0.6576363f), 1.0017247f);
    return AddToBits(q, s.m);
}
inline float FastSoftPlusLogModel(float e) {
    if ((BitsOf(e) & 0x7C000000u) <= 0x3BFFFFFFu) return std::fma(e * e, -0.5f, e);
    const float sum = 1.f + e;
    const float k = static_cast<float>((BitsOf(sum) >> 23) & 0xFF);
    const float u = Bits((BitsOf(sum) & 0x7FFFFFu) | 0x3F800000u);
    return std::fma(std::fma(std::fma(std::fma(0.15824871f, u, -1.051875f), u, 3.0478842f), u, k), 0.6931472f,
                    -89.52247f);
}
inline float FastSoftPlusModel(float v) {
    return FastSoftPlusLogModel(FastSoftPlusExpModel(v));
}

// expm1 of a negative x for SELU: fdlibm's reduction and rational form, the
// marked steps fused, each step grouped as defined; ln2 split in a high part
// with trailing zeros (0x3F317180) and a low part (0x3717F7D1).
inline float Expm1NegativeModel(float x) {
    if (std::isnan(x)) return x;
    const float ln2Hi = Bits(0x3F317180u), ln2Lo = Bits(0x3717F7D1u);
    const float q1 = Bits(0xBD088868u), q2 = Bits(0x3ACF3010u);
    const uint32_t a = BitsOf(x) & 0x7FFFFFFFu;
    if (a > 0x4195B843u) return -1.f;
    if (std::fabs(x) < 0x1p-25f) return x;
    int k;
    float r, c;
    if (a <= 0x3EB17218u) {
        k = 0, r = x, c = 0.f;
    } else {
        float hi, lo;
        if (a <= 0x3F851591u) {
            k = -1, hi = x + ln2Hi, lo = -ln2Lo;
        } else {
            k = static_cast<int>(std::fma(x, Bits(0x3FB8AA3Bu), -0.5f));
            hi = x + float(k) * -ln2Hi;
            lo = float(k) * ln2Lo;
        }
        r = hi - lo;
        c = hi - (lo + r);
    }
    const float hfx = 0.5f * r, hxs = r * hfx;
    const float r1 = std::fma(std::fma(hxs, q2, q1), hxs, 1.f);
    const float t = std::fma(-r1, hfx, 3.f);
    const float e = ((r1 - t) * hxs) / std::fma(-t, r, 6.f);
    if (k == 0) return std::fma(-r, e, hxs + r);
    const float ePrime = r * (e - c) - (c + hxs);
    if (k == -1) return std::fma(r - ePrime, 0.5f, -0.5f);
    const float twoK = Bits((static_cast<uint32_t>(k) << 23) + BitsOf(1.f));
    return std::fma(-twoK, ePrime - r, twoK) - 1.f;
}

// log1p of X >= 0 for SoftPlus: fdlibm's split without its rounding
// correction, the series' multiply-adds fused.
inline float Log1pNonNegativeModel(float X) {
    const float ln2Hi = Bits(0x3F317180u), ln2Lo = Bits(0x3717F7D1u);
    const uint32_t lp[7] = {0x3F2AAAABu, 0x3ECCCCCDu, 0x3E924925u, 0x3E638E29u, 0x3E3A3325u, 0x3E1CD04Fu, 0x3E178897u};
    if (std::isnan(X) || X <= -1.f) return -std::numeric_limits<float>::infinity();
    if ((BitsOf(X) & 0x78000000u) <= 0x37FFFFFFu) return std::fma(X * X, -0.5f, X);
    int k = 0;
    float f = X;
    bool hZero = false;
    if (!(X > 0.f && BitsOf(X) < 0x3ED413D0u)) {
        const uint32_t u = BitsOf(1.f + X);
        const uint32_t g = u & 0x007FFFFFu;
        k = int(u >> 23) - 127;
        if (g > 0x3504F3u) {
            ++k;
            f = Bits(g | 0x3F000000u) - 1.f;
            hZero = ((0x00800000u - g) >> 2) == 0;
        } else {
            f = Bits(g | 0x3F800000u) - 1.f;
            hZero = g == 0;
        }
    }
    const float base = k == 0 ? f : (float(k) * ln2Lo + f) + float(k) * ln2Hi;
    const float hfsq = 0.5f * f * f;
    if (hZero) {
        if (f == 0.f) return k == 0 ? 0.f : float(k) * ln2Hi + float(k) * ln2Lo;
        return base - hfsq * (1.f - Bits(lp[0]) * f);
    }
    const float s = f / (2.f + f);
    const float z = s * s;
    float p = Bits(lp[6]);
    for (int i = 5; i >= 0; --i) p = std::fma(z, p, Bits(lp[i]));
    return std::fma(s, std::fma(z, p, hfsq), base - hfsq);
}

} // namespace activation_model
} // namespace test
} // namespace kova
