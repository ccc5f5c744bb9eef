#pragma once

// The data-movement kernels around the BLAS product of the channel-blocked
// explicit-GEMM convolution, one template over fp32 (blocks of 4) and fp16
// (blocks of 8); both precisions move fp32 matrices.
//
// im2col (ImplReLayoutWithIm2col_NCScB): one group's NCScB input becomes a
// row-major matrix A with one row per output pixel, row m = (n·outH + oh)·outW
// + ow, and in each row, tap by tap (kr·kw + kc), the group's blocks and lanes:
// column (kr·kw + kc)·icb·B + b·B + l. A tap outside the image is 0; an fp16
// input is widened exactly. Columns past K = kh·kw·icb·B are never written.
// Instances: <3,3,1,1,1,1> and <3,3,2,2,1,1> hard-wire the nine taps, swap in
// the zero plane for input rows outside the image (one block's plane: every
// block of a tile reads the same zero row) and walk an output row in four
// phases (checked left pairs, unchecked interior quads, checked right pairs,
// one checked last column), loading each input pixel once per group of
// columns; <0,0,0,0,0,0> reads the shape at run time, tests every tap and
// never reads the zero plane.
//
// Bias re-layout (ImplReLayoutWithAddBias_NSC_NCScB<Act, HasBias>): the GEMM
// result (row n·HW + p, column = output channel, stride ldSrc) goes back to
// the group's NCScB output slice, channel ch of pixel p of image n at
// n·dstBatch + (ch / B)·HW·B + p·B + ch % B, with the bias added (or +0, which
// turns −0 into +0) and, for Act 10, max(v, +0) (NaN kept). fp16 narrows the
// product to half first (to nearest even; beyond the half range an infinity
// of the same sign), then adds the half bias with one half rounding: the sum
// of two halves rounded once in fp32 and then to half is the correctly
// rounded half sum, so the kernels need no half arithmetic.
//
// Unsigned comparisons test rows and columns, so negative coordinates count
// as outside.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "Foundation/KvFloat.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "Foundation/Platform/ARM/UArmCommon.h"

namespace kova {
namespace uarm {

static_assert(sizeof(KvFloat::Float16) == sizeof(uint16_t), "halves are read as their bits");

// One pixel of one channel block as fp32 vectors.
template<typename T>
struct ExplGEMMLanes;

template<>
struct ExplGEMMLanes<float> {
    static constexpr int kBlock = 4;
    struct Vec {
        float32x4_t v;
    };
    static Vec Load(const float* p) { return {vld1q_f32(p)}; }
    static Vec Zero() { return {vdupq_n_f32(0.0f)}; }
    static void Store(float* p, Vec x) { vst1q_f32(p, x.v); }
};

template<>
struct ExplGEMMLanes<KvFloat::Float16> {
    static constexpr int kBlock = 8;
    struct Vec {
        float32x4_t lo, hi;
    };
    static Vec Load(const KvFloat::Float16* p) {
        const uint16_t* bits = reinterpret_cast<const uint16_t*>(p);
        return {vcvt_f32_f16(vreinterpret_f16_u16(vld1_u16(bits))),
                vcvt_f32_f16(vreinterpret_f16_u16(vld1_u16(bits + 4)))};
    }
    static Vec Zero() { return {vdupq_n_f32(0.0f), vdupq_n_f32(0.0f)}; }
    static void Store(float* p, Vec x) {
        vst1q_f32(p, x.lo);
        vst1q_f32(p + 4, x.hi);
    }
};

// <kh, kw, sh, sw, dh, dw>: the two 3x3 instances and the generic one.
template<typename T, int B, int KH, int KW, int SH, int SW, int DH, int DW>
struct ImplReLayoutWithIm2col_NCScB;

// 3x3 kernel, stride S (1 or 2), dilation 1.
template<typename T, int B, int S>
struct ImplReLayoutWithIm2col_NCScB<T, B, 3, 3, S, S, 1, 1> {
    using L = ExplGEMMLanes<T>;
    using V = typename L::Vec;
    static_assert(L::kBlock == B, "one pixel of a block is one lane vector");

