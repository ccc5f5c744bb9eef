// fp32 Pow of the plain-layout broadcast binary beyond the shortcuts by 2, 3
// and 0.5: the polynomial groups of 8, the powf tails, and the special
// operands, which follow powf at every position.

#include "BinaryTester.h"

#include "DNN/DnnOpParams.h"
#include "Foundation/KvParallel.h"
#include "PP/ArmPP/ArmCNN/UArmCNNBinary_Bfra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace kova {
namespace uarm {
namespace any {
namespace binary_pow_test {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

using test::FloatBits;

// Pow through the fp32 dispatcher on a normalised form (row-major strides,
// 0 where an extent is 1).
std::vector<float> Pow(const std::vector<int>& extentsA, const std::vector<int>& extentsB, const std::vector<float>& a,
                       const std::vector<float>& b, int threads = 1) {
    std::vector<float> out;
    EXPECT_TRUE(
        (test::DispatchNormalised<float, float>(ArmCNNBinaryBfrDispatchCompute<float, float>, dnn::BinaryKindPow,
                                                extentsA, extentsB, a, b, out, threads, -123.0f)));
    return out;
}

void ExpectPowf(const std::vector<float>& got, float a, float b) {
    const float want = std::pow(a, b);
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(got[i])) << a << " ^ " << b << " at " << i << ": " << got[i];
        } else {
            EXPECT_EQ(FloatBits(got[i]), FloatBits(want))
                << a << " ^ " << b << " at " << i << ": " << got[i] << " vs " << want;
        }
    }
}

using BinaryPowTest = test::ArmPPFourThreadTest;

// Positive bases in groups (a block of 8 is one group per row) give the
// polynomial's values; the same operands in a row shorter than 8 give powf's.
TEST_F(BinaryPowTest, GroupsEvaluateThePolynomial) {
    struct Case {
        float a, b, group;
    };
    const Case cases[] = {
        {2, 3, 8.0f},   {2, 10, 1024.0f}, {10, 2, 100.000008f}, {3, 4, 81.0000076f}, {7, 1, 6.99999952f},
        {1, 123.5f, 1}, {5.5f, 0, 1},     {0.25f, -0.0f, 1},    {2, -127, 0.0f}, // subnormal results give +0
    };
    for (const Case& c : cases) {
        const std::vector<float> group = Pow({2, 8}, {1, 8}, std::vector<float>(16, c.a), std::vector<float>(8, c.b));
        for (float v : group) EXPECT_EQ(FloatBits(v), FloatBits(c.group)) << c.a << " ^ " << c.b << ": " << v;
        ExpectPowf(Pow({2, 7}, {1, 7}, std::vector<float>(14, c.a), std::vector<float>(7, c.b)), c.a, c.b);
    }
    EXPECT_EQ(std::pow(2.0f, -127.0f), 5.87747175e-39f); // what the tails give
}

