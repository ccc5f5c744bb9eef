// Every member of the channel-blocked activation block kernels, fp32 and
// fp16, block and 2-D forms, bit for bit against a scalar model of its steps:
// the kinds evaluated directly, the polynomial exponential, fdlibm's expm1
// and log1p, the bit-field exponential and cubic logarithm, the piecewise
// sigmoid and the rational tanh, each written here one lane at a time from
// the steps and constants (given as bit patterns) of the kernels' contract,
// sharing no code with the kernels. The processor's reciprocal estimate of
// the Sigmoid is the one instruction the model calls. A NaN compares as any
// NaN.
//
// Where the kernels deliberately leave those steps, the model follows them
// and says why: SoftPlus is linear above beta x = 20 (fp32) or 8 (fp16),
// where the clamped exponential would level the curve off; an fp32 Tanh whose
// alpha times the exponential overflows scales the ratio instead; the
// approximate SELU's scaled fraction is 0 far below zero, where adding to its
// exponent field would borrow into the sign.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "Foundation/KvFloat.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/ActivationKernel.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/ActivationKernel.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace arm_cnn_activation_block_model_test {

using KvFloat::Float16;

// ---- single-precision steps ---------------------------------------------------------

float FromBits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}
uint32_t BitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
// The vector minimum and maximum: NaN when either operand is NaN, -0 below +0.
float Min(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<float>::quiet_NaN();
    if (a == b) return std::signbit(a) ? a : b;
    return a < b ? a : b;
}
float Max(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<float>::quiet_NaN();
    if (a == b) return std::signbit(a) ? b : a;
    return a > b ? a : b;
}
// Truncation toward zero to a 32-bit integer, saturating, NaN giving 0.
int32_t TruncS32(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.f) return INT32_MAX;
    if (v <= -2147483648.f) return INT32_MIN;
    return static_cast<int32_t>(v);
}
float TwoTo(int32_t k) {
    return FromBits(static_cast<uint32_t>(k) * (1u << 23) + 0x3F800000u);
}

// A: the polynomial exponential, as its mantissa m and its k (E = m 2^k).
struct Ex {
    float m;
    int32_t k;
};
Ex ExSplit(float u) {
    u = Max(Min(u, FromBits(0x42B0C0A5)), FromBits(0xC2B0C0A5));
    const float t = std::fma(u, FromBits(0x3FB8AA3B), 0.5f);
    float k = static_cast<float>(TruncS32(t));
    if (k > t) k = k - 1.f;
    const float r = std::fma(k, -FromBits(0x3F317218), u);
    float p = FromBits(0x39506967);
    for (const uint32_t c : {0x3AB743CEu, 0x3C088908u, 0x3D2AA9C1u, 0x3E2AAAAAu, 0x3F000000u})
        p = std::fma(p, r, FromBits(c));
    return {std::fma(r * r, p, r + 1.f), TruncS32(k)};
}
float ExOf(float u) {
    const Ex e = ExSplit(u);
    return e.m * TwoTo(e.k);
}

// The processor's reciprocal of d: the estimate and three fused steps.
float Reciprocal(float d) {
    const float32x4_t dv = vdupq_n_f32(d);
    float32x4_t r = vrecpeq_f32(dv);
    for (int i = 0; i < 3; ++i) r = vmulq_f32(r, vrecpsq_f32(dv, r));
    return vgetq_lane_f32(r, 0);
}

