#pragma once

// The fp32 channel-last 2-D pooling kernels: generic (any window, bounds
// tests as asked), tiled (fixed windows wholly inside the input, input
// columns reduced once and shared by neighbouring outputs) and scalar (the
// channel tail). Max starts at the lowest finite float and skips taps outside
// the input, so padding never wins; it propagates NaN in every kernel.
// Average divides by the taps inside the input or, counting padding, by the
// window clipped at the bottom and right padding; the vector kernels multiply
// by the reciprocal, the scalar tail divides. Each kernel reads its block
// from a local copy: vector stores may alias anything passed by reference,
// and the block's fields would be reloaded after every store.
//
// Internal linkage: included by the driver only.

#include <algorithm>
#include <cfloat>
#include <cstddef>

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Pool2D.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/PoolScalar.h"

namespace kova {
namespace uarm {
namespace fp32 {
namespace {

constexpr int neonDlp = 4;

// 1/n as the reciprocal table holds it, also beyond the table's 255 entries.
inline float PoolReciprocal(const float* table, int n) {
    return n < kWholeNumberReciprocalCount ? table[n] : static_cast<float>(1.0 / n);
}

// The divisor counting padding: the window clipped at the bottom and right
// padding (windows of ceil-mode outputs reach past it).
inline int CountedTaps(const Pool2DBlock_NSC& b, int kh, int kw, int ys, int xs) {
    return std::min(kh, std::max(0, b.inH + b.padB - ys)) * std::min(kw, std::max(0, b.inW + b.padR - xs));
}

template<int kPool>
inline float32x4_t Combine(float32x4_t a, float32x4_t b) {
    return kPool == 1 ? vmaxq_f32(a, b) : vaddq_f32(a, b);
}

template<int kPool>
inline float32x4_t Identity() {
    return vdupq_n_f32(kPool == 1 ? -FLT_MAX : 0.f);
}

// Output row h, columns [w0, w1), channel groups of [ic0, ic1): every tap
// tested unless the flags say the windows lie inside.
template<int kPool, bool kCount, bool kRowsInside, bool kColsInside>
void PoolGeneric_NSC(const ImplArmCNNPool2D_NSC& impl, const Pool2DBlock_NSC& block, int h, int w0, int w1, int ic0,
                     int ic1) {
    const Pool2DBlock_NSC b = block; // a local: see above
    KV_CHECK((ic1 - ic0) % neonDlp == 0);
    if (w0 >= w1) return;
    const int kh = impl.mKernelH, kw = impl.mKernelW, sh = impl.mStrideH, sw = impl.mStrideW;
    const int dh = impl.mDilationH, dw = impl.mDilationW;
    const float* table = kPool == 0 ? GetWholeNumberReciprocals<float>().data() : nullptr;
    const ptrdiff_t C = b.C;
    const float* image = b.src + static_cast<ptrdiff_t>(b.n) * b.inH * b.inW * C;
    float* outRow = b.dst + (static_cast<ptrdiff_t>(b.n) * b.outH + h) * b.outW * C;
    const int ys = h * sh - b.padT;
    const int colBlock = sw <= 1 ? 9 : 3;
    for (int bw = w0; bw < w1; bw += colBlock) {
        const int bwEnd = std::min(bw + colBlock, w1);
        for (int c = ic0; c < ic1; c += neonDlp) {
            for (int ow = bw; ow < bwEnd; ++ow) {
                const int xs = ow * sw - b.padL;
                float32x4_t acc = Identity<kPool>();
                int taps = 0;
                for (int i = 0; i < kh; ++i) {
                    const int y = ys + i * dh;
                    if (!kRowsInside && (y < 0 || y >= b.inH)) continue;
                    const float* row = image + static_cast<ptrdiff_t>(y) * b.inW * C + c;
                    for (int j = 0; j < kw; ++j) {
                        const int x = xs + j * dw;
                        if (!kColsInside && (x < 0 || x >= b.inW)) continue;
                        acc = Combine<kPool>(acc, vld1q_f32(row + x * C));
                        ++taps;
                    }
                }
                if (kPool == 0) {
                    const int N = kCount ? CountedTaps(b, kh, kw, ys, xs) : taps;
                    acc = vmulq_f32(acc, vdupq_n_f32(PoolReciprocal(table, N)));
                }
                vst1q_f32(outRow + ow * C + c, acc);
            }
        }
    }
}

// One input column's reductions over the kKh window rows of each of the kRows
// output rows (rows rr * kS ..), from the column's kInRows input values.
template<int kKh, int kS, int kPool, int kRows, int kInRows>
inline void ReduceColumn_NSC(const float32x4_t (&in)[kInRows], float32x4_t (&reduced)[kRows]) {
    if constexpr (kKh == 3 && kRows == 3 && kS == 1) {
        // Rows 0-2, 1-3, 2-4 share the pairs 1-2 and 2-3.
        const float32x4_t m12 = Combine<kPool>(in[1], in[2]);
        const float32x4_t m23 = Combine<kPool>(in[2], in[3]);
        reduced[0] = Combine<kPool>(in[0], m12);
        reduced[1] = Combine<kPool>(m12, in[3]);
        reduced[2] = Combine<kPool>(m23, in[4]);
    } else {
        for (int rr = 0; rr < kRows; ++rr) {
            float32x4_t acc = in[rr * kS];
            for (int i = 1; i < kKh; ++i) acc = Combine<kPool>(acc, in[rr * kS + i]);
            reduced[rr] = acc;
        }
    }
}

// A window's combined value as the output takes it: averages times the
// reciprocal of the window size `r`, maxima clamped to -FLT_MAX.
template<int kPool>
inline float32x4_t FinishWindow_NSC(float32x4_t acc, float r) {
    if (kPool == 0) acc = vmulq_f32(acc, vdupq_n_f32(r));
    if (kPool == 1) acc = vmaxq_f32(acc, vdupq_n_f32(-FLT_MAX));
    return acc;
}

// Fixed kKh x kKw windows, stride kS, dilation 1, every window of the
// kRows output rows h .. h + kRows - 1 and columns [w0, w1) inside the input:
// per block of columns and channel group, each input column is reduced over
// the rows once (shared by the output rows it serves), then each output
// combines kKw column reductions. Averages divide by kKh * kKw.
template<int kKh, int kKw, int kS, int kPool, int kRows>
void PoolTiled_NSC(const ImplArmCNNPool2D_NSC& /*impl*/, const Pool2DBlock_NSC& block, int h, int w0, int w1, int ic0,
                   int ic1) {
    const Pool2DBlock_NSC b = block; // a local: see above
    KV_CHECK((ic1 - ic0) % neonDlp == 0);
    constexpr int kBlockCols = kS == 1 ? (kKw == 2 ? 8 : 9) : 3;
    constexpr int kInCols = (kBlockCols - 1) * kS + kKw;
    constexpr int kInRows = (kRows - 1) * kS + kKh;
    const float r = kPool == 0 ? GetWholeNumberReciprocals<float>()[kKh * kKw] : 1.f;
    const ptrdiff_t C = b.C;
    const float* image = b.src + static_cast<ptrdiff_t>(b.n) * b.inH * b.inW * C;
    const int ys = h * kS - b.padT;
    for (int bw = w0; bw < w1; bw += kBlockCols) {
        const int cols = std::min(kBlockCols, w1 - bw);
        const int inCols = (cols - 1) * kS + kKw;
        const int xs = bw * kS - b.padL;
        for (int c = ic0; c < ic1; c += neonDlp) {
            if constexpr (kS == 1 && kKw == 3) {
                // Stride 1, three columns: each output needs only the last
                // three column reductions, kept in registers as the columns
                // go by (the same sums, in the same order).
                float* out = b.dst + ((static_cast<ptrdiff_t>(b.n) * b.outH + h) * b.outW + bw) * C + c;
                const ptrdiff_t outRow = static_cast<ptrdiff_t>(b.outW) * C;
                // Both are set before the third column reads them; the
                // identity keeps g++ below -O2 from seeing a read of nothing.
                float32x4_t older[kRows], old[kRows];
                for (int rr = 0; rr < kRows; ++rr) older[rr] = old[rr] = Identity<kPool>();
                for (int x = 0; x < inCols; ++x) {
                    float32x4_t in[kInRows];
                    const float* p = image + (static_cast<ptrdiff_t>(ys) * b.inW + xs + x) * C + c;
                    for (int i = 0; i < kInRows; ++i) in[i] = vld1q_f32(p + static_cast<ptrdiff_t>(i) * b.inW * C);
                    float32x4_t now[kRows];
                    ReduceColumn_NSC<kKh, kS, kPool, kRows, kInRows>(in, now);
                    if (x >= 2) {
                        for (int rr = 0; rr < kRows; ++rr) {
                            const float32x4_t acc = Combine<kPool>(Combine<kPool>(older[rr], old[rr]), now[rr]);
                            vst1q_f32(out + rr * outRow + (x - 2) * C, FinishWindow_NSC<kPool>(acc, r));
                        }
                    }
                    for (int rr = 0; rr < kRows; ++rr) {
                        older[rr] = old[rr];
                        old[rr] = now[rr];
                    }
                }
                continue;
            }
            float32x4_t reduced[kRows][kInCols];
            for (int x = 0; x < inCols; ++x) {
                float32x4_t in[kInRows];
                const float* p = image + (static_cast<ptrdiff_t>(ys) * b.inW + xs + x) * C + c;
                for (int i = 0; i < kInRows; ++i) in[i] = vld1q_f32(p + static_cast<ptrdiff_t>(i) * b.inW * C);
                float32x4_t column[kRows];
                ReduceColumn_NSC<kKh, kS, kPool, kRows, kInRows>(in, column);
                for (int rr = 0; rr < kRows; ++rr) reduced[rr][x] = column[rr];
            }
            for (int rr = 0; rr < kRows; ++rr) {
                float* out = b.dst + ((static_cast<ptrdiff_t>(b.n) * b.outH + h + rr) * b.outW + bw) * C + c;
                for (int k = 0; k < cols; ++k) {
                    float32x4_t acc = reduced[rr][k * kS];
                    for (int j = 1; j < kKw; ++j) acc = Combine<kPool>(acc, reduced[rr][k * kS + j]);
                    vst1q_f32(out + k * C, FinishWindow_NSC<kPool>(acc, r));
                }
            }
        }
    }
}

// Any window wholly inside the input on output row h, columns [w0, w1): per
// block of output columns and channel group, every input column the block
// needs is reduced over the window's rows once, then each output combines kw
// of those reductions (kh + kw operations per output instead of kh * kw).
// False, nothing done, when a block's columns would not fit the scratch
// registers (very wide windows): the caller then runs the generic kernel.
template<int kPool>
bool PoolSeparableInside_NSC(const ImplArmCNNPool2D_NSC& impl, const Pool2DBlock_NSC& block, int h, int w0, int w1,
                             int ic0, int ic1) {
    const Pool2DBlock_NSC b = block; // a local: see above
    KV_CHECK((ic1 - ic0) % neonDlp == 0);
    constexpr int kMaxInCols = 64;
    const int kh = impl.mKernelH, kw = impl.mKernelW, sw = impl.mStrideW, dh = impl.mDilationH, dw = impl.mDilationW;
    const int blockCols = sw <= 1 ? 9 : 3;
    if ((blockCols - 1) * sw + (kw - 1) * dw + 1 > kMaxInCols || kh < 1 || kw < 1) return false;
    const float r = kPool == 0 ? PoolReciprocal(GetWholeNumberReciprocals<float>().data(), kh * kw) : 1.f;
    const ptrdiff_t C = b.C;
    const ptrdiff_t rowStep = static_cast<ptrdiff_t>(dh) * b.inW * C;
    const float* image = b.src + static_cast<ptrdiff_t>(b.n) * b.inH * b.inW * C;
    const int ys = h * impl.mStrideH - b.padT;
    float* outRow = b.dst + (static_cast<ptrdiff_t>(b.n) * b.outH + h) * b.outW * C;
    float32x4_t reduced[kMaxInCols];
    for (int bw = w0; bw < w1; bw += blockCols) {
        const int cols = std::min(blockCols, w1 - bw);
        const int inCols = (cols - 1) * sw + (kw - 1) * dw + 1;
        const int xs = bw * sw - b.padL;
        for (int c = ic0; c < ic1; c += neonDlp) {
            const float* column = image + (static_cast<ptrdiff_t>(ys) * b.inW + xs) * C + c;
            for (int x = 0; x < inCols; ++x, column += C) {
                const float* p = column;
                float32x4_t acc = vld1q_f32(p);
                for (int i = 1; i < kh; ++i) acc = Combine<kPool>(acc, vld1q_f32(p += rowStep));
                reduced[x] = acc;
            }
            for (int k = 0; k < cols; ++k) {
                float32x4_t acc = reduced[k * sw];
                for (int j = 1; j < kw; ++j) acc = Combine<kPool>(acc, reduced[k * sw + j * dw]);
                acc = kPool == 0 ? vmulq_f32(acc, vdupq_n_f32(r)) : vmaxq_f32(acc, Identity<1>());
                vst1q_f32(outRow + (bw + k) * C + c, acc);
            }
        }
    }
    return true;
}

// The channel tail [ic0, ic1) (at most 4 channels from a multiple of 4) of
// rows [h0, h1) and columns [w0, w1), one float at a time. Max takes the
// vectors' NaN-propagating maximum; average divides.
template<int kPool, bool kCount>
void PoolScalar_NSC(const ImplArmCNNPool2D_NSC& impl, const Pool2DBlock_NSC& block, int h0, int h1, int w0, int w1,
                    int ic0, int ic1) {
    const Pool2DBlock_NSC b = block; // a local: see above
    KV_CHECK(ic0 % neonDlp == 0 && (ic1 - ic0) <= neonDlp);
    const int kh = impl.mKernelH, kw = impl.mKernelW, sh = impl.mStrideH, sw = impl.mStrideW;
    const int dh = impl.mDilationH, dw = impl.mDilationW;
    const ptrdiff_t C = b.C;
    const float* image = b.src + static_cast<ptrdiff_t>(b.n) * b.inH * b.inW * C;
    for (int c = ic0; c < ic1; ++c)
        for (int oh = h0; oh < h1; ++oh)
            for (int ow = w0; ow < w1; ++ow) {
                const int ys = oh * sh - b.padT, xs = ow * sw - b.padL;
                float acc = kPool == 1 ? -FLT_MAX : 0.f;
                int taps = 0;
                for (int i = 0; i < kh; ++i) {
                    const int y = ys + i * dh;
                    if (y < 0 || y >= b.inH) continue;
                    for (int j = 0; j < kw; ++j) {
                        const int x = xs + j * dw;
                        if (x < 0 || x >= b.inW) continue;
                        const float v = image[(static_cast<ptrdiff_t>(y) * b.inW + x) * C + c];
                        acc = kPool == 1 ? MaxPropagatingNaN(acc, v) : acc + v;
                        ++taps;
                    }
                }
                if (kPool == 0) acc /= static_cast<float>(std::max(1, kCount ? CountedTaps(b, kh, kw, ys, xs) : taps));
                b.dst[((static_cast<ptrdiff_t>(b.n) * b.outH + oh) * b.outW + ow) * C + c] = acc;
            }
}

} // namespace
} // namespace fp32
} // namespace uarm
} // namespace kova