    // Rows [oh0, oh1) of image n, input blocks [cb0, cb1) (cb1 > cb0): pairs
    // of blocks while two remain, then a single block.
    static void Invoke(int n, int oh0, int oh1, int cb0, int cb1, int inH, int inW, int icb, int groups, int outH,
                       int outW, int kh, int kw, int sh, int sw, int dh, int dw, int padT, int padB, int padL,
                       int padR, int ld, const T* zero, const T* src, float* A) {
        static_cast<void>(kh), static_cast<void>(kw), static_cast<void>(sh), static_cast<void>(sw);
        static_cast<void>(dh), static_cast<void>(dw), static_cast<void>(padB), static_cast<void>(padR);
        int owBegin = 0, owEnd = 0;
        CalculateFilterOutputRangeForNoPadding(owBegin, owEnd, inW, 3, padL, S, 1);
        for (int oh = oh0; oh < oh1; ++oh) {
            int lane0 = cb0 * B;
            if (cb1 - cb0 >= 2) {
                for (; lane0 + 2 * B <= cb1 * B; lane0 += 2 * B)
                    InvokeOwTile<2>(n, oh, lane0, owBegin, owEnd, outH, outW, inH, inW, icb, groups, padT, padL, ld,
                                    zero, src, A);
                if (lane0 < cb1 * B)
                    InvokeOwTile<1>(n, oh, lane0, owBegin, owEnd, outH, outW, inH, inW, icb, groups, padT, padL, ld,
                                    zero, src, A);
            } else {
                InvokeOwTile<1>(n, oh, lane0, owBegin, owEnd, outH, outW, inH, inW, icb, groups, padT, padL, ld, zero,
                                src, A);
            }
        }
    }

    // Output row oh of image n for the P blocks from lane lane0 on.
    template<int P>
    static void InvokeOwTile(int n, int oh, int lane0, int owBegin, int owEnd, int outH, int outW, int inH, int inW,
                             int icb, int groups, int padT, int padL, int ld, const T* zero, const T* src, float* A) {
        const size_t plane = static_cast<size_t>(inH) * inW * B;
        const T* first = src + (static_cast<size_t>(n) * groups * icb + lane0 / B) * plane;
        Rows rows;
        for (int kr = 0; kr < 3; ++kr) {
            const int ih = oh * S - padT + kr;
            if (static_cast<unsigned>(ih) < static_cast<unsigned>(inH)) {
                rows.row[kr] = first + static_cast<size_t>(ih) * inW * B;
                rows.blockStep[kr] = plane;
            } else {
                // The zero plane holds one block: every block reads its row 0.
                rows.row[kr] = zero;
                rows.blockStep[kr] = 0;
            }
        }
        const size_t ldA = static_cast<size_t>(ld), tapStride = static_cast<size_t>(icb) * B;
        float* out = A + (static_cast<size_t>(n) * outH + oh) * outW * ldA + lane0;
        // The interior never runs past the output row.
        owEnd = std::min(owEnd, outW);
        int ow = 0;
        if (owBegin >= 1 && outW >= 2)
            for (; ow < owBegin && ow + 2 <= outW; ow += 2) Columns<P, 2, true>(rows, ow, padL, inW, ldA, tapStride, out);
        if (ow >= owBegin)
            for (; ow + 4 <= owEnd; ow += 4) Columns<P, 4, false>(rows, ow, padL, inW, ldA, tapStride, out);
        for (; ow + 2 <= outW; ow += 2) Columns<P, 2, true>(rows, ow, padL, inW, ldA, tapStride, out);
        if (ow < outW) Columns<P, 1, true>(rows, ow, padL, inW, ldA, tapStride, out);
    }

private:
    struct Rows {
        const T* row[3];
        size_t blockStep[3];
    };

    // Cols output columns from ow on: per kernel row, the (Cols − 1)·S + 3
    // input pixels under them are loaded once and stored into every column
    // and tap that reads them. Checked: pixels outside the row give zeros.
    template<int P, int Cols, bool Checked>
    static inline void Columns(const Rows& rows, int ow, int padL, int inW, size_t ldA, size_t tapStride,
                               float* out) {
        constexpr int kPixels = (Cols - 1) * S + 3;
        const int iw0 = ow * S - padL;
        float* o = out + static_cast<size_t>(ow) * ldA;
        for (int kr = 0; kr < 3; ++kr) {
            V px[kPixels][P];
            for (int x = 0; x < kPixels; ++x) {
                const int iw = iw0 + x;
                if (!Checked || static_cast<unsigned>(iw) < static_cast<unsigned>(inW)) {
                    const T* at = rows.row[kr] + static_cast<size_t>(iw) * B;
                    for (int p = 0; p < P; ++p) px[x][p] = L::Load(at + p * rows.blockStep[kr]);
                } else {
                    for (int p = 0; p < P; ++p) px[x][p] = L::Zero();
                }
            }
            for (int c = 0; c < Cols; ++c)
                for (int kc = 0; kc < 3; ++kc) {
                    float* t = o + c * ldA + (kr * 3 + kc) * tapStride;
                    for (int p = 0; p < P; ++p) L::Store(t + p * B, px[c * S + kc][p]);
                }
        }
    }
};

// Any kernel size, stride and dilation, read at run time.
template<typename T, int B>
struct ImplReLayoutWithIm2col_NCScB<T, B, 0, 0, 0, 0, 0, 0> {
    using L = ExplGEMMLanes<T>;
    using V = typename L::Vec;
    static_assert(L::kBlock == B, "one pixel of a block is one lane vector");

