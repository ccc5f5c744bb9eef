#pragma once

// The run-time Winograd transforms (input and output), written once against
// WinogradLanes<T> (one pixel of one channel block is one vector), included
// only by the precision's kernel source, which specialises WinogradLanes for
// its element type before including this header and instantiates the members.
//
// Evaluation order (every a + k * b is one fused multiply-add, every other
// addition rounds on its own; doublings are x + x):
//
// F(4x4, 3x3), input, per direction (d0 ... d5):
//   e = d4 - 4 d2, h = d3 - 4 d1; t0 = e - (d2 - 4 d0), t1 = e + h, t2 = e - h;
//   u = d4 - d2, v = d3 - d1; t3 = u + 2 v, t4 = u - 2 v; t5 = (d5 - 4 d3) - h.
// F(4x4, 3x3), output: first pass (down the columns) p = m1 + m2,
//   q = m1 - m2, u = m3 + m4, v = m3 - m4; s0 = (p + m0) + u, s1 = q + 2 v,
//   s2 = p + 4 u, s3 = (q + 8 v) + m5; second pass with the bias b:
//   y0 = ((x0 + b) + p) + u, y1 = (q + 2 v) + b, y2 = (p + 4 u) + b,
//   y3 = (x5 + b) + (q + 8 v).
// F(6x6, 3x3), input (d0 ... d7):
//   t0 = (d0 + 5.25 (d4 - d2)) - d6, t7 = (d7 + 5.25 (d3 - d5)) - d1;
//   a1 = d6 + (d2 - 4.25 d4), b1 = d5 + (d1 - 4.25 d3), t1 = a1 + b1, t2 = a1 - b1;
//   a3 = (d6 + 0.25 d2) - 1.25 d4, b3 = (2 d5 + 0.5 d1) - 2.5 d3, t3 = b3 + a3, t4 = a3 - b3;
//   a5 = (d6 + 4 d2) - 5 d4, b5 = (2 d1 - 2.5 d3) + 0.5 d5, t5 = a5 + b5, t6 = a5 - b5.
// F(6x6, 3x3), output: pXY = mX + mY, qXY = mX - mY (12, 34, 56);
//   y0 = ((m0 + p12) + p34) + p56, y1 = (q12 + 2 q34) + 0.5 q56,
//   y2 = (p12 + 4 p34) + 0.25 p56, y3 = (q12 + 8 q34) + 0.125 q56,
//   y4 = (p12 + 16 p34) + 0.0625 p56, y5 = ((q12 + 32 q34) + 0.03125 q56) + m7;
//   the second pass adds the bias: y0 = ((m0 + b) + p12) + (p34 + p56),
//   y1 ... y4 the first-pass value + b, y5 = (m7 + b) + ((q12 + 32 q34) + 0.03125 q56).
//
// Strips (WinogradStrips.h): F(4x4, 3x3) takes two strips each way (input:
// points 0-2 from d0 ... d4, points 3-5 from d1 ... d5, h formed in both;
// output: rows 0 and 2 from m0 ... m4, rows 1 and 3 from m1 ... m5) on
// arm64, one strip each way on the host; F(6x6, 3x3) is one strip of all
// points. Whole tiles (every input column inside the input; every output
// row and column inside the output) take a path without tests.
//
// Work division: items of (image, group, run of C channel blocks) with
// C = ceil(N * groups * blocks / threads), through the three-dimensional
// ParallelFor; each item writes only its own V blocks or output planes.

#include <algorithm>
#include <cstddef>

#include "Foundation/KvMemory.h"
#include "Foundation/KvParallel.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DWinogradTrans.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/WinogradStrips.h"

namespace kova {
namespace uarm {

template<typename T>
struct WinogradLanes;

namespace winograd {

// The one-dimensional transforms of the output tile size M.
template<typename L, int M>
struct Transforms1D;

template<typename L>
struct Transforms1D<L, 4> {
    using V = typename L::Vector;
    struct Constants {
        V k2 = L::Const(2.f), k4 = L::Const(4.f), k8 = L::Const(8.f);
    };

