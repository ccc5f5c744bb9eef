#pragma once

// The int transpose (inline file of UArmBLASTranspose_a.cpp): tiles of
// 16 x 16 elements, 4 x 4 register blocks.

#include "PP/ArmPP/ArmBLAS/Impl/TransposeCommon.h"

namespace kova {
namespace uarm {
namespace s32 {

using Elem = int;

// The narrow shapes are the common ones, through this size's de-interleaving
// loads.
using transpose::Transpose_2xN;
using transpose::Transpose_3xN;
using transpose::Transpose_Nx2;
using transpose::Transpose_Nx3;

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

} // namespace s32

namespace transpose {

template<>
struct Width<int> : TilesThroughLineBuffer<int, s32::Block> {
    static constexpr int kLanes = 4;
    static int32x4x2_t Load(std::integral_constant<int, 2>, const int* p) { return vld2q_s32(p); }
    static int32x4x3_t Load(std::integral_constant<int, 3>, const int* p) { return vld3q_s32(p); }
    static void Store(int* p, int32x4_t v) { vst1q_s32(p, v); }
};

} // namespace transpose

namespace s32 {

template<typename Body>
void Foreach16x16MatrixTile(int M, int N, const Elem* a, int lda, int threads, const Body& body) {
    transpose::ForeachTile<Elem>(M, N, a, lda, threads, body);
}

void TransposeMatrix(ExecutionContext& ctx, int M, int N, const Elem* a, int lda, Elem* c, int ldc, int threads) {
    transpose::TransposeMatrix<Elem>(ctx, M, N, a, lda, c, ldc, threads);
}

} // namespace s32
} // namespace uarm
} // namespace kova
