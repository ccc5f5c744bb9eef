#pragma once

// The fp16 channel-blocked 1x1 implicit-GEMM convolution (blocks of 8). The
// driver is plain code; its macro kernel needs the FP16 extension, so the
// convolution runs only after CPUFeatureFP16.

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DImplGEMM1x1.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DImplGEMM1x1MacroKernel.h"

namespace kova {
namespace uarm {

extern template class ImplArmCNNConv2D_ImplGEMM_1x1_NCScB<KvFloat::Float16, 8,
                                                          fp16::ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB>;

namespace fp16 {
using ImplArmCNNConv2D_ImplGEMM_1x1_NCScB =
    uarm::ImplArmCNNConv2D_ImplGEMM_1x1_NCScB<KvFloat::Float16, 8, ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB>;
} // namespace fp16

} // namespace uarm
} // namespace kova
