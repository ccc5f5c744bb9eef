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

// Bytes ahead of the packed weights that the pair tiles prefetch (a macro
// too: the arm64 loops' text holds it).
#define KV_CONV1X1_PREFETCH_BYTES 384
constexpr int kPrefetchBytes = KV_CONV1X1_PREFETCH_BYTES;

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
        s += blockStride;
        w += P * B * B;
    }
    FinishTile<L, Act, W, P>(acc, offset, blockStride, dst);
}

// The software-pipelined loop of a W x P tile (the portable form of the
// arm64 loops). The inputs of a block are W / S groups of S pixel vectors in
// a ring of W / S + 1 groups: while a block is multiplied, the next block's
// first group is loaded into the free group (during lane 0), and each later
// group into the group the block has just finished (during the last lane);
// so the ring turns once every W / S + 1 blocks, the blocks of one pass.
// Weights come two input lanes at a time: lane i + 2's (the next block's
// first lanes after the last ones) are loaded as soon as lane i is done.
// A pass runs W / S + 1 blocks; the ceil(K / (W / S + 1)) - 1 passes are
// followed by the last 1 to W / S + 1 blocks, of which the last loads
// nothing of a next block. Each accumulator still takes the input blocks,
// then the lanes, in order. With Prefetch, each block prefetches the input
// pixels `ahead` elements on and the weights kPrefetchBytes on.
template<typename L, int W, int P, int S, bool Prefetch>
struct PipelinedLoop {
    using V = typename L::Vector;
    using E = typename L::Element;
    static constexpr int B = L::kCount;
    static constexpr int G = W / S;
    static constexpr int R = G + 1;
    static_assert(W % S == 0, "whole groups");

    V (&acc)[W][P];
    const ptrdiff_t (&offset)[W];
    ptrdiff_t blockStride;
    ptrdiff_t ahead;
    const E* s;
    const E* w;
    V x[R][S];
    V wv[2][P];

    // Block phase Ph (its groups start at ring group Ph * G mod R); s and w
    // at the block's inputs and weights.
    template<int Ph, bool LoadNext>
    inline __attribute__((always_inline)) void Block() {
        constexpr int first = (Ph * G) % R;
        constexpr int free = (first + G) % R;
        if constexpr (Prefetch) {
            const char* px = reinterpret_cast<const char*>(s + ahead);
            const char* pw = reinterpret_cast<const char*>(w) + kPrefetchBytes;
            for (int b = 0; b < W * B * static_cast<int>(sizeof(E)); b += 64) __builtin_prefetch(px + b);
            for (int b = 0; b < P * B * B * static_cast<int>(sizeof(E)); b += 64) __builtin_prefetch(pw + b);
        }
        const E* next = s + blockStride;
        Unroll<B>([&](auto lane) __attribute__((always_inline)) {
            constexpr int i = decltype(lane)::value;
            Unroll<G>([&](auto slot) __attribute__((always_inline)) {
                constexpr int g = decltype(slot)::value;
                constexpr int group = (first + g) % R;
                Unroll<S>([&](auto pixel) __attribute__((always_inline)) {
                    constexpr int q = decltype(pixel)::value;
                    Unroll<P>([&](auto j) __attribute__((always_inline)) {
                        acc[g * S + q][j] = L::template FmaLane<i>(acc[g * S + q][j], wv[i % 2][j], x[group][q]);
                    });
                    if constexpr (LoadNext && i == 0 && g == 0) x[free][q] = L::Load(next + offset[q]);
                    if constexpr (LoadNext && i == B - 1 && g + 1 < G)
                        x[group][q] = L::Load(next + offset[(g + 1) * S + q]);
                });
            });
            if constexpr (i + 2 < B || LoadNext) {
                Unroll<P>([&](auto j) __attribute__((always_inline)) {
                    wv[i % 2][j] = L::Load(w + ((i + 2) * P + j) * B);
                });
            }
        });
        s = next;
        w += P * B * B;
    }

    // The last `blocks` blocks (1 to R), from phase Ph.
    template<int Ph>
    inline __attribute__((always_inline)) void Tail(int blocks) {
        if constexpr (Ph < R) {
            if (blocks == 1) {
                Block<Ph, false>();
            } else {
                Block<Ph, true>();
                Tail<Ph + 1>(blocks - 1);
            }
        }
    }

    inline __attribute__((always_inline)) void Run(int K) {
        Unroll<G>([&](auto slot) __attribute__((always_inline)) {
            Unroll<S>([&](auto q) __attribute__((always_inline)) {
                x[slot][q] = L::Load(s + offset[slot * S + q]);
            });
        });
        Unroll<2>([&](auto lane) __attribute__((always_inline)) {
            Unroll<P>([&](auto j) __attribute__((always_inline)) { wv[lane][j] = L::Load(w + (lane * P + j) * B); });
        });
        const int passes = (K + R - 1) / R - 1;
        for (int pass = 0; pass < passes; ++pass)
            Unroll<R>([&](auto phase) __attribute__((always_inline)) { Block<decltype(phase)::value, true>(); });
        Tail<0>(K - passes * R);
    }
};

// The pipelined W x P tile: RegisterTile's sums through PipelinedLoop, on
// arm64 the Lanes' Loop of the same instructions in one asm statement
// (Conv2DImplGEMM1x1TileArm64.h). Input pixels are prefetched the next
// block on, or the block after next with AheadFrom (K above it).
template<typename L, int Act, int W, int P, int S, bool Full, bool Prefetch, int AheadFrom = 1 << 30>
inline __attribute__((always_inline)) void PipelinedTile(int K, int spatialSize, int validPixels,
                                                         const typename L::Element* src, typename L::Element* dst,
                                                         const typename L::Element* weights,
                                                         const typename L::Element* bias) {
    using V = typename L::Vector;
    constexpr int B = L::kCount;
    const ptrdiff_t blockStride = static_cast<ptrdiff_t>(spatialSize) * B;
    ptrdiff_t offset[W];
    PixelOffsets<W, B, Full>(offset, validPixels);

    V acc[W][P];
    StartTile<L, W, P>(acc, offset, blockStride, dst, bias);
    if (K >= 1) {
        const ptrdiff_t ahead = (K > AheadFrom ? 2 : 1) * blockStride;
#if KOVA_NEON_NATIVE
        L::Loop(acc, K, src, offset, blockStride, ahead, weights);
#else
        PipelinedLoop<L, W, P, S, Prefetch>{acc, offset, blockStride, ahead, src, weights, {}, {}}.Run(K);
#endif
    }
    FinishTile<L, Act, W, P>(acc, offset, blockStride, dst);
}

// The inline 8 x 2 and 4 x 2 tiles: pipelined in groups of four pixels,
// prefetching; L::kTwoBlocksAheadAbove is the K above which the input is
// prefetched two blocks ahead instead of one.
template<typename L, int Act, int W, bool Full>
inline __attribute__((always_inline)) void PairTile(int K, int spatialSize, int validPixels,
                                                    const typename L::Element* src, typename L::Element* dst,
                                                    const typename L::Element* weights,
                                                    const typename L::Element* bias) {
    PipelinedTile<L, Act, W, 2, 4, Full, true, L::kTwoBlocksAheadAbove>(K, spatialSize, validPixels, src, dst,
                                                                         weights, bias);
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
