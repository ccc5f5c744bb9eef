#pragma once

// The long long transpose (inline file of UArmBLASTranspose_a.cpp): tiles of
// 8 x 8 elements, 2 x 2 register blocks.

#include "PP/ArmPP/ArmBLAS/Impl/TransposeCommon.h"

namespace kova {
namespace uarm {
namespace s64 {

using Elem = long long;

// The narrow shapes are the common ones, through this size's de-interleaving
// loads.
using transpose::Transpose_2xN;
using transpose::Transpose_3xN;
using transpose::Transpose_Nx2;
using transpose::Transpose_Nx3;

struct Block {
    static constexpr int kSide = 2;
    // ZIP1/ZIP2 on 64-bit lanes.
    static void Transpose(const Elem* src, int lda, Elem* dst, int ldc) {
        const int64x2_t r0 = vld1q_s64(reinterpret_cast<const int64_t*>(src));
        const int64x2_t r1 = vld1q_s64(reinterpret_cast<const int64_t*>(src + lda));
        vst1q_s64(reinterpret_cast<int64_t*>(dst), vzip1q_s64(r0, r1));
        vst1q_s64(reinterpret_cast<int64_t*>(dst + ldc), vzip2q_s64(r0, r1));
    }
};

} // namespace s64

namespace transpose {

template<>
struct Width<long long> : TilesThroughLineBuffer<long long, s64::Block> {
    // Two 8-byte units fill a vector, so the de-interleave is a plain
    // element walk.
    static constexpr int kLanes = 0;
};

} // namespace transpose

namespace s64 {

template<typename Body>
void Foreach8x8MatrixTile(int M, int N, const Elem* a, int lda, int threads, const Body& body) {
    transpose::ForeachTile<Elem>(M, N, a, lda, threads, body);
}

void TransposeMatrix(ExecutionContext& ctx, int M, int N, const Elem* a, int lda, Elem* c, int ldc, int threads) {
    transpose::TransposeMatrix<Elem>(ctx, M, N, a, lda, c, ldc, threads);
}

} // namespace s64
} // namespace uarm
} // namespace kova
