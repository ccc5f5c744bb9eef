#pragma once

// The register tiles and the tile cover of the channel-blocked KxK implicit
// GEMM, written once over the element type's lanes. `Lanes` gives Element,
// Vector, kCount (B, the block size), Load, Store, Dup, Max0 (the vector
// maximum with +0), FmaLane<i>(acc, w, x) (acc + w * x[i], one rounding) and
// LoadFirst<n>(p) for n from 2 to B / 2 (the n values at p in lanes 0 to
// n - 1, nothing read past them).
// Each source instantiates these with its own Lanes type from an anonymous
// namespace, so every instance has internal linkage.
//
// Every output element is one chain of fused multiply-adds: its start value
// (the bias, or what dst holds after earlier chunks), then for each input
// block of the chunk, kernel row, kernel column and input lane in that order
// the product of weight and input. Taps outside the image are left out.
// Tiles, the border kernels and chunks change only which registers hold the
// chain, never its order, so every path gives the same bits.
//
// Packed weights of a tile of NB output blocks: for each input block, kernel
// row, kernel column and input lane, NB * B values (the tile's first block,
// then its second). A narrow input's kernel row is therefore one run of
// kw * ib elements in the order its input values lie in memory.

#include <algorithm>
#include <cstddef>
#include <utility>

#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DImplGEMM1x1Tile.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DImplGEMMKxKPinnedTile.h"

