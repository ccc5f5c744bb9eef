#pragma once

// The softmax row kernels, in fp32 arithmetic over fp32 data (E = float) or
// half data held as bits (E = uint16_t: widened exactly on load, rounded to
// nearest even once at the store). Shared by the fp32 and fp16 primitives;
// the int8 primitive uses the scalar row on its dequantised scratch row.
//
// Every row: shift m = the maximum of beta * x (max x, or min x when beta is
// negative); d = (x - m) * beta (two roundings); e = exp(d); S = sum of e in
// fp32. Softmax: y = e * (1 / S). Log form: y = d - ln S, d formed again
// from the input. Scalar positions use expf and logf, vector lanes the
// chosen vector exponential (kPrecise: NeonExpF32, else NeonFastExpF32) and
// NeonLogF32.

#include <cmath>
#include <cstdint>

#include "Foundation/KvFloat.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NeonMathF32.h"

namespace kova {
namespace uarm {
namespace fp32 {

// Four elements of E as fp32 lanes, and de-interleaved groups of L rows.
template<typename E>
struct SoftmaxLanes;

template<>
struct SoftmaxLanes<float> {
    static float ToFloat(float v) { return v; }
    static float FromFloat(float v) { return v; }
    static float32x4_t Load(const float* p) { return vld1q_f32(p); }
    static void Store(float* p, float32x4_t v) { vst1q_f32(p, v); }
    template<int L>
    static void LoadRows(const float* p, float32x4_t (&v)[L]) {
        if constexpr (L == 2) {
            const float32x4x2_t t = vld2q_f32(p);
            v[0] = t.val[0], v[1] = t.val[1];
        } else if constexpr (L == 3) {
            const float32x4x3_t t = vld3q_f32(p);
            v[0] = t.val[0], v[1] = t.val[1], v[2] = t.val[2];
        } else {
            const float32x4x4_t t = vld4q_f32(p);
            v[0] = t.val[0], v[1] = t.val[1], v[2] = t.val[2], v[3] = t.val[3];
        }
    }
    template<int L>
    static void StoreRows(float* p, const float32x4_t (&v)[L]) {
        if constexpr (L == 2) {
            vst2q_f32(p, (float32x4x2_t{{v[0], v[1]}}));
        } else if constexpr (L == 3) {
            vst3q_f32(p, (float32x4x3_t{{v[0], v[1], v[2]}}));
        } else {
            vst4q_f32(p, (float32x4x4_t{{v[0], v[1], v[2], v[3]}}));
        }
    }
};

template<>
struct SoftmaxLanes<uint16_t> {
    static float ToFloat(uint16_t v) { return KvFloat::HalfBitsToFloat(v); }
    static uint16_t FromFloat(float v) { return KvFloat::FloatToHalfBits(v); }
    static float32x4_t Widen(uint16x4_t bits) { return vcvt_f32_f16(vreinterpret_f16_u16(bits)); }
    static uint16x4_t Narrow(float32x4_t v) { return vreinterpret_u16_f16(vcvt_f16_f32(v)); }
    static float32x4_t Load(const uint16_t* p) { return Widen(vld1_u16(p)); }
    static void Store(uint16_t* p, float32x4_t v) { vst1_u16(p, Narrow(v)); }
    template<int L>
    static void LoadRows(const uint16_t* p, float32x4_t (&v)[L]) {
        if constexpr (L == 2) {
            const uint16x4x2_t t = vld2_u16(p);
            v[0] = Widen(t.val[0]), v[1] = Widen(t.val[1]);
        } else if constexpr (L == 3) {
            const uint16x4x3_t t = vld3_u16(p);
            v[0] = Widen(t.val[0]), v[1] = Widen(t.val[1]), v[2] = Widen(t.val[2]);
        } else {
            const uint16x4x4_t t = vld4_u16(p);
            v[0] = Widen(t.val[0]), v[1] = Widen(t.val[1]), v[2] = Widen(t.val[2]), v[3] = Widen(t.val[3]);
        }
    }
    template<int L>
    static void StoreRows(uint16_t* p, const float32x4_t (&v)[L]) {
        if constexpr (L == 2) {
            vst2_u16(p, (uint16x4x2_t{{Narrow(v[0]), Narrow(v[1])}}));
        } else if constexpr (L == 3) {
            vst3_u16(p, (uint16x4x3_t{{Narrow(v[0]), Narrow(v[1]), Narrow(v[2])}}));
        } else {
            vst4_u16(p, (uint16x4x4_t{{Narrow(v[0]), Narrow(v[1]), Narrow(v[2]), Narrow(v[3])}}));
        }
    }
};

template<int kPrecise>
KOVA_VMATH_INLINE float32x4_t SoftmaxExpF32(float32x4_t d) {
    return kPrecise ? NeonExpF32(d) : NeonFastExpF32(d);
}

// The scalar shift step: the maximum (or minimum) that ignores a NaN operand.
inline float SoftmaxShiftStep(float m, float x, bool byMax) {
    return byMax ? std::fmax(m, x) : std::fmin(m, x);
}

// The lane-wise step (NaN-propagating).
KOVA_VMATH_INLINE float32x4_t SoftmaxShiftStep(float32x4_t m, float32x4_t x, bool byMax) {
    return byMax ? vmaxq_f32(m, x) : vminq_f32(m, x);
}

// One row of L values `stride` apart, all scalar; x and y must differ.
template<typename E>
inline void SoftmaxRowScalar(const E* x, E* y, int L, int stride, float beta, bool log) {
    using Lanes = SoftmaxLanes<E>;
    if (L < 1) return;
    const bool byMax = !(beta < 0);
    float m = Lanes::ToFloat(x[0]);
    for (int k = 1; k < L; ++k) m = SoftmaxShiftStep(m, Lanes::ToFloat(x[int64_t(k) * stride]), byMax);
    float sum = 0.0f;
    if (log) {
        for (int k = 0; k < L; ++k) sum += std::exp((Lanes::ToFloat(x[int64_t(k) * stride]) - m) * beta);
        const float lnSum = std::log(sum);
        for (int k = 0; k < L; ++k) {
            y[int64_t(k) * stride] = Lanes::FromFloat((Lanes::ToFloat(x[int64_t(k) * stride]) - m) * beta - lnSum);
        }
        return;
    }
    // The exponentials wait in y in fp32 data; half data keeps them in fp32
    // by computing them again (a half store would round them twice).
    if constexpr (sizeof(E) == sizeof(float)) {
        for (int k = 0; k < L; ++k) {
            const float e = std::exp((x[int64_t(k) * stride] - m) * beta);
            y[int64_t(k) * stride] = e;
            sum += e;
        }
        const float r = 1.0f / sum;
        for (int k = 0; k < L; ++k) y[int64_t(k) * stride] *= r;
    } else {
        for (int k = 0; k < L; ++k) sum += std::exp((Lanes::ToFloat(x[int64_t(k) * stride]) - m) * beta);
        const float r = 1.0f / sum;
        for (int k = 0; k < L; ++k) {
            y[int64_t(k) * stride] =
                Lanes::FromFloat(std::exp((Lanes::ToFloat(x[int64_t(k) * stride]) - m) * beta) * r);
        }
    }
}

// Strided rows (inner > 1): outer indices [begin, end), every inner column;
// expf whatever the exponential chosen.
template<typename E>
inline void SoftmaxStridedRows(int axis, int inner, float beta, bool log, int begin, int end, const E* x, E* y) {
    if (axis < 1 || inner < 1) return;
    for (int o = begin; o < end; ++o) {
        const int64_t base = int64_t(o) * axis * inner;
        for (int n = 0; n < inner; ++n) SoftmaxRowScalar(x + base + n, y + base + n, axis, inner, beta, log);
    }
}

// The maximum (kMax) or minimum of the first `count` values (a multiple of
// four, at least four), in four independent chains of lanes.
template<typename E, bool kMax>
inline float RowExtreme(const E* x, int count) {
    using Lanes = SoftmaxLanes<E>;
    auto step = [](float32x4_t a, float32x4_t b) { return kMax ? vmaxq_f32(a, b) : vminq_f32(a, b); };
    float32x4_t m[4];
    for (int p = 0; p < 4; ++p) m[p] = Lanes::Load(x);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        for (int p = 0; p < 4; ++p) m[p] = step(m[p], Lanes::Load(x + i + 4 * p));
    }
    for (; i < count; i += 4) m[0] = step(m[0], Lanes::Load(x + i));
    const float32x4_t all = step(step(m[0], m[1]), step(m[2], m[3]));
    return kMax ? vmaxvq_f32(all) : vminvq_f32(all);
}

// One contiguous row of any length: lanes along the row for the first
// 4 * floor(L / 4) values, expf for the rest.
template<typename E, int kPrecise>
inline void SoftmaxRowVector(const E* x, E* y, int L, float beta, bool log) {
    using Lanes = SoftmaxLanes<E>;
    if (L < 1) return;
    const bool byMax = !(beta < 0);
    const int vectorEnd = L & ~3;
    float m;
    if (vectorEnd > 0) {
        m = byMax ? RowExtreme<E, true>(x, vectorEnd) : RowExtreme<E, false>(x, vectorEnd);
    } else {
        m = Lanes::ToFloat(x[0]);
    }
    for (int i = vectorEnd > 0 ? vectorEnd : 1; i < L; ++i) m = SoftmaxShiftStep(m, Lanes::ToFloat(x[i]), byMax);

    const float32x4_t vShift = vdupq_n_f32(m);
    const float32x4_t vBeta = vdupq_n_f32(beta);
    float32x4_t vSum = vdupq_n_f32(0.0f);
    constexpr bool kKeepExp = sizeof(E) == sizeof(float);
    for (int i = 0; i < vectorEnd; i += 4) {
        const float32x4_t e = SoftmaxExpF32<kPrecise>(vmulq_f32(vsubq_f32(Lanes::Load(x + i), vShift), vBeta));
        vSum = vaddq_f32(vSum, e);
        if (kKeepExp && !log) Lanes::Store(y + i, e);
    }
    float sum = vaddvq_f32(vSum);
    for (int i = vectorEnd; i < L; ++i) {
        const float e = std::exp((Lanes::ToFloat(x[i]) - m) * beta);
        sum += e;
        if (kKeepExp && !log) y[i] = Lanes::FromFloat(e);
    }

    if (log) {
        const float lnSum = std::log(sum);
        const float32x4_t vLnSum = vdupq_n_f32(lnSum);
        for (int i = 0; i < vectorEnd; i += 4) {
            Lanes::Store(y + i, vsubq_f32(vmulq_f32(vsubq_f32(Lanes::Load(x + i), vShift), vBeta), vLnSum));
        }
        for (int i = vectorEnd; i < L; ++i) y[i] = Lanes::FromFloat((Lanes::ToFloat(x[i]) - m) * beta - lnSum);
        return;
    }
    const float r = 1.0f / sum;
    const float32x4_t vR = vdupq_n_f32(r);
    if constexpr (kKeepExp) {
        for (int i = 0; i < vectorEnd; i += 4) Lanes::Store(y + i, vmulq_f32(Lanes::Load(y + i), vR));
        for (int i = vectorEnd; i < L; ++i) y[i] *= r;
    } else {
        for (int i = 0; i < vectorEnd; i += 4) {
            const float32x4_t e = SoftmaxExpF32<kPrecise>(vmulq_f32(vsubq_f32(Lanes::Load(x + i), vShift), vBeta));
            Lanes::Store(y + i, vmulq_f32(e, vR));
        }
        for (int i = vectorEnd; i < L; ++i) y[i] = Lanes::FromFloat(std::exp((Lanes::ToFloat(x[i]) - m) * beta) * r);
    }
}

template<typename E, int kPrecise>
inline void SoftmaxContiguousRows(int axis, float beta, bool log, int begin, int end, const E* x, E* y) {
    for (int o = begin; o < end; ++o) {
        SoftmaxRowVector<E, kPrecise>(x + int64_t(o) * axis, y + int64_t(o) * axis, axis, beta, log);
    }
}

// Rows of L = 2, 3 or 4 contiguous values, four rows per step (lane j of
// vector k is element k of row j); 1/S is the reciprocal estimate refined by
// two Newton-Raphson steps (one leaves 1/S about 1e-5 off). The last rows of
// the range are scalar.
template<typename E, int L, int kPrecise>
inline void SoftmaxShortRows(float beta, bool log, int begin, int end, const E* x, E* y) {
    using Lanes = SoftmaxLanes<E>;
    const bool byMax = !(beta < 0);
    const float32x4_t vBeta = vdupq_n_f32(beta);
    int o = begin;
    for (; o + 4 <= end; o += 4) {
        float32x4_t v[L];
        Lanes::template LoadRows<L>(x + int64_t(o) * L, v);
        float32x4_t m = v[0];
        for (int k = 1; k < L; ++k) m = SoftmaxShiftStep(m, v[k], byMax);
        float32x4_t d[L], e[L];
        float32x4_t sum = vdupq_n_f32(0.0f);
        for (int k = 0; k < L; ++k) {
            d[k] = vmulq_f32(vsubq_f32(v[k], m), vBeta);
            e[k] = SoftmaxExpF32<kPrecise>(d[k]);
            sum = vaddq_f32(sum, e[k]);
        }
        if (log) {
            const float32x4_t lnSum = NeonLogF32(sum);
            for (int k = 0; k < L; ++k) v[k] = vsubq_f32(d[k], lnSum);
        } else {
            float32x4_t r = vrecpeq_f32(sum);
            r = vmulq_f32(r, vrecpsq_f32(sum, r));
            r = vmulq_f32(r, vrecpsq_f32(sum, r));
            for (int k = 0; k < L; ++k) v[k] = vmulq_f32(e[k], r);
        }
        Lanes::template StoreRows<L>(y + int64_t(o) * L, v);
    }
    for (; o < end; ++o) SoftmaxRowScalar(x + int64_t(o) * L, y + int64_t(o) * L, L, 1, beta, log);
}

// The kernel for a call's shape, as one function over an outer range.
template<typename E>
using SoftmaxKernel = void (*)(int axis, int inner, float beta, bool log, int begin, int end, const E* x, E* y);

template<typename E, int kPrecise>
SoftmaxKernel<E> SelectSoftmaxKernel(int axis, int inner) {
    if (inner != 1) return &SoftmaxStridedRows<E>;
    switch (axis) {
    case 2:
        return [](int, int, float beta, bool log, int b, int e, const E* x, E* y) {
            SoftmaxShortRows<E, 2, kPrecise>(beta, log, b, e, x, y);
        };
    case 3:
        return [](int, int, float beta, bool log, int b, int e, const E* x, E* y) {
            SoftmaxShortRows<E, 3, kPrecise>(beta, log, b, e, x, y);
        };
    case 4:
        return [](int, int, float beta, bool log, int b, int e, const E* x, E* y) {
            SoftmaxShortRows<E, 4, kPrecise>(beta, log, b, e, x, y);
        };
    default:
        return [](int axis, int, float beta, bool log, int b, int e, const E* x, E* y) {
            SoftmaxContiguousRows<E, kPrecise>(axis, beta, log, b, e, x, y);
        };
    }
}

} // namespace fp32
} // namespace uarm
} // namespace kova
