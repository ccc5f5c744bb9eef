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

} // namespace uarm
} // namespace kova
