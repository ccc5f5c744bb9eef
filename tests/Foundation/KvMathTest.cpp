// The compensated three-term sum against its left-to-right alternative, the
// sign-clearing absolute value, the saturating truncation and the exact
// saturating integer power.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "Foundation/KvMath.h"

namespace kova {
namespace kv_math_test {

struct SumCase {
    double a, b, c;
    double want;
    const char* note;
};

TEST(KvHPMathTest, SumCompensatesInItsFixedOrder) {
    const SumCase cases[] = {
        {0.1, 0.2, 0.3, 0.6, "the double nearest 0.6 (plain sum: 0.6000000000000001)"},
        {1.0e16, 1.0, 1.0, 1.0e16 + 2.0, "both small terms kept (plain sum: 1e16)"},
        // Intended: the correction 1.0 is absorbed when -1e16 arrives.
        {1.0e16, 1.0, -1.0e16, 0.0, "correction absorbed by the cancelling term"},
        {-3.5, 0.0, 2.25, -1.25, "exact terms stay exact"},
    };
    for (const SumCase& t : cases) {
        const double got = KvHPMath::Sum<double>(t.a, t.b, t.c);
        EXPECT_EQ(got, t.want) << t.note;
    }
    // The plain sums the compensation improves on, so the cases above test it.
    volatile double a = 0.1, b = 0.2, c = 0.3;
    EXPECT_NE((a + b) + c, 0.6);
}

TEST(KvMathTest, AbsClearsTheSignBit) {
    EXPECT_EQ(KvMath::Abs(-2.5), 2.5);
    EXPECT_EQ(KvMath::Abs(3.0), 3.0);
    const double z = KvMath::Abs(-0.0);
    EXPECT_FALSE(std::signbit(z));
    EXPECT_TRUE(std::isnan(KvMath::Abs(-std::numeric_limits<double>::quiet_NaN())));
    EXPECT_FALSE(std::signbit(KvMath::Abs(-std::numeric_limits<double>::quiet_NaN())));
}

TEST(KvMathTest, SaturatingTruncTruncatesTowardZeroAndSaturates) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const struct {
        double v;
        int32_t want;
    } cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {kInf, INT32_MAX},
        {-kInf, INT32_MIN},
        {2147483648.0, INT32_MAX},
        {2147483647.9, INT32_MAX},
        {-2147483648.9, INT32_MIN},
        {-2147483649.0, INT32_MIN},
        {-0.9, 0},
        {2.99, 2},
        {-2.99, -2},
    };
    for (const auto& c : cases) EXPECT_EQ(KvMath::SaturatingTrunc<int32_t>(c.v), c.want) << c.v;
    EXPECT_EQ(KvMath::SaturatingTrunc<int64_t>(9223372036854775808.0), INT64_MAX);
    EXPECT_EQ(KvMath::SaturatingTrunc<int64_t>(-9223372036854775808.0), INT64_MIN);
    EXPECT_EQ(KvMath::SaturatingTrunc<int64_t>(-1e300), INT64_MIN);
}

// x^n by repeated multiplication in 128 bits, clamped to [lo, hi] as soon as
// it leaves them (it never comes back: |x| >= 2 only grows).
__int128 ClampedPower(int64_t x, int64_t n, __int128 lo, __int128 hi) {
    __int128 r = 1;
    for (int64_t i = 0; i < n; ++i) {
        r *= x;
        if (r > hi) return x < 0 && (n & 1) ? lo : hi;
        if (r < lo) return (n & 1) ? lo : hi;
    }
    return r;
}

// Exponents >= 0: the exact power clamped to the type, so (2^53 + 1)^1 is
// 2^53 + 1 (a double base would be 2^53) and 3^39 is exact. Negative
// exponents: 1 / x^-n truncated, +infinity for x = 0.
TEST(KvMathTest, SaturatingIntPowIsExactBeforeItSaturates) {
    for (int64_t x = -40; x <= 40; ++x) {
        for (int64_t n = 0; n <= 70; ++n) {
            EXPECT_EQ(KvMath::SaturatingIntPow<int32_t>(x, n),
                      static_cast<int32_t>(ClampedPower(x, n, INT32_MIN, INT32_MAX)))
                << x << "^" << n;
            EXPECT_EQ(KvMath::SaturatingIntPow<int64_t>(x, n),
                      static_cast<int64_t>(ClampedPower(x, n, INT64_MIN, INT64_MAX)))
                << x << "^" << n;
        }
    }
    EXPECT_EQ(KvMath::SaturatingIntPow<int64_t>((1LL << 53) + 1, 1), (1LL << 53) + 1);
    EXPECT_EQ(KvMath::SaturatingIntPow<int64_t>(INT64_MIN, 1), INT64_MIN);
    EXPECT_EQ(KvMath::SaturatingIntPow<int64_t>(INT64_MIN, 2), INT64_MAX);
    EXPECT_EQ(KvMath::SaturatingIntPow<int64_t>(-2, 63), INT64_MIN);
    EXPECT_EQ(KvMath::SaturatingIntPow<int32_t>(-2, 31), INT32_MIN);
    EXPECT_EQ(KvMath::SaturatingIntPow<int32_t>(46341, 2), INT32_MAX);
    EXPECT_EQ(KvMath::SaturatingIntPow<int64_t>(7, INT64_MAX), INT64_MAX);
    const struct {
        int64_t x, n;
        int32_t want;
    } negative[] = {{0, -1, INT32_MAX}, {0, -2, INT32_MAX}, {1, -5, 1},  {-1, -3, -1},
                    {-1, -2, 1},        {2, -1, 0},         {-2, -1, 0}, {-7, -128, 0}};
    for (const auto& c : negative) EXPECT_EQ(KvMath::SaturatingIntPow<int32_t>(c.x, c.n), c.want) << c.x << "^" << c.n;
}

} // namespace kv_math_test
} // namespace kova
