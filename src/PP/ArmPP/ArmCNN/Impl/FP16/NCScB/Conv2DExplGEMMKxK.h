#pragma once

// The fp16 channel-blocked KxK explicit-GEMM convolution (blocks of 8). The
// driver and the packing are plain code; the macro kernel needs the FP16
// extension, so the convolution runs only after CPUFeatureFP16.

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DExplGEMMKxK.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DExplGEMMKxKMacroKernel.h"

namespace kova {
namespace uarm {

extern template class ImplArmCNNConv2D_ExplGEMM_NCScB<KvFloat::Float16, 8,
                                                      fp16::ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB>;

namespace fp16 {
template<typename MacroKernel>
using ImplArmCNNConv2D_ExplGEMM_NCScB = uarm::ImplArmCNNConv2D_ExplGEMM_NCScB<KvFloat::Float16, 8, MacroKernel>;
using ImplArmCNNConv2D_ExplGEMM_KxK_NCScB = ImplArmCNNConv2D_ExplGEMM_NCScB<ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB>;
} // namespace fp16

} // namespace uarm
} // namespace kova
