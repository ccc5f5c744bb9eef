#pragma once

// The fp16 channel-blocked KxK implicit-GEMM convolution (blocks of 8; input
// blocks of 8, or 1 to 7 lanes holding a whole group). The driver is plain
// code; its macro kernel needs the FP16 extension, so the convolution runs
// only after CPUFeatureFP16.

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DImplGEMMKxK.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DImplGEMMKxKMacroKernel.h"

namespace kova {
namespace uarm {

extern template class ImplArmCNNConv2D_ImplGEMM_KxK_NCScB<KvFloat::Float16, 8,
                                                          fp16::ImplArmCNNConv2DMacroKernel_ImplGEMM_KxK_NCScB>;

namespace fp16 {
using ImplArmCNNConv2D_ImplGEMM_KxK_NCScB =
    uarm::ImplArmCNNConv2D_ImplGEMM_KxK_NCScB<KvFloat::Float16, 8, ImplArmCNNConv2DMacroKernel_ImplGEMM_KxK_NCScB>;
} // namespace fp16

} // namespace uarm
} // namespace kova
