#pragma once

// The fp16 lanes of the channel-blocked pooling kernels (see
// Impl/Any/NCScB/PoolKernel.h): one pixel is one register of 8 halves held as
// bits. Maxima compare halves (FP16 extension: include only from _fp16
// files); sums widen to fp32 and round once at the store.

#include <cstdint>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/ActivationKernel.h"

namespace kova {
namespace uarm {
namespace fp16 {
namespace {

struct PoolLanes {
    using Element = uint16_t;
    static constexpr int kLanes = 8;

    // Held as bits between the comparisons (the host compiler's scalar
    // replacement trips over arrays of the emulated half vectors).
    using Max = uint16x8_t;
    static Max Lowest() { return vdupq_n_u16(0xFBFF); } // -65504
    static Max LoadMax(const uint16_t* p) { return vld1q_u16(p); }
    static Max Maximum(Max a, Max b) {
        return vreinterpretq_u16_f16(vmaxq_f16(vreinterpretq_f16_u16(a), vreinterpretq_f16_u16(b)));
    }
    static Max ReLU(Max a) { return Maximum(a, vdupq_n_u16(0)); }
    static void StoreMax(uint16_t* p, Max v) { vst1q_u16(p, v); }

    struct Sum {
        float32x4_t low, high;
    };
    static Sum Zero() { return {vdupq_n_f32(0.f), vdupq_n_f32(0.f)}; }
    static Sum LoadSum(const uint16_t* p) {
        const float16x8_t h = HLoad(p);
        return {vcvt_f32_f16(vget_low_f16(h)), vcvt_f32_f16(vget_high_f16(h))};
    }
    static Sum AddPixel(Sum s, const uint16_t* p) { return AddSums(s, LoadSum(p)); }
    static Sum AddSums(Sum a, Sum b) { return {vaddq_f32(a.low, b.low), vaddq_f32(a.high, b.high)}; }
    static void StoreScaled(uint16_t* p, Sum s, float r, bool relu) {
        const float32x4_t scale = vdupq_n_f32(r);
        float32x4_t low = vmulq_f32(s.low, scale), high = vmulq_f32(s.high, scale);
        if (relu) {
            low = vmaxq_f32(low, vdupq_n_f32(0.f));
            high = vmaxq_f32(high, vdupq_n_f32(0.f));
        }
        HStore(p, vcombine_f16(vcvt_f16_f32(low), vcvt_f16_f32(high)));
    }
};

} // namespace
} // namespace fp16
} // namespace uarm
} // namespace kova
