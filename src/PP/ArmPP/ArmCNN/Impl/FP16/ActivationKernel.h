#pragma once

// The fp16 forms of each activation kind: the vector form on a full register
// of eight halves and the scalar form on single leftover elements. The
// simple kinds compute the fp32 formulas with every operation rounded to
// half; the transcendental kinds widen to fp32 for their core (the fp32
// building blocks) and round back to half at fixed points.
//
// Half-precision arithmetic: include only from sources built for the FP16
// extension (*_fp16.cpp), reached through CPUFeatureFP16.

#include <cmath>
#include <cstdint>

#include "Foundation/KvFloat.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/ActivationKernel.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/ActivationMath.h"

namespace kova {
namespace uarm {
namespace fp16 {
// Internal linkage: sources built for the FP16 extension include these
// helpers too, and each file must keep its own copy so that the linker never
// hands an extension build of one to a baseline caller.
namespace {

// Half constants by their bits.
constexpr uint16_t kHalfZero = 0x0000;
constexpr uint16_t kHalfHalf = 0x3800; // 0.5
constexpr uint16_t kHalfOne = 0x3C00;
constexpr uint16_t kHalfThree = 0x4200;
constexpr uint16_t kHalfSix = 0x4600;
constexpr uint16_t kHalfEight = 0x4800;
constexpr uint16_t kHalfOneSixth = 0x3155;       // 0.16662598
constexpr uint16_t kHalfGeluCubic = 0x29B9;      // 0.044708252, half of 0.044715
constexpr uint16_t kHalfSqrtTwoOverPi = 0x3A62;  // 0.79785156
constexpr uint16_t kHalfOneOverSqrtTwo = 0x39A8; // 0.70703125
// SoftPlus is linear above beta x = 8: log1p(e^8) is 8 to half precision,
// and above about 11.1 the clamped exponentials saturate.
constexpr uint16_t kHalfSoftPlusLinearFrom = kHalfEight;

// ---- Vector helpers --------------------------------------------------------

inline float16x8_t HDup(uint16_t bits) {
    return vreinterpretq_f16_u16(vdupq_n_u16(bits));
}
inline float16x8_t HLoad(const uint16_t* p) {
    return vreinterpretq_f16_u16(vld1q_u16(p));
}
inline void HStore(uint16_t* p, float16x8_t v) {
    vst1q_u16(p, vreinterpretq_u16_f16(v));
}
inline float16x8_t HSelect(uint16x8_t mask, float16x8_t a, float16x8_t b) {
    return vreinterpretq_f16_u16(vbslq_u16(mask, vreinterpretq_u16_f16(a), vreinterpretq_u16_f16(b)));
}
// f applied to the widened halves, the result rounded back to half: H(f(x)).
template<typename F>
inline float16x8_t InFloat(float16x8_t x, const F& f) {
    const float32x4_t low = f(vcvt_f32_f16(vget_low_f16(x)));
    const float32x4_t high = f(vcvt_high_f32_f16(x));
    return vcombine_f16(vcvt_f16_f32(low), vcvt_f16_f32(high));
}

// ---- Scalar helpers: each operation on halves rounded once ---------------------
// A sum, difference, product or quotient of two halves computed in fp32 and
// rounded to half equals the correctly rounded half result (fp32 carries more
// than twice the half precision plus two bits); fma goes through the vector
// unit, which rounds once.

inline float F(uint16_t h) {
    return KvFloat::HalfBitsToFloat(h);
}
inline uint16_t H(float f) {
    return KvFloat::FloatToHalfBits(f);
}
inline uint16_t HAdd(uint16_t a, uint16_t b) {
    return H(F(a) + F(b));
}
inline uint16_t HSub(uint16_t a, uint16_t b) {
    return H(F(a) - F(b));
}
inline uint16_t HMul(uint16_t a, uint16_t b) {
    return H(F(a) * F(b));
}
inline uint16_t HDiv(uint16_t a, uint16_t b) {
    return H(F(a) / F(b));
}
inline uint16_t HFma(uint16_t a, uint16_t b, uint16_t c) {
    return vgetq_lane_u16(vreinterpretq_u16_f16(vfmaq_f16(HDup(c), HDup(a), HDup(b))), 0);
}
// minNum / maxNum: a NaN operand gives the other one.
inline uint16_t HMinNum(uint16_t a, uint16_t b) {
    return H(fp32::MinNum(F(a), F(b)));
}
inline uint16_t HMaxNum(uint16_t a, uint16_t b) {
    return H(fp32::MaxNum(F(a), F(b)));
}
inline uint16_t HNeg(uint16_t a) {
    return uint16_t(a ^ 0x8000u);
}

// One specialisation per supported kind: static Vector(x, alpha, beta) on
// eight lanes and Scalar(x, alpha, beta) on half bits.
template<int Kind>
struct ActivationForm;

// 1 Abs
template<>
struct ActivationForm<1> {
    static float16x8_t Vector(float16x8_t x, float16x8_t, float16x8_t) { return vabsq_f16(x); }
    static uint16_t Scalar(uint16_t x, uint16_t, uint16_t) { return uint16_t(x & 0x7FFFu); }
};

// 2 Clip
template<>
struct ActivationForm<2> {
    static float16x8_t Vector(float16x8_t x, float16x8_t a, float16x8_t b) { return vmaxq_f16(a, vminq_f16(x, b)); }
    static uint16_t Scalar(uint16_t x, uint16_t a, uint16_t b) { return HMaxNum(a, HMinNum(x, b)); }
};

// 3 HardSigmoid
template<>
struct ActivationForm<3> {
    static float16x8_t Vector(float16x8_t x, float16x8_t a, float16x8_t b) {
        return vminq_f16(vmaxq_f16(vfmaq_f16(b, a, x), HDup(kHalfZero)), HDup(kHalfOne));
    }
    static uint16_t Scalar(uint16_t x, uint16_t a, uint16_t b) {
        return HMaxNum(HMinNum(HFma(a, x, b), kHalfOne), kHalfZero);
    }
};

// 4 HardSwish
template<>
struct ActivationForm<4> {
    static float16x8_t Vector(float16x8_t x, float16x8_t a, float16x8_t b) {
        return vmulq_f16(ActivationForm<3>::Vector(x, a, b), x);
    }
    static uint16_t Scalar(uint16_t x, uint16_t a, uint16_t b) { return HMul(ActivationForm<3>::Scalar(x, a, b), x); }
};

inline float16x8_t ReLU6OfXPlus3(float16x8_t x) {
    return vminq_f16(vmaxq_f16(vaddq_f16(x, HDup(kHalfThree)), HDup(kHalfZero)), HDup(kHalfSix));
}
inline uint16_t ReLU6OfXPlus3(uint16_t x) {
    return HMinNum(HMaxNum(HAdd(x, kHalfThree), kHalfZero), kHalfSix);
}

// 5 HSigmoid
template<>
struct ActivationForm<5> {
    static float16x8_t Vector(float16x8_t x, float16x8_t, float16x8_t) {
        return vmulq_f16(ReLU6OfXPlus3(x), HDup(kHalfOneSixth));
    }
    static uint16_t Scalar(uint16_t x, uint16_t, uint16_t) { return HMul(ReLU6OfXPlus3(x), kHalfOneSixth); }
};

// 6 HSwish
template<>
struct ActivationForm<6> {
    static float16x8_t Vector(float16x8_t x, float16x8_t, float16x8_t) {
        return vmulq_f16(vmulq_f16(x, HDup(kHalfOneSixth)), ReLU6OfXPlus3(x));
    }
    static uint16_t Scalar(uint16_t x, uint16_t, uint16_t) { return HMul(HMul(x, kHalfOneSixth), ReLU6OfXPlus3(x)); }
};

// 7 LeakyReLU
template<>
struct ActivationForm<7> {
    static float16x8_t Vector(float16x8_t x, float16x8_t a, float16x8_t) {
        return HSelect(vcgeq_f16(x, HDup(kHalfZero)), x, vmulq_f16(a, x));
    }
    static uint16_t Scalar(uint16_t x, uint16_t a, uint16_t) { return F(x) >= 0.f ? x : HMul(a, x); }
};

// 8 Linear
template<>
struct ActivationForm<8> {
    static float16x8_t Vector(float16x8_t x, float16x8_t a, float16x8_t b) { return vfmaq_f16(b, a, x); }
    static uint16_t Scalar(uint16_t x, uint16_t a, uint16_t b) { return HFma(a, x, b); }
};

// 10 ReLU
template<>
struct ActivationForm<10> {
    static float16x8_t Vector(float16x8_t x, float16x8_t, float16x8_t) { return vmaxq_f16(x, HDup(kHalfZero)); }
    static uint16_t Scalar(uint16_t x, uint16_t, uint16_t) { return HMaxNum(x, kHalfZero); }
};

// 11 ReLUN
template<>
struct ActivationForm<11> {
    static float16x8_t Vector(float16x8_t x, float16x8_t a, float16x8_t b) {
        return HSelect(vcgeq_f16(x, HDup(kHalfZero)), vminq_f16(x, b), vmulq_f16(a, x));
    }
    static uint16_t Scalar(uint16_t x, uint16_t a, uint16_t b) { return F(x) < 0.f ? HMul(a, x) : HMinNum(x, b); }
};

// 15 SoftSign
template<>
struct ActivationForm<15> {
    static float16x8_t Vector(float16x8_t x, float16x8_t, float16x8_t) {
        return vdivq_f16(x, vaddq_f16(vabsq_f16(x), HDup(kHalfOne)));
    }
    static uint16_t Scalar(uint16_t x, uint16_t, uint16_t) { return HDiv(x, HAdd(uint16_t(x & 0x7FFFu), kHalfOne)); }
};

// 18 Threshold
template<>
struct ActivationForm<18> {
    static float16x8_t Vector(float16x8_t x, float16x8_t a, float16x8_t) {
        return HSelect(vcgtq_f16(x, a), HDup(kHalfOne), HDup(kHalfZero));
    }
    static uint16_t Scalar(uint16_t x, uint16_t a, uint16_t) { return F(x) > F(a) ? kHalfOne : kHalfZero; }
};

// 19 ThrReLU
template<>
struct ActivationForm<19> {
    static float16x8_t Vector(float16x8_t x, float16x8_t a, float16x8_t) {
        return HSelect(vcgtq_f16(x, a), x, HDup(kHalfZero));
    }
    static uint16_t Scalar(uint16_t x, uint16_t a, uint16_t) { return F(x) > F(a) ? x : kHalfZero; }
};

// ---- Transcendental kinds: fp32 cores, rounded to half at fixed points ---------

// (e - 1) / (e + 1) in fp32, e = E(y + y): tanh(y).
inline float32x4_t TanhByExp(float32x4_t y) {
    const float32x4_t e = fp32::Exp(vaddq_f32(y, y));
    return vdivq_f32(vsubq_f32(e, vdupq_n_f32(1.f)), vaddq_f32(e, vdupq_n_f32(1.f)));
}

// 12 SELU
template<>
struct ActivationForm<12> {
    static float16x8_t Vector(float16x8_t x, float16x8_t a, float16x8_t b) {
        const uint16x8_t nonNegative = vcgeq_f16(x, HDup(kHalfZero));
        // Only the negative (and NaN) lanes need expm1.
        const float16x8_t m = InFloat(HSelect(nonNegative, HDup(kHalfZero), x),
                                      [](float32x4_t v) { return fp32::PerLane<fp32::Expm1OfNegative>(v); });
        return vmulq_f16(HSelect(nonNegative, x, vmulq_f16(m, a)), b);
    }
    static uint16_t Scalar(uint16_t x, uint16_t a, uint16_t b) {
        return F(x) >= 0.f ? HMul(x, b) : HMul(HMul(a, H(std::expm1(F(x)))), b);
    }
};

// 13 Sigmoid: the fp32 vector form on the widened input.
template<>
struct ActivationForm<13> {
    static float16x8_t Vector(float16x8_t x, float16x8_t, float16x8_t) {
        return InFloat(x, [](float32x4_t v) { return fp32::Reciprocal(fp32::OnePlusExp(vnegq_f32(v))); });
    }
    static uint16_t Scalar(uint16_t x, uint16_t, uint16_t) {
        return HDiv(kHalfOne, HAdd(H(std::exp(-F(x))), kHalfOne));
    }
};

// 14 SoftPlus; alpha (beta x) above beta x = 8.
template<>
struct ActivationForm<14> {
    static float16x8_t Vector(float16x8_t x, float16x8_t a, float16x8_t b) {
        const float16x8_t y = vmulq_f16(b, x);
        const float16x8_t e = InFloat(y, [](float32x4_t v) { return fp32::Exp(v); });
        const float16x8_t curve = vmulq_f16(InFloat(e, [](float32x4_t v) { return fp32::PerLane<fp32::Log1pOfNonNegative>(v); }), a);
        return HSelect(vcgtq_f16(y, HDup(kHalfSoftPlusLinearFrom)), vmulq_f16(a, y), curve);
    }
    static uint16_t Scalar(uint16_t x, uint16_t a, uint16_t b) {
        const uint16_t y = HMul(b, x);
        if (F(y) > F(kHalfSoftPlusLinearFrom)) return HMul(a, y);
        return HMul(H(std::log1p(F(H(std::exp(F(y)))))), a);
    }
};

// 16 Swish
template<>
struct ActivationForm<16> {
    static float16x8_t Vector(float16x8_t x, float16x8_t a, float16x8_t) {
        const float16x8_t e = InFloat(vmulq_f16(vnegq_f16(a), x), [](float32x4_t v) { return fp32::Exp(v); });
        return vdivq_f16(x, vaddq_f16(e, HDup(kHalfOne)));
    }
    static uint16_t Scalar(uint16_t x, uint16_t a, uint16_t) {
        return HDiv(x, HAdd(H(std::exp(F(HMul(a, HNeg(x))))), kHalfOne));
    }
};

// 17 Tanh
template<>
struct ActivationForm<17> {
    static float16x8_t Vector(float16x8_t x, float16x8_t a, float16x8_t b) {
        return vmulq_f16(InFloat(vmulq_f16(b, x), TanhByExp), a);
    }
    static uint16_t Scalar(uint16_t x, uint16_t a, uint16_t b) { return HMul(H(std::tanh(F(HMul(b, x)))), a); }
};

// u = (x + 0.044708252 x^3) 0.79785156 in half, the tanh argument of GELU.
inline float16x8_t GeluArgument(float16x8_t x) {
    const float16x8_t cube = vmulq_f16(vmulq_f16(x, x), x);
    return vmulq_f16(vfmaq_f16(x, cube, HDup(kHalfGeluCubic)), HDup(kHalfSqrtTwoOverPi));
}

// 20 GELU: tanh form in vector positions, erf form in scalar ones.
template<>
struct ActivationForm<20> {
    static float16x8_t Vector(float16x8_t x, float16x8_t, float16x8_t) {
        const float16x8_t h = vmulq_f16(x, HDup(kHalfHalf));
        return vmulq_f16(vaddq_f16(InFloat(GeluArgument(x), TanhByExp), HDup(kHalfOne)), h);
    }
    static uint16_t Scalar(uint16_t x, uint16_t, uint16_t) {
        const uint16_t h = HMul(x, kHalfHalf);
        return HMul(HAdd(H(std::erf(F(HMul(x, kHalfOneOverSqrtTwo)))), kHalfOne), h);
    }
};

// Approximate kinds; their scalar forms are the exact kinds'.

// 44 approximate SELU
template<>
struct ActivationForm<44> {
    static float16x8_t Vector(float16x8_t x, float16x8_t a, float16x8_t b) {
        const float16x8_t t = vmulq_f16(InFloat(x, fp32::ActivationForm<44>::FastExpm1), a);
        return vmulq_f16(HSelect(vcgeq_f16(x, HDup(kHalfZero)), x, t), b);
    }
    static uint16_t Scalar(uint16_t x, uint16_t a, uint16_t b) { return ActivationForm<12>::Scalar(x, a, b); }
};

// 45 approximate Sigmoid
template<>
struct ActivationForm<45> {
    static float16x8_t Vector(float16x8_t x, float16x8_t, float16x8_t) { return InFloat(x, fp32::FastSigmoid); }
    static uint16_t Scalar(uint16_t x, uint16_t a, uint16_t b) { return ActivationForm<13>::Scalar(x, a, b); }
};

// 46 approximate SoftPlus: the fast exponential rounded to half before the
// fast logarithm; linear above beta x = 8 as kind 14.
template<>
struct ActivationForm<46> {
    static float16x8_t Vector(float16x8_t x, float16x8_t a, float16x8_t b) {
        const float16x8_t y = vmulq_f16(b, x);
        const float16x8_t e = InFloat(y, [](float32x4_t v) {
            return fp32::FastSoftPlusExp(vmaxq_f32(vminq_f32(v, vdupq_n_f32(88.f)), vdupq_n_f32(-88.f)));
        });
        const float16x8_t curve = vmulq_f16(InFloat(e, fp32::FastSoftPlusLog), a);
        return HSelect(vcgtq_f16(y, HDup(kHalfSoftPlusLinearFrom)), vmulq_f16(a, y), curve);
    }
    static uint16_t Scalar(uint16_t x, uint16_t a, uint16_t b) { return ActivationForm<14>::Scalar(x, a, b); }
};

// 48 approximate Swish
template<>
struct ActivationForm<48> {
    static float16x8_t Vector(float16x8_t x, float16x8_t a, float16x8_t) {
        return vmulq_f16(InFloat(vmulq_f16(a, x), fp32::FastSigmoid), x);
    }
    static uint16_t Scalar(uint16_t x, uint16_t a, uint16_t b) { return ActivationForm<16>::Scalar(x, a, b); }
};

// 49 approximate Tanh
template<>
struct ActivationForm<49> {
    static float16x8_t Vector(float16x8_t x, float16x8_t a, float16x8_t b) {
        return vmulq_f16(InFloat(vmulq_f16(b, x), fp32::RationalTanh), a);
    }
    static uint16_t Scalar(uint16_t x, uint16_t a, uint16_t b) { return ActivationForm<17>::Scalar(x, a, b); }
};

// 52 approximate GELU
template<>
struct ActivationForm<52> {
    static float16x8_t Vector(float16x8_t x, float16x8_t, float16x8_t) {
        const float16x8_t h = vmulq_f16(x, HDup(kHalfHalf));
        return vmulq_f16(vaddq_f16(InFloat(GeluArgument(x), fp32::RationalTanh), HDup(kHalfOne)), h);
    }
    static uint16_t Scalar(uint16_t x, uint16_t a, uint16_t b) { return ActivationForm<20>::Scalar(x, a, b); }
};

// 9 PReLU: the slope w comes per element.
inline float16x8_t PReLUVector(float16x8_t x, float16x8_t w) {
    return HSelect(vcgeq_f16(x, HDup(kHalfZero)), x, vmulq_f16(x, w));
}
inline uint16_t PReLUScalar(uint16_t x, uint16_t w) {
    return F(x) >= 0.f ? x : HMul(x, w);
}

} // namespace
} // namespace fp16
} // namespace uarm
} // namespace kova
