// The fp16 channel-blocked 1-D transposed convolution as an implicit GEMM
// (the driver: no half arithmetic, built for the baseline).

#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv1DTransImplGEMM.h"

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv1DTransImplGEMMDriver.h"

namespace kova {
namespace uarm {

template class ImplArmCNNConv1DTrans_ImplGEMM_NCScB<KvFloat::Float16, 8>;

} // namespace uarm
} // namespace kova
