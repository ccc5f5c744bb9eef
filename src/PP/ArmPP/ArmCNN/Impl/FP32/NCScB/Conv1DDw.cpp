// The fp32 channel-blocked depthwise convolution with a kernel of one row:
// driver, macro and micro kernels.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv1DDw.h"

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv1DDwDriver.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv1DDwKernels.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/DwLanes.h"

namespace kova {
namespace uarm {

// Explicitly instantiates the float driver with blocks of 4 in this unit.
template class ImplArmCNNConv1D_Dw_NCScB<float, 4>;

// For one activation kind, emits the macro kernel members with template arguments 3, 1, 1 and 0,
// 0, 0. It also emits the bounds-checked micro kernel and the unchecked micro kernels with the
// same two argument sets. Only these combinations are compiled for other units to link.
#define KV_CONV1D_DW_KERNELS(T, B, Act)                                                                                \
    template void ImplArmCNNConv1D_Dw_NCScB<T, B>::InvokeMacroKernel<Act, 3, 1, 1>(                                    \
        int, int, int, int, int, int, int, const T*, const T*, const T*, const T*, T*) const;                          \
    template void ImplArmCNNConv1D_Dw_NCScB<T, B>::InvokeMacroKernel<Act, 0, 0, 0>(                                    \
        int, int, int, int, int, int, int, const T*, const T*, const T*, const T*, T*) const;                          \
    template struct ImplArmCNNConv1DMicroKernel_Dw_NCScB_WithBoundsChecking<T, Act>;                                   \
    template struct ImplArmCNNConv1DMicroKernel_Dw_NCScB_WithoutBoundsChecking<T, Act, 3, 1, 1>;                       \
    template struct ImplArmCNNConv1DMicroKernel_Dw_NCScB_WithoutBoundsChecking<T, Act, 0, 0, 0>;
// Only activation kinds 0 and 10 are instantiated here.
KV_CONV1D_DW_KERNELS(float, 4, 0)
KV_CONV1D_DW_KERNELS(float, 4, 10)
#undef KV_CONV1D_DW_KERNELS

} // namespace uarm
} // namespace kova
