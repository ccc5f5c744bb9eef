// The fp16 channel-blocked 2-D transposed convolution: front end.

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DTransFrontEnd.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DTransDw.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DTransExplGEMM.h"

namespace kova {
namespace uarm {

template class ArmCNNConv2DTrans<KvFloat::Float16, 4>;

} // namespace uarm
} // namespace kova
