// The fp32 channel-last global pooling kernel.

#include <cstddef>

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/GPool.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/PoolScalar.h"

namespace kova {
namespace uarm {
namespace fp32 {
namespace {

// Channels [c0, c0 + 4 * kVectors) over all pixels, kVectors registers kept
// across the pixel loop.
template<int kVectors>
void PoolVectors(const float* src, int poolingKind, int spatial, int channels, int c0, float* dst) {
    // Each register holds four adjacent channels and is seeded from pixel 0, so the loops below
    // start at pixel 1; this relies on spatial being at least 1.
    float32x4_t acc[kVectors];
    for (int v = 0; v < kVectors; ++v) acc[v] = vld1q_f32(src + c0 + 4 * v);
    // This points at pixel 1 of channel c0; pixels are `channels` floats apart, so each step moves
    // on one pixel.
    const float* p = src + channels + c0;
    if (poolingKind == 0) {
        for (int i = 1; i < spatial; ++i, p += channels)
            for (int v = 0; v < kVectors; ++v) acc[v] = vaddq_f32(acc[v], vld1q_f32(p + 4 * v));
        // The sum is multiplied by the reciprocal, as in the scalar tail below; for example,
        // spatial 49 multiplies by 1/49.
        const float32x4_t r = vdupq_n_f32(1.0f / static_cast<float>(spatial));
        for (int v = 0; v < kVectors; ++v) acc[v] = vmulq_f32(acc[v], r);
    } else {
        for (int i = 1; i < spatial; ++i, p += channels)
            for (int v = 0; v < kVectors; ++v) acc[v] = vmaxq_f32(acc[v], vld1q_f32(p + 4 * v));
    }
    for (int v = 0; v < kVectors; ++v) vst1q_f32(dst + c0 + 4 * v, acc[v]);
}

} // namespace

void GPoolChannels_NSC(const float* src, int poolingKind, int spatial, int channels, int c0, int c1, float* dst) {
    // Only 0 (average) and 1 (max) pass; PoolVectors treats every nonzero kind as max.
    if (poolingKind != 0 && poolingKind != 1) KV_CHECK(false);
    int c = c0;
    // For example, with c0 0 and c1 23, channels 0..15 go through four registers, 16..19 through
    // one, and 20..22 through the scalar loop.
    for (; c + 16 <= c1; c += 16) PoolVectors<4>(src, poolingKind, spatial, channels, c, dst);
    for (; c + 4 <= c1; c += 4) PoolVectors<1>(src, poolingKind, spatial, channels, c, dst);
    for (; c < c1; ++c) {
        float acc = src[c];
        const float* p = src + channels + c;
        if (poolingKind == 0) {
            for (int i = 1; i < spatial; ++i, p += channels) acc += *p;
            acc *= 1.0f / static_cast<float>(spatial);
        } else {
            for (int i = 1; i < spatial; ++i, p += channels) acc = MaxPropagatingNaN(acc, *p);
        }
        // Each channel is written once, after its whole pixel loop.
        dst[c] = acc;
    }
}

} // namespace fp32
} // namespace uarm
} // namespace kova
