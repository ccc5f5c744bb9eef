/*
 * Runs per-channel scale-and-offset normalisation through the ARM conversion primitives. Submean
 * checks both images. It then takes the gray primitive for a gray source, or the RGB primitive,
 * which also reorders channels, for a colour one. SubmeanNCHW wraps each plane of a planar buffer
 * as a gray image over the caller's memory and calls Submean once per plane.
 */
#include "DIP/Arm/UDipArmSubmean.h"

#include <cstddef>
#include <cstdint>

#include "DIP/Arm/UDipImportArmPP.h"
#include "PP/ArmPP/ArmDIP/UArmDIPConversion.h"

namespace kova {
namespace udip {
namespace arm {
namespace {

bool IsColour(EImageFormat format) {
    // Relies on RGB, BGR, RGBA and BGRA being the consecutive values 1 to 4.
    return format >= ImageFormatRGB && format <= ImageFormatBGRA;
}

// A stride the primitives can take in bytes.
template<typename T>
bool StrideFits(const ImageCpu<T>& image) {
    // Strides reach the primitives in bytes as int; a negative stride is refused here.
    return image.Stride() >= 0 && int64_t{image.Stride()} * int64_t{sizeof(T)} <= INT32_MAX;
}

} // namespace

template<typename TDst, typename TSrc>
bool Submean(ImageCpu<TDst>& dst, const ImageCpu<TSrc>& src, const float* scale, const float* mean, int threads) {
    if (!dst.IsCreated() || !src.IsCreated() || dst.Width() != src.Width() || dst.Height() != src.Height())
        return false;
    if (src.Width() < 1 || src.Height() < 1 || threads < 1 || !StrideFits(dst) || !StrideFits(src)) return false;
    const bool gray = src.Format() == ImageFormatGray;
    if (!gray && (!IsColour(src.Format()) || (dst.Format() != ImageFormatRGB && dst.Format() != ImageFormatBGR)))
        return false;
    ArmCallScratch scratch(threads);
    const int dstStride = dst.Stride() * static_cast<int>(sizeof(TDst));
    const int srcStride = src.Stride() * static_cast<int>(sizeof(TSrc));
    if (gray) {
        // Only the first value of each list is read for a gray source.
        const float s = scale != nullptr ? scale[0] : 1.0f;
        const float m = mean != nullptr ? mean[0] : 0.0f;
        uarm::ArmDIPConvertGray(scratch.Context(), m, s, src.Width(), src.Height(), dst.Ptr(), dstStride, src.Ptr(),
                                srcStride, threads);
        return true;
    }
    // The lists come in the destination's order and are held as red, green, blue.
    float s[3] = {1.0f, 1.0f, 1.0f}, m[3] = {0.0f, 0.0f, 0.0f};
    // GetRGB leaves the defaults in place when a list is null. For a BGR destination, scale {0.1,
    // 0.2, 0.3} gives s = {0.3, 0.2, 0.1}.
    GetRGB(s[0], s[1], s[2], scale, dst.Format());
    GetRGB(m[0], m[1], m[2], mean, dst.Format());
    uarm::ArmDIPConvertRGB(scratch.Context(), ToArmDIPImageFormat(dst.Format()), ToArmDIPImageFormat(src.Format()),
                           m[0], m[1], m[2], s[0], s[1], s[2], src.Width(), src.Height(), dst.Ptr(), dstStride,
                           src.Ptr(), srcStride, threads);
    return true;
}

template<typename TDst, typename TSrc>
bool SubmeanNCHW(TDst* dst, const TSrc* src, int n, int c, int h, int w, const float* scale, const float* mean,
                 int threads) {
    // An empty batch succeeds before the buffers are checked.
    if (n < 1) return true;
    if (dst == nullptr || src == nullptr || h < 1 || w < 1) return false;
    const size_t plane = static_cast<size_t>(h) * static_cast<size_t>(w);
    for (int image = 0; image < n; ++image) {
        for (int channel = 0; channel < c; ++channel) {
            // The plane index is image x c + channel; with c 3 and planes of 4 values, image 1
            // channel 2 starts at (3 + 2) x 4 = 20.
            const size_t offset = (static_cast<size_t>(image) * c + channel) * plane;
            ImageCpu<TDst> out;
            ImageCpu<TSrc> in;
            // These wrappers are given data, so they do not own the planes and free nothing when
            // they go out of scope; the const_cast only fits Create's signature.
            if (!out.Create(ImageFormatGray, w, h, w, dst + offset) ||
                !in.Create(ImageFormatGray, w, h, w, const_cast<TSrc*>(src + offset)))
                return false;
            // Each plane takes its own entry of each list, so a non-null list needs c values.
            if (!Submean(out, in, scale ? scale + channel : nullptr, mean ? mean + channel : nullptr, threads))
                return false;
        }
    }
    return true;
}

template bool Submean<float, float>(ImageCpu<float>&, const ImageCpu<float>&, const float*, const float*, int);
template bool Submean<float, unsigned char>(ImageCpu<float>&, const ImageCpu<unsigned char>&, const float*,
                                            const float*, int);
template bool SubmeanNCHW<float, unsigned char>(float*, const unsigned char*, int, int, int, int, const float*,
                                                const float*, int);
template bool SubmeanNCHW<float, float>(float*, const float*, int, int, int, int, const float*, const float*, int);

} // namespace arm
} // namespace udip
} // namespace kova
