/*
 * Entry points for byte colour reordering, YUV 4:2:0 conversion both ways, and float normalisation
 * of colour and gray images. Each public function turns its runtime format kind and chroma-layout
 * flags into template arguments through WithFormatKind and WithChromaLayout, then makes one call
 * into an Impl template. The byte and YUV forms run their fatal kind checks first, then return
 * without writing on an empty size or a plane that fails PlaneHoldsRows. The float forms do no
 * checks here: an unknown kind simply reaches no Impl call. The execution context is never read.
 */
#include "PP/ArmPP/ArmDIP/UArmDIPConversion.h"

#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPConvertToGray.h"
#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPConvertToRGB.h"
#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPGrayConversion.h"
#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPRGBConversion.h"
#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPRGBReorder.h"
#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPRGBToYUV420Conversion.h"
#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPYUV420ToRGBConversion.h"

namespace kova {
namespace uarm {

namespace {

// Calls f with the format kind as a compile-time constant; a value outside
// 0..3 calls nothing.
template<typename F>
void WithFormatKind(EArmDIPImageFormatKind kind, const F& f) {
    // Each case passes a distinct integral_constant type, so the lambda body is compiled once per
    // kind. Two nested calls, as in the byte reorder, yield sixteen instantiations.
    switch (kind) {
    case ArmDIPImageFormatKindRGB: f(std::integral_constant<EArmDIPImageFormatKind, ArmDIPImageFormatKindRGB>()); break;
    case ArmDIPImageFormatKindRGBA: f(std::integral_constant<EArmDIPImageFormatKind, ArmDIPImageFormatKindRGBA>()); break;
    case ArmDIPImageFormatKindBGR: f(std::integral_constant<EArmDIPImageFormatKind, ArmDIPImageFormatKindBGR>()); break;
    case ArmDIPImageFormatKindBGRA: f(std::integral_constant<EArmDIPImageFormatKind, ArmDIPImageFormatKindBGRA>()); break;
    // An unknown kind writes nothing and reports nothing. The byte and YUV forms never get here
    // with one, because CheckFormatKind has already stopped them; only the float normalising and
    // gray forms rely on this silent skip.
    default: break;
    }
}

// A format kind outside 0..3 is a broken invariant of the byte and YUV forms.
inline void CheckFormatKind(EArmDIPImageFormatKind kind) {
    // The test treats RGB and BGRA as the two ends of one contiguous run of kinds, the same four
    // that the switch above handles.
    if (kind < ArmDIPImageFormatKindRGB || kind > ArmDIPImageFormatKindBGRA) KV_CHECK(false);
}

// The result is 64-bit, so width * PixelBytes is computed in int64_t. For example, a width of
// 600000000 with a four-byte kind gives 2400000000 instead of wrapping an int.
inline int64_t PixelBytes(EArmDIPImageFormatKind kind) {
    return kind == ArmDIPImageFormatKindRGBA || kind == ArmDIPImageFormatKindBGRA ? 4 : 3;
}

// Bytes in a row of a 4:2:0 chroma plane: ceil(width / 2) samples of
// `bytesPerSample` bytes.
inline int64_t ChromaRowBytes(int width, int bytesPerSample) {
    // Odd widths round up. Width 5 gives (5 + 1) / 2 = 3 samples, which is 6 bytes for semi-planar
    // pairs and 3 for a planar row; width 4 gives 2 samples. The int64_t sum keeps width INT_MAX
    // from overflowing.
    return (int64_t{width} + 1) / 2 * bytesPerSample;
}

// Only BT.601 at full range is implemented; this test comes first.
inline void CheckYUVModel(EArmDIPYUVMatrixKind matrixKind, EArmDIPYUVPixelRangeKind rangeKind) {
    // Every Impl instantiation below is hard-wired to BT.601 full range, and the YUV-to-RGB
    // template static_asserts it. This check is what keeps other runtime values from silently
    // getting BT.601 output.
    if (matrixKind != ArmDIPYUVMatrixKindBT601 || rangeKind != ArmDIPYUVPixelRangeKindFull) KV_CHECK(false);
}

// Runs f with (planar, vFirst) as compile-time constants.
template<typename F>
void WithChromaLayout(bool planar, bool vFirst, const F& f) {
    // When planar is true, vFirst is dropped: the YUV-to-RGB Impl rejects planar together with
    // VFirst at compile time. So only three layouts are ever instantiated.
    if (planar) {
        f(std::true_type(), std::false_type());
    } else if (vFirst) {
        f(std::false_type(), std::true_type());
    } else {
        f(std::false_type(), std::false_type());
    }
}

// Shared body of both YUV-to-RGB entry points. srcC0 holds U (planar) or the interleaved pairs
// (semi-planar); srcC1 is the V plane and is used only when planar.
void ConvertYUV420ToRGB(bool planar, bool vFirst, EArmDIPImageFormatKind dstFormat, uint8_t alpha, int width,
                        int height, uint8_t* dst, int dstStride, const uint8_t* srcY, int srcYStride,
                        const uint8_t* srcC0, int srcC0Stride, const uint8_t* srcC1, int srcC1Stride, int threadCount) {
    // The size test comes before the plane tests, so an empty image is a no-op even with null
    // pointers.
    if (width < 1 || height < 1) return;
    // Each plane is tested against the bytes its own row needs. For width 7 to RGBA: dst 28, Y 7,
    // interleaved UV 8, or U and V 4 each. The second chroma plane is tested only when planar,
    // which is why semi-planar callers can pass nullptr and 0. The number of chroma rows is not
    // checked here.
    if (!dip::PlaneHoldsRows(dst, dstStride, width * PixelBytes(dstFormat)) ||
        !dip::PlaneHoldsRows(srcY, srcYStride, width) ||
        !dip::PlaneHoldsRows(srcC0, srcC0Stride, ChromaRowBytes(width, planar ? 1 : 2)) ||
        (planar && !dip::PlaneHoldsRows(srcC1, srcC1Stride, ChromaRowBytes(width, 1))))
        return;
    // Four formats times three layouts gives twelve instantiations. threadCount is forwarded, but
    // the Impl ignores it and works on the calling thread.
    WithFormatKind(dstFormat, [&](auto dstKind) {
        WithChromaLayout(planar, vFirst, [&](auto isPlanar, auto isVFirst) {
            ImplArmDIPYUV420ToRGBConversion<ArmDIPYUVMatrixKindBT601, ArmDIPYUVPixelRangeKindFull,
                                            decltype(dstKind)::value, decltype(isPlanar)::value,
                                            decltype(isVFirst)::value>::Invoke(alpha, width, height, dst, dstStride,
                                                                               srcY, srcYStride, srcC0, srcC0Stride,
                                                                               srcC1, srcC1Stride, threadCount);
        });
    });
}

// Mirror of the YUV-to-RGB path: src is the packed colour image, and the Y and chroma planes are
// the destinations, with the same C0/C1 roles.
void ConvertRGBToYUV420(EArmDIPSampleKind sampleKind, bool planar, bool vFirst, EArmDIPImageFormatKind srcFormat,
                        int width, int height, uint8_t* dstY, int dstYStride, uint8_t* dstC0, int dstC0Stride,
                        uint8_t* dstC1, int dstC1Stride, const uint8_t* src, int srcStride, int threadCount) {
    if (width < 1 || height < 1) return;
    // These are the same row-byte tests as the YUV-to-RGB path, but here the packed row belongs to
    // the source and the YUV planes are destinations.
    if (!dip::PlaneHoldsRows(src, srcStride, width * PixelBytes(srcFormat)) ||
        !dip::PlaneHoldsRows(dstY, dstYStride, width) ||
        !dip::PlaneHoldsRows(dstC0, dstC0Stride, ChromaRowBytes(width, planar ? 1 : 2)) ||
        (planar && !dip::PlaneHoldsRows(dstC1, dstC1Stride, ChromaRowBytes(width, 1))))
        return;
    WithFormatKind(srcFormat, [&](auto srcKind) {
        WithChromaLayout(planar, vFirst, [&](auto isPlanar, auto isVFirst) {
            constexpr EArmDIPImageFormatKind S = decltype(srcKind)::value;
            constexpr bool P = decltype(isPlanar)::value, V = decltype(isVFirst)::value;
            // Any kind other than Nearest takes the bilinear branch. The public callers have
            // already stopped kinds outside 0..1, so this branch means exactly Bilinear. Both
            // branches are compiled for all twelve combinations.
            if (sampleKind == ArmDIPSampleKindNearest) {
                ImplArmDIPRGBToYUV420Conversion_UVSamplingNearest<ArmDIPYUVMatrixKindBT601, ArmDIPYUVPixelRangeKindFull,
                                                                  S, P, V>::Invoke(width, height, dstY, dstYStride,
                                                                                   dstC0, dstC0Stride, dstC1,
                                                                                   dstC1Stride, src, srcStride,
                                                                                   threadCount);
            } else {
                ImplArmDIPRGBToYUV420Conversion_UVSamplingBilinear<
                    ArmDIPYUVMatrixKindBT601, ArmDIPYUVPixelRangeKindFull, S, P, V>::Invoke(width, height, dstY,
                                                                                            dstYStride, dstC0,
                                                                                            dstC0Stride, dstC1,
                                                                                            dstC1Stride, src, srcStride,
                                                                                            threadCount);
            }
        });
    });
}

// TSrc is uint8_t or float. The source kind may be any of the four, but only RGB and BGR
// destinations are handled. Any other dstFormat, including the alpha kinds, falls through both
// tests and writes nothing. Size and plane checks are left to the Impl.
template<typename TSrc>
void ConvertRGB(EArmDIPImageFormatKind dstFormat, EArmDIPImageFormatKind srcFormat, float meanR, float meanG,
                float meanB, float scaleR, float scaleG, float scaleB, int width, int height, float* dst, int dstStride,
                const TSrc* src, int srcStride, int threadCount) {
    WithFormatKind(srcFormat, [&](auto srcKind) {
        constexpr EArmDIPImageFormatKind S = decltype(srcKind)::value;
        if (dstFormat == ArmDIPImageFormatKindRGB) {
            ImplArmDIPRGBConversion<ArmDIPImageFormatKindRGB, S>::Invoke(
                meanR, meanG, meanB, scaleR, scaleG, scaleB, width, height, dst, dstStride, src, srcStride, threadCount);
        } else if (dstFormat == ArmDIPImageFormatKindBGR) {
            ImplArmDIPRGBConversion<ArmDIPImageFormatKindBGR, S>::Invoke(
                meanR, meanG, meanB, scaleR, scaleG, scaleB, width, height, dst, dstStride, src, srcStride, threadCount);
        }
    });
}

// A gray source into any of the four colour kinds; only the destination kind needs dispatch.
template<typename TSrc>
void ConvertToRGB(EArmDIPImageFormatKind dstFormat, float meanR, float meanG, float meanB, float scaleR, float scaleG,
                  float scaleB, int width, int height, float* dst, int dstStride, const TSrc* src, int srcStride,
                  int threadCount) {
    WithFormatKind(dstFormat, [&](auto dstKind) {
        ImplArmDIPConvertToRGB<decltype(dstKind)::value>::Invoke(meanR, meanG, meanB, scaleR, scaleG, scaleB, width,
                                                                  height, dst, dstStride, src, srcStride, threadCount);
    });
}

} // namespace

// Byte-to-byte reorder, run on the calling thread; threadCount is ignored. The format checks come
// before the size test, so a bad kind is fatal even for an empty image.
void ArmDIPConvertRGB(ExecutionContext&, EArmDIPImageFormatKind dstFormat, EArmDIPImageFormatKind srcFormat,
                      uint8_t alpha, int width, int height, uint8_t* dst, int dstStride, const uint8_t* src,
                      int srcStride, int /*threadCount*/) {
    CheckFormatKind(srcFormat);
    CheckFormatKind(dstFormat);
    if (width < 1 || height < 1) return;
    if (!dip::PlaneHoldsRows(dst, dstStride, width * PixelBytes(dstFormat)) ||
        !dip::PlaneHoldsRows(src, srcStride, width * PixelBytes(srcFormat)))
        return;
    // Sixteen source/destination pairs cover same-order copies, swaps of the colour order, and
    // adding or dropping alpha.
    WithFormatKind(srcFormat, [&](auto srcKind) {
        WithFormatKind(dstFormat, [&](auto dstKind) {
            ImplArmDIPRGBReorder<decltype(dstKind)::value, decltype(srcKind)::value>::Invoke(alpha, width, height, dst,
                                                                                             dstStride, src, srcStride);
        });
    });
}

// Check order is model, then format. U goes in as C0 and V as C1, with vFirst false, since planar
// input ignores it.
void ArmDIPConvertYUV420pToRGB(ExecutionContext&, EArmDIPYUVMatrixKind matrixKind, EArmDIPYUVPixelRangeKind rangeKind,
                               EArmDIPImageFormatKind dstFormat, uint8_t alpha, int width, int height, uint8_t* dst,
                               int dstStride, const uint8_t* srcY, int srcYStride, const uint8_t* srcU, int srcUStride,
                               const uint8_t* srcV, int srcVStride, int threadCount) {
    CheckYUVModel(matrixKind, rangeKind);
    CheckFormatKind(dstFormat);
    ConvertYUV420ToRGB(true, false, dstFormat, alpha, width, height, dst, dstStride, srcY, srcYStride, srcU, srcUStride,
                       srcV, srcVStride, threadCount);
}

// The interleaved plane goes in as C0. The nullptr and 0 for C1 are never tested or read on the
// semi-planar path.
void ArmDIPConvertYUV420spToRGB(ExecutionContext&, EArmDIPYUVMatrixKind matrixKind, EArmDIPYUVPixelRangeKind rangeKind,
                                bool vFirst, EArmDIPImageFormatKind dstFormat, uint8_t alpha, int width, int height,
                                uint8_t* dst, int dstStride, const uint8_t* srcY, int srcYStride, const uint8_t* srcUV,
                                int srcUVStride, int threadCount) {
    CheckYUVModel(matrixKind, rangeKind);
    CheckFormatKind(dstFormat);
    ConvertYUV420ToRGB(false, vFirst, dstFormat, alpha, width, height, dst, dstStride, srcY, srcYStride, srcUV,
                       srcUVStride, nullptr, 0, threadCount);
}

void ArmDIPConvertRGBToYUV420p(ExecutionContext&, EArmDIPYUVMatrixKind matrixKind, EArmDIPYUVPixelRangeKind rangeKind,
                               EArmDIPSampleKind sampleKind, EArmDIPImageFormatKind srcFormat, int width, int height,
                               uint8_t* dstY, int dstYStride, uint8_t* dstU, int dstUStride, uint8_t* dstV,
                               int dstVStride, const uint8_t* src, int srcStride, int threadCount) {
    CheckYUVModel(matrixKind, rangeKind);
    // The sample kind is checked between the model and the format, so a call with several bad
    // kinds fails on the first of these checks.
    if (sampleKind != ArmDIPSampleKindNearest && sampleKind != ArmDIPSampleKindBilinear) KV_CHECK(false);
    CheckFormatKind(srcFormat);
    ConvertRGBToYUV420(sampleKind, true, false, srcFormat, width, height, dstY, dstYStride, dstU, dstUStride, dstV,
                       dstVStride, src, srcStride, threadCount);
}

void ArmDIPConvertRGBToYUV420sp(ExecutionContext&, EArmDIPYUVMatrixKind matrixKind, EArmDIPYUVPixelRangeKind rangeKind,
                                EArmDIPSampleKind sampleKind, bool vFirst, EArmDIPImageFormatKind srcFormat, int width,
                                int height, uint8_t* dstY, int dstYStride, uint8_t* dstUV, int dstUVStride,
                                const uint8_t* src, int srcStride, int threadCount) {
    CheckYUVModel(matrixKind, rangeKind);
    if (sampleKind != ArmDIPSampleKindNearest && sampleKind != ArmDIPSampleKindBilinear) KV_CHECK(false);
    CheckFormatKind(srcFormat);
    // C1 is passed as nullptr and 0; ConvertRGBToYUV420 tests and writes it only when planar.
    ConvertRGBToYUV420(sampleKind, false, vFirst, srcFormat, width, height, dstY, dstYStride, dstUV, dstUVStride,
                       nullptr, 0, src, srcStride, threadCount);
}

void ArmDIPConvertRGB(ExecutionContext&, EArmDIPImageFormatKind dstFormat, EArmDIPImageFormatKind srcFormat,
                      float meanR, float meanG, float meanB, float scaleR, float scaleG, float scaleB, int width,
                      int height, float* dst, int dstStride, const uint8_t* src, int srcStride, int threadCount) {
    // No kind check here. An unknown source kind reaches no Impl through WithFormatKind, and an
    // unsupported destination through ConvertRGB.
    ConvertRGB(dstFormat, srcFormat, meanR, meanG, meanB, scaleR, scaleG, scaleB, width, height, dst, dstStride, src,
               srcStride, threadCount);
}

void ArmDIPConvertRGB(ExecutionContext&, EArmDIPImageFormatKind dstFormat, EArmDIPImageFormatKind srcFormat,
                      float meanR, float meanG, float meanB, float scaleR, float scaleG, float scaleB, int width,
                      int height, float* dst, int dstStride, const float* src, int srcStride, int threadCount) {
    ConvertRGB(dstFormat, srcFormat, meanR, meanG, meanB, scaleR, scaleG, scaleB, width, height, dst, dstStride, src,
               srcStride, threadCount);
}

// With no format to dispatch, the call goes straight to the Impl with every argument unchecked
// here.
void ArmDIPConvertGray(ExecutionContext&, float mean, float scale, int width, int height, float* dst, int dstStride,
                       const uint8_t* src, int srcStride, int threadCount) {
    ImplArmDIPGrayConversion::Invoke(mean, scale, width, height, dst, dstStride, src, srcStride, threadCount);
}

void ArmDIPConvertGray(ExecutionContext&, float mean, float scale, int width, int height, float* dst, int dstStride,
                       const float* src, int srcStride, int threadCount) {
    ImplArmDIPGrayConversion::Invoke(mean, scale, width, height, dst, dstStride, src, srcStride, threadCount);
}

void ArmDIPConvertToGray(ExecutionContext&, EArmDIPImageFormatKind srcFormat, int width, int height, uint8_t* dst,
                         int dstStride, const uint8_t* src, int srcStride, int threadCount) {
    // The byte result uses the integer weights given in the header; an unknown kind writes
    // nothing.
    WithFormatKind(srcFormat, [&](auto srcKind) {
        ImplArmDIPConvertToGray<decltype(srcKind)::value>::Invoke(width, height, dst, dstStride, src, srcStride,
                                                                   threadCount);
    });
}

void ArmDIPConvertToGray(ExecutionContext&, EArmDIPImageFormatKind srcFormat, float mean, float scale, int width,
                         int height, float* dst, int dstStride, const uint8_t* src, int srcStride, int threadCount) {
    WithFormatKind(srcFormat, [&](auto srcKind) {
        using Impl = ImplArmDIPConvertToGray<decltype(srcKind)::value>;
        // A scale of exactly 1 saves the multiplication; a NaN scale takes
        // the fused form.
        if (scale == 1.f) {
            Impl::Invoke(mean, width, height, dst, dstStride, src, srcStride, threadCount);
        } else {
            Impl::Invoke(mean, scale, width, height, dst, dstStride, src, srcStride, threadCount);
        }
    });
}

void ArmDIPConvertToGray(ExecutionContext&, EArmDIPImageFormatKind srcFormat, int width, int height, uint8_t* dst,
                         int dstStride, const float* src, int srcStride, int threadCount) {
    // The float source is weighted, clamped and rounded to bytes inside the Impl; only the kind is
    // dispatched here.
    WithFormatKind(srcFormat, [&](auto srcKind) {
        ImplArmDIPConvertToGray<decltype(srcKind)::value>::Invoke(width, height, dst, dstStride, src, srcStride,
                                                                   threadCount);
    });
}

void ArmDIPConvertToRGB(ExecutionContext&, EArmDIPImageFormatKind dstFormat, float meanR, float meanG, float meanB,
                        float scaleR, float scaleG, float scaleB, int width, int height, float* dst, int dstStride,
                        const uint8_t* src, int srcStride, int threadCount) {
    // Both overloads share ConvertToRGB, differing only in TSrc. The alpha kinds are handled here,
    // unlike ConvertRGB.
    ConvertToRGB(dstFormat, meanR, meanG, meanB, scaleR, scaleG, scaleB, width, height, dst, dstStride, src, srcStride,
                 threadCount);
}

void ArmDIPConvertToRGB(ExecutionContext&, EArmDIPImageFormatKind dstFormat, float meanR, float meanG, float meanB,
                        float scaleR, float scaleG, float scaleB, int width, int height, float* dst, int dstStride,
                        const float* src, int srcStride, int threadCount) {
    ConvertToRGB(dstFormat, meanR, meanG, meanB, scaleR, scaleG, scaleB, width, height, dst, dstStride, src, srcStride,
                 threadCount);
}

} // namespace uarm
} // namespace kova
