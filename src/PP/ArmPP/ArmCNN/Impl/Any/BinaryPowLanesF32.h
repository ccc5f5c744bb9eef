#pragma once

// The fp32 power lanes the broadcast binary kernels share (plain rows in
// UArmCNNBinary_Bfra.cpp, channel-blocked blocks in UArmCNNBinary_NCScBa and
// the half-precision kernels, which widen to fp32 and narrow once).

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NeonMathF32.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

namespace kova {
namespace uarm {
namespace any {

// Groups compute exp(b * ln a) with the Cephes polynomials of NeonMathF32.h
// (their steps are the power kernel's, bit for bit); the tails call powf.
// The polynomials only hold for a normal positive finite base, a finite
// exponent and b * ln a inside the exponential's clamps; every other lane of
// a group (a <= 0, a subnormal or not finite, b not finite, a result past
// the clamps) is recomputed with powf, so (-2)^5 is -32, 0^-1 is +inf and
// 10^40 is +inf wherever the element falls. Ordinary lanes keep the
// polynomial's last-bit results (10^2 is 100.000008 in a group, 100 in a
// tail) and give +0 where the true result is subnormal.
struct F32PowLanes {
    KOVA_VMATH_INLINE static uint32x4_t SpecialBase(float32x4_t a) {
        return vmvnq_u32(vandq_u32(vcgeq_f32(a, vdupq_n_f32(FLT_MIN)), vcleq_f32(a, vdupq_n_f32(FLT_MAX))));
    }
    KOVA_VMATH_INLINE static uint32x4_t SpecialExponent(float32x4_t b) {
        return vmvnq_u32(vcleq_f32(fp32::NeonAbsF32(b), vdupq_n_f32(FLT_MAX)));
    }
    // One half group from the base's logarithm; `special` gains the lanes
    // whose argument of the exponential lies past its clamps.
    KOVA_VMATH_INLINE static float32x4_t FromLog(float32x4_t logA, float32x4_t b, uint32x4_t& special) {
        const float32x4_t v = vmulq_f32(logA, b);
        special = vorrq_u32(special, vcagtq_f32(v, fp32::NeonConstF32(0x42B0C0A5u))); // 88.3762589
        return fp32::NeonExpF32(v);
    }
    // Stores a group; lanes flagged special are recomputed from the operands.
    KOVA_VMATH_INLINE static void Store(float32x4_t lo, float32x4_t hi, uint32x4_t specialLo, uint32x4_t specialHi,
                                        float32x4_t aLo, float32x4_t aHi, float32x4_t bLo, float32x4_t bHi,
                                        float* out) {
        vst1q_f32(out, lo);
        vst1q_f32(out + 4, hi);
        if (vmaxvq_u32(vorrq_u32(specialLo, specialHi)) == 0) return;
        float a[8], b[8];
        uint32_t s[8];
        vst1q_f32(a, aLo);
        vst1q_f32(a + 4, aHi);
        vst1q_f32(b, bLo);
        vst1q_f32(b + 4, bHi);
        vst1q_u32(s, specialLo);
        vst1q_u32(s + 4, specialHi);
        for (int j = 0; j < 8; ++j) {
            if (s[j] != 0) out[j] = std::pow(a[j], b[j]);
        }
    }
    // `bSpecialLo/Hi` are SpecialExponent of b's halves, formed once per row
    // where b is one value.
    KOVA_VMATH_INLINE static void Group(float32x4_t aLo, float32x4_t aHi, float32x4_t bLo, float32x4_t bHi,
                                        uint32x4_t bSpecialLo, uint32x4_t bSpecialHi, float* out) {
        uint32x4_t sLo = vorrq_u32(SpecialBase(aLo), bSpecialLo);
        uint32x4_t sHi = vorrq_u32(SpecialBase(aHi), bSpecialHi);
        const float32x4_t lo = FromLog(fp32::NeonLogF32(aLo), bLo, sLo);
        const float32x4_t hi = FromLog(fp32::NeonLogF32(aHi), bHi, sHi);
        Store(lo, hi, sLo, sHi, aLo, aHi, bLo, bHi, out);
    }
    // One four-lane block: the polynomial, with the lanes it does not hold
    // for recomputed by powf, as in a group.
    KOVA_VMATH_INLINE static float32x4_t Block(float32x4_t a, float32x4_t b) {
        uint32x4_t special = vorrq_u32(SpecialBase(a), SpecialExponent(b));
        float32x4_t r = FromLog(fp32::NeonLogF32(a), b, special);
        if (vmaxvq_u32(special) == 0) return r;
        return FixSpecialLanes(r, special, a, b);
    }
    // The same with the base's logarithm and special-lane mask formed once
    // (a base broadcast over many blocks).
    KOVA_VMATH_INLINE static float32x4_t BlockFromLog(float32x4_t logA, uint32x4_t baseSpecial, float32x4_t a,
                                                      float32x4_t b) {
        uint32x4_t special = vorrq_u32(baseSpecial, SpecialExponent(b));
        float32x4_t r = FromLog(logA, b, special);
        if (vmaxvq_u32(special) == 0) return r;
        return FixSpecialLanes(r, special, a, b);
    }
    KOVA_VMATH_INLINE static float32x4_t FixSpecialLanes(float32x4_t r, uint32x4_t special, float32x4_t a,
                                                         float32x4_t b) {
        float rv[4], av[4], bv[4];
        uint32_t s[4];
        vst1q_f32(rv, r);
        vst1q_f32(av, a);
        vst1q_f32(bv, b);
        vst1q_u32(s, special);
        for (int j = 0; j < 4; ++j) {
            if (s[j] != 0) rv[j] = std::pow(av[j], bv[j]);
        }
        return vld1q_f32(rv);
    }
};

} // namespace any
} // namespace uarm
} // namespace kova
