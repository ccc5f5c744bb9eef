// The compensated three-term sum against its left-to-right alternative, and
// the sign-clearing absolute value.

#include <gtest/gtest.h>

#include <cmath>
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

} // namespace kv_math_test
} // namespace kova
