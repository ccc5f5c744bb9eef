// The fp32 channel-blocked KxK implicit-GEMM convolution.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DImplGEMMKxK.h"

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DImplGEMMKxKDriver.h"

namespace kova {
namespace uarm {

template class ImplArmCNNConv2D_ImplGEMM_KxK_NCScB<float, 4, fp32::ImplArmCNNConv2DMacroKernel_ImplGEMM_KxK_NCScB>;

} // namespace uarm
} // namespace kova
