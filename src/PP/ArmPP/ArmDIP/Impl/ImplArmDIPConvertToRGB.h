#pragma once

// Gray images (byte or float) to packed float colour images of any of the
// four kinds, each colour g * scale - mean with its own pair; alpha 0.

#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPCommon.h"
#include "PP/ArmPP/ArmDIP/UArmDIPTypes.h"

namespace kova {
namespace uarm {

template<EArmDIPImageFormatKind DstKind>
class ImplArmDIPConvertToRGB {
    static constexpr int kC = dip::ColourPositions<DstKind>::kChannels;

public:
    static void Invoke(float meanR, float meanG, float meanB, float scaleR, float scaleG, float scaleB, int width,
                       int height, float* dst, int dstStride, const uint8_t* src, int srcStride, int threadCount) {
        const dip::ColourNormalisation params(meanR, meanG, meanB, scaleR, scaleG, scaleB);
        const float32x4_t alpha = vdupq_n_f32(0.f);
        dip::ForEachRowBlock(width, height, threadCount, KvParallel::SchedulingKindGrain, [&](int row) {
            const dip::ColourNormalisation n = params; // a local: kept in registers across the stores
            const uint8_t* s = dip::RowAt(src, srcStride, row);
            float* d = dip::RowAt(dst, dstStride, row);
            int x = 0;
            for (; x + 16 <= width; x += 16) {
                float32x4_t v[4];
                dip::WidenToFloat(vld1q_u8(s + x), v);
                for (int q = 0; q < 4; ++q) {
                    dip::StoreColours4<DstKind>(d + (x + 4 * q) * kC, n.Apply(0, v[q]), n.Apply(1, v[q]),
                                                n.Apply(2, v[q]), alpha);
                }
            }
            for (; x < width; ++x) ConvertPixel(n, static_cast<float>(s[x]), d + x * kC);
        });
    }

    static void Invoke(float meanR, float meanG, float meanB, float scaleR, float scaleG, float scaleB, int width,
                       int height, float* dst, int dstStride, const float* src, int srcStride, int threadCount) {
        const dip::ColourNormalisation params(meanR, meanG, meanB, scaleR, scaleG, scaleB);
        const float32x4_t alpha = vdupq_n_f32(0.f);
        dip::ForEachRowBlock(width, height, threadCount, KvParallel::SchedulingKindGrain, [&](int row) {
            const dip::ColourNormalisation n = params; // a local: kept in registers across the stores
            const float* s = dip::RowAt(src, srcStride, row);
            float* d = dip::RowAt(dst, dstStride, row);
            int x = 0;
            for (; x + 4 <= width; x += 4) {
                const float32x4_t v = vld1q_f32(s + x);
                dip::StoreColours4<DstKind>(d + x * kC, n.Apply(0, v), n.Apply(1, v), n.Apply(2, v), alpha);
            }
            for (; x < width; ++x) ConvertPixel(n, s[x], d + x * kC);
        });
    }

private:
    static void ConvertPixel(const dip::ColourNormalisation& n, float g, float* d) {
        dip::StoreColours1<DstKind>(d, n.Apply(0, g), n.Apply(1, g), n.Apply(2, g));
    }
};

} // namespace uarm
} // namespace kova
