// The fp16 channel-blocked bilinear plane: eight half-precision lanes per
// pixel, each blend rounded to half by the subtraction and by the fused
// multiply-add. Built for the FP16 extension; reached only through a resize
// created with CPUFeatureFP16.

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Resize2D.h"

namespace kova {
namespace uarm {
namespace fp16 {

namespace {

// File-local, so every instance built from it stays in this object.
struct Resize2DHalfLanes {
    using E = uint16_t;
    using W = uint16_t;
    using V = float16x8_t;
    static constexpr int kB = 8;
    static V Load(const uint16_t* p) { return vreinterpretq_f16_u16(vld1q_u16(p)); }
    static void Store(uint16_t* p, V v) { vst1q_u16(p, vreinterpretq_u16_f16(v)); }
    static V Dup(uint16_t w) { return vreinterpretq_f16_u16(vdupq_n_u16(w)); }
    static V Blend(V a, V c, V w) { return vfmaq_f16(a, vsubq_f16(c, a), w); }
};

} // namespace

void Resize2DBilinearPlaneNCScB(const int* xIndex, const int* yIndex, const uint16_t* xWeight, const uint16_t* yWeight,
                                int inH, int inW, int outH, int outW, const uint16_t* src, uint16_t* dst,
                                uint16_t* rows) {
    any::Resize2DBilinearPlaneNCScB<Resize2DHalfLanes>(xIndex, yIndex, xWeight, yWeight, inH, inW, outH, outW, src, dst,
                                                       rows);
}

} // namespace fp16
} // namespace uarm
} // namespace kova
