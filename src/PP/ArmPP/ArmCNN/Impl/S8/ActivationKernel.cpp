// The int8 activation block kernels. Each kind has a vector value (on four
// dequantised lanes, the output scale folded into one multiplier per call)
// and a scalar value (the output scale applied by a true division); both
// are in output steps, before rounding and the output zero point.

#include "PP/ArmPP/ArmCNN/Impl/S8/ActivationKernel.h"

#include <cmath>
#include <cstddef>

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/ActivationKernel.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"

namespace kova {
namespace uarm {
namespace s8 {

namespace {

using fp32::ActivationForm;

// The constants of one block call: the scales, the kind's constants and the
// factors formed from them once (one fp32 division each).
struct Factors {
    float sIn, sOut, alpha, beta;
    float r;        // 1 / sOut
    float r6;       // 0.16666667 / sOut
    float alphaR;   // alpha / sOut
    float betaR;    // beta / sOut
    float halfR;    // 0.5 / sOut
    float sInAlpha; // sIn alpha
    float sInBeta;  // sIn beta
    float sInBeta2; // sIn (beta + beta)
    float negSIn;   // -sIn
    float negAlpha; // -alpha
};

Factors MakeFactors(const ArmPPAsymmQuantParam& in, const ArmPPAsymmQuantParam& out, float alpha, float beta) {
    Factors f;
    f.sIn = in.Scale;
    f.sOut = out.Scale;
    f.alpha = alpha;
    f.beta = beta;
    f.r = 1.f / out.Scale;
    f.r6 = fp32::kOneSixth / out.Scale;
    f.alphaR = alpha / out.Scale;
    f.betaR = beta / out.Scale;
    f.halfR = 0.5f / out.Scale;
    f.sInAlpha = in.Scale * alpha;
    f.sInBeta = in.Scale * beta;
    f.sInBeta2 = in.Scale * (beta + beta);
    f.negSIn = -in.Scale;
    f.negAlpha = -alpha;
    return f;
}

inline float32x4_t Dup(float v) {
    return vdupq_n_f32(v);
}

// The kinds whose value is the fp32 form of x = sIn qf scaled to output
// steps: vector form times 1 / sOut, scalar form divided by sOut.
template<int Kind>
struct ScaledForm {
    static float32x4_t Vector(float32x4_t qf, const Factors& f) {
        const float32x4_t x = vmulq_f32(Dup(f.sIn), qf);
        return vmulq_f32(ActivationForm<Kind>::Vector(x, Dup(f.alpha), Dup(f.beta)), Dup(f.r));
    }
    static float Scalar(float qf, const Factors& f) {
        return ActivationForm<Kind>::Scalar(f.sIn * qf, f.alpha, f.beta) / f.sOut;
    }
};

template<int Kind>
struct QuantForm : ScaledForm<Kind> {};

// 3 HardSigmoid: the scalar path folds sIn into alpha.
template<>
struct QuantForm<3> : ScaledForm<3> {
    static float Scalar(float qf, const Factors& f) {
        return std::fmax(std::fmin(std::fma(f.sInAlpha, qf, f.beta), 1.f), 0.f) / f.sOut;
    }
};

// 4 HardSwish
template<>
struct QuantForm<4> {
    static float32x4_t Vector(float32x4_t qf, const Factors& f) {
        const float32x4_t x = vmulq_f32(Dup(f.sIn), qf);
        const float32x4_t t = vminq_f32(vmaxq_f32(vfmaq_f32(Dup(f.beta), Dup(f.alpha), x), Dup(0.f)), Dup(1.f));
        return vmulq_f32(vmulq_f32(t, Dup(f.r)), x);
    }
    static float Scalar(float qf, const Factors& f) {
        const float x = f.sIn * qf;
        const float t = std::fmax(std::fmin(std::fma(x, f.alpha, f.beta), 1.f), 0.f);
        return (t * x) / f.sOut;
    }
};

// 5 HSigmoid: the 1/6 folded into the output factor.
template<>
struct QuantForm<5> {
    static float32x4_t Vector(float32x4_t qf, const Factors& f) {
        const float32x4_t y = vfmaq_f32(Dup(3.f), qf, Dup(f.sIn));
        return vmulq_f32(vminq_f32(vmaxq_f32(y, Dup(0.f)), Dup(6.f)), Dup(f.r6));
    }
    static float Scalar(float qf, const Factors& f) {
        return (std::fmin(std::fmax(std::fma(f.sIn, qf, 3.f), 0.f), 6.f) * fp32::kOneSixth) / f.sOut;
    }
};

// 6 HSwish
template<>
struct QuantForm<6> : ScaledForm<6> {
    static float32x4_t Vector(float32x4_t qf, const Factors& f) {
        const float32x4_t x = vmulq_f32(Dup(f.sIn), qf);
        const float32x4_t relu6 = vminq_f32(vmaxq_f32(vaddq_f32(x, Dup(3.f)), Dup(0.f)), Dup(6.f));
        return vmulq_f32(vmulq_f32(Dup(f.r6), relu6), x);
    }
};

// 8 Linear: the scalar path folds sIn into alpha.
template<>
struct QuantForm<8> : ScaledForm<8> {
    static float Scalar(float qf, const Factors& f) { return std::fma(f.sInAlpha, qf, f.beta) / f.sOut; }
};

// 12 SELU: beta folded into the output factor.
template<>
struct QuantForm<12> : ScaledForm<12> {
    static float32x4_t Vector(float32x4_t qf, const Factors& f) {
        const float32x4_t x = vmulq_f32(Dup(f.sIn), qf);
        const uint32x4_t nonNegative = vcgeq_f32(x, Dup(0.f));
        // Only the negative (and NaN) lanes need expm1.
        const float32x4_t m = fp32::PerLane<fp32::Expm1>(vbslq_f32(nonNegative, Dup(0.f), x));
        return vmulq_f32(vbslq_f32(nonNegative, x, vmulq_f32(Dup(f.alpha), m)), Dup(f.betaR));
    }
};

// 13 Sigmoid: the reciprocal's last Newton-Raphson step carries 1 / sOut.
template<>
struct QuantForm<13> {
    static float32x4_t Vector(float32x4_t qf, const Factors& f) {
        const float32x4_t x = vmulq_f32(Dup(f.sIn), qf);
        const float32x4_t d = fp32::OnePlusExp(vnegq_f32(x));
        float32x4_t r2 = vrecpeq_f32(d);
        r2 = vmulq_f32(r2, vrecpsq_f32(d, r2));
        r2 = vmulq_f32(r2, vrecpsq_f32(d, r2));
        return vmulq_f32(vmulq_f32(r2, Dup(f.r)), vrecpsq_f32(d, r2));
    }
    static float Scalar(float qf, const Factors& f) { return 1.f / std::fma(std::exp(f.negSIn * qf), f.sOut, f.sOut); }
};

// SoftPlus is linear above y = beta x = 20, where log(1 + e^y) equals y to
// fp32 precision: the clamped exponential would otherwise cap the value near
// 88.4 alpha and expf overflow.
constexpr float kSoftPlusLinearFrom = 20.f;

// 14 SoftPlus: alpha folded into the output factor.
template<>
struct QuantForm<14> {
    static float32x4_t Vector(float32x4_t qf, const Factors& f) {
        const float32x4_t y = vmulq_f32(Dup(f.sInBeta), qf);
        const float32x4_t curve = fp32::PerLane<fp32::Log1p>(fp32::Exp(y));
        const float32x4_t v = vbslq_f32(vcgtq_f32(y, Dup(kSoftPlusLinearFrom)), y, curve);
        return vmulq_f32(v, Dup(f.alphaR));
    }
    static float Scalar(float qf, const Factors& f) {
        const float y = f.sInBeta * qf;
        const float v = y > kSoftPlusLinearFrom ? y : std::log1p(std::exp(y));
        return (v * f.alpha) / f.sOut;
    }
};

// 15 SoftSign
template<>
struct QuantForm<15> {
    static float32x4_t Vector(float32x4_t qf, const Factors& f) {
        const float32x4_t x = vmulq_f32(Dup(f.sIn), qf);
        return vdivq_f32(vmulq_f32(x, Dup(f.r)), vaddq_f32(vabsq_f32(x), Dup(1.f)));
    }
    static float Scalar(float qf, const Factors& f) {
        const float x = f.sIn * qf;
        return x / std::fma(std::fabs(x), f.sOut, f.sOut);
    }
};

// 16 Swish
template<>
struct QuantForm<16> {
    static float32x4_t Vector(float32x4_t qf, const Factors& f) {
        const float32x4_t x = vmulq_f32(Dup(f.sIn), qf);
        return vdivq_f32(vmulq_f32(x, Dup(f.r)), fp32::OnePlusExp(vmulq_f32(x, Dup(f.negAlpha))));
    }
    static float Scalar(float qf, const Factors& f) {
        const float x = f.sIn * qf;
        return x / std::fma(std::exp(x * f.negAlpha), f.sOut, f.sOut);
    }
};

// 17 Tanh: alpha tanh(beta x) as (a' e - a') / (e + 1), a' = alpha / sOut,
// e = E(2 beta x); where a' e overflows, a' times the ratio.
template<>
struct QuantForm<17> {
    static float32x4_t Vector(float32x4_t qf, const Factors& f) {
        const float32x4_t a = Dup(f.alphaR);
        const float32x4_t e = fp32::Exp(vmulq_f32(Dup(f.sInBeta2), qf));
        const float32x4_t ePlusOne = vaddq_f32(e, Dup(1.f));
        const float32x4_t scaledNumerator = vfmaq_f32(vnegq_f32(a), a, e);
        const uint32x4_t overflow = vceqq_f32(vabsq_f32(scaledNumerator), Dup(INFINITY));
        const float32x4_t scaledRatio = vmulq_f32(a, vdivq_f32(vsubq_f32(e, Dup(1.f)), ePlusOne));
        return vbslq_f32(overflow, scaledRatio, vdivq_f32(scaledNumerator, ePlusOne));
    }
    static float Scalar(float qf, const Factors& f) { return (std::tanh(f.sInBeta * qf) * f.alpha) / f.sOut; }
};

// 18 Threshold: 1 / sOut above alpha.
template<>
struct QuantForm<18> : ScaledForm<18> {
    static float32x4_t Vector(float32x4_t qf, const Factors& f) {
        const float32x4_t x = vmulq_f32(Dup(f.sIn), qf);
        return vbslq_f32(vcgtq_f32(x, Dup(f.alpha)), Dup(f.r), Dup(0.f));
    }
};

// The tanh-form GELU argument's exponential: E(2 sqrt(2/pi) (x + 0.044715 x^3)).
inline float32x4_t GeluExp(float32x4_t x) {
    const float32x4_t cube = vmulq_f32(vmulq_f32(x, x), x);
    return fp32::Exp(vmulq_f32(vfmaq_f32(x, cube, Dup(0.044715f)), Dup(1.5957692f)));
}

// 20 GELU: h' (1 + tanh), h' = x / (2 sOut).
template<>
struct QuantForm<20> {
    static float32x4_t Vector(float32x4_t qf, const Factors& f) {
        const float32x4_t x = vmulq_f32(Dup(f.sIn), qf);
        const float32x4_t h = vmulq_f32(Dup(f.halfR), x);
        const float32x4_t e = GeluExp(x);
        return vfmaq_f32(h, h, vdivq_f32(vsubq_f32(e, Dup(1.f)), vaddq_f32(e, Dup(1.f))));
    }
    static float Scalar(float qf, const Factors& f) {
        const float x = f.sIn * qf;
        return (std::fma(std::erf(x * 0.70710677f), 0.5f, 0.5f) * x) / f.sOut;
    }
};

// 44 approximate SELU
template<>
struct QuantForm<44> {
    static float32x4_t Vector(float32x4_t qf, const Factors& f) {
        const float32x4_t x = vmulq_f32(Dup(f.sIn), qf);
        const float32x4_t negative = vmulq_f32(Dup(f.alpha), ActivationForm<44>::FastExpm1(x));
        return vmulq_f32(vbslq_f32(vcgeq_f32(x, Dup(0.f)), x, negative), Dup(f.betaR));
    }
    static float Scalar(float qf, const Factors& f) { return QuantForm<12>::Scalar(qf, f); }
};

// 45 approximate Sigmoid
template<>
struct QuantForm<45> {
    static float32x4_t Vector(float32x4_t qf, const Factors& f) {
        return vmulq_f32(fp32::FastSigmoid(vmulq_f32(Dup(f.sIn), qf)), Dup(f.r));
    }
    static float Scalar(float qf, const Factors& f) { return QuantForm<13>::Scalar(qf, f); }
};

// 46 approximate SoftPlus, linear above 20 as kind 14.
template<>
struct QuantForm<46> {
    static float32x4_t Vector(float32x4_t qf, const Factors& f) {
        const float32x4_t y = vmulq_f32(Dup(f.sInBeta), qf);
        const float32x4_t clamped = vmaxq_f32(vminq_f32(y, Dup(88.f)), Dup(-88.f));
        const float32x4_t curve = fp32::FastSoftPlusLog(fp32::FastSoftPlusExp(clamped));
        const float32x4_t v = vbslq_f32(vcgtq_f32(y, Dup(kSoftPlusLinearFrom)), y, curve);
        return vmulq_f32(v, Dup(f.alphaR));
    }
    static float Scalar(float qf, const Factors& f) { return QuantForm<14>::Scalar(qf, f); }
};

// 48 approximate Swish
template<>
struct QuantForm<48> {
    static float32x4_t Vector(float32x4_t qf, const Factors& f) {
        const float32x4_t x = vmulq_f32(Dup(f.sIn), qf);
        return vmulq_f32(vmulq_f32(x, Dup(f.r)), fp32::FastSigmoid(vmulq_f32(x, Dup(f.alpha))));
    }
    static float Scalar(float qf, const Factors& f) { return QuantForm<16>::Scalar(qf, f); }
};

// 49 approximate Tanh
template<>
struct QuantForm<49> {
    static float32x4_t Vector(float32x4_t qf, const Factors& f) {
        return vmulq_f32(fp32::RationalTanh(vmulq_f32(Dup(f.sInBeta), qf)), Dup(f.alphaR));
    }
    static float Scalar(float qf, const Factors& f) { return QuantForm<17>::Scalar(qf, f); }
};

// 52 approximate GELU: the fp32 form with 0.5 / sOut in place of 0.5.
template<>
struct QuantForm<52> {
    static float32x4_t Vector(float32x4_t qf, const Factors& f) {
        const float32x4_t x = vmulq_f32(Dup(f.sIn), qf);
        const float32x4_t cubic = vfmaq_f32(x, vmulq_f32(vmulq_f32(x, x), x), Dup(0.044715f));
        const float32x4_t g = vmulq_f32(cubic, Dup(0.7978846f));
        float32x4_t t = vaddq_f32(fp32::RationalTanhCore(vmulq_f32(cubic, Dup(10.056356f)), g), Dup(1.f));
        t = vbslq_f32(vcleq_f32(g, Dup(-4.f)), Dup(0.f), t);
        t = vbslq_f32(vcltq_f32(g, Dup(4.f)), t, Dup(2.f)); // NaN: 2
        return vmulq_f32(vmulq_f32(Dup(f.halfR), x), t);
    }
    static float Scalar(float qf, const Factors& f) { return QuantForm<20>::Scalar(qf, f); }
};

// ---- Requantisation -------------------------------------------------------------

// The output bounds of one call: the bit depth's range, one higher at the
// bottom when the range is narrow.
struct Bounds {
    int lo, hi;
};

template<int Bits>
Bounds MakeBounds(const ArmPPQuantRange& outputRange) {
    constexpr int kHi = (1 << (Bits - 1)) - 1;
    constexpr int kLo = -(1 << (Bits - 1));
    return {outputRange.NarrowRange ? kLo + 1 : kLo, kHi};
}

// q - zIn of 8 bytes as two float vectors (exact: the difference lies in
// [-255, 255]).
struct Dequantised {
    float32x4_t low, high;
};
__attribute__((always_inline)) inline Dequantised Dequantise(const signed char* s, int16x8_t zIn) {
    const int16x8_t d = vsubq_s16(vmovl_s8(vld1_s8(reinterpret_cast<const int8_t*>(s))), zIn);
    return {vcvtq_f32_s32(vmovl_s16(vget_low_s16(d))), vcvtq_f32_s32(vmovl_s16(vget_high_s16(d)))};
}

// Rounds to nearest (ties to even; NaN gives 0), adds zOut without wrap and
// limits to the bounds.
__attribute__((always_inline)) inline int8x8_t Requantise(float32x4_t low, float32x4_t high, int16x8_t zOut,
                                                          int8x8_t lo, int8x8_t hi) {
    const int16x8_t n = vcombine_s16(vqmovn_s32(vcvtnq_s32_f32(low)), vqmovn_s32(vcvtnq_s32_f32(high)));
    const int8x8_t q = vqmovn_s16(vqaddq_s16(n, zOut));
    return vmin_s8(vmax_s8(q, lo), hi);
}

inline signed char RequantiseScalar(float v, int zOut, const Bounds& bounds) {
    float rounded = std::nearbyint(v);
    if (std::isnan(rounded)) rounded = 0.f;
    // Far outside any int8 range: limit before the conversion to int.
    rounded = std::fmin(std::fmax(rounded, -1024.f), 1024.f);
    const int q = static_cast<int>(rounded) + zOut;
    return static_cast<signed char>(q < bounds.lo ? bounds.lo : (q > bounds.hi ? bounds.hi : q));
}

// One call's constants in registers.
struct VectorConsts {
    int16x8_t zIn, zOut;
    int8x8_t lo, hi;
};
inline VectorConsts MakeVectorConsts(const ArmPPAsymmQuantParam& in, const ArmPPAsymmQuantParam& out, const Bounds& b) {
    return {vdupq_n_s16(in.ZeroPoint), vdupq_n_s16(out.ZeroPoint), vdup_n_s8(static_cast<int8_t>(b.lo)),
            vdup_n_s8(static_cast<int8_t>(b.hi))};
}

template<typename Form>
__attribute__((always_inline)) inline void VectorGroup(const signed char* s, signed char* d, const VectorConsts& c,
                                                       const Factors& f) {
    const Dequantised x = Dequantise(s, c.zIn);
    const int8x8_t q = Requantise(Form::Vector(x.low, f), Form::Vector(x.high, f), c.zOut, c.lo, c.hi);
    vst1_s8(reinterpret_cast<int8_t*>(d), q);
}

// Every vector-path result is a function of the input byte alone: a call
// over many elements computes the 256 results once and looks the bytes up,
// 16 at a time, which gives the same bytes at a fraction of the work.
constexpr int64_t kTableFromElements = 1024;

struct Table {
    int8x16x4_t quarter[4]; // results for the bytes 0-63, 64-127, ... of q + 128
};

template<typename Form>
void BuildTable(Table& table, const VectorConsts& c, const Factors& f) {
    alignas(16) signed char codes[256];
    alignas(16) signed char results[256];
    for (int i = 0; i < 256; ++i) codes[i] = static_cast<signed char>(i - 128);
    for (int i = 0; i < 256; i += 8) VectorGroup<Form>(codes + i, results + i, c, f);
    for (int k = 0; k < 4; ++k) {
        for (int m = 0; m < 4; ++m)
            table.quarter[k].val[m] = vld1q_s8(reinterpret_cast<const int8_t*>(results + 64 * k + 16 * m));
    }
}

__attribute__((always_inline)) inline void LookUp16(const Table& table, const signed char* s, signed char* d) {
    const uint8x16_t index = veorq_u8(vld1q_u8(reinterpret_cast<const uint8_t*>(s)), vdupq_n_u8(0x80));
    int8x16_t r = vqtbl4q_s8(table.quarter[0], index);
    r = vqtbx4q_s8(r, table.quarter[1], vsubq_u8(index, vdupq_n_u8(64)));
    r = vqtbx4q_s8(r, table.quarter[2], vsubq_u8(index, vdupq_n_u8(128)));
    r = vqtbx4q_s8(r, table.quarter[3], vsubq_u8(index, vdupq_n_u8(192)));
    vst1q_s8(reinterpret_cast<int8_t*>(d), r);
}

template<int Kind, int Bits>
void RunRows(int outerSize, int innerSize, const signed char* src, int srcRowStride, const ArmPPAsymmQuantParam& in,
             signed char* dst, int dstRowStride, const ArmPPAsymmQuantParam& out, const ArmPPQuantRange& outputRange,
             float alpha, float beta) {
    using Form = QuantForm<Kind>;
    const Factors f = MakeFactors(in, out, alpha, beta);
    const Bounds bounds = MakeBounds<Bits>(outputRange);
    const VectorConsts c = MakeVectorConsts(in, out, bounds);
    const int zIn = in.ZeroPoint, zOut = out.ZeroPoint;
    const int sixteens = innerSize / 16 * 16;
    const bool useTable = static_cast<int64_t>(outerSize) * sixteens >= kTableFromElements;
    Table table;
    if (useTable) BuildTable<Form>(table, c, f);
    for (int r = 0; r < outerSize; ++r) {
        const signed char* s = src + static_cast<ptrdiff_t>(r) * srcRowStride;
        signed char* d = dst + static_cast<ptrdiff_t>(r) * dstRowStride;
        int j = 0;
        if (useTable) {
            for (; j < sixteens; j += 16) LookUp16(table, s + j, d + j);
        } else {
            for (; j < sixteens; j += 16) {
                VectorGroup<Form>(s + j, d + j, c, f);
                VectorGroup<Form>(s + j + 8, d + j + 8, c, f);
            }
        }
        if (j + 8 <= innerSize) {
            VectorGroup<Form>(s + j, d + j, c, f);
            j += 8;
        }
        for (; j < innerSize; ++j)
            d[j] = RequantiseScalar(Form::Scalar(static_cast<float>(s[j] - zIn), f), zOut, bounds);
    }
}

// PReLU: four rows share each load of 8 slopes; the rows left over (and the
// columns past the last group of 8) take the scalar path.
template<int Bits>
void RunPReLURows(int outerSize, int innerSize, const signed char* src, int srcRowStride,
                  const ArmPPAsymmQuantParam& in, signed char* dst, int dstRowStride, const ArmPPAsymmQuantParam& out,
                  const ArmPPQuantRange& outputRange, int actWeightCount, const float* weights) {
    const Factors f = MakeFactors(in, out, 0.f, 0.f);
    const Bounds bounds = MakeBounds<Bits>(outputRange);
    const VectorConsts c = MakeVectorConsts(in, out, bounds);
    const int zIn = in.ZeroPoint, zOut = out.ZeroPoint;
    const bool shared = actWeightCount == 1;
    const float32x4_t sIn = Dup(f.sIn), rOut = Dup(f.r);
    auto scalar = [&](signed char q, int j) {
        const float x = f.sIn * static_cast<float>(q - zIn);
        return RequantiseScalar(fp32::PReLUScalar(x, weights[shared ? 0 : j]) / f.sOut, zOut, bounds);
    };
    const int vectorEnd = innerSize / 8 * 8;
    int r = 0;
    for (; r + 4 <= outerSize; r += 4) {
        for (int j = 0; j < vectorEnd; j += 8) {
            const float32x4_t wLow = shared ? Dup(weights[0]) : vld1q_f32(weights + j);
            const float32x4_t wHigh = shared ? wLow : vld1q_f32(weights + j + 4);
            for (int k = 0; k < 4; ++k) {
                const Dequantised x = Dequantise(src + static_cast<ptrdiff_t>(r + k) * srcRowStride + j, c.zIn);
                const float32x4_t low = vmulq_f32(fp32::PReLUVector(vmulq_f32(sIn, x.low), wLow), rOut);
                const float32x4_t high = vmulq_f32(fp32::PReLUVector(vmulq_f32(sIn, x.high), wHigh), rOut);
                vst1_s8(reinterpret_cast<int8_t*>(dst + static_cast<ptrdiff_t>(r + k) * dstRowStride + j),
                        Requantise(low, high, c.zOut, c.lo, c.hi));
            }
        }
        for (int j = vectorEnd; j < innerSize; ++j) {
            for (int k = 0; k < 4; ++k) {
                const ptrdiff_t row = static_cast<ptrdiff_t>(r + k);
                dst[row * dstRowStride + j] = scalar(src[row * srcRowStride + j], j);
            }
        }
    }
    for (; r < outerSize; ++r) {
        for (int j = 0; j < innerSize; ++j)
            dst[static_cast<ptrdiff_t>(r) * dstRowStride + j] =
                scalar(src[static_cast<ptrdiff_t>(r) * srcRowStride + j], j);
    }
}

} // namespace

template<int Kind, int Bits>
void ImplArmCNNActivationKernel_Block<Kind, Bits>::Invoke(int outerSize, int innerSize, const signed char* src,
                                                          int srcRowStride, const ArmPPAsymmQuantParam& inputParam,
                                                          signed char* dst, int dstRowStride,
                                                          const ArmPPAsymmQuantParam& outputParam,
                                                          const ArmPPQuantRange& outputRange, float alpha, float beta,
                                                          int actWeightCount, const float* actWeights) {
    if constexpr (Kind == ArmCNNActivationKindPReLU) {
        (void)alpha;
        (void)beta;
        RunPReLURows<Bits>(outerSize, innerSize, src, srcRowStride, inputParam, dst, dstRowStride, outputParam,
                           outputRange, actWeightCount, actWeights);
    } else {
        (void)actWeightCount;
        (void)actWeights;
        RunRows<Kind, Bits>(outerSize, innerSize, src, srcRowStride, inputParam, dst, dstRowStride, outputParam,
                            outputRange, alpha, beta);
    }
}

// clang-format off
#define KV_S8_KINDS(X, bits) \
    X(1, bits) X(2, bits) X(3, bits) X(4, bits) X(5, bits) X(6, bits) X(7, bits) X(8, bits) X(9, bits) X(10, bits) \
    X(11, bits) X(12, bits) X(13, bits) X(14, bits) X(15, bits) X(16, bits) X(17, bits) X(18, bits) X(19, bits) \
    X(20, bits) X(44, bits) X(45, bits) X(46, bits) X(48, bits) X(49, bits) X(52, bits)
// clang-format on

#define KV_INSTANTIATE(kind, bits) template struct ImplArmCNNActivationKernel_Block<kind, bits>;
KV_S8_KINDS(KV_INSTANTIATE, 8)
KV_S8_KINDS(KV_INSTANTIATE, 7)
#undef KV_INSTANTIATE

namespace {
template<int Bits>
ActivationBlockFunction SelectForBits(int actKind) {
    switch (actKind) {
#define KV_CASE(kind, bits)                                                                                            \
    case kind: return &ImplArmCNNActivationKernel_Block<kind, bits>::Invoke;
        KV_S8_KINDS(KV_CASE, Bits)
#undef KV_CASE
    default: break;
    }
    return nullptr;
}
} // namespace

#undef KV_S8_KINDS

ActivationBlockFunction SelectActivationBlockFunction(int actKind, int bitDepth) {
    if (actKind == ArmCNNActivationKindNone) return nullptr;
    if (bitDepth == 8) {
        if (!IsActivationKindSupported_s8(actKind)) KV_CHECK(false);
        return SelectForBits<8>(actKind);
    }
    if (bitDepth == 7) {
        if (!IsActivationKindSupported_s8(actKind)) KV_CHECK(false);
        return SelectForBits<7>(actKind);
    }
    return nullptr;
}

} // namespace s8
} // namespace uarm
} // namespace kova
