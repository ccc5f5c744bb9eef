// The fp32 channel-blocked explicit-GEMM convolution through the BLAS product.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DExplGEMM_CBLAS.h"

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DExplGEMMCBLASDriver.h"

namespace kova {
namespace uarm {

template class ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas<float, 4>;

} // namespace uarm
} // namespace kova
