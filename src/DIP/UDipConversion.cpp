#include "DIP/UDipConversion.h"

#include <cstddef>
#include <cstdint>
#include <functional>

#include "DIP/UDipSubmean.h"

namespace kova {
namespace udip {
namespace {

template<typename T>
bool Overlap(const T* a, const T* b, size_t count) {
    const std::less<const T*> before;
    return !before(a + count - 1, b) && !before(b + count - 1, a);
}

// Each of n images is a rows x cols matrix transposed into cols x rows.
template<typename T>
bool Transpose(T* dst, const T* src, int n, int rows, int cols) {
    if (dst == nullptr || src == nullptr || n < 1 || rows < 1 || cols < 1) return false;
    const size_t image = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    if (static_cast<uint64_t>(image) * static_cast<uint64_t>(n) > INT32_MAX) return false;
    if (Overlap(dst, src, image * n)) return false;
    for (int k = 0; k < n; ++k) {
        const T* in = src + k * image;
        T* out = dst + k * image;
        for (int r = 0; r < rows; ++r)
            for (int col = 0; col < cols; ++col)
                out[static_cast<size_t>(col) * rows + r] = in[static_cast<size_t>(r) * cols + col];
    }
    return true;
}

} // namespace

template<typename T>
bool NHWCToNCHW(T* dst, const T* src, int n, int h, int w, int c, int) {
    if (h < 1 || w < 1) return false;
    return Transpose(dst, src, n, static_cast<int>(static_cast<int64_t>(h) * w > INT32_MAX ? -1 : h * w), c);
}

template<typename T>
bool NCHWToNHWC(T* dst, const T* src, int n, int c, int h, int w, int) {
    if (h < 1 || w < 1) return false;
    return Transpose(dst, src, n, c, static_cast<int>(static_cast<int64_t>(h) * w > INT32_MAX ? -1 : h * w));
}

template<typename TDst, typename TSrc>
bool Resize_NHWCToNCHW_Submean(ImageCpu<TDst>& dst, const ImageCpu<TSrc>& src, int n, EResizeKind kind,
                               const float* scale, const float* mean, int threads) {
    // The temporaries hold one image of the source's channels.
    if (n != 1 || !dst.IsCreated() || !src.IsCreated() || dst.NumChannels() != src.NumChannels()) return false;
    const int w = dst.Width(), h = dst.Height(), c = dst.NumChannels();
    // A dense planar array must fit the destination's pixels.
    if (static_cast<int64_t>(c) * h * w > dst.ProdShape()) return false;
    ImageCpu<TSrc> resized, planar;
    if (!resized.Create(src.Format(), w, h, 0, nullptr) || !planar.Create(src.Format(), w, h, 0, nullptr)) return false;
    if (!Resize(resized, src, kind, threads)) return false;
    if (!NHWCToNCHW(planar.Ptr(), resized.Ptr(), n, h, w, c, threads)) return false;
    return SubmeanNCHW(dst.Ptr(), planar.Ptr(), n, c, h, w, scale, mean, threads);
}

template bool NHWCToNCHW<unsigned char>(unsigned char*, const unsigned char*, int, int, int, int, int);
template bool NHWCToNCHW<float>(float*, const float*, int, int, int, int, int);
template bool NCHWToNHWC<unsigned char>(unsigned char*, const unsigned char*, int, int, int, int, int);
template bool NCHWToNHWC<float>(float*, const float*, int, int, int, int, int);
template bool Resize_NHWCToNCHW_Submean<float, unsigned char>(ImageCpu<float>&, const ImageCpu<unsigned char>&, int,
                                                              EResizeKind, const float*, const float*, int);

} // namespace udip
} // namespace kova
