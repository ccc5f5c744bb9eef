// The fp32 channel-blocked depthwise 2-D convolution: driver and macro
// kernels.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DDw.h"

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DDwDriver.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DDwKernels.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/DwLanes.h"

namespace kova {
namespace uarm {

// Emits the float driver with 4-channel blocks in this file, from the definitions in
// Conv2DDwDriver.h.
template class ImplArmCNNConv2D_Dw_NCScB<float, 4>;

// Instantiates InvokeMacroKernel for one activation: two 3x3 forms whose next four arguments are
// 1,1,1,1 and 2,2,1,1, plus the form with all six size arguments 0; the last argument is false in
// all three.
#define KV_CONV_DW_KERNELS(T, B, Act)                                                                                  \
    template void ImplArmCNNConv2D_Dw_NCScB<T, B>::InvokeMacroKernel<Act, 3, 3, 1, 1, 1, 1, false>(                   \
        bool, int, int, int, int, int, int, int, const T*, const T*, const T*, const T*, const T*, T*) const;          \
    template void ImplArmCNNConv2D_Dw_NCScB<T, B>::InvokeMacroKernel<Act, 3, 3, 2, 2, 1, 1, false>(                   \
        bool, int, int, int, int, int, int, int, const T*, const T*, const T*, const T*, const T*, T*) const;          \
    template void ImplArmCNNConv2D_Dw_NCScB<T, B>::InvokeMacroKernel<Act, 0, 0, 0, 0, 0, 0, false>(                   \
        bool, int, int, int, int, int, int, int, const T*, const T*, const T*, const T*, const T*, T*) const;
// Only activations 0 and 10 get these three forms from this file.
KV_CONV_DW_KERNELS(float, 4, 0)
KV_CONV_DW_KERNELS(float, 4, 10)
#undef KV_CONV_DW_KERNELS

} // namespace uarm
} // namespace kova
