// The fp16 channel-blocked depthwise convolution with a kernel of one row
// (the driver: no half arithmetic, built for the baseline).

#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv1DDw.h"

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv1DDwDriver.h"

namespace kova {
namespace uarm {

template class ImplArmCNNConv1D_Dw_NCScB<KvFloat::Float16, 8>;

} // namespace uarm
} // namespace kova
