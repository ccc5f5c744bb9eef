#pragma once

// The fp16 channel-blocked Winograd convolution (blocks of 8): the driver
// over the fp16 1x1 implicit GEMM and the F(4x4, 3x3) and F(6x6, 3x3)
// transforms. The driver and the weight transform (fp32 arithmetic, one
// rounding to half per value) are plain code; the input and output
// transforms are half arithmetic (Conv2DWinogradTrans_fp16.cpp), so the
// convolution runs only after CPUFeatureFP16.

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DWinograd.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DWinogradTrans.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DImplGEMM1x1.h"

namespace kova {
namespace uarm {

extern template class ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<KvFloat::Float16, 8, 3, 3, 4, 4>;
extern template class ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<KvFloat::Float16, 8, 3, 3, 6, 6>;
extern template class ImplArmCNNConv2D_Winograd_NCScB<KvFloat::Float16, 8, fp16::ImplArmCNNConv2D_ImplGEMM_1x1_NCScB>;

namespace fp16 {
using ImplArmCNNConv2D_Winograd_NCScB =
    uarm::ImplArmCNNConv2D_Winograd_NCScB<KvFloat::Float16, 8, ImplArmCNNConv2D_ImplGEMM_1x1_NCScB>;
} // namespace fp16

} // namespace uarm
} // namespace kova