    // Points 0 ... 2 of the input transform (d0 ... d4 read) and points
    // 3 ... 5 (d1 ... d5 read); t is indexed by point.
    static void InputHead(const Constants& k, const V* d, V* t) {
        const V e = L::Fms(d[4], k.k4, d[2]);
        const V h = L::Fms(d[3], k.k4, d[1]);
        t[0] = L::Sub(e, L::Fms(d[2], k.k4, d[0]));
        t[1] = L::Add(e, h);
        t[2] = L::Sub(e, h);
    }
    static void InputTail(const Constants& k, const V* d, V* t) {
        const V h = L::Fms(d[3], k.k4, d[1]);
        const V u = L::Sub(d[4], d[2]);
        const V v = L::Sub(d[3], d[1]);
        t[3] = L::Fma(u, k.k2, v);
        t[4] = L::Fms(u, k.k2, v);
        t[5] = L::Sub(L::Fms(d[5], k.k4, d[3]), h);
    }
    static void Input(const Constants& k, const V* d, V* t) {
        InputHead(k, d, t);
        InputTail(k, d, t);
    }

    // Rows 0 and 2 of the output's first pass (m0 ... m4 read) and rows 1
    // and 3 (m1 ... m5 read); s is indexed by row.
    static void OutputFirstEven(const Constants& k, const V* m, V* s) {
        const V p = L::Add(m[1], m[2]), u = L::Add(m[3], m[4]);
        s[0] = L::Add(L::Add(p, m[0]), u);
        s[2] = L::Fma(p, k.k4, u);
    }
    static void OutputFirstOdd(const Constants& k, const V* m, V* s) {
        const V q = L::Sub(m[1], m[2]), v = L::Sub(m[3], m[4]);
        s[1] = L::Fma(q, k.k2, v);
        s[3] = L::Add(L::Fma(q, k.k8, v), m[5]);
    }

    struct InputHeadStrip {
        static constexpr int kPoints[] = {0, 1, 2};
        static constexpr int kFirstRead = 0, kLastRead = 4;
        static void Column(const Constants& k, const V* d, V* t) { InputHead(k, d, t); }
    };
    struct InputTailStrip {
        static constexpr int kPoints[] = {3, 4, 5};
        static constexpr int kFirstRead = 1, kLastRead = 5;
        static void Column(const Constants& k, const V* d, V* t) { InputTail(k, d, t); }
    };
    struct OutputEvenStrip {
        static constexpr int kPoints[] = {0, 2};
        static constexpr int kFirstRead = 0, kLastRead = 4;
        static void Column(const Constants& k, const V* m, V* s) { OutputFirstEven(k, m, s); }
    };
    struct OutputOddStrip {
        static constexpr int kPoints[] = {1, 3};
        static constexpr int kFirstRead = 1, kLastRead = 5;
        static void Column(const Constants& k, const V* m, V* s) { OutputFirstOdd(k, m, s); }
    };
#if KOVA_NEON_NATIVE
    using InputStrips = StripList<InputHeadStrip, InputTailStrip>;
    using OutputStrips = StripList<OutputEvenStrip, OutputOddStrip>;
#else
    // The host (SIMDe, 16 vector registers) spills a strip's column results
    // as it spills a whole tile's, and two strips only load the rows they
    // share twice per column: one strip each way, of every point or row.
    struct InputWholeStrip {
        static constexpr int kPoints[] = {0, 1, 2, 3, 4, 5};
        static constexpr int kFirstRead = 0, kLastRead = 5;
        static void Column(const Constants& k, const V* d, V* t) { Input(k, d, t); }
    };
    struct OutputWholeStrip {
        static constexpr int kPoints[] = {0, 1, 2, 3};
        static constexpr int kFirstRead = 0, kLastRead = 5;
        static void Column(const Constants& k, const V* m, V* s) {
            OutputFirstEven(k, m, s);
            OutputFirstOdd(k, m, s);
        }
    };
    using InputStrips = StripList<InputWholeStrip>;
    using OutputStrips = StripList<OutputWholeStrip>;
#endif

    static void OutputSecond(const Constants& k, const V* x, V b, V* y) {
        const V p = L::Add(x[1], x[2]), q = L::Sub(x[1], x[2]);
        const V u = L::Add(x[3], x[4]), v = L::Sub(x[3], x[4]);
        y[0] = L::Add(L::Add(L::Add(x[0], b), p), u);
        y[1] = L::Add(L::Fma(q, k.k2, v), b);
        y[2] = L::Add(L::Fma(p, k.k4, u), b);
        y[3] = L::Add(L::Add(x[5], b), L::Fma(q, k.k8, v));
    }
};

template<typename L>
struct Transforms1D<L, 6> {
    using V = typename L::Vector;
    struct Constants {
        V k5_25 = L::Const(5.25f), k4_25 = L::Const(4.25f), k0_25 = L::Const(0.25f), k1_25 = L::Const(1.25f);
        V k0_5 = L::Const(0.5f), k2_5 = L::Const(2.5f), k4 = L::Const(4.f), k5 = L::Const(5.f);
        V k2 = L::Const(2.f), k8 = L::Const(8.f), k16 = L::Const(16.f), k32 = L::Const(32.f);
        V k0_125 = L::Const(0.125f), k0_0625 = L::Const(0.0625f), k0_03125 = L::Const(0.03125f);
    };