    // Rows [oh0, oh1) of image n, input blocks [cb0, cb1): runs of four
    // blocks while four remain, then single blocks. The zero plane is not read.
    static void Invoke(int n, int oh0, int oh1, int cb0, int cb1, int inH, int inW, int icb, int groups, int outH,
                       int outW, int kh, int kw, int sh, int sw, int dh, int dw, int padT, int padB, int padL,
                       int padR, int ld, const T* zero, const T* src, float* A) {
        static_cast<void>(zero);
        for (int oh = oh0; oh < oh1; ++oh) {
            int lane0 = cb0 * B;
            if (cb1 - cb0 >= 4)
                for (; lane0 + 4 * B <= cb1 * B; lane0 += 4 * B)
                    InvokeOwTile<4, 4>(n, oh, lane0, outH, outW, inH, inW, icb, groups, kh, kw, sh, sw, dh, dw, padT,
                                       padB, padL, padR, ld, src, A);
            for (; lane0 < cb1 * B; lane0 += B)
                InvokeOwTile<4, 1>(n, oh, lane0, outH, outW, inH, inW, icb, groups, kh, kw, sh, sw, dh, dw, padT,
                                   padB, padL, padR, ld, src, A);
        }
    }

    // Output row oh of image n for the P blocks from lane lane0 on, Cols
    // output columns a step, then single columns.
    template<int Cols, int P>
    static void InvokeOwTile(int n, int oh, int lane0, int outH, int outW, int inH, int inW, int icb, int groups,
                             int kh, int kw, int sh, int sw, int dh, int dw, int padT, int padB, int padL, int padR,
                             int ld, const T* src, float* A) {
        static_cast<void>(padB), static_cast<void>(padR);
        const size_t plane = static_cast<size_t>(inH) * inW * B;
        const T* first = src + (static_cast<size_t>(n) * groups * icb + lane0 / B) * plane;
        const size_t ldA = static_cast<size_t>(ld), tapStride = static_cast<size_t>(icb) * B;
        float* out = A + (static_cast<size_t>(n) * outH + oh) * outW * ldA + lane0;
        int ow = 0;
        for (; ow + Cols <= outW; ow += Cols)
            Columns<Cols, P>(first, plane, ow, oh, inH, inW, kh, kw, sh, sw, dh, dw, padT, padL, ldA, tapStride, out);
        for (; ow < outW; ++ow)
            Columns<1, P>(first, plane, ow, oh, inH, inW, kh, kw, sh, sw, dh, dw, padT, padL, ldA, tapStride, out);
    }

private:
    template<int Cols, int P>
    static inline void Columns(const T* first, size_t plane, int ow, int oh, int inH, int inW, int kh, int kw, int sh,
                               int sw, int dh, int dw, int padT, int padL, size_t ldA, size_t tapStride, float* out) {
        float* o = out + static_cast<size_t>(ow) * ldA;
        for (int kr = 0; kr < kh; ++kr) {
            const int ih = oh * sh - padT + kr * dh;
            const bool rowInside = static_cast<unsigned>(ih) < static_cast<unsigned>(inH);
            const T* row = rowInside ? first + static_cast<size_t>(ih) * inW * B : nullptr;
            for (int kc = 0; kc < kw; ++kc) {
                const size_t column = static_cast<size_t>(kr * kw + kc) * tapStride;
                for (int c = 0; c < Cols; ++c) {
                    float* t = o + c * ldA + column;
                    const int iw = (ow + c) * sw - padL + kc * dw;
                    if (rowInside && static_cast<unsigned>(iw) < static_cast<unsigned>(inW)) {
                        const T* at = row + static_cast<size_t>(iw) * B;
                        for (int p = 0; p < P; ++p) L::Store(t + p * B, L::Load(at + p * plane));
                    } else {
                        for (int p = 0; p < P; ++p) L::Store(t + p * B, L::Zero());
                    }
                }
            }
        }
    }
};

// The bias, act and narrowing step of one block vector.
template<typename T>
struct ExplGEMMBiasLanes;

template<>
struct ExplGEMMBiasLanes<float> {
    using Bias = float32x4_t;
    static Bias LoadBias(const float* p) { return vld1q_f32(p); }
    static Bias ZeroBias() { return vdupq_n_f32(0.0f); }
    template<int Act>
    static void Finish(float* dst, const float* src, Bias bias) {
        float32x4_t v = vaddq_f32(vld1q_f32(src), bias);
        if (Act == 10) v = vmaxq_f32(v, vdupq_n_f32(0.0f));
        vst1q_f32(dst, v);
    }
};

template<>
struct ExplGEMMBiasLanes<KvFloat::Float16> {
    struct Bias {
        float32x4_t lo, hi;
    };
    static Bias LoadBias(const KvFloat::Float16* p) {
        const ExplGEMMLanes<KvFloat::Float16>::Vec v = ExplGEMMLanes<KvFloat::Float16>::Load(p);
        return {v.lo, v.hi};
    }
    static Bias ZeroBias() { return {vdupq_n_f32(0.0f), vdupq_n_f32(0.0f)}; }
    // The product narrowed to half, widened back exactly, plus the widened
    // half bias (exact in fp32 up to one rounding that the narrowing keeps
    // correct), then ReLU and the final narrowing.
    template<int Act>
    static void Narrowed(uint16_t* dst, const float* src, float32x4_t bias) {
        float32x4_t v = vaddq_f32(vcvt_f32_f16(vcvt_f16_f32(vld1q_f32(src))), bias);
        if (Act == 10) v = vmaxq_f32(v, vdupq_n_f32(0.0f));
        vst1_u16(dst, vreinterpret_u16_f16(vcvt_f16_f32(v)));
    }
    template<int Act>
    static void Finish(KvFloat::Float16* dst, const float* src, Bias bias) {
        uint16_t* bits = reinterpret_cast<uint16_t*>(dst);
        Narrowed<Act>(bits, src, bias.lo);
        Narrowed<Act>(bits + 4, src + 4, bias.hi);
    }
};

template<typename T, int B, int Act, bool HasBias>
struct ImplReLayoutWithAddBias_NSC_NCScB {
    using BL = ExplGEMMBiasLanes<T>;
    using Bias = typename BL::Bias;
    static_assert(Act == 0 || Act == 10, "ReLU is the only fused activation");

