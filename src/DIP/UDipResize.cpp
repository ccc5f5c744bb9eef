#include "DIP/UDipResize.h"

#include "DIP/Arm/UDipArmResize.h"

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
bool CheckResize(const ImageCpu<T>& dst, const ImageCpu<T>& src, EResizeKind kind, int threads) {
    return kind == ResizeKindBilinear && dst.IsCreated() && src.IsCreated() && dst.NumChannels() == src.NumChannels() &&
           dst.Width() >= 1 && dst.Height() >= 1 && src.Width() >= 1 && src.Height() >= 1 && threads >= 1;
}

} // namespace

template<>
bool Resize<unsigned char>(ImageCpu<unsigned char>& dst, const ImageCpu<unsigned char>& src, EResizeKind kind,
                           int threads) {
    if (!CheckResize(dst, src, kind, threads)) return false;
    return arm::Resize(dst, src, kind, threads);
}

template<>
bool Resize<float>(ImageCpu<float>& dst, const ImageCpu<float>& src, EResizeKind kind, int threads) {
    if (!CheckResize(dst, src, kind, threads)) return false;
    if (src.NumChannels() == 1) return arm::Resize(dst, src, kind, threads);
    // The NEON float resize takes one channel; colour float images keep
    // this loop on the calling thread.
    ResizeF32(dst, src);
    return true;
}

} // namespace udip
} // namespace kova
