#pragma once

// The register tiles and the tile cover of the channel-blocked 1x1 implicit
// GEMM, written once over the element type's lanes. `Lanes` gives Element,
// Vector, kCount (B, the block size), Load, Store, Max0 (the vector maximum
// with +0), FmaLane<i>(acc, w, x) (acc + w * x[i], one rounding),
// kTwoBlocksAheadAbove (PairTile) and on arm64 the pipelined tiles' Loop
// (Conv2DImplGEMM1x1TileArm64.h).
//
// Each source instantiates these with its own Lanes type from an anonymous
// namespace, so every instance has internal linkage: the fp16 instances stay
// in the fp16 extension's object file and no other object can share them.
//
// Every output element is one chain of fused multiply-adds: its start value
// (the bias, or what dst holds after earlier chunks), then the input channels
// in ascending order. Tiles, remainders and chunks change only which
// registers hold the chain, never its order, so every path gives the same
// bits.

#include <cstddef>
#include <type_traits>
#include <utility>

#include "Foundation/Platform/ARM/KvNeon.h"

namespace kova {
namespace uarm {
namespace conv1x1 {

template<typename F, int... I>
inline __attribute__((always_inline)) void ForEachLane(F&& f, std::integer_sequence<int, I...>) {
    (f(std::integral_constant<int, I>{}), ...);
}

// f(integral constant i) for i = 0 .. N - 1, expanded by the front end: every
// index into a tile's arrays is a constant from the start, so g++ keeps the
// arrays in registers however large the function they are inlined into.
template<int N, typename F>
inline __attribute__((always_inline)) void Unroll(F&& f) {
    ForEachLane(f, std::make_integer_sequence<int, N>{});
}

// Bytes ahead of the packed weights that the arm64 pair loops prefetch (a
// macro: their asm text holds it).
#define KV_CONV1X1_PREFETCH_BYTES 384

// A tile's pixel offsets in elements: pixel p at p * B, or, at or past
// validPixels of a partial tile, at pixel 0's.
template<int W, int B, bool Full>
inline __attribute__((always_inline)) void PixelOffsets(ptrdiff_t (&offset)[W], int validPixels) {
    Unroll<W>([&](auto p) __attribute__((always_inline)) {
        offset[p] = (Full || W == 1 || p < validPixels) ? static_cast<ptrdiff_t>(p) * B : 0;
    });
}

// The start values: block j's bias for every pixel, or each pixel's own
// value in dst (the sums of the earlier chunks).
template<typename L, int W, int P>
inline __attribute__((always_inline)) void StartTile(typename L::Vector (&acc)[W][P], const ptrdiff_t (&offset)[W],
                                                     ptrdiff_t blockStride, const typename L::Element* dst,
                                                     const typename L::Element* bias) {
    constexpr int B = L::kCount;
    Unroll<P>([&](auto j) __attribute__((always_inline)) {
        if (bias != nullptr) {
            const typename L::Vector b = L::Load(bias + j * B);
            Unroll<W>([&](auto p) __attribute__((always_inline)) { acc[p][j] = b; });
        } else {
            Unroll<W>([&](auto p) __attribute__((always_inline)) {
                acc[p][j] = L::Load(dst + j * blockStride + offset[p]);
            });
        }
    });
}

// ReLU for act 10, then the stores, pixel 0 last (a partial tile's absent
// pixels store pixel 0's result onto it first).
template<typename L, int Act, int W, int P>
inline __attribute__((always_inline)) void FinishTile(typename L::Vector (&acc)[W][P], const ptrdiff_t (&offset)[W],
                                                      ptrdiff_t blockStride, typename L::Element* dst) {
    if constexpr (Act == 10) {
        Unroll<W>([&](auto p) __attribute__((always_inline)) {
            Unroll<P>([&](auto j) __attribute__((always_inline)) { acc[p][j] = L::Max0(acc[p][j]); });
        });
    }
    Unroll<W>([&](auto q) __attribute__((always_inline)) {
        constexpr int p = W - 1 - decltype(q)::value;
        Unroll<P>([&](auto j) __attribute__((always_inline)) {
            L::Store(dst + j * blockStride + offset[p], acc[p][j]);
        });
    });
}

// One register tile of W pixels by P output blocks over K input blocks, one
// block per pass. Pixels at or past `validPixels` (only when !Full) take
// pixel 0's offset: they load pixel 0's input and start value and store
// pixel 0's result onto it again, so nothing outside the valid pixels is
// read or written. With PrefetchBlocks above 0 the input pixels that many
// blocks ahead are prefetched.
template<typename L, int Act, int W, int P, bool Full, int PrefetchBlocks = 0>
inline __attribute__((always_inline)) void RegisterTile(int K, int spatialSize, int validPixels,
                                                        const typename L::Element* src, typename L::Element* dst,
                                                        const typename L::Element* weights,
                                                        const typename L::Element* bias) {
    using V = typename L::Vector;
    using E = typename L::Element;
    constexpr int B = L::kCount;
    const ptrdiff_t blockStride = static_cast<ptrdiff_t>(spatialSize) * B;
    ptrdiff_t offset[W];
    PixelOffsets<W, B, Full>(offset, validPixels);

    V acc[W][P];
    StartTile<L, W, P>(acc, offset, blockStride, dst, bias);
    const E* s = src;
    const E* w = weights;
    for (int k = 0; k < K; ++k) {
        if constexpr (PrefetchBlocks > 0) {
            const char* ahead = reinterpret_cast<const char*>(s + PrefetchBlocks * blockStride);
            for (int b = 0; b < W * B * static_cast<int>(sizeof(E)); b += 64) __builtin_prefetch(ahead + b);
        }
        V x[W];
#if KOVA_NEON_NATIVE
        Unroll<W>([&](auto p) __attribute__((always_inline)) { x[p] = L::Load(s + offset[p]); });
        Unroll<B>([&](auto lane) __attribute__((always_inline)) {
            constexpr int i = decltype(lane)::value;
            V wv[P];
            Unroll<P>([&](auto j) __attribute__((always_inline)) { wv[j] = L::Load(w + (i * P + j) * B); });
            Unroll<W>([&](auto p) __attribute__((always_inline)) {
                Unroll<P>([&](auto j) __attribute__((always_inline)) {
                    acc[p][j] = L::template FmaLane<i>(acc[p][j], wv[j], x[p]);
                });
            });
        });
#else
        // The same step in loops, which g++ unrolls as well: the inner loop
        // comes out the same instructions either way, but around it g++ lays
        // out and spills the host's tiles otherwise, and the models' 1x1
        // layers over few input blocks ran up to a fifth longer that way.
        for (int p = 0; p < W; ++p) x[p] = L::Load(s + offset[p]);
        ForEachLane(
            [&](auto lane) {
                constexpr int i = decltype(lane)::value;
                V wv[P];
                for (int j = 0; j < P; ++j) wv[j] = L::Load(w + (i * P + j) * B);
                for (int p = 0; p < W; ++p)
                    for (int j = 0; j < P; ++j) acc[p][j] = L::template FmaLane<i>(acc[p][j], wv[j], x[p]);
            },
            std::make_integer_sequence<int, B>());
#endif
        s += blockStride;
        w += P * B * B;
    }
    FinishTile<L, Act, W, P>(acc, offset, blockStride, dst);
}

// The pipelined W x P tile: on arm64 RegisterTile's sums through the Lanes'
// software-pipelined Loop, one asm statement (Conv2DImplGEMM1x1TileArm64.h),
// the input pixels prefetched the next block on, or the block after next
// with AheadFrom (K above it). Elsewhere RegisterTile itself: through SIMDe
// the host has 16 vector registers, and the pipeline's ring of input groups
// beside the accumulators only adds spills to those of the plain loop (the
// pair tiles took up to a fifth longer).
template<typename L, int Act, int W, int P, bool Full, int AheadFrom = 1 << 30>
inline __attribute__((always_inline)) void PipelinedTile(int K, int spatialSize, int validPixels,
                                                         const typename L::Element* src, typename L::Element* dst,
                                                         const typename L::Element* weights,
                                                         const typename L::Element* bias) {
#if KOVA_NEON_NATIVE
    using V = typename L::Vector;
    constexpr int B = L::kCount;
    const ptrdiff_t blockStride = static_cast<ptrdiff_t>(spatialSize) * B;
    ptrdiff_t offset[W];
    PixelOffsets<W, B, Full>(offset, validPixels);

    V acc[W][P];
    StartTile<L, W, P>(acc, offset, blockStride, dst, bias);
    if (K >= 1) {
        const ptrdiff_t ahead = (K > AheadFrom ? 2 : 1) * blockStride;
        L::Loop(acc, K, src, offset, blockStride, ahead, weights);
    }
    FinishTile<L, Act, W, P>(acc, offset, blockStride, dst);
#else
    RegisterTile<L, Act, W, P, Full>(K, spatialSize, validPixels, src, dst, weights, bias);
#endif
}

// The inline 8 x 2 and 4 x 2 tiles: on arm64 pipelined in groups of four
// pixels and prefetching, L::kTwoBlocksAheadAbove the K above which the
// input is prefetched two blocks ahead instead of one; elsewhere the plain
// register tile, which prefetches nothing (PipelinedTile).
template<typename L, int Act, int W, bool Full>
inline __attribute__((always_inline)) void PairTile(int K, int spatialSize, int validPixels,
                                                    const typename L::Element* src, typename L::Element* dst,
                                                    const typename L::Element* weights,
                                                    const typename L::Element* bias) {
    PipelinedTile<L, Act, W, 2, Full, L::kTwoBlocksAheadAbove>(K, spatialSize, validPixels, src, dst, weights, bias);
}

// The tile function signature the cover hands the unpaired blocks and the
// single pixels to: (K, spatialSize, validPixels, src, dst, weights, bias).
template<typename E>
using TileFunction = void (*)(int, int, int, const E*, E*, const E*, const E*);

// The single-block and single-pixel tiles of one element type: Tiles gives
// static Single8Full, Single8Part, Single4Part, Pair1, Single1 of TileFunction
// form (the fp32 micro kernels, or the fp16 inline tiles and micro kernels).
//
// Covers n pixels by M output blocks over K input blocks: 8-pixel tiles of
// block pairs (then a lone block), then the n mod 8 remaining pixels by the
// 8-wide partial tiles (5-7), the 4-wide ones (2-4) or the single-pixel ones
// (1). Weights step 2*K*B*B per pair and K*B*B per lone block, the bias 2*B
// and B.
template<typename L, int Act, typename Tiles>
inline void MacroKernel(int spatialSize, int n, int M, int K, const typename L::Element* bias,
                        const typename L::Element* weights, const typename L::Element* src,
                        typename L::Element* dst) {
    using E = typename L::Element;
    constexpr int B = L::kCount;
    if (n <= 0 || M <= 0) return;
    const ptrdiff_t blockStride = static_cast<ptrdiff_t>(spatialSize) * B;
    const ptrdiff_t pairWeights = static_cast<ptrdiff_t>(2) * K * B * B;
    auto cover = [&](int valid, const E* s, E* d, auto pair, auto single) {
        const E* w = weights;
        const E* b = bias;
        int j = 0;
        for (; j + 2 <= M; j += 2) {
            pair(valid, s, d + j * blockStride, w, b);
            w += pairWeights;
            if (b != nullptr) b += 2 * B;
        }
        if (j < M) single(K, spatialSize, valid, s, d + j * blockStride, w, b);
    };
    int p = 0;
    for (; p + 8 <= n; p += 8) {
        cover(
            8, src + static_cast<ptrdiff_t>(p) * B, dst + static_cast<ptrdiff_t>(p) * B,
            [&](int valid, const E* s, E* d, const E* w, const E* b) {
                PairTile<L, Act, 8, true>(K, spatialSize, valid, s, d, w, b);
            },
            Tiles::template Single8Full<Act>);
    }
    const int r = n - p;
    const E* s = src + static_cast<ptrdiff_t>(p) * B;
    E* d = dst + static_cast<ptrdiff_t>(p) * B;
    if (r >= 5) {
        cover(
            r, s, d,
            [&](int valid, const E* s, E* d, const E* w, const E* b) {
                PairTile<L, Act, 8, false>(K, spatialSize, valid, s, d, w, b);
            },
            Tiles::template Single8Part<Act>);
    } else if (r >= 2) {
        cover(
            r, s, d,
            [&](int valid, const E* s, E* d, const E* w, const E* b) {
                PairTile<L, Act, 4, false>(K, spatialSize, valid, s, d, w, b);
            },
            Tiles::template Single4Part<Act>);
    } else if (r == 1) {
        cover(
            1, s, d,
            [&](int valid, const E* s, E* d, const E* w, const E* b) {
                Tiles::template Pair1<Act>(K, spatialSize, valid, s, d, w, b);
            },
            Tiles::template Single1<Act>);
    }
}

} // namespace conv1x1
} // namespace uarm
} // namespace kova
