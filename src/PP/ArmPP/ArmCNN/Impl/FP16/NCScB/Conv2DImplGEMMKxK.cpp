// The fp16 channel-blocked KxK implicit-GEMM convolution (the driver: no half
// arithmetic, built for the baseline).

#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DImplGEMMKxK.h"

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DImplGEMMKxKDriver.h"

namespace kova {
namespace uarm {

template class ImplArmCNNConv2D_ImplGEMM_KxK_NCScB<KvFloat::Float16, 8,
                                                   fp16::ImplArmCNNConv2DMacroKernel_ImplGEMM_KxK_NCScB>;

} // namespace uarm
} // namespace kova
