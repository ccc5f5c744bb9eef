// The fp16 depthwise macro kernels (FP16 extension): every multiply-add
// rounds to half, nothing is widened.

#include <cstdint>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DDwKernels.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DDw.h"

namespace kova {
namespace uarm {

template<>
struct DwLanes<KvFloat::Float16> {
    using Element = KvFloat::Float16;
    using Vector = float16x8_t;
    static constexpr int kCount = 8;
    static Vector Load(const Element* p) { return vreinterpretq_f16_u16(vld1q_u16(reinterpret_cast<const uint16_t*>(p))); }
    static void Store(Element* p, Vector v) { vst1q_u16(reinterpret_cast<uint16_t*>(p), vreinterpretq_u16_f16(v)); }
    static Vector Max0(Vector v) { return vmaxq_f16(v, vreinterpretq_f16_u16(vdupq_n_u16(0))); }
    static Vector Fma(Vector acc, Vector w, Vector x) { return vfmaq_f16(acc, w, x); }
};

#define KV_CONV_DW_KERNELS(T, B, Act)                                                                                  \
    template void ImplArmCNNConv2D_Dw_NCScB<T, B>::InvokeMacroKernel<Act, 3, 3, 1, 1, 1, 1, false>(                   \
        bool, int, int, int, int, int, int, int, const T*, const T*, const T*, const T*, const T*, T*) const;          \
    template void ImplArmCNNConv2D_Dw_NCScB<T, B>::InvokeMacroKernel<Act, 3, 3, 2, 2, 1, 1, false>(                   \
        bool, int, int, int, int, int, int, int, const T*, const T*, const T*, const T*, const T*, T*) const;          \
    template void ImplArmCNNConv2D_Dw_NCScB<T, B>::InvokeMacroKernel<Act, 0, 0, 0, 0, 0, 0, false>(                   \
        bool, int, int, int, int, int, int, int, const T*, const T*, const T*, const T*, const T*, T*) const;
KV_CONV_DW_KERNELS(KvFloat::Float16, 8, 0)
KV_CONV_DW_KERNELS(KvFloat::Float16, 8, 10)
#undef KV_CONV_DW_KERNELS

} // namespace uarm
} // namespace kova
