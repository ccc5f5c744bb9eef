#include "DIP/UDipResize.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace kova {
namespace udip {
namespace {

// Left (upper) source index and the weight of its right (lower) neighbour
// for each destination column (row). A one-pixel source gives index 0 and
// weight 0 everywhere; otherwise the index stays in 0 .. src - 2.
void CoordinateTable(int dst, int src, bool reciprocal, std::vector<int>& index, std::vector<float>& fraction) {
    index.assign(static_cast<size_t>(dst), 0);
    fraction.assign(static_cast<size_t>(dst), 0.0f);
    if (src == 1) return;
    // Columns scale by the reciprocal of the destination size, rows by the
    // ratio: the two round differently in the last bit, as the vector form does.
    const double inverse = 1.0 / dst;
    const double ratio = static_cast<double>(src) / dst;
    for (int j = 0; j < dst; ++j) {
        const double u = reciprocal ? std::fma((j + 0.5) * src, inverse, -0.5) : std::fma(j + 0.5, ratio, -0.5);
        const double floorU = std::floor(u);
        const int s = static_cast<int>(floorU);
        if (s < 0) {
            index[j] = 0;
            fraction[j] = 0.0f;
        } else if (s + 1 < src) {
            index[j] = s;
            fraction[j] = static_cast<float>(u - floorU);
        } else {
            index[j] = src - 2;
            fraction[j] = 1.0f;
        }
    }
}

void ResizeU8(ImageCpu<unsigned char>& dst, const ImageCpu<unsigned char>& src) {
    const int c = src.NumChannels();
    std::vector<int> xIndex, yIndex;
    std::vector<float> xFraction, yFraction;
    CoordinateTable(dst.Width(), src.Width(), true, xIndex, xFraction);
    CoordinateTable(dst.Height(), src.Height(), false, yIndex, yFraction);
    // 11 fractional bits: 2048 is 1.0.
    auto weight0 = [](float f) { return static_cast<int32_t>(2048.5 - 2048.0 * static_cast<double>(f)); };
    auto weight1 = [](float f) { return static_cast<int32_t>(2048.0 * static_cast<double>(f) + 0.5); };

    const int rowEntries = dst.Width() * c;
    std::vector<int32_t> upper(static_cast<size_t>(rowEntries)), lower(static_cast<size_t>(rowEntries));
    // Horizontal pass of one source row: 16-bit values, 128 times the pixel at full weight.
    auto horizontal = [&](int row, std::vector<int32_t>& out) {
        const unsigned char* s = src.Ptr() + static_cast<size_t>(row) * src.Stride();
        for (int j = 0; j < dst.Width(); ++j) {
            const int x = xIndex[j];
            const int32_t a0 = weight0(xFraction[j]);
            const int32_t a1 = weight1(xFraction[j]);
            for (int k = 0; k < c; ++k) {
                const int32_t left = s[x * c + k];
                const int32_t right = src.Width() == 1 ? 0 : s[(x + 1) * c + k];
                out[j * c + k] = (left * a0 + right * a1) >> 4;
            }
        }
    };
    for (int i = 0; i < dst.Height(); ++i) {
        const int t = yIndex[i];
        const int b = std::min(t + 1, src.Height() - 1);
        horizontal(t, upper);
        horizontal(b, lower);
        const int32_t b0 = weight0(yFraction[i]);
        const int32_t b1 = weight1(yFraction[i]);
        unsigned char* d = dst.Ptr() + static_cast<size_t>(i) * dst.Stride();
        for (int k = 0; k < rowEntries; ++k)
            d[k] = static_cast<unsigned char>((((upper[k] * b0) >> 16) + ((lower[k] * b1) >> 16) + 2) >> 2);
    }
}

void ResizeF32(ImageCpu<float>& dst, const ImageCpu<float>& src) {
    const int c = src.NumChannels();
    std::vector<int> xIndex, yIndex;
    std::vector<float> xFraction, yFraction;
    CoordinateTable(dst.Width(), src.Width(), true, xIndex, xFraction);
    CoordinateTable(dst.Height(), src.Height(), false, yIndex, yFraction);
    auto horizontal = [&](const float* s, int j, int k) {
        const int x = xIndex[j];
        if (src.Width() == 1) return s[k];
        return std::fma(xFraction[j], s[(x + 1) * c + k] - s[x * c + k], s[x * c + k]);
    };
    for (int i = 0; i < dst.Height(); ++i) {
        const int t = yIndex[i];
        const int b = std::min(t + 1, src.Height() - 1);
        const float* st = src.Ptr() + static_cast<size_t>(t) * src.Stride();
        const float* sb = src.Ptr() + static_cast<size_t>(b) * src.Stride();
        float* d = dst.Ptr() + static_cast<size_t>(i) * dst.Stride();
        for (int j = 0; j < dst.Width(); ++j) {
            for (int k = 0; k < c; ++k) {
                const float top = horizontal(st, j, k);
                const float bottom = horizontal(sb, j, k);
                d[j * c + k] = std::fma(yFraction[i], bottom - top, top);
            }
        }
    }
}

template<typename T>
bool CheckResize(const ImageCpu<T>& dst, const ImageCpu<T>& src, EResizeKind kind) {
    return kind == ResizeKindBilinear && dst.IsCreated() && src.IsCreated() && dst.NumChannels() == src.NumChannels() &&
           dst.Width() >= 1 && dst.Height() >= 1 && src.Width() >= 1 && src.Height() >= 1;
}

} // namespace

template<>
bool Resize<unsigned char>(ImageCpu<unsigned char>& dst, const ImageCpu<unsigned char>& src, EResizeKind kind, int) {
    if (!CheckResize(dst, src, kind)) return false;
    ResizeU8(dst, src);
    return true;
}

template<>
bool Resize<float>(ImageCpu<float>& dst, const ImageCpu<float>& src, EResizeKind kind, int) {
    if (!CheckResize(dst, src, kind)) return false;
    ResizeF32(dst, src);
    return true;
}

} // namespace udip
} // namespace kova
