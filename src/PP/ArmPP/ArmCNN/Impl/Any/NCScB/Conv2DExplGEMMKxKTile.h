#pragma once

// The register tiles and the macro-kernel walk of the channel-blocked KxK
// explicit GEMM, written once over the element type's lanes. `Lanes` gives
// Element, Vector, kCount (B, the block size), Load, Store, Dup, Max0 (the
// vector maximum with +0), FmaLane<i>(acc, w, x) (acc + w * x[i], one
// rounding), for panel rows Quad (four values), LoadQuad and
// FmaQuad<i>(acc, w, quad), and on arm64 PairLoop, the inline pair tiles'
// loop (Conv2DExplGEMMKxKTileArm64.h). Each source instantiates these with
// its own Lanes type from an anonymous namespace, so every instance has
// internal linkage: the fp16 instances stay in the fp16 extension's object
// file.
//
// A tile is W pixels of one panel by NB (1 or 2) output blocks. Every
// accumulator is one chain of fused multiply-adds: its start value (the
// bias, or what dst holds after earlier chunks), then for each reduction row
// in order the B-lane weight row of its block times the panel value of its
// pixel. Tile shapes and chunks change only which registers hold the chain,
// never its order, so every path gives the same bits.
//
// Packed weights of a pair: per reduction row 2 * B values (the first
// block's lanes, then the second's); of a single block, B values per row.

#include <cstddef>
#include <type_traits>
#include <utility>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DImplGEMM1x1Tile.h"

