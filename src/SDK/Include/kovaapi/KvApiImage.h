#pragma once

// Image pre-processing of the public interface: images of 8-bit or float
// pixels, resizing, planar conversion and normalisation into a model's
// float input.
//
//   kovaapi::udip::ImageCpu<unsigned char> camera;
//   camera.Create(kovaapi::udip::ImageFormatBGRA, 1280, 720, 0, pixels);   // wraps the caller's pixels
//   kovaapi::udip::ImageCpu<float> input;
//   input.Create(kovaapi::udip::ImageFormatBGRA, 224, 224, 0, nullptr);
//   const float factor[4] = {1 / 255.f, 1 / 255.f, 1 / 255.f, 1 / 255.f}, offset[4] = {};
//   kovaapi::udip::Resize_NHWCToNCHW_Submean<float, unsigned char>(input, camera, 1,
//       kovaapi::udip::ResizeKindBilinear, factor, offset, 2);               // planar 4 x 224 x 224
//
// Normalisation computes value x factor - offset per channel (null lists:
// factors 1, offsets 0). For colour images the lists follow the destination
// format's channel order (Submean) or the source's (the planar functions).
// Functions answer false for a bad argument and log nothing.

#include <cstdint>

namespace kova {
namespace udip {
template<typename T>
class ImageCpu;
} // namespace udip
} // namespace kova

namespace kovaapi {
namespace udip {

enum EImageFormat : int32_t {
    ImageFormatGray = 0,
    ImageFormatRGB = 1,
    ImageFormatBGR = 2,
    ImageFormatRGBA = 3,
    ImageFormatBGRA = 4,
    ImageFormatCount = 5, // the format of an image without pixels
};

enum EResizeKind : int32_t {
    ResizeKindBilinear = 0,
    ResizeKindNearest = 1, // refused
};

template<typename T>
class ImageCpu {
public:
    ImageCpu();
    ~ImageCpu();
    ImageCpu(const ImageCpu&) = delete;
    ImageCpu& operator=(const ImageCpu&) = delete;

    // Stride in elements, 0 for width x channels; null data allocates pixels
    // the image owns. Fails on an image that already has pixels.
    bool Create(EImageFormat format, int width, int height, int stride, T* data);
    bool IsCreated() const;
    EImageFormat Format() const;
    int NumChannels() const;
    int Width() const;
    int Height() const;
    int Stride() const;
    int ProdShape() const; // height x stride
    T* Ptr();
    T* RowPtr(int row);

    kova::udip::ImageCpu<T>* InternalImage() { return mpImage; }
    const kova::udip::ImageCpu<T>* InternalImage() const { return mpImage; }

private:
    kova::udip::ImageCpu<T>* mpImage;
};

template<typename T>
bool Resize(ImageCpu<T>& dst, const ImageCpu<T>& src, EResizeKind kind, int threads);
template<typename TDst, typename TSrc>
bool Submean(ImageCpu<TDst>& dst, const ImageCpu<TSrc>& src, const float* factors, const float* offsets, int threads);
template<typename TDst, typename TSrc>
bool SubmeanNCHW(TDst* dst, const TSrc* src, int n, int c, int h, int w, const float* factors, const float* offsets,
                 int threads);
template<typename T>
bool NHWCToNCHW(T* dst, const T* src, int n, int h, int w, int c, int threads);
template<typename TDst, typename TSrc>
bool Resize_NHWCToNCHW_Submean(ImageCpu<TDst>& dst, const ImageCpu<TSrc>& src, int n, EResizeKind kind,
                               const float* factors, const float* offsets, int threads);
template<typename T>
bool GetRGB(T& r, T& g, T& b, const T* pixel, EImageFormat format);
EImageFormat RemoveAlphaChannel(EImageFormat format);
int32_t ImageFormatToChannel(EImageFormat format);

} // namespace udip
} // namespace kovaapi
