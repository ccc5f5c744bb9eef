#pragma once

// The signed char transpose (inline file of UArmBLASTranspose_a.cpp): tiles of
// 64 x 64 elements, 8 x 8 register blocks.

#include "PP/ArmPP/ArmBLAS/Impl/TransposeCommon.h"

namespace kova {
namespace uarm {
namespace s8 {

using Elem = signed char;

// The narrow shapes are the common ones, through this size's de-interleaving
// loads.
using transpose::Transpose_2xN;
using transpose::Transpose_3xN;
using transpose::Transpose_Nx2;
using transpose::Transpose_Nx3;

struct Block {
    static constexpr int kSide = 8;
    // ZIP on bytes, then on 16-bit pairs, then on 32-bit quads.
    static void Transpose(const Elem* src, int lda, Elem* dst, int ldc) {
        int8x8_t r[8];
        for (int i = 0; i < 8; ++i) r[i] = vld1_s8(reinterpret_cast<const int8_t*>(src) + static_cast<ptrdiff_t>(i) * lda);
        transpose::Transpose8x8(r);
        for (int j = 0; j < 8; ++j) vst1_s8(reinterpret_cast<int8_t*>(dst) + static_cast<ptrdiff_t>(j) * ldc, r[j]);
    }
};

// Transposes a block of at most 64 x 64 bytes: complete 8 x 8 blocks of
// every complete band of 8 rows, the band's remaining columns, then the
// remaining rows; eight prefetch rows per band.
inline void TransposeMatrixWithin64x64(int rows, int cols, const Elem* src, int lda, Elem* dst, int ldc,
                                       const Elem* prefetch) {
    int band = 0;
    for (; band + 8 <= rows; band += 8) {
        for (int p = 0; p < 8; ++p) __builtin_prefetch(prefetch + static_cast<ptrdiff_t>(band + p) * lda, 0, 3);
        transpose::TransposeTile<Elem, Block>(8, cols, src + static_cast<ptrdiff_t>(band) * lda, lda, dst + band, ldc,
                                              nullptr, lda);
    }
    transpose::TransposeTile<Elem, Block>(rows - band, cols, src + static_cast<ptrdiff_t>(band) * lda, lda, dst + band,
                                          ldc, nullptr, lda);
}

// 1-byte tiles go through a 64-byte-aligned buffer on the worker's stack
// (buffer row k = destination row s + k), then out in whole rows. A full
// tile prefetches one row of the prefetch tile per block.
inline void TransposeOneTile(int rows, int cols, const Elem* src, int lda, Elem* dst, int ldc, const Elem* prefetch,
                             int) {
    alignas(64) Elem buffer[64 * 64];
    if (rows == 64 && cols == 64) {
        transpose::TransposeTile<Elem, Block>(rows, cols, src, lda, buffer, 64, prefetch, lda);
    } else {
        TransposeMatrixWithin64x64(rows, cols, src, lda, buffer, 64, prefetch);
    }
    transpose::CopyOutTileRows(rows, cols, buffer, dst, ldc);
}

} // namespace s8

namespace transpose {

template<>
struct Width<signed char> {
    static constexpr int kLanes = 16;
    static int8x16x2_t Load(std::integral_constant<int, 2>, const signed char* p) { return vld2q_s8(p); }
    static int8x16x3_t Load(std::integral_constant<int, 3>, const signed char* p) { return vld3q_s8(p); }
    static void Store(signed char* p, int8x16_t v) { vst1q_s8(p, v); }
    static void TransposeOneTile(int rows, int cols, const signed char* src, int lda, signed char* dst, int ldc,
                                 const signed char* prefetch, int plda) {
        s8::TransposeOneTile(rows, cols, src, lda, dst, ldc, prefetch, plda);
    }
};

} // namespace transpose

namespace s8 {

template<typename Body>
void Foreach64x64MatrixTile(int M, int N, const Elem* a, int lda, int threads, const Body& body) {
    transpose::ForeachTile<Elem>(M, N, a, lda, threads, body);
}

void TransposeMatrix(ExecutionContext& ctx, int M, int N, const Elem* a, int lda, Elem* c, int ldc, int threads) {
    transpose::TransposeMatrix<Elem>(ctx, M, N, a, lda, c, ldc, threads);
}

} // namespace s8
} // namespace uarm
} // namespace kova
