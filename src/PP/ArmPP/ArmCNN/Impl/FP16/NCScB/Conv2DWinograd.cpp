// The fp16 channel-blocked Winograd convolution: the driver, the weight
// transform and the transforms' dispatch (no half arithmetic, built for the
// baseline). The input and output transforms are in
// Conv2DWinogradTrans_fp16.cpp.

#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DWinograd.h"

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DWinogradDriver.h"

namespace kova {
namespace uarm {

template class ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<KvFloat::Float16, 8, 3, 3, 4, 4>;
template class ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<KvFloat::Float16, 8, 3, 3, 6, 6>;
template class ImplArmCNNConv2D_Winograd_NCScB<KvFloat::Float16, 8, fp16::ImplArmCNNConv2D_ImplGEMM_1x1_NCScB>;

} // namespace uarm
} // namespace kova
