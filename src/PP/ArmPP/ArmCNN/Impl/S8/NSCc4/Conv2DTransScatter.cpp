// What the int8 depthwise transposed convolution and column-to-image share
// (see the header).

#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DTransScatter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"

namespace kova {
namespace uarm {
namespace s8 {

// The thread count is the big-core count of the configured core set, at least one, and drops to
// one when the bytes do not pay for more threads. Example with C = 200, four threads and a 64-byte
// line: unit 64, perThread 50, channelBlock 64, so ForeachChannelBlock cuts blocks of 64, 64, 64
// and 8 channels; with C = 24 the unit is 24 and one block holds every channel.
TransScatterPlan PlanTransScatter(const CreationContext& ctx, double bytes, int C) {
    TransScatterPlan plan;
    const int configured = static_cast<int>(ctx.mDeviceConfig.mThreadCount);
    plan.threadCount = std::max(GetCurrentCPUCoreSet(configured, true).GetBigCoreCount(), 1);
    // Queried with the thread count taken from the big cores, before the byte test can lower it to
    // one.
    plan.isHeterogeneous = GetCurrentCPUCoreSet(plan.threadCount, true).IsHeterogeneous();
    if (!WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(bytes)) plan.threadCount = 1;
    // Blocks of whole cache lines of output bytes, unless C is smaller.
    const uint64_t line = std::min<uint64_t>(ctx.mDeviceConfig.mCacheLineAlignment, 64);
    const int unit = std::max(std::min<int>(C, static_cast<int>(line)), 1);
    // max(C, 1) keeps the count positive for C of 0 or less; the division rounds up.
    const int perThread = (std::max(C, 1) + plan.threadCount - 1) / plan.threadCount;
    plan.channelBlock = (perThread + unit - 1) / unit * unit;
    return plan;
}

// Only channels [c0, c1) of each pixel are written, so items of other channel blocks can fill the
// same pixels at the same time; the 64-bit product keeps large pixel offsets from overflowing int.
void FillTransAccumulators(int32_t* acc, int stride, int pixels, int c0, int c1, const int32_t* start) {
    for (int p = 0; p < pixels; ++p) std::copy(start + c0, start + c1, acc + int64_t(p) * stride + c0);
}

void RequantizeTransRowsNeon(const int32_t* acc, int accStride, int8_t* dst, int dstStride, int pixels, int c0,
                             int c1, const float* resScale, const float* resBias, int lo, int hi) {
    const int16x8_t low = vdupq_n_s16(static_cast<int16_t>(lo));
    const int16x8_t high = vdupq_n_s16(static_cast<int16_t>(hi));
    for (int p = 0; p < pixels; ++p) {
        const int32_t* a = acc + int64_t(p) * accStride;
        int8_t* d = dst + int64_t(p) * dstStride;
        // Eight channels per step with no tail loop, which is why c1 - c0 must be a multiple of 8.
        for (int c = c0; c < c1; c += 8) {
            const float32x4_t v0 =
                vfmaq_f32(vld1q_f32(resBias + c), vld1q_f32(resScale + c), vcvtq_f32_s32(vld1q_s32(a + c)));
            const float32x4_t v1 =
                vfmaq_f32(vld1q_f32(resBias + c + 4), vld1q_f32(resScale + c + 4), vcvtq_f32_s32(vld1q_s32(a + c + 4)));
            // Example: acc 1000, scale 0.01 and bias 0.5 give 10.5, which rounds to 10 (ties to
            // even) before the clamp.
            int16x8_t q = vcombine_s16(vqmovn_s32(vcvtnq_s32_f32(v0)), vqmovn_s32(vcvtnq_s32_f32(v1)));
            q = vminq_s16(vmaxq_s16(q, low), high);
            vst1_s8(d + c, vqmovn_s16(q));
        }
    }
}

void RequantizeTransRowsGeneric(const int32_t* acc, int accStride, int8_t* dst, int dstStride, int pixels, int c0,
                                int c1, const float* resScale, const float* resBias, int lo, int hi) {
    for (int p = 0; p < pixels; ++p) {
        const int32_t* a = acc + int64_t(p) * accStride;
        int8_t* d = dst + int64_t(p) * dstStride;
        for (int c = c0; c < c1; ++c) {
            // nearbyint rounds in the current mode; the bounds keep the
            // conversion defined (NaN gives 0, as the vector conversion).
            const float v = std::nearbyint(std::fma(resScale[c], static_cast<float>(a[c]), resBias[c]));
            int32_t q = 0;
            if (v >= 2147483648.0f)
                q = INT32_MAX;
            else if (v < -2147483648.0f)
                q = INT32_MIN;
            else if (v == v)
                q = static_cast<int32_t>(v);
            // The clamp happens in int32 before narrowing, so a v of 3e9 becomes INT32_MAX and
            // then hi.
            d[c] = static_cast<int8_t>(std::min(std::max(q, lo), hi));
        }
    }
}

} // namespace s8
} // namespace uarm
} // namespace kova
