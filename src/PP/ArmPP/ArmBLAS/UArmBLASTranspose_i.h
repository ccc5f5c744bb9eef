#pragma once

// Quantising and dequantising transposes between fp32 and int8: C (N x M) =
// Aᵀ of a row-major M x N matrix, each element converted by the quantisation
// rule of ArmPPQuantizeValue or its inverse (q - zero point) * scale. Leading
// dimensions are in elements of their own type. Tiles of 16 x 16 elements of
// 8 x 8 register blocks; threads only when the memory-bound test says they
// pay. The context is not used.
//
// Fatal: a bit depth other than 8 or 7 when quantising ("false").
// Dequantisation never reads the range.

#include "PP/ArmPP/UArmPPContext.h"
#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace uarm {

void ArmBLASTransposeMatrix(ExecutionContext& ctx, int M, int N, const float* a, int lda, signed char* c, int ldc,
                            const ArmPPQuantRange& range, const ArmPPAsymmQuantParam& param, int threads);
void ArmBLASTransposeMatrix(ExecutionContext& ctx, int M, int N, const signed char* a, int lda, float* c, int ldc,
                            const ArmPPQuantRange& range, const ArmPPAsymmQuantParam& param, int threads);

} // namespace uarm
} // namespace kova
