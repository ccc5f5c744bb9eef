#pragma once

// The fp32 channel-blocked explicit-GEMM convolution through the BLAS product
// (blocks of 4).

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DExplGEMMCBLAS.h"

namespace kova {
namespace uarm {

extern template class ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas<float, 4>;

namespace fp32 {
using ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas = uarm::ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas<float, 4>;
} // namespace fp32

} // namespace uarm
} // namespace kova
