#pragma once

// The micro and macro kernels of ImplArmCNNConv1D_Dw_NCScB over the lane type
// of the depthwise kernels (DwLanes<T>: one pixel of one channel block is one
// vector), included only by the precision's kernel source, which includes its
// DwLanes specialisation first and then instantiates the kernels (the fp16
// one is built for the FP16 extension).
//
// Every output starts at the block's bias and takes its taps k = 0 .. kw - 1
// in order by fused multiply-add; the interior forms only load differently.

#include <cstddef>

#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv1DDw.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DDwKernels.h"

namespace kova {
namespace uarm {

namespace convdw1 {

// One output column whose taps all fall inside the row.
template<typename L, int Act>
inline void Column(int kw, int sw, int dw, int padL, int ox, typename L::Vector bias,
                   const typename L::Element* weights, const typename L::Element* srcRow, typename L::Element* dstRow) {
    constexpr int kB = L::kCount;
    typename L::Vector acc = bias;
    const typename L::Element* p = srcRow + static_cast<ptrdiff_t>(ox * sw - padL) * kB;
    const ptrdiff_t tapStep = static_cast<ptrdiff_t>(dw) * kB;
    for (int k = 0; k < kw; ++k) acc = L::Fma(acc, L::Load(weights + k * kB), L::Load(p + k * tapStep));
    convdw::StoreOut<L, Act>(dstRow + static_cast<ptrdiff_t>(ox) * kB, acc);
}

template<typename L, int Act>
inline void Store8(typename L::Element* out, const typename L::Vector (&acc)[8]) {
    constexpr int kB = L::kCount;
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) convdw::StoreOut<L, Act>(out + j * kB, acc[j]);
}

} // namespace convdw1

template<typename T, int Act>
void ImplArmCNNConv1DMicroKernel_Dw_NCScB_WithBoundsChecking<T, Act>::Invoke(int kw, int sw, int dw, int inW, int padL,
                                                                             int& position, int end, const T* bias,
                                                                             const T* weights, const T* srcRow,
                                                                             T* dstRow) {
    using L = DwLanes<T>;
    using V = typename L::Vector;
    constexpr int kB = L::kCount;
    if (position >= end) return;
    const V bv = L::Load(bias), zero = L::Zero();
    for (int ox = position; ox < end; ++ox) {
        V acc = bv;
        const int x0 = ox * sw - padL;
        for (int k = 0; k < kw; ++k) {
            const int x = x0 + k * dw;
            const V v = static_cast<unsigned>(x) < static_cast<unsigned>(inW)
                            ? L::Load(srcRow + static_cast<ptrdiff_t>(x) * kB)
                            : zero;
            acc = L::Fma(acc, L::Load(weights + k * kB), v);
        }
        convdw::StoreOut<L, Act>(dstRow + static_cast<ptrdiff_t>(ox) * kB, acc);
    }
    position = end;
}

template<typename T, int Act, int KW, int SW, int DW>
void ImplArmCNNConv1DMicroKernel_Dw_NCScB_WithoutBoundsChecking<T, Act, KW, SW, DW>::Invoke(
    int kw, int sw, int dw, int inW, int padL, int& position, int end, const T* bias, const T* weights, const T* srcRow,
    T* dstRow) {
    if constexpr (KW == 3 && SW == 1 && DW == 1) {
        using L = DwLanes<T>;
        using V = typename L::Vector;
        constexpr int kB = L::kCount;
        KV_DCHECK(kw == 3 && sw == 1 && dw == 1);
        if (position >= end) return;
        const V bv = L::Load(bias);
        const V w0 = L::Load(weights), w1 = L::Load(weights + kB), w2 = L::Load(weights + 2 * kB);
        int ox = position;
        for (; ox + 8 <= end; ox += 8) {
            const T* p = srcRow + static_cast<ptrdiff_t>(ox - padL) * kB;
            V x[10];
#pragma GCC unroll 10
            for (int i = 0; i < 10; ++i) x[i] = L::Load(p + i * kB);
            V acc[8];
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j) acc[j] = L::Fma(L::Fma(L::Fma(bv, w0, x[j]), w1, x[j + 1]), w2, x[j + 2]);
            convdw1::Store8<L, Act>(dstRow + static_cast<ptrdiff_t>(ox) * kB, acc);
        }
        for (; ox < end; ++ox) convdw1::Column<L, Act>(kw, sw, dw, padL, ox, bv, weights, srcRow, dstRow);
        position = end;
    } else {
        static_assert(KW == 0 && SW == 0 && DW == 0, "interior forms: <3, 1, 1> or <0, 0, 0>");
        if (kw >= 9 && sw == dw)
            SlidingWindow(kw, sw, dw, inW, padL, position, end, bias, weights, srcRow, dstRow);
        else
            EightColumns(kw, sw, dw, inW, padL, position, end, bias, weights, srcRow, dstRow);
    }
}

