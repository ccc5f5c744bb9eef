#pragma once

// fp16 group and scalar forms of the unary kinds, for the shared frame of
// Impl/Any/UnaryKernel.h. Included only by UArmCNNUnary_Bfrh_fp16.cpp, the one
// source built for the FP16 extension: Abs, Neg, Reciprocal and Sqrt compute
// on eight half lanes; every other kind widens the eight halves to two fp32
// vectors, runs the fp32 group form and narrows once (round to nearest).
// The scalar forms (the at most seven elements after the last group) are the
// half instructions for Abs, Neg, Ceil, Floor, Reciprocal (a division) and
// Sqrt, and the C library's single-precision function through fp32 for the
// rest.

#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/UnaryKernel.h"

#include <cstdint>
#include <cstring>

namespace kova {
namespace uarm {

// acosh and asinh of eight halves, through fp32 (needs CPUFeatureFP16).
float16x8_t vacoshq_f16(float16x8_t x);
float16x8_t vasinhq_f16(float16x8_t x);

namespace any {
namespace unary_half {

KOVA_VMATH_INLINE float16x8_t Load(const KvFloat::Float16* p) {
    return vreinterpretq_f16_u16(vld1q_u16(reinterpret_cast<const uint16_t*>(p)));
}
KOVA_VMATH_INLINE void Store(KvFloat::Float16* p, float16x8_t v) {
    vst1q_u16(reinterpret_cast<uint16_t*>(p), vreinterpretq_u16_f16(v));
}

KOVA_VMATH_INLINE float16_t ToScalar(KvFloat::Float16 h) {
    const uint16_t bits = h.Bits();
    float16_t s;
    std::memcpy(&s, &bits, sizeof s);
    return s;
}
KOVA_VMATH_INLINE KvFloat::Float16 FromScalar(float16_t s) {
    uint16_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    return KvFloat::Float16::FromBits(bits);
}

// One half through fp32 and back, with the conversion instructions.
KOVA_VMATH_INLINE float Widen(KvFloat::Float16 h) {
    return vgetq_lane_f32(vcvt_f32_f16(vreinterpret_f16_u16(vdup_n_u16(h.Bits()))), 0);
}
KOVA_VMATH_INLINE KvFloat::Float16 Narrow(float f) {
    return KvFloat::Float16::FromBits(vget_lane_u16(vreinterpret_u16_f16(vcvt_f16_f32(vdupq_n_f32(f))), 0));
}

// Eight halves through the fp32 group form of kind kKind.
template<int kKind>
KOVA_VMATH_INLINE float16x8_t Widened(float16x8_t h) {
    const float32x4_t lo = vcvt_f32_f16(vget_low_f16(h));
    const float32x4_t hi = vcvt_high_f32_f16(h);
    const float32x4_t rlo = ApplyUnaryCompute<kKind>::Vec(lo);
    const float32x4_t rhi = ApplyUnaryCompute<kKind>::Vec(hi);
    return vcvt_high_f16_f32(vcvt_f16_f32(rlo), rhi);
}

// 1 / x: the half estimate and four fused steps. A lane with 0 <= |x| <=
// 2^-16 overflows: its steps would meet inf * (2 - x * inf) and flip the
// sign, so it takes the infinity of x's sign directly.
KOVA_VMATH_INLINE float16x8_t Reciprocal(float16x8_t x) {
    float16x8_t r = vrecpeq_f16(x);
    r = vmulq_f16(r, vrecpsq_f16(x, r));
    r = vmulq_f16(r, vrecpsq_f16(x, r));
    r = vmulq_f16(r, vrecpsq_f16(x, r));
    r = vmulq_f16(r, vrecpsq_f16(x, r));
    const uint16x8_t bits = vreinterpretq_u16_f16(x);
    const uint16x8_t overflow = vcleq_u16(vandq_u16(bits, vdupq_n_u16(0x7FFF)), vdupq_n_u16(0x0100));
    const uint16x8_t signedInf = vorrq_u16(vandq_u16(bits, vdupq_n_u16(0x8000)), vdupq_n_u16(0x7C00));
    return vreinterpretq_f16_u16(vbslq_u16(overflow, signedInf, vreinterpretq_u16_f16(r)));
}

} // namespace unary_half

namespace unary_detail {

template<int kKind>
struct GroupForm<ApplyUnaryCompute<kKind>, KvFloat::Float16> {
    KOVA_VMATH_INLINE static float16x8_t Vec(float16x8_t h) {
        switch (kKind) {
        case 0: return vabsq_f16(h);
        case 1: return vnegq_f16(h);
        case 4: return unary_half::Reciprocal(h);
        case 5: return vsqrtq_f16(h);
        case 10: return vacoshq_f16(h);
        case 14: return vasinhq_f16(h);
        default: return unary_half::Widened<kKind>(h);
        }
    }
    static void Run(const KvFloat::Float16* src, KvFloat::Float16* dst) { unary_half::Store(dst, Vec(unary_half::Load(src))); }
};

template<int kKind>
struct TailForm<ApplyUnaryCompute<kKind>, KvFloat::Float16> {
    static KvFloat::Float16 Run(KvFloat::Float16 x) {
        using unary_half::FromScalar;
        using unary_half::ToScalar;
        switch (kKind) {
        case 0: return FromScalar(vabsh_f16(ToScalar(x)));
        case 1: return FromScalar(vnegh_f16(ToScalar(x)));
        case 2: return FromScalar(vrndph_f16(ToScalar(x)));
        case 3: return FromScalar(vrndmh_f16(ToScalar(x)));
        case 4: return FromScalar(vdivh_f16(ToScalar(KvFloat::Float16::FromBits(0x3C00)), ToScalar(x)));
        case 5: return FromScalar(vsqrth_f16(ToScalar(x)));
        default: return unary_half::Narrow(ApplyUnaryCompute<kKind>::Scalar(unary_half::Widen(x)));
        }
    }
};

} // namespace unary_detail
} // namespace any
} // namespace uarm
} // namespace kova
