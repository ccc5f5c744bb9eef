#pragma once

// Bilinear resize of a map of C float scores per pixel (channels last),
// reduced per destination pixel to the index of its highest score (arg-max,
// one byte) or to that score (max value, one float). Score k of a destination
// pixel is interpolated as in the float resize, a + f (b - a) with the
// multiply and the add fused:
//   T_k = S_t[x C + k] + f (S_t[x1 C + k] - S_t[x C + k]), B_k likewise from
//   row b, v_k = T_k + g (B_k - T_k),
// with x1 = min(x + 1, srcWidth - 1) and b = min(t + 1, srcHeight - 1), so a
// source of one column or one row is read within its pixels.
//
// The reductions start from the lowest finite float: the arg-max keeps the
// first (lowest) index of a strictly higher score, so ties give the lower
// channel, a NaN never wins and a pixel whose scores are all NaN (or C < 1)
// gets 0; the byte written is the index mod 256, with 2 and 4 exchanged on
// request. The max value ignores NaN scores; C < 1 gives the lowest float.
//
// The strategies, tables and bands are those of the other resizes, except
// that a single source column does not force the buffered strategy here.
// Both strategies round B before combining, so they give the same bits.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmBLAS/Impl/RegisterTranspose.h"
#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPResize.h"
#include "PP/ArmPP/ArmDIP/UArmDIPTypes.h"

