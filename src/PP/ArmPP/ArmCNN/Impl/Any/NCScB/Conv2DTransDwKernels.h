#pragma once

// The macro and micro kernels of ImplArmCNNConv2DTrans_Dw_NCScB over a lane
// type (DwLanes<T>: one pixel of one channel block is one vector), included
// only by the precision's kernel source, which specialises DwLanes first and
// then instantiates them (the fp16 one is built for the FP16 extension).
// Every contribution is one fused multiply-add of a weight vector and an
// input vector into the output vector it reaches.

#include <cstdint>

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DTransDw.h"

namespace kova {
namespace uarm {

template<typename T>
struct DwLanes;

template<typename T, int B, bool RowsInside, bool ColsInside>
void ImplArmCNNConv2DTransMicroKernel_Dw_NCScB_General<T, B, RowsInside, ColsInside>::Invoke(
    int kh, int kw, int sh, int sw, int dh, int dw, int oh, int ow, int oy0, int ox0, int x0, int x1,
    const T* weights, const T* in, T* out) {
    (void)sh;
    using L = DwLanes<T>;
    using V = typename L::Vector;
    if (x1 <= x0) return;
    // Kernels up to 32 rows describe the rows inside the output with a mask;
    // taller ones test each row.
    const bool useMask = !RowsInside && kh <= 32;
    uint32_t mask = 0;
    if (useMask) {
        for (int ky = 0; ky < kh; ++ky)
            if (unsigned(oy0 + ky * dh) < unsigned(oh)) mask |= uint32_t(1) << ky;
        if (mask == 0) return;
    }
    const auto rowInside = [&](int ky) {
        if (RowsInside) return true;
        if (useMask) return ((mask >> ky) & 1u) != 0;
        return unsigned(oy0 + ky * dh) < unsigned(oh);
    };
    // Only rows inside the output are ever addressed.
    const auto rowAt = [&](int ky) { return out + int64_t(oy0 + ky * dh) * ow * B; };
    int ix = x0;
    // Two input pixels per step: each weight vector serves both.
    for (; ix + 2 <= x1; ix += 2) {
        const V xa = L::Load(in + int64_t(ix) * B), xb = L::Load(in + int64_t(ix + 1) * B);
        const int oxa = ix * sw + ox0;
        for (int kx = 0; kx < kw; ++kx) {
            const int ca = oxa + kx * dw, cb = ca + sw;
            const bool ina = ColsInside || unsigned(ca) < unsigned(ow);
            const bool inb = ColsInside || unsigned(cb) < unsigned(ow);
            if (!ina && !inb) continue;
            const T* w = weights + int64_t(kx) * kh * B;
            for (int ky = 0; ky < kh; ++ky) {
                if (!rowInside(ky)) continue;
                T* row = rowAt(ky);
                const V wv = L::Load(w + int64_t(ky) * B);
                if (ina) L::Store(row + int64_t(ca) * B, L::Fma(L::Load(row + int64_t(ca) * B), wv, xa));
                if (inb) L::Store(row + int64_t(cb) * B, L::Fma(L::Load(row + int64_t(cb) * B), wv, xb));
            }
        }
    }
    for (; ix < x1; ++ix) {
        const V xa = L::Load(in + int64_t(ix) * B);
        const int oxa = ix * sw + ox0;
        for (int kx = 0; kx < kw; ++kx) {
            const int ca = oxa + kx * dw;
            if (!ColsInside && unsigned(ca) >= unsigned(ow)) continue;
            const T* w = weights + int64_t(kx) * kh * B;
            for (int ky = 0; ky < kh; ++ky) {
                if (!rowInside(ky)) continue;
                T* row = rowAt(ky);
                L::Store(row + int64_t(ca) * B, L::Fma(L::Load(row + int64_t(ca) * B), L::Load(w + int64_t(ky) * B), xa));
            }
        }
    }
}

template<typename T, int B>
template<int KH, int KW, int SH, int SW, int DH, int DW>
void ImplArmCNNConv2DTrans_Dw_NCScB<T, B>::InvokeMacroKernel(int ih, int iw, int oh, int ow, int padT, int padL,
                                                             int blockCount, T* scratch, const T* bias,
                                                             const T* actWeights, const T* weights, const T* src,
                                                             T* dst) const {
    using L = DwLanes<T>;
    using V = typename L::Vector;
    constexpr bool kStride2Kernel3x3 = KH == 3 && KW == 3 && SH == 2 && SW == 2 && DH == 1 && DW == 1;
    const int kh = KH > 0 ? KH : this->mKh, kw = KW > 0 ? KW : this->mKw;
    const int sh = SH > 0 ? SH : this->mSh, sw = SW > 0 ? SW : this->mSw;
    const int dh = DH > 0 ? DH : this->mDh, dw = DW > 0 ? DW : this->mDw;
    int lo = 0, hi = 0;
    TransposedInteriorColumns(lo, hi, iw, ow, kw, padL, sw, dw);
    const int64_t pixels = int64_t(oh) * ow;
    const int64_t taps = int64_t(kh) * kw;
    using Border = ImplArmCNNConv2DTransMicroKernel_Dw_NCScB_General<T, B, false, false>;
    using InteriorTested = ImplArmCNNConv2DTransMicroKernel_Dw_NCScB_General<T, B, false, true>;
    using InteriorFree = ImplArmCNNConv2DTransMicroKernel_Dw_NCScB_General<T, B, true, true>;
    for (int b = 0; b < blockCount; ++b) {
        const T* w = weights + b * taps * B;
        const T* in = src + int64_t(b) * ih * iw * B;
        T* out = dst + b * pixels * B;
        const V bv = L::Load(bias + int64_t(b) * B);
        for (int64_t p = 0; p < pixels; ++p) L::Store(out + p * B, bv);
        for (int iy = 0; iy < ih; ++iy) {
            const int oy0 = iy * sh - padT;
            const T* inRow = in + int64_t(iy) * iw * B;
            Border::Invoke(kh, kw, sh, sw, dh, dw, oh, ow, oy0, -padL, 0, lo, w, inRow, out);
            if (hi > lo) {
                if constexpr (kStride2Kernel3x3) {
                    // Rows outside the output go to the scratch row; the
                    // column two neighbouring pixels share (2 ix + 2 =
                    // 2 (ix + 1)) stays in registers between them.
                    T* rows[3];
                    for (int r = 0; r < 3; ++r)
                        rows[r] = unsigned(oy0 + r) < unsigned(oh) ? out + int64_t(oy0 + r) * ow * B : scratch;
                    V w0[3], w1[3], w2[3], carry[3];
                    for (int r = 0; r < 3; ++r) {
                        w0[r] = L::Load(w + int64_t(0 * 3 + r) * B);
                        w1[r] = L::Load(w + int64_t(1 * 3 + r) * B);
                        w2[r] = L::Load(w + int64_t(2 * 3 + r) * B);
                    }
                    int64_t ox = int64_t(lo) * 2 - padL;
                    for (int r = 0; r < 3; ++r) carry[r] = L::Load(rows[r] + ox * B);
                    // One input pixel at output column c: column c takes its
                    // last sum and is written, c + 1 takes its only one, and
                    // c + 2 starts the sum the next pixel finishes.
                    const auto pixel = [&](const V x, int64_t c) {
                        for (int r = 0; r < 3; ++r) L::Store(rows[r] + c * B, L::Fma(carry[r], w0[r], x));
                        for (int r = 0; r < 3; ++r)
                            L::Store(rows[r] + (c + 1) * B, L::Fma(L::Load(rows[r] + (c + 1) * B), w1[r], x));
                        for (int r = 0; r < 3; ++r) carry[r] = L::Fma(L::Load(rows[r] + (c + 2) * B), w2[r], x);
                    };
                    // Three input columns per step, their inputs loaded
                    // ahead, then a tail of one or two.
                    int ix = lo;
                    for (; ix + 3 <= hi; ix += 3, ox += 6) {
                        const T* at = inRow + int64_t(ix) * B;
                        const V x0 = L::Load(at), x1 = L::Load(at + B), x2 = L::Load(at + 2 * B);
                        pixel(x0, ox);
                        pixel(x1, ox + 2);
                        pixel(x2, ox + 4);
                    }
                    if (ix < hi) {
                        const T* at = inRow + int64_t(ix) * B;
                        pixel(L::Load(at), ox);
                        ox += 2;
                        if (ix + 1 < hi) {
                            pixel(L::Load(at + B), ox);
                            ox += 2;
                        }
                    }
                    for (int r = 0; r < 3; ++r) L::Store(rows[r] + ox * B, carry[r]);
                } else if (oy0 >= 0 && oy0 + dh * (kh - 1) < oh) {
                    InteriorFree::Invoke(kh, kw, sh, sw, dh, dw, oh, ow, oy0, -padL, lo, hi, w, inRow, out);
                } else {
                    InteriorTested::Invoke(kh, kw, sh, sw, dh, dw, oh, ow, oy0, -padL, lo, hi, w, inRow, out);
                }
            }
            Border::Invoke(kh, kw, sh, sw, dh, dw, oh, ow, oy0, -padL, hi, iw, w, inRow, out);
        }
        if (mpActivationBlockKernel != nullptr) {
            const int count = static_cast<int>(pixels);
            mpActivationBlockKernel(count, 1, count, this->mAlpha, this->mBeta,
                                    actWeights == nullptr ? nullptr : actWeights + int64_t(b) * mActWeightStride,
                                    mActWeightStride, out, out);
        }
    }
}

} // namespace uarm
} // namespace kova
