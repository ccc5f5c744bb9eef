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
    // ZIP on 32-bit lanes, then on 64-bit halves.
    static void Transpose(const Elem* src, int lda, Elem* dst, int ldc) {
        const uint32_t* s = reinterpret_cast<const uint32_t*>(src);
        uint32_t* d = reinterpret_cast<uint32_t*>(dst);
        uint32x4_t r[4];
        for (int i = 0; i < 4; ++i) r[i] = vld1q_u32(s + static_cast<ptrdiff_t>(i) * lda);
        transpose::Transpose4x4(r);
        for (int j = 0; j < 4; ++j) vst1q_u32(d + static_cast<ptrdiff_t>(j) * ldc, r[j]);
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
