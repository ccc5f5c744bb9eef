#pragma once

// The generic matrix transpose: C (N x M) = Aᵀ of a row-major M x N matrix of
// 1-, 2-, 4- or 8-byte elements, moved as raw bits. Leading dimensions are
// in bytes. Narrow shapes (1 to 3 rows or columns, dense) are copies,
// interleaves or de-interleaves; everything else is walked in tiles whose
// rows are one 64-byte cache line, spread over threads only when the
// memory-bound cost test says that pays.

#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {

// Test hook: when set, called on entry to every ArmBLASTransposeMatrix with
// its M, N and thread count. Never set in production.
using TransposeCallObserver = void (*)(int M, int N, int threads);
extern TransposeCallObserver gTransposeCallObserver;

// Fatal: ldaInBytes or ldcInBytes not a whole number of elements, an element
// size other than 1, 2, 4, 8, and a == c (also for empty matrices).
void ArmBLASTransposeMatrix(ExecutionContext& ctx, int M, int N, const void* a, int ldaInBytes, void* c, int ldcInBytes,
                            int elemSize, int threads);

// The threads the tiled path uses: 1 unless the 2·elemSize·M·N bytes moved
// pass the memory-bound test.
int ArmBLASTransposeThreadCount(int M, int N, int elemSize, int threads);

namespace s8 {
void TransposeMatrix(ExecutionContext& ctx, int M, int N, const signed char* a, int lda, signed char* c, int ldc,
                     int threads);
} // namespace s8
namespace s16 {
void TransposeMatrix(ExecutionContext& ctx, int M, int N, const short* a, int lda, short* c, int ldc, int threads);
} // namespace s16
namespace s32 {
void TransposeMatrix(ExecutionContext& ctx, int M, int N, const int* a, int lda, int* c, int ldc, int threads);
} // namespace s32
namespace s64 {
void TransposeMatrix(ExecutionContext& ctx, int M, int N, const long long* a, int lda, long long* c, int ldc,
                     int threads);
} // namespace s64

} // namespace uarm
} // namespace kova
