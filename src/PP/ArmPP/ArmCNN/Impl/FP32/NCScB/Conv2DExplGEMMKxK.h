#pragma once

// The fp32 channel-blocked KxK explicit-GEMM convolution (blocks of 4).

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DExplGEMMKxK.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DExplGEMMKxKMacroKernel.h"

namespace kova {
namespace uarm {

extern template class ImplArmCNNConv2D_ExplGEMM_NCScB<float, 4, fp32::ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB>;

namespace fp32 {
template<typename MacroKernel>
using ImplArmCNNConv2D_ExplGEMM_NCScB = uarm::ImplArmCNNConv2D_ExplGEMM_NCScB<float, 4, MacroKernel>;
using ImplArmCNNConv2D_ExplGEMM_KxK_NCScB = ImplArmCNNConv2D_ExplGEMM_NCScB<ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB>;
} // namespace fp32

} // namespace uarm
} // namespace kova