// Special operands follow powf in groups and tails, in every row form: the
// one value of b over 13 elements, a block of 12 (8 in a group, 4 in a
// tail), a 5-D row with the base broadcast (its logarithm taken once).
TEST_F(BinaryPowTest, SpecialOperandsFollowPowfAtEveryPosition) {
    const float denormMin = std::numeric_limits<float>::denorm_min();
    const float pairs[][2] = {
        {-2, 5},    {-2, 0.5f},     {0, 1.5f},      {0, -1},       {-0.0f, -1}, {-0.0f, 3},   {kNaN, 0},
        {kNaN, 1},  {1, kNaN},      {1, kInf},      {1, -kInf},    {10, 40},    {10, -40},    {kInf, 0.5f},
        {kInf, -1}, {-kInf, 3},     {-kInf, 0.5f},  {2, kInf},     {2, -kInf},  {0.5f, kInf}, {0.5f, -kInf},
        {-1, kInf}, {denormMin, 1}, {1e-39f, 0.5f}, {3e38f, 1.5f}, {2, 128},    {0.5f, 150},  {-8, 1.0f / 3},
        {-3, -2},   {2, kNaN},      {-0.0f, 0.5f},
    };
    for (const auto& p : pairs) {
        const float a = p[0], b = p[1];
        SCOPED_TRACE(testing::Message() << a << " ^ " << b);
        // One value 0.5 takes the square-root shortcut, which gives powf's
        // values too (+inf for -inf, +0 for -0).
        ExpectPowf(Pow({13}, {1}, std::vector<float>(13, a), {b}), a, b);
        ExpectPowf(Pow({2, 12}, {1, 12}, std::vector<float>(24, a), std::vector<float>(12, b)), a, b);
        ExpectPowf(Pow({2, 1}, {2, 12}, {a, a}, std::vector<float>(24, b)), a, b);
        ExpectPowf(Pow({2, 12}, {2, 1}, std::vector<float>(24, a), {b, b}), a, b);
    }
    // A special lane among ordinary ones leaves its neighbours alone.
    std::vector<float> a = {2, -2, 2, 0, 2, 2, kInf, 2};
    const std::vector<float> got = Pow({8}, {8}, a, std::vector<float>(8, 3.0f));
    EXPECT_EQ(got[1], -8.0f);
    EXPECT_EQ(got[3], 0.0f);
    EXPECT_EQ(got[6], kInf);
    for (int i : {0, 2, 4, 5, 7}) EXPECT_EQ(got[i], 8.0f) << i;
}

// One value of b over 9,100 elements: on one thread only the last 4 are
// tails, on 2 threads every chunk of 1,140 ends in 4. A negative base now
// gives the power everywhere, whatever the thread count.
TEST_F(BinaryPowTest, NegativeBaseGivesThePowerAtAnyThreadCount) {
    for (int threads : {1, 2, 4}) {
        const std::vector<float> got = Pow({9100}, {1}, std::vector<float>(9100, -2.0f), {5.0f}, threads);
        for (int i = 0; i < 9100; ++i) ASSERT_EQ(got[i], -32.0f) << i << " on " << threads << " threads";
    }
}

// A 5-D row under 8 is all powf; a row of 8 all polynomial.
TEST_F(BinaryPowTest, FiveDRowsShorterThanAGroupArePowf) {
    const std::vector<float> a = {1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f};
    const std::vector<float> b = {1.25f, 2.25f};
    const std::vector<float> got = Pow({1, 7}, {2, 1}, a, b);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(FloatBits(got[i]), FloatBits(std::pow(a[i % 7], b[i / 7]))) << i;
    const std::vector<float> eight = Pow({1, 8}, {2, 1}, std::vector<float>(8, 10.0f), {2.0f, 2.0f});
    for (float v : eight) EXPECT_EQ(v, 100.000008f);
}

struct ShapePair {
    std::vector<int> a, b;
};

// Every shape and row form against powf, within the groups' ulp budget,
// with special operands sprinkled in.
TEST_F(BinaryPowTest, MatchesPowfWithinTheBudget) {
    const ShapePair shapes[] = {
        {{37}, {1}},
        {{2, 3, 4}, {4}},
        {{5, 19}, {19}},
        {{3, 40}, {3, 40}},
        {{1}, {21}},
        {{4, 10}, {4, 1}},
        {{2, 1, 16}, {2, 3, 16}},
        {{2, 3, 20}, {3, 1}},
        {{2, 3, 1, 5, 9}, {1, 3, 4, 1, 9}},
    };
    for (const ShapePair& s : shapes) {
        for (int threads : {1, 2}) {
            test::BinaryTester().ShapeA(s.a).ShapeB(s.b).Kind(dnn::BinaryKindPow).Threads(threads).Test();
            test::BinaryTester()
                .ShapeA(s.a)
                .ShapeB(s.b)
                .Kind(dnn::BinaryKindPow)
                .Specials(true)
                .Threads(threads)
                .Test();
        }
    }
}

} // namespace binary_pow_test
} // namespace any
} // namespace uarm
} // namespace kova
