#pragma once

// The fp32 channel-blocked Winograd convolution (blocks of 4): the driver
// over the fp32 1x1 implicit GEMM and the F(4x4, 3x3) and F(6x6, 3x3)
// transforms.

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DWinograd.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DWinogradTrans.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DImplGEMM1x1.h"

namespace kova {
namespace uarm {

extern template class ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<float, 4, 3, 3, 4, 4>;
extern template class ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<float, 4, 3, 3, 6, 6>;
extern template class ImplArmCNNConv2D_Winograd_NCScB<float, 4, fp32::ImplArmCNNConv2D_ImplGEMM_1x1_NCScB>;

namespace fp32 {
using ImplArmCNNConv2D_Winograd_NCScB =
    uarm::ImplArmCNNConv2D_Winograd_NCScB<float, 4, ImplArmCNNConv2D_ImplGEMM_1x1_NCScB>;
} // namespace fp32

} // namespace uarm
} // namespace kova
