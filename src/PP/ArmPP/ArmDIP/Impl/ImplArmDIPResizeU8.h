#pragma once

// Bilinear resize of interleaved 8-bit images of C = 1 .. 4 channels in fixed
// point. A source row is resampled horizontally into 16-bit values
//   R[j C + c] = (S[x C + c] a0[j] + S[(x + 1) C + c] a1[j]) >> 4
// (128 p for a pixel p at full weight, below 32768), and a destination row is
// combined vertically from its upper and lower resampled rows as
//   D[k] = (((R0[k] b0[i]) >> 16) + ((R1[k] b1[i]) >> 16) + 2) >> 2.
// The buffered strategy keeps the last two resampled rows of each worker in
// its row-buffer slices and reuses them between consecutive destination rows;
// the unbuffered one resamples both source rows of every destination row in
// small column spans and touches no row buffer.
//
// The vector path loads every pixel pair with one 8-byte load, which reads up
// to 4 bytes past the right-hand pixel; inside the image those bytes belong
// to the next row, so the last source row is read from a private copy with 4
// bytes of slack.

#include <cstdint>
#include <cstring>

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPResize.h"
#include "PP/ArmPP/ArmDIP/UArmDIPTypes.h"

namespace kova {
namespace uarm {

template<EArmDIPSampleKind Kind, int C>
struct ImplArmDIPResizeU8;

template<int C>
struct ImplArmDIPResizeU8<ArmDIPSampleKindBilinear, C> {
    static_assert(C >= 1 && C <= 4, "one to four channels");

    // Arguments are trusted here (see dip::ResizeArgumentsValid). False,
    // writing nothing, when the scratch memory cannot be had.
    static bool Invoke(ExecutionContext& context, int dstWidth, int dstHeight, int srcWidth, int srcHeight,
                       unsigned char* dst, int dstStride, const unsigned char* src, int srcStride, int threads) {
        dip::ResizeScratch<int, dip::kResizeTableInline> xIndex(context, size_t(dstWidth));
        dip::ResizeScratch<int, dip::kResizeTableInline> yIndex(context, size_t(dstHeight));
        dip::ResizeScratch<uint16_t, dip::kResizeTableInline> alpha0(context, size_t(dstWidth));
        dip::ResizeScratch<uint16_t, dip::kResizeTableInline> alpha1(context, size_t(dstWidth));
        dip::ResizeScratch<int16_t, dip::kResizeTableInline> beta0(context, size_t(dstHeight));
        dip::ResizeScratch<int16_t, dip::kResizeTableInline> beta1(context, size_t(dstHeight));
        dip::ResizeScratch<float, dip::kResizeTableInline> xFraction(context, size_t(dstWidth));
        dip::ResizeScratch<float, dip::kResizeTableInline> yFraction(context, size_t(dstHeight));
        if (!xIndex.Data() || !yIndex.Data() || !alpha0.Data() || !alpha1.Data() || !beta0.Data() || !beta1.Data() ||
            !xFraction.Data() || !yFraction.Data())
            return false;
        dip::BuildResizeCoordinates(dstWidth, srcWidth, false, xIndex.Data(), xFraction.Data());
        dip::BuildResizeCoordinates(dstHeight, srcHeight, true, yIndex.Data(), yFraction.Data());
        dip::BuildResizeWeights(xFraction.Data(), dstWidth, alpha0.Data(), alpha1.Data());
        dip::BuildResizeWeights(yFraction.Data(), dstHeight, beta0.Data(), beta1.Data());
        if (dip::ResizeWithoutBuffer(srcWidth, srcHeight, dstHeight)) {
            return ExecuteWithoutBuffer(context, dstWidth, dstHeight, srcWidth, srcHeight, xIndex.Data(), yIndex.Data(),
                                 alpha0.Data(), alpha1.Data(), beta0.Data(), beta1.Data(), dst, dstStride, src,
                                 srcStride, threads);
        }
        return ExecuteWithBuffer(context, dstWidth, dstHeight, srcWidth, srcHeight, xIndex.Data(), yIndex.Data(),
                                 alpha0.Data(), alpha1.Data(), beta0.Data(), beta1.Data(), dst, dstStride, src,
                                 srcStride, threads);
    }

