// The fp32 channel-blocked depthwise 2-D convolution: driver and macro
// kernels.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DDw.h"

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DDwDriver.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DDwKernels.h"

namespace kova {
namespace uarm {

template<>
struct DwLanes<float> {
    using Element = float;
    using Vector = float32x4_t;
    static constexpr int kCount = 4;
    static Vector Load(const float* p) { return vld1q_f32(p); }
    static void Store(float* p, Vector v) { vst1q_f32(p, v); }
    static Vector Max0(Vector v) { return vmaxq_f32(v, vdupq_n_f32(0.f)); }
    static Vector Fma(Vector acc, Vector w, Vector x) { return vfmaq_f32(acc, w, x); }
};

template class ImplArmCNNConv2D_Dw_NCScB<float, 4>;

#define KV_CONV_DW_KERNELS(T, B, Act)                                                                                  \
    template void ImplArmCNNConv2D_Dw_NCScB<T, B>::InvokeMacroKernel<Act, 3, 3, 1, 1, 1, 1, false>(                   \
        bool, int, int, int, int, int, int, int, const T*, const T*, const T*, const T*, const T*, T*) const;          \
    template void ImplArmCNNConv2D_Dw_NCScB<T, B>::InvokeMacroKernel<Act, 3, 3, 2, 2, 1, 1, false>(                   \
        bool, int, int, int, int, int, int, int, const T*, const T*, const T*, const T*, const T*, T*) const;          \
    template void ImplArmCNNConv2D_Dw_NCScB<T, B>::InvokeMacroKernel<Act, 0, 0, 0, 0, 0, 0, false>(                   \
        bool, int, int, int, int, int, int, int, const T*, const T*, const T*, const T*, const T*, T*) const;
KV_CONV_DW_KERNELS(float, 4, 0)
KV_CONV_DW_KERNELS(float, 4, 10)
#undef KV_CONV_DW_KERNELS

} // namespace uarm
} // namespace kova
