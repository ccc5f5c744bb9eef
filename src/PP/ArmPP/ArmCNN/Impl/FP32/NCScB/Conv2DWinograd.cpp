// The fp32 channel-blocked Winograd convolution: driver and transforms.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DWinograd.h"

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DWinogradDriver.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DWinogradTransKernels.h"

namespace kova {
namespace uarm {

// The lane operations the shared Winograd transforms are written against. One register is one
// pixel of a 4-channel block.
template<>
struct WinogradLanes<float> {
    using Element = float;
    using Vector = float32x4_t;
    static Vector Load(const float* p) { return vld1q_f32(p); }
    static void Store(float* p, Vector v) { vst1q_f32(p, v); }
    static Vector Zero() { return vdupq_n_f32(0.f); }
    // Broadcasts a transform coefficient to all four lanes for use as k in Fma and Fms.
    static Vector Const(float k) { return vdupq_n_f32(k); }
    static Vector Add(Vector a, Vector b) { return vaddq_f32(a, b); }
    static Vector Sub(Vector a, Vector b) { return vsubq_f32(a, b); }
    // a + k * b and a - k * b, one rounding each.
    static Vector Fma(Vector a, Vector k, Vector b) { return vfmaq_f32(a, k, b); }
    // Computes a - k * b in one rounding. It pairs with Fma so the transforms can subtract a
    // scaled term without a separate negate.
    static Vector Fms(Vector a, Vector k, Vector b) { return vfmsq_f32(a, k, b); }
    // max(v, +0) lane by lane: -0 becomes +0, NaN stays NaN.
    static Vector Max0(Vector v) { return vmaxq_f32(v, vdupq_n_f32(0.f)); }
};

// The F(4x4, 3x3) transform: a 3x3 kernel producing 4x4 output tiles.
template class ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<float, 4, 3, 3, 4, 4>;
// The F(6x6, 3x3) transform: the same kernel producing 6x6 output tiles.
template class ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<float, 4, 3, 3, 6, 6>;
// The output transform is emitted for Act 0 (no clamp) and Act 10 (ReLU) for each tile size. These
// are the only activation variants that exist for it.
template void ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<float, 4, 3, 3, 4, 4>::TransformOutputImpl<0>(
    ExecutionContext&, int, int, int, int, int, int, int, int, const float*, float, float, const float*, int, float*,
    const float*) const;
template void ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<float, 4, 3, 3, 4, 4>::TransformOutputImpl<10>(
    ExecutionContext&, int, int, int, int, int, int, int, int, const float*, float, float, const float*, int, float*,
    const float*) const;
template void ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<float, 4, 3, 3, 6, 6>::TransformOutputImpl<0>(
    ExecutionContext&, int, int, int, int, int, int, int, int, const float*, float, float, const float*, int, float*,
    const float*) const;
template void ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<float, 4, 3, 3, 6, 6>::TransformOutputImpl<10>(
    ExecutionContext&, int, int, int, int, int, int, int, int, const float*, float, float, const float*, int, float*,
    const float*) const;
// The Winograd driver for float blocks of 4, running its products through the fp32 1x1 implicit
// GEMM.
template class ImplArmCNNConv2D_Winograd_NCScB<float, 4, fp32::ImplArmCNNConv2D_ImplGEMM_1x1_NCScB>;

} // namespace uarm
} // namespace kova