    static void Input(const Constants& k, const V* d, V* t) {
        t[0] = L::Sub(L::Fma(d[0], k.k5_25, L::Sub(d[4], d[2])), d[6]);
        t[7] = L::Sub(L::Fma(d[7], k.k5_25, L::Sub(d[3], d[5])), d[1]);
        const V a1 = L::Add(d[6], L::Fms(d[2], k.k4_25, d[4]));
        const V b1 = L::Add(d[5], L::Fms(d[1], k.k4_25, d[3]));
        t[1] = L::Add(a1, b1);
        t[2] = L::Sub(a1, b1);
        const V a3 = L::Fms(L::Fma(d[6], k.k0_25, d[2]), k.k1_25, d[4]);
        const V b3 = L::Fms(L::Fma(L::Add(d[5], d[5]), k.k0_5, d[1]), k.k2_5, d[3]);
        t[3] = L::Add(b3, a3);
        t[4] = L::Sub(a3, b3);
        const V a5 = L::Fms(L::Fma(d[6], k.k4, d[2]), k.k5, d[4]);
        const V b5 = L::Fma(L::Fms(L::Add(d[1], d[1]), k.k2_5, d[3]), k.k0_5, d[5]);
        t[5] = L::Add(a5, b5);
        t[6] = L::Sub(a5, b5);
    }

    static void OutputFirst(const Constants& k, const V* m, V* s) {
        const V p12 = L::Add(m[1], m[2]), q12 = L::Sub(m[1], m[2]);
        const V p34 = L::Add(m[3], m[4]), q34 = L::Sub(m[3], m[4]);
        const V p56 = L::Add(m[5], m[6]), q56 = L::Sub(m[5], m[6]);
        s[0] = L::Add(L::Add(L::Add(m[0], p12), p34), p56);
        s[1] = L::Fma(L::Fma(q12, k.k2, q34), k.k0_5, q56);
        s[2] = L::Fma(L::Fma(p12, k.k4, p34), k.k0_25, p56);
        s[3] = L::Fma(L::Fma(q12, k.k8, q34), k.k0_125, q56);
        s[4] = L::Fma(L::Fma(p12, k.k16, p34), k.k0_0625, p56);
        s[5] = L::Add(L::Fma(L::Fma(q12, k.k32, q34), k.k0_03125, q56), m[7]);
    }

    struct InputStrip {
        static constexpr int kPoints[] = {0, 1, 2, 3, 4, 5, 6, 7};
        static constexpr int kFirstRead = 0, kLastRead = 7;
        static void Column(const Constants& k, const V* d, V* t) { Input(k, d, t); }
    };
    struct OutputStrip {
        static constexpr int kPoints[] = {0, 1, 2, 3, 4, 5};
        static constexpr int kFirstRead = 0, kLastRead = 7;
        static void Column(const Constants& k, const V* m, V* s) { OutputFirst(k, m, s); }
    };
    using InputStrips = StripList<InputStrip>;
    using OutputStrips = StripList<OutputStrip>;

