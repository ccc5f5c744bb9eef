#pragma once

// Scalar helpers whose exact rounding other code depends on.

#include <cmath>
#include <cstdint>
#include <limits>

namespace kova {
namespace KvMath {

// |x| with the sign bit cleared (also for -0.0 and NaN).
double Abs(double x);

// v truncated toward zero into the signed integer type I, saturating at its
// limits (infinities included); NaN gives 0. A plain cast of an
// out-of-range double is undefined, and differs between processors.
template<typename I>
inline I SaturatingTrunc(double v) {
    constexpr double kLimit = -static_cast<double>(std::numeric_limits<I>::min()); // 2^(bits-1)
    if (!(v == v)) return 0;
    if (v >= kLimit) return std::numeric_limits<I>::max();
    if (v < -kLimit) return std::numeric_limits<I>::min();
    return static_cast<I>(v);
}

// x to the integer power n, saturated to the signed type I (int32_t or
// int64_t). n >= 0 is exact in integers: (2^53 + 1)^1 stays 2^53 + 1, and
// a power past I's range gives its limit on the power's side (2^31 -> 2^31 - 1,
// (-2)^33 -> -2^31 in int32). n < 0 is the double-precision power through
// SaturatingTrunc: 1 for x = 1, +-1 for x = -1 by parity, I's maximum for
// x = 0 (+infinity) and 0 for every other x.
template<typename I>
inline I SaturatingIntPow(int64_t x, int64_t n) {
    static_assert(std::numeric_limits<I>::is_signed && sizeof(I) <= 8, "a signed type of up to 64 bits");
    if (n < 0) return SaturatingTrunc<I>(std::pow(static_cast<double>(x), static_cast<double>(n)));
    const bool negative = x < 0 && (n & 1) != 0;
    if (x == 0) return n == 0 ? I(1) : I(0);
    if (x == 1 || x == -1) return negative ? I(-1) : I(1);
    const I saturated = negative ? std::numeric_limits<I>::min() : std::numeric_limits<I>::max();
    // |x| >= 2 from here, so 2^n <= |x^n| and n >= 64 always saturates.
    if (n >= 64) return saturated;
    const uint64_t magnitude = x < 0 ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<I>::max()) + (negative ? 1u : 0u);
    uint64_t r = 1;
    for (int64_t i = 0; i < n; ++i) {
        if (r > limit / magnitude) return saturated;
        r *= magnitude;
    }
    // r <= limit: -r is representable in I when negative.
    return negative ? static_cast<I>(-static_cast<int64_t>(r - 1) - 1) : static_cast<I>(r);
}

} // namespace KvMath

namespace KvHPMath {

// The compensated sum of three terms (Neumaier's magnitude test), in one
// fixed order, every step a separately rounded operation. Defined out of line
// in a file built without contraction or reassociation, so that no caller's
// flags can fold the compensation away. Sum(0.1, 0.2, 0.3) is the double
// nearest 0.6; Sum(1e16, 1, 1) is 1e16 + 2; Sum(1e16, 1, -1e16) is 0 (the
// correction is absorbed by -1e16: intended, the order is fixed).
template<typename T, typename = void>
T Sum(T a, T b, T c);

template<>
double Sum<double, void>(double a, double b, double c);

} // namespace KvHPMath
} // namespace kova
