#pragma once

// The register tiles and the tile cover of the channel-blocked 1x1 implicit
// GEMM, written once over the element type's lanes. `Lanes` gives Element,
// Vector, kCount (B, the block size), Load, Store, Dup, Max0 (the vector
// maximum with +0) and FmaLane<i>(acc, w, x) (acc + w * x[i], one rounding).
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

// One register tile of W pixels by P output blocks over K input blocks.
// Pixels at or past `validPixels` (only when !Full) take pixel 0's offset:
// they load pixel 0's input and start value and store pixel 0's result onto
// it again, so nothing outside the valid pixels is read or written. Pixel 0
// is stored last.
template<typename L, int Act, int W, int P, bool Full>
inline __attribute__((always_inline)) void RegisterTile(int K, int spatialSize, int validPixels,
                                                        const typename L::Element* src, typename L::Element* dst,
                                                        const typename L::Element* weights,
                                                        const typename L::Element* bias) {
    using V = typename L::Vector;
    constexpr int B = L::kCount;
    const ptrdiff_t blockStride = static_cast<ptrdiff_t>(spatialSize) * B;
    ptrdiff_t offset[W];
    for (int p = 0; p < W; ++p) offset[p] = (Full || W == 1 || p < validPixels) ? static_cast<ptrdiff_t>(p) * B : 0;

    V acc[W][P];
    for (int j = 0; j < P; ++j) {
        if (bias != nullptr) {
            const V b = L::Load(bias + j * B);
            for (int p = 0; p < W; ++p) acc[p][j] = b;
        } else {
            for (int p = 0; p < W; ++p) acc[p][j] = L::Load(dst + j * blockStride + offset[p]);
        }
    }
    const typename L::Element* s = src;
    const typename L::Element* w = weights;
    for (int k = 0; k < K; ++k) {
        V x[W];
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
        s += blockStride;
        w += P * B * B;
    }
    if constexpr (Act == 10) {
        for (int p = 0; p < W; ++p)
            for (int j = 0; j < P; ++j) acc[p][j] = L::Max0(acc[p][j]);
    }
    for (int p = W - 1; p >= 0; --p)
        for (int j = 0; j < P; ++j) L::Store(dst + j * blockStride + offset[p], acc[p][j]);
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
                RegisterTile<L, Act, 8, 2, true>(K, spatialSize, valid, s, d, w, b);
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
                RegisterTile<L, Act, 8, 2, false>(K, spatialSize, valid, s, d, w, b);
            },
            Tiles::template Single8Part<Act>);
    } else if (r >= 2) {
        cover(
            r, s, d,
            [&](int valid, const E* s, E* d, const E* w, const E* b) {
                RegisterTile<L, Act, 4, 2, false>(K, spatialSize, valid, s, d, w, b);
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
