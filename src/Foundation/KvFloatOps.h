#pragma once

// Element arithmetic that rounds every result to the element type: float, or
// the native half type (KvFloat::NativeFloat16). Generic kernels written with
// these give the same bits on every target: arm64's __fp16 computes in float
// and rounds only on storing, so an expression such as s + a * b would keep
// the product unrounded there; going through these helpers rounds the product
// and the sum each to half precision, as the half-precision kernels promise.

#include "Foundation/KvFloat.h"

#include <cmath>
#include <cstring>

namespace kova {
namespace KvFloat {

inline float Add(float a, float b) {
    return a + b;
}
inline float Sub(float a, float b) {
    return a - b;
}
inline float Mul(float a, float b) {
    return a * b;
}
// a * b + c with one rounding.
inline float Fma(float a, float b, float c) {
    return std::fma(a, b, c);
}

// Sums and products of two halves are formed in float and rounded once to
// half: float holds every such product exactly and rounding a sum twice
// (float, then half) cannot differ from rounding it once.
inline NativeFloat16 Add(NativeFloat16 a, NativeFloat16 b) {
    return static_cast<NativeFloat16>(static_cast<float>(a) + static_cast<float>(b));
}
inline NativeFloat16 Sub(NativeFloat16 a, NativeFloat16 b) {
    return static_cast<NativeFloat16>(static_cast<float>(a) - static_cast<float>(b));
}
inline NativeFloat16 Mul(NativeFloat16 a, NativeFloat16 b) {
    return static_cast<NativeFloat16>(static_cast<float>(a) * static_cast<float>(b));
}
// a * b + c rounded once to half: the product is exact in double and the sum
// is rounded to double only where its low bits lie far below half precision,
// so the conversion to half is the only rounding that matters.
inline NativeFloat16 Fma(NativeFloat16 a, NativeFloat16 b, NativeFloat16 c) {
    const double r = static_cast<double>(a) * static_cast<double>(b) + static_cast<double>(c);
    const uint16_t bits = DoubleToHalfBits(r);
    NativeFloat16 h;
    std::memcpy(&h, &bits, sizeof(h));
    return h;
}

} // namespace KvFloat
} // namespace kova
