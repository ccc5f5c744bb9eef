// The fp16 depthwise macro kernels (FP16 extension): every multiply-add
// rounds to half, nothing is widened.

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DDwKernels.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DDw.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/DwLanes.h"

namespace kova {
namespace uarm {

// For one activation kind, instantiates three macro kernel forms: the fixed <3, 3, 1, 1, 1, 1> and
// <3, 3, 2, 2, 1, 1> ones and the general all-zero one, all with the last flag false.
#define KV_CONV_DW_KERNELS(T, B, Act)                                                                                  \
    template void ImplArmCNNConv2D_Dw_NCScB<T, B>::InvokeMacroKernel<Act, 3, 3, 1, 1, 1, 1, false>(                   \
        bool, int, int, int, int, int, int, int, const T*, const T*, const T*, const T*, const T*, T*) const;          \
    template void ImplArmCNNConv2D_Dw_NCScB<T, B>::InvokeMacroKernel<Act, 3, 3, 2, 2, 1, 1, false>(                   \
        bool, int, int, int, int, int, int, int, const T*, const T*, const T*, const T*, const T*, T*) const;          \
    template void ImplArmCNNConv2D_Dw_NCScB<T, B>::InvokeMacroKernel<Act, 0, 0, 0, 0, 0, 0, false>(                   \
        bool, int, int, int, int, int, int, int, const T*, const T*, const T*, const T*, const T*, T*) const;
// Only kinds 0 and 10 are instantiated, both at block width 8, matching the half-precision lanes
// of this build.
KV_CONV_DW_KERNELS(KvFloat::Float16, 8, 0)
KV_CONV_DW_KERNELS(KvFloat::Float16, 8, 10)
#undef KV_CONV_DW_KERNELS

} // namespace uarm
} // namespace kova
