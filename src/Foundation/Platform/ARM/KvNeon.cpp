#include "Foundation/Platform/ARM/KvNeon.h"

#if !KOVA_NEON_NATIVE

namespace kova {
namespace KvNeon {
namespace detail {
namespace {

// Arm's RecipEstimate: a in 256..511 stands for [0.5, 1.0) in steps of 1/512;
// the result in 256..511 stands for [1.0, 2.0).
constexpr uint32_t RecipEstimate(uint32_t a) {
    a = a * 2 + 1; // round to the middle of the step
    const uint32_t b = (1u << 19) / a;
    return (b + 1) / 2; // round to nearest
}

// Arm's RecipSqrtEstimate: a in 128..511 stands for [0.25, 1.0); the result
// in 256..511 stands for [1.0, 2.0).
constexpr uint32_t RecipSqrtEstimate(uint32_t a) {
    if (a < 256) {
        a = a * 2 + 1; // [0.25, 0.5) in steps of 1/512
    } else {
        a = (a >> 1) << 1; // [0.5, 1.0) in steps of 1/256
        a = (a + 1) * 2;
    }
    uint32_t b = 512;
    while (uint64_t(a) * (b + 1) * (b + 1) < (uint64_t(1) << 28)) ++b; // largest b < 2^14 / sqrt(a)
    return (b + 1) / 2;
}

constexpr EstimateTables MakeEstimateTables() {
    EstimateTables tables{};
    for (uint32_t m = 0; m < 256; ++m) {
        tables.recipMantissa[m] = (RecipEstimate(256 | m) & 0xFF) << 15;
        // Even biased exponent: the value scales into [0.5, 1) and keeps 8 bits;
        // odd: into [0.25, 0.5), keeping 7.
        tables.recipSqrtMantissa[m] = (RecipSqrtEstimate(256 | m) & 0xFF) << 15;
        tables.recipSqrtMantissa[256 | m] = (RecipSqrtEstimate(128 | (m >> 1)) & 0xFF) << 15;
    }
    return tables;
}

constexpr uint64_t kFraction52 = (uint64_t(1) << 52) - 1;
constexpr uint32_t kSignBit = 0x80000000u;
constexpr uint32_t kInfinity = 0x7F800000u;
constexpr uint32_t kQuietBit = 0x00400000u;
constexpr uint32_t kDefaultNaN = 0x7FC00000u;

} // namespace

const EstimateTables kEstimateTables = MakeEstimateTables();

// FRECPE with round-to-nearest and no flushing (the Linux defaults): the
// mantissa is widened to a 52-bit fraction as Arm's procedure does, so
// denormal inputs and outputs follow it step by step.
uint32_t RecipEstimateBits(uint32_t x) {
    const uint32_t sign = x & kSignBit;
    const uint32_t biased = (x >> 23) & 0xFF;
    const uint32_t mantissa = x & 0x7FFFFF;
    if (biased == 0xFF) return mantissa ? (x | kQuietBit) : sign; // NaN stays (quiet), 1/inf = 0
    // Zero, and magnitudes below 2^-128 whose reciprocal overflows, give infinity.
    if (biased == 0 && mantissa < 0x00200000u) return sign | kInfinity;
    uint64_t fraction = uint64_t(mantissa) << 29;
    int exponent = int(biased);
    if (exponent == 0) {
        if (((fraction >> 51) & 1) == 0) {
            exponent = -1;
            fraction = (fraction << 2) & kFraction52;
        } else {
            fraction = (fraction << 1) & kFraction52;
        }
    }
    const uint32_t estimate = RecipEstimate(256 | uint32_t(fraction >> 44));
    int resultExponent = 253 - exponent;
    fraction = uint64_t(estimate & 0xFF) << 44;
    if (resultExponent == 0) {
        fraction = (uint64_t(1) << 51) | (fraction >> 1);
    } else if (resultExponent == -1) {
        fraction = (uint64_t(1) << 50) | (fraction >> 2);
        resultExponent = 0;
    }
    return sign | (uint32_t(resultExponent) << 23) | uint32_t(fraction >> 29);
}

uint32_t RecipSqrtEstimateBits(uint32_t x) {
    const uint32_t sign = x & kSignBit;
    const uint32_t biased = (x >> 23) & 0xFF;
    const uint32_t mantissa = x & 0x7FFFFF;
    if (biased == 0xFF && mantissa) return x | kQuietBit;
    if (biased == 0 && mantissa == 0) return sign | kInfinity;
    if (sign) return kDefaultNaN;
    if (biased == 0xFF) return 0;
    uint64_t fraction = uint64_t(mantissa) << 29;
    int exponent = int(biased);
    if (exponent == 0) {
        while (((fraction >> 51) & 1) == 0) {
            fraction = (fraction << 1) & kFraction52;
            --exponent;
        }
        fraction = (fraction << 1) & kFraction52;
    }
    const uint32_t scaled = (exponent & 1) == 0 ? (256 | uint32_t(fraction >> 44)) : (128 | uint32_t(fraction >> 45));
    const int resultExponent = (380 - exponent) / 2;
    return (uint32_t(resultExponent) << 23) | ((RecipSqrtEstimate(scaled) & 0xFF) << 15);
}

} // namespace detail
} // namespace KvNeon
} // namespace kova

#endif // !KOVA_NEON_NATIVE
