#pragma once

// The fp32 forms of each activation kind: the vector form computed on a full
// NEON register of four lanes, and the scalar form computed on the single
// elements left at the end of a row. The two agree on ordinary inputs; they
// differ on NaN where the vector min/max propagate it and fminf/fmaxf do not.

#include <cmath>

#include "Foundation/Platform/ARM/KvNeon.h"

namespace kova {
namespace uarm {
namespace fp32 {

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
    static float Scalar(float x, float a, float b) { return std::fmax(a, std::fmin(x, b)); }
};

// 3 HardSigmoid: alpha slope, beta offset.
template<>
struct ActivationForm<3> {
    static float32x4_t Vector(float32x4_t x, float32x4_t a, float32x4_t b) {
        return vminq_f32(vmaxq_f32(vfmaq_f32(b, a, x), vdupq_n_f32(0.f)), vdupq_n_f32(1.f));
    }
    static float Scalar(float x, float a, float b) { return std::fmax(std::fmin(std::fma(a, x, b), 1.f), 0.f); }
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
    static float Scalar(float x, float, float) { return std::fmin(std::fmax(x + 3.f, 0.f), 6.f) * kOneSixth; }
};

// 6 HSwish: (x / 6) * relu6(x + 3).
template<>
struct ActivationForm<6> {
    static float32x4_t Vector(float32x4_t x, float32x4_t, float32x4_t) {
        const float32x4_t r = vminq_f32(vmaxq_f32(vaddq_f32(x, vdupq_n_f32(3.f)), vdupq_n_f32(0.f)), vdupq_n_f32(6.f));
        return vmulq_f32(vmulq_f32(x, vdupq_n_f32(kOneSixth)), r);
    }
    static float Scalar(float x, float, float) { return (x * kOneSixth) * std::fmin(std::fmax(x + 3.f, 0.f), 6.f); }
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
    static float Scalar(float x, float, float) { return std::fmax(x, 0.f); }
};

// 11 ReLUN: alpha negative slope, beta upper bound.
template<>
struct ActivationForm<11> {
    static float32x4_t Vector(float32x4_t x, float32x4_t a, float32x4_t b) {
        return vbslq_f32(vcgeq_f32(x, vdupq_n_f32(0.f)), vminq_f32(x, b), vmulq_f32(a, x));
    }
    static float Scalar(float x, float a, float b) { return x < 0.f ? a * x : std::fmin(x, b); }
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

// 9 PReLU: the slope w comes per element.
inline float32x4_t PReLUVector(float32x4_t x, float32x4_t w) {
    return vbslq_f32(vcgeq_f32(x, vdupq_n_f32(0.f)), x, vmulq_f32(x, w));
}
inline float PReLUScalar(float x, float w) {
    return x >= 0.f ? x : x * w;
}

} // namespace fp32
} // namespace uarm
} // namespace kova