// The SELU's expm1 of x < 0 (fdlibm's steps).
float Expm1Negative(float x) {
    if (std::isnan(x)) return x;
    const uint32_t hx = BitsOf(x) & 0x7FFFFFFFu;
    if (hx > 0x4195B843u) return -1.f;
    if (hx < 0x33000000u) return x;
    const float ln2Hi = FromBits(0x3F317180), ln2Lo = FromBits(0x3717F7D1);
    int32_t k = 0;
    float xr = x, c = 0.f;
    if (hx > 0x3EB17218u) {
        float hi, lo;
        if (hx <= 0x3F851591u) {
            k = -1;
            hi = x + ln2Hi;
            lo = -ln2Lo;
        } else {
            k = TruncS32(std::fma(x, FromBits(0x3FB8AA3B), -0.5f));
            const float fk = static_cast<float>(k);
            const float product = fk * -ln2Hi;
            hi = x + product;
            lo = fk * ln2Lo;
        }
        xr = hi - lo;
        c = hi - (lo + xr);
    }
    const float hfx = 0.5f * xr;
    const float hxs = xr * hfx;
    const float r1 = std::fma(std::fma(hxs, FromBits(0x3ACF3010), FromBits(0xBD088868)), hxs, 1.f);
    const float t = std::fma(-r1, hfx, 3.f);
    const float e = ((r1 - t) * hxs) / std::fma(-t, xr, 6.f);
    if (k == 0) return std::fma(-xr, e, hxs + xr);
    const float e2 = xr * (e - c) - (c + hxs);
    if (k == -1) return std::fma(xr - e2, 0.5f, -0.5f);
    const float twoK = TwoTo(k);
    return std::fma(-twoK, e2 - xr, twoK) - 1.f;
}

// The SoftPlus's log1p of X >= 0 (fdlibm's steps without the correction
// term of 1 + X).
float Log1pNonNegative(float X) {
    const float ln2Hi = FromBits(0x3F317180), ln2Lo = FromBits(0x3717F7D1);
    if (!(X > -1.f)) return -std::numeric_limits<float>::infinity();
    const uint32_t bits = BitsOf(X);
    if ((bits & 0x78000000u) <= 0x37FFFFFFu) return std::fma(X * X, -0.5f, X);
    int32_t k = 0;
    float f = X;
    uint32_t h = 1;
    if (!(X > 0.f && bits < 0x3ED413D0u)) {
        const uint32_t u = BitsOf(1.f + X);
        k = static_cast<int32_t>(u >> 23) - 127;
        const uint32_t g = u & 0x007FFFFFu;
        if (g > 0x3504F3u) {
            k = k + 1;
            f = FromBits(g | 0x3F000000u) - 1.f;
            h = (0x00800000u - g) >> 2;
        } else {
            f = FromBits(g | 0x3F800000u) - 1.f;
            h = g;
        }
    }
    const float fk = static_cast<float>(k);
    const float kLo = fk * ln2Lo, kHi = fk * ln2Hi;
    const float base = k == 0 ? f : (kLo + f) + kHi;
    const float hfsq = 0.5f * f * f;
    if (h == 0) {
        if (f == 0.f) return k == 0 ? 0.f : kHi + kLo;
        return base - hfsq * (1.f - FromBits(0x3F2AAAAB) * f);
    }
    const float s = f / (2.f + f);
    const float z = s * s;
    float p = FromBits(0x3E178897);
    for (const uint32_t c : {0x3E1CD04Fu, 0x3E3A3325u, 0x3E638E29u, 0x3E924925u, 0x3ECCCCCDu, 0x3F2AAAABu})
        p = std::fma(z, p, FromBits(c));
    return std::fma(s, std::fma(z, p, hfsq), base - hfsq);
}

