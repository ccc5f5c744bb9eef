#pragma once

// Colour images to one gray channel. Byte sources use the integer luma
// (77 R + 150 G + 29 B) >> 8, whose sum (at most 256 x 255) fits 16-bit
// lanes; float sources the float weights 0.299, 0.587, 0.114 with fused
// accumulation, rounded to the nearest byte, ties to even, after clamping.

#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPCommon.h"
#include "PP/ArmPP/ArmDIP/UArmDIPTypes.h"

namespace kova {
namespace uarm {

namespace dip {
constexpr uint8_t kLumaR8 = 77, kLumaG8 = 150, kLumaB8 = 29;
constexpr float kLumaRF = 0.299f, kLumaGF = 0.587f, kLumaBF = 0.114f;

// The 16-bit luma sums of 16 pixels, low and high eight.
inline void LumaSums16(uint8x16_t r, uint8x16_t g, uint8x16_t b, uint16x8_t& rgLo, uint16x8_t& bLo,
                       uint16x8_t& rgHi, uint16x8_t& bHi) {
    const uint8x8_t wr = vdup_n_u8(kLumaR8), wg = vdup_n_u8(kLumaG8), wb = vdup_n_u8(kLumaB8);
    rgLo = vmlal_u8(vmull_u8(vget_low_u8(r), wr), vget_low_u8(g), wg);
    rgHi = vmlal_u8(vmull_u8(vget_high_u8(r), wr), vget_high_u8(g), wg);
    bLo = vmull_u8(vget_low_u8(b), wb);
    bHi = vmull_u8(vget_high_u8(b), wb);
}

inline int Luma8(int r, int g, int b) { return (kLumaR8 * r + kLumaG8 * g + kLumaB8 * b) >> 8; }

inline float LumaF(float r, float g, float b) {
    float y = r * kLumaRF;
    y = std::fma(g, kLumaGF, y);
    return std::fma(b, kLumaBF, y);
}

// Clamped to 0..255 first (a NaN becomes 0, as in the vector path), then
// rounded to nearest, ties to even.
inline uint8_t LumaFToByte(float y) {
    return static_cast<uint8_t>(std::nearbyint(std::max(0.f, std::min(y, 255.f))));
}
} // namespace dip

template<EArmDIPImageFormatKind SrcKind>
class ImplArmDIPConvertToGray {
    using Src = dip::ColourPositions<SrcKind>;
    static constexpr int kC = Src::kChannels;

public:
    // Bytes to byte gray.
    static void Invoke(int width, int height, uint8_t* dst, int dstStride, const uint8_t* src, int srcStride,
                       int threadCount) {
        dip::ForEachRowBlock(width, height, threadCount, KvParallel::SchedulingKindGrain, [&](int row) {
            const uint8_t* s = dip::RowAt(src, srcStride, row);
            uint8_t* d = dip::RowAt(dst, dstStride, row);
            int x = 0;
            for (; x + 16 <= width; x += 16) {
                uint8x16_t r, g, b;
                dip::LoadColours16<SrcKind>(s + x * kC, r, g, b);
                uint16x8_t rgLo, bLo, rgHi, bHi;
                dip::LumaSums16(r, g, b, rgLo, bLo, rgHi, bHi);
                // The high byte of each sum: the shift by 8.
                vst1q_u8(d + x, vcombine_u8(vaddhn_u16(rgLo, bLo), vaddhn_u16(rgHi, bHi)));
            }
            for (; x < width; ++x) {
                const uint8_t* p = s + x * kC;
                d[x] = static_cast<uint8_t>(dip::Luma8(p[Src::kR], p[Src::kG], p[Src::kB]));
            }
        });
    }

    // Bytes to float gray minus a mean (the form for a scale of exactly 1).
    static void Invoke(float mean, int width, int height, float* dst, int dstStride, const uint8_t* src,
                       int srcStride, int threadCount) {
        const float32x4_t meanV = vdupq_n_f32(mean);
        ConvertToFloat(width, height, dst, dstStride, src, srcStride, threadCount,
                       [&](float32x4_t y) { return vsubq_f32(y, meanV); }, [&](float y) { return y - mean; });
    }

