#pragma once

// The bilinear resize written out pixel by pixel, straight from its formulas:
// for every destination pixel the source coordinates, the fixed-point (8-bit)
// or fused (float) horizontal values of its two source rows, and their
// vertical combination. No tables shared between pixels, no row reuse, no
// strategies: the independent model the NEON resize must match bit for bit,
// and the scalar yardstick of its benchmark.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kova {
namespace test {

// Source index and weight of the next index for destination position `j` of
// `dst` along an axis of `src` pixels. Columns scale by the reciprocal of
// the destination size, rows by the ratio of the sizes.
struct ResizeSample {
    int index;
    float fraction;
};
inline ResizeSample ModelResizeSample(int j, int dst, int src, bool row) {
    if (src == 1) return {0, 0.0f};
    const double u = row ? std::fma(j + 0.5, double(src) / dst, -0.5) : std::fma((j + 0.5) * src, 1.0 / dst, -0.5);
    const double s = std::floor(u);
    if (s < 0) return {0, 0.0f};
    if (s + 1 < src) return {int(s), float(u - s)};
    return {src - 2, 1.0f};
}
inline int32_t ModelNearWeight(float f) { return int32_t(2048.5 - 2048.0 * double(f)); }
inline int32_t ModelFarWeight(float f) { return int32_t(2048.0 * double(f) + 0.5); }

// 8-bit images of `c` interleaved channels; strides in bytes.
inline void ModelResizeU8(int dstWidth, int dstHeight, int srcWidth, int srcHeight, int c, uint8_t* dst,
                          int dstStride, const uint8_t* src, int srcStride) {
    for (int i = 0; i < dstHeight; ++i) {
        const ResizeSample ys = ModelResizeSample(i, dstHeight, srcHeight, true);
        const int rows[2] = {ys.index, std::min(ys.index + 1, srcHeight - 1)};
        for (int j = 0; j < dstWidth; ++j) {
            const ResizeSample xs = ModelResizeSample(j, dstWidth, srcWidth, false);
            for (int k = 0; k < c; ++k) {
                int32_t h[2];
                for (int r = 0; r < 2; ++r) {
                    const uint8_t* s = src + size_t(rows[r]) * srcStride;
                    const int32_t right = srcWidth == 1 ? 0 : s[(xs.index + 1) * c + k];
                    h[r] = (s[xs.index * c + k] * ModelNearWeight(xs.fraction) + right * ModelFarWeight(xs.fraction)) >> 4;
                }
                const int32_t v =
                    (((h[0] * ModelNearWeight(ys.fraction)) >> 16) + ((h[1] * ModelFarWeight(ys.fraction)) >> 16) + 2) >>
                    2;
                dst[size_t(i) * dstStride + size_t(j) * c + k] = uint8_t(v);
            }
        }
    }
}

// One-channel float images; strides in bytes. a + f (b - a), fused.
inline void ModelResizeF32(int dstWidth, int dstHeight, int srcWidth, int srcHeight, uint8_t* dst, int dstStride,
                           const uint8_t* src, int srcStride) {
    auto at = [&](int row, int col) {
        float v;
        std::memcpy(&v, src + size_t(row) * srcStride + size_t(col) * 4, 4);
        return v;
    };
    for (int i = 0; i < dstHeight; ++i) {
        const ResizeSample ys = ModelResizeSample(i, dstHeight, srcHeight, true);
        const int rows[2] = {ys.index, std::min(ys.index + 1, srcHeight - 1)};
        for (int j = 0; j < dstWidth; ++j) {
            const ResizeSample xs = ModelResizeSample(j, dstWidth, srcWidth, false);
            float h[2];
            for (int r = 0; r < 2; ++r) {
                const float a = at(rows[r], xs.index);
                h[r] = srcWidth == 1 ? a : std::fma(xs.fraction, at(rows[r], xs.index + 1) - a, a);
            }
            const float v = std::fma(ys.fraction, h[1] - h[0], h[0]);
            std::memcpy(dst + size_t(i) * dstStride + size_t(j) * 4, &v, 4);
        }
    }
}

// A map of C float scores per pixel, resized and reduced per destination
// pixel: the right-hand column and the lower row are clamped to the source,
// each interpolation a + f (b - a) fused, then the reduction straight from its
// rule. `reduce(i, j, scores)` receives destination row i, column j and the C
// interpolated scores.
template<typename Reduce>
void ModelResizeScores(int dstWidth, int dstHeight, int srcWidth, int srcHeight, int c, const uint8_t* src,
                       int srcStride, const Reduce& reduce) {
    auto at = [&](int row, int col, int k) {
        float v;
        std::memcpy(&v, src + size_t(row) * srcStride + (size_t(col) * c + k) * 4, 4);
        return v;
    };
    std::vector<float> scores(size_t(std::max(c, 1)));
    for (int i = 0; i < dstHeight; ++i) {
        const ResizeSample ys = ModelResizeSample(i, dstHeight, srcHeight, true);
        const int t = ys.index, b = std::min(t + 1, srcHeight - 1);
        for (int j = 0; j < dstWidth; ++j) {
            const ResizeSample xs = ModelResizeSample(j, dstWidth, srcWidth, false);
            const int x = xs.index, x1 = std::min(x + 1, srcWidth - 1);
            for (int k = 0; k < c; ++k) {
                const float top = std::fma(xs.fraction, at(t, x1, k) - at(t, x, k), at(t, x, k));
                const float bottom = std::fma(xs.fraction, at(b, x1, k) - at(b, x, k), at(b, x, k));
                scores[k] = std::fma(ys.fraction, bottom - top, top);
            }
            reduce(i, j, scores.data());
        }
    }
}

// The arg-max byte of C scores: start from the lowest finite float and index
// 0; a score above the best so far takes the index; the best becomes the
// larger of the two, a NaN ignored. The index mod 256, 2 and 4 exchanged on
// request.
inline uint8_t ModelArgMax(int c, const float* v, bool swapTwoAndFour) {
    float best = -3.4028235e38f;
    int index = 0;
    for (int k = 0; k < c; ++k) {
        if (v[k] > best) index = k;
        best = std::fmax(v[k], best);
    }
    const int byte = index % 256;
    if (swapTwoAndFour && byte == 2) return 4;
    if (swapTwoAndFour && byte == 4) return 2;
    return uint8_t(byte);
}

inline float ModelMaxValue(int c, const float* v) {
    float best = -3.4028235e38f;
    for (int k = 0; k < c; ++k) best = std::fmax(v[k], best);
    return best;
}

} // namespace test
} // namespace kova
