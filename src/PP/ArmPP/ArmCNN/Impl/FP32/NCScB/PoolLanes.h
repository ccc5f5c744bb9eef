#pragma once

// The fp32 lanes of the channel-blocked pooling kernels (see
// Impl/Any/NCScB/PoolKernel.h): one pixel is one register of 4 floats.

#include <cfloat>

#include "Foundation/Platform/ARM/KvNeon.h"

namespace kova {
namespace uarm {
namespace fp32 {
namespace {

struct PoolLanes {
    using Element = float;
    static constexpr int kLanes = 4;

    using Max = float32x4_t;
    static Max Lowest() { return vdupq_n_f32(-FLT_MAX); }
    static Max LoadMax(const float* p) { return vld1q_f32(p); }
    static Max Maximum(Max a, Max b) { return vmaxq_f32(a, b); }
    static Max ReLU(Max a) { return vmaxq_f32(a, vdupq_n_f32(0.f)); }
    static void StoreMax(float* p, Max v) { vst1q_f32(p, v); }

    using Sum = float32x4_t;
    static Sum Zero() { return vdupq_n_f32(0.f); }
    static Sum LoadSum(const float* p) { return vld1q_f32(p); }
    static Sum AddPixel(Sum s, const float* p) { return vaddq_f32(s, vld1q_f32(p)); }
    static Sum AddSums(Sum a, Sum b) { return vaddq_f32(a, b); }
    static void StoreScaled(float* p, Sum s, float r, bool relu) {
        float32x4_t v = vmulq_f32(s, vdupq_n_f32(r));
        if (relu) v = vmaxq_f32(v, vdupq_n_f32(0.f));
        vst1q_f32(p, v);
    }
};

} // namespace
} // namespace fp32
} // namespace uarm
} // namespace kova
