#pragma once

// Gray images (byte or float) to normalised float gray: x * scale - mean.

#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPCommon.h"

namespace kova {
namespace uarm {

class ImplArmDIPGrayConversion {
public:
    static void Invoke(float mean, float scale, int width, int height, float* dst, int dstStride, const uint8_t* src,
                       int srcStride, int threadCount) {
        const float negMean = -mean;
        const float32x4_t negMeanV = vdupq_n_f32(negMean), scaleV = vdupq_n_f32(scale);
        // The automatic chunk: a worker takes several blocks per claim only
        // when there are more than twice as many blocks as workers.
        dip::ForEachRowBlock(width, height, threadCount, KvParallel::SchedulingKindGrainOrAuto, [&](int row) {
            const uint8_t* s = dip::RowAt(src, srcStride, row);
            float* d = dip::RowAt(dst, dstStride, row);
            const float32x4_t a = negMeanV, m = scaleV; // kept in registers across the stores
            int x = 0;
            for (; x + 16 <= width; x += 16) {
                float32x4_t v[4];
                dip::WidenToFloat(vld1q_u8(s + x), v);
                for (int q = 0; q < 4; ++q) vst1q_f32(d + x + 4 * q, vfmaq_f32(a, v[q], m));
            }
            for (; x < width; ++x) d[x] = std::fma(static_cast<float>(s[x]), scale, negMean);
        });
    }

    static void Invoke(float mean, float scale, int width, int height, float* dst, int dstStride, const float* src,
                       int srcStride, int threadCount) {
        const float negMean = -mean;
        const float32x4_t negMeanV = vdupq_n_f32(negMean), scaleV = vdupq_n_f32(scale);
        dip::ForEachRowBlock(width, height, threadCount, KvParallel::SchedulingKindGrainOrAuto, [&](int row) {
            const float* s = dip::RowAt(src, srcStride, row);
            float* d = dip::RowAt(dst, dstStride, row);
            int x = 0;
            for (; x + 4 <= width; x += 4) vst1q_f32(d + x, vfmaq_f32(negMeanV, vld1q_f32(s + x), scaleV));
            for (; x < width; ++x) d[x] = std::fma(s[x], scale, negMean);
        });
    }
};

} // namespace uarm
} // namespace kova
