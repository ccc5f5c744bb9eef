#pragma once

// Bilinear resize of a YUV420 semi-planar frame: the full-size luma plane as
// a one-channel 8-bit image, then the half-size plane of interleaved chroma
// pairs as a two-channel one, so the two bytes of a pair share one set of
// tables and one pass and are never mixed with each other.

#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPResizeU8.h"

namespace kova {
namespace uarm {

template<EArmDIPSampleKind Kind>
struct ImplArmDIPResizeYUV420sp;

template<>
struct ImplArmDIPResizeYUV420sp<ArmDIPSampleKindBilinear> {
    // Sizes are the luma plane's; all even and checked by the caller. False
    // when the scratch memory cannot be had.
    static bool Invoke(ExecutionContext& context, int dstWidth, int dstHeight, int srcWidth, int srcHeight,
                       unsigned char* dstY, int dstYStride, unsigned char* dstUV, int dstUVStride,
                       const unsigned char* srcY, int srcYStride, const unsigned char* srcUV, int srcUVStride,
                       int threads) {
        return ImplArmDIPResizeU8<ArmDIPSampleKindBilinear, 1>::Invoke(context, dstWidth, dstHeight, srcWidth,
                                                                      srcHeight, dstY, dstYStride, srcY, srcYStride,
                                                                      threads) &&
               ImplArmDIPResizeU8<ArmDIPSampleKindBilinear, 2>::Invoke(context, dstWidth / 2, dstHeight / 2, srcWidth / 2,
                                                               srcHeight / 2, dstUV, dstUVStride, srcUV, srcUVStride,
                                                               threads);
    }
};

} // namespace uarm
} // namespace kova