// D: the bit-field exponential of u (clamped here to [-88, 88]).
struct BitField {
    uint32_t n; // the integer part in the exponent field
    float g;    // the fraction as an integer count
    float phi;  // the fraction in [0, 1)
};
BitField SplitBitField(float u) {
    const int32_t i = TruncS32(u * FromBits(0x4B38AA3B));
    return {static_cast<uint32_t>(i) & 0xFF800000u, static_cast<float>(i & 0x007FFFFF),
            static_cast<float>(i & 0x007FFFFF) * FromBits(0x34000000)};
}
float Clamp88(float v) {
    return Max(Min(v, 88.f), -88.f);
}
float P46(float u) {
    const BitField s = SplitBitField(Clamp88(u));
    const float q = std::fma(s.phi, std::fma(s.g, FromBits(0x332CA418), FromBits(0x3F285ADA)), FromBits(0x3F803884));
    return FromBits(s.n + BitsOf(q));
}
float M44(float u) {
    const float v = Clamp88(u);
    if ((BitsOf(v) & 0x7F000000u) <= 0x3AFFFFFFu) return v;
    const BitField s = SplitBitField(v);
    float p = std::fma(s.g, FromBits(0x322235D5), FromBits(0x3E65B8F5));
    p = std::fma(s.phi, p, FromBits(0x3F324B08));
    p = std::fma(s.phi, p, FromBits(0xB8E077A1));
    const float twoJ = FromBits(s.n + BitsOf(1.f));
    // The scaled fraction p 2^j is 0 where the exponent field would borrow.
    const int32_t pField = static_cast<int32_t>((BitsOf(p) >> 23) & 0xFF);
    const int32_t j = static_cast<int32_t>(s.n) >> 23;
    const float scaled = pField + j > 0 ? FromBits(s.n + BitsOf(p)) : 0.f;
    return (twoJ - 1.f) + scaled;
}
// E: the cubic logarithm of 1 + Z.
float Lambda(float Z) {
    const float small = std::fma(Z * Z, -0.5f, Z);
    const uint32_t s = BitsOf(1.f + Z);
    const float e = static_cast<float>((s >> 23) & 0xFFu);
    const float m = FromBits((s & 0x007FFFFFu) | BitsOf(1.f));
    float q = std::fma(FromBits(0x3E220BF3), m, FromBits(0xBF86A3D7));
    q = std::fma(q, m, FromBits(0x40431089));
    q = std::fma(q, m, e);
    const float L = std::fma(q, FromBits(0x3F317218), FromBits(0xC2B30B81));
    return (BitsOf(Z) & 0x7C000000u) <= 0x3BFFFFFFu ? small : L;
}
// F: the piecewise sigmoid.
float S(float t) {
    const float t2 = t * t, t3 = t2 * t, t4 = t3 * t, t5 = t4 * t;
    const float A = std::fma(t3, FromBits(0x3C48FF75), t * FromBits(0x3EBF6F54));
    const float Ev = std::fma(t4, FromBits(0x3A19795A), t2 * FromBits(0x3DCB9F3D));
    const float SL = (A + FromBits(0x3F0EDDAB)) + Ev;
    const float SU = (A + FromBits(0x3EE244AA)) - Ev;
    const float SM = std::fma(t5, FromBits(0x3B088889), std::fma(t3, FromBits(0xBCAAAAAB), std::fma(0.25f, t, 0.5f)));
    float v = t > -1.5f ? SM : SL;
    v = t > -5.f ? v : 0.f;
    v = t < 1.5f ? v : SU;
    return t < 5.f ? v : 1.f;
}
// The rational core k (w + 12.12) / ((w + 60.65) (w + 2.52)), w = g g.
float RationalCore(float k, float g) {
    const float w = g * g;
    return (k * (w + FromBits(0x4141F210))) / ((w + FromBits(0x42729D85)) * (w + FromBits(0x40215D2C)));
}
// G: the rational tanh.
float R(float t) {
    float r = RationalCore(t * FromBits(0x4149A90E), t);
    r = t > -4.f ? r : -1.f;
    return t < 4.f ? r : 1.f;
}
// (q - 1) / (q + 1) with q = E(v): tanh(v / 2).
float TanhOfHalf(float v) {
    const float q = ExOf(v);
    return (q - 1.f) / (q + 1.f);
}

// ---- the fp32 members ---------------------------------------------------------------

