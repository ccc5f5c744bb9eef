// The int8 channel-last global pooling kernels. Averages add the codes of
// runs of at most 256 pixels in 16-bit lanes (256 x -128 = -32768 still
// fits), then widen each run's sums into 32-bit sums: exact for any pixel
// count, like the scalar path's 32-bit sums.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/GPool.h"

namespace kova {
namespace uarm {
namespace s8 {
namespace {

constexpr int neonDlp = 16; // int8 lanes of one register
// 256 codes, each between -128 and 127, sum to within [-32768, 32512], which fits in int16.
constexpr int kRun = 256;   // pixels per 16-bit run

// kVectors * 16 positions from c: the largest code.
template<int kVectors>
void MaxVectors(int spatial, int C4, int c, const signed char* src, signed char* dst) {
    // The first pixel seeds the maxima, so spatial must be at least 1; the callers write zeros
    // before reaching this.
    int8x16_t acc[kVectors];
    for (int v = 0; v < kVectors; ++v) acc[v] = vld1q_s8(src + c + 16 * v);
    const signed char* p = src + C4 + c;
    for (int i = 1; i < spatial; ++i, p += C4)
        for (int v = 0; v < kVectors; ++v) acc[v] = vmaxq_s8(acc[v], vld1q_s8(p + 16 * v));
    for (int v = 0; v < kVectors; ++v) vst1q_s8(dst + c + 16 * v, acc[v]);
}

// kVectors * 8 positions from c: the rounded average.
template<int kVectors>
void AverageVectors(int spatial, int C4, int c, const signed char* src, signed char* dst) {
    // lo and hi hold the 32-bit sums of the low and high four of each vector's eight positions.
    int32x4_t lo[kVectors], hi[kVectors];
    for (int v = 0; v < kVectors; ++v) lo[v] = hi[v] = vdupq_n_s32(0);
    const signed char* p = src + c;
    for (int first = 0; first < spatial; first += kRun) {
        const int count = std::min(kRun, spatial - first);
        int16x8_t run[kVectors];
        for (int v = 0; v < kVectors; ++v) run[v] = vdupq_n_s16(0);
        // vaddw_s8 widens eight codes to int16 and adds them; p keeps advancing across runs, one
        // pixel per step.
        for (int i = 0; i < count; ++i, p += C4)
            for (int v = 0; v < kVectors; ++v) run[v] = vaddw_s8(run[v], vld1_s8(p + 8 * v));
        // Each run's 16-bit sums move into the 32-bit sums before the next run starts again from
        // zero.
        for (int v = 0; v < kVectors; ++v) {
            lo[v] = vaddw_s16(lo[v], vget_low_s16(run[v]));
            hi[v] = vaddw_s16(hi[v], vget_high_s16(run[v]));
        }
    }
    // This is the same float reciprocal the scalar path uses, so both paths round the same
    // product.
    const float32x4_t r = vdupq_n_f32(1.0f / static_cast<float>(spatial));
    for (int v = 0; v < kVectors; ++v) {
        const int32x4_t a = vcvtnq_s32_f32(vmulq_f32(vcvtq_f32_s32(lo[v]), r));
        const int32x4_t b = vcvtnq_s32_f32(vmulq_f32(vcvtq_f32_s32(hi[v]), r));
        // The saturating narrows leave the value unchanged, because an average of codes stays in
        // the int8 range.
        vst1_s8(dst + c + 8 * v, vqmovn_s16(vcombine_s16(vqmovn_s32(a), vqmovn_s32(b))));
    }
}

void Zeros(int c0, int c1, signed char* dst) {
    std::fill(dst + c0, dst + c1, static_cast<signed char>(0));
}

} // namespace

// Checks the block multiple and the kind, writes zeros when there are no pixels, then walks cBlock
// vectors at a time.
template<int cBlock>
void ImplArmCNNGPoolKernel_NSCc4_WithNeon<cBlock>::Invoke(int poolingKind, int spatial, int C4, int c0, int c1,
                                                           const signed char* src, signed char* dst) {
    KV_CHECK((c1 - c0) % (cBlock * neonDlp) == 0);
    if (poolingKind != 0 && poolingKind != 1) KV_CHECK(false);
    if (spatial < 1) return Zeros(c0, c1, dst);
    // Max steps cBlock * 16 positions per call and average steps cBlock * 8, so average makes
    // twice as many calls over the same range.
    if (poolingKind == 1)
        for (int c = c0; c < c1; c += cBlock * 16) MaxVectors<cBlock>(spatial, C4, c, src, dst);
    else
        for (int c = c0; c < c1; c += cBlock * 8) AverageVectors<cBlock>(spatial, C4, c, src, dst);
}

// Only the four-vector instance is compiled here, matching the cBlock of 4 that the driver uses.
template struct ImplArmCNNGPoolKernel_NSCc4_WithNeon<4>;

void GPoolVectors16_NSCc4(int poolingKind, int spatial, int C4, int c0, int c1, const signed char* src,
                          signed char* dst) {
    if (poolingKind != 0 && poolingKind != 1) KV_CHECK(false);
    if (spatial < 1) return Zeros(c0, c1, dst);
    if (poolingKind == 1)
        for (int c = c0; c < c1; c += 16) MaxVectors<1>(spatial, C4, c, src, dst);
    else
        for (int c = c0; c < c1; c += 8) AverageVectors<1>(spatial, C4, c, src, dst);
}

void ImplArmCNNGPoolKernel_NSCc4_WithoutNeon::Invoke(int poolingKind, int spatial, int C4, int c0, int c1,
                                                      const signed char* src, signed char* dst) {
    if (poolingKind != 0 && poolingKind != 1) KV_CHECK(false);
    if (spatial < 1) return Zeros(c0, c1, dst);
    // Example average: codes 1 and 2 give 3 * 0.5 = 1.5, which rounds to 2; codes 1 and 0 give
    // 0.5, which rounds to 0.
    const float r = 1.0f / static_cast<float>(spatial);
    for (int c = c0; c < c1; ++c) {
        const signed char* p = src + c;
        if (poolingKind == 1) {
            signed char m = *p;
            // ptrdiff_t keeps i * C4 from overflowing int on large images.
            for (int i = 1; i < spatial; ++i) m = std::max(m, p[static_cast<ptrdiff_t>(i) * C4]);
            dst[c] = m;
        } else {
            int32_t sum = 0;
            for (int i = 0; i < spatial; ++i) sum += p[static_cast<ptrdiff_t>(i) * C4];
            // Ties to even, as the vector conversion rounds.
            dst[c] = static_cast<signed char>(std::nearbyint(static_cast<float>(sum) * r));
        }
    }
}

} // namespace s8
} // namespace uarm
} // namespace kova
