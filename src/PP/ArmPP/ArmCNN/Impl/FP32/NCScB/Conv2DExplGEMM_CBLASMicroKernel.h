#pragma once

// The fp32 im2col and bias re-layout kernels of the explicit-GEMM convolution
// through the BLAS product (blocks of 4).

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DExplGEMMCBLASKernels.h"

namespace kova {
namespace uarm {
namespace fp32 {

template<int KH, int KW, int SH, int SW, int DH, int DW>
using ImplReLayoutWithIm2col_NCScB = uarm::ImplReLayoutWithIm2col_NCScB<float, 4, KH, KW, SH, SW, DH, DW>;

template<int Act, bool HasBias>
using ImplReLayoutWithAddBias_NSC_NCScB = uarm::ImplReLayoutWithAddBias_NSC_NCScB<float, 4, Act, HasBias>;

} // namespace fp32
} // namespace uarm
} // namespace kova
