#pragma once

// The depthwise macro kernels of ImplArmCNNConv2D_Dw_NCScB over a lane type
// (DwLanes<T>: one pixel of one channel block is one vector), included only by
// the precision's kernel source, which specialises DwLanes for its element
// type first and then instantiates the six kernels (the fp16 one is built for
// the FP16 extension).
//
// 3x3 kernels (stride S of 1 or 2): passes of one or two output rows; along a
// pass, checked lead-in tiles, unchecked interior tiles, checked tail tiles.
// A tile keeps its accumulators in registers and streams its input window
// through them, rows in order, one vector at a time, with the filter rows of
// the input row at hand (loaded per row at stride 1, held for the whole
// plane at stride 2). A padded row is the zero row; a padded column loads
// the start of the zero row. Padded taps are multiplied by zero like the
// others, so every output is the same chain whatever the pass or tile.
//
// Generic kernel: passes of three rows (multi-row: padded rows read the zero
// row, their taps multiply zeros) or one row (padded kernel rows skipped);
// padded columns are skipped in both. A zero sum may therefore differ in sign
// between the two, and an infinite weight on a padded row gives NaN only in
// the three-row pass.

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/DwRegisterTile.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DDw.h"

namespace kova {
namespace uarm {

template<typename T>
struct DwLanes;

namespace convdw {

using dwtile::Unroll;

// The column ranges of a kernel, clamped to the output row: [0, lo) left
// border, [lo, hi) all taps inside the row, [hi, outW) right border.
inline void InteriorColumns(int& lo, int& hi, int inW, int kw, int padL, int sw, int dw, int outW) {
    CalculateFilterOutputRangeForNoPadding(lo, hi, inW, kw, padL, sw, dw);
    lo = std::min(std::max(lo, 0), outW);
    hi = std::min(std::max(hi, lo), outW);
}

template<typename L, int Act>
inline void StoreOut(typename L::Element* p, typename L::Vector v) {
    if (Act == 10) v = L::Max0(v);
    L::Store(p, v);
}

// One pass of R output rows of the 3x3 stride-S kernel.
template<typename L, int Act, int S, int R>
struct Pass3x3 {
    using E = typename L::Element;
    using V = typename L::Vector;
    static constexpr int kB = L::kCount;
    static constexpr int kRows = S * (R - 1) + 3;

    const E* rows[kRows];
    E* out[R];
    const E* zeroStart;
    unsigned inW;
    int padL;
    const E* weights; // the block's 9 filter vectors
    const E* bias;
    // Stride 2 keeps the filter and the bias in registers for the whole
    // plane (its tiles leave room for them); stride-1 tiles load them.
    static constexpr bool kHoldFilter = S == 2;
    V filter[9];
    V biasVector;

    inline __attribute__((always_inline)) V LoadChecked(const E* row, int pc) const {
        const unsigned x = static_cast<unsigned>(pc - padL);
        const E* p = x < inW ? row + static_cast<ptrdiff_t>(pc) * kB : zeroStart;
        return L::Load(p);
    }

