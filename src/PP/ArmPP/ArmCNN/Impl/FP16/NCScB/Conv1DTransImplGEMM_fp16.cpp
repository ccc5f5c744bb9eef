// The fp16 1-D transposed-convolution row kernel (FP16 extension): every
// multiply-add rounds to half.

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv1DTransImplGEMMKernels.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv1DTransImplGEMM.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/DwLanes.h"

namespace kova {
namespace uarm {

template struct ImplArmCNNConv1DTransKernel_NCScB<KvFloat::Float16, 8>;

} // namespace uarm
} // namespace kova
