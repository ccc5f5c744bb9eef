// The computing bodies behind the reduction, cumulative sum and arg-max/min
// algorithms, called directly on [outer][n][inner] blocks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "Foundation/KvFloat.h"

#include "DNN/Reference/URefCnnArgMaxMin.h"
#include "DNN/Reference/URefCnnCumSum.h"
#include "DNN/Reference/URefCnnReduce.h"
#include "Support/KvTestRefCases.h"

namespace kova {
namespace uref {
namespace raw_kernel_test {

using test::ExpectArrayNear;
using test::LoadRefCases;

using Half = KvFloat::NativeFloat16;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

template<typename T>
std::vector<T> Reduce1D(const std::vector<T>& x, int kind) {
    std::vector<T> y(1);
    EXPECT_TRUE(ReduceOnce<T>(y.data(), x.data(), 1, int(x.size()), 1, kind));
    return y;
}

TEST(ReduceOnce, KindRulesOnOneSlice) {
    // maxNum / minNum: a NaN is ignored unless every element is NaN. NumPy's
    // max propagates NaN instead; the library keeps the numbers.
    EXPECT_EQ(Reduce1D<float>({kNaN, 1, 3}, 4)[0], 3.0f);
    EXPECT_EQ(Reduce1D<float>({2, kNaN, -1}, 6)[0], -1.0f);
    EXPECT_TRUE(std::isnan(Reduce1D<float>({kNaN, kNaN}, 4)[0]));
    // Integer means truncate toward zero.
    EXPECT_EQ(Reduce1D<int32_t>({1, 2}, 5)[0], 1);
    EXPECT_EQ(Reduce1D<int32_t>({-1, -2}, 5)[0], -1);
    // 32-bit sums wrap, but the mean sees the true 64-bit sum.
    const int32_t big = std::numeric_limits<int32_t>::max();
    EXPECT_EQ(Reduce1D<int32_t>({big, 1}, 8)[0], std::numeric_limits<int32_t>::min());
    EXPECT_EQ(Reduce1D<int32_t>({big, big}, 5)[0], big);
    // One element: each kind applied to a single value.
    EXPECT_EQ(Reduce1D<float>({-3}, 1)[0], 3.0f);
    EXPECT_EQ(Reduce1D<float>({-3}, 9)[0], 9.0f);
    EXPECT_FLOAT_EQ(Reduce1D<float>({5}, 2)[0], std::log(5.0f));
    EXPECT_EQ(Reduce1D<float>({-3}, 5)[0], -3.0f);
    EXPECT_EQ(Reduce1D<float>({-3}, 3)[0], -3.0f);
    // LogSumExp shifts by the maximum: exp(1000) alone overflows.
    EXPECT_FLOAT_EQ(Reduce1D<float>({1000, 1000}, 3)[0], 1000.0f + std::log(2.0f));
    EXPECT_EQ(Reduce1D<float>({-INFINITY, -INFINITY}, 3)[0], -INFINITY);
    EXPECT_EQ(Reduce1D<float>({INFINITY, 1}, 3)[0], INFINITY);
    // Integer LogSumExp in double, truncated once.
    EXPECT_EQ(Reduce1D<int64_t>({1000, 1000}, 3)[0], 1000);
    EXPECT_EQ(Reduce1D<int32_t>({2, 3}, 3)[0], 3); // 3.31
    // Integer roots and logarithms of values they cannot take give 0.
    EXPECT_EQ(Reduce1D<int32_t>({-4, 2}, 2)[0], 0);
    EXPECT_EQ(Reduce1D<int64_t>({0}, 2)[0], std::numeric_limits<int64_t>::min()); // log 0 = -inf saturates
}

TEST(ReduceOnce, HalfPrecisionAccumulatesInFp32) {
    // 2048 ones and then more: a half-precision sum would stay at 2048.
    std::vector<Half> x(3000, Half(1));
    EXPECT_EQ(float(Reduce1D<Half>(x, 8)[0]), 3000.0f);
    EXPECT_EQ(float(Reduce1D<Half>(x, 5)[0]), 1.0f);
    // Squares of 300 do not fit half precision (90000 > 65504), their root does.
    EXPECT_EQ(float(Reduce1D<Half>({Half(300), Half(400)}, 1)[0]), 500.0f);
}

TEST(ReduceOnce, Refusals) {
    float x[2] = {1, 2};
    float y[1] = {-7};
    EXPECT_FALSE(ReduceOnce<float>(y, x, 1, 2, 1, 10));
    EXPECT_FALSE(ReduceOnce<float>(y, x, 1, 2, 1, -1));
    EXPECT_FALSE(ReduceOnce<float>(nullptr, x, 1, 2, 1, 8));
    EXPECT_FALSE(ReduceOnce<float>(y, nullptr, 1, 2, 1, 8));
    EXPECT_TRUE(ReduceOnce<float>(y, x, 0, 2, 1, 8));
    EXPECT_TRUE(ReduceOnce<float>(y, x, 1, 2, 0, 8));
    EXPECT_EQ(y[0], -7.0f);
}

TEST(ReduceOnce, MatchesNumPyOnOneAxis) {
    for (const auto& c : LoadRefCases("reduce")) {
        const auto axes = c.Ints("axes");
        const auto& in = c.inputs[0];
        if (axes.size() != 1 || in.shape.empty()) continue;
        const int rank = int(in.shape.size());
        const int a = (axes[0] + rank) % rank;
        int64_t outer = 1, inner = 1;
        for (int i = 0; i < a; ++i) outer *= in.shape[i];
        for (int i = a + 1; i < rank; ++i) inner *= in.shape[i];
        std::vector<uint8_t> out(c.outputs[0].bytes.size());
        const std::string d = c.Str("dtype");
        const int kind = c.Int("kind");
        bool ok = false;
        const int n = int(in.shape[a]);
        if (d == "fp32") ok = ReduceOnce<float>(out.data(), in.bytes.data(), int(outer), n, int(inner), kind);
        if (d == "fp16") ok = ReduceOnce<Half>(out.data(), in.bytes.data(), int(outer), n, int(inner), kind);
        if (d == "s32") ok = ReduceOnce<int32_t>(out.data(), in.bytes.data(), int(outer), n, int(inner), kind);
        if (d == "s64") ok = ReduceOnce<int64_t>(out.data(), in.bytes.data(), int(outer), n, int(inner), kind);
        ASSERT_TRUE(ok) << c.name;
        ExpectArrayNear(c.name, out.data(), c.outputs[0]);
    }
}

struct CumSumRow {
    bool exclusive, reverse;
    std::vector<float> expected;
};

TEST(CumSum3D, ExclusiveAndReverseForms) {
    const std::vector<float> x = {1, 2, 3, 4};
    const CumSumRow rows[] = {
        {false, false, {1, 3, 6, 10}},
        {true, false, {0, 1, 3, 6}},
        {false, true, {10, 9, 7, 4}},
        {true, true, {9, 7, 4, 0}},
    };
    for (const auto& r : rows) {
        std::vector<float> y(4, -1);
        ASSERT_TRUE(CumSum3D<float>(y.data(), x.data(), 1, 4, 1, r.exclusive, r.reverse));
        EXPECT_EQ(y, r.expected) << r.exclusive << r.reverse;
        // The same in place.
        std::vector<float> z = x;
        ASSERT_TRUE(CumSum3D<float>(z.data(), z.data(), 1, 4, 1, r.exclusive, r.reverse));
        EXPECT_EQ(z, r.expected) << "in place " << r.exclusive << r.reverse;
    }
}

TEST(CumSum3D, AxisOfOneAndIntegerWrap) {
    const std::vector<float> x = {-0.0f, 5};
    std::vector<float> y(2, -1);
    ASSERT_TRUE(CumSum3D<float>(y.data(), x.data(), 1, 1, 2, false, false));
    EXPECT_EQ(y, x);
    EXPECT_TRUE(std::signbit(y[0]));
    ASSERT_TRUE(CumSum3D<float>(y.data(), x.data(), 1, 1, 2, true, false));
    EXPECT_EQ(y, (std::vector<float>{0, 0}));
    EXPECT_FALSE(std::signbit(y[0]));

    const int64_t big = std::numeric_limits<int64_t>::max();
    const std::vector<int64_t> xi = {big, 1};
    std::vector<int64_t> yi(2);
    ASSERT_TRUE(CumSum3D<int64_t>(yi.data(), xi.data(), 1, 2, 1, false, false));
    EXPECT_EQ(yi[1], std::numeric_limits<int64_t>::min());
}

TEST(CumSum3D, HalfPrecisionRunningSumIsHeldInFp32) {
    // Each output is the fp32 running sum rounded once. Summing in half
    // precision would give 2048, 2048, 2048 (2048 + 1 rounds back to 2048).
    const std::vector<Half> x = {Half(2048), Half(1), Half(1)};
    std::vector<Half> y(3);
    ASSERT_TRUE(CumSum3D<Half>(y.data(), x.data(), 1, 3, 1, false, false));
    EXPECT_EQ(float(y[0]), 2048.0f);
    EXPECT_EQ(float(y[1]), 2048.0f); // 2049 is a tie between 2048 and 2050: even wins
    EXPECT_EQ(float(y[2]), 2050.0f);
}

TEST(CumSum3D, Refusals) {
    float x[2] = {1, 2};
    float y[2] = {-1, -1};
    EXPECT_FALSE(CumSum3D<float>(y, x, 1, 2, 0, false, false));
    EXPECT_FALSE(CumSum3D<float>(nullptr, x, 1, 2, 1, false, false));
    EXPECT_FALSE(CumSum3D<float>(y, nullptr, 1, 2, 1, false, false));
    EXPECT_FALSE(CumSum3D<float>(y, x, 0, 2, 1, false, false));
    EXPECT_FALSE(CumSum3D<float>(y, x, 1, 0, 1, false, false));
    EXPECT_EQ(y[0], -1.0f);
}

struct ArgRow {
    const char* what;
    std::vector<float> x;
    bool isMax, last;
    int64_t fp32, fp16;
};

TEST(GeneralArgMaxMinImpl, TieAndNaNRules) {
    // NumPy's argmax/argmin take the first NaN as the extreme; the library's
    // rules differ on purpose: arg-max never takes a NaN, arg-min takes an
    // unordered element, and fp32 keeps maxNum / minNum of the values seen
    // where fp16 keeps the last taken value.
    const ArgRow rows[] = {
        {"max first of 3,1,3", {3, 1, 3}, true, false, 0, 0},
        {"max last of 3,1,3", {3, 1, 3}, true, true, 2, 2},
        {"min first of 3,1,3", {3, 1, 3}, false, false, 1, 1},
        {"min last of 3,1,3", {3, 1, 3}, false, true, 1, 1},
        {"min first of 2,2,2", {2, 2, 2}, false, false, 0, 0},
        {"min last of 2,2,2", {2, 2, 2}, false, true, 2, 2},
        {"max of one", {5}, true, false, 0, 0},
        {"max of 1,NaN,3", {1, kNaN, 3}, true, false, 2, 2},
        {"max last of 1,NaN,3", {1, kNaN, 3}, true, true, 2, 2},
        {"min first of 1,NaN,2", {1, kNaN, 2}, false, false, 1, 2},
        {"min first of 1,NaN,0", {1, kNaN, 0}, false, false, 2, 2},
        {"max first of NaN,1,2", {kNaN, 1, 2}, true, false, 2, 0},
        {"min first of NaN,2,1", {kNaN, 2, 1}, false, false, 2, 2},
        {"min last of 1,NaN,2", {1, kNaN, 2}, false, true, 1, 2},
    };
    for (const auto& r : rows) {
        int64_t got = -1;
        ASSERT_TRUE(GeneralArgMaxMinImpl<float>(&got, r.x.data(), 1, int(r.x.size()), 1, r.isMax, r.last));
        EXPECT_EQ(got, r.fp32) << "fp32 " << r.what;
        std::vector<Half> h(r.x.begin(), r.x.end());
        ASSERT_TRUE(GeneralArgMaxMinImpl<Half>(&got, h.data(), 1, int(h.size()), 1, r.isMax, r.last));
        EXPECT_EQ(got, r.fp16) << "fp16 " << r.what;
    }
}

TEST(GeneralArgMaxMinImpl, IntegersCompareSigned) {
    const int8_t s8[2] = {-128, 127};
    int64_t got = -1;
    ASSERT_TRUE(GeneralArgMaxMinImpl<int8_t>(&got, s8, 1, 2, 1, true, false));
    EXPECT_EQ(got, 1);
    ASSERT_TRUE(GeneralArgMaxMinImpl<int8_t>(&got, s8, 1, 2, 1, false, false));
    EXPECT_EQ(got, 0);
    const int64_t s64[3] = {std::numeric_limits<int64_t>::min(), -1, std::numeric_limits<int64_t>::min()};
    ASSERT_TRUE(GeneralArgMaxMinImpl<int64_t>(&got, s64, 1, 3, 1, false, true));
    EXPECT_EQ(got, 2);
    EXPECT_FALSE(GeneralArgMaxMinImpl<int64_t>(nullptr, s64, 1, 3, 1, false, true));
    EXPECT_FALSE(GeneralArgMaxMinImpl<int64_t>(&got, nullptr, 1, 3, 1, false, true));
}

} // namespace raw_kernel_test
} // namespace uref
} // namespace kova
