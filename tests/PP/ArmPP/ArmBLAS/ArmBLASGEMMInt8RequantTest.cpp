// The int8 products' requantisation: the per-element output stage against
// hand-worked values, the per-column multipliers and offsets against a
// scalar double-precision model, and the ranges no kernel serves.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Foundation/KvMath.h"
#include "PP/ArmPP/ArmBLAS/ArmBLASGEMMInt8Tester.h"

namespace kova {
namespace test {
namespace arm_blas_gemm_int8_requant_test {

struct RequantCase {
    int acc;
    float mult, off;
    int bits;
    int want;
};

TEST(ArmBLASGEMMInt8RequantTest, OutputStageRoundsTiesToEvenAndSaturates) {
    const RequantCase cases[] = {
        {200, 1.0f, 0.0f, 8, 127},
        {-300, 1.0f, 0.0f, 8, -128},
        {100, 1.0f, 0.0f, 7, 63},
        {-100, 1.0f, 0.0f, 7, -64},
        {5, 0.5f, 0.0f, 8, 2},
        {-7, 0.5f, 0.0f, 8, -4},
        {-5, 0.5f, 0.0f, 8, -2},
        {7, 0.5f, 0.0f, 8, 4},
        {123456, 0.0f, 5.0f, 8, 5},
        {1, 2.0f, 0.5f, 8, 2},
        {3, 1.0f, -0.5f, 7, 2},
        {2000000000, 4.0f, 0.0f, 8, 127},
        {-2000000000, 4.0f, 0.0f, 7, -64},
    };
    for (const RequantCase& t : cases) {
        EXPECT_EQ(uarm::s8::RequantizeValue(t.acc, t.mult, t.off, t.bits), t.want)
            << "acc " << t.acc << " * " << t.mult << " + " << t.off << ", bit depth " << t.bits;
    }
}

// float(acc)·mult, then + off, each rounded on its own: 6 times the float
// nearest 1/3 is 2 + 6e-8, which rounds to 2.0f; minus 1.5 is an exact tie
// that goes to 0. A fused multiply-add would keep the 6e-8 and give 1.
TEST(ArmBLASGEMMInt8RequantTest, MultiplyAndAddRoundSeparately) {
    const float third = 1.0f / 3.0f;
    ASSERT_EQ(6.0f * third, 2.0f);
    ASSERT_GT(std::fma(6.0f, third, -1.5f), 0.5f);
    EXPECT_EQ(uarm::s8::RequantizeValue(6, third, -1.5f, 8), 0);
}

TEST(ArmBLASGEMMInt8RequantTest, ColumnDataFollowsTheDoubleModel) {
    const int n = 5, k = 4, ldb = 7;
    std::vector<signed char> b = {1,  -2, 3,    4,  5,   0, 0, //
                                  -1, 2,  100,  -4, 5,   0, 0, //
                                  1,  -2, 3,    4,  -90, 0, 0, //
                                  -1, 2,  -127, 4,  5,   0, 0};
    const std::vector<float> bias = {0.5f, -1.25f, 3.0f, 0.0f, 1e-3f};
    const std::vector<uarm::ArmPPSymmQuantParam> w = {{0.01f}, {0.02f}, {0.003f}, {0.5f}, {0.0071f}};
    const uarm::ArmPPAsymmQuantParam in{0.047f, -7}, out{0.13f, 11};
    for (const bool hasBias : {true, false}) {
        std::vector<float> mult(n), off(n);
        uarm::s8::ComputeRequantization(n, k, b.data(), ldb, hasBias, hasBias ? bias.data() : nullptr, in, w.data(),
                                        out, mult.data(), off.data());
        for (int j = 0; j < n; ++j) {
            const double multD = (double(w[j].Scale) * double(in.Scale)) / double(out.Scale);
            int colSum = 0;
            for (int d = 0; d < k; ++d) colSum += b[d * ldb + j];
            const double t1 = (multD * colSum) * -double(in.ZeroPoint);
            const double t2 = hasBias ? double(bias[j]) / double(out.Scale) : 0.0;
            EXPECT_EQ(mult[j], static_cast<float>(multD)) << "column " << j;
            EXPECT_EQ(off[j], static_cast<float>(KvHPMath::Sum<double>(t1, t2, double(out.ZeroPoint))))
                << "column " << j;
        }
        // Column 0 sums to 0: its offset depends on bias and zOut alone.
        EXPECT_EQ(off[0], static_cast<float>((hasBias ? 0.5 / double(out.Scale) : 0.0) + 11.0));
    }
}

// Ranges without a kernel bit depth reach Initialize from a model's
// parameters: it refuses (the kernel then fails the compile) instead of
// stopping the process. K < 1 has no kernel either.
TEST(ArmBLASGEMMInt8RequantTest, RangesWithoutAKernelMakeInitializeFail) {
    using R = uarm::ArmPPQuantRange;
    struct Case {
        R in, w, out;
        const char* note;
    };
    const Case cases[] = {
        {{8, false}, {8, false}, {8, false}, "full-range input and weights"},
        {{8, false}, {8, true}, {8, true}, "narrow output"},
        {{8, false}, {8, true}, {7, false}, "7-bit output from 8-bit inputs"},
        {{7, false}, {7, false}, {7, false}, "7-bit output, neither input narrow"},
        {{8, false}, {8, true}, {6, false}, "6-bit output"},
    };
    const std::vector<signed char> b(16 * 8, 1);
    const std::vector<uarm::ArmPPSymmQuantParam> scales(8, {0.01f});
    const uarm::ArmPPAsymmQuantParam q{0.1f, 0};
    ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    for (const Case& t : cases) {
        uarm::s8::ImplArmBLASGEMMi8i8 impl;
        EXPECT_FALSE(
            impl.Initialize(ctx.creation, 4, 8, 16, b.data(), 8, false, nullptr, t.in, q, t.w, scales.data(), t.out, q))
            << t.note;
    }
    uarm::s8::ImplArmBLASGEMMi8i32 wide;
    EXPECT_FALSE(wide.Initialize(ctx.creation, 4, 8, 16, b.data(), 8, R{8, false}, q, R{8, false}))
        << "int32 output, full-range input and weights";
    for (const int k : {0, -1}) {
        uarm::s8::ImplArmBLASGEMMi8i8 impl;
        EXPECT_FALSE(impl.Initialize(ctx.creation, 4, 8, k, b.data(), 8, false, nullptr, R{8, false}, q, R{8, true},
                                     scales.data(), R{8, false}, q))
            << "k " << k;
        uarm::s8::ImplArmBLASGEMMi8i32 i32;
        EXPECT_FALSE(i32.Initialize(ctx.creation, 4, 8, k, b.data(), 8, R{8, false}, q, R{8, true})) << "k " << k;
    }
}

} // namespace arm_blas_gemm_int8_requant_test
} // namespace test
} // namespace kova
