#pragma once

// The fp16 lanes of the channel-blocked depthwise kernels (1-D and 2-D, see
// Impl/Any/NCScB/Conv2DDwKernels.h): one pixel of one channel block is one
// register of 8 halves; every multiply-add rounds to half. FP16 extension:
// include only from _fp16 files.

#include <cstdint>

#include "Foundation/KvFloat.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DDwKernels.h"

namespace kova {
namespace uarm {

template<>
struct DwLanes<KvFloat::Float16> {
    using Element = KvFloat::Float16;
    using Vector = float16x8_t;
    static constexpr int kCount = 8;
    static Vector Zero() { return vreinterpretq_f16_u16(vdupq_n_u16(0)); }
    static Vector Load(const Element* p) {
        return vreinterpretq_f16_u16(vld1q_u16(reinterpret_cast<const uint16_t*>(p)));
    }
    static Vector Dup(const Element* p) { return vreinterpretq_f16_u16(vdupq_n_u16(p->Bits())); }
    static void Store(Element* p, Vector v) { vst1q_u16(reinterpret_cast<uint16_t*>(p), vreinterpretq_u16_f16(v)); }
    static Vector Max0(Vector v) { return vmaxq_f16(v, vreinterpretq_f16_u16(vdupq_n_u16(0))); }
    static Vector Fma(Vector acc, Vector w, Vector x) { return vfmaq_f16(acc, w, x); }
    // acc + w * (lane Lane of x).
    template<int Lane>
    static Vector FmaLane(Vector acc, Vector w, Vector x) {
        return vfmaq_laneq_f16(acc, w, x, Lane);
    }
};

} // namespace uarm
} // namespace kova
