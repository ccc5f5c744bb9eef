#pragma once

// The int transpose (inline file of UArmBLASTranspose_a.cpp): tiles of
// 16 x 16 elements, 4 x 4 register blocks.

#include "PP/ArmPP/ArmBLAS/Impl/TransposeCommon.h"

namespace kova {
namespace uarm {
namespace s32 {

using Elem = int;

struct Block {
    static constexpr int kSide = 4;
    // TRN1/TRN2 on 32-bit lanes, then exchange of the 64-bit halves.
    static void Transpose(const Elem* src, int lda, Elem* dst, int ldc) {
        const int32x4_t r0 = vld1q_s32(src), r1 = vld1q_s32(src + lda);
        const int32x4_t r2 = vld1q_s32(src + 2 * lda), r3 = vld1q_s32(src + 3 * lda);
        const int32x4_t t0 = vtrn1q_s32(r0, r1), t1 = vtrn2q_s32(r0, r1);
        const int32x4_t t2 = vtrn1q_s32(r2, r3), t3 = vtrn2q_s32(r2, r3);
        vst1q_s32(dst, vreinterpretq_s32_s64(vtrn1q_s64(vreinterpretq_s64_s32(t0), vreinterpretq_s64_s32(t2))));
        vst1q_s32(dst + ldc, vreinterpretq_s32_s64(vtrn1q_s64(vreinterpretq_s64_s32(t1), vreinterpretq_s64_s32(t3))));
        vst1q_s32(dst + 2 * ldc,
                  vreinterpretq_s32_s64(vtrn2q_s64(vreinterpretq_s64_s32(t0), vreinterpretq_s64_s32(t2))));
        vst1q_s32(dst + 3 * ldc,
                  vreinterpretq_s32_s64(vtrn2q_s64(vreinterpretq_s64_s32(t1), vreinterpretq_s64_s32(t3))));
    }
};

template<typename Body>
void Foreach16x16MatrixTile(int M, int N, const Elem* a, int lda, int threads, const Body& body) {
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
    for (; i + 4 <= M; i += 4) {
        const int32x4x2_t v = vld2q_s32(a + 2 * i);
        vst1q_s32(c + i, v.val[0]);
        vst1q_s32(c + ldc + i, v.val[1]);
    }
    transpose::DeinterleaveScalar<Elem, 2>(i, M, a, c, ldc);
}
inline void Transpose_Nx3(int M, const Elem* a, Elem* c, int ldc) {
    int i = 0;
    for (; i + 4 <= M; i += 4) {
        const int32x4x3_t v = vld3q_s32(a + 3 * i);
        vst1q_s32(c + i, v.val[0]);
        vst1q_s32(c + ldc + i, v.val[1]);
        vst1q_s32(c + 2 * ldc + i, v.val[2]);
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
        s32::Transpose_2xN(ctx, N, a, lda, c);
    }
    static void Transpose_3xN(ExecutionContext& ctx, int N, const Elem* a, int lda, Elem* c) {
        s32::Transpose_3xN(ctx, N, a, lda, c);
    }
    static void Transpose_Nx2(int M, const Elem* a, Elem* c, int ldc) { s32::Transpose_Nx2(M, a, c, ldc); }
    static void Transpose_Nx3(int M, const Elem* a, Elem* c, int ldc) { s32::Transpose_Nx3(M, a, c, ldc); }
    template<typename Body>
    static void ForeachTile(int M, int N, const Elem* a, int lda, int threads, const Body& body) {
        Foreach16x16MatrixTile(M, N, a, lda, threads, body);
    }
    static void TransposeOneTile(int rows, int cols, const Elem* src, int lda, Elem* dst, int ldc, const Elem* prefetch,
                                 int plda) {
        s32::TransposeOneTile(rows, cols, src, lda, dst, ldc, prefetch, plda);
    }
};

void TransposeMatrix(ExecutionContext& ctx, int M, int N, const Elem* a, int lda, Elem* c, int ldc, int threads) {
    transpose::TransposeMatrix<Elem, Ops>(ctx, M, N, a, lda, c, ldc, threads);
}

} // namespace s32
} // namespace uarm
} // namespace kova