    static bool ExecuteWithBuffer(ExecutionContext& context, int dstWidth, int dstHeight, int srcWidth, int srcHeight,
                                  const int* xIndex, const int* yIndex, const uint16_t* alpha0, const uint16_t* alpha1,
                                  const int16_t* beta0, const int16_t* beta1, unsigned char* dst, int dstStride,
                                  const unsigned char* src, int srcStride, int threads) {
        const size_t sliceEntries = size_t(dstWidth) * C;
        const size_t entries = sliceEntries * size_t(dip::ResizeWorkerSlots(threads));
        dip::ResizeScratch<int16_t, dip::kResizeRowBufferInlineU8> buffer0(context, entries);
        dip::ResizeScratch<int16_t, dip::kResizeRowBufferInlineU8> buffer1(context, entries);
        LastRow lastRow(context, srcWidth, srcHeight, src, srcStride);
        if (!buffer0.Data() || !buffer1.Data() || !lastRow.Copied()) return false;
        int16_t* buffers[2] = {buffer0.Data(), buffer1.Data()};
        dip::ForEachResizeBand(dstHeight, threads, [&](int first, int end) {
            const size_t slot = size_t(dip::ResizeWorkerSlot()) * sliceEntries;
            int16_t* slices[2] = {buffers[0] + slot, buffers[1] + slot};
            int held[2] = {-1, -1};
            auto resample = [&](int row) {
                if (held[row & 1] == row) return;
                ResizeAlongX(srcWidth, dstWidth, xIndex, alpha0, alpha1, slices[row & 1], lastRow.Row(row));
                held[row & 1] = row;
            };
            for (int i = first; i < end; ++i) {
                const int t = yIndex[i], b = dip::ResizeLowerRow(t, srcHeight);
                resample(t);
                resample(b);
                ResizeAlongY(int(sliceEntries), slices[t & 1], slices[b & 1], beta0[i], beta1[i],
                             dip::ResizeRowAt(dst, dstStride, i));
            }
        });
        return true;
    }

    static bool ExecuteWithoutBuffer(ExecutionContext& context, int dstWidth, int dstHeight, int srcWidth,
                                     int srcHeight, const int* xIndex, const int* yIndex, const uint16_t* alpha0,
                                     const uint16_t* alpha1, const int16_t* beta0, const int16_t* beta1,
                                     unsigned char* dst, int dstStride, const unsigned char* src, int srcStride,
                                     int threads) {
        KV_CHECK(srcWidth > 1);
        LastRow lastRow(context, srcWidth, srcHeight, src, srcStride);
        if (!lastRow.Copied()) return false;
        dip::ForEachResizeBand(dstHeight, threads, [&](int first, int end) {
            int16_t upper[kSpan * C], lower[kSpan * C];
            for (int i = first; i < end; ++i) {
                const int t = yIndex[i], b = dip::ResizeLowerRow(t, srcHeight);
                const unsigned char* rowT = lastRow.Row(t);
                const unsigned char* rowB = lastRow.Row(b);
                unsigned char* d = dip::ResizeRowAt(dst, dstStride, i);
                for (int j = 0; j < dstWidth; j += kSpan) {
                    const int j1 = std::min(j + kSpan, dstWidth);
                    ResampleColumns(j, j1, xIndex, alpha0, alpha1, upper, rowT);
                    ResampleColumns(j, j1, xIndex, alpha0, alpha1, lower, rowB);
                    ResizeAlongY((j1 - j) * C, upper, lower, beta0[i], beta1[i], d + j * C);
                }
            }
        });
        return true;
    }

    // The horizontal pass of one source row into one row-buffer slice.
    static void ResizeAlongX(int srcWidth, int dstWidth, const int* xIndex, const uint16_t* alpha0,
                             const uint16_t* alpha1, int16_t* out, const unsigned char* srcRow) {
        if (srcWidth == 1) {
            // Every column samples the single source column at full weight.
            for (int c = 0; c < C; ++c) {
                const int16_t v = int16_t((int32_t(srcRow[c]) * alpha0[0]) >> 4);
                for (int j = 0; j < dstWidth; ++j) out[j * C + c] = v;
            }
            return;
        }
        ResampleColumns(0, dstWidth, xIndex, alpha0, alpha1, out, srcRow);
    }

    // The vertical pass of `entries` values of one destination row.
    static void ResizeAlongY(int entries, const int16_t* upper, const int16_t* lower, int16_t beta0, int16_t beta1,
                             unsigned char* out) {
        // vqdmulh gives (2 v w) >> 16; one more shift makes it (v w) >> 16
        // (no saturation: 2 x 32655 x 2049 < 2^31). Both halves accumulate
        // onto the rounding constant 2; the sum lies in 2 .. 1022, so a
        // narrowing shift by 2 gives the byte.
        const int16x8_t w0 = vdupq_n_s16(beta0), w1 = vdupq_n_s16(beta1), two = vdupq_n_s16(2);
        int k = 0;
        for (; k + 8 <= entries; k += 8) {
            int16x8_t sum = vsraq_n_s16(two, vqdmulhq_s16(vld1q_s16(upper + k), w0), 1);
            sum = vsraq_n_s16(sum, vqdmulhq_s16(vld1q_s16(lower + k), w1), 1);
            vst1_u8(out + k, vshrn_n_u16(vreinterpretq_u16_s16(sum), 2));
        }
        for (; k < entries; ++k) {
            const int32_t v = (((int32_t(upper[k]) * beta0) >> 16) + ((int32_t(lower[k]) * beta1) >> 16) + 2) >> 2;
            out[k] = static_cast<unsigned char>(v);
        }
    }

private:
    // Destination columns per span of the unbuffered strategy.
    static constexpr int kSpan = 32;

