#pragma once

// The short transpose (inline file of UArmBLASTranspose_a.cpp): tiles of
// 32 x 32 elements, 8 x 8 register blocks.

#include "PP/ArmPP/ArmBLAS/Impl/TransposeCommon.h"

namespace kova {
namespace uarm {
namespace s16 {

using Elem = short;

// The narrow shapes are the common ones, through this size's de-interleaving
// loads.
using transpose::Transpose_2xN;
using transpose::Transpose_3xN;
using transpose::Transpose_Nx2;
using transpose::Transpose_Nx3;

struct Block {
    static constexpr int kSide = 8;
    // ZIP on 16-bit lanes, then on 32-bit pairs, then on 64-bit halves.
    static void Transpose(const Elem* src, int lda, Elem* dst, int ldc) {
        const uint16_t* s = reinterpret_cast<const uint16_t*>(src);
        uint16_t* d = reinterpret_cast<uint16_t*>(dst);
        uint16x8_t r[8];
        for (int i = 0; i < 8; ++i) r[i] = vld1q_u16(s + static_cast<ptrdiff_t>(i) * lda);
        transpose::Transpose8x8(r);
        for (int j = 0; j < 8; ++j) vst1q_u16(d + static_cast<ptrdiff_t>(j) * ldc, r[j]);
    }
};

} // namespace s16

namespace transpose {

template<>
struct Width<short> : TilesThroughLineBuffer<short, s16::Block> {
    static constexpr int kLanes = 8;
    static int16x8x2_t Load(std::integral_constant<int, 2>, const short* p) { return vld2q_s16(p); }
    static int16x8x3_t Load(std::integral_constant<int, 3>, const short* p) { return vld3q_s16(p); }
    static void Store(short* p, int16x8_t v) { vst1q_s16(p, v); }
};

} // namespace transpose

namespace s16 {

template<typename Body>
void Foreach32x32MatrixTile(int M, int N, const Elem* a, int lda, int threads, const Body& body) {
    transpose::ForeachTile<Elem>(M, N, a, lda, threads, body);
}

void TransposeMatrix(ExecutionContext& ctx, int M, int N, const Elem* a, int lda, Elem* c, int ldc, int threads) {
    transpose::TransposeMatrix<Elem>(ctx, M, N, a, lda, c, ldc, threads);
}

} // namespace s16
} // namespace uarm
} // namespace kova
