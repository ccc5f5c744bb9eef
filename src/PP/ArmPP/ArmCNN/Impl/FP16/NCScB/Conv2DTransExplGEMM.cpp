// The fp16 channel-blocked explicit-GEMM 2-D transposed convolution.

#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DTransExplGEMM.h"

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DTransExplGEMMDriver.h"

namespace kova {
namespace uarm {

template class ImplArmCNNConv2DTrans_ExplGEMM_NCScB<KvFloat::Float16, 8>;

} // namespace uarm
} // namespace kova
