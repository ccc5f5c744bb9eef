#pragma once

// The fp32 lanes of the channel-blocked depthwise kernels (1-D and 2-D, see
// Impl/Any/NCScB/Conv2DDwKernels.h): one pixel of one channel block is one
// register of 4 floats.

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DDwKernels.h"

namespace kova {
namespace uarm {

template<>
struct DwLanes<float> {
    using Element = float;
    using Vector = float32x4_t;
    static constexpr int kCount = 4;
    static Vector Zero() { return vdupq_n_f32(0.f); }
    static Vector Load(const float* p) { return vld1q_f32(p); }
    static Vector Dup(const float* p) { return vdupq_n_f32(*p); }
    static void Store(float* p, Vector v) { vst1q_f32(p, v); }
    static Vector Max0(Vector v) { return vmaxq_f32(v, vdupq_n_f32(0.f)); }
    static Vector Fma(Vector acc, Vector w, Vector x) { return vfmaq_f32(acc, w, x); }
    // acc + w * (lane Lane of x).
    template<int Lane>
    static Vector FmaLane(Vector acc, Vector w, Vector x) {
        return vfmaq_laneq_f32(acc, w, x, Lane);
    }
};

} // namespace uarm
} // namespace kova
