#pragma once

// The fp16 im2col and bias re-layout kernels of the explicit-GEMM convolution
// through the BLAS product (blocks of 8): half input widened into the fp32
// matrix, fp32 products narrowed into the half output.

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DExplGEMMCBLASKernels.h"

namespace kova {
namespace uarm {
namespace fp16 {

template<int KH, int KW, int SH, int SW, int DH, int DW>
using ImplReLayoutWithIm2col_NCScB = uarm::ImplReLayoutWithIm2col_NCScB<KvFloat::Float16, 8, KH, KW, SH, SW, DH, DW>;

template<int Act, bool HasBias>
using ImplReLayoutWithAddBias_NSC_NCScB = uarm::ImplReLayoutWithAddBias_NSC_NCScB<KvFloat::Float16, 8, Act, HasBias>;

} // namespace fp16
} // namespace uarm
} // namespace kova
