#pragma once

// The fp32 channel-blocked 1x1 implicit-GEMM convolution (blocks of 4).

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DImplGEMM1x1.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DImplGEMM1x1MacroKernel.h"

namespace kova {
namespace uarm {

extern template class ImplArmCNNConv2D_ImplGEMM_1x1_NCScB<float, 4, fp32::ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB>;

namespace fp32 {
using ImplArmCNNConv2D_ImplGEMM_1x1_NCScB =
    uarm::ImplArmCNNConv2D_ImplGEMM_1x1_NCScB<float, 4, ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB>;
} // namespace fp32

} // namespace uarm
} // namespace kova
