#pragma once

// Colour and gray conversions of interleaved images for network inputs.
// Strides are in bytes (float images too); only the first `width` pixels of
// each of the `height` rows are read or written. Every normalisation is
// x * scale - mean as one fused multiply-add: not (x - mean) * scale. Rows
// are split into at most `threadCount` blocks of consecutive rows.
//
// A call with a format outside its table, or a width, height or thread
// count below 1, writes nothing and returns at once. Pointers and strides
// are trusted. The execution context is not consulted.
//
//   uarm::ArmDIPConvertRGB(ctx, uarm::ArmDIPImageFormatKindRGB, uarm::ArmDIPImageFormatKindBGRA,
//                          123.7f, 116.3f, 103.5f, 1 / 58.4f, 1 / 57.1f, 1 / 57.4f, w, h,
//                          dst, w * 3 * sizeof(float), src, w * 4, threads);

#include <cstdint>

#include "PP/ArmPP/ArmDIP/UArmDIPTypes.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {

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
