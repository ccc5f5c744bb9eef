// The fp16 channel-blocked depthwise 2-D transposed convolution (the driver:
// no half arithmetic, built for the baseline).

#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DTransDw.h"

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DTransDwDriver.h"

namespace kova {
namespace uarm {

template class ImplArmCNNConv2DTrans_Dw_NCScB<KvFloat::Float16, 8>;

} // namespace uarm
} // namespace kova
