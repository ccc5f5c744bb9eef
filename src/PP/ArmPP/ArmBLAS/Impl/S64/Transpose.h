#pragma once

// The long long transpose (inline file of UArmBLASTranspose_a.cpp): tiles of
// 8 x 8 elements, 2 x 2 register blocks.

#include "PP/ArmPP/ArmBLAS/Impl/TransposeCommon.h"

namespace kova {
namespace uarm {
namespace s64 {

using Elem = long long;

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

template<typename Body>
void Foreach8x8MatrixTile(int M, int N, const Elem* a, int lda, int threads, const Body& body) {
    transpose::ForeachTile<Elem>(M, N, a, lda, threads, body);
}

inline void Transpose_2xN(ExecutionContext& ctx, int N, const Elem* a, int lda, Elem* c) {
    transpose::InterleaveRows<Elem, 2>(ctx, N, a, lda, c);
}
inline void Transpose_3xN(ExecutionContext& ctx, int N, const Elem* a, int lda, Elem* c) {
    transpose::InterleaveRows<Elem, 3>(ctx, N, a, lda, c);
}

// Pairs (triples) split into rows; two 8-byte units fill a vector, so the
// de-interleave is a plain element walk.
inline void Transpose_Nx2(int M, const Elem* a, Elem* c, int ldc) {
    transpose::DeinterleaveScalar<Elem, 2>(0, M, a, c, ldc);
}
inline void Transpose_Nx3(int M, const Elem* a, Elem* c, int ldc) {
    transpose::DeinterleaveScalar<Elem, 3>(0, M, a, c, ldc);
}

// Full and partial tiles straight to C.
inline void TransposeOneTile(int rows, int cols, const Elem* src, int lda, Elem* dst, int ldc, const Elem* prefetch,
                             int plda) {
    transpose::TransposeTile<Elem, Block>(rows, cols, src, lda, dst, ldc, prefetch, plda);
}

struct Ops {
    static void Transpose_2xN(ExecutionContext& ctx, int N, const Elem* a, int lda, Elem* c) {
        s64::Transpose_2xN(ctx, N, a, lda, c);
    }
    static void Transpose_3xN(ExecutionContext& ctx, int N, const Elem* a, int lda, Elem* c) {
        s64::Transpose_3xN(ctx, N, a, lda, c);
    }
    static void Transpose_Nx2(int M, const Elem* a, Elem* c, int ldc) { s64::Transpose_Nx2(M, a, c, ldc); }
    static void Transpose_Nx3(int M, const Elem* a, Elem* c, int ldc) { s64::Transpose_Nx3(M, a, c, ldc); }
    template<typename Body>
    static void ForeachTile(int M, int N, const Elem* a, int lda, int threads, const Body& body) {
        Foreach8x8MatrixTile(M, N, a, lda, threads, body);
    }
    static void TransposeOneTile(int rows, int cols, const Elem* src, int lda, Elem* dst, int ldc, const Elem* prefetch,
                                 int plda) {
        s64::TransposeOneTile(rows, cols, src, lda, dst, ldc, prefetch, plda);
    }
};

void TransposeMatrix(ExecutionContext& ctx, int M, int N, const Elem* a, int lda, Elem* c, int ldc, int threads) {
    transpose::TransposeMatrix<Elem, Ops>(ctx, M, N, a, lda, c, ldc, threads);
}

} // namespace s64
} // namespace uarm
} // namespace kova
