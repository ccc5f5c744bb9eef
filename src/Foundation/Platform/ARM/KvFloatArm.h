#pragma once

// The NEON bulk conversions between float and half bits behind
// KvFloat::ConvertFloatToHalf / ConvertHalfToFloat on arm64 (ARMv8.0 FCVTN /
// FCVTL, which round in the current mode like the scalar FCVT). Each converts
// whole groups of four and returns how many elements it converted; the caller
// finishes the rest.

#include <cstddef>
#include <cstdint>

namespace kova {
namespace KvFloat {
namespace impl {

size_t ConvertFloatToHalfArm(const float* src, uint16_t* dst, size_t count);
size_t ConvertHalfToFloatArm(const uint16_t* src, float* dst, size_t count);

} // namespace impl
} // namespace KvFloat
} // namespace kova
