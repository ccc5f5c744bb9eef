#pragma once

// Colour and gray conversions of interleaved images for network inputs.
// Strides are in bytes (float images too); only the first `width` pixels of
// each of the `height` rows are read or written. Every normalisation is
// x * scale - mean as one fused multiply-add: not (x - mean) * scale. Rows
// are split into at most `threadCount` blocks of consecutive rows.
//
// A normalising or gray call with a format outside its table, or a width,
// height or thread count below 1, writes nothing and returns at once;
// pointers and strides are trusted there. The byte-to-byte and YUV forms
// state their own rules. The execution context is not consulted.
//
//   uarm::ArmDIPConvertRGB(ctx, uarm::ArmDIPImageFormatKindRGB, uarm::ArmDIPImageFormatKindBGRA,
//                          123.7f, 116.3f, 103.5f, 1 / 58.4f, 1 / 57.1f, 1 / 57.4f, w, h,
//                          dst, w * 3 * sizeof(float), src, w * 4, threads);

#include <cstdint>

#include "PP/ArmPP/ArmDIP/UArmDIPTypes.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {

// Byte colour (kinds 0..3) to byte colour (kinds 0..3): the colours copied
// in order or reversed, a source alpha kept or dropped, a missing one filled
// with `alpha`. Runs on the calling thread. A format outside 0..3 is a
// broken invariant (fatal check); a width or height below 1, a null image
// or a stride shorter than a row writes nothing.
void ArmDIPConvertRGB(ExecutionContext& context, EArmDIPImageFormatKind dstFormat, EArmDIPImageFormatKind srcFormat,
                      uint8_t alpha, int width, int height, uint8_t* dst, int dstStride, const uint8_t* src,
                      int srcStride, int threadCount);

// YUV 4:2:0 (BT.601 full range) to byte colour (kinds 0..3), and back, in
// integer fixed point on the calling thread. Chroma is a plane of
// ceil(height / 2) rows of ceil(width / 2) samples, pixel (r, c) using
// sample (r / 2, c / 2): planar (separate U and V planes) or semi-planar (U,
// V pairs, or V, U pairs with `vFirst`: NV12 and NV21). The four-channel
// kinds write `alpha` as the fourth byte; as a source their fourth byte is
// ignored. RGB to YUV takes each block's chroma from its top-left pixel
// (ArmDIPSampleKindNearest) or from the rounded mean of its pixels
// (ArmDIPSampleKindBilinear).
//
// A matrix or range kind other than BT.601 full, a format outside 0..3 or a
// sample kind outside 0..1 is a broken invariant (fatal check). A width or
// height below 1, a null plane or a stride shorter than its plane's row
// writes nothing.
void ArmDIPConvertYUV420pToRGB(ExecutionContext& context, EArmDIPYUVMatrixKind matrixKind,
                               EArmDIPYUVPixelRangeKind rangeKind, EArmDIPImageFormatKind dstFormat, uint8_t alpha,
                               int width, int height, uint8_t* dst, int dstStride, const uint8_t* srcY, int srcYStride,
                               const uint8_t* srcU, int srcUStride, const uint8_t* srcV, int srcVStride,
                               int threadCount);
void ArmDIPConvertYUV420spToRGB(ExecutionContext& context, EArmDIPYUVMatrixKind matrixKind,
                                EArmDIPYUVPixelRangeKind rangeKind, bool vFirst, EArmDIPImageFormatKind dstFormat,
                                uint8_t alpha, int width, int height, uint8_t* dst, int dstStride, const uint8_t* srcY,
                                int srcYStride, const uint8_t* srcUV, int srcUVStride, int threadCount);
void ArmDIPConvertRGBToYUV420p(ExecutionContext& context, EArmDIPYUVMatrixKind matrixKind,
                               EArmDIPYUVPixelRangeKind rangeKind, EArmDIPSampleKind sampleKind,
                               EArmDIPImageFormatKind srcFormat, int width, int height, uint8_t* dstY, int dstYStride,
                               uint8_t* dstU, int dstUStride, uint8_t* dstV, int dstVStride, const uint8_t* src,
                               int srcStride, int threadCount);
void ArmDIPConvertRGBToYUV420sp(ExecutionContext& context, EArmDIPYUVMatrixKind matrixKind,
                                EArmDIPYUVPixelRangeKind rangeKind, EArmDIPSampleKind sampleKind, bool vFirst,
                                EArmDIPImageFormatKind srcFormat, int width, int height, uint8_t* dstY, int dstYStride,
                                uint8_t* dstUV, int dstUVStride, const uint8_t* src, int srcStride, int threadCount);

// Colour (kinds 0..3, alpha dropped) to normalised three-float RGB or BGR
// (dstFormat 0 or 2). Means and scales are per colour, in r, g, b order
// whatever the formats.
void ArmDIPConvertRGB(ExecutionContext& context, EArmDIPImageFormatKind dstFormat, EArmDIPImageFormatKind srcFormat,
                      float meanR, float meanG, float meanB, float scaleR, float scaleG, float scaleB, int width,
                      int height, float* dst, int dstStride, const uint8_t* src, int srcStride, int threadCount);
void ArmDIPConvertRGB(ExecutionContext& context, EArmDIPImageFormatKind dstFormat, EArmDIPImageFormatKind srcFormat,
                      float meanR, float meanG, float meanB, float scaleR, float scaleG, float scaleB, int width,
                      int height, float* dst, int dstStride, const float* src, int srcStride, int threadCount);

// Gray to normalised float gray.
void ArmDIPConvertGray(ExecutionContext& context, float mean, float scale, int width, int height, float* dst,
                       int dstStride, const uint8_t* src, int srcStride, int threadCount);
void ArmDIPConvertGray(ExecutionContext& context, float mean, float scale, int width, int height, float* dst,
                       int dstStride, const float* src, int srcStride, int threadCount);

// Colour (kinds 0..3) to gray. Byte sources: (77 R + 150 G + 29 B) >> 8, as a
// byte or normalised as a float. Float sources: the weights 0.299, 0.587,
// 0.114 with fused accumulation, clamped to 0..255 and rounded to the nearest
// byte, ties to even (so pure green gives 150 here and 149 from bytes).
void ArmDIPConvertToGray(ExecutionContext& context, EArmDIPImageFormatKind srcFormat, int width, int height,
                         uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int threadCount);
void ArmDIPConvertToGray(ExecutionContext& context, EArmDIPImageFormatKind srcFormat, float mean, float scale,
                         int width, int height, float* dst, int dstStride, const uint8_t* src, int srcStride,
                         int threadCount);
void ArmDIPConvertToGray(ExecutionContext& context, EArmDIPImageFormatKind srcFormat, int width, int height,
                         uint8_t* dst, int dstStride, const float* src, int srcStride, int threadCount);

// Gray to a packed float colour image of any kind 0..3, each colour
// normalised with its own pair; the four-channel kinds get alpha 0.0.
void ArmDIPConvertToRGB(ExecutionContext& context, EArmDIPImageFormatKind dstFormat, float meanR, float meanG,
                        float meanB, float scaleR, float scaleG, float scaleB, int width, int height, float* dst,
                        int dstStride, const uint8_t* src, int srcStride, int threadCount);
void ArmDIPConvertToRGB(ExecutionContext& context, EArmDIPImageFormatKind dstFormat, float meanR, float meanG,
                        float meanB, float scaleR, float scaleG, float scaleB, int width, int height, float* dst,
                        int dstStride, const float* src, int srcStride, int threadCount);

} // namespace uarm
} // namespace kova
