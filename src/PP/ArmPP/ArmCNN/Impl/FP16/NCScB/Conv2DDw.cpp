// The fp16 channel-blocked depthwise 2-D convolution (the driver: no half
// arithmetic, built for the baseline).

#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DDw.h"

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DDwDriver.h"

namespace kova {
namespace uarm {

template class ImplArmCNNConv2D_Dw_NCScB<KvFloat::Float16, 8>;

} // namespace uarm
} // namespace kova