namespace kova {
namespace uarm {

namespace dip {

// The per-worker score arrays (four pixels of C scores each) stay inline up
// to four pixels of 128 scores on one worker.
constexpr size_t kResizeScoreInline = 4 * 128;
constexpr float kLowestScore = -3.4028235e38f;

// The arguments of a score-map resize before it touches memory: sizes and
// threads of at least 1, both images present, strides in whole elements that
// hold a row (C < 1 reads no source), and a row of C scores per destination
// pixel that an image row could hold (the buffered strategy keeps such rows
// per worker). Products are formed in 64 bits.
inline bool ResizeScoresArgumentsValid(int dstWidth, int dstHeight, int srcWidth, int srcHeight, int channels,
                                       int dstElementBytes, const void* dst, int dstStride, const float* src,
                                       int srcStride, int threads) {
    if (dstWidth < 1 || dstHeight < 1 || srcWidth < 1 || srcHeight < 1 || threads < 1) return false;
    if (dst == nullptr || src == nullptr) return false;
    const int64_t scores = std::max(channels, 0);
    if (int64_t{dstStride} < int64_t{dstWidth} * dstElementBytes || dstStride % dstElementBytes != 0) return false;
    if (int64_t{srcStride} < int64_t{srcWidth} * scores * 4 || srcStride % 4 != 0) return false;
    return int64_t{dstWidth} * scores * 4 <= std::numeric_limits<int32_t>::max();
}

// The C interpolated scores of one destination pixel from its four source
// pixels (upper left, upper right, lower left, lower right).
inline void InterpolateScores(int channels, const float* ul, const float* ur, const float* ll, const float* lr, float f,
                              float g, float* out) {
    const float32x4_t fv = vdupq_n_f32(f), gv = vdupq_n_f32(g);
    int k = 0;
    for (; k + 4 <= channels; k += 4) {
        const float32x4_t a = vld1q_f32(ul + k), c = vld1q_f32(ll + k);
        const float32x4_t top = vfmaq_f32(a, fv, vsubq_f32(vld1q_f32(ur + k), a));
        const float32x4_t bottom = vfmaq_f32(c, fv, vsubq_f32(vld1q_f32(lr + k), c));
        vst1q_f32(out + k, vfmaq_f32(top, gv, vsubq_f32(bottom, top)));
    }
    for (; k < channels; ++k) {
        const float top = std::fma(f, ur[k] - ul[k], ul[k]);
        const float bottom = std::fma(f, lr[k] - ll[k], ll[k]);
        out[k] = std::fma(g, bottom - top, top);
    }
}

// The horizontal pass of one source row into a row-buffer slice of dstWidth
// pixels of C scores.
inline void ResampleScoreRow(int srcWidth, int dstWidth, int channels, const int* xIndex, const float* xFraction,
                             const float* srcRow, float* out) {
    for (int j = 0; j < dstWidth; ++j) {
        const int x = xIndex[j], x1 = std::min(x + 1, srcWidth - 1);
        const float* left = srcRow + int64_t{x} * channels;
        const float* right = srcRow + int64_t{x1} * channels;
        float* o = out + int64_t{j} * channels;
        const float f = xFraction[j];
        const float32x4_t fv = vdupq_n_f32(f);
        int k = 0;
        for (; k + 4 <= channels; k += 4) {
            const float32x4_t a = vld1q_f32(left + k);
            vst1q_f32(o + k, vfmaq_f32(a, fv, vsubq_f32(vld1q_f32(right + k), a)));
        }
        for (; k < channels; ++k) o[k] = std::fma(f, right[k] - left[k], left[k]);
    }
}

// The vertical combination of one pixel's C scores from its two slices.
inline void CombineScores(int channels, const float* upper, const float* lower, float g, float* out) {
    const float32x4_t gv = vdupq_n_f32(g);
    int k = 0;
    for (; k + 4 <= channels; k += 4) {
        const float32x4_t top = vld1q_f32(upper + k);
        vst1q_f32(out + k, vfmaq_f32(top, gv, vsubq_f32(vld1q_f32(lower + k), top)));
    }
    for (; k < channels; ++k) out[k] = std::fma(g, lower[k] - upper[k], upper[k]);
}

// The arg-max byte of C scores.
inline uint8_t ArgMaxByte(int channels, const float* v, bool swapTwoAndFour) {
    float best = kLowestScore;
    int index = 0;
    for (int k = 0; k < channels; ++k) {
        if (v[k] > best) best = v[k], index = k;
    }
    const uint8_t byte = static_cast<uint8_t>(index);
    if (swapTwoAndFour && (byte == 2 || byte == 4)) return static_cast<uint8_t>(6 - byte);
    return byte;
}

// The arg-max bytes of four pixels side by side, as ArgMaxByte gives them:
// each pixel takes a lane and walks its channels in order, a strictly higher
// score taking the index, so ties, NaN and the start from the lowest float
// are the scalar rule's; a compare and two selects a channel replace the
// scalar loop's data-dependent branch. rows(k, r) gives channels k .. k + 3
// of pixel p in r[p] (transposed here, so that one compare serves channel k
// of every pixel); lanes(k) gives channel k of the four pixels.
template<typename Rows, typename Lanes>
inline void ArgMaxLanes4(int channels, const Rows& rows, const Lanes& lanes, bool swapTwoAndFour, uint8_t* out) {
    float32x4_t best = vdupq_n_f32(kLowestScore);
    uint32x4_t index = vdupq_n_u32(0), channel = vdupq_n_u32(0);
    const uint32x4_t one = vdupq_n_u32(1);
    const auto step = [&](float32x4_t scores) {
        const uint32x4_t higher = vcgtq_f32(scores, best);
        best = vbslq_f32(higher, scores, best);
        index = vbslq_u32(higher, channel, index);
        channel = vaddq_u32(channel, one);
    };
    int k = 0;
    for (; k + 4 <= channels; k += 4) {
        float32x4_t r[4];
        rows(k, r);
        uint32x4_t t[4];
        for (int p = 0; p < 4; ++p) t[p] = vreinterpretq_u32_f32(r[p]);
        transpose::Transpose4x4(t);
        for (int q = 0; q < 4; ++q) step(vreinterpretq_f32_u32(t[q]));
    }
    for (; k < channels; ++k) step(lanes(k));
    // The low byte of each index: the index mod 256.
    const uint16x4_t index16 = vmovn_u32(index);
    uint8_t bytes[8];
    vst1_u8(bytes, vmovn_u16(vcombine_u16(index16, index16)));
    for (int p = 0; p < 4; ++p) {
        const uint8_t byte = bytes[p];
        out[p] = swapTwoAndFour && (byte == 2 || byte == 4) ? static_cast<uint8_t>(6 - byte) : byte;
    }
}

// Four pixels whose C scores follow each other in v (pixel p's from v + p C).
inline void ArgMaxBytes4(int channels, const float* v, bool swapTwoAndFour, uint8_t* out) {
    const size_t c = size_t(channels);
    ArgMaxLanes4(
        channels,
        [&](int k, float32x4_t (&r)[4]) {
            for (int p = 0; p < 4; ++p) r[p] = vld1q_f32(v + p * c + k);
        },
        [&](int k) {
            const float lanes[4] = {v[k], v[c + k], v[2 * c + k], v[3 * c + k]};
            return vld1q_f32(lanes);
        },
        swapTwoAndFour, out);
}

// Four pixels combined from their slices as CombineScores does (pixel p's
// scores from upper + p C and lower + p C), reduced as they are combined.
inline void CombineArgMaxBytes4(int channels, const float* upper, const float* lower, float g, bool swapTwoAndFour,
                                uint8_t* out) {
    const size_t c = size_t(channels);
    const float32x4_t gv = vdupq_n_f32(g);
    ArgMaxLanes4(
        channels,
        [&](int k, float32x4_t (&r)[4]) {
            for (int p = 0; p < 4; ++p) {
                const float32x4_t top = vld1q_f32(upper + p * c + k);
                r[p] = vfmaq_f32(top, gv, vsubq_f32(vld1q_f32(lower + p * c + k), top));
            }
        },
        [&](int k) {
            const float tops[4] = {upper[k], upper[c + k], upper[2 * c + k], upper[3 * c + k]};
            const float bottoms[4] = {lower[k], lower[c + k], lower[2 * c + k], lower[3 * c + k]};
            const float32x4_t top = vld1q_f32(tops);
            return vfmaq_f32(top, gv, vsubq_f32(vld1q_f32(bottoms), top));
        },
        swapTwoAndFour, out);
}

// The highest of C scores, NaNs ignored: 4-lane maxima, then the rest.
inline float MaxScore(int channels, const float* v) {
    float32x4_t best4 = vdupq_n_f32(kLowestScore);
    int k = 0;
    for (; k + 4 <= channels; k += 4) best4 = vmaxnmq_f32(best4, vld1q_f32(v + k));
    float best = std::fmax(std::fmax(vgetq_lane_f32(best4, 0), vgetq_lane_f32(best4, 1)),
                           std::fmax(vgetq_lane_f32(best4, 2), vgetq_lane_f32(best4, 3)));
    for (; k < channels; ++k) best = std::fmax(best, v[k]);
    return best;
}

// The resize of C scores per pixel. A destination row goes four pixels at a
// time to the reduction, the rest pixel by pixel: Reduce::Pixel(C, scores)
// and Reduce::Pixels4(C, scores, destination) take scores one pixel after
// another in a per-worker array of 4 C floats; the buffered strategy hands
// four pixels' slices instead, to Reduce::Combined4(C, upper, lower, g,
// that array, destination), which combines them as CombineScores does.
template<typename Reduce, typename TDst>
struct ResizeScores {
    // False, writing nothing, when the scratch memory cannot be had.
    static bool Invoke(ExecutionContext& context, const Reduce& reduce, int dstWidth, int dstHeight, int srcWidth,
                       int srcHeight, int channels, TDst* dst, int dstStride, const float* src, int srcStride,
                       int threads) {
        ResizeScratch<int, kResizeTableInline> xIndex(context, size_t(dstWidth));
        ResizeScratch<int, kResizeTableInline> yIndex(context, size_t(dstHeight));
        ResizeScratch<float, kResizeTableInline> xFraction(context, size_t(dstWidth));
        ResizeScratch<float, kResizeTableInline> yFraction(context, size_t(dstHeight));
        if (!xIndex.Data() || !yIndex.Data() || !xFraction.Data() || !yFraction.Data()) return false;
        BuildResizeCoordinates(dstWidth, srcWidth, false, xIndex.Data(), xFraction.Data());
        BuildResizeCoordinates(dstHeight, srcHeight, true, yIndex.Data(), yFraction.Data());
        channels = std::max(channels, 0);
        if (static_cast<double>(srcHeight) / dstHeight > 1.25) {
            return ExecuteWithoutBuffer(context, reduce, dstWidth, dstHeight, srcWidth, srcHeight, channels,
                                        xIndex.Data(), yIndex.Data(), xFraction.Data(), yFraction.Data(), dst,
                                        dstStride, src, srcStride, threads);
        }
        return ExecuteWithBuffer(context, reduce, dstWidth, dstHeight, srcWidth, srcHeight, channels, xIndex.Data(),
                                 yIndex.Data(), xFraction.Data(), yFraction.Data(), dst, dstStride, src, srcStride,
                                 threads);
    }

