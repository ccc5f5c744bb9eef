// The fp32 channel-blocked 1-D transposed convolution as an implicit GEMM:
// driver and row kernel.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv1DTransImplGEMM.h"

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv1DTransImplGEMMDriver.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv1DTransImplGEMMKernels.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/DwLanes.h"

namespace kova {
namespace uarm {

template<>
struct Conv1DTransLanes<float> : DwLanes<float> {};

template class ImplArmCNNConv1DTrans_ImplGEMM_NCScB<float, 4>;
template struct ImplArmCNNConv1DTransKernel_NCScB<float, 4>;

} // namespace uarm
} // namespace kova