    // Bytes to float gray times a scale minus a mean, one fused multiply-add.
    static void Invoke(float mean, float scale, int width, int height, float* dst, int dstStride, const uint8_t* src,
                       int srcStride, int threadCount) {
        const float negMean = -mean;
        const float32x4_t negMeanV = vdupq_n_f32(negMean), scaleV = vdupq_n_f32(scale);
        ConvertToFloat(
            width, height, dst, dstStride, src, srcStride, threadCount,
            [&](float32x4_t y) { return vfmaq_f32(negMeanV, y, scaleV); },
            [&](float y) { return std::fma(y, scale, negMean); });
    }

    // Floats to byte gray.
    static void Invoke(int width, int height, uint8_t* dst, int dstStride, const float* src, int srcStride,
                       int threadCount) {
        const float32x4_t wr = vdupq_n_f32(dip::kLumaRF), wg = vdupq_n_f32(dip::kLumaGF), wb = vdupq_n_f32(dip::kLumaBF);
        const int16x8_t lo = vdupq_n_s16(0), hi = vdupq_n_s16(255);
        dip::ForEachRowBlock(width, height, threadCount, KvParallel::SchedulingKindGrain, [&](int row) {
            const float* s = dip::RowAt(src, srcStride, row);
            uint8_t* d = dip::RowAt(dst, dstStride, row);
            auto luma4 = [&](const float* p) {
                float32x4_t r, g, b;
                dip::LoadColours4<SrcKind>(p, r, g, b);
                float32x4_t y = vmulq_f32(r, wr);
                y = vfmaq_f32(y, g, wg);
                y = vfmaq_f32(y, b, wb);
                // Ties to even; out-of-range values saturate on the way to
                // 16 bits and are clamped there.
                return vqmovn_s32(vcvtnq_s32_f32(y));
            };
            int x = 0;
            for (; x + 8 <= width; x += 8) {
                const int16x8_t y = vcombine_s16(luma4(s + x * kC), luma4(s + (x + 4) * kC));
                vst1_u8(d + x, vqmovun_s16(vminq_s16(vmaxq_s16(y, lo), hi)));
            }
            for (; x < width; ++x) {
                const float* p = s + x * kC;
                d[x] = dip::LumaFToByte(dip::LumaF(p[Src::kR], p[Src::kG], p[Src::kB]));
            }
        });
    }

private:
    template<typename VectorOp, typename ScalarOp>
    static void ConvertToFloat(int width, int height, float* dst, int dstStride, const uint8_t* src, int srcStride,
                               int threadCount, const VectorOp& vectorOp, const ScalarOp& scalarOp) {
        dip::ForEachRowBlock(width, height, threadCount, KvParallel::SchedulingKindGrain, [&](int row) {
            const uint8_t* s = dip::RowAt(src, srcStride, row);
            float* d = dip::RowAt(dst, dstStride, row);
            int x = 0;
            for (; x + 16 <= width; x += 16) {
                uint8x16_t r, g, b;
                dip::LoadColours16<SrcKind>(s + x * kC, r, g, b);
                uint16x8_t rgLo, bLo, rgHi, bHi;
                dip::LumaSums16(r, g, b, rgLo, bLo, rgHi, bHi);
                const uint16x8_t yLo = vshrq_n_u16(vaddq_u16(rgLo, bLo), 8);
                const uint16x8_t yHi = vshrq_n_u16(vaddq_u16(rgHi, bHi), 8);
                vst1q_f32(d + x, vectorOp(dip::SmallToFloat(vmovl_u16(vget_low_u16(yLo)))));
                vst1q_f32(d + x + 4, vectorOp(dip::SmallToFloat(vmovl_u16(vget_high_u16(yLo)))));
                vst1q_f32(d + x + 8, vectorOp(dip::SmallToFloat(vmovl_u16(vget_low_u16(yHi)))));
                vst1q_f32(d + x + 12, vectorOp(dip::SmallToFloat(vmovl_u16(vget_high_u16(yHi)))));
            }
            for (; x < width; ++x) {
                const uint8_t* p = s + x * kC;
                d[x] = scalarOp(static_cast<float>(dip::Luma8(p[Src::kR], p[Src::kG], p[Src::kB])));
            }
        });
    }
};

} // namespace uarm
} // namespace kova
