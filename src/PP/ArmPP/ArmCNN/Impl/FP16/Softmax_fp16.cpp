// The half-arithmetic softmax kernels of contiguous rows: eight half lanes
// for the shift, x - shift and the product with beta; fp32 exponentials and
// logarithms on the widened halves, each exponential rounded to half; fp32
// row sums, 1/S and normalising products (see Softmax.h). Built for the FP16
// extension; reached only through a softmax created with CPUFeatureFP16.

#include "PP/ArmPP/ArmCNN/Impl/FP16/Softmax.h"

#include <algorithm>
#include <cmath>

#include "Foundation/KvFloat.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NeonMathF32.h"

namespace kova {
namespace uarm {
namespace fp16 {

namespace {

using H8 = float16x8_t;

KOVA_VMATH_INLINE H8 Load(const uint16_t* p) {
    return vreinterpretq_f16_u16(vld1q_u16(p));
}
KOVA_VMATH_INLINE void Store(uint16_t* p, H8 v) {
    vst1q_u16(p, vreinterpretq_u16_f16(v));
}
KOVA_VMATH_INLINE H8 Dup(uint16_t bits) {
    return vreinterpretq_f16_u16(vdupq_n_u16(bits));
}
KOVA_VMATH_INLINE float32x4_t Low(H8 v) {
    return vcvt_f32_f16(vget_low_f16(v));
}
KOVA_VMATH_INLINE float32x4_t High(H8 v) {
    return vcvt_high_f32_f16(v);
}
// Two fp32 vectors rounded to half (nearest, ties to even).
KOVA_VMATH_INLINE H8 Join(float32x4_t low, float32x4_t high) {
    return vcvt_high_f16_f32(vcvt_f16_f32(low), high);
}
// The shift step: maximum, or minimum for a negative beta (NaN-propagating).
KOVA_VMATH_INLINE H8 Shift(H8 m, H8 x, bool byMax) {
    return byMax ? vmaxq_f16(m, x) : vminq_f16(m, x);
}

template<int kPrecise>
KOVA_VMATH_INLINE float32x4_t ExpF32(float32x4_t d) {
    return kPrecise ? fp32::NeonExpF32(d) : fp32::NeonFastExpF32(d);
}
template<int kPrecise>
KOVA_VMATH_INLINE H8 ExpToHalf(H8 d) {
    return Join(ExpF32<kPrecise>(Low(d)), ExpF32<kPrecise>(High(d)));
}

// One row of L contiguous values. The last L mod 8 values go through the
// same half steps in a padded vector, with expf for their exponentials.
template<int kPrecise>
void Row(const uint16_t* x, uint16_t* y, int L, H8 beta, bool byMax, bool log) {
    if (L < 1) return;
    const int vectorEnd = L & ~7, rest = L - vectorEnd;
    // The tail padded with its last value, which changes neither the shift
    // nor anything stored.
    uint16_t tail[8];
    if (rest > 0) {
        for (int k = 0; k < 8; ++k) tail[k] = x[vectorEnd + std::min(k, rest - 1)];
    }
    H8 shift = vectorEnd > 0 ? Load(x) : Load(tail);
    for (int i = 8; i < vectorEnd; i += 8) shift = Shift(shift, Load(x + i), byMax);
    if (vectorEnd > 0 && rest > 0) shift = Shift(shift, Load(tail), byMax);
    const float32x4_t wide = byMax ? vmaxq_f32(Low(shift), High(shift)) : vminq_f32(Low(shift), High(shift));
    const H8 m = Dup(KvFloat::FloatToHalfBits(byMax ? vmaxvq_f32(wide) : vminvq_f32(wide)));

    float32x4_t sum = vdupq_n_f32(0.0f);
    for (int i = 0; i < vectorEnd; i += 8) {
        const H8 e = ExpToHalf<kPrecise>(vmulq_f16(vsubq_f16(Load(x + i), m), beta));
        sum = vaddq_f32(sum, vaddq_f32(Low(e), High(e)));
        if (!log) Store(y + i, e);
    }
    float total = vaddvq_f32(sum);
    alignas(16) float tailD[8] = {};
    uint16_t tailE[8] = {};
    if (rest > 0) {
        const H8 d = vmulq_f16(vsubq_f16(Load(tail), m), beta);
        vst1q_f32(tailD, Low(d));
        vst1q_f32(tailD + 4, High(d));
        for (int k = 0; k < rest; ++k) {
            tailE[k] = KvFloat::FloatToHalfBits(std::exp(tailD[k]));
            total += KvFloat::HalfBitsToFloat(tailE[k]);
        }
    }
    if (log) {
        const float lnSum = std::log(total);
        const float32x4_t vLnSum = vdupq_n_f32(lnSum);
        for (int i = 0; i < vectorEnd; i += 8) {
            const H8 d = vmulq_f16(vsubq_f16(Load(x + i), m), beta);
            Store(y + i, Join(vsubq_f32(Low(d), vLnSum), vsubq_f32(High(d), vLnSum)));
        }
        for (int k = 0; k < rest; ++k) y[vectorEnd + k] = KvFloat::FloatToHalfBits(tailD[k] - lnSum);
        return;
    }
    const float r = 1.0f / total;
    const float32x4_t vR = vdupq_n_f32(r);
    for (int i = 0; i < vectorEnd; i += 8) {
        const H8 e = Load(y + i);
        Store(y + i, Join(vmulq_f32(Low(e), vR), vmulq_f32(High(e), vR)));
    }
    for (int k = 0; k < rest; ++k)
        y[vectorEnd + k] = KvFloat::FloatToHalfBits(KvFloat::HalfBitsToFloat(tailE[k]) * r);
}

template<int kPrecise>
void Rows(int axis, float beta, bool log, int begin, int end, const uint16_t* x, uint16_t* y) {
    const H8 b = Dup(KvFloat::FloatToHalfBits(beta));
    const bool byMax = !(beta < 0);
    for (int o = begin; o < end; ++o) Row<kPrecise>(x + int64_t(o) * axis, y + int64_t(o) * axis, axis, b, byMax, log);
}

// L = 2, 3 or 4 values per row, eight rows per step: lane j of vector k is
// element k of row j. 1/S is the reciprocal estimate refined by one
// Newton-Raphson step (about 16 bits, beyond the half result's 11). The last
// rows of the range go one at a time.
template<int L>
struct Interleaved;
template<>
struct Interleaved<2> {
    static void Load(const uint16_t* p, H8 (&v)[2]) {
        const uint16x8x2_t r = vld2q_u16(p);
        for (int k = 0; k < 2; ++k) v[k] = vreinterpretq_f16_u16(r.val[k]);
    }
    static void Store(uint16_t* p, const H8 (&v)[2]) {
        uint16x8x2_t r;
        for (int k = 0; k < 2; ++k) r.val[k] = vreinterpretq_u16_f16(v[k]);
        vst2q_u16(p, r);
    }
};
template<>
struct Interleaved<3> {
    static void Load(const uint16_t* p, H8 (&v)[3]) {
        const uint16x8x3_t r = vld3q_u16(p);
        for (int k = 0; k < 3; ++k) v[k] = vreinterpretq_f16_u16(r.val[k]);
    }
    static void Store(uint16_t* p, const H8 (&v)[3]) {
        uint16x8x3_t r;
        for (int k = 0; k < 3; ++k) r.val[k] = vreinterpretq_u16_f16(v[k]);
        vst3q_u16(p, r);
    }
};
template<>
struct Interleaved<4> {
    static void Load(const uint16_t* p, H8 (&v)[4]) {
        const uint16x8x4_t r = vld4q_u16(p);
        for (int k = 0; k < 4; ++k) v[k] = vreinterpretq_f16_u16(r.val[k]);
    }
    static void Store(uint16_t* p, const H8 (&v)[4]) {
        uint16x8x4_t r;
        for (int k = 0; k < 4; ++k) r.val[k] = vreinterpretq_u16_f16(v[k]);
        vst4q_u16(p, r);
    }
};

KOVA_VMATH_INLINE float32x4_t Reciprocal(float32x4_t s) {
    const float32x4_t r = vrecpeq_f32(s);
    return vmulq_f32(r, vrecpsq_f32(s, r));
}

template<int L, int kPrecise>
void ShortRows(int, float beta, bool log, int begin, int end, const uint16_t* x, uint16_t* y) {
    const H8 b = Dup(KvFloat::FloatToHalfBits(beta));
    const bool byMax = !(beta < 0);
    int o = begin;
    for (; o + 8 <= end; o += 8) {
        H8 v[L];
        Interleaved<L>::Load(x + int64_t(o) * L, v);
        H8 m = v[0];
        for (int k = 1; k < L; ++k) m = Shift(m, v[k], byMax);
        H8 d[L], e[L];
        float32x4_t sumLow = vdupq_n_f32(0.0f), sumHigh = vdupq_n_f32(0.0f);
        for (int k = 0; k < L; ++k) {
            d[k] = vmulq_f16(vsubq_f16(v[k], m), b);
            e[k] = ExpToHalf<kPrecise>(d[k]);
            sumLow = vaddq_f32(sumLow, Low(e[k]));
            sumHigh = vaddq_f32(sumHigh, High(e[k]));
        }
        if (log) {
            const float32x4_t lnLow = fp32::NeonLogF32(sumLow), lnHigh = fp32::NeonLogF32(sumHigh);
            for (int k = 0; k < L; ++k) v[k] = Join(vsubq_f32(Low(d[k]), lnLow), vsubq_f32(High(d[k]), lnHigh));
        } else {
            const float32x4_t rLow = Reciprocal(sumLow), rHigh = Reciprocal(sumHigh);
            for (int k = 0; k < L; ++k) v[k] = Join(vmulq_f32(Low(e[k]), rLow), vmulq_f32(High(e[k]), rHigh));
        }
        Interleaved<L>::Store(y + int64_t(o) * L, v);
    }
    for (; o < end; ++o) Row<kPrecise>(x + int64_t(o) * L, y + int64_t(o) * L, L, b, byMax, log);
}

template<int kPrecise>
SoftmaxHalfKernel Select(int axis) {
    switch (axis) {
    case 2: return &ShortRows<2, kPrecise>;
    case 3: return &ShortRows<3, kPrecise>;
    case 4: return &ShortRows<4, kPrecise>;
    default: return &Rows<kPrecise>;
    }
}

} // namespace

SoftmaxHalfKernel SelectSoftmaxHalfKernel(int precise, int axis) {
    return precise == 0 ? Select<0>(axis) : Select<1>(axis);
}

} // namespace fp16
} // namespace uarm
} // namespace kova
