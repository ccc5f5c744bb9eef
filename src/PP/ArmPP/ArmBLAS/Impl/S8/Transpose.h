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
    // TRN1/TRN2 on bytes, then on 16-bit pairs, then ZIP1/ZIP2 on 32-bit pairs.
    static void Transpose(const Elem* src, int lda, Elem* dst, int ldc) {
        const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
        uint8_t* d = reinterpret_cast<uint8_t*>(dst);
        const uint8x8x2_t t01 = vtrn_u8(vld1_u8(s), vld1_u8(s + lda));
        const uint8x8x2_t t23 = vtrn_u8(vld1_u8(s + 2 * lda), vld1_u8(s + 3 * lda));
        const uint8x8x2_t t45 = vtrn_u8(vld1_u8(s + 4 * lda), vld1_u8(s + 5 * lda));
        const uint8x8x2_t t67 = vtrn_u8(vld1_u8(s + 6 * lda), vld1_u8(s + 7 * lda));
        const uint16x4x2_t u02 = vtrn_u16(vreinterpret_u16_u8(t01.val[0]), vreinterpret_u16_u8(t23.val[0]));
        const uint16x4x2_t u13 = vtrn_u16(vreinterpret_u16_u8(t01.val[1]), vreinterpret_u16_u8(t23.val[1]));
        const uint16x4x2_t u46 = vtrn_u16(vreinterpret_u16_u8(t45.val[0]), vreinterpret_u16_u8(t67.val[0]));
        const uint16x4x2_t u57 = vtrn_u16(vreinterpret_u16_u8(t45.val[1]), vreinterpret_u16_u8(t67.val[1]));
        const uint32x2x2_t v04 = vzip_u32(vreinterpret_u32_u16(u02.val[0]), vreinterpret_u32_u16(u46.val[0]));
        const uint32x2x2_t v15 = vzip_u32(vreinterpret_u32_u16(u13.val[0]), vreinterpret_u32_u16(u57.val[0]));
        const uint32x2x2_t v26 = vzip_u32(vreinterpret_u32_u16(u02.val[1]), vreinterpret_u32_u16(u46.val[1]));
        const uint32x2x2_t v37 = vzip_u32(vreinterpret_u32_u16(u13.val[1]), vreinterpret_u32_u16(u57.val[1]));
        vst1_u8(d, vreinterpret_u8_u32(v04.val[0]));
        vst1_u8(d + ldc, vreinterpret_u8_u32(v15.val[0]));
        vst1_u8(d + 2 * ldc, vreinterpret_u8_u32(v26.val[0]));
        vst1_u8(d + 3 * ldc, vreinterpret_u8_u32(v37.val[0]));
        vst1_u8(d + 4 * ldc, vreinterpret_u8_u32(v04.val[1]));
        vst1_u8(d + 5 * ldc, vreinterpret_u8_u32(v15.val[1]));
        vst1_u8(d + 6 * ldc, vreinterpret_u8_u32(v26.val[1]));
        vst1_u8(d + 7 * ldc, vreinterpret_u8_u32(v37.val[1]));
    }
};

// Transposes a block of at most 64 x 64 bytes: complete 8 x 8 blocks of
// every complete band of 8 rows, the band's remaining columns, then the
// remaining rows; eight prefetch rows per band.
inline void TransposeMatrixWithin64x64(int rows, int cols, const Elem* src, int lda, Elem* dst, int ldc,
                                       const Elem* prefetch) {
    for (int band = 0; band + 8 <= rows; band += 8) {
        for (int p = 0; p < 8; ++p) __builtin_prefetch(prefetch + static_cast<ptrdiff_t>(band + p) * lda, 0, 3);
    }
    transpose::TransposeTile<Elem, Block>(rows, cols, src, lda, dst, ldc, prefetch, lda);
}

// 1-byte tiles go through a 64-byte-aligned buffer on the worker's stack
// (buffer row k = destination row s + k), then out in whole rows.
inline void TransposeOneTile(int rows, int cols, const Elem* src, int lda, Elem* dst, int ldc, const Elem* prefetch,
                             int) {
    alignas(64) Elem buffer[64 * 64];
    TransposeMatrixWithin64x64(rows, cols, src, lda, buffer, 64, prefetch);
    if (rows == 64) {
        // Whole 64-byte rows: a fixed-size copy the compiler inlines.
        for (int j = 0; j < cols; ++j) std::memcpy(dst + static_cast<ptrdiff_t>(j) * ldc, buffer + 64 * j, 64);
    } else {
        for (int j = 0; j < cols; ++j) std::memcpy(dst + static_cast<ptrdiff_t>(j) * ldc, buffer + 64 * j, rows);
    }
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
