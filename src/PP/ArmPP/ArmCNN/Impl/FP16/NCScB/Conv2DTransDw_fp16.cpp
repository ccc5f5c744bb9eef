// The fp16 depthwise transposed-convolution kernels (FP16 extension): every
// multiply-add rounds to half.

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DTransDwKernels.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DTransDw.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/DwLanes.h"

namespace kova {
namespace uarm {

using Half = KvFloat::Float16;
template void ImplArmCNNConv2DTrans_Dw_NCScB<Half, 8>::InvokeMacroKernel<3, 3, 2, 2, 1, 1>(
    int, int, int, int, int, int, int, Half*, const Half*, const Half*, const Half*, const Half*, Half*) const;
template void ImplArmCNNConv2DTrans_Dw_NCScB<Half, 8>::InvokeMacroKernel<0, 0, 0, 0, 0, 0>(
    int, int, int, int, int, int, int, Half*, const Half*, const Half*, const Half*, const Half*, Half*) const;

} // namespace uarm
} // namespace kova
