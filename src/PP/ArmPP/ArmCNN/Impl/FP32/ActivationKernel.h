#pragma once

// The fp32 forms of each activation kind: the vector form computed on a full
// NEON register of four lanes, and the scalar form computed on the single
// elements left at the end of a row. The two agree on ordinary inputs; they
// differ on NaN where the vector min/max propagate it and the scalar MinNum/MaxNum
// (fminf/fmaxf) do not.

#include <cmath>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/ActivationMath.h"

namespace kova {
namespace uarm {
namespace fp32 {
// Internal linkage: sources built for the FP16 extension include these
// helpers too, and each file must keep its own copy so that the linker never
// hands an extension build of one to a baseline caller.
namespace {

// One specialisation per supported kind: static Vector(x, alpha, beta) and
// Scalar(x, alpha, beta). Kinds without one are refused by kernel selection.
template<int Kind>
struct ActivationForm;

// 1 Abs
template<>
struct ActivationForm<1> {
    static float32x4_t Vector(float32x4_t x, float32x4_t, float32x4_t) { return vabsq_f32(x); }
    static float Scalar(float x, float, float) { return std::fabs(x); }
};

// 2 Clip: alpha is the lower bound, beta the upper.
template<>
struct ActivationForm<2> {
    static float32x4_t Vector(float32x4_t x, float32x4_t a, float32x4_t b) { return vmaxq_f32(a, vminq_f32(x, b)); }
    static float Scalar(float x, float a, float b) { return MaxNum(a, MinNum(x, b)); }
};

// 3 HardSigmoid: alpha slope, beta offset.
template<>
struct ActivationForm<3> {
    static float32x4_t Vector(float32x4_t x, float32x4_t a, float32x4_t b) {
        return vminq_f32(vmaxq_f32(vfmaq_f32(b, a, x), vdupq_n_f32(0.f)), vdupq_n_f32(1.f));
    }
    static float Scalar(float x, float a, float b) { return MaxNum(MinNum(std::fma(a, x, b), 1.f), 0.f); }
};

// 4 HardSwish: HardSigmoid times x.
template<>
struct ActivationForm<4> {
    static float32x4_t Vector(float32x4_t x, float32x4_t a, float32x4_t b) {
        return vmulq_f32(ActivationForm<3>::Vector(x, a, b), x);
    }
    static float Scalar(float x, float a, float b) { return ActivationForm<3>::Scalar(x, a, b) * x; }
};

constexpr float kOneSixth = 0.16666667f;

// 5 HSigmoid: relu6(x + 3) / 6.
template<>
struct ActivationForm<5> {
    static float32x4_t Vector(float32x4_t x, float32x4_t, float32x4_t) {
        const float32x4_t r = vminq_f32(vmaxq_f32(vaddq_f32(x, vdupq_n_f32(3.f)), vdupq_n_f32(0.f)), vdupq_n_f32(6.f));
        return vmulq_f32(r, vdupq_n_f32(kOneSixth));
    }
    static float Scalar(float x, float, float) { return MinNum(MaxNum(x + 3.f, 0.f), 6.f) * kOneSixth; }
};

// 6 HSwish: (x / 6) * relu6(x + 3).
template<>
struct ActivationForm<6> {
    static float32x4_t Vector(float32x4_t x, float32x4_t, float32x4_t) {
        const float32x4_t r = vminq_f32(vmaxq_f32(vaddq_f32(x, vdupq_n_f32(3.f)), vdupq_n_f32(0.f)), vdupq_n_f32(6.f));
        return vmulq_f32(vmulq_f32(x, vdupq_n_f32(kOneSixth)), r);
    }
    static float Scalar(float x, float, float) { return (x * kOneSixth) * MinNum(MaxNum(x + 3.f, 0.f), 6.f); }
};

// 7 LeakyReLU: alpha is the negative slope.
template<>
struct ActivationForm<7> {
    static float32x4_t Vector(float32x4_t x, float32x4_t a, float32x4_t) {
        return vbslq_f32(vcgeq_f32(x, vdupq_n_f32(0.f)), x, vmulq_f32(a, x));
    }
    static float Scalar(float x, float a, float) { return x >= 0.f ? x : a * x; }
};

// 8 Linear: alpha scale, beta offset.
template<>
struct ActivationForm<8> {
    static float32x4_t Vector(float32x4_t x, float32x4_t a, float32x4_t b) { return vfmaq_f32(b, a, x); }
    static float Scalar(float x, float a, float b) { return std::fma(a, x, b); }
};

// 10 ReLU
template<>
struct ActivationForm<10> {
    static float32x4_t Vector(float32x4_t x, float32x4_t, float32x4_t) { return vmaxq_f32(x, vdupq_n_f32(0.f)); }
    static float Scalar(float x, float, float) { return MaxNum(x, 0.f); }
};

// 11 ReLUN: alpha negative slope, beta upper bound.
template<>
struct ActivationForm<11> {
    static float32x4_t Vector(float32x4_t x, float32x4_t a, float32x4_t b) {
        return vbslq_f32(vcgeq_f32(x, vdupq_n_f32(0.f)), vminq_f32(x, b), vmulq_f32(a, x));
    }
    static float Scalar(float x, float a, float b) { return x < 0.f ? a * x : MinNum(x, b); }
};

// 15 SoftSign: x / (|x| + 1).
template<>
struct ActivationForm<15> {
    static float32x4_t Vector(float32x4_t x, float32x4_t, float32x4_t) {
        return vdivq_f32(x, vaddq_f32(vabsq_f32(x), vdupq_n_f32(1.f)));
    }
    static float Scalar(float x, float, float) { return x / (std::fabs(x) + 1.f); }
};

// 18 Threshold: 1 above alpha, else 0 (NaN gives 0).
template<>
struct ActivationForm<18> {
    static float32x4_t Vector(float32x4_t x, float32x4_t a, float32x4_t) {
        return vbslq_f32(vcgtq_f32(x, a), vdupq_n_f32(1.f), vdupq_n_f32(0.f));
    }
    static float Scalar(float x, float a, float) { return x > a ? 1.f : 0.f; }
};

// 19 ThrReLU: x above alpha, else 0 (NaN gives 0).
template<>
struct ActivationForm<19> {
    static float32x4_t Vector(float32x4_t x, float32x4_t a, float32x4_t) {
        return vbslq_f32(vcgtq_f32(x, a), x, vdupq_n_f32(0.f));
    }
    static float Scalar(float x, float a, float) { return x > a ? x : 0.f; }
};

// Building blocks of the transcendental vector forms.
//
// E(y), the polynomial exponential: clamp to +-88.37626 (so 2^n neither
// overflows nor needs subnormals), n = floor(y / ln2 + 0.5), r = y - n ln2,
// a degree-6 polynomial in r, scaled by 2^n built in the exponent bits.
// ExpParts gives Q and 2^n separately so that 1 + E(y) can be one FMA.
struct ExpParts {
    float32x4_t q;
    float32x4_t scale; // 2^n
};

inline ExpParts ExpSplit(float32x4_t y) {
    y = vmaxq_f32(vminq_f32(y, vdupq_n_f32(88.37626f)), vdupq_n_f32(-88.37626f));
    const float32x4_t f = vfmaq_f32(vdupq_n_f32(0.5f), vdupq_n_f32(1.442695f), y);
    float32x4_t n = vcvtq_f32_s32(vcvtq_s32_f32(f));
    n = vsubq_f32(n, vreinterpretq_f32_u32(vandq_u32(vcgtq_f32(n, f), vreinterpretq_u32_f32(vdupq_n_f32(1.f)))));
    const float32x4_t r = vfmaq_f32(y, n, vdupq_n_f32(-0.6931472f));
    float32x4_t p = vdupq_n_f32(0.00019875691f);
    p = vfmaq_f32(vdupq_n_f32(0.0013981999f), p, r);
    p = vfmaq_f32(vdupq_n_f32(0.008333452f), p, r);
    p = vfmaq_f32(vdupq_n_f32(0.041665796f), p, r);
    p = vfmaq_f32(vdupq_n_f32(0.16666666f), p, r);
    p = vfmaq_f32(vdupq_n_f32(0.5f), p, r);
    ExpParts parts;
    parts.q = vfmaq_f32(vaddq_f32(r, vdupq_n_f32(1.f)), p, vmulq_f32(r, r));
    parts.scale = vreinterpretq_f32_s32(vaddq_s32(vshlq_n_s32(vcvtq_s32_f32(n), 23), vdupq_n_s32(0x3F800000)));
    return parts;
}

inline float32x4_t Exp(float32x4_t y) {
    const ExpParts e = ExpSplit(y);
    return vmulq_f32(e.q, e.scale);
}

// 1 + E(y) with one rounding of the scaled polynomial.
inline float32x4_t OnePlusExp(float32x4_t y) {
    const ExpParts e = ExpSplit(y);
    return vfmaq_f32(vdupq_n_f32(1.f), e.q, e.scale);
}

// R(d): the processor's reciprocal estimate refined by three Newton-Raphson
// steps r <- r (2 - d r), the step factor as the processor's fused FRECPS.
inline float32x4_t Reciprocal(float32x4_t d) {
    float32x4_t r = vrecpeq_f32(d);
    r = vmulq_f32(r, vrecpsq_f32(d, r));
    r = vmulq_f32(r, vrecpsq_f32(d, r));
    r = vmulq_f32(r, vrecpsq_f32(d, r));
    return r;
}

// A scalar function applied to each lane.
template<float (*F)(float)>
inline float32x4_t PerLane(float32x4_t v) {
    float lanes[4];
    vst1q_f32(lanes, v);
    for (float& lane : lanes) lane = F(lane);
    return vld1q_f32(lanes);
}

// 12 SELU: beta * (x >= 0 ? x : alpha * expm1(x)).
template<>
struct ActivationForm<12> {
    static float32x4_t Vector(float32x4_t x, float32x4_t a, float32x4_t b) {
        const uint32x4_t nonNegative = vcgeq_f32(x, vdupq_n_f32(0.f));
        // Only the negative (and NaN) lanes need expm1.
        const float32x4_t m = PerLane<Expm1OfNegative>(vbslq_f32(nonNegative, vdupq_n_f32(0.f), x));
        return vmulq_f32(vbslq_f32(nonNegative, x, vmulq_f32(a, m)), b);
    }
    static float Scalar(float x, float a, float b) { return (x >= 0.f ? x : a * std::expm1(x)) * b; }
};

// 14 SoftPlus: alpha * log(1 + exp(beta * x)). Above beta x = 20 the
// logarithm equals beta x to fp32 precision, and both forms return
// alpha (beta x): the clamped exponential would otherwise saturate near
// 88.38 alpha and the scalar expf overflow to infinity.
constexpr float kSoftPlusLinearFrom = 20.f;

template<>
struct ActivationForm<14> {
    static float32x4_t Vector(float32x4_t x, float32x4_t a, float32x4_t b) {
        const float32x4_t y = vmulq_f32(b, x);
        const float32x4_t curve = vmulq_f32(PerLane<Log1pOfNonNegative>(Exp(y)), a);
        return vbslq_f32(vcgtq_f32(y, vdupq_n_f32(kSoftPlusLinearFrom)), vmulq_f32(a, y), curve);
    }
    static float Scalar(float x, float a, float b) {
        const float y = b * x;
        return y > kSoftPlusLinearFrom ? a * y : std::log1p(std::exp(y)) * a;
    }
};

// 13 Sigmoid
template<>
struct ActivationForm<13> {
    static float32x4_t Vector(float32x4_t x, float32x4_t, float32x4_t) { return Reciprocal(OnePlusExp(vnegq_f32(x))); }
    static float Scalar(float x, float, float) { return 1.f / (std::exp(-x) + 1.f); }
};

// 16 Swish: alpha scales the input of the sigmoid.
template<>
struct ActivationForm<16> {
    static float32x4_t Vector(float32x4_t x, float32x4_t a, float32x4_t) {
        return vdivq_f32(x, OnePlusExp(vmulq_f32(vnegq_f32(a), x)));
    }
    static float Scalar(float x, float a, float) { return x / (std::exp(a * (-x)) + 1.f); }
};

// 17 Tanh: alpha * tanh(beta * x), the vector form as (e - 1) / (e + 1) with
// e = E(2 beta x), the numerator scaled by alpha (the ratio where that
// overflows).
template<>
struct ActivationForm<17> {
    static float32x4_t Vector(float32x4_t x, float32x4_t a, float32x4_t b) {
        const float32x4_t e = Exp(vmulq_f32(x, vaddq_f32(b, b)));
        const float32x4_t ePlusOne = vaddq_f32(e, vdupq_n_f32(1.f));
        const float32x4_t scaledNumerator = vfmaq_f32(vnegq_f32(a), a, e);
        // alpha e overflows for |alpha| above about 1.414 when e is near its
        // clamp: those lanes scale the ratio instead of its numerator.
        const uint32x4_t overflow = vceqq_f32(vabsq_f32(scaledNumerator), vdupq_n_f32(INFINITY));
        const float32x4_t scaledRatio = vmulq_f32(a, vdivq_f32(vsubq_f32(e, vdupq_n_f32(1.f)), ePlusOne));
        return vbslq_f32(overflow, scaledRatio, vdivq_f32(scaledNumerator, ePlusOne));
    }
    static float Scalar(float x, float a, float b) { return std::tanh(b * x) * a; }
};

// 20 GELU: the vector form is the tanh approximation
// 0.5 x (1 + tanh(0.7978846 (x + 0.044715 x^3))), the scalar form the erf
// definition 0.5 x (1 + erf(x / sqrt 2)); they differ by up to about 2e-4.
template<>
struct ActivationForm<20> {
    static float32x4_t Vector(float32x4_t x, float32x4_t, float32x4_t) {
        const float32x4_t h = vmulq_f32(x, vdupq_n_f32(0.5f));
        const float32x4_t cube = vmulq_f32(vmulq_f32(x, x), x);
        const float32x4_t u = vmulq_f32(vfmaq_f32(x, cube, vdupq_n_f32(0.044715f)), vdupq_n_f32(1.5957692f));
        const float32x4_t e = Exp(u);
        const float32x4_t t = vdivq_f32(vsubq_f32(e, vdupq_n_f32(1.f)), vaddq_f32(e, vdupq_n_f32(1.f)));
        return vfmaq_f32(h, h, t);
    }
    static float Scalar(float x, float, float) {
        const float h = x * 0.5f;
        return std::fma(std::erf(x * 0.70710677f), h, h);
    }
};

// Approximate kinds (exact kind + 32, chosen when the caller allows
// approximations). Their scalar forms are those of the exact kinds, so a row's
// tail is computed exactly.

// S(x), the piecewise polynomial sigmoid: 1 from 5 up (and for NaN), 0 from
// -5 down, odd-degree Taylor terms around 0 and two fitted pieces between.
inline float32x4_t FastSigmoid(float32x4_t x) {
    const float32x4_t x2 = vmulq_f32(x, x);
    const float32x4_t x3 = vmulq_f32(x2, x);
    const float32x4_t x4 = vmulq_f32(x3, x);
    const float32x4_t x5 = vmulq_f32(x4, x);
    const float32x4_t a = vfmaq_f32(vmulq_f32(x, vdupq_n_f32(0.37389624f)), x3, vdupq_n_f32(0.012267937f));
    const float32x4_t b = vfmaq_f32(vmulq_f32(x2, vdupq_n_f32(0.09942482f)), x4, vdupq_n_f32(0.00058545696f));
    const float32x4_t high = vsubq_f32(vaddq_f32(a, vdupq_n_f32(0.44193012f)), b);
    const float32x4_t low = vaddq_f32(vaddq_f32(a, vdupq_n_f32(0.5580699f)), b);
    const float32x4_t middle =
        vfmaq_f32(vfmaq_f32(vfmaq_f32(vdupq_n_f32(0.5f), vdupq_n_f32(0.25f), x), vdupq_n_f32(-0.020833334f), x3),
                  vdupq_n_f32(0.0020833334f), x5);
    float32x4_t y = vdupq_n_f32(1.f);
    y = vbslq_f32(vandq_u32(vcgeq_f32(x, vdupq_n_f32(1.5f)), vcltq_f32(x, vdupq_n_f32(5.f))), high, y);
    y = vbslq_f32(vandq_u32(vcgtq_f32(x, vdupq_n_f32(-1.5f)), vcltq_f32(x, vdupq_n_f32(1.5f))), middle, y);
    y = vbslq_f32(vandq_u32(vcgtq_f32(x, vdupq_n_f32(-5.f)), vcleq_f32(x, vdupq_n_f32(-1.5f))), low, y);
    y = vbslq_f32(vcleq_f32(x, vdupq_n_f32(-5.f)), vdupq_n_f32(0.f), y);
    return y;
}

// The rational tanh core shared by the fast Tanh and GELU:
// (k (g^2 + 12.121597)) / ((g^2 + 60.653828) (g^2 + 2.5213118)) with k the
// numerator's scaled argument.
inline float32x4_t RationalTanhCore(float32x4_t k, float32x4_t g) {
    const float32x4_t g2 = vmulq_f32(g, g);
    const float32x4_t num = vmulq_f32(k, vaddq_f32(g2, vdupq_n_f32(12.121597f)));
    const float32x4_t den = vmulq_f32(vaddq_f32(g2, vdupq_n_f32(60.653828f)), vaddq_f32(g2, vdupq_n_f32(2.5213118f)));
    return vdivq_f32(num, den);
}

// T(g), the rational tanh saturating at +-4 (NaN gives 1).
inline float32x4_t RationalTanh(float32x4_t g) {
    float32x4_t t = RationalTanhCore(vmulq_f32(g, vdupq_n_f32(12.603773f)), g);
    t = vbslq_f32(vcleq_f32(g, vdupq_n_f32(-4.f)), vdupq_n_f32(-1.f), t);
    return vbslq_f32(vcltq_f32(g, vdupq_n_f32(4.f)), t, vdupq_n_f32(1.f)); // NaN: 1
}

// The fast exponential's split of y (|y| <= 88): i = y 2^23 / ln2 toward
// zero, m its integer part kept in the exponent field (i with the low 23 bits
// cleared), o the fraction bits as a float and r = o 2^-23 in [0, 1).
struct FastExpSplit {
    int32x4_t m;
    float32x4_t o;
    float32x4_t r;
};

inline FastExpSplit SplitFastExp(float32x4_t y) {
    const int32x4_t i = vcvtq_s32_f32(vmulq_f32(y, vdupq_n_f32(12102203.f)));
    FastExpSplit split;
    split.m = vandq_s32(i, vdupq_n_s32(static_cast<int32_t>(0xFF800000u)));
    split.o = vcvtq_f32_s32(vandq_s32(i, vdupq_n_s32(0x7FFFFF)));
    split.r = vmulq_f32(split.o, vdupq_n_f32(0x1p-23f));
    return split;
}

// 44 approximate SELU: expm1 as (2^n - 1) + (2^r - 1) 2^n with a cubic for
// 2^r - 1, and x itself below 2^-9.
template<>
struct ActivationForm<44> {
    static float32x4_t FastExpm1(float32x4_t x) {
        const float32x4_t h = vmaxq_f32(vminq_f32(x, vdupq_n_f32(88.f)), vdupq_n_f32(-88.f));
        const FastExpSplit s = SplitFastExp(h);
        float32x4_t p = vfmaq_f32(vdupq_n_f32(0.22433837f), s.o, vdupq_n_f32(9.441881e-09f));
        p = vfmaq_f32(vdupq_n_f32(0.6964574f), p, s.r);
        p = vfmaq_f32(vdupq_n_f32(-0.00010703435f), p, s.r);
        const float32x4_t twoN = vreinterpretq_f32_s32(vaddq_s32(s.m, vdupq_n_s32(0x3F800000)));
        // p 2^n by adding n to p's exponent field. Far below zero (x under
        // about -79) that sum would borrow into the sign and exponent bits
        // and give NaN or -huge; p 2^n is then far below the float range of
        // the result and is 0, leaving 2^n - 1 = -1.
        const int32x4_t pExponent = vandq_s32(vshrq_n_s32(vreinterpretq_s32_f32(p), 23), vdupq_n_s32(0xFF));
        const uint32x4_t inField = vcgtq_s32(vaddq_s32(pExponent, vshrq_n_s32(s.m, 23)), vdupq_n_s32(0));
        const float32x4_t scaled =
            vbslq_f32(inField, vreinterpretq_f32_s32(vaddq_s32(vreinterpretq_s32_f32(p), s.m)), vdupq_n_f32(0.f));
        const float32x4_t f = vaddq_f32(vsubq_f32(twoN, vdupq_n_f32(1.f)), scaled);
        const uint32x4_t tiny =
            vcleq_u32(vandq_u32(vreinterpretq_u32_f32(h), vdupq_n_u32(0x7F000000u)), vdupq_n_u32(0x3AFFFFFFu));
        return vbslq_f32(tiny, h, f);
    }
    static float32x4_t Vector(float32x4_t x, float32x4_t a, float32x4_t b) {
        const float32x4_t negative = vmulq_f32(a, FastExpm1(x));
        return vmulq_f32(vbslq_f32(vcgeq_f32(x, vdupq_n_f32(0.f)), x, negative), b);
    }
    static float Scalar(float x, float a, float b) { return ActivationForm<12>::Scalar(x, a, b); }
};

// The fast exponential of approximate SoftPlus (its input already clamped
// to +-88): 2^r by a quadratic in the fraction, scaled in the exponent field.
inline float32x4_t FastSoftPlusExp(float32x4_t y) {
    const FastExpSplit s = SplitFastExp(y);
    const float32x4_t q =
        vfmaq_f32(vdupq_n_f32(1.0017247f), s.r, vfmaq_f32(vdupq_n_f32(0.6576363f), s.o, vdupq_n_f32(4.0196113e-08f)));
    return vreinterpretq_f32_s32(vaddq_s32(vreinterpretq_s32_f32(q), s.m));
}

// log(1 + e) of approximate SoftPlus: e - e^2/2 below 2^-7, else the
// exponent field of 1 + e and a cubic in its mantissa.
inline float32x4_t FastSoftPlusLog(float32x4_t e) {
    const float32x4_t small = vfmaq_f32(e, vmulq_f32(e, e), vdupq_n_f32(-0.5f));
    const uint32x4_t sum = vreinterpretq_u32_f32(vaddq_f32(vdupq_n_f32(1.f), e));
    const float32x4_t k = vcvtq_f32_u32(vandq_u32(vshrq_n_u32(sum, 23), vdupq_n_u32(0xFF)));
    const float32x4_t u =
        vreinterpretq_f32_u32(vorrq_u32(vandq_u32(sum, vdupq_n_u32(0x7FFFFFu)), vdupq_n_u32(0x3F800000u)));
    float32x4_t g = vfmaq_f32(vdupq_n_f32(-1.051875f), vdupq_n_f32(0.15824871f), u);
    g = vfmaq_f32(vdupq_n_f32(3.0478842f), g, u);
    g = vfmaq_f32(k, g, u);
    g = vfmaq_f32(vdupq_n_f32(-89.52247f), g, vdupq_n_f32(0.6931472f));
    const uint32x4_t tiny =
        vcleq_u32(vandq_u32(vreinterpretq_u32_f32(e), vdupq_n_u32(0x7C000000u)), vdupq_n_u32(0x3BFFFFFFu));
    return vbslq_f32(tiny, small, g);
}

// 46 approximate SoftPlus: log1p of a fast exponential, the logarithm from
// the exponent field of 1 + e and a cubic in its mantissa.
template<>
struct ActivationForm<46> {
    static float32x4_t Vector(float32x4_t x, float32x4_t a, float32x4_t b) {
        const float32x4_t y = vmaxq_f32(vminq_f32(vmulq_f32(b, x), vdupq_n_f32(88.f)), vdupq_n_f32(-88.f));
        const float32x4_t curve = vmulq_f32(FastSoftPlusLog(FastSoftPlusExp(y)), a);
        const float32x4_t linear = vmulq_f32(a, vmulq_f32(b, x));
        return vbslq_f32(vcgtq_f32(vmulq_f32(b, x), vdupq_n_f32(kSoftPlusLinearFrom)), linear, curve);
    }
    static float Scalar(float x, float a, float b) { return ActivationForm<14>::Scalar(x, a, b); }
};

// 45 approximate Sigmoid
template<>
struct ActivationForm<45> {
    static float32x4_t Vector(float32x4_t x, float32x4_t, float32x4_t) { return FastSigmoid(x); }
    static float Scalar(float x, float a, float b) { return ActivationForm<13>::Scalar(x, a, b); }
};

// 48 approximate Swish
template<>
struct ActivationForm<48> {
    static float32x4_t Vector(float32x4_t x, float32x4_t a, float32x4_t) {
        return vmulq_f32(FastSigmoid(vmulq_f32(a, x)), x);
    }
    static float Scalar(float x, float a, float b) { return ActivationForm<16>::Scalar(x, a, b); }
};

// 49 approximate Tanh: T(beta x) alpha, T saturating at +-4 (NaN gives 1).
template<>
struct ActivationForm<49> {
    static float32x4_t Vector(float32x4_t x, float32x4_t a, float32x4_t b) {
        return vmulq_f32(RationalTanh(vmulq_f32(b, x)), a);
    }
    static float Scalar(float x, float a, float b) { return ActivationForm<17>::Scalar(x, a, b); }
};

// 52 approximate GELU: (x / 2) (1 + T(0.7978846 (x + 0.044715 x^3))), the
// numerator's factor 12.603773 x 0.7978846 applied to the unscaled argument.
template<>
struct ActivationForm<52> {
    static float32x4_t Vector(float32x4_t x, float32x4_t, float32x4_t) {
        const float32x4_t f = vfmaq_f32(x, vmulq_f32(vmulq_f32(x, x), x), vdupq_n_f32(0.044715f));
        const float32x4_t g = vmulq_f32(f, vdupq_n_f32(0.7978846f));
        float32x4_t t = vaddq_f32(RationalTanhCore(vmulq_f32(f, vdupq_n_f32(10.056356f)), g), vdupq_n_f32(1.f));
        t = vbslq_f32(vcleq_f32(g, vdupq_n_f32(-4.f)), vdupq_n_f32(0.f), t);
        t = vbslq_f32(vcltq_f32(g, vdupq_n_f32(4.f)), t, vdupq_n_f32(2.f)); // NaN: 2
        return vmulq_f32(vmulq_f32(x, vdupq_n_f32(0.5f)), t);
    }
    static float Scalar(float x, float a, float b) { return ActivationForm<20>::Scalar(x, a, b); }
};

// 9 PReLU: the slope w comes per element.
inline float32x4_t PReLUVector(float32x4_t x, float32x4_t w) {
    return vbslq_f32(vcgeq_f32(x, vdupq_n_f32(0.f)), x, vmulq_f32(x, w));
}
inline float PReLUScalar(float x, float w) {
    return x >= 0.f ? x : x * w;
}

} // namespace
} // namespace fp32
} // namespace uarm
} // namespace kova
