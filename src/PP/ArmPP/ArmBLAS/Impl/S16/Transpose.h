#pragma once

// The short transpose (inline file of UArmBLASTranspose_a.cpp): tiles of
// 32 x 32 elements, 8 x 8 register blocks.

#include "PP/ArmPP/ArmBLAS/Impl/TransposeCommon.h"

namespace kova {
namespace uarm {
namespace s16 {

using Elem = short;

struct Block {
    static constexpr int kSide = 8;
    static void Transpose(const Elem* src, int lda, Elem* dst, int ldc) {
        transpose::TransposeScalar(8, 8, src, lda, dst, ldc);
    }
};

template<typename Body>
void Foreach32x32MatrixTile(int M, int N, const Elem* a, int lda, int threads, const Body& body) {
    transpose::ForeachTile<Elem>(M, N, a, lda, threads, body);
}

inline void Transpose_2xN(ExecutionContext& ctx, int N, const Elem* a, int lda, Elem* c) {
    transpose::InterleaveRows<Elem, 2>(ctx, N, a, lda, c);
}
inline void Transpose_3xN(ExecutionContext& ctx, int N, const Elem* a, int lda, Elem* c) {
    transpose::InterleaveRows<Elem, 3>(ctx, N, a, lda, c);
}

// Pairs (triples) split into rows with de-interleaving loads, then the tail.
inline void Transpose_Nx2(int M, const Elem* a, Elem* c, int ldc) {
    int i = 0;
    for (; i + 8 <= M; i += 8) {
        const int16x8x2_t v = vld2q_s16(a + 2 * i);
        vst1q_s16(c + i, v.val[0]);
        vst1q_s16(c + ldc + i, v.val[1]);
    }
    transpose::DeinterleaveScalar<Elem, 2>(i, M, a, c, ldc);
}
inline void Transpose_Nx3(int M, const Elem* a, Elem* c, int ldc) {
    int i = 0;
    for (; i + 8 <= M; i += 8) {
        const int16x8x3_t v = vld3q_s16(a + 3 * i);
        vst1q_s16(c + i, v.val[0]);
        vst1q_s16(c + ldc + i, v.val[1]);
        vst1q_s16(c + 2 * ldc + i, v.val[2]);
    }
    transpose::DeinterleaveScalar<Elem, 3>(i, M, a, c, ldc);
}

// Full and partial tiles straight to C.
inline void TransposeOneTile(int rows, int cols, const Elem* src, int lda, Elem* dst, int ldc, const Elem* prefetch,
                             int plda) {
    transpose::TransposeTile<Elem, Block>(rows, cols, src, lda, dst, ldc, prefetch, plda);
}

struct Ops {
    static void Transpose_2xN(ExecutionContext& ctx, int N, const Elem* a, int lda, Elem* c) {
        s16::Transpose_2xN(ctx, N, a, lda, c);
    }
    static void Transpose_3xN(ExecutionContext& ctx, int N, const Elem* a, int lda, Elem* c) {
        s16::Transpose_3xN(ctx, N, a, lda, c);
    }
    static void Transpose_Nx2(int M, const Elem* a, Elem* c, int ldc) { s16::Transpose_Nx2(M, a, c, ldc); }
    static void Transpose_Nx3(int M, const Elem* a, Elem* c, int ldc) { s16::Transpose_Nx3(M, a, c, ldc); }
    template<typename Body>
    static void ForeachTile(int M, int N, const Elem* a, int lda, int threads, const Body& body) {
        Foreach32x32MatrixTile(M, N, a, lda, threads, body);
    }
    static void TransposeOneTile(int rows, int cols, const Elem* src, int lda, Elem* dst, int ldc, const Elem* prefetch,
                                 int plda) {
        s16::TransposeOneTile(rows, cols, src, lda, dst, ldc, prefetch, plda);
    }
};

void TransposeMatrix(ExecutionContext& ctx, int M, int N, const Elem* a, int lda, Elem* c, int ldc, int threads) {
    transpose::TransposeMatrix<Elem, Ops>(ctx, M, N, a, lda, c, ldc, threads);
}

} // namespace s16
} // namespace uarm
} // namespace kova