float ModelF32(int kind, float x, float a, float b, float w) {
    const float sixth = FromBits(0x3E2AAAAB);
    switch (kind) {
    case 1: return FromBits(BitsOf(x) & 0x7FFFFFFFu);
    case 2: return Max(a, Min(x, b));
    case 3: return Min(Max(std::fma(a, x, b), 0.f), 1.f);
    case 4: return Min(Max(std::fma(a, x, b), 0.f), 1.f) * x;
    case 5: return Min(Max(x + 3.f, 0.f), 6.f) * sixth;
    case 6: return (x * sixth) * Min(Max(x + 3.f, 0.f), 6.f);
    case 7: return x >= 0.f ? x : x * a;
    case 8: return std::fma(a, x, b);
    case 9: return x >= 0.f ? x : x * w;
    case 10: return Max(x, 0.f);
    case 11: return x >= 0.f ? Min(x, b) : x * a;
    case 12: return (x >= 0.f ? x : a * Expm1Negative(x)) * b;
    case 13: {
        const Ex e = ExSplit(-x);
        return Reciprocal(std::fma(e.m, TwoTo(e.k), 1.f));
    }
    case 14: {
        const float y = b * x;
        return y > 20.f ? a * y : Log1pNonNegative(ExOf(y)) * a;
    }
    case 15: return x / (std::fabs(x) + 1.f);
    case 16: {
        const Ex e = ExSplit(x * -a);
        return x / std::fma(e.m, TwoTo(e.k), 1.f);
    }
    case 17: {
        const float q = ExOf(x * (b + b));
        const float numerator = std::fma(a, q, -a);
        if (std::isinf(numerator)) return a * ((q - 1.f) / (q + 1.f));
        return numerator / (q + 1.f);
    }
    case 18: return x > a ? 1.f : 0.f;
    case 19: return x > a ? x : 0.f;
    case 20: {
        const float h = x * 0.5f;
        const float u = std::fma((x * x) * x, FromBits(0x3D372713), x);
        return std::fma(h, TanhOfHalf(u * FromBits(0x3FCC422A)), h);
    }
    case 44: return (x >= 0.f ? x : a * M44(x)) * b;
    case 45: return S(x);
    case 46: {
        const float y = b * x;
        return y > 20.f ? a * y : Lambda(P46(y)) * a;
    }
    case 48: return S(x * a) * x;
    case 49: return R(x * b) * a;
    case 52: {
        const float h = x * 0.5f;
        const float u = std::fma((x * x) * x, FromBits(0x3D372713), x);
        const float v = u * FromBits(0x3F4C422A);
        float T = RationalCore(u * FromBits(0x4120E6D6), v) + 1.f;
        T = v > -4.f ? T : 0.f;
        T = v < 4.f ? T : 2.f;
        return h * T;
    }
    default: ADD_FAILURE() << "no model of kind " << kind; return 0.f;
    }
}

// ---- half-precision steps -----------------------------------------------------------

// Half values as their bits. Every half operation computes in double and
// rounds once: sums, products and quotients of halves are exact there or
// innocuously rounded twice.
float W(uint16_t h) {
    return KvFloat::HalfBitsToFloat(h);
}
bool IsNaNHalf(uint16_t h) {
    return (h & 0x7C00u) == 0x7C00u && (h & 0x03FFu) != 0;
}
uint16_t HMul(uint16_t a, uint16_t b) {
    return KvFloat::FloatToHalfBits(static_cast<float>(double(W(a)) * double(W(b))));
}
uint16_t HAdd(uint16_t a, uint16_t b) {
    return KvFloat::FloatToHalfBits(static_cast<float>(double(W(a)) + double(W(b))));
}
uint16_t HDiv(uint16_t a, uint16_t b) {
    return KvFloat::FloatToHalfBits(static_cast<float>(double(W(a)) / double(W(b))));
}
uint16_t HFma(uint16_t a, uint16_t b, uint16_t c) {
    return KvFloat::FloatToHalfBits(static_cast<float>(std::fma(double(W(a)), double(W(b)), double(W(c)))));
}
uint16_t HMin(uint16_t a, uint16_t b) {
    return KvFloat::FloatToHalfBits(Min(W(a), W(b)));
}
uint16_t HMax(uint16_t a, uint16_t b) {
    return KvFloat::FloatToHalfBits(Max(W(a), W(b)));
}
uint16_t Narrow(float f) {
    return KvFloat::FloatToHalfBits(f);
}