    static bool ExecuteWithBuffer(ExecutionContext& context, const Reduce& reduce, int dstWidth, int dstHeight,
                                  int srcWidth, int srcHeight, int channels, const int* xIndex, const int* yIndex,
                                  const float* xFraction, const float* yFraction, TDst* dst, int dstStride,
                                  const float* src, int srcStride, int threads) {
        const size_t slice = size_t(dstWidth) * size_t(channels);
        const size_t workers = size_t(ResizeWorkerSlots(threads));
        ResizeScratch<float, kResizeRowBufferInlineF32> buffer0(context, slice * workers);
        ResizeScratch<float, kResizeRowBufferInlineF32> buffer1(context, slice * workers);
        ResizeScratch<float, kResizeScoreInline> scores(context, 4 * size_t(channels) * workers);
        if (!buffer0.Data() || !buffer1.Data() || !scores.Data()) return false;
        float* buffers[2] = {buffer0.Data(), buffer1.Data()};
        ForEachResizeBand(dstHeight, threads, [&](int first, int end) {
            const size_t slot = size_t(ResizeWorkerSlot());
            float* slices[2] = {buffers[0] + slot * slice, buffers[1] + slot * slice};
            float* v = scores.Data() + slot * 4 * size_t(channels);
            int held[2] = {-1, -1};
            auto resample = [&](int row) {
                if (held[row & 1] == row) return;
                ResampleScoreRow(srcWidth, dstWidth, channels, xIndex, xFraction, ResizeRowAt(src, srcStride, row),
                                 slices[row & 1]);
                held[row & 1] = row;
            };
            for (int i = first; i < end; ++i) {
                const int t = yIndex[i], b = ResizeLowerRow(t, srcHeight);
                resample(t);
                resample(b);
                TDst* d = ResizeRowAt(dst, dstStride, i);
                const float* upper = slices[t & 1];
                const float* lower = slices[b & 1];
                int j = 0;
                for (; j + 4 <= dstWidth; j += 4)
                    reduce.Combined4(channels, upper + size_t(j) * channels, lower + size_t(j) * channels, yFraction[i],
                                     v, d + j);
                for (; j < dstWidth; ++j) {
                    CombineScores(channels, upper + size_t(j) * channels, lower + size_t(j) * channels, yFraction[i],
                                  v);
                    d[j] = reduce.Pixel(channels, v);
                }
            }
        });
        return true;
    }

