#pragma once

// The fp16 channel-blocked explicit-GEMM convolution through the BLAS product
// (blocks of 8). It needs no half arithmetic: the input and the weights are
// widened, the product is fp32 and the result is narrowed (the activation
// block kernels of kinds other than 0 and 10 are the fp16 ones, which do).

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DExplGEMMCBLAS.h"

namespace kova {
namespace uarm {

extern template class ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas<KvFloat::Float16, 8>;

namespace fp16 {
using ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas = uarm::ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas<KvFloat::Float16, 8>;
} // namespace fp16

} // namespace uarm
} // namespace kova
