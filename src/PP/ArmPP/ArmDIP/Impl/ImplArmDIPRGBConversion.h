#pragma once

// Colour images (RGB, RGBA, BGR, BGRA; byte or float) to normalised packed
// three-float RGB or BGR: each colour x * scale - mean with its own pair.

#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPCommon.h"
#include "PP/ArmPP/ArmDIP/UArmDIPTypes.h"

namespace kova {
namespace uarm {

template<EArmDIPImageFormatKind DstKind, EArmDIPImageFormatKind SrcKind>
class ImplArmDIPRGBConversion {
    static_assert(DstKind == ArmDIPImageFormatKindRGB || DstKind == ArmDIPImageFormatKindBGR,
                  "the destination has three floats per pixel");
    using Src = dip::ColourPositions<SrcKind>;
    using Dst = dip::ColourPositions<DstKind>;

public:
    static void Invoke(float meanR, float meanG, float meanB, float scaleR, float scaleG, float scaleB, int width,
                       int height, float* dst, int dstStride, const uint8_t* src, int srcStride, int threadCount) {
        const dip::ColourNormalisation params(meanR, meanG, meanB, scaleR, scaleG, scaleB);
        const float32x4_t unusedAlpha = vdupq_n_f32(0.f);
        dip::ForEachRowBlock(width, height, threadCount, KvParallel::SchedulingKindGrain, [&](int row) {
            const dip::ColourNormalisation n = params; // a local: kept in registers across the stores
            const uint8_t* s = dip::RowAt(src, srcStride, row);
            float* d = dip::RowAt(dst, dstStride, row);
            int x = 0;
            for (; x + 16 <= width; x += 16) {
                uint8x16_t r, g, b;
                dip::LoadColours16<SrcKind>(s + x * Src::kChannels, r, g, b);
                float32x4_t rf[4], gf[4], bf[4];
                dip::WidenToFloat(r, rf);
                dip::WidenToFloat(g, gf);
                dip::WidenToFloat(b, bf);
                for (int q = 0; q < 4; ++q) {
                    dip::StoreColours4<DstKind>(d + (x + 4 * q) * 3, n.Apply(0, rf[q]), n.Apply(1, gf[q]),
                                                n.Apply(2, bf[q]), unusedAlpha);
                }
            }
            for (; x < width; ++x) ConvertPixel(n, s + x * Src::kChannels, d + x * 3);
        });
    }

    static void Invoke(float meanR, float meanG, float meanB, float scaleR, float scaleG, float scaleB, int width,
                       int height, float* dst, int dstStride, const float* src, int srcStride, int threadCount) {
        const dip::ColourNormalisation params(meanR, meanG, meanB, scaleR, scaleG, scaleB);
        const float32x4_t unusedAlpha = vdupq_n_f32(0.f);
        dip::ForEachRowBlock(width, height, threadCount, KvParallel::SchedulingKindGrain, [&](int row) {
            const dip::ColourNormalisation n = params; // a local: kept in registers across the stores
            const float* s = dip::RowAt(src, srcStride, row);
            float* d = dip::RowAt(dst, dstStride, row);
            int x = 0;
            for (; x + 4 <= width; x += 4) {
                float32x4_t r, g, b;
                dip::LoadColours4<SrcKind>(s + x * Src::kChannels, r, g, b);
                dip::StoreColours4<DstKind>(d + x * 3, n.Apply(0, r), n.Apply(1, g), n.Apply(2, b), unusedAlpha);
            }
            for (; x < width; ++x) ConvertPixel(n, s + x * Src::kChannels, d + x * 3);
        });
    }

private:
    template<typename T>
    static void ConvertPixel(const dip::ColourNormalisation& n, const T* s, float* d) {
        dip::StoreColours1<DstKind>(d, n.Apply(0, static_cast<float>(s[Src::kR])),
                                    n.Apply(1, static_cast<float>(s[Src::kG])),
                                    n.Apply(2, static_cast<float>(s[Src::kB])));
    }
};

} // namespace uarm
} // namespace kova