template<typename T, int Act, int KW, int SW, int DW>
void ImplArmCNNConv1DMicroKernel_Dw_NCScB_WithoutBoundsChecking<T, Act, KW, SW, DW>::EightColumns(
    int kw, int sw, int dw, int, int padL, int& position, int end, const T* bias, const T* weights, const T* srcRow,
    T* dstRow) {
    using L = DwLanes<T>;
    using V = typename L::Vector;
    constexpr int kB = L::kCount;
    if (position >= end) return;
    const V bv = L::Load(bias);
    const ptrdiff_t colStep = static_cast<ptrdiff_t>(sw) * kB, tapStep = static_cast<ptrdiff_t>(dw) * kB;
    int ox = position;
    for (; ox + 8 <= end; ox += 8) {
        const T* p = srcRow + static_cast<ptrdiff_t>(ox * sw - padL) * kB;
        V acc[8];
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) acc[j] = bv;
        for (int k = 0; k < kw; ++k) {
            const V w = L::Load(weights + k * kB);
            const T* q = p + k * tapStep;
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j) acc[j] = L::Fma(acc[j], w, L::Load(q + j * colStep));
        }
        convdw1::Store8<L, Act>(dstRow + static_cast<ptrdiff_t>(ox) * kB, acc);
    }
    for (; ox < end; ++ox) convdw1::Column<L, Act>(kw, sw, dw, padL, ox, bv, weights, srcRow, dstRow);
    position = end;
}

// With sw == dw == s, input vector m of the eight columns starting at ox is
// column (ox + m) * s - padL, and tap k of column j reads vector k + j. The
// window of eight vectors slides by one per tap. It lives in a ring of eight
// registers with compile-time slots: vector m sits in slot m mod 8, so tap
// k + t of a group of eight (k = 1 mod 8) loads vector k + t + 7 into the
// slot of vector k + t - 1, the one it no longer needs, and column j reads
// slot (t + j + 1) mod 8. The ring needs no moves, within a group or from
// one group to the next.
template<typename T, int Act, int KW, int SW, int DW>
void ImplArmCNNConv1DMicroKernel_Dw_NCScB_WithoutBoundsChecking<T, Act, KW, SW, DW>::SlidingWindow(
    int kw, int sw, int dw, int, int padL, int& position, int end, const T* bias, const T* weights, const T* srcRow,
    T* dstRow) {
    using L = DwLanes<T>;
    using V = typename L::Vector;
    using dwtile::Unroll;
    constexpr int kB = L::kCount;
    KV_DCHECK(sw == dw);
    if (position >= end) return;
    const V bv = L::Load(bias);
    const ptrdiff_t step = static_cast<ptrdiff_t>(sw) * kB;
    int ox = position;
    for (; ox + 8 <= end; ox += 8) {
        const T* p = srcRow + static_cast<ptrdiff_t>(ox * sw - padL) * kB;
        V x[8], acc[8];
        const V w0 = L::Load(weights);
        Unroll<8>([&](auto j) __attribute__((always_inline)) {
            x[j] = L::Load(p + j * step);
            acc[j] = L::Fma(bv, w0, x[j]);
        });
        int k = 1;
        for (; k + 8 <= kw; k += 8) {
            Unroll<8>([&](auto t) __attribute__((always_inline)) {
                x[t] = L::Load(p + (k + t + 7) * step);
                const V w = L::Load(weights + (k + t) * kB);
                Unroll<8>([&](auto j)
                              __attribute__((always_inline)) { acc[j] = L::Fma(acc[j], w, x[(t + j + 1) % 8]); });
            });
        }
        // The last (kw - 1) mod 8 taps load their eight vectors again.
        for (; k < kw; ++k) {
            const V w = L::Load(weights + k * kB);
            Unroll<8>([&](auto j)
                          __attribute__((always_inline)) { acc[j] = L::Fma(acc[j], w, L::Load(p + (k + j) * step)); });
        }
        convdw1::Store8<L, Act>(dstRow + static_cast<ptrdiff_t>(ox) * kB, acc);
    }
    for (; ox < end; ++ox) convdw1::Column<L, Act>(kw, sw, dw, padL, ox, bv, weights, srcRow, dstRow);
    position = end;
}