    static void OutputSecond(const Constants& k, const V* m, V b, V* y) {
        const V p12 = L::Add(m[1], m[2]), q12 = L::Sub(m[1], m[2]);
        const V p34 = L::Add(m[3], m[4]), q34 = L::Sub(m[3], m[4]);
        const V p56 = L::Add(m[5], m[6]), q56 = L::Sub(m[5], m[6]);
        y[0] = L::Add(L::Add(L::Add(m[0], b), p12), L::Add(p34, p56));
        y[1] = L::Add(L::Fma(L::Fma(q12, k.k2, q34), k.k0_5, q56), b);
        y[2] = L::Add(L::Fma(L::Fma(p12, k.k4, p34), k.k0_25, p56), b);
        y[3] = L::Add(L::Fma(L::Fma(q12, k.k8, q34), k.k0_125, q56), b);
        y[4] = L::Add(L::Fma(L::Fma(p12, k.k16, p34), k.k0_0625, p56), b);
        y[5] = L::Add(L::Add(m[7], b), L::Fma(L::Fma(q12, k.k32, q34), k.k0_03125, q56));
    }
};

// One input tile, strip by strip: each strip's column pass over the A
// columns, then the row pass of each of its points, stored at once. With
// Bounded, a column outside the input gives zero vectors and loads nothing;
// without, every column is inside.
template<typename L, typename F, int B, int A, bool Bounded, bool Split, typename Strip, typename... Rest>
inline __attribute__((always_inline)) void
InputTile(const typename F::Constants& k, typename L::Vector zero, const typename L::Element* const* rows, int x0,
          int inW, typename L::Element* tileOut, ptrdiff_t pointStride, StripList<Strip, Rest...>) {
    using V = typename L::Vector;
    constexpr int P = static_cast<int>(sizeof(Strip::kPoints) / sizeof(int));
    V s[P][A]; // s[p][j]: the strip's p-th point of the column pass at column j
    if (Split) pointStride = StripBarrier(pointStride);
    for (int j = 0; j < A; ++j) {
        if (Split) ColumnBarrier();
        const int x = x0 + j;
        V col[A];
        if (!Bounded || static_cast<unsigned>(x) < static_cast<unsigned>(inW)) {
            V d[A];
            for (int i = Strip::kFirstRead; i <= Strip::kLastRead; ++i)
                d[i] = L::Load(rows[i] + static_cast<ptrdiff_t>(x) * B);
            Strip::Column(k, d, col);
        } else {
            for (int p = 0; p < P; ++p) col[Strip::kPoints[p]] = zero;
        }
        for (int p = 0; p < P; ++p) s[p][j] = col[Strip::kPoints[p]];
    }
    for (int p = 0; p < P; ++p) {
        V v[A];
        F::Input(k, s[p], v);
        const int r = Strip::kPoints[p];
        for (int c = 0; c < A; ++c) L::Store(tileOut + (r * A + c) * pointStride, v[c]);
    }
    if constexpr (sizeof...(Rest) > 0)
        InputTile<L, F, B, A, Bounded, Split>(k, zero, rows, x0, inW, tileOut, pointStride, StripList<Rest...>());
}

// One output tile, strip by strip: each strip's first pass down the A
// columns, then the second pass (bias added, ReLU for Act 10) of each of
// its rows. With Bounded, only the rowsOut rows inside the output are
// computed (a strip whose rows all lie below it is skipped whole), and only
// their colsOut columns inside the output are kept; without, the whole tile
// lies inside.
template<typename L, typename F, int B, int A, int M, int Act, bool Bounded, bool Split, typename Strip,
         typename... Rest>
inline __attribute__((always_inline)) void OutputTile(const typename F::Constants& k, typename L::Vector b,
                                                      const typename L::Element* tileIn, ptrdiff_t pointStride,
                                                      typename L::Element* tileOut, ptrdiff_t rowStride, int rowsOut,
                                                      int colsOut, StripList<Strip, Rest...>) {
    using V = typename L::Vector;
    constexpr int P = static_cast<int>(sizeof(Strip::kPoints) / sizeof(int));
    if (!Bounded || Strip::kPoints[0] < rowsOut) {
        V s[P][A]; // s[p][c]: the strip's p-th row of the first pass at column c
        if (Split) pointStride = StripBarrier(pointStride);
        for (int c = 0; c < A; ++c) {
            if (Split) ColumnBarrier();
            V m[A], col[M];
            for (int r = Strip::kFirstRead; r <= Strip::kLastRead; ++r)
                m[r] = L::Load(tileIn + (r * A + c) * pointStride);
            Strip::Column(k, m, col);
            for (int p = 0; p < P; ++p) s[p][c] = col[Strip::kPoints[p]];
        }
        for (int p = 0; p < P; ++p) {
            const int i = Strip::kPoints[p];
            if (Bounded && i >= rowsOut) break;
            V y[M];
            F::OutputSecond(k, s[p], b, y);
            typename L::Element* row = tileOut + i * rowStride;
            if (!Bounded) {
                for (int j = 0; j < M; ++j) L::Store(row + j * B, Act == 10 ? L::Max0(y[j]) : y[j]);
            } else {
                // Right to left, the columns past outW onto the last one
                // inside, which its own result then overwrites: no test
                // and no store outside the output.
                for (int j = M - 1; j >= 0; --j)
                    L::Store(row + std::min(j, colsOut - 1) * B, Act == 10 ? L::Max0(y[j]) : y[j]);
            }
        }
    }
    if constexpr (sizeof...(Rest) > 0)
        OutputTile<L, F, B, A, M, Act, Bounded, Split>(k, b, tileIn, pointStride, tileOut, rowStride, rowsOut, colsOut,
                                                       StripList<Rest...>());
}

// The tiles of one tile row of the input transform (rowSources: its A row
// sources); the tile columns [innerBegin, innerEnd) read only columns inside
// the input. A function of its own, with its sizes, row sources and
// constants as values of its own: the stores may alias anything, so
// anything read through a pointer or a lambda's by-reference captures would
// be read again after each of them.
template<typename L, typename F, int B, int A, int M>
void InputTileRow(const typename L::Element* const* rowSources, int padL, int inW, int tilesW, int innerBegin,
                  int innerEnd, typename L::Element* out, ptrdiff_t pointStride) {
    using Strips = typename F::InputStrips;
    constexpr bool kSplit = Strips::kCount > 1;
    const typename F::Constants k;
    const typename L::Vector zero = L::Zero();
    const typename L::Element* rows[A];
    for (int i = 0; i < A; ++i) rows[i] = rowSources[i];
    int tx = 0;
    for (; tx < innerBegin; ++tx)
        InputTile<L, F, B, A, true, kSplit>(k, zero, rows, M * tx - padL, inW, out + tx * B, pointStride, Strips());
    for (; tx < innerEnd; ++tx)
        InputTile<L, F, B, A, false, kSplit>(k, zero, rows, M * tx - padL, inW, out + tx * B, pointStride, Strips());
    for (; tx < tilesW; ++tx)
        InputTile<L, F, B, A, true, kSplit>(k, zero, rows, M * tx - padL, inW, out + tx * B, pointStride, Strips());
}

// The tiles of one tile row of the output transform, from output row `row`
// (rowsOut of its M rows inside the output): the whole tiles first, then
// the one that reaches past outW.
template<typename L, typename F, int B, int A, int M, int Act>
void OutputTileRow(typename L::Vector b, const typename L::Element* in, ptrdiff_t pointStride, int tilesW,
                   typename L::Element* row, int outW, int rowsOut) {
    using Strips = typename F::OutputStrips;
    constexpr bool kSplit = Strips::kCount > 1;
    const typename F::Constants k;
    const ptrdiff_t rowStride = static_cast<ptrdiff_t>(outW) * B;
    const int whole = rowsOut == M ? std::min(tilesW, outW / M) : 0;
    int tx = 0;
    for (; tx < whole; ++tx)
        OutputTile<L, F, B, A, M, Act, false, kSplit>(k, b, in + tx * B, pointStride, row + tx * M * B, rowStride, M, M,
                                                      Strips());
    for (; tx < tilesW; ++tx)
        OutputTile<L, F, B, A, M, Act, true, kSplit>(k, b, in + tx * B, pointStride, row + tx * M * B, rowStride,
                                                     rowsOut, std::min(M, outW - M * tx), Strips());
}

} // namespace winograd

template<typename T, int B, int KH, int KW, int TH, int TW>
bool ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<T, B, KH, KW, TH, TW>::TransformInput(
    ExecutionContext& ctx, int threads, int groups, int icBlocks, int N, int inH, int inW, int padT, int padL,
    int tilesH, int tilesW, T* dst, const T* src) const {
    using L = WinogradLanes<T>;
    using F = winograd::Transforms1D<L, TH>;
    constexpr int M = TH, A = kInTile;

    KvMemory::StWorkspaceAllocator& scratch = ctx.mWsAllocator[0];
    const size_t alignment = scratch.GetDefaultAlignment();
    const size_t zeroBytes = static_cast<size_t>(std::max(inW, 0)) * B * sizeof(T);
    const T* zeroRow = static_cast<const T*>(scratch.AllocateZeros(zeroBytes, alignment));
    if (zeroRow == nullptr) return false;

    const ptrdiff_t tiles = static_cast<ptrdiff_t>(tilesH) * tilesW;
    const ptrdiff_t rowStride = static_cast<ptrdiff_t>(inW) * B;
    const ptrdiff_t plane = static_cast<ptrdiff_t>(inH) * rowStride;
    const ptrdiff_t pointStride = static_cast<ptrdiff_t>(icBlocks) * tiles * B;
    const int chunk = WinogradBlocksPerWorkItem(N, groups, icBlocks, threads);
    // The tile columns [innerBegin, innerEnd) read only columns inside the
    // input (M * tx - padL >= 0 and M * tx - padL + A <= inW); the others
    // test each column.
    const int innerBegin = std::min(tilesW, (std::max(padL, 0) + M - 1) / M);
    const int innerEnd =
        inW + padL - A < 0 ? innerBegin : std::max(innerBegin, std::min(tilesW, (inW + padL - A) / M + 1));

    auto item = [&](int n, int g, int cb0) {
        const int cbEnd = std::min(cb0 + chunk, icBlocks);
        for (int cb = cb0; cb < cbEnd; ++cb) {
            const ptrdiff_t block = (static_cast<ptrdiff_t>(n) * groups + g) * icBlocks + cb;
            const T* in = src + block * plane;
            T* out = dst + ((static_cast<ptrdiff_t>(n) * groups + g) * kPoints * icBlocks + cb) * tiles * B;
            for (int ty = 0; ty < tilesH; ++ty) {
                const T* rows[A];
                for (int i = 0; i < A; ++i) {
                    const int y = M * ty - padT + i;
                    rows[i] = static_cast<unsigned>(y) < static_cast<unsigned>(inH) ? in + y * rowStride : zeroRow;
                }
                winograd::InputTileRow<L, F, B, A, M>(rows, padL, inW, tilesW, innerBegin, innerEnd,
                                                      out + static_cast<ptrdiff_t>(ty) * tilesW * B, pointStride);
            }
        }
    };
    if (static_cast<int64_t>(N) * groups * icBlocks > 0)
        KvParallel::ParallelFor(threads, KvParallel::SchedulingKindGrain, 0, 0, N, 1, 0, groups, 1, 0, icBlocks, chunk,
                                item);
    scratch.DeallocateZeros(zeroRow, zeroBytes, alignment);
    return true;
}

template<typename T, int B, int KH, int KW, int TH, int TW>
template<int Act>
void ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<T, B, KH, KW, TH, TW>::TransformOutputImpl(
    ExecutionContext&, int threads, int groups, int ocBlocks, int N, int outH, int outW, int tilesH, int tilesW,
    const T* bias, T alpha, T beta, const T* actWeights, int actWeightStride, T* dst, const T* src) const {
    using L = WinogradLanes<T>;
    using V = typename L::Vector;
    using F = winograd::Transforms1D<L, TH>;
    constexpr int M = TH, A = kInTile;

    const ptrdiff_t tiles = static_cast<ptrdiff_t>(tilesH) * tilesW;
    const ptrdiff_t planeSize = static_cast<ptrdiff_t>(outH) * outW;
    const ptrdiff_t pointStride = static_cast<ptrdiff_t>(ocBlocks) * tiles * B;
    const int chunk = WinogradBlocksPerWorkItem(N, groups, ocBlocks, threads);
    const auto actKernel = this->mpActKernel;

    auto item = [&](int n, int g, int ob0) {
        const int obEnd = std::min(ob0 + chunk, ocBlocks);
        for (int ob = ob0; ob < obEnd; ++ob) {
            const ptrdiff_t block = (static_cast<ptrdiff_t>(n) * groups + g) * ocBlocks + ob;
            T* plane = dst + block * planeSize * B;
            const T* in = src + ((static_cast<ptrdiff_t>(n) * groups + g) * kPoints * ocBlocks + ob) * tiles * B;
            const V b = L::Load(bias + (static_cast<ptrdiff_t>(g) * ocBlocks + ob) * B);
            for (int ty = 0; ty < tilesH; ++ty) {
                const int oy = M * ty;
                const int rowsOut = std::min(M, outH - oy);
                winograd::OutputTileRow<L, F, B, A, M, Act>(
                    b, in + static_cast<ptrdiff_t>(ty) * tilesW * B, pointStride, tilesW,
                    plane + static_cast<ptrdiff_t>(oy) * outW * B, outW, rowsOut);
            }
            if (Act == 0 && actKernel != nullptr) {
                const int count = static_cast<int>(planeSize);
                const ptrdiff_t weightAt = (static_cast<ptrdiff_t>(g) * ocBlocks + ob) * actWeightStride;
                actKernel(count, 1, count, alpha, beta, actWeightStride == 0 ? actWeights : actWeights + weightAt,
                          actWeightStride, plane, plane);
            }
        }
    };
    if (static_cast<int64_t>(N) * groups * ocBlocks > 0)
        KvParallel::ParallelFor(threads, KvParallel::SchedulingKindGrain, 0, 0, N, 1, 0, groups, 1, 0, ocBlocks, chunk,
                                item);
}

} // namespace uarm
} // namespace kova
