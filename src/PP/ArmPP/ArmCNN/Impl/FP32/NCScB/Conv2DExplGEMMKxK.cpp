// The fp32 channel-blocked KxK explicit-GEMM convolution.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DExplGEMMKxK.h"

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DExplGEMMKxKDriver.h"

namespace kova {
namespace uarm {

template class ImplArmCNNConv2D_ExplGEMM_NCScB<float, 4, fp32::ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB>;

} // namespace uarm
} // namespace kova
