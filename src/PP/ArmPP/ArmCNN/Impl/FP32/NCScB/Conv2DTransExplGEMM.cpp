// The fp32 channel-blocked explicit-GEMM 2-D transposed convolution.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DTransExplGEMM.h"

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DTransExplGEMMDriver.h"

namespace kova {
namespace uarm {

ConvTransInnerResultHook gConvTransInnerResultHook = nullptr;

template class ImplArmCNNConv2DTrans_ExplGEMM_NCScB<float, 4>;

} // namespace uarm
} // namespace kova
