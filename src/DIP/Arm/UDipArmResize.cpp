/*
 * Adapts the image library's resize to the ARM DIP resize primitive. Resize validates both images
 * and the kind before anything runs. It then converts the kind and the element strides into the
 * primitive's terms and runs it on a scratch context built for the thread count.
 */
#include "DIP/Arm/UDipArmResize.h"

#include <cstdint>
#include <type_traits>

#include "DIP/Arm/UDipImportArmPP.h"
#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmDIP/UArmDIPResize.h"

namespace kova {
namespace udip {
namespace arm {

uarm::EArmDIPSampleKind ToArmDIPResizeKind(EResizeKind kind) {
    switch (kind) {
    case ResizeKindBilinear: return uarm::ArmDIPSampleKindBilinear;
    case ResizeKindNearest: return uarm::ArmDIPSampleKindNearest;
    default: KV_CHECK(false);
    }
}

namespace {

// A described image the primitive can take: pixels, a size of at least one
// pixel, and a stride that holds a row and fits in int as bytes.
template<typename T>
bool ResizableImage(const ImageCpu<T>& image) {
    // Strides are handed over in bytes as int, so the byte stride must fit, not just the element
    // stride.
    return image.IsCreated() && image.Width() >= 1 && image.Height() >= 1 && image.NumChannels() >= 1 &&
           int64_t{image.Stride()} >= int64_t{image.Width()} * image.NumChannels() &&
           int64_t{image.Stride()} * int64_t{sizeof(T)} <= INT32_MAX;
}

} // namespace

template<typename T>
bool Resize(ImageCpu<T>& dst, const ImageCpu<T>& src, EResizeKind kind, int threads) {
    // Checked before the conversion, so ToArmDIPResizeKind never reaches its failing default.
    if (kind != ResizeKindBilinear && kind != ResizeKindNearest) return false;
    if (!ResizableImage(dst) || !ResizableImage(src) || dst.NumChannels() != src.NumChannels() || threads < 1)
        return false;
    const uarm::EArmDIPSampleKind sampleKind = ToArmDIPResizeKind(kind);
    const int channels = src.NumChannels();
    // Only bilinear goes on; the channel limit is 1 for float elements and 4 for 8-bit ones.
    if (sampleKind != uarm::ArmDIPSampleKindBilinear || channels > (std::is_same<T, float>::value ? 1 : 4))
        return false;
    ArmCallScratch scratch(threads);
    const int elementBytes = static_cast<int>(sizeof(T));
    // Strides become bytes: an 8-bit RGB row of stride 1920 stays 1920, and a float gray row of
    // stride 640 becomes 2560.
    return uarm::ArmDIPResize(scratch.Context(), sampleKind, dst.Width(), dst.Height(), src.Width(), src.Height(),
                              channels, dst.Ptr(), dst.Stride() * elementBytes, src.Ptr(),
                              src.Stride() * elementBytes, threads);
}

template bool Resize<unsigned char>(ImageCpu<unsigned char>&, const ImageCpu<unsigned char>&, EResizeKind, int);
template bool Resize<float>(ImageCpu<float>&, const ImageCpu<float>&, EResizeKind, int);

} // namespace arm
} // namespace udip
} // namespace kova
