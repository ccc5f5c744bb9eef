#pragma once

// What the four per-size transposes share (inline file of
// UArmBLASTranspose_a.cpp): the shape cases in their fixed order, the narrow
// shapes, the tile walker with its prefetch target, and the element-wise
// edges of partial tiles. Each size supplies its register block transpose,
// its de-interleaving loads and its tile transpose through Width<T>.

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmBLAS/Impl/RegisterTranspose.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASTranspose_a.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConcat.h"

namespace kova {
namespace uarm {
namespace transpose {

// Tile side: one 64-byte cache line per tile row.
template<typename T>
constexpr int TileSide() {
    return 64 / static_cast<int>(sizeof(T));
}

// Calls body(r, s, rows, cols, prefetch) for every kT x kT tile; prefetch is the
// source origin of the tile two places later in row-major tile order (the
// matrix origin past the last tile row).
template<int kT, typename T, typename Body>
void ForeachTileOfSide(int M, int N, const T* a, int lda, int threads, const Body& body) {
    const int tileRows = (M + kT - 1) / kT, tileCols = (N + kT - 1) / kT;
    if (tileRows == 0 || tileCols == 0) return;
    KvParallel::ParallelFor(threads, KvParallel::ESchedulingKind(2), 1, 0, M, kT, 0, N, kT, [&](int r, int s) {
        const T* prefetch;
        if (s + 2 * kT < N) {
            prefetch = a + static_cast<ptrdiff_t>(r) * lda + s + 2 * kT;
        } else if (r + kT < M) {
            prefetch = a + static_cast<ptrdiff_t>(r + kT) * lda + (s + 2 * kT - kT * tileCols);
        } else {
            prefetch = a;
        }
        body(r, s, std::min(r + kT, M) - r, std::min(s + kT, N) - s, prefetch);
    });
}

// The tiles of the size: one cache line per tile row.
template<typename T, typename Body>
void ForeachTile(int M, int N, const T* a, int lda, int threads, const Body& body) {
    ForeachTileOfSide<TileSide<T>()>(M, N, a, lda, threads, body);
}

// Element by element: destination row j receives source column j.
template<typename T>
inline void TransposeScalar(int rows, int cols, const T* src, int lda, T* dst, int ldc) {
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < rows; ++i)
            dst[static_cast<ptrdiff_t>(j) * ldc + i] = src[static_cast<ptrdiff_t>(i) * lda + j];
}

// A tile through B x B register blocks (Block::Transpose), then the
// remaining columns of every complete band and the remaining rows element
// by element. The rows of the prefetch tile (none when it is null) are
// spread over the blocks, as many per block as it takes to cover them all in
// a full tile.
template<typename T, typename Block>
inline void TransposeTile(int rows, int cols, const T* src, int lda, T* dst, int ldc, const T* prefetch, int plda) {
    constexpr int kB = Block::kSide, kT = TileSide<T>();
    constexpr int kBlocksPerTile = (kT / kB) * (kT / kB);
    constexpr int kPrefetchRowsPerBlock = kT > kBlocksPerTile ? kT / kBlocksPerTile : 1;
    const int fullRows = rows / kB * kB, fullCols = cols / kB * kB;
    int prefetchRow = 0;
    for (int i = 0; i < fullRows; i += kB) {
        for (int j = 0; j < fullCols; j += kB) {
            for (int p = 0; prefetch != nullptr && p < kPrefetchRowsPerBlock && prefetchRow < kT; ++p, ++prefetchRow)
                __builtin_prefetch(prefetch + static_cast<ptrdiff_t>(prefetchRow) * plda, 0, 3);
            Block::Transpose(src + static_cast<ptrdiff_t>(i) * lda + j, lda, dst + static_cast<ptrdiff_t>(j) * ldc + i,
                             ldc);
        }
        if (fullCols < cols)
            TransposeScalar(kB, cols - fullCols, src + static_cast<ptrdiff_t>(i) * lda + fullCols, lda,
                            dst + static_cast<ptrdiff_t>(fullCols) * ldc + i, ldc);
    }
    if (fullRows < rows)
        TransposeScalar(rows - fullRows, cols, src + static_cast<ptrdiff_t>(fullRows) * lda, lda, dst + fullRows, ldc);
}

// The destination rows of a tile, one 64-byte line each, from a 64-byte-
// aligned buffer of kT lines: each line is written whole, once. (Written
// straight, a tile's kT destination lines are each written a block width at
// a time; with strides of a power of two they share a few cache sets, so a
// line is evicted and read back between its blocks.)
template<typename T>
inline void CopyOutTileRows(int rows, int cols, const T* buffer, T* dst, int ldc) {
    constexpr int kT = TileSide<T>();
    if (rows == kT) {
        // Whole lines: a fixed-size copy the compiler inlines.
        for (int j = 0; j < cols; ++j) std::memcpy(dst + static_cast<ptrdiff_t>(j) * ldc, buffer + kT * j, 64);
    } else {
        for (int j = 0; j < cols; ++j)
            std::memcpy(dst + static_cast<ptrdiff_t>(j) * ldc, buffer + kT * j, sizeof(T) * static_cast<size_t>(rows));
    }
}

// Source of exactly two (three) elements per row into two (three) rows.
template<typename T, int K>
inline void DeinterleaveScalar(int from, int M, const T* a, T* c, int ldc) {
    for (int i = from; i < M; ++i)
        for (int k = 0; k < K; ++k) c[static_cast<ptrdiff_t>(k) * ldc + i] = a[K * i + k];
}

template<typename T>
inline void CopyElements(int count, const T* a, T* c) {
    if (count > 0) std::memcpy(c, a, sizeof(T) * static_cast<size_t>(count));
}

// Two (three) source rows interleaved through the concatenation primitive.
template<typename T, int K>
inline void InterleaveRows(ExecutionContext& ctx, int N, const T* a, int lda, T* c) {
    static const int inputMidSizes[3] = {1, 1, 1};
    const void* inputs[K];
    for (int k = 0; k < K; ++k) inputs[k] = a + static_cast<ptrdiff_t>(k) * lda;
    ArmCNNConcat(ctx, K, inputMidSizes, N, 1, inputs, c, static_cast<int>(sizeof(T)), 1);
}

// What each element size supplies, specialised beside its register block:
//   kLanes      lanes of one de-interleaving load (0: element walk only);
//   Load(integral_constant<int, K>, p), Store(p, lane vector)
//               the K-way de-interleaving load and the one-register store;
//   TransposeOneTile(rows, cols, src, lda, dst, ldc, prefetch, plda).
template<typename T>
struct Width;

// Tiles of 2, 4 and 8 bytes: full tiles through the line buffer of
// CopyOutTileRows when their destination lines span more than 4 KiB (they
// may share cache sets), otherwise straight to C, which then takes one store
// per vector instead of two; partial tiles straight to C. Full tiles pass
// the side as a constant so the block loops have fixed trip counts.
template<typename T, typename Block>
struct TilesThroughLineBuffer {
    static void TransposeOneTile(int rows, int cols, const T* src, int lda, T* dst, int ldc, const T* prefetch,
                                 int plda) {
        constexpr int kT = TileSide<T>();
        const bool fullTile = rows == kT && cols == kT;
        if (fullTile && static_cast<ptrdiff_t>(ldc) * static_cast<ptrdiff_t>(sizeof(T)) * kT > 4096) {
            alignas(64) T buffer[kT * kT];
            TransposeTile<T, Block>(kT, kT, src, lda, buffer, kT, prefetch, plda);
            CopyOutTileRows(kT, kT, buffer, dst, ldc);
        } else if (fullTile) {
            TransposeTile<T, Block>(kT, kT, src, lda, dst, ldc, prefetch, plda);
        } else {
            TransposeTile<T, Block>(rows, cols, src, lda, dst, ldc, prefetch, plda);
        }
    }
};

// Pairs (triples) split into rows with de-interleaving loads, then the tail.
template<typename T, int K>
inline void DeinterleaveRows(int M, const T* a, T* c, int ldc) {
    using W = Width<T>;
    int i = 0;
    if constexpr (W::kLanes > 0) {
        for (; i + W::kLanes <= M; i += W::kLanes) {
            const auto v = W::Load(std::integral_constant<int, K>(), a + K * i);
            for (int k = 0; k < K; ++k) W::Store(c + static_cast<ptrdiff_t>(k) * ldc + i, v.val[k]);
        }
    }
    DeinterleaveScalar<T, K>(i, M, a, c, ldc);
}

// The narrow shapes; each size namespace takes them in with a
// using-declaration.
template<typename T>
inline void Transpose_2xN(ExecutionContext& ctx, int N, const T* a, int lda, T* c) {
    InterleaveRows<T, 2>(ctx, N, a, lda, c);
}
template<typename T>
inline void Transpose_3xN(ExecutionContext& ctx, int N, const T* a, int lda, T* c) {
    InterleaveRows<T, 3>(ctx, N, a, lda, c);
}
template<typename T>
inline void Transpose_Nx2(int M, const T* a, T* c, int ldc) {
    DeinterleaveRows<T, 2>(M, a, c, ldc);
}
template<typename T>
inline void Transpose_Nx3(int M, const T* a, T* c, int ldc) {
    DeinterleaveRows<T, 3>(M, a, c, ldc);
}

// The shape cases in order, then the tiled path through the tile transpose
// of the size.
template<typename T>
void TransposeMatrix(ExecutionContext& ctx, int M, int N, const T* a, int lda, T* c, int ldc, int threads) {
    KV_CHECK(a != c);
    if (M == 1 && ldc == 1) {
        CopyElements(N, a, c);
    } else if (M == 2 && ldc == 2) {
        Transpose_2xN(ctx, N, a, lda, c);
    } else if (M == 3 && ldc == 3) {
        Transpose_3xN(ctx, N, a, lda, c);
    } else if (N == 1 && lda == 1) {
        CopyElements(M, a, c);
    } else if (N == 2 && lda == 2) {
        Transpose_Nx2(M, a, c, ldc);
    } else if (N == 3 && lda == 3) {
        Transpose_Nx3(M, a, c, ldc);
    } else {
        const int workers = ArmBLASTransposeThreadCount(M, N, static_cast<int>(sizeof(T)), threads);
        ForeachTile(M, N, a, lda, workers, [&](int r, int s, int rows, int cols, const T* prefetch) {
            Width<T>::TransposeOneTile(rows, cols, a + static_cast<ptrdiff_t>(r) * lda + s, lda,
                                       c + static_cast<ptrdiff_t>(s) * ldc + r, ldc, prefetch, lda);
        });
    }
}

} // namespace transpose
} // namespace uarm
} // namespace kova