    static bool ExecuteWithoutBuffer(ExecutionContext& context, const Reduce& reduce, int dstWidth, int dstHeight,
                                     int srcWidth, int srcHeight, int channels, const int* xIndex, const int* yIndex,
                                     const float* xFraction, const float* yFraction, TDst* dst, int dstStride,
                                     const float* src, int srcStride, int threads) {
        const size_t workers = size_t(ResizeWorkerSlots(threads));
        ResizeScratch<float, kResizeScoreInline> scores(context, 4 * size_t(channels) * workers);
        if (!scores.Data()) return false;
        ForEachResizeBand(dstHeight, threads, [&](int first, int end) {
            float* v = scores.Data() + size_t(ResizeWorkerSlot()) * 4 * size_t(channels);
            for (int i = first; i < end; ++i) {
                const int t = yIndex[i], b = ResizeLowerRow(t, srcHeight);
                const float* rowT = ResizeRowAt(src, srcStride, t);
                const float* rowB = ResizeRowAt(src, srcStride, b);
                TDst* d = ResizeRowAt(dst, dstStride, i);
                const auto interpolate = [&](int j, float* out) {
                    const int64_t x = xIndex[j], x1 = std::min(xIndex[j] + 1, srcWidth - 1);
                    InterpolateScores(channels, rowT + x * channels, rowT + x1 * channels, rowB + x * channels,
                                      rowB + x1 * channels, xFraction[j], yFraction[i], out);
                };
                int j = 0;
                for (; j + 4 <= dstWidth; j += 4) {
                    for (int p = 0; p < 4; ++p) interpolate(j + p, v + size_t(p) * channels);
                    reduce.Pixels4(channels, v, d + j);
                }
                for (; j < dstWidth; ++j) {
                    interpolate(j, v);
                    d[j] = reduce.Pixel(channels, v);
                }
            }
        });
        return true;
    }
};

struct ArgMaxReduction {
    bool swapTwoAndFour;
    uint8_t Pixel(int channels, const float* v) const { return ArgMaxByte(channels, v, swapTwoAndFour); }
    void Pixels4(int channels, const float* v, uint8_t* out) const { ArgMaxBytes4(channels, v, swapTwoAndFour, out); }
    void Combined4(int channels, const float* upper, const float* lower, float g, float* /*v*/, uint8_t* out) const {
        CombineArgMaxBytes4(channels, upper, lower, g, swapTwoAndFour, out);
    }
};

struct MaxValueReduction {
    float Pixel(int channels, const float* v) const { return MaxScore(channels, v); }
    void Pixels4(int channels, const float* v, float* out) const {
        for (int p = 0; p < 4; ++p) out[p] = MaxScore(channels, v + size_t(p) * size_t(channels));
    }
    void Combined4(int channels, const float* upper, const float* lower, float g, float* v, float* out) const {
        const size_t c = size_t(std::max(channels, 0));
        for (int p = 0; p < 4; ++p) {
            CombineScores(channels, upper + p * c, lower + p * c, g, v);
            out[p] = MaxScore(channels, v);
        }
    }
};

} // namespace dip

template<EArmDIPSampleKind Kind>
struct ImplArmDIPResizeArgMax;

template<>
struct ImplArmDIPResizeArgMax<ArmDIPSampleKindBilinear> {
    using Resize = dip::ResizeScores<dip::ArgMaxReduction, unsigned char>;

