// The fp16 depthwise 1-D macro and micro kernels (FP16 extension): every
// multiply-add rounds to half, nothing is widened.

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv1DDwKernels.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv1DDw.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/DwLanes.h"

namespace kova {
namespace uarm {

// Explicitly instantiates, in this extension-built unit, the two InvokeMacroKernel forms (<3, 1,
// 1> and the general <0, 0, 0>) for one element type, block width and activation kind. It also
// instantiates the micro kernel that checks bounds and the two unchecked micro kernels matching
// those forms.
#define KV_CONV1D_DW_KERNELS(T, B, Act)                                                                                \
    template void ImplArmCNNConv1D_Dw_NCScB<T, B>::InvokeMacroKernel<Act, 3, 1, 1>(                                    \
        int, int, int, int, int, int, int, const T*, const T*, const T*, const T*, T*) const;                          \
    template void ImplArmCNNConv1D_Dw_NCScB<T, B>::InvokeMacroKernel<Act, 0, 0, 0>(                                    \
        int, int, int, int, int, int, int, const T*, const T*, const T*, const T*, T*) const;                          \
    template struct ImplArmCNNConv1DMicroKernel_Dw_NCScB_WithBoundsChecking<T, Act>;                                   \
    template struct ImplArmCNNConv1DMicroKernel_Dw_NCScB_WithoutBoundsChecking<T, Act, 3, 1, 1>;                       \
    template struct ImplArmCNNConv1DMicroKernel_Dw_NCScB_WithoutBoundsChecking<T, Act, 0, 0, 0>;
// Only activation kinds 0 and 10 get instances here, each at block width 8, so the driver's fp16
// kernels exist for those two kinds alone.
KV_CONV1D_DW_KERNELS(KvFloat::Float16, 8, 0)
KV_CONV1D_DW_KERNELS(KvFloat::Float16, 8, 10)
#undef KV_CONV1D_DW_KERNELS

} // namespace uarm
} // namespace kova
