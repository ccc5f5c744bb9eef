#pragma once

// The fp32 channel-blocked KxK implicit-GEMM convolution (blocks of 4).

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DImplGEMMKxK.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DImplGEMMKxKMacroKernel.h"

namespace kova {
namespace uarm {

extern template class ImplArmCNNConv2D_ImplGEMM_KxK_NCScB<float, 4, fp32::ImplArmCNNConv2DMacroKernel_ImplGEMM_KxK_NCScB>;

namespace fp32 {
using ImplArmCNNConv2D_ImplGEMM_KxK_NCScB =
    uarm::ImplArmCNNConv2D_ImplGEMM_KxK_NCScB<float, 4, ImplArmCNNConv2DMacroKernel_ImplGEMM_KxK_NCScB>;
} // namespace fp32

} // namespace uarm
} // namespace kova