template<typename T, int B>
template<int Act, int KW, int SW, int DW>
void ImplArmCNNConv1D_Dw_NCScB<T, B>::InvokeMacroKernel(int inH, int inW, int outH, int outW, int padT, int padL,
                                                        int blockCount, const T* bias, const T* actWeights,
                                                        const T* weights, const T* src, T* dst) const {
    using L = DwLanes<T>;
    using V = typename L::Vector;
    static_assert(L::kCount == B, "one pixel of one block per vector");
    using Border = ImplArmCNNConv1DMicroKernel_Dw_NCScB_WithBoundsChecking<T, Act>;
    using Interior = ImplArmCNNConv1DMicroKernel_Dw_NCScB_WithoutBoundsChecking<T, Act, KW, SW, DW>;
    using InteriorFunction = void (*)(int, int, int, int, int, int&, int, const T*, const T*, const T*, T*);
    InteriorFunction interior = &Interior::Invoke;
    if constexpr (KW == 0) {
        interior = mInterior == Conv1DDwInterior::SlidingWindow ? &Interior::SlidingWindow : &Interior::EightColumns;
    }
    const int kw = this->mKw, sw = this->mSw, dw = this->mDw, sh = this->mSh;
    int lo = 0, hi = 0;
    convdw::InteriorColumns(lo, hi, inW, kw, padL, sw, dw, outW);
    const ptrdiff_t rowStride = static_cast<ptrdiff_t>(inW) * B;
    const ptrdiff_t inPlane = static_cast<ptrdiff_t>(inH) * rowStride;
    const ptrdiff_t outRow = static_cast<ptrdiff_t>(outW) * B;
    const ptrdiff_t outPlane = static_cast<ptrdiff_t>(outH) * outRow;
    for (int b = 0; b < blockCount; ++b) {
        for (int r = 0; r < outH; ++r) {
            T* dstRow = dst + r * outRow;
            const int y = r * sh - padT;
            if (static_cast<unsigned>(y) >= static_cast<unsigned>(inH)) {
                // A row of the vertical padding: no tap, the bias alone.
                const V bv = L::Load(bias);
                for (int ox = 0; ox < outW; ++ox) convdw::StoreOut<L, Act>(dstRow + static_cast<ptrdiff_t>(ox) * B, bv);
                continue;
            }
            const T* srcRow = src + y * rowStride;
            int position = 0;
            Border::Invoke(kw, sw, dw, inW, padL, position, lo, bias, weights, srcRow, dstRow);
            interior(kw, sw, dw, inW, padL, position, hi, bias, weights, srcRow, dstRow);
            Border::Invoke(kw, sw, dw, inW, padL, position, outW, bias, weights, srcRow, dstRow);
        }
        if (Act == 0 && mBlockKernel != nullptr && outPlane > 0) {
            const int plane = outH * outW;
            mBlockKernel(plane, 1, plane, this->mAlpha, this->mBeta, actWeights, mActWeightStride, dst, dst);
        }
        src += inPlane;
        dst += outPlane;
        weights += static_cast<ptrdiff_t>(kw) * B;
        bias += B;
        actWeights += mActWeightStride;
    }
}

} // namespace uarm
} // namespace kova
