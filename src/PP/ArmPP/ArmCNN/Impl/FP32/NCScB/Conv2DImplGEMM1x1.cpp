// The fp32 channel-blocked 1x1 implicit-GEMM convolution.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DImplGEMM1x1.h"

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DImplGEMM1x1Driver.h"

namespace kova {
namespace uarm {

template class ImplArmCNNConv2D_ImplGEMM_1x1_NCScB<float, 4, fp32::ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB>;

} // namespace uarm
} // namespace kova