    // W output columns from column c of every row of the pass. The tile
    // loads its whole window, S * (W - 1) + 3 columns of every input row
    // (the columns it shares with the previous tile are loaded again, not
    // carried over). At stride 1 it also loads the bias and, per input row,
    // the filter rows that row meets (3 vectors, or 6 where the row serves
    // both output rows) from L1, so that it holds only its accumulators,
    // those filter rows and the input vector in flight: a two-row tile that
    // held the 9 filter vectors and the bias and carried 2 columns of its 4
    // input rows would need 16 + 10 + 8 registers. The columns stream
    // through one register at a time: column j feeds output i with tap
    // kx = j - S*i, and input row r is kernel row r - S*o of output row o,
    // so every output still takes its taps kernel row outer, kernel column
    // inner.
    template<int W, bool Checked, int O0 = 0, int NR = R>
    inline __attribute__((always_inline)) void Tile(int c) const {
        constexpr int kCols = S * (W - 1) + 3;
        constexpr int kTileRows = S * (NR - 1) + 3;
        const V b = kHoldFilter ? biasVector : L::Load(bias);
        V acc[NR][W];
        Unroll<NR>([&](auto o) __attribute__((always_inline)) {
            Unroll<W>([&](auto i) __attribute__((always_inline)) { acc[o][i] = b; });
        });
        Unroll<kTileRows>([&](auto r) __attribute__((always_inline)) {
            const E* row = rows[S * O0 + r];
            V w[NR][3];
            Unroll<NR>([&](auto o) __attribute__((always_inline)) {
                constexpr int ky = r - S * o;
                if constexpr (ky >= 0 && ky <= 2)
                    Unroll<3>([&](auto kx) __attribute__((always_inline)) {
                        w[o][kx] = kHoldFilter ? filter[ky * 3 + kx] : L::Load(weights + (ky * 3 + kx) * kB);
                    });
            });
            Unroll<kCols>([&](auto j) __attribute__((always_inline)) {
                const int pc = S * c + j;
                const V x = Checked ? LoadChecked(row, pc) : L::Load(row + static_cast<ptrdiff_t>(pc) * kB);
                Unroll<NR>([&](auto o) __attribute__((always_inline)) {
                    constexpr int ky = r - S * o;
                    if constexpr (ky >= 0 && ky <= 2) {
                        Unroll<3>([&](auto kx) __attribute__((always_inline)) {
                            constexpr int d = j - kx;
                            if constexpr (d >= 0 && d % S == 0 && d / S < W)
                                acc[o][d / S] = L::Fma(acc[o][d / S], w[o][kx], x);
                        });
                    }
                });
            });
        });
        Unroll<NR>([&](auto o) __attribute__((always_inline)) {
            Unroll<W>([&](auto i) __attribute__((always_inline)) {
                StoreOut<L, Act>(out[O0 + o] + static_cast<ptrdiff_t>(c + i) * kB, acc[o][i]);
            });
        });
    }

    // Checked tiles of a two-row stride-1 pass take one output row at a
    // time: their address selection holds general registers of its own,
    // and two rows of them did not fit beside the accumulators.
    template<int W>
    inline __attribute__((always_inline)) void CheckedTile(int c) const {
        if constexpr (S == 1)
            Unroll<R>([&](auto o) __attribute__((always_inline)) { Tile<W, true, o, 1>(c); });
        else
            Tile<W, true>(c);
    }

