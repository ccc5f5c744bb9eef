// The fp16 channel-blocked KxK explicit-GEMM convolution (the driver: no
// half arithmetic, built for the baseline).

#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DExplGEMMKxK.h"

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DExplGEMMKxKDriver.h"

namespace kova {
namespace uarm {

template class ImplArmCNNConv2D_ExplGEMM_NCScB<KvFloat::Float16, 8,
                                               fp16::ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB>;

} // namespace uarm
} // namespace kova
