// The fp32 channel-blocked depthwise 2-D transposed convolution: driver and
// kernels.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DTransDw.h"

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DTransDwDriver.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DTransDwKernels.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/DwLanes.h"

namespace kova {
namespace uarm {

// Emits the shared depthwise transposed convolution for float with channel blocks of 4.
template class ImplArmCNNConv2DTrans_Dw_NCScB<float, 4>;
// One of only two InvokeMacroKernel instances emitted here. The macro kernel cannot be called with
// any other argument set.
template void ImplArmCNNConv2DTrans_Dw_NCScB<float, 4>::InvokeMacroKernel<3, 3, 2, 2, 1, 1>(
    int, int, int, int, int, int, int, float*, const float*, const float*, const float*, const float*, float*) const;
// The all-zero argument set is the second instance.
template void ImplArmCNNConv2DTrans_Dw_NCScB<float, 4>::InvokeMacroKernel<0, 0, 0, 0, 0, 0>(
    int, int, int, int, int, int, int, float*, const float*, const float*, const float*, const float*, float*) const;

} // namespace uarm
} // namespace kova
