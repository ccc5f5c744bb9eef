#pragma once

// The fp16 front of the LSTM layer (UArmRNNLSTM_f.h for the semantics and
// layouts), at the end of this file, and the recurrent cells' per-gate
// activations (the ONNX recurrent activation functions), shared by the GRU
// and LSTM cells: for each kind a scalar form
// for single hidden units and a NEON form for blocks of four, both taking
// (x, alpha, beta, unused) so that a cell can keep them in function tables.
//
// The NEON forms make no library calls: Sigmoid, SoftPlus and Tanh use the
// polynomial exponential ExpApprox, SELU the exponential-minus-one
// Expm1Approx and SoftPlus the logarithm Log1pApprox below. Every step of
// those is fixed (clamps, constants, fused multiply-adds and their nesting),
// so their results are reproducible bit for bit. The scalar forms call the C
// library.

#include <cmath>
#include <cstdint>

#include "Foundation/KvFloat.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/ActivationMath.h"
#include "PP/ArmPP/ArmRNN/UArmRNNLSTM_f.h"

namespace kova {
namespace uarm {
namespace fp32 {

using ArmRNNActivationScalarFn = float (*)(float, float, float, float);
using ArmRNNActivationNeonFn = float32x4_t (*)(float32x4_t, float32x4_t, float32x4_t, float32x4_t);

namespace rnnmath {

inline float32x4_t Splat(uint32_t bits) {
    return vreinterpretq_f32_u32(vdupq_n_u32(bits));
}

// The two factors of exp(t), the polynomial y (in [1, 2)) and 2^n, after the
// argument is clamped to +-88.3762589 so that 2^n stays a finite normal.
struct ExpFactors {
    float32x4_t y;
    float32x4_t pow2n;
};

inline ExpFactors ExpApproxFactors(float32x4_t t) {
    t = vmaxq_f32(vminq_f32(t, Splat(0x42B0C0A5u)), Splat(0xC2B0C0A5u));
    // n = floor(t log2 e + 1/2): truncation, one less where it rounded up.
    const float32x4_t fx = vfmaq_f32(vdupq_n_f32(0.5f), t, Splat(0x3FB8AA3Bu));
    const float32x4_t truncated = vcvtq_f32_s32(vcvtq_s32_f32(fx));
    const uint32x4_t roundedUp = vcgtq_f32(truncated, fx);
    const float32x4_t n =
        vsubq_f32(truncated, vreinterpretq_f32_u32(vandq_u32(roundedUp, vreinterpretq_u32_f32(vdupq_n_f32(1.f)))));
    // One reduction by ln 2 (no second constant): r in about [-ln2/2, ln2/2].
    const float32x4_t r = vfmsq_f32(t, n, Splat(0x3F317218u));
    float32x4_t p = vfmaq_f32(Splat(0x3AB743CEu), r, Splat(0x39506967u));
    p = vfmaq_f32(Splat(0x3C088908u), r, p);
    p = vfmaq_f32(Splat(0x3D2AA9C1u), r, p);
    p = vfmaq_f32(Splat(0x3E2AAAAAu), r, p);
    p = vfmaq_f32(vdupq_n_f32(0.5f), r, p);
    // 1 + r + r^2 p, evaluated left to right with the last product fused.
    const float32x4_t r2 = vmulq_f32(r, r);
    ExpFactors factors;
    factors.y = vfmaq_f32(vaddq_f32(vdupq_n_f32(1.f), r), r2, p);
    factors.pow2n = vreinterpretq_f32_s32(
        vaddq_s32(vshlq_n_s32(vcvtq_s32_f32(n), 23), vreinterpretq_s32_f32(vdupq_n_f32(1.f))));
    return factors;
}

// exp(t) to a few ulps for |t| <= 88.376; beyond, the value at the clamp.
inline float32x4_t ExpApprox(float32x4_t t) {
    const ExpFactors f = ExpApproxFactors(t);
    return vmulq_f32(f.y, f.pow2n);
}

// 1/d: the hardware estimate refined by three Newton-Raphson steps.
inline float32x4_t ReciprocalRefined(float32x4_t d) {
    float32x4_t s = vrecpeq_f32(d);
    s = vmulq_f32(s, vrecpsq_f32(d, s));
    s = vmulq_f32(s, vrecpsq_f32(d, s));
    s = vmulq_f32(s, vrecpsq_f32(d, s));
    return s;
}

// 1/(1 + exp(-x)); the clamp of ExpApprox keeps the denominator finite, so
// x = +-100 gives values within rounding of 1 and 0.
inline float32x4_t SigmoidApprox(float32x4_t x) {
    const ExpFactors f = ExpApproxFactors(vnegq_f32(x));
    return ReciprocalRefined(vfmaq_f32(vdupq_n_f32(1.f), f.y, f.pow2n));
}

// alpha tanh(beta x) as (alpha e - alpha) / (e + 1), e = ExpApprox(2 beta x).
// alpha e overflows for |alpha| above about 1.41 when e is near its clamp:
// those lanes scale the ratio (e - 1) / (e + 1) by alpha instead.
inline float32x4_t ScaledTanhApprox(float32x4_t x, float32x4_t alpha, float32x4_t beta) {
    const float32x4_t e = ExpApprox(vmulq_f32(vaddq_f32(beta, beta), x));
    const float32x4_t ePlusOne = vaddq_f32(e, vdupq_n_f32(1.f));
    const float32x4_t scaledNumerator = vfmaq_f32(vnegq_f32(alpha), alpha, e);
    const uint32x4_t overflow = vceqq_f32(vabsq_f32(scaledNumerator), vdupq_n_f32(INFINITY));
    const float32x4_t scaledRatio = vmulq_f32(alpha, vdivq_f32(vsubq_f32(e, vdupq_n_f32(1.f)), ePlusOne));
    return vbslq_f32(overflow, scaledRatio, vdivq_f32(scaledNumerator, ePlusOne));
}

// log(1 + e) for e = ExpApprox(.) >= 0: e - e^2/2 below 2^-7, else the
// exponent of 1 + e plus a cubic in its mantissa. e <= -1 (and NaN) gives
// -inf.
inline float32x4_t Log1pApprox(float32x4_t e) {
    const float32x4_t small = vfmaq_f32(e, vmulq_f32(e, e), vdupq_n_f32(-0.5f));
    const float32x4_t u = vaddq_f32(vdupq_n_f32(1.f), e);
    const uint32x4_t uBits = vreinterpretq_u32_f32(u);
    const float32x4_t exponent = vcvtq_f32_u32(vandq_u32(vshrq_n_u32(uBits, 23), vdupq_n_u32(0xFF)));
    const float32x4_t m =
        vreinterpretq_f32_u32(vorrq_u32(vandq_u32(uBits, vdupq_n_u32(0x007FFFFFu)), vdupq_n_u32(0x3F800000u)));
    float32x4_t g = vfmaq_f32(Splat(0xBF86A3D7u), m, Splat(0x3E220BF3u));
    g = vfmaq_f32(Splat(0x40431089u), m, g);
    g = vfmaq_f32(exponent, m, g);
    float32x4_t result = vfmaq_f32(Splat(0xC2B30B81u), Splat(0x3F317218u), g);
    result = vbslq_f32(vcleq_f32(u, vdupq_n_f32(0.f)), Splat(0xFFFFFFFFu), result);
    const uint32x4_t tiny =
        vcleq_u32(vandq_u32(vreinterpretq_u32_f32(e), vdupq_n_u32(0x7C000000u)), vdupq_n_u32(0x3BFFFFFFu));
    result = vbslq_f32(tiny, small, result);
    return vbslq_f32(vcgtq_f32(e, vdupq_n_f32(-1.f)), result, vdupq_n_f32(-INFINITY));
}

// exp(x) - 1 for x < 0 (the argument clamped to +-88) as 2^n - 1 + 2^n q,
// q a cubic for 2^f - 1 in the fraction f of x/ln2; below 2^-9 in magnitude
// x itself. 2^n q is formed by adding n to q's exponent field; far below zero
// (x under about -79) that sum would borrow into the sign and exponent bits
// and give NaN or a huge negative value, while 2^n q is then below the float
// range of the result: those lanes take 0 for it, leaving 2^n - 1 = -1.
inline float32x4_t Expm1Approx(float32x4_t x) {
    const float32x4_t v = vmaxq_f32(vminq_f32(x, Splat(0x42B00000u)), Splat(0xC2B00000u));
    const int32x4_t k = vcvtq_s32_f32(vmulq_f32(v, Splat(0x4B38AA3Bu)));
    const int32x4_t nb = vandq_s32(k, vdupq_n_s32(static_cast<int32_t>(0xFF800000u)));
    const float32x4_t f = vcvtq_f32_s32(vandq_s32(k, vdupq_n_s32(0x007FFFFF)));
    const float32x4_t fs = vmulq_f32(f, Splat(0x34000000u));
    float32x4_t q = vfmaq_f32(Splat(0x3E65B8F5u), f, Splat(0x322235D5u));
    q = vfmaq_f32(Splat(0x3F324B08u), fs, q);
    q = vfmaq_f32(Splat(0xB8E077A1u), fs, q);
    const float32x4_t pow2n = vreinterpretq_f32_s32(vaddq_s32(nb, vdupq_n_s32(0x3F800000)));
    const int32x4_t qExponent = vandq_s32(vshrq_n_s32(vreinterpretq_s32_f32(q), 23), vdupq_n_s32(0xFF));
    const uint32x4_t inField = vcgtq_s32(vaddq_s32(qExponent, vshrq_n_s32(nb, 23)), vdupq_n_s32(0));
    const float32x4_t scaledQ =
        vbslq_f32(inField, vreinterpretq_f32_s32(vaddq_s32(nb, vreinterpretq_s32_f32(q))), vdupq_n_f32(0.f));
    const float32x4_t result = vaddq_f32(vsubq_f32(pow2n, vdupq_n_f32(1.f)), scaledQ);
    const uint32x4_t tiny =
        vcleq_u32(vandq_u32(vreinterpretq_u32_f32(v), vdupq_n_u32(0x7F000000u)), vdupq_n_u32(0x3AFFFFFFu));
    return vbslq_f32(tiny, v, result);
}

// SoftPlus is linear above beta x = 20: log(1 + e^y) equals y to float
// precision there, while the clamped exponential would stop near 88.4 and
// the library's expf overflow.
constexpr float kSoftPlusLinearFrom = 20.f;

} // namespace rnnmath

// The scalar form of kind K: K(x, alpha, beta, unused).
template<int K>
struct ImplArmRNNActivationKernel_WithoutNeon;
// The NEON form of kind K on four lanes.
template<int K>
struct ImplArmRNNActivationKernel_WithNeon;

// 3 HardSigmoid
template<>
struct ImplArmRNNActivationKernel_WithoutNeon<3> {
    static float Invoke(float x, float a, float b, float) { return MaxNum(MinNum(std::fma(a, x, b), 1.f), 0.f); }
};
template<>
struct ImplArmRNNActivationKernel_WithNeon<3> {
    static float32x4_t Invoke(float32x4_t x, float32x4_t a, float32x4_t b, float32x4_t) {
        return vminq_f32(vmaxq_f32(vfmaq_f32(b, a, x), vdupq_n_f32(0.f)), vdupq_n_f32(1.f));
    }
};

// 7 LeakyReLU
template<>
struct ImplArmRNNActivationKernel_WithoutNeon<7> {
    static float Invoke(float x, float a, float, float) { return x >= 0.f ? x : a * x; }
};
template<>
struct ImplArmRNNActivationKernel_WithNeon<7> {
    static float32x4_t Invoke(float32x4_t x, float32x4_t a, float32x4_t, float32x4_t) {
        return vbslq_f32(vcgeq_f32(x, vdupq_n_f32(0.f)), x, vmulq_f32(a, x));
    }
};

// 8 Linear
template<>
struct ImplArmRNNActivationKernel_WithoutNeon<8> {
    static float Invoke(float x, float a, float b, float) { return std::fma(a, x, b); }
};
template<>
struct ImplArmRNNActivationKernel_WithNeon<8> {
    static float32x4_t Invoke(float32x4_t x, float32x4_t a, float32x4_t b, float32x4_t) {
        return vfmaq_f32(b, a, x);
    }
};

// 10 ReLU
template<>
struct ImplArmRNNActivationKernel_WithoutNeon<10> {
    static float Invoke(float x, float, float, float) { return MaxNum(x, 0.f); }
};
template<>
struct ImplArmRNNActivationKernel_WithNeon<10> {
    static float32x4_t Invoke(float32x4_t x, float32x4_t, float32x4_t, float32x4_t) {
        return vmaxq_f32(x, vdupq_n_f32(0.f));
    }
};

// 12 SELU
template<>
struct ImplArmRNNActivationKernel_WithoutNeon<12> {
    static float Invoke(float x, float a, float b, float) { return (x >= 0.f ? x : a * std::expm1(x)) * b; }
};
template<>
struct ImplArmRNNActivationKernel_WithNeon<12> {
    static float32x4_t Invoke(float32x4_t x, float32x4_t a, float32x4_t b, float32x4_t) {
        const float32x4_t negative = vmulq_f32(a, rnnmath::Expm1Approx(x));
        return vmulq_f32(vbslq_f32(vcgeq_f32(x, vdupq_n_f32(0.f)), x, negative), b);
    }
};

// 13 Sigmoid
template<>
struct ImplArmRNNActivationKernel_WithoutNeon<13> {
    static float Invoke(float x, float, float, float) { return 1.f / (std::exp(-x) + 1.f); }
};
template<>
struct ImplArmRNNActivationKernel_WithNeon<13> {
    static float32x4_t Invoke(float32x4_t x, float32x4_t, float32x4_t, float32x4_t) {
        return rnnmath::SigmoidApprox(x);
    }
};

// 14 SoftPlus: alpha log(1 + exp(beta x)), alpha (beta x) above beta x = 20.
template<>
struct ImplArmRNNActivationKernel_WithoutNeon<14> {
    static float Invoke(float x, float a, float b, float) {
        const float y = b * x;
        return y > rnnmath::kSoftPlusLinearFrom ? a * y : a * std::log1p(std::exp(y));
    }
};
template<>
struct ImplArmRNNActivationKernel_WithNeon<14> {
    static float32x4_t Invoke(float32x4_t x, float32x4_t a, float32x4_t b, float32x4_t) {
        const float32x4_t y = vmulq_f32(b, x);
        const float32x4_t curve = vmulq_f32(a, rnnmath::Log1pApprox(rnnmath::ExpApprox(y)));
        return vbslq_f32(vcgtq_f32(y, vdupq_n_f32(rnnmath::kSoftPlusLinearFrom)), vmulq_f32(a, y), curve);
    }
};

// 15 SoftSign
template<>
struct ImplArmRNNActivationKernel_WithoutNeon<15> {
    static float Invoke(float x, float, float, float) { return x / (std::fabs(x) + 1.f); }
};
template<>
struct ImplArmRNNActivationKernel_WithNeon<15> {
    static float32x4_t Invoke(float32x4_t x, float32x4_t, float32x4_t, float32x4_t) {
        return vdivq_f32(x, vaddq_f32(vabsq_f32(x), vdupq_n_f32(1.f)));
    }
};

// 17 Tanh: alpha tanh(beta x).
template<>
struct ImplArmRNNActivationKernel_WithoutNeon<17> {
    static float Invoke(float x, float a, float b, float) { return a * std::tanh(b * x); }
};
template<>
struct ImplArmRNNActivationKernel_WithNeon<17> {
    static float32x4_t Invoke(float32x4_t x, float32x4_t a, float32x4_t b, float32x4_t) {
        return rnnmath::ScaledTanhApprox(x, a, b);
    }
};

// 19 ThresholdedReLU: x above alpha, else +0.
template<>
struct ImplArmRNNActivationKernel_WithoutNeon<19> {
    static float Invoke(float x, float a, float, float) { return x > a ? x : 0.f; }
};
template<>
struct ImplArmRNNActivationKernel_WithNeon<19> {
    static float32x4_t Invoke(float32x4_t x, float32x4_t a, float32x4_t, float32x4_t) {
        return vbslq_f32(vcgtq_f32(x, a), x, vdupq_n_f32(0.f));
    }
};

// The two forms of `kind`; false (both null) for a kind without recurrent
// kernels (only 3, 7, 8, 10, 12, 13, 14, 15, 17 and 19 have them).
inline bool ArmRNNActivationKernelsOf(int kind, ArmRNNActivationScalarFn& scalar, ArmRNNActivationNeonFn& neon) {
#define KOVA_RNN_ACTIVATION_CASE(K)                                                                                    \
    case K:                                                                                                            \
        scalar = &ImplArmRNNActivationKernel_WithoutNeon<K>::Invoke;                                                   \
        neon = &ImplArmRNNActivationKernel_WithNeon<K>::Invoke;                                                        \
        return true;
    switch (kind) {
        KOVA_RNN_ACTIVATION_CASE(3)
        KOVA_RNN_ACTIVATION_CASE(7)
        KOVA_RNN_ACTIVATION_CASE(8)
        KOVA_RNN_ACTIVATION_CASE(10)
        KOVA_RNN_ACTIVATION_CASE(12)
        KOVA_RNN_ACTIVATION_CASE(13)
        KOVA_RNN_ACTIVATION_CASE(14)
        KOVA_RNN_ACTIVATION_CASE(15)
        KOVA_RNN_ACTIVATION_CASE(17)
        KOVA_RNN_ACTIVATION_CASE(19)
    default:
        scalar = nullptr;
        neon = nullptr;
        return false;
    }
#undef KOVA_RNN_ACTIVATION_CASE
}

} // namespace fp32

// The fp16 front: every value array, the clip included, is widened to fp32,
// the fp32 implementation runs, and Y, Y_h and Y_c are narrowed back (round
// to nearest even). The work is plain fp32 between conversions, so it needs
// no half arithmetic from the processor.
template<>
class ArmRNNLSTM<KvFloat::Float16> {
public:
    using Half = KvFloat::Float16;

    ArmRNNLSTM();
    ~ArmRNNLSTM();
    ArmRNNLSTM(const ArmRNNLSTM&) = delete;
    ArmRNNLSTM& operator=(const ArmRNNLSTM&) = delete;

    bool Create(CreationContext& context, int batchSize, int seqLength, const int* activationKinds,
                const Half* alphas, const Half* betas, const Half* W, const Half* R, const Half* bias,
                const Half* peephole, bool useForget, bool hasClip, Half clip, int direction, int hiddenSize,
                int inputSize, int exact);
    bool Execute(ExecutionContext& context, int seqLength, int batchSize, const int* seqLens, const Half* initialH,
                 const Half* initialC, Half* Y, Half* Y_h, Half* Y_c, const Half* X) const;
    void Destroy();
    bool IsCreated() const { return static_cast<bool>(mPtr); }

    fp32::ImplArmRNNLSTM* GetImplementation() const { return mPtr.Get(); }

private:
    KvSmartPointer::UniquePtr<fp32::ImplArmRNNLSTM, KvSmartPointer::DisposerDelete> mPtr;
};

} // namespace uarm
} // namespace kova