    // The last source row, copied with slack for the 8-byte pair loads; the
    // other rows are read in place. Not Copied() when the scratch memory
    // cannot be had.
    class LastRow {
    public:
        LastRow(ExecutionContext& context, int srcWidth, int srcHeight, const unsigned char* src, int srcStride)
            : mCopy(context, size_t(srcWidth) * C + dip::kResizeLastRowSlack), mpSrc(src), mStride(srcStride),
              mLast(srcHeight - 1) {
            if (!Copied()) return;
            std::memcpy(mCopy.Data(), dip::ResizeRowAt(src, srcStride, mLast), size_t(srcWidth) * C);
            std::memset(mCopy.Data() + size_t(srcWidth) * C, 0, dip::kResizeLastRowSlack);
        }
        bool Copied() const { return mCopy.Data() != nullptr; }
        const unsigned char* Row(int row) {
            return row == mLast ? mCopy.Data() : dip::ResizeRowAt(mpSrc, mStride, row);
        }

    private:
        dip::ResizeScratch<unsigned char, dip::kResizeLastRowInline> mCopy;
        const unsigned char* mpSrc;
        int mStride;
        int mLast;
    };

    static int16_t ScalarEntry(const unsigned char* s, int x, int c, uint16_t a0, uint16_t a1) {
        return int16_t((int32_t(s[x * C + c]) * a0 + int32_t(s[(x + 1) * C + c]) * a1) >> 4);
    }

    // Destination columns j0 .. j1 - 1 of a source row of at least two
    // columns; column j goes to out[(j - j0) C ...].
    static void ResampleColumns(int j0, int j1, const int* xIndex, const uint16_t* alpha0, const uint16_t* alpha1,
                                int16_t* out, const unsigned char* s) {
        int j = j0;
        if constexpr (C == 1) {
            for (; j + 8 <= j1; j += 8) {
                uint8_t left[8], right[8];
                for (int q = 0; q < 8; ++q) {
                    left[q] = s[xIndex[j + q]];
                    right[q] = s[xIndex[j + q] + 1];
                }
                const uint16x8_t l = vmovl_u8(vld1_u8(left)), r = vmovl_u8(vld1_u8(right));
                const uint16x8_t w0 = vld1q_u16(alpha0 + j), w1 = vld1q_u16(alpha1 + j);
                uint32x4_t lo = vmull_u16(vget_low_u16(l), vget_low_u16(w0));
                uint32x4_t hi = vmull_u16(vget_high_u16(l), vget_high_u16(w0));
                lo = vmlal_u16(lo, vget_low_u16(r), vget_low_u16(w1));
                hi = vmlal_u16(hi, vget_high_u16(r), vget_high_u16(w1));
                vst1q_s16(out + (j - j0), vreinterpretq_s16_u16(vcombine_u16(vshrn_n_u32(lo, 4), vshrn_n_u32(hi, 4))));
            }
        } else if constexpr (C == 2) {
            // Two columns per step: their left pairs and right pairs regrouped.
            for (; j + 2 <= j1; j += 2) {
                const uint32x2_t p0 = vreinterpret_u32_u16(vget_low_u16(vmovl_u8(vld1_u8(s + xIndex[j] * 2))));
                const uint32x2_t p1 = vreinterpret_u32_u16(vget_low_u16(vmovl_u8(vld1_u8(s + xIndex[j + 1] * 2))));
                const uint32x2x2_t lr = vzip_u32(p0, p1); // [left j, left j+1], [right j, right j+1]
                const uint16_t w0s[4] = {alpha0[j], alpha0[j], alpha0[j + 1], alpha0[j + 1]};
                const uint16_t w1s[4] = {alpha1[j], alpha1[j], alpha1[j + 1], alpha1[j + 1]};
                uint32x4_t acc = vmull_u16(vreinterpret_u16_u32(lr.val[0]), vld1_u16(w0s));
                acc = vmlal_u16(acc, vreinterpret_u16_u32(lr.val[1]), vld1_u16(w1s));
                vst1_s16(out + (j - j0) * 2, vreinterpret_s16_u16(vshrn_n_u32(acc, 4)));
            }
        } else {
            // Four lanes per pixel; for C = 3 the fourth lane spills into the
            // next column's first entry, which that column then overwrites,
            // so the span's last column goes the scalar way.
            const int vectorEnd = C == 4 ? j1 : j1 - 1;
            for (; j < vectorEnd; ++j) {
                const uint16x8_t p = vmovl_u8(vld1_u8(s + xIndex[j] * C));
                const uint16x4_t left = vget_low_u16(p);
                const uint16x4_t right = C == 4 ? vget_high_u16(p) : vget_low_u16(vextq_u16(p, p, 3));
                uint32x4_t acc = vmull_n_u16(left, alpha0[j]);
                acc = vmlal_n_u16(acc, right, alpha1[j]);
                vst1_s16(out + (j - j0) * C, vreinterpret_s16_u16(vshrn_n_u32(acc, 4)));
            }
        }
        for (; j < j1; ++j)
            for (int c = 0; c < C; ++c) out[(j - j0) * C + c] = ScalarEntry(s, xIndex[j], c, alpha0[j], alpha1[j]);
    }
};

} // namespace uarm
} // namespace kova