constexpr uint16_t kZero = 0x0000, kOne = 0x3C00, kThree = 0x4200, kSix = 0x4600;

uint16_t ModelF16(int kind, uint16_t x, uint16_t a, uint16_t b, uint16_t w) {
    const float xf = W(x);
    switch (kind) {
    case 0: return x;
    case 1: return uint16_t(x & 0x7FFFu);
    case 2: return HMax(a, HMin(x, b));
    case 3: return HMin(HMax(HFma(a, x, b), kZero), kOne);
    case 4: return HMul(HMin(HMax(HFma(a, x, b), kZero), kOne), x);
    case 5: return HMul(HMin(HMax(HAdd(x, kThree), kZero), kSix), 0x3155);
    case 6: return HMul(HMul(x, 0x3155), HMin(HMax(HAdd(x, kThree), kZero), kSix));
    case 7: return xf >= 0.f ? x : HMul(x, a);
    case 8: return HFma(a, x, b);
    case 9: return xf >= 0.f ? x : HMul(x, w);
    case 10: return HMax(x, kZero);
    case 11: return xf >= 0.f ? HMin(x, b) : HMul(x, a);
    case 12: return HMul(xf >= 0.f ? x : HMul(a, Narrow(Expm1Negative(xf))), b);
    case 13: return Narrow(ModelF32(13, xf, 0.f, 0.f, 0.f));
    case 14: {
        const uint16_t t = HMul(x, b);
        if (W(t) > 8.f) return HMul(a, t);
        return HMul(Narrow(Log1pNonNegative(W(Narrow(ExOf(W(t)))))), a);
    }
    case 15: return HDiv(x, HAdd(uint16_t(x & 0x7FFFu), kOne));
    case 16: {
        const uint16_t t = HMul(x, uint16_t(a ^ 0x8000u));
        return HDiv(x, HAdd(Narrow(ExOf(W(t))), kOne));
    }
    case 17: {
        const float t = W(HMul(x, b));
        return HMul(Narrow(TanhOfHalf(t + t)), a);
    }
    case 18: return xf > W(a) ? kOne : kZero;
    case 19: return xf > W(a) ? x : kZero;
    case 20:
    case 52: {
        const uint16_t h = HMul(x, 0x3800);
        const uint16_t u = HFma(HMul(HMul(x, x), x), 0x29B9, x);
        const uint16_t v = HMul(u, 0x3A62);
        const float th = kind == 20 ? TanhOfHalf(W(v) + W(v)) : R(W(v));
        return HMul(h, HAdd(Narrow(th), kOne));
    }
    case 44: return HMul(xf >= 0.f ? x : HMul(Narrow(M44(xf)), a), b);
    case 45: return Narrow(S(xf));
    case 46: {
        const uint16_t t = HMul(x, b);
        if (W(t) > 8.f) return HMul(a, t);
        return HMul(Narrow(Lambda(W(Narrow(P46(W(t)))))), a);
    }
    case 48: return HMul(Narrow(S(W(HMul(x, a)))), x);
    case 49: return HMul(Narrow(R(W(HMul(x, b)))), a);
    default: ADD_FAILURE() << "no model of kind " << kind; return 0;
    }
}

// ---- the comparison -----------------------------------------------------------------

struct KindCase {
    int kind;
    float alpha, beta;
};

