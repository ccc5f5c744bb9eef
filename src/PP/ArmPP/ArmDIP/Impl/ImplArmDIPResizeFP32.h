#pragma once

// Bilinear resize of one-channel float images. Every step is a + f (b - a)
// with the multiply and the add fused (the difference rounded first):
// horizontally H = S[x] + f (S[x + 1] - S[x]), vertically D = T + g (B - T).
// So a NaN or infinite neighbour spreads even at weight 0 (0 x inf is NaN),
// and an image resized to its own size is copied, except where a sample
// lands on the right (lower) neighbour with weight 1.0 (the last column and
// row), which gives a + 1.0 (b - a), b whenever b - a is exact.
//
// The strategies, bands and tables are those of the 8-bit resize, without
// fixed-point weights; both strategies give the same bits (the unbuffered
// one rounds B before combining, as the buffered one does). Pixel pairs are
// read with exactly 8 bytes, so no row needs a private copy.

#include <cmath>
#include <cstdint>

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPResize.h"
#include "PP/ArmPP/ArmDIP/UArmDIPTypes.h"

namespace kova {
namespace uarm {

template<EArmDIPSampleKind Kind, int C>
struct ImplArmDIPResizeFP32;

template<>
struct ImplArmDIPResizeFP32<ArmDIPSampleKindBilinear, 1> {
    // Arguments are trusted here (see dip::ResizeArgumentsValid). False,
    // writing nothing, when the scratch memory cannot be had.
    static bool Invoke(ExecutionContext& context, int dstWidth, int dstHeight, int srcWidth, int srcHeight, float* dst,
                       int dstStride, const float* src, int srcStride, int threads) {
        dip::ResizeScratch<int, dip::kResizeTableInline> xIndex(context, size_t(dstWidth));
        dip::ResizeScratch<int, dip::kResizeTableInline> yIndex(context, size_t(dstHeight));
        dip::ResizeScratch<float, dip::kResizeTableInline> xFraction(context, size_t(dstWidth));
        dip::ResizeScratch<float, dip::kResizeTableInline> yFraction(context, size_t(dstHeight));
        if (!xIndex.Data() || !yIndex.Data() || !xFraction.Data() || !yFraction.Data()) return false;
        dip::BuildResizeCoordinates(dstWidth, srcWidth, false, xIndex.Data(), xFraction.Data());
        dip::BuildResizeCoordinates(dstHeight, srcHeight, true, yIndex.Data(), yFraction.Data());
        if (dip::ResizeWithoutBuffer(srcWidth, srcHeight, dstHeight)) {
            return ExecuteWithoutBuffer(context, dstWidth, dstHeight, srcWidth, srcHeight, xIndex.Data(),
                                        yIndex.Data(), xFraction.Data(), yFraction.Data(), dst, dstStride, src,
                                        srcStride, threads);
        }
        return ExecuteWithBuffer(context, dstWidth, dstHeight, srcWidth, srcHeight, xIndex.Data(), yIndex.Data(),
                                 xFraction.Data(), yFraction.Data(), dst, dstStride, src, srcStride, threads);
    }

    static bool ExecuteWithBuffer(ExecutionContext& context, int dstWidth, int dstHeight, int srcWidth, int srcHeight,
                                  const int* xIndex, const int* yIndex, const float* xFraction, const float* yFraction,
                                  float* dst, int dstStride, const float* src, int srcStride, int threads) {
        const size_t slice = size_t(dstWidth);
        const size_t entries = slice * size_t(dip::ResizeWorkerSlots(threads));
        dip::ResizeScratch<float, dip::kResizeRowBufferInlineF32> buffer0(context, entries);
        dip::ResizeScratch<float, dip::kResizeRowBufferInlineF32> buffer1(context, entries);
        if (!buffer0.Data() || !buffer1.Data()) return false;
        float* buffers[2] = {buffer0.Data(), buffer1.Data()};
        dip::ForEachResizeBand(dstHeight, threads, [&](int first, int end) {
            const size_t slot = size_t(dip::ResizeWorkerSlot()) * slice;
            float* slices[2] = {buffers[0] + slot, buffers[1] + slot};
            int held[2] = {-1, -1};
            auto resample = [&](int row) {
                if (held[row & 1] == row) return;
                ResizeAlongX(srcWidth, dstWidth, xIndex, xFraction, slices[row & 1],
                             dip::ResizeRowAt(src, srcStride, row));
                held[row & 1] = row;
            };
            for (int i = first; i < end; ++i) {
                const int t = yIndex[i], b = dip::ResizeLowerRow(t, srcHeight);
                resample(t);
                resample(b);
                ResizeAlongY(dstWidth, slices[t & 1], slices[b & 1], yFraction[i], dip::ResizeRowAt(dst, dstStride, i));
            }
        });
        return true;
    }

