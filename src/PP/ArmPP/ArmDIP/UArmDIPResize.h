#pragma once

// Bilinear resizing of interleaved images with the pixel centres aligned: a
// destination column j samples the source at (j + 0.5) * src / dst - 0.5,
// clamped to the image. Destination rows are split into bands of
// ceil(dstHeight / threads) rows over the parallel threads.
//
// 8-bit images of 1 to 4 channels are interpolated in fixed point with 11-bit
// weights (2048 is 1.0): horizontally into 16-bit rows, 128 times the pixel
// at full weight, then vertically with a rounding shift back to bytes. One-
// channel float images use a + f * (b - a) as one fused multiply-add in both
// directions. A YUV420 semi-planar frame is its luma plane (one channel) and
// its chroma plane (two channels at half the size) resized one after the
// other.
//
// Strides are in bytes, float images too. A refused call writes nothing and
// returns false at once: a sample kind other than bilinear, a channel count
// the form does not serve, a size or thread count below 1, a null image, a
// stride shorter than a row (or, for floats, not a whole number of floats),
// or an odd size of a YUV frame. Scratch beyond the inline tables comes from
// the context's allocator of thread 0 and is given back before returning;
// when it cannot be had the call returns false without writing (a YUV frame
// may then have its luma plane done).
//
//   uarm::ArmDIPResize(ctx, uarm::ArmDIPSampleKindBilinear, 224, 224, 1920, 1080, 4,
//                      dst, 224 * 4, src, 1920 * 4, threads);

#include <cstdint>

#include "PP/ArmPP/ArmDIP/UArmDIPTypes.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {

bool ArmDIPResize(ExecutionContext& context, EArmDIPSampleKind sampleKind, int dstWidth, int dstHeight, int srcWidth,
                  int srcHeight, int channels, unsigned char* dst, int dstStride, const unsigned char* src,
                  int srcStride, int threads);

// One channel only.
bool ArmDIPResize(ExecutionContext& context, EArmDIPSampleKind sampleKind, int dstWidth, int dstHeight, int srcWidth,
                  int srcHeight, int channels, float* dst, int dstStride, const float* src, int srcStride,
                  int threads);

// Sizes are the luma plane's and must all be even; each chroma sample is a
// pair of bytes that keeps its order and is never mixed with its partner.
bool ArmDIPResizeYUV420sp(ExecutionContext& context, EArmDIPSampleKind sampleKind, int dstWidth, int dstHeight,
                          int srcWidth, int srcHeight, unsigned char* dstY, int dstYStride, unsigned char* dstUV,
                          int dstUVStride, const unsigned char* srcY, int srcYStride, const unsigned char* srcUV,
                          int srcUVStride, int threads);

// A map of C float scores per pixel (channels last; strides in bytes),
// resized bilinearly and reduced per destination pixel: the arg-max writes
// the index of the highest score as a byte (mod 256; ties give the lower
// index, NaN never wins, nothing above the lowest float gives 0), with 2 and
// 4 exchanged when `swapTwoAndFour` is set; the max value writes the highest
// score as a float (NaN scores ignored, the lowest float when C < 1). Any C
// is accepted, C < 1 giving 0 or the lowest float everywhere. Besides the
// refusals above, a row of C scores per destination pixel must fit in 2^31
// bytes (the buffered strategy keeps such rows per worker).
bool ArmDIPResizeArgMax(ExecutionContext& context, EArmDIPSampleKind sampleKind, bool swapTwoAndFour, int dstWidth,
                        int dstHeight, int srcWidth, int srcHeight, int channels, unsigned char* dst, int dstStride,
                        const float* src, int srcStride, int threads);
bool ArmDIPResizeMaxValue(ExecutionContext& context, EArmDIPSampleKind sampleKind, int dstWidth, int dstHeight,
                          int srcWidth, int srcHeight, int channels, float* dst, int dstStride, const float* src,
                          int srcStride, int threads);

} // namespace uarm
} // namespace kova