    // Arguments are trusted here (see dip::ResizeScoresArgumentsValid).
    static bool Invoke(ExecutionContext& context, bool swapTwoAndFour, int dstWidth, int dstHeight, int srcWidth,
                       int srcHeight, int channels, unsigned char* dst, int dstStride, const float* src, int srcStride,
                       int threads) {
        return Resize::Invoke(context, dip::ArgMaxReduction{swapTwoAndFour}, dstWidth, dstHeight, srcWidth, srcHeight,
                       channels, dst, dstStride, src, srcStride, threads);
    }
    static bool ExecuteWithBuffer(ExecutionContext& context, bool swapTwoAndFour, int dstWidth, int dstHeight,
                                  int srcWidth, int srcHeight, int channels, const int* xIndex, const int* yIndex,
                                  const float* xFraction, const float* yFraction, unsigned char* dst, int dstStride,
                                  const float* src, int srcStride, int threads) {
        return Resize::ExecuteWithBuffer(context, dip::ArgMaxReduction{swapTwoAndFour}, dstWidth, dstHeight, srcWidth,
                                  srcHeight, std::max(channels, 0), xIndex, yIndex, xFraction, yFraction, dst,
                                  dstStride, src, srcStride, threads);
    }
    static bool ExecuteWithoutBuffer(ExecutionContext& context, bool swapTwoAndFour, int dstWidth, int dstHeight,
                                     int srcWidth, int srcHeight, int channels, const int* xIndex, const int* yIndex,
                                     const float* xFraction, const float* yFraction, unsigned char* dst, int dstStride,
                                     const float* src, int srcStride, int threads) {
        return Resize::ExecuteWithoutBuffer(context, dip::ArgMaxReduction{swapTwoAndFour}, dstWidth, dstHeight, srcWidth,
                                     srcHeight, std::max(channels, 0), xIndex, yIndex, xFraction, yFraction, dst,
                                     dstStride, src, srcStride, threads);
    }
};

template<EArmDIPSampleKind Kind>
struct ImplArmDIPResizeMaxValue;

template<>
struct ImplArmDIPResizeMaxValue<ArmDIPSampleKindBilinear> {
    using Resize = dip::ResizeScores<dip::MaxValueReduction, float>;

    // Arguments are trusted here (see dip::ResizeScoresArgumentsValid).
    static bool Invoke(ExecutionContext& context, int dstWidth, int dstHeight, int srcWidth, int srcHeight,
                       int channels, float* dst, int dstStride, const float* src, int srcStride, int threads) {
        return Resize::Invoke(context, dip::MaxValueReduction{}, dstWidth, dstHeight, srcWidth, srcHeight, channels, dst,
                       dstStride, src, srcStride, threads);
    }
    static bool ExecuteWithBuffer(ExecutionContext& context, int dstWidth, int dstHeight, int srcWidth, int srcHeight,
                                  int channels, const int* xIndex, const int* yIndex, const float* xFraction,
                                  const float* yFraction, float* dst, int dstStride, const float* src, int srcStride,
                                  int threads) {
        return Resize::ExecuteWithBuffer(context, dip::MaxValueReduction{}, dstWidth, dstHeight, srcWidth, srcHeight,
                                  std::max(channels, 0), xIndex, yIndex, xFraction, yFraction, dst, dstStride, src,
                                  srcStride, threads);
    }
    static bool ExecuteWithoutBuffer(ExecutionContext& context, int dstWidth, int dstHeight, int srcWidth,
                                     int srcHeight, int channels, const int* xIndex, const int* yIndex,
                                     const float* xFraction, const float* yFraction, float* dst, int dstStride,
                                     const float* src, int srcStride, int threads) {
        return Resize::ExecuteWithoutBuffer(context, dip::MaxValueReduction{}, dstWidth, dstHeight, srcWidth, srcHeight,
                                     std::max(channels, 0), xIndex, yIndex, xFraction, yFraction, dst, dstStride, src,
                                     srcStride, threads);
    }
};

} // namespace uarm
} // namespace kova
