// The fp16 channel-blocked 1x1 implicit-GEMM convolution (the driver: no half
// arithmetic, built for the baseline).

#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DImplGEMM1x1.h"

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DImplGEMM1x1Driver.h"

namespace kova {
namespace uarm {

template class ImplArmCNNConv2D_ImplGEMM_1x1_NCScB<KvFloat::Float16, 8,
                                                   fp16::ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB>;

} // namespace uarm
} // namespace kova
