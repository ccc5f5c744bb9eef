#pragma once

// Half-precision values in registers for the broadcast binary kernels: loads,
// stores and scalars of KvFloat::Float16 data, and the half constants they
// use. Uses the FP16 extension's scalar intrinsics: include it only from
// sources built for that extension (*_fp16.cpp).

#include "Foundation/KvFloat.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NeonMathF32.h"

#include <cstdint>
#include <cstring>

namespace kova {
namespace uarm {
namespace any {

// ---- half data in registers -------------------------------------------------------

KOVA_VMATH_INLINE float16x8_t LoadHalf8(const KvFloat::Float16* p) {
    return vreinterpretq_f16_u16(vld1q_u16(reinterpret_cast<const uint16_t*>(p)));
}
KOVA_VMATH_INLINE void StoreHalf8(KvFloat::Float16* p, float16x8_t v) {
    vst1q_u16(reinterpret_cast<uint16_t*>(p), vreinterpretq_u16_f16(v));
}
KOVA_VMATH_INLINE float16_t ScalarOf(uint16_t bits) {
    float16_t s;
    std::memcpy(&s, &bits, sizeof s);
    return s;
}
KOVA_VMATH_INLINE float16_t ScalarOf(KvFloat::Float16 h) {
    return ScalarOf(h.Bits());
}
KOVA_VMATH_INLINE uint16_t BitsOf(float16_t s) {
    uint16_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    return bits;
}
KOVA_VMATH_INLINE KvFloat::Float16 HalfOf(float16_t s) {
    return KvFloat::Float16::FromBits(BitsOf(s));
}
KOVA_VMATH_INLINE float16x8_t DupHalf8(float16_t s) {
    return vld1q_dup_f16(&s);
}

constexpr uint16_t kHalfOne = 0x3C00;
constexpr uint16_t kHalfTwo = 0x4000;
constexpr uint16_t kHalfThree = 0x4200;
constexpr uint16_t kHalfPointFive = 0x3800;

// A finite, nonzero, non-subnormal half.
KOVA_VMATH_INLINE bool IsNormalHalf(float16_t s) {
    const unsigned exponent = (BitsOf(s) >> 10) & 0x1Fu;
    return exponent != 0 && exponent != 0x1Fu;
}

// One half through fp32 and back with the conversion instructions (exact one
// way, rounded to nearest even the other).
KOVA_VMATH_INLINE float WidenOne(KvFloat::Float16 h) {
    return vgetq_lane_f32(vcvt_f32_f16(vreinterpret_f16_u16(vdup_n_u16(h.Bits()))), 0);
}
KOVA_VMATH_INLINE KvFloat::Float16 NarrowOne(float f) {
    return KvFloat::Float16::FromBits(vget_lane_u16(vreinterpret_u16_f16(vcvt_f16_f32(vdupq_n_f32(f))), 0));
}

} // namespace any
} // namespace uarm
} // namespace kova