// Every kind with a member, with constants that make sense for it, and a
// few that push a member to its edges (a Tanh alpha that overflows, a
// SoftPlus beta that reaches the linear part).
const KindCase kKinds[] = {
    {1, 0.f, 0.f},  {2, -1.f, 2.f},   {3, 0.2f, 0.5f}, {4, 0.2f, 0.5f}, {5, 0.f, 0.f},      {6, 0.f, 0.f},
    {7, 0.1f, 0.f}, {8, 0.5f, 0.25f}, {9, 0.f, 0.f},   {10, 0.f, 0.f},  {11, 0.1f, 3.f},    {12, 1.67f, 1.05f},
    {13, 0.f, 0.f}, {14, 1.f, 1.f},   {14, 0.5f, 4.f}, {15, 0.f, 0.f},  {16, 1.f, 0.f},     {17, 1.f, 1.f},
    {17, 3.f, 8.f}, {18, 0.5f, 0.f},  {19, 0.5f, 0.f}, {20, 0.f, 0.f},  {44, 1.67f, 1.05f}, {45, 0.f, 0.f},
    {46, 1.f, 1.f}, {46, 0.5f, 4.f},  {48, 1.f, 0.f},  {49, 1.f, 1.f},  {52, 0.f, 0.f},
};

// Values over [-12, 12] (wider for the clamps) with zeros, infinities, NaN
// and the branch points of the approximations spread over them.
std::vector<float> Inputs(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    kova::test::UniformFloat dist(-12.f, 12.f);
    const float specials[] = {0.f,      -0.f,      std::numeric_limits<float>::quiet_NaN(),
                              INFINITY, -INFINITY, 100.f,
                              -100.f,   -90.f,     90.f,
                              -18.75f,  -0.3f,     0.3f,
                              -1.5f,    1.5f,      -5.f,
                              5.f,      -4.f,      4.f,
                              1e-5f,    -1e-5f,    -0.0015f,
                              21.f,     2.5f,      -2.5f};
    std::vector<float> v(count);
    for (size_t i = 0; i < count; ++i)
        v[i] = i % 5 == 2 ? specials[(i / 5) % (sizeof(specials) / sizeof(float))] : dist(rng);
    return v;
}

template<typename T, typename Bits>
::testing::AssertionResult SameLanes(const std::vector<T>& got, const std::vector<T>& want, const std::vector<T>& in,
                                     bool (*isNaN)(T), float (*value)(T), Bits (*bits)(T)) {
    int wrong = 0;
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    for (size_t i = 0; i < got.size(); ++i) {
        const bool same = isNaN(want[i]) ? isNaN(got[i]) : bits(got[i]) == bits(want[i]);
        if (same) continue;
        if (wrong == 0) result = ::testing::AssertionFailure();
        if (++wrong <= 5) {
            result << "\n  lane " << i << " of " << value(in[i]) << ": " << value(got[i]) << ", the model "
                   << value(want[i]);
        }
    }
    if (wrong > 5) result << "\n  ... " << wrong << " lanes in all";
    return result;
}

bool IsNaNF32(float v) {
    return std::isnan(v);
}
float ValueF32(float v) {
    return v;
}
uint32_t BitsF32(float v) {
    return BitsOf(v);
}
bool IsNaNF16(uint16_t v) {
    return IsNaNHalf(v);
}
float ValueF16(uint16_t v) {
    return W(v);
}
uint16_t BitsF16(uint16_t v) {
    return v;
}

// Both forms of one member over three blocks of 27 vectors (the 2-D form as
// planes of 3 rows of 9: odd counts, so the single-vector step runs too),
// per-channel slopes for PReLU.
constexpr int kBlocks = 3, kRows = 3, kCols = 9;