    // The tiles of the pass, left to right: checked lead-in tiles of Wa
    // columns up to the interior, unchecked interior tiles of Wi columns,
    // checked tail tiles of Wa, then (stride 1) 2, then 1 column.
    inline __attribute__((always_inline)) void Run(int begin, int end, int outW) const {
        constexpr int Wa = S == 1 ? 4 : 2, Wi = S == 1 ? 8 : 4;
        int c = 0;
        if (begin > 0 && outW >= Wa)
            for (; c < begin && c + Wa <= outW; c += Wa) CheckedTile<Wa>(c);
        if (c >= begin)
            for (; c + Wi <= end; c += Wi) Tile<Wi, false>(c);
        for (; c + Wa <= outW; c += Wa) CheckedTile<Wa>(c);
        if (S == 1 && c + 2 <= outW) {
            CheckedTile<2>(c);
            c += 2;
        }
        if (c < outW) CheckedTile<1>(c);
    }
};

template<typename L, int Act, int S, typename Impl>
KOVA_DW_KEEP_ORDER void MacroKernel3x3(const Impl& impl, bool allowMultiRow, int inH, int inW, int outH, int outW,
                                       int padT, int padL, int blockCount, const typename L::Element* zeroRow,
                                       const typename L::Element* bias, const typename L::Element* actWeights,
                                       const typename L::Element* weights, const typename L::Element* src,
                                       typename L::Element* dst) {
    using E = typename L::Element;
    using V = typename L::Vector;
    constexpr int kB = L::kCount;
    int begin = 0, end = 0;
    InteriorColumns(begin, end, inW, 3, padL, S, 1, outW);
    const ptrdiff_t rowStride = static_cast<ptrdiff_t>(inW) * kB;
    const ptrdiff_t inPlane = static_cast<ptrdiff_t>(inH) * rowStride;
    const ptrdiff_t outPlane = static_cast<ptrdiff_t>(outH) * outW * kB;
    const E* zeroStart = zeroRow + static_cast<ptrdiff_t>(padL) * kB;
    for (int b = 0; b < blockCount; ++b) {
        V filter[9], biasVector = V();
        if constexpr (Pass3x3<L, Act, S, 1>::kHoldFilter) {
            Unroll<9>([&](auto t) __attribute__((always_inline)) { filter[t] = L::Load(weights + t * kB); });
            biasVector = L::Load(bias);
        }
        auto rowAt = [&](int padded) { // padded row index
            const unsigned y = static_cast<unsigned>(padded - padT);
            return y < static_cast<unsigned>(inH) ? src + padded * rowStride : zeroRow;
        };
        // One pass of R output rows from output row oy.
        auto runPass = [&](auto passRows, int oy) __attribute__((always_inline)) {
            constexpr int R = decltype(passRows)::value;
            Pass3x3<L, Act, S, R> pass;
            Unroll<pass.kRows>([&](auto k) __attribute__((always_inline)) { pass.rows[k] = rowAt(S * oy + k); });
            Unroll<R>([&](auto o) __attribute__((always_inline)) {
                pass.out[o] = dst + static_cast<ptrdiff_t>(oy + o) * outW * kB;
            });
            pass.zeroStart = zeroStart;
            pass.inW = static_cast<unsigned>(inW);
            pass.padL = padL;
            pass.weights = weights;
            pass.bias = bias;
            if constexpr (pass.kHoldFilter) {
                Unroll<9>([&](auto t) __attribute__((always_inline)) { pass.filter[t] = filter[t]; });
                pass.biasVector = biasVector;
            }
            pass.Run(begin, end, outW);
        };
        int oy = 0;
        if (allowMultiRow && outH >= 2)
            for (; oy + 2 <= outH; oy += 2) runPass(std::integral_constant<int, 2>(), oy);
        for (; oy < outH; ++oy) runPass(std::integral_constant<int, 1>(), oy);
        if (Act == 0 && impl.BlockKernel() != nullptr) {
            const int plane = outH * outW;
            impl.BlockKernel()(plane, 1, plane, impl.mAlpha, impl.mBeta, actWeights, impl.ActWeightStride(), dst, dst);
        }
        src += inPlane;
        dst += outPlane;
        weights += 9 * kB;
        bias += kB;
        actWeights += impl.ActWeightStride();
    }
}

// KOVA_DW_ROW_BARRIER(), between the second and the third row of a step of
// the generic kernel's three-row tile: an empty volatile asm, which g++
// moves nothing across. g++ otherwise schedules all 12 loads of the step
// ahead of its multiply-adds, and the 12 inputs beside the 12 accumulators,
// the filter vector, the bias and the zero of the activation need up to 27
// vector registers: it takes v8-v10, whose low halves belong to the caller,
// and saves and restores them around the three-row passes of every block.
// Split, the step holds at most 8 inputs, and the loads of its first two
// rows still run ahead of their multiply-adds (KOVA_DW_KEEP_ORDER would put
// every load just before its multiply-add, which an in-order core waits
// for). The asm emits nothing; clang keeps the tile in the other registers
// without it.
#if defined(__aarch64__) && defined(__GNUC__) && !defined(__clang__)
#define KOVA_DW_ROW_BARRIER() __asm__ volatile("")
#else
#define KOVA_DW_ROW_BARRIER() ((void)0)
#endif

// The generic kernel: any kernel size, stride and dilation.
template<typename L, int Act, typename Impl>
void MacroKernelGeneric(const Impl& impl, bool allowMultiRow, int inH, int inW, int outH, int outW, int padT, int padL,
                        int blockCount, const typename L::Element* zeroRow, const typename L::Element* bias,
                        const typename L::Element* actWeights, const typename L::Element* weights,
                        const typename L::Element* src, typename L::Element* dst) {
    using E = typename L::Element;
    using V = typename L::Vector;
    constexpr int kB = L::kCount;
    const int kh = impl.mKh, kw = impl.mKw, sh = impl.mSh, sw = impl.mSw, dh = impl.mDh, dw = impl.mDw;
    int lo = 0, hi = 0;
    InteriorColumns(lo, hi, inW, kw, padL, sw, dw, outW);
    const ptrdiff_t rowStride = static_cast<ptrdiff_t>(inW) * kB;
    const ptrdiff_t inPlane = static_cast<ptrdiff_t>(inH) * rowStride;
    const ptrdiff_t outPlane = static_cast<ptrdiff_t>(outH) * outW * kB;
    const ptrdiff_t taps = static_cast<ptrdiff_t>(kh) * kw;
    const ptrdiff_t colStep = static_cast<ptrdiff_t>(sw) * kB, tapStep = static_cast<ptrdiff_t>(dw) * kB;
    auto inside = [inW](int x) { return static_cast<unsigned>(x) < static_cast<unsigned>(inW); };
    for (int b = 0; b < blockCount; ++b) {
        const V bv = L::Load(bias);
        auto rowAt = [&](int y) { // real row; padded rows read the zero row
            return static_cast<unsigned>(y) < static_cast<unsigned>(inH) ? src + (y + padT) * rowStride : zeroRow;
        };
        int oy = 0;
        if (allowMultiRow && outH >= 3) {
            for (; oy + 3 <= outH; oy += 3) {
                E* o0 = dst + static_cast<ptrdiff_t>(oy) * outW * kB;
                E* o1 = o0 + static_cast<ptrdiff_t>(outW) * kB;
                E* o2 = o1 + static_cast<ptrdiff_t>(outW) * kB;
                auto border = [&](int ox) {
                    V a0 = bv, a1 = bv, a2 = bv;
                    for (int ky = 0; ky < kh; ++ky) {
                        const int y0 = oy * sh - padT + ky * dh;
                        const E* r0 = rowAt(y0);
                        const E* r1 = rowAt(y0 + sh);
                        const E* r2 = rowAt(y0 + 2 * sh);
                        for (int kx = 0; kx < kw; ++kx) {
                            const int x = ox * sw - padL + kx * dw;
                            if (!inside(x)) continue;
                            const V wv = L::Load(weights + (ky * kw + kx) * kB);
                            const ptrdiff_t at = static_cast<ptrdiff_t>(x + padL) * kB;
                            a0 = L::Fma(a0, wv, L::Load(r0 + at));
                            a1 = L::Fma(a1, wv, L::Load(r1 + at));
                            a2 = L::Fma(a2, wv, L::Load(r2 + at));
                        }
                    }
                    StoreOut<L, Act>(o0 + ox * kB, a0);
                    StoreOut<L, Act>(o1 + ox * kB, a1);
                    StoreOut<L, Act>(o2 + ox * kB, a2);
                };
                int ox = 0;
                for (; ox < lo; ++ox) border(ox);
                for (; ox + 4 <= hi; ox += 4) {
                    V a[3][4];
                    for (int r = 0; r < 3; ++r)
                        for (int i = 0; i < 4; ++i) a[r][i] = bv;
                    for (int ky = 0; ky < kh; ++ky) {
                        const int y0 = oy * sh - padT + ky * dh;
                        const ptrdiff_t col = static_cast<ptrdiff_t>(ox) * colStep;
                        const E* rr[3] = {rowAt(y0) + col, rowAt(y0 + sh) + col, rowAt(y0 + 2 * sh) + col};
                        for (int kx = 0; kx < kw; ++kx) {
                            const V wv = L::Load(weights + (ky * kw + kx) * kB);
                            for (int r = 0; r < 3; ++r) {
                                if (r == 2) KOVA_DW_ROW_BARRIER();
                                for (int i = 0; i < 4; ++i)
                                    a[r][i] = L::Fma(a[r][i], wv, L::Load(rr[r] + i * colStep + kx * tapStep));
                            }
                        }
                    }
                    for (int i = 0; i < 4; ++i) {
                        StoreOut<L, Act>(o0 + (ox + i) * kB, a[0][i]);
                        StoreOut<L, Act>(o1 + (ox + i) * kB, a[1][i]);
                        StoreOut<L, Act>(o2 + (ox + i) * kB, a[2][i]);
                    }
                }
                for (; ox < outW; ++ox) border(ox); // interior singles and the right border
            }
        }
        for (; oy < outH; ++oy) {
            E* o0 = dst + static_cast<ptrdiff_t>(oy) * outW * kB;
            auto border = [&](int ox) {
                V a = bv;
                for (int ky = 0; ky < kh; ++ky) {
                    const int y = oy * sh - padT + ky * dh;
                    if (!(y >= 0 && y < inH)) continue;
                    const E* row = src + (y + padT) * rowStride;
                    for (int kx = 0; kx < kw; ++kx) {
                        const int x = ox * sw - padL + kx * dw;
                        if (!inside(x)) continue;
                        a = L::Fma(a, L::Load(weights + (ky * kw + kx) * kB),
                                   L::Load(row + static_cast<ptrdiff_t>(x + padL) * kB));
                    }
                }
                StoreOut<L, Act>(o0 + ox * kB, a);
            };
            int ox = 0;
            for (; ox < lo; ++ox) border(ox);
            for (; ox + 4 <= hi; ox += 4) {
                V a[4] = {bv, bv, bv, bv};
                for (int ky = 0; ky < kh; ++ky) {
                    const int y = oy * sh - padT + ky * dh;
                    if (!(y >= 0 && y < inH)) continue;
                    const E* row = src + (y + padT) * rowStride + static_cast<ptrdiff_t>(ox) * colStep;
                    for (int kx = 0; kx < kw; ++kx) {
                        const V wv = L::Load(weights + (ky * kw + kx) * kB);
                        for (int i = 0; i < 4; ++i) a[i] = L::Fma(a[i], wv, L::Load(row + i * colStep + kx * tapStep));
                    }
                }
                for (int i = 0; i < 4; ++i) StoreOut<L, Act>(o0 + (ox + i) * kB, a[i]);
            }
            for (; ox < outW; ++ox) border(ox);
        }
        if (Act == 0 && impl.BlockKernel() != nullptr) {
            const int plane = outH * outW;
            impl.BlockKernel()(plane, 1, plane, impl.mAlpha, impl.mBeta, actWeights, impl.ActWeightStride(), dst, dst);
        }
        src += inPlane;
        dst += outPlane;
        weights += taps * kB;
        bias += kB;
        actWeights += impl.ActWeightStride();
    }
}

} // namespace convdw

template<typename T, int B>
template<int Act, int KH, int KW, int SH, int SW, int DH, int DW, bool Unused>
void ImplArmCNNConv2D_Dw_NCScB<T, B>::InvokeMacroKernel(bool allowMultiRow, int inH, int inW, int outH, int outW,
                                                        int padT, int padL, int blockCount, const T* zeroRow,
                                                        const T* bias, const T* actWeights, const T* weights,
                                                        const T* src, T* dst) const {
    using L = DwLanes<T>;
    static_assert(L::kCount == B, "one pixel of one block per vector");
    if (blockCount < 1) return;
    if constexpr (KH == 3 && KW == 3 && SH == SW && (SH == 1 || SH == 2) && DH == 1 && DW == 1) {
        convdw::MacroKernel3x3<L, Act, SH>(*this, allowMultiRow, inH, inW, outH, outW, padT, padL, blockCount, zeroRow,
                                           bias, actWeights, weights, src, dst);
    } else {
        static_assert(KH == 0 && KW == 0 && SH == 0 && SW == 0 && DH == 0 && DW == 0, "generic kernel: geometry 0");
        convdw::MacroKernelGeneric<L, Act>(*this, allowMultiRow, inH, inW, outH, outW, padT, padL, blockCount, zeroRow,
                                           bias, actWeights, weights, src, dst);
    }
}

} // namespace uarm
} // namespace kova
