#pragma once

// Images of the image pre-processing functions: interleaved pixels of 8-bit
// or float elements with a row stride counted in elements, over memory of
// their own or the caller's.
//
//   udip::ImageCpu<unsigned char> image;
//   image.Create(udip::ImageFormatRGB, 640, 480, 0, nullptr);  // stride 640 * 3, own pixels
//   unsigned char* row = image.Ptr() + 10 * image.Stride();

#include <cstdint>

namespace kova {
namespace udip {

enum EImageFormat : int32_t {
    ImageFormatGray = 0, // one channel
    ImageFormatRGB = 1,
    ImageFormatBGR = 2,
    ImageFormatRGBA = 3,
    ImageFormatBGRA = 4,
    ImageFormatCount = 5, // the format of an image without pixels
};

enum EResizeKind : int32_t {
    ResizeKindBilinear = 0,
    ResizeKindNearest = 1, // not implemented: refused
};

// Channels of a format (1, 3, 3, 4, 4); a format outside 0..4 is a broken invariant.
int ImageFormatToChannel(EImageFormat format);
// The format without its alpha channel; a format outside 0..4 is a broken invariant.
EImageFormat RemoveAlphaChannel(EImageFormat format);
// Reads r, g, b of one RGB or BGR pixel; false (outputs untouched) for a
// null pixel or any other format.
template<typename T>
bool GetRGB(T& r, T& g, T& b, const T* pixel, EImageFormat format);

template<typename T>
class ImageCpu {
public:
    ImageCpu() = default;
    ~ImageCpu();
    // Copies would share or double-free the pixels.
    ImageCpu(const ImageCpu&) = delete;
    ImageCpu& operator=(const ImageCpu&) = delete;

    // Stride 0 means width x channels; a smaller stride fails. With null data
    // the image allocates height x stride elements of its own (uninitialised).
    // Fails on an image that already has pixels, a format outside 0..4, a
    // negative size, or more than 2^31 - 1 elements.
    bool Create(EImageFormat format, int width, int height, int stride, T* data);

    // Overwrites the six descriptor fields as given, without any check, and
    // keeps the pixel pointer: for callers that describe memory they manage.
    void SetParams(EImageFormat format, bool ownsData, int width, int height, int stride, int numChannels) {
        mFormat = format;
        mOwnsData = ownsData;
        mWidth = width;
        mHeight = height;
        mStride = stride;
        mNumChannels = numChannels;
    }

    bool IsCreated() const { return mpData != nullptr; }
    EImageFormat Format() const { return mFormat; }
    int NumChannels() const { return mNumChannels; }
    int Width() const { return mWidth; }
    int Height() const { return mHeight; }
    int Stride() const { return mStride; }
    int ProdShape() const { return mHeight * mStride; }
    T* Ptr() const { return mpData; }

private:
    EImageFormat mFormat = ImageFormatCount;
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    int32_t mStride = 0;
    int32_t mNumChannels = 0;
    bool mOwnsData = false;
    T* mpData = nullptr;
};

extern template class ImageCpu<float>;
extern template class ImageCpu<unsigned char>;

} // namespace udip
} // namespace kova