    // Pixels [p0, p0 + P) of image n, all c channels (a multiple of B): four
    // blocks a step while four remain, then two, then one; each block's bias
    // is loaded once for the P pixels, whose B lanes are stored one after the
    // other. The rows of the next pixels are prefetched.
    template<int P>
    static void InvokeCTile(int n, int p0, int HW, int c, int ldSrc, int dstBatch, const T* bias, const float* src,
                            T* dst) {
        const float* rows = src + (static_cast<size_t>(n) * HW + p0) * ldSrc;
        T* out = dst + static_cast<size_t>(n) * dstBatch + static_cast<size_t>(p0) * B;
        const size_t blockStride = static_cast<size_t>(HW) * B;
        const int blocks = c / B;
        int cb = 0;
        for (; cb + 4 <= blocks; cb += 4) Blocks<P, 4>(cb, rows, ldSrc, bias, out, blockStride);
        for (; cb + 2 <= blocks; cb += 2) Blocks<P, 2>(cb, rows, ldSrc, bias, out, blockStride);
        for (; cb < blocks; ++cb) Blocks<P, 1>(cb, rows, ldSrc, bias, out, blockStride);
    }

private:
    template<int P, int Q>
    static inline void Blocks(int cb, const float* rows, int ldSrc, const T* bias, T* out, size_t blockStride) {
        for (int p = 0; p < P; ++p)
            __builtin_prefetch(rows + static_cast<size_t>(P + p) * ldSrc + static_cast<size_t>(cb) * B, 0, 3);
        for (int q = 0; q < Q; ++q) {
            const int ch = (cb + q) * B;
            const Bias b = HasBias ? BL::LoadBias(bias + ch) : BL::ZeroBias();
            T* block = out + static_cast<size_t>(cb + q) * blockStride;
            for (int p = 0; p < P; ++p)
                BL::template Finish<Act>(block + p * B, rows + static_cast<size_t>(p) * ldSrc + ch, b);
        }
    }
};

} // namespace uarm
} // namespace kova
