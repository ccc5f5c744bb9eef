/*
 * Binds the shared channel-blocked resize to fp32 on NEON. The lanes type supplies load, store,
 * broadcast and blend for one four-float vector. The traits type converts each weight and hands
 * each bilinear plane to the shared plane routine with those lanes. The class takes the shared
 * resize with those traits, constructors included.
 */
#pragma once

// The fp32 channel-blocked resize: blocks of 4 lanes, fp32 weights, each
// blend one fp32 subtraction and one fused multiply-add.

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Resize2D.h"

namespace kova {
namespace uarm {
namespace fp32 {

struct Resize2DLanesNCScB {
    using E = float;
    using W = float;
    using V = float32x4_t;
    // Four floats fill one float32x4_t.
    static constexpr int kB = 4;
    static V Load(const float* p) { return vld1q_f32(p); }
    static void Store(float* p, V v) { vst1q_f32(p, v); }
    static V Dup(float w) { return vdupq_n_f32(w); }
    // Computes a + (c - a) * w, so w = 0 gives a and w = 1 gives c; for example a = 2, c = 6, w =
    // 0.25 gives 2 + 4 * 0.25 = 3.
    static V Blend(V a, V c, V w) { return vfmaq_f32(a, vsubq_f32(c, a), w); }
};

struct Resize2DTraitsNCScB {
    using E = float;
    using W = float;
    // Kept equal to the lane count of Resize2DLanesNCScB, whose vectors carry the blocks.
    static constexpr int kB = 4;
    // Weights arrive as double and are rounded to fp32 once, here, before any blend uses them.
    static float WeightOf(double w) { return float(w); }
    static void BilinearPlane(const int* xIndex, const int* yIndex, const float* xWeight, const float* yWeight, int inH,
                              int inW, int outH, int outW, const float* src, float* dst, float* rows) {
        any::Resize2DBilinearPlaneNCScB<Resize2DLanesNCScB>(xIndex, yIndex, xWeight, yWeight, inH, inW, outH, outW, src,
                                                            dst, rows);
    }
};

class ImplArmCNNResize2D_NCScB : public any::Resize2DNCScB<Resize2DTraitsNCScB> {
public:
    using any::Resize2DNCScB<Resize2DTraitsNCScB>::Resize2DNCScB;
};

} // namespace fp32
} // namespace uarm
} // namespace kova
