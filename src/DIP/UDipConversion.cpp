/*
 * Exposes the layout conversions by forwarding to the ARM versions. It also chains resize,
 * NHWC-to-NCHW transpose and normalisation into a model's planar input. The chain passes data
 * through two temporary images of the source's element type and dst's width and height, so only
 * the last step writes dst.
 */
#include "DIP/UDipConversion.h"

#include <cstdint>

#include "DIP/Arm/UDipArmConversion.h"
#include "DIP/UDipSubmean.h"

namespace kova {
namespace udip {

template<typename T>
bool NHWCToNCHW(T* dst, const T* src, int n, int h, int w, int c, int threads) {
    return arm::NHWCToNCHW(dst, src, n, h, w, c, threads);
}

template<typename T>
bool NCHWToNHWC(T* dst, const T* src, int n, int c, int h, int w, int threads) {
    return arm::NCHWToNHWC(dst, src, n, c, h, w, threads);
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
    // Stride 0 and null data make dense images with pixels of their own, freed on return.
    if (!resized.Create(src.Format(), w, h, 0, nullptr) || !planar.Create(src.Format(), w, h, 0, nullptr)) return false;
    if (!Resize(resized, src, kind, threads)) return false;
    // n is 1 here, so the whole temporary is one (h x w) x c matrix.
    if (!arm::NHWCToNCHW(planar.Ptr(), resized.Ptr(), n, h, w, c, threads)) return false;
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
