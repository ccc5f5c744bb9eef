#pragma once

// How the ARM int8 primitives describe a quantised operand: the range of its
// stored values and the mapping to real values, plus the rule by which the
// int8 matrix multiplication and convolutions pick their 8-bit or 7-bit
// micro-kernels. The types validate nothing; each primitive checks the bit
// depths it accepts.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kova {
namespace uarm {

// BitDepth bits of signed values; NarrowRange drops the lowest value
// -2^(BitDepth-1). 7-bit data is stored in signed bytes like 8-bit data.
struct ArmPPQuantRange {
    int32_t BitDepth;
    bool NarrowRange;
};

// real = (q - ZeroPoint) * Scale, the difference formed exactly as an integer.
struct ArmPPAsymmQuantParam {
    float Scale;
    int8_t ZeroPoint;
};

// real = q * Scale: per-output-channel weight scales.
struct ArmPPSymmQuantParam {
    float Scale;
};

// The answer of SelectKernelBitDepth for ranges no micro-kernel can serve
// without overflowing its 16-bit pair sums; a primitive that gets it refuses
// creation.
constexpr int ArmPPNoKernelBitDepth = 0;

namespace detail {
// -2^(BitDepth-1) as a bit pattern. Shifting unsigned all-ones keeps the shift
// defined for any BitDepth (the types validate nothing; an out-of-range depth
// gives a meaningless byte, never undefined behaviour).
inline uint32_t LowestBits(const ArmPPQuantRange& range) {
    return ~0u << (static_cast<uint32_t>(range.BitDepth - 1) & 31u);
}
} // namespace detail

// -2^(BitDepth-1), plus 1 when NarrowRange is set, as a signed byte.
inline int GetQuantMinValue(const ArmPPQuantRange& range) {
    return static_cast<int8_t>(detail::LowestBits(range) + (range.NarrowRange ? 1u : 0u));
}

// 2^(BitDepth-1) - 1 as a signed byte; NarrowRange never changes it.
inline int GetQuantMaxValue(const ArmPPQuantRange& range) {
    return static_cast<int8_t>(~detail::LowestBits(range));
}

// The quantisation rule every int8 conversion of the ARM primitives follows:
// the value times `reciprocal` (the fp32 reciprocal 1.0f / Scale, computed
// once by the caller: multiplying rather than dividing is part of the rule,
// 2.25 with Scale 0.3 gives 8, not 7), rounded to nearest with ties to even,
// plus `zeroPoint`, saturated to [lo, hi] at any magnitude. A NaN product
// counts as 0. The vector forms of the kernels give the same integer for
// every input.
inline int ArmPPQuantizeValue(float x, float reciprocal, int zeroPoint, int lo, int hi) {
    float p = x * reciprocal;
    if (!(p == p)) p = 0.0f;
    // Beyond 2^24 every sum saturates anyway (zero point and bounds are
    // bytes); the bound keeps the conversion to int defined.
    p = std::min(std::max(p, -16777216.0f), 16777216.0f);
    // floor and p - floor(p) are exact, so the tie test is exact and does
    // not depend on the thread's rounding mode.
    const float whole = std::floor(p);
    const float fraction = p - whole;
    int q = static_cast<int>(whole);
    if (fraction > 0.5f || (fraction == 0.5f && (q & 1) != 0)) ++q;
    return std::min(std::max(q + zeroPoint, lo), hi);
}

// The inverse mapping: (q - zeroPoint) formed exactly, times Scale rounded
// once in fp32.
inline float ArmPPDequantizeValue(int q, int zeroPoint, float scale) {
    return static_cast<float>(q - zeroPoint) * scale;
}

namespace detail {
// The largest product of two lowest values: what one multiply of an input by
// a weight can reach, and so what bounds the kernel's accumulation step.
inline int LowestProduct(const ArmPPQuantRange& inputRange, const ArmPPQuantRange& weightRange) {
    return GetQuantMinValue(inputRange) * GetQuantMinValue(weightRange);
}
} // namespace detail

// For an int8 output: 8 or 7, the output's bit depth, when the output range
// is not narrow and the inputs are small enough for that bit depth's kernels
// (at least one of input and weights narrow); otherwise ArmPPNoKernelBitDepth.
inline int SelectKernelBitDepth(const ArmPPQuantRange& inputRange, const ArmPPQuantRange& weightRange,
                                const ArmPPQuantRange& outputRange) {
    const int p = detail::LowestProduct(inputRange, weightRange);
    if (!outputRange.NarrowRange && outputRange.BitDepth == 8 && p < 16384) {
        return 8;
    }
    if (!outputRange.NarrowRange && outputRange.BitDepth == 7 && p < 4096) {
        return 7;
    }
    return ArmPPNoKernelBitDepth;
}

// For a 32-bit integer output: 8 when the inputs fit the 8-bit kernels,
// otherwise ArmPPNoKernelBitDepth.
inline int SelectKernelBitDepth(const ArmPPQuantRange& inputRange, const ArmPPQuantRange& weightRange) {
    return detail::LowestProduct(inputRange, weightRange) < 16384 ? 8 : ArmPPNoKernelBitDepth;
}

} // namespace uarm
} // namespace kova
