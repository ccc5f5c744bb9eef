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
// Work division: items of (image, group, run of C channel blocks) with
// C = ceil(N * groups * blocks / threads), through the three-dimensional
// ParallelFor; each item writes only its own V blocks or output planes.

#include <algorithm>
#include <cstddef>

#include "Foundation/KvMemory.h"
#include "Foundation/KvParallel.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DWinogradTrans.h"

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

    static void Input(const Constants& k, const V* d, V* t) {
        const V e = L::Fms(d[4], k.k4, d[2]);
        const V h = L::Fms(d[3], k.k4, d[1]);
        t[0] = L::Sub(e, L::Fms(d[2], k.k4, d[0]));
        t[1] = L::Add(e, h);
        t[2] = L::Sub(e, h);
        const V u = L::Sub(d[4], d[2]);
        const V v = L::Sub(d[3], d[1]);
        t[3] = L::Fma(u, k.k2, v);
        t[4] = L::Fms(u, k.k2, v);
        t[5] = L::Sub(L::Fms(d[5], k.k4, d[3]), h);
    }

    static void OutputFirst(const Constants& k, const V* m, V* s) {
        const V p = L::Add(m[1], m[2]), q = L::Sub(m[1], m[2]);
        const V u = L::Add(m[3], m[4]), v = L::Sub(m[3], m[4]);
        s[0] = L::Add(L::Add(p, m[0]), u);
        s[1] = L::Fma(q, k.k2, v);
        s[2] = L::Fma(p, k.k4, u);
        s[3] = L::Add(L::Fma(q, k.k8, v), m[5]);
    }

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

} // namespace winograd

template<typename T, int B, int KH, int KW, int TH, int TW>
bool ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<T, B, KH, KW, TH, TW>::TransformInput(
    ExecutionContext& ctx, int threads, int groups, int icBlocks, int N, int inH, int inW, int padT, int padL,
    int tilesH, int tilesW, T* dst, const T* src) const {
    using L = WinogradLanes<T>;
    using V = typename L::Vector;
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

    auto item = [&](int n, int g, int cb0) {
        const typename F::Constants k;
        const V zero = L::Zero();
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
                for (int tx = 0; tx < tilesW; ++tx) {
                    const ptrdiff_t t = static_cast<ptrdiff_t>(ty) * tilesW + tx;
                    V s[A][A]; // s[k][j]: point k of the column pass at column j
                    for (int j = 0; j < A; ++j) {
                        const int x = M * tx - padL + j;
                        V col[A];
                        if (static_cast<unsigned>(x) < static_cast<unsigned>(inW)) {
                            V d[A];
                            for (int i = 0; i < A; ++i) d[i] = L::Load(rows[i] + static_cast<ptrdiff_t>(x) * B);
                            F::Input(k, d, col);
                        } else {
                            for (int i = 0; i < A; ++i) col[i] = zero;
                        }
                        for (int i = 0; i < A; ++i) s[i][j] = col[i];
                    }
                    T* tileOut = out + t * B;
                    for (int r = 0; r < A; ++r) {
                        V v[A];
                        F::Input(k, s[r], v);
                        for (int c = 0; c < A; ++c) L::Store(tileOut + (r * A + c) * pointStride, v[c]);
                    }
                }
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
        const typename F::Constants k;
        const int obEnd = std::min(ob0 + chunk, ocBlocks);
        for (int ob = ob0; ob < obEnd; ++ob) {
            const ptrdiff_t block = (static_cast<ptrdiff_t>(n) * groups + g) * ocBlocks + ob;
            T* plane = dst + block * planeSize * B;
            const T* in = src + ((static_cast<ptrdiff_t>(n) * groups + g) * kPoints * ocBlocks + ob) * tiles * B;
            const V b = L::Load(bias + (static_cast<ptrdiff_t>(g) * ocBlocks + ob) * B);
            for (int ty = 0; ty < tilesH; ++ty) {
                const int oy = M * ty;
                const int rowsOut = std::min(M, outH - oy);
                for (int tx = 0; tx < tilesW; ++tx) {
                    const int ox = M * tx;
                    const T* tileIn = in + (static_cast<ptrdiff_t>(ty) * tilesW + tx) * B;
                    V s[M][A]; // s[i][c]: row i of the column pass at column c
                    for (int c = 0; c < A; ++c) {
                        V m[A], col[M];
                        for (int r = 0; r < A; ++r) m[r] = L::Load(tileIn + (r * A + c) * pointStride);
                        F::OutputFirst(k, m, col);
                        for (int i = 0; i < M; ++i) s[i][c] = col[i];
                    }
                    const int colsOut = std::min(M, outW - ox);
                    for (int i = 0; i < rowsOut; ++i) {
                        V y[M];
                        F::OutputSecond(k, s[i], b, y);
                        T* row = plane + (static_cast<ptrdiff_t>(oy + i) * outW + ox) * B;
                        for (int j = 0; j < colsOut; ++j) L::Store(row + j * B, Act == 10 ? L::Max0(y[j]) : y[j]);
                    }
                }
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
