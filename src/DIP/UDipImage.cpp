/*
 * Implements the format helpers and the creation and release of ImageCpu pixels. Create validates
 * the description and derives a default stride. It then either adopts the caller's buffer or
 * allocates one, and records in mOwnsData which case holds, so the destructor frees only pixels
 * the image allocated.
 */
#include "DIP/UDipImage.h"

#include <cstddef>
#include <cstdint>
#include <new>

#include "Foundation/KvUtilities.h"

namespace kova {
namespace udip {

int ImageFormatToChannel(EImageFormat format) {
    // Indexed by the format value, so its order must follow the enumeration.
    static constexpr int kChannels[] = {1, 3, 3, 4, 4};
    KV_CHECK(format >= ImageFormatGray && format < ImageFormatCount);
    return kChannels[format];
}

EImageFormat RemoveAlphaChannel(EImageFormat format) {
    // Each alpha format maps to the format of the same colour order: RGBA to RGB, BGRA to BGR.
    static constexpr EImageFormat kWithoutAlpha[] = {ImageFormatGray, ImageFormatRGB, ImageFormatBGR, ImageFormatRGB,
                                                     ImageFormatBGR};
    KV_CHECK(format >= ImageFormatGray && format < ImageFormatCount);
    return kWithoutAlpha[format];
}

template<typename T>
bool GetRGB(T& r, T& g, T& b, const T* pixel, EImageFormat format) {
    if (pixel == nullptr) return false;
    if (format == ImageFormatRGB) {
        r = pixel[0];
        g = pixel[1];
        b = pixel[2];
        return true;
    }
    if (format == ImageFormatBGR) {
        b = pixel[0];
        g = pixel[1];
        r = pixel[2];
        return true;
    }
    return false;
}

template bool GetRGB<float>(float&, float&, float&, const float*, EImageFormat);
template bool GetRGB<unsigned char>(unsigned char&, unsigned char&, unsigned char&, const unsigned char*, EImageFormat);

template<typename T>
ImageCpu<T>::~ImageCpu() {
    // Borrowed pixels stay with the caller.
    if (mOwnsData) delete[] mpData;
}

template<typename T>
bool ImageCpu<T>::Create(EImageFormat format, int width, int height, int stride, T* data) {
    // A created image keeps its pixels; a second Create fails.
    if (mpData != nullptr) return false;
    if (format < ImageFormatGray || format >= ImageFormatCount || width < 0 || height < 0 || stride < 0) return false;
    const int channels = ImageFormatToChannel(format);
    const int64_t rowElements = int64_t{width} * channels;
    if (rowElements > INT32_MAX) return false;
    // A 640-wide RGB image gets stride 1920.
    if (stride == 0) stride = static_cast<int>(rowElements);
    if (stride < rowElements) return false;
    // The total counts whole strides, so row padding counts too: 480 rows of stride 1920 are
    // 921600 elements.
    const int64_t elements = int64_t{height} * stride;
    if (elements > INT32_MAX) return false;
    T* pixels = data;
    if (pixels == nullptr) {
        // At least one element, so that an image of zero pixels is still created.
        pixels = new (std::nothrow) T[elements > 0 ? static_cast<size_t>(elements) : 1];
        if (pixels == nullptr) return false;
    }
    mFormat = format;
    mWidth = width;
    mHeight = height;
    mStride = stride;
    mNumChannels = channels;
    mOwnsData = data == nullptr;
    mpData = pixels;
    return true;
}

template class ImageCpu<float>;
template class ImageCpu<unsigned char>;

} // namespace udip
} // namespace kova
