#pragma once

// Converting and quantising transposes with fp16 on one side: C (N x M) = Aᵀ
// of a row-major M x N matrix, each element converted on the way (fp16 <->
// fp32 exactly widened or rounded to nearest even; fp16 <-> int8 by the
// quantisation rule of ArmPPQuantizeValue and its inverse). Leading
// dimensions are in elements of their own type. Tiles of 32 x 32 elements
// of 8 x 8 register blocks, converted in registers; threads only when the
// memory-bound test says they pay. The context is not used.
//
// Fatal: a bit depth other than 8 or 7 when quantising ("false"); a == c
// for fp16 <-> fp32. Dequantisation never reads the range.

#include "Foundation/KvFloat.h"
#include "PP/ArmPP/UArmPPContext.h"
#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace uarm {

void ArmBLASTransposeMatrix(ExecutionContext& ctx, int M, int N, const KvFloat::Float16* a, int lda, signed char* c,
                            int ldc, const ArmPPQuantRange& range, const ArmPPAsymmQuantParam& param, int threads);
void ArmBLASTransposeMatrix(ExecutionContext& ctx, int M, int N, const signed char* a, int lda, KvFloat::Float16* c,
                            int ldc, const ArmPPQuantRange& range, const ArmPPAsymmQuantParam& param, int threads);
void ArmBLASTransposeMatrix(ExecutionContext& ctx, int M, int N, const KvFloat::Float16* a, int lda, float* c, int ldc,
                            int threads);
void ArmBLASTransposeMatrix(ExecutionContext& ctx, int M, int N, const float* a, int lda, KvFloat::Float16* c, int ldc,
                            int threads);

} // namespace uarm
} // namespace kova