    static bool ExecuteWithoutBuffer(ExecutionContext&, int dstWidth, int dstHeight, int srcWidth, int srcHeight,
                                     const int* xIndex, const int* yIndex, const float* xFraction,
                                     const float* yFraction, float* dst, int dstStride, const float* src,
                                     int srcStride, int threads) {
        KV_CHECK(srcWidth > 1);
        dip::ForEachResizeBand(dstHeight, threads, [&](int first, int end) {
            for (int i = first; i < end; ++i) {
                const int t = yIndex[i], b = dip::ResizeLowerRow(t, srcHeight);
                const float* rowT = dip::ResizeRowAt(src, srcStride, t);
                const float* rowB = dip::ResizeRowAt(src, srcStride, b);
                float* d = dip::ResizeRowAt(dst, dstStride, i);
                const float g = yFraction[i];
                const float32x4_t gv = vdupq_n_f32(g);
                int j = 0;
                if (dstWidth > 3) {
                    for (; j + 4 <= dstWidth; j += 4) {
                        const float32x4_t f = vld1q_f32(xFraction + j);
                        const float32x4_t top = Resample4(rowT, xIndex + j, f);
                        const float32x4_t bottom = Resample4(rowB, xIndex + j, f);
                        vst1q_f32(d + j, vfmaq_f32(top, gv, vsubq_f32(bottom, top)));
                    }
                }
                for (; j < dstWidth; ++j) {
                    const float top = Resample1(rowT, xIndex[j], xFraction[j]);
                    const float bottom = Resample1(rowB, xIndex[j], xFraction[j]);
                    d[j] = std::fma(g, bottom - top, top);
                }
            }
        });
        return true;
    }

    // The horizontal pass of one source row into one row-buffer slice.
    static void ResizeAlongX(int srcWidth, int dstWidth, const int* xIndex, const float* xFraction, float* out,
                             const float* srcRow) {
        if (srcWidth == 1) {
            for (int j = 0; j < dstWidth; ++j) out[j] = srcRow[0];
            return;
        }
        int j = 0;
        for (; j + 8 <= dstWidth; j += 8) {
            vst1q_f32(out + j, Resample4(srcRow, xIndex + j, vld1q_f32(xFraction + j)));
            vst1q_f32(out + j + 4, Resample4(srcRow, xIndex + j + 4, vld1q_f32(xFraction + j + 4)));
        }
        for (; j + 2 <= dstWidth; j += 2) {
            const float32x2x2_t lr = vuzp_f32(vld1_f32(srcRow + xIndex[j]), vld1_f32(srcRow + xIndex[j + 1]));
            vst1_f32(out + j, vfma_f32(lr.val[0], vld1_f32(xFraction + j), vsub_f32(lr.val[1], lr.val[0])));
        }
        for (; j < dstWidth; ++j) out[j] = Resample1(srcRow, xIndex[j], xFraction[j]);
    }

    // The vertical pass of one destination row.
    static void ResizeAlongY(int width, const float* upper, const float* lower, float g, float* out) {
        const float32x4_t gv = vdupq_n_f32(g);
        int k = 0;
        for (; k + 4 <= width; k += 4) {
            const float32x4_t top = vld1q_f32(upper + k);
            vst1q_f32(out + k, vfmaq_f32(top, gv, vsubq_f32(vld1q_f32(lower + k), top)));
        }
        for (; k < width; ++k) out[k] = std::fma(g, lower[k] - upper[k], upper[k]);
    }

private:
    static float Resample1(const float* s, int x, float f) { return std::fma(f, s[x + 1] - s[x], s[x]); }

    // Four columns: each pixel pair is one 8-byte load, regrouped into the
    // left and the right values.
    static float32x4_t Resample4(const float* s, const int* x, float32x4_t f) {
        const float32x4_t p01 = vcombine_f32(vld1_f32(s + x[0]), vld1_f32(s + x[1]));
        const float32x4_t p23 = vcombine_f32(vld1_f32(s + x[2]), vld1_f32(s + x[3]));
        const float32x4x2_t lr = vuzpq_f32(p01, p23);
        return vfmaq_f32(lr.val[0], f, vsubq_f32(lr.val[1], lr.val[0]));
    }
};

} // namespace uarm
} // namespace kova
