/*
 * Wraps the image library's CPU images and preprocessing routines for the public interface.
 * ImageCpu holds a library image allocated with nothrow new, and each accessor returns a neutral
 * value (0, nullptr or ImageFormatCount) when that allocation failed. The free functions cast the
 * public enumerations to the library's and forward to it. Those taking ImageCpu refuse images
 * without an internal image before calling in, and every call except GetRGB and the two format
 * helpers runs inside BoolNoThrow, so an exception becomes false. Only the element types
 * instantiated at the ends of the two sections can be used.
 */
#include "kovaapi/KvApiImage.h"

#include <new>

#include "DIP/UDipConversion.h"
#include "DIP/UDipImage.h"
#include "DIP/UDipResize.h"
#include "DIP/UDipSubmean.h"
#include "Foundation/KvNoThrow.h"

namespace kovaapi {
namespace udip {

namespace lib = kova::udip;

// Only three values are compared, the BGRA entry, the count and the nearest resize kind, but the
// static_casts throughout this file rely on the two enumerations matching value for value.
static_assert(static_cast<int>(ImageFormatBGRA) == lib::ImageFormatBGRA &&
                  static_cast<int>(ImageFormatCount) == lib::ImageFormatCount &&
                  static_cast<int>(ResizeKindNearest) == lib::ResizeKindNearest,
              "the interface's enumerations are the image library's");

template<typename T>
ImageCpu<T>::ImageCpu() : mpImage(new (std::nothrow) lib::ImageCpu<T>()) {}
template<typename T>
ImageCpu<T>::~ImageCpu() {
    delete mpImage;
}
template<typename T>
bool ImageCpu<T>::Create(EImageFormat format, int width, int height, int stride, T* data) {
    return kova::BoolNoThrow("ImageCpu::Create", [&] {
        // A null library image fails here as false, without calling Create.
        return mpImage && mpImage->Create(static_cast<lib::EImageFormat>(format), width, height, stride, data);
    });
}
template<typename T>
bool ImageCpu<T>::IsCreated() const {
    return mpImage && mpImage->IsCreated();
}
template<typename T>
EImageFormat ImageCpu<T>::Format() const {
    // ImageFormatCount serves as the format of an image object that could not be allocated.
    return mpImage ? static_cast<EImageFormat>(mpImage->Format()) : ImageFormatCount;
}
template<typename T>
int ImageCpu<T>::NumChannels() const {
    return mpImage ? mpImage->NumChannels() : 0;
}
template<typename T>
int ImageCpu<T>::Width() const {
    return mpImage ? mpImage->Width() : 0;
}
template<typename T>
int ImageCpu<T>::Height() const {
    return mpImage ? mpImage->Height() : 0;
}
template<typename T>
int ImageCpu<T>::Stride() const {
    return mpImage ? mpImage->Stride() : 0;
}
template<typename T>
int ImageCpu<T>::ProdShape() const {
    return mpImage ? mpImage->ProdShape() : 0;
}
template<typename T>
T* ImageCpu<T>::Ptr() {
    return mpImage ? mpImage->Ptr() : nullptr;
}
template<typename T>
T* ImageCpu<T>::RowPtr(int row) {
    // The row is widened to long before being multiplied by the stride, which counts elements of
    // T. Row 2 with stride 1920 gives Ptr() + 3840. The row is not checked against the height.
    return mpImage && mpImage->Ptr() ? mpImage->Ptr() + static_cast<long>(row) * mpImage->Stride() : nullptr;
}

template class ImageCpu<float>;
template class ImageCpu<unsigned char>;

template<typename T>
bool Resize(ImageCpu<T>& dst, const ImageCpu<T>& src, EResizeKind kind, int threads) {
    // Checked outside BoolNoThrow so that a missing internal image is refused before either image
    // is dereferenced.
    if (dst.InternalImage() == nullptr || src.InternalImage() == nullptr) return false;
    return kova::BoolNoThrow("Resize", [&] {
        return lib::Resize<T>(*dst.InternalImage(), *src.InternalImage(), static_cast<lib::EResizeKind>(kind), threads);
    });
}

template<typename TDst, typename TSrc>
bool Submean(ImageCpu<TDst>& dst, const ImageCpu<TSrc>& src, const float* factors, const float* offsets, int threads) {
    if (dst.InternalImage() == nullptr || src.InternalImage() == nullptr) return false;
    return kova::BoolNoThrow("Submean", [&] {
        return lib::Submean<TDst, TSrc>(*dst.InternalImage(), *src.InternalImage(), factors, offsets, threads);
    });
}

// Takes raw buffers and dimensions, so no internal image is checked; the pointers and sizes go to
// the library as they are.
template<typename TDst, typename TSrc>
bool SubmeanNCHW(TDst* dst, const TSrc* src, int n, int c, int h, int w, const float* factors, const float* offsets,
                 int threads) {
    return kova::BoolNoThrow(
        "SubmeanNCHW", [&] { return lib::SubmeanNCHW<TDst, TSrc>(dst, src, n, c, h, w, factors, offsets, threads); });
}

template<typename T>
bool NHWCToNCHW(T* dst, const T* src, int n, int h, int w, int c, int threads) {
    return kova::BoolNoThrow("NHWCToNCHW", [&] { return lib::NHWCToNCHW<T>(dst, src, n, h, w, c, threads); });
}

template<typename TDst, typename TSrc>
bool Resize_NHWCToNCHW_Submean(ImageCpu<TDst>& dst, const ImageCpu<TSrc>& src, int n, EResizeKind kind,
                               const float* factors, const float* offsets, int threads) {
    // Both images are checked first, as in Resize and Submean, before they are dereferenced.
    if (dst.InternalImage() == nullptr || src.InternalImage() == nullptr) return false;
    return kova::BoolNoThrow("Resize_NHWCToNCHW_Submean", [&] {
        return lib::Resize_NHWCToNCHW_Submean<TDst, TSrc>(*dst.InternalImage(), *src.InternalImage(), n,
                                                          static_cast<lib::EResizeKind>(kind), factors, offsets,
                                                          threads);
    });
}

template<typename T>
bool GetRGB(T& r, T& g, T& b, const T* pixel, EImageFormat format) {
    // Called directly, not through BoolNoThrow, and with the pixel pointer forwarded as it is.
    return lib::GetRGB<T>(r, g, b, pixel, static_cast<lib::EImageFormat>(format));
}

EImageFormat RemoveAlphaChannel(EImageFormat format) {
    return static_cast<EImageFormat>(lib::RemoveAlphaChannel(static_cast<lib::EImageFormat>(format)));
}

int32_t ImageFormatToChannel(EImageFormat format) {
    return lib::ImageFormatToChannel(static_cast<lib::EImageFormat>(format));
}

// The only type combinations the interface links: any other one has no definition in the library.
template bool Resize<float>(ImageCpu<float>&, const ImageCpu<float>&, EResizeKind, int);
template bool Resize<unsigned char>(ImageCpu<unsigned char>&, const ImageCpu<unsigned char>&, EResizeKind, int);
template bool Submean<float, float>(ImageCpu<float>&, const ImageCpu<float>&, const float*, const float*, int);
template bool Submean<float, unsigned char>(ImageCpu<float>&, const ImageCpu<unsigned char>&, const float*,
                                            const float*, int);
template bool SubmeanNCHW<float, unsigned char>(float*, const unsigned char*, int, int, int, int, const float*,
                                                const float*, int);
template bool NHWCToNCHW<unsigned char>(unsigned char*, const unsigned char*, int, int, int, int, int);
template bool Resize_NHWCToNCHW_Submean<float, unsigned char>(ImageCpu<float>&, const ImageCpu<unsigned char>&, int,
                                                              EResizeKind, const float*, const float*, int);
template bool GetRGB<float>(float&, float&, float&, const float*, EImageFormat);
template bool GetRGB<unsigned char>(unsigned char&, unsigned char&, unsigned char&, const unsigned char*, EImageFormat);

} // namespace udip
} // namespace kovaapi
