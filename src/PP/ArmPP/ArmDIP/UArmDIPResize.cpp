/*
 * Public entry points for resizing that check every argument and then dispatch to templated
 * implementations fixed to bilinear sampling. Each function returns false before any
 * implementation runs if its arguments are refused, so nothing is written on those paths. The byte
 * overload turns the runtime channel count into a template argument, so each of 1 to 4 channels
 * gets its own instantiation. The YUV function checks both planes before resizing either one. The
 * arg-max and max-value functions share the score-map check, which accepts any channel count.
 */
#include "PP/ArmPP/ArmDIP/UArmDIPResize.h"

#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPResizeArgMax.h"
#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPResizeFP32.h"
#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPResizeU8.h"
#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPResizeYUV.h"

namespace kova {
namespace uarm {

// Bytes per pixel equal `channels`, since each element is one byte; that is why `channels` stands
// where the float overload passes sizeof(float).
bool ArmDIPResize(ExecutionContext& context, EArmDIPSampleKind sampleKind, int dstWidth, int dstHeight, int srcWidth,
                  int srcHeight, int channels, unsigned char* dst, int dstStride, const unsigned char* src,
                  int srcStride, int threads) {
    // Nearest sampling is declared in the sample-kind enum, but every function here refuses it.
    // The channel range is checked first so that the switch below covers only 1 to 4.
    if (sampleKind != ArmDIPSampleKindBilinear || channels < 1 || channels > 4) return false;
    if (!dip::ResizeArgumentsValid(dstWidth, dstHeight, srcWidth, srcHeight, channels, 1, dst, dstStride, src,
                                   srcStride, threads))
        return false;
    // The switch maps the runtime count to a compile-time template argument so that each pixel
    // width has its own inner loops.
    switch (channels) {
    case 1:
        return ImplArmDIPResizeU8<ArmDIPSampleKindBilinear, 1>::Invoke(context, dstWidth, dstHeight, srcWidth,
                                                                      srcHeight, dst, dstStride, src, srcStride,
                                                                      threads);
    case 2:
        return ImplArmDIPResizeU8<ArmDIPSampleKindBilinear, 2>::Invoke(context, dstWidth, dstHeight, srcWidth,
                                                                      srcHeight, dst, dstStride, src, srcStride,
                                                                      threads);
    case 3:
        return ImplArmDIPResizeU8<ArmDIPSampleKindBilinear, 3>::Invoke(context, dstWidth, dstHeight, srcWidth,
                                                                      srcHeight, dst, dstStride, src, srcStride,
                                                                      threads);
    // Only 4 can reach here, because 0 and anything above 4 were refused at the top.
    default:
        return ImplArmDIPResizeU8<ArmDIPSampleKindBilinear, 4>::Invoke(context, dstWidth, dstHeight, srcWidth,
                                                                      srcHeight, dst, dstStride, src, srcStride,
                                                                      threads);
    }
}

bool ArmDIPResize(ExecutionContext& context, EArmDIPSampleKind sampleKind, int dstWidth, int dstHeight, int srcWidth,
                  int srcHeight, int channels, float* dst, int dstStride, const float* src, int srcStride,
                  int threads) {
    // The float path is instantiated for one channel only, so any other count is refused here
    // rather than passed on.
    if (sampleKind != ArmDIPSampleKindBilinear || channels != 1) return false;
    // One float channel makes a pixel 4 bytes, and the stride must be a whole multiple of
    // sizeof(float); for example, a 100-pixel row needs a stride of at least 400 bytes and
    // divisible by 4.
    if (!dip::ResizeArgumentsValid(dstWidth, dstHeight, srcWidth, srcHeight, int(sizeof(float)), int(sizeof(float)),
                                   dst, dstStride, src, srcStride, threads))
        return false;
    return ImplArmDIPResizeFP32<ArmDIPSampleKindBilinear, 1>::Invoke(context, dstWidth, dstHeight, srcWidth, srcHeight, dst,
                                                             dstStride, src, srcStride, threads);
}

bool ArmDIPResizeYUV420sp(ExecutionContext& context, EArmDIPSampleKind sampleKind, int dstWidth, int dstHeight,
                          int srcWidth, int srcHeight, unsigned char* dstY, int dstYStride, unsigned char* dstUV,
                          int dstUVStride, const unsigned char* srcY, int srcYStride, const unsigned char* srcUV,
                          int srcUVStride, int threads) {
    // Sizes are checked for evenness before they are halved, because integer division would hide
    // an odd size. For example, 1921 / 2 gives 960 chroma columns, leaving the last luma column
    // without its chroma pair.
    if (sampleKind != ArmDIPSampleKindBilinear) return false;
    if (dstWidth % 2 != 0 || dstHeight % 2 != 0 || srcWidth % 2 != 0 || srcHeight % 2 != 0) return false;
    // Even sizes of at least 1 are at least 2, so the chroma plane has a pixel.
    if (!dip::ResizeArgumentsValid(dstWidth, dstHeight, srcWidth, srcHeight, 1, 1, dstY, dstYStride, srcY, srcYStride,
                                   threads) ||
        !dip::ResizeArgumentsValid(dstWidth / 2, dstHeight / 2, srcWidth / 2, srcHeight / 2, 2, 1, dstUV, dstUVStride,
                                   srcUV, srcUVStride, threads))
        return false;
    // The luma plane is done first and then the chroma plane. If scratch fails between the two,
    // the luma plane may already be written.
    return ImplArmDIPResizeYUV420sp<ArmDIPSampleKindBilinear>::Invoke(context, dstWidth, dstHeight, srcWidth, srcHeight, dstY,
                                                              dstYStride, dstUV, dstUVStride, srcY, srcYStride, srcUV,
                                                              srcUVStride, threads);
}

bool ArmDIPResizeArgMax(ExecutionContext& context, EArmDIPSampleKind sampleKind, bool swapTwoAndFour, int dstWidth,
                        int dstHeight, int srcWidth, int srcHeight, int channels, unsigned char* dst, int dstStride,
                        const float* src, int srcStride, int threads) {
    // Any channel count passes to the score check, including counts below 1, which the
    // implementation turns into constant output.
    if (sampleKind != ArmDIPSampleKindBilinear) return false;
    // The 1 here, against sizeof(float) in the max-value call, matches the element size of each
    // function's destination: a byte index here, a float score there.
    if (!dip::ResizeScoresArgumentsValid(dstWidth, dstHeight, srcWidth, srcHeight, channels, 1, dst, dstStride, src,
                                         srcStride, threads))
        return false;
    // `swapTwoAndFour` goes straight through to the implementation; this function does not check
    // it.
    return ImplArmDIPResizeArgMax<ArmDIPSampleKindBilinear>::Invoke(context, swapTwoAndFour, dstWidth, dstHeight, srcWidth,
                                                             srcHeight, channels, dst, dstStride, src, srcStride,
                                                             threads);
}

bool ArmDIPResizeMaxValue(ExecutionContext& context, EArmDIPSampleKind sampleKind, int dstWidth, int dstHeight,
                          int srcWidth, int srcHeight, int channels, float* dst, int dstStride, const float* src,
                          int srcStride, int threads) {
    if (sampleKind != ArmDIPSampleKindBilinear) return false;
    if (!dip::ResizeScoresArgumentsValid(dstWidth, dstHeight, srcWidth, srcHeight, channels, int(sizeof(float)), dst,
                                         dstStride, src, srcStride, threads))
        return false;
    // The same checks as the arg-max call above, except that the destination holds floats, so both
    // of its strides are counted in float-sized bytes.
    return ImplArmDIPResizeMaxValue<ArmDIPSampleKindBilinear>::Invoke(context, dstWidth, dstHeight, srcWidth, srcHeight,
                                                               channels, dst, dstStride, src, srcStride, threads);
}

} // namespace uarm
} // namespace kova
