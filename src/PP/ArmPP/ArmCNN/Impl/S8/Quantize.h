#pragma once

// The quantisation rule (ArmPPQuantizeValue) and its inverse on four fp32
// lanes, for the conversions and quantising relayouts. Lane for lane the
// integers equal the scalar rule: FCVTNS rounds ties to even, saturates at
// the int32 bounds and turns NaN into 0, and the zero point is added with
// saturation before the clamp.

#include <cstdint>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace uarm {
namespace s8 {

// Eight int32 lanes already inside the int8 range, as bytes.
inline int8x8_t NarrowToBytes(int32x4_t low, int32x4_t high) {
    return vmovn_s16(vcombine_s16(vmovn_s32(low), vmovn_s32(high)));
}

// Sixteen fp32 values as codes: rounded to even (FCVTNS: saturating, NaN to
// 0), plus `zeroPoint`, saturated to [lo, hi]. The narrowing steps saturate
// too, so every intermediate bound keeps a value on its side of the range:
// the codes equal the scalar rule's round, add, clamp.
inline int8x16_t RoundToCodes(const float32x4_t (&v)[4], int16x8_t zeroPoint, int8x16_t lo, int8x16_t hi) {
    int16x8_t low = vcombine_s16(vqmovn_s32(vcvtnq_s32_f32(v[0])), vqmovn_s32(vcvtnq_s32_f32(v[1])));
    int16x8_t high = vcombine_s16(vqmovn_s32(vcvtnq_s32_f32(v[2])), vqmovn_s32(vcvtnq_s32_f32(v[3])));
    low = vqaddq_s16(low, zeroPoint);
    high = vqaddq_s16(high, zeroPoint);
    const int8x16_t codes = vcombine_s8(vqmovn_s16(low), vqmovn_s16(high));
    return vminq_s8(vmaxq_s8(codes, lo), hi);
}

template<int BitDepth>
struct QuantizeLanes {
    static_assert(BitDepth == 7 || BitDepth == 8, "int8 data of 7 or 8 bits");
    static constexpr int kHi = (1 << (BitDepth - 1)) - 1;

    float reciprocalScalar;
    int zeroPointScalar, loScalar;
    float32x4_t reciprocal;
    int32x4_t zeroPoint, lo, hi;

    QuantizeLanes(const ArmPPQuantRange& range, const ArmPPAsymmQuantParam& param)
        : reciprocalScalar(1.0f / param.Scale), zeroPointScalar(param.ZeroPoint),
          loScalar(-(1 << (BitDepth - 1)) + (range.NarrowRange ? 1 : 0)), reciprocal(vdupq_n_f32(reciprocalScalar)),
          zeroPoint(vdupq_n_s32(zeroPointScalar)), lo(vdupq_n_s32(loScalar)), hi(vdupq_n_s32(kHi)) {}

    int32x4_t operator()(float32x4_t x) const {
        const int32x4_t q = vqaddq_s32(vcvtnq_s32_f32(vmulq_f32(x, reciprocal)), zeroPoint);
        return vminq_s32(vmaxq_s32(q, lo), hi);
    }
    // Sixteen products x * reciprocal as codes.
    int8x16_t Codes(const float32x4_t (&products)[4]) const {
        return RoundToCodes(products, vdupq_n_s16(int16_t(zeroPointScalar)), vdupq_n_s8(int8_t(loScalar)),
                            vdupq_n_s8(int8_t(kHi)));
    }
    int Scalar(float x) const { return ArmPPQuantizeValue(x, reciprocalScalar, zeroPointScalar, loScalar, kHi); }
};

// (q - zeroPoint) * scale on eight int8 codes: the difference is exact in
// 16 bits, the product rounds once.
struct DequantizeLanes {
    int8x8_t zeroPoint;
    float32x4_t scale;
    int zeroPointScalar;
    float scaleScalar;

    explicit DequantizeLanes(const ArmPPAsymmQuantParam& param)
        : zeroPoint(vdup_n_s8(param.ZeroPoint)), scale(vdupq_n_f32(param.Scale)), zeroPointScalar(param.ZeroPoint),
          scaleScalar(param.Scale) {}

    void operator()(int8x8_t q, float32x4_t& low, float32x4_t& high) const {
        const int16x8_t d = vsubl_s8(q, zeroPoint);
        low = vmulq_f32(vcvtq_f32_s32(vmovl_s16(vget_low_s16(d))), scale);
        high = vmulq_f32(vcvtq_f32_s32(vmovl_s16(vget_high_s16(d))), scale);
    }
    float Scalar(int q) const { return ArmPPDequantizeValue(q, zeroPointScalar, scaleScalar); }
};

} // namespace s8
} // namespace uarm
} // namespace kova