namespace kova {
namespace uarm {
namespace convexpl {

// Bytes ahead of the weight and panel streams that the inline tiles
// prefetch into the first-level cache (a macro too: the arm64 loop's text
// holds it).
#define KV_CONVEXPL_PREFETCH_BYTES 384
constexpr int kPrefetchBytes = KV_CONVEXPL_PREFETCH_BYTES;

using conv1x1::Unroll;

// The start values of a tile's accumulators: the bias of each block, or what
// dst holds (the sums of the earlier chunks).
template<typename L, int W, int NB>
inline __attribute__((always_inline)) void StartTile(typename L::Vector (&acc)[W][NB], ptrdiff_t blockStride,
                                                     const typename L::Element* dst, const typename L::Element* bias) {
    constexpr int B = L::kCount;
    Unroll<NB>([&](auto block) __attribute__((always_inline)) {
        constexpr int k = decltype(block)::value;
        if (bias != nullptr) {
            const typename L::Vector b = L::Load(bias + k * B);
            Unroll<W>([&](auto q) __attribute__((always_inline)) { acc[q][k] = b; });
        } else {
            Unroll<W>([&](auto q) __attribute__((always_inline)) {
                acc[q][k] = L::Load(dst + k * blockStride + q * B);
            });
        }
    });
}

// ReLU for act 10, then every accumulator to its pixel of its block.
template<typename L, int Act, int W, int NB>
inline __attribute__((always_inline)) void FinishTile(typename L::Vector (&acc)[W][NB], ptrdiff_t blockStride,
                                                      typename L::Element* dst) {
    constexpr int B = L::kCount;
    if constexpr (Act == 10) {
        Unroll<W>([&](auto q) __attribute__((always_inline)) {
            Unroll<NB>([&](auto k) __attribute__((always_inline)) { acc[q][k] = L::Max0(acc[q][k]); });
        });
    }
    Unroll<NB>([&](auto k) __attribute__((always_inline)) {
        Unroll<W>([&](auto q) __attribute__((always_inline)) { L::Store(dst + k * blockStride + q * B, acc[q][k]); });
    });
}

// One tile over nBlockTaps groups of B reduction rows, each row's weights
// and panel values loaded as the row starts. `panel` at the tile's panel (W
// values per row), `weights` at the block's (or pair's) panel, `bias` at the
// first block's B values or null, `dst` at the tile's first pixel of its
// first block; the second block's output is outPlane pixels on. With
// Prefetch, each group fetches the weight and panel streams kPrefetchBytes
// ahead.
template<typename L, int Act, int W, int NB, bool Prefetch = false>
inline __attribute__((always_inline)) void Tile(int nBlockTaps, int outPlane, const typename L::Element* panel,
                                                typename L::Element* dst, const typename L::Element* weights,
                                                const typename L::Element* bias) {
    static_assert(W == 1 || W % 4 == 0, "panel rows are whole quads or one value");
    using E = typename L::Element;
    using V = typename L::Vector;
    constexpr int B = L::kCount;
    const ptrdiff_t blockStride = static_cast<ptrdiff_t>(outPlane) * B;

    V acc[W][NB];
    StartTile<L, W, NB>(acc, blockStride, dst, bias);
    const E* x = panel;
    const E* w = weights;
    for (int t = 0; t < nBlockTaps; ++t) {
        if constexpr (Prefetch) {
            __builtin_prefetch(reinterpret_cast<const char*>(w) + kPrefetchBytes);
            __builtin_prefetch(reinterpret_cast<const char*>(x) + kPrefetchBytes);
        }
        // B reduction rows, unrolled.
        Unroll<B>([&](auto row) __attribute__((always_inline)) {
            constexpr int r = decltype(row)::value;
            V wv[NB];
            Unroll<NB>([&](auto k) __attribute__((always_inline)) { wv[k] = L::Load(w + (r * NB + k) * B); });
            const E* xr = x + r * W;
            if constexpr (W == 1) {
                const V xv = L::Dup(xr[0]);
                Unroll<NB>([&](auto k) __attribute__((always_inline)) {
                    acc[0][k] = L::template FmaLane<0>(acc[0][k], wv[k], xv);
                });
            } else {
                typename L::Quad xq[W / 4];
                Unroll<W / 4>([&](auto i) __attribute__((always_inline)) { xq[i] = L::LoadQuad(xr + 4 * i); });
                Unroll<W>([&](auto pixel) __attribute__((always_inline)) {
                    constexpr int q = decltype(pixel)::value;
                    Unroll<NB>([&](auto k) __attribute__((always_inline)) {
                        acc[q][k] = L::template FmaQuad<q % 4>(acc[q][k], wv[k], xq[q / 4]);
                    });
                });
            }
        });
        x += B * W;
        w += B * NB * B;
    }
    FinishTile<L, Act, W, NB>(acc, blockStride, dst);
}

// The inline W x 2 tile (W = 12 or 4): on arm64 Tile's sums through the
// Lanes' PairLoop, software-pipelined in one asm statement
// (Conv2DExplGEMMKxKTileArm64.h). Elsewhere Tile itself, prefetching: through
// SIMDe the host has 16 vector registers, and the pipeline's next row
// beside the 24 accumulators only adds spills to those of the plain loop.
template<typename L, int Act, int W>
inline __attribute__((always_inline)) void PairTile(int nBlockTaps, int outPlane, const typename L::Element* panel,
                                                    typename L::Element* dst, const typename L::Element* weights,
                                                    const typename L::Element* bias) {
    static_assert(W % 4 == 0, "panel rows of whole quads");
#if KOVA_NEON_NATIVE
    using V = typename L::Vector;
    constexpr int B = L::kCount;
    const ptrdiff_t blockStride = static_cast<ptrdiff_t>(outPlane) * B;

    V acc[W][2];
    StartTile<L, W, 2>(acc, blockStride, dst, bias);
    if (nBlockTaps >= 1) L::PairLoop(acc, nBlockTaps, panel, weights);
    FinishTile<L, Act, W, 2>(acc, blockStride, dst);
#else
    Tile<L, Act, W, 2, true>(nBlockTaps, outPlane, panel, dst, weights, bias);
#endif
}

// One macro-kernel call: output pixels [pix0, pix1) of blocks [ocb0, ocb1)
// over the chunk's nBlockTaps groups of B rows. `packedInput` holds the
// pixel block's panels (12-pixel, then 4-pixel, then single-pixel),
// `weights` the pairs' and the odd last block's panels from block ocb0,
// `bias` B values per block from ocb0 or null, `dst` block ocb0 at pix0.
// The 12 x 2 and 4 x 2 tiles run inline; every other tile goes through
// Kernels::template Micro<Act, W, NB>(the micro-kernel arguments).
template<typename L, int Act, typename Kernels>
inline void MacroKernel(int nBlockTaps, int outPlane, int pix0, int pix1, int ocb0, int ocb1,
                        const typename L::Element* bias, const typename L::Element* weights,
                        const typename L::Element* packedInput, typename L::Element* dst) {
    using E = typename L::Element;
    constexpr int B = L::kCount;
    const ptrdiff_t Kc = static_cast<ptrdiff_t>(nBlockTaps) * B;
    const ptrdiff_t blockStride = static_cast<ptrdiff_t>(outPlane) * B;
    const int blocks = ocb1 - ocb0;

    auto overBlocks = [&](auto width, const E* panel, E* at) {
        constexpr int W = decltype(width)::value;
        const E* w = weights;
        const E* bs = bias;
        int b = 0;
        for (; b + 2 <= blocks; b += 2) {
            if constexpr (W == 12 || W == 4)
                PairTile<L, Act, W>(nBlockTaps, outPlane, panel, at, w, bs);
            else
                Kernels::template Micro<Act, W, 2>(nBlockTaps, outPlane, panel, at, w, bs);
            w += 2 * B * Kc;
            if (bs != nullptr) bs += 2 * B;
            at += 2 * blockStride;
        }
        if (b < blocks) Kernels::template Micro<Act, W, 1>(nBlockTaps, outPlane, panel, at, w, bs);
    };

    int p = pix0;
    const E* panel = packedInput;
    E* at = dst;
    for (; p + 12 <= pix1; p += 12, panel += 12 * Kc, at += 12 * B)
        overBlocks(std::integral_constant<int, 12>{}, panel, at);
    for (; p + 4 <= pix1; p += 4, panel += 4 * Kc, at += 4 * B)
        overBlocks(std::integral_constant<int, 4>{}, panel, at);
    for (; p < pix1; ++p, panel += Kc, at += B) overBlocks(std::integral_constant<int, 1>{}, panel, at);
}

} // namespace convexpl
} // namespace uarm
} // namespace kova