namespace kova {
namespace uarm {
namespace convkxk {

// The kernel geometry the macro kernel object stores.
struct Geometry {
    int ib, kh, kw, sh, sw, dh, dw;
};

template<typename L, int P, int NB>
inline __attribute__((always_inline)) void StartTile(typename L::Vector (&acc)[P][NB], const typename L::Element* bias,
                                                     const typename L::Element* dst, ptrdiff_t outPlane) {
    constexpr int B = L::kCount;
    for (int b = 0; b < NB; ++b) {
        if (bias != nullptr) {
            const typename L::Vector v = L::Load(bias + b * B);
            for (int p = 0; p < P; ++p) acc[p][b] = v;
        } else {
            for (int p = 0; p < P; ++p) acc[p][b] = L::Load(dst + b * outPlane * B + p * B);
        }
    }
}

template<typename L, int Act, int P, int NB>
inline __attribute__((always_inline)) void StoreTile(typename L::Vector (&acc)[P][NB], typename L::Element* dst,
                                                     ptrdiff_t outPlane) {
    constexpr int B = L::kCount;
    for (int b = 0; b < NB; ++b)
        for (int p = 0; p < P; ++p) L::Store(dst + b * outPlane * B + p * B, Act == 10 ? L::Max0(acc[p][b]) : acc[p][b]);
}

// B lanes of every pixel's input vector x[p], lane by lane, against the B
// weight rows of NB blocks at w.
template<typename L, int P, int NB>
inline __attribute__((always_inline)) void FmaVector(typename L::Vector (&acc)[P][NB],
                                                     const typename L::Vector (&x)[P], const typename L::Element* w) {
    constexpr int B = L::kCount;
    conv1x1::ForEachLane(
        [&](auto c) __attribute__((always_inline)) {
            typename L::Vector wv[NB];
            for (int b = 0; b < NB; ++b) wv[b] = L::Load(w + (c * NB + b) * B);
            for (int p = 0; p < P; ++p)
                for (int b = 0; b < NB; ++b) acc[p][b] = L::template FmaLane<c>(acc[p][b], wv[b], x[p]);
        },
        std::make_integer_sequence<int, B>{});
}

// FmaVector that issues the loads of the next input vectors ahead: each
// pixel's vector is replaced by the one at next + p * pixelStep as soon as
// its last lane has been used, while the other pixels' multiply-adds run.
template<typename L, int P, int NB>
inline __attribute__((always_inline)) void FmaVectorLoadingNext(typename L::Vector (&acc)[P][NB],
                                                                typename L::Vector (&x)[P],
                                                                const typename L::Element* w,
                                                                const typename L::Element* next, ptrdiff_t pixelStep) {
    constexpr int B = L::kCount;
    conv1x1::ForEachLane(
        [&](auto c) __attribute__((always_inline)) {
            typename L::Vector wv[NB];
            for (int b = 0; b < NB; ++b) wv[b] = L::Load(w + (c * NB + b) * B);
            for (int p = 0; p < P; ++p)
                for (int b = 0; b < NB; ++b) acc[p][b] = L::template FmaLane<c>(acc[p][b], wv[b], x[p]);
        },
        std::make_integer_sequence<int, B - 1>{});
    typename L::Vector wv[NB];
    for (int b = 0; b < NB; ++b) wv[b] = L::Load(w + ((B - 1) * NB + b) * B);
    for (int p = 0; p < P; ++p) {
        for (int b = 0; b < NB; ++b) acc[p][b] = L::template FmaLane<B - 1>(acc[p][b], wv[b], x[p]);
        x[p] = L::Load(next + p * pixelStep);
    }
}

// The lines of an output tile (P pixels of NB blocks), fetched for writing
// before the reduction so that the stores do not wait for them.
template<typename L, int P, int NB>
inline __attribute__((always_inline)) void PrefetchTileOutput(const typename L::Element* dst, ptrdiff_t outPlane) {
    constexpr int kBytes = P * L::kCount * static_cast<int>(sizeof(typename L::Element));
    for (int b = 0; b < NB; ++b) {
        const char* at = reinterpret_cast<const char*>(dst + b * outPlane * L::kCount);
        for (int offset = 0; offset < kBytes; offset += 64) __builtin_prefetch(at + offset, 1, 3);
        __builtin_prefetch(at + kBytes - 1, 1, 3);
    }
}

// One input value per pixel (pixel p's at at + p * pixelStep).
template<typename L, int P, int NB>
inline __attribute__((always_inline)) void FmaElement(typename L::Vector (&acc)[P][NB], const typename L::Element* at,
                                                      ptrdiff_t pixelStep, const typename L::Element* w) {
    constexpr int B = L::kCount;
    typename L::Vector wv[NB];
    for (int b = 0; b < NB; ++b) wv[b] = L::Load(w + b * B);
    for (int p = 0; p < P; ++p) {
        const typename L::Vector x = L::Dup(at[p * pixelStep]);
        for (int b = 0; b < NB; ++b) acc[p][b] = L::template FmaLane<0>(acc[p][b], wv[b], x);
    }
}

// The n values at `at` of every pixel (n a power of two below B), one load
// per pixel, against their n weight rows of NB blocks at w.
template<typename L, int N, int P, int NB>
inline __attribute__((always_inline)) void FmaGroup(typename L::Vector (&acc)[P][NB], const typename L::Element* at,
                                                    ptrdiff_t pixelStep, const typename L::Element* w) {
    constexpr int B = L::kCount;
    if constexpr (N == 1) {
        FmaElement<L, P, NB>(acc, at, pixelStep, w);
    } else {
        typename L::Vector x[P];
        for (int p = 0; p < P; ++p) x[p] = L::template LoadFirst<N>(at + p * pixelStep);
        conv1x1::ForEachLane(
            [&](auto c) __attribute__((always_inline)) {
                typename L::Vector wv[NB];
                for (int b = 0; b < NB; ++b) wv[b] = L::Load(w + (c * NB + b) * B);
                for (int p = 0; p < P; ++p)
                    for (int b = 0; b < NB; ++b) acc[p][b] = L::template FmaLane<c>(acc[p][b], wv[b], x[p]);
            },
            std::make_integer_sequence<int, N>{});
    }
}

// `count` (below B) consecutive values of every pixel, in memory order, as
// groups of B / 2, B / 4, ..., 1 values by the bits of count (7 as 4 + 2 + 1
// for blocks of 8). Advances at and w past them.
template<typename L, int N, int P, int NB>
inline __attribute__((always_inline)) void FmaTail(typename L::Vector (&acc)[P][NB], int count,
                                                   const typename L::Element*& at, ptrdiff_t pixelStep,
                                                   const typename L::Element*& w) {
    if constexpr (N >= 1) {
        if (count & N) {
            FmaGroup<L, N, P, NB>(acc, at, pixelStep, w);
            at += N;
            w += N * L::kCount * NB;
        }
        FmaTail<L, N / 2, P, NB>(acc, count, at, pixelStep, w);
    }
}

// Full input blocks, every tap inside: tap t of pixel p at base + p *
// pixelStep + taps[t]. The loop takes three taps a step in the 8 x 2 tile
// and two in the others, the one or two left after it one at a time; each
// tap's input vectors are loaded while the previous tap's multiply-adds run.
// The 8 x 2 tile also fetches its weight panel into the first-level cache
// ahead of use: the four lines 64 to 256 bytes past the panel's start before
// the first tap, then, at each tap, the lines 320 bytes on from the tap's
// weights up to 256 bytes past its end (one for every 64 bytes it takes).
// On arm64 the tile is PinnedFullTile (Conv2DImplGEMMKxKPinnedTile.h), the
// same steps with every value in a register of its own.
template<typename L, int Act, int P, int NB>
inline void InlineFullTile(int tapCount, const int* taps, ptrdiff_t pixelStep, const typename L::Element* base,
                           typename L::Element* dst, ptrdiff_t outPlane, const typename L::Element* w,
                           const typename L::Element* bias) {
#if KOVA_NEON_NATIVE
    PinnedFullTile<L, P, NB>(Act == 10, tapCount, taps, pixelStep, base, dst, outPlane, w, bias);
#else
    constexpr int B = L::kCount;
    constexpr bool kWide = P == 8 && NB == 2;
    constexpr int kTapsPerStep = kWide ? 3 : 2;
    constexpr int kTapBytes = B * B * NB * static_cast<int>(sizeof(typename L::Element));
    typename L::Vector acc[P][NB];
    StartTile<L, P, NB>(acc, bias, dst, outPlane);
    if (tapCount > 0) {
        if constexpr (kWide) {
            for (int line = 1; line <= 4; ++line) __builtin_prefetch(reinterpret_cast<const char*>(w) + 64 * line, 0, 3);
        }
        typename L::Vector x[P];
        for (int p = 0; p < P; ++p) x[p] = L::Load(base + taps[0] + p * pixelStep);
        // Tap t on the vectors in x; x then holds tap t + 1's (the last tap
        // loads its own again: no branch in the loop).
        auto tap = [&](int t) __attribute__((always_inline)) {
            if constexpr (kWide) {
                for (int offset = 320; offset < 256 + kTapBytes + 64; offset += 64)
                    __builtin_prefetch(reinterpret_cast<const char*>(w) + offset, 0, 3);
            }
            const int next = t + 1 < tapCount ? t + 1 : t;
            FmaVectorLoadingNext<L, P, NB>(acc, x, w, base + taps[next], pixelStep);
            w += B * B * NB;
        };
        int t = 0;
        for (; t + kTapsPerStep <= tapCount; t += kTapsPerStep) {
            tap(t);
            tap(t + 1);
            if constexpr (kTapsPerStep == 3) tap(t + 2);
        }
        for (; t < tapCount; ++t) tap(t);
    }
    StoreTile<L, Act, P, NB>(acc, dst, outPlane);
#endif
}

// A narrow input with unit column dilation, every tap inside: each kernel
// row is one run of kw * ib values per pixel, read B at a time, then in
// groups of B / 2, ..., 1. `base` is pixel 0's first tap. The output tile's
// lines are fetched before the reduction, and each group of B values is
// loaded while the previous group's multiply-adds run. On arm64 the tile is
// PinnedRunTile (every group's inputs, tails and the next kernel row's
// included, loaded during the group before), or PinnedRun9Tile for runs of
// 9, unrolled.
template<typename L, int Act, int P, int NB>
inline void NarrowRunTile(const Geometry& geo, int iw, const typename L::Element* base, typename L::Element* dst,
                          ptrdiff_t outPlane, const typename L::Element* w, const typename L::Element* bias) {
    PrefetchTileOutput<L, P, NB>(dst, outPlane);
#if KOVA_NEON_NATIVE
    const int run = geo.kw * geo.ib;
    const ptrdiff_t pixelStep = static_cast<ptrdiff_t>(geo.sw) * geo.ib;
    const ptrdiff_t rowStep = static_cast<ptrdiff_t>(geo.dh) * iw * geo.ib;
    if (run == 9)
        PinnedRun9Tile<L, P, NB>(Act == 10, geo.kh, pixelStep, rowStep, base, dst, outPlane, w, bias);
    else
        PinnedRunTile<L, P, NB>(Act == 10, geo.kh, run, pixelStep, rowStep, base, dst, outPlane, w, bias);
#else
    constexpr int B = L::kCount;
    typename L::Vector acc[P][NB];
    StartTile<L, P, NB>(acc, bias, dst, outPlane);
    const int run = geo.kw * geo.ib;
    const ptrdiff_t pixelStep = static_cast<ptrdiff_t>(geo.sw) * geo.ib;
    const ptrdiff_t rowStep = static_cast<ptrdiff_t>(geo.dh) * iw * geo.ib;
    for (int i = 0; i < geo.kh; ++i, base += rowStep) {
        int e = 0;
        if (B <= run) {
            typename L::Vector x[P];
            for (int p = 0; p < P; ++p) x[p] = L::Load(base + p * pixelStep);
            for (; e + 2 * B <= run; e += B) {
                FmaVectorLoadingNext<L, P, NB>(acc, x, w, base + e + B, pixelStep);
                w += B * B * NB;
            }
            FmaVector<L, P, NB>(acc, x, w);
            w += B * B * NB;
            e += B;
        }
        const typename L::Element* at = base + e;
        FmaTail<L, B / 2, P, NB>(acc, run - e, at, pixelStep, w);
    }
    StoreTile<L, Act, P, NB>(acc, dst, outPlane);
#endif
}

// The border kernel: rows tested (a kernel row outside the image is skipped
// with its weights), columns tested only when !ColumnsInside, any ib from 1
// to B (a narrow pixel in groups of B / 2, ..., 1 channels by the bits of
// ib). P pixels of one row from column iwStart, sw apart. On arm64 the 8-
// and 4-pixel tiles are PinnedCheckedTile.
template<typename L, int Act, bool ColumnsInside, int P, int NB>
inline void BoundsCheckedTile(const Geometry& geo, int outPlane, int ih, int iw, int ihStart, int iwStart, int nIc,
                              const typename L::Element* src, typename L::Element* dst,
                              const typename L::Element* w, const typename L::Element* bias) {
#if KOVA_NEON_NATIVE
    if constexpr (ColumnsInside) {
        PinnedCheckedTile<L, P, NB>(Act == 10, geo.kh, geo.kw, geo.sw, geo.dh, geo.dw, geo.ib, outPlane, ih, iw,
                                    ihStart, iwStart, nIc, src, dst, w, bias);
        return;
    }
#endif
    constexpr int B = L::kCount;
    typename L::Vector acc[P][NB];
    StartTile<L, P, NB>(acc, bias, dst, outPlane);
    const int ib = geo.ib;
    const ptrdiff_t plane = static_cast<ptrdiff_t>(ih) * iw * ib, pixelStep = static_cast<ptrdiff_t>(geo.sw) * ib;
    const int tapWeights = ib * B * NB;
    for (int cb = 0; cb < nIc; ++cb) {
        const typename L::Element* s = src + cb * plane;
        for (int r = 0; r < geo.kh; ++r) {
            const int row = ihStart + r * geo.dh;
            if (row < 0 || row >= ih) {
                w += geo.kw * tapWeights;
                continue;
            }
            for (int k = 0; k < geo.kw; ++k, w += tapWeights) {
                const int col = iwStart + k * geo.dw;
                if (!ColumnsInside && (col < 0 || col >= iw)) continue;
                const typename L::Element* at = s + (static_cast<ptrdiff_t>(row) * iw + col) * ib;
                if (ib == B) {
                    typename L::Vector x[P];
                    for (int p = 0; p < P; ++p) x[p] = L::Load(at + p * pixelStep);
                    FmaVector<L, P, NB>(acc, x, w);
                } else {
                    const typename L::Element* wt = w;
                    FmaTail<L, B / 2, P, NB>(acc, ib, at, pixelStep, wt);
                }
            }
        }
    }
    StoreTile<L, Act, P, NB>(acc, dst, outPlane);
}

// One macro-kernel call: output rows [oh0, oh1) by columns [ow0, ow1) of
// blocks [ocb0, ocb1) over input blocks [icb0, icb1), dst at (oh0, ow0) of
// block ocb0, weights at block ocb0's panel of the chunk, src at input block
// icb0. Full: the tap table inside; else Narrow with UnitDw: whole kernel
// rows as runs inside. Every other tile goes through `Kernels`:
// Kernels::Checked<Act, ColumnsInside, P, NB>(the micro-kernel arguments).
template<typename L, int Act, bool Full, bool UnitDw, typename Kernels>
inline void MacroKernel(const Geometry& geo, int padT, int padL, int oh, int ow, int ih, int iw, int oh0, int oh1,
                        int ow0, int ow1, int ocb0, int ocb1, int icb0, int icb1, const int* tapOffsets,
                        const typename L::Element* bias, const typename L::Element* weights,
                        const typename L::Element* src, typename L::Element* dst) {
    using E = typename L::Element;
    constexpr int B = L::kCount;
    int wlo, whi, rowBegin, rowEnd;
    CalculateFilterOutputRangeForNoPadding(wlo, whi, iw, geo.kw, padL, geo.sw, geo.dw);
    CalculateFilterOutputRangeForNoPadding(rowBegin, rowEnd, ih, geo.kh, padT, geo.sh, geo.dh);
    const int colBegin = std::min(wlo, ow1);
    const int colEnd8 = std::min(colBegin + 8 * ((whi - colBegin) / 8), ow1);
    const int colEnd = std::min(whi, ow1);
    const int nIc = icb1 - icb0, blocks = ocb1 - ocb0;
    const int outPlane = oh * ow;
    const ptrdiff_t panel = static_cast<ptrdiff_t>(nIc) * geo.kh * geo.kw * geo.ib * B;
    const int tapCount = nIc * geo.kh * geo.kw;

    // Every output-block tile of one pixel tile: pairs, then a lone block.
    auto overBlocks = [&](E* at, auto&& tile) {
        int b = 0;
        for (; b + 2 <= blocks; b += 2)
            tile(std::integral_constant<int, 2>{}, at + static_cast<ptrdiff_t>(b) * outPlane * B, weights + b * panel,
                 bias != nullptr ? bias + b * B : nullptr);
        if (b < blocks)
            tile(std::integral_constant<int, 1>{}, at + static_cast<ptrdiff_t>(b) * outPlane * B, weights + b * panel,
                 bias != nullptr ? bias + b * B : nullptr);
    };
    auto single = [&](int ihStart, int x, E* at) {
        overBlocks(at, [&](auto nb, E* d, const E* w, const E* bs) {
            Kernels::template Checked<Act, false, 1, decltype(nb)::value>(geo, outPlane, ih, iw, ihStart,
                                                                          x * geo.sw - padL, nIc, src, d, w, bs);
        });
    };
    auto tile = [&](auto pixels, bool innerRow, int ihStart, int x, E* at) {
        constexpr int P = decltype(pixels)::value;
        overBlocks(at, [&](auto nb, E* d, const E* w, const E* bs) {
            constexpr int NB = decltype(nb)::value;
            const ptrdiff_t first = static_cast<ptrdiff_t>(ihStart) * iw + static_cast<ptrdiff_t>(x) * geo.sw - padL;
            if (Full && innerRow)
                InlineFullTile<L, Act, P, NB>(tapCount, tapOffsets, static_cast<ptrdiff_t>(geo.sw) * B,
                                              src + first * B, d, outPlane, w, bs);
            else if (!Full && UnitDw && innerRow)
                NarrowRunTile<L, Act, P, NB>(geo, iw, src + first * geo.ib, d, outPlane, w, bs);
            else
                Kernels::template Checked<Act, true, P, NB>(geo, outPlane, ih, iw, ihStart, x * geo.sw - padL, nIc,
                                                            src, d, w, bs);
        });
    };

    for (int y = oh0; y < oh1; ++y) {
        const int ihStart = y * geo.sh - padT;
        const bool innerRow = y >= rowBegin && y < rowEnd;
        E* rowDst = dst + static_cast<ptrdiff_t>(y - oh0) * ow * B - static_cast<ptrdiff_t>(ow0) * B;
        int x = ow0;
        for (; x < colBegin; ++x) single(ihStart, x, rowDst + static_cast<ptrdiff_t>(x) * B);
        for (; x + 8 <= colEnd8; x += 8)
            tile(std::integral_constant<int, 8>{}, innerRow, ihStart, x, rowDst + static_cast<ptrdiff_t>(x) * B);
        for (; x + 4 <= colEnd; x += 4)
            tile(std::integral_constant<int, 4>{}, innerRow, ihStart, x, rowDst + static_cast<ptrdiff_t>(x) * B);
        for (; x < ow1; ++x) single(ihStart, x, rowDst + static_cast<ptrdiff_t>(x) * B);
    }
}

} // namespace convkxk
} // namespace uarm
} // namespace kova
