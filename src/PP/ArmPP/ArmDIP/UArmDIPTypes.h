#pragma once

// Pixel formats and sampling rules of the ARM image primitives.

#include <cstdint>

namespace kova {
namespace uarm {

// Interleaved pixels of byte or float elements. Kinds 0 and 1 keep the
// colours in r, g, b order, kinds 2 and 3 in b, g, r; kinds 1 and 3 add alpha
// as a fourth element. One-channel images go to the gray primitives.
enum EArmDIPImageFormatKind : int32_t {
    ArmDIPImageFormatKindRGB = 0,
    ArmDIPImageFormatKindRGBA = 1,
    ArmDIPImageFormatKindBGR = 2,
    ArmDIPImageFormatKindBGRA = 3,
};

enum EArmDIPSampleKind : int32_t {
    ArmDIPSampleKindNearest = 0,
    ArmDIPSampleKindBilinear = 1,
};

// Colour model of the YUV 4:2:0 conversions: the ITU-R BT.601 coefficients
// at full range (Y 0 black to 255 white, U and V zero at 128, no headroom, as
// in JFIF). No other model is implemented.
enum EArmDIPYUVMatrixKind : int32_t {
    ArmDIPYUVMatrixKindBT601 = 0,
};

enum EArmDIPYUVPixelRangeKind : int32_t {
    ArmDIPYUVPixelRangeKindFull = 0,
};

} // namespace uarm
} // namespace kova
