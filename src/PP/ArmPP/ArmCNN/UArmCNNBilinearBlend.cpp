/*
 * Computes one bilinear output pixel with NEON fused multiply-adds, four channels per step, and
 * the remaining channels with scalar std::fma in the same order.
 */
#include "PP/ArmPP/ArmCNN/UArmCNNBilinearBlend.h"

#include <cmath>

#include "Foundation/Platform/ARM/KvNeon.h"

namespace kova {
namespace uarm {

void ArmCNNBilinearBlendPixel(float* dst, const float* tl, const float* tr, const float* bl, const float* br,
                              int channels, float xf, float yf) {
    const float32x4_t vx = vdupq_n_f32(xf);
    const float32x4_t vy = vdupq_n_f32(yf);
    int c = 0;
    for (; c + 4 <= channels; c += 4) {
        const float32x4_t a = vld1q_f32(tl + c);
        const float32x4_t b = vld1q_f32(tr + c);
        const float32x4_t l = vld1q_f32(bl + c);
        const float32x4_t r = vld1q_f32(br + c);
        const float32x4_t top = vfmaq_f32(a, vsubq_f32(b, a), vx);
        // d is bottom minus top: with tl 0, tr 4, bl 8, br 12, xf 0.5 and yf 0.25, top is 2, d is
        // 6 + 2 = 8, and the output is 2 + 8·0.25 = 4.
        const float32x4_t d = vfmaq_f32(vsubq_f32(l, top), vsubq_f32(r, l), vx);
        vst1q_f32(dst + c, vfmaq_f32(top, d, vy));
    }
    for (; c < channels; ++c) {
        const float top = std::fma(tr[c] - tl[c], xf, tl[c]);
        const float d = std::fma(br[c] - bl[c], xf, bl[c] - top);
        dst[c] = std::fma(d, yf, top);
    }
}

} // namespace uarm
} // namespace kova