TEST(ArmCNNActivationBlockModel, Fp32MembersFollowTheirSteps) {
    constexpr int B = 4;
    const size_t count = size_t(kBlocks) * kRows * kCols * B;
    const std::vector<float> in = Inputs(count, 41);
    std::vector<float> slopes(kBlocks * B);
    for (size_t i = 0; i < slopes.size(); ++i) slopes[i] = 0.05f * float(i + 1) - 0.3f;
    for (const KindCase& k : kKinds) {
        SCOPED_TRACE(::testing::Message() << "kind " << k.kind << ", alpha " << k.alpha << ", beta " << k.beta);
        std::vector<float> want(count);
        for (size_t i = 0; i < count; ++i) {
            const size_t block = i / (size_t(kRows) * kCols * B);
            want[i] = ModelF32(k.kind, in[i], k.alpha, k.beta, slopes[block * B + i % B]);
        }
        std::vector<float> oneD(count), twoD(count);
        uarm::fp32::SelectActivationKernel_Block_NCScB(k.kind)(kRows * kCols, kBlocks, kRows * kCols, k.alpha, k.beta,
                                                               slopes.data(), B, oneD.data(), in.data());
        uarm::fp32::SelectActivation2DKernel_Block_NCScB(k.kind)(kRows, kCols, kBlocks, kRows, kCols, k.alpha, k.beta,
                                                                 slopes.data(), B, twoD.data(), in.data());
        EXPECT_TRUE((SameLanes<float, uint32_t>(oneD, want, in, IsNaNF32, ValueF32, BitsF32))) << "block form";
        EXPECT_TRUE((SameLanes<float, uint32_t>(twoD, want, in, IsNaNF32, ValueF32, BitsF32))) << "2-D form";
    }
}

TEST(ArmCNNActivationBlockModel, Fp16MembersFollowTheirSteps) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "the processor has no half-precision arithmetic";
    constexpr int B = 8;
    const size_t count = size_t(kBlocks) * kRows * kCols * B;
    std::vector<uint16_t> in;
    for (const float v : Inputs(count, 42)) in.push_back(KvFloat::FloatToHalfBits(v));
    std::vector<uint16_t> slopes(kBlocks * B);
    for (size_t i = 0; i < slopes.size(); ++i) slopes[i] = KvFloat::FloatToHalfBits(0.05f * float(i + 1) - 0.3f);
    std::vector<KindCase> kinds(std::begin(kKinds), std::end(kKinds));
    kinds.push_back({0, 0.f, 0.f});
    for (const KindCase& k : kinds) {
        SCOPED_TRACE(::testing::Message() << "kind " << k.kind << ", alpha " << k.alpha << ", beta " << k.beta);
        const uint16_t a = KvFloat::FloatToHalfBits(k.alpha), b = KvFloat::FloatToHalfBits(k.beta);
        std::vector<uint16_t> want(count);
        for (size_t i = 0; i < count; ++i) {
            const size_t block = i / (size_t(kRows) * kCols * B);
            want[i] = ModelF16(k.kind, in[i], a, b, slopes[block * B + i % B]);
        }
        using H = Float16;
        const H ha = H::FromBits(a), hb = H::FromBits(b);
        std::vector<uint16_t> oneD(count), twoD(count);
        const auto* src = reinterpret_cast<const H*>(in.data());
        const auto* w = reinterpret_cast<const H*>(slopes.data());
        uarm::fp16::SelectActivationKernel_Block_NCScB(k.kind)(kRows * kCols, kBlocks, kRows * kCols, ha, hb, w, B,
                                                               reinterpret_cast<H*>(oneD.data()), src);
        uarm::fp16::SelectActivation2DKernel_Block_NCScB(k.kind)(kRows, kCols, kBlocks, kRows, kCols, ha, hb, w, B,
                                                                 reinterpret_cast<H*>(twoD.data()), src);
        EXPECT_TRUE((SameLanes<uint16_t, uint16_t>(oneD, want, in, IsNaNF16, ValueF16, BitsF16))) << "block form";
        EXPECT_TRUE((SameLanes<uint16_t, uint16_t>(twoD, want, in, IsNaNF16, ValueF16, BitsF16))) << "2-D form";
    }
}

} // namespace arm_cnn_activation_block_model_test
} // namespace kova
