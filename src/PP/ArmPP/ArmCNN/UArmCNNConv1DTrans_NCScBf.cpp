// The fp32 channel-blocked 1-D transposed convolution: front end and general
// implementation.

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv1DTransFrontEnd.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv1DTransImplGEMM.h"

namespace kova {
namespace uarm {

template class ImplArmCNNConv1DTrans_General_NCScB<float, sizeof(float) == 4 ? 4 : 8>;
template class ArmCNNConv1DTrans<float, 4>;

} // namespace uarm
} // namespace kova
