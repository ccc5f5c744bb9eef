// The blocked int8 drivers: results through the Int8GemmTester for every
// kernel, thread count and output kind, and the blocking they plan.

#include <gtest/gtest.h>

#include <vector>

#include "PP/ArmPP/ArmBLAS/ArmBLASGEMMInt8Tester.h"

namespace kova {
namespace test {
namespace arm_blas_gemm_int8_driver_test {

constexpr uint32_t kNeon = uarm::CPUFeatureNeon;
constexpr uint32_t kDot = uarm::CPUFeatureNeon | uarm::CPUFeatureDotProd;
constexpr uint32_t kI8MM = uarm::CPUFeatureNeon | uarm::CPUFeatureDotProd | uarm::CPUFeatureI8MM;

std::vector<uint32_t> RunnableFeatureSets() {
    std::vector<uint32_t> sets = {kNeon};
    if (ProcessorRunsDotProd()) sets.push_back(kDot);
    if (ProcessorRunsI8MM()) sets.push_back(kI8MM);
    return sets;
}

// Around every kernel's tiles: empty, one, tile edges, depth tails, strides,
// and an M above the typical M.
std::vector<Int8GemmShape> SmallInt8Shapes() {
    return {{0, 8, 16},      {1, 1, 1},          {3, 5, 9, 2, 1}, {7, 13, 17, 3, 5},     {11, 9, 20},
            {12, 16, 32, 1}, {25, 30, 63, 0, 4}, {16, 8, 64},     {33, 21, 40, 5, 2, 8}, {5, 3, 112, 7, 3}};
}

using R = uarm::ArmPPQuantRange;

// Cases ask for up to four threads.
class ArmBLASGEMMInt8DriverTest : public ArmPPFourThreadTest {};

TEST_F(ArmBLASGEMMInt8DriverTest, Int32MatchesExactIntegerProduct) {
    for (const uint32_t features : RunnableFeatureSets()) {
        for (const int threads : {1, 2, 4}) {
            for (const int zIn : {0, -9}) {
                Int8GemmTester()
                    .Output(Int8GemmTester::Int32)
                    .ZeroPoints(zIn, 0)
                    .Threads(threads)
                    .Features(features)
                    .Test(SmallInt8Shapes());
            }
        }
    }
}

TEST_F(ArmBLASGEMMInt8DriverTest, Int8MatchesRequantisedProduct) {
    struct Ranges {
        R in, w, out;
    };
    const Ranges ranges[] = {{{8, false}, {8, true}, {8, false}},
                             {{8, true}, {8, false}, {8, false}},
                             {{7, true}, {7, false}, {7, false}},
                             {{7, false}, {7, false}, {8, false}}};
    for (const uint32_t features : RunnableFeatureSets()) {
        for (const Ranges& r : ranges) {
            for (const int threads : {1, 3}) {
                for (const bool bias : {true, false}) {
                    Int8GemmTester()
                        .Ranges(r.in, r.w, r.out)
                        .ZeroPoints(r.in.BitDepth == 7 ? -4 : 6, r.out.BitDepth == 7 ? 3 : -10)
                        .Bias(bias)
                        .Threads(threads)
                        .Features(features)
                        .Test(SmallInt8Shapes());
                }
            }
        }
    }
}

// Every A value 127, every B value -127, K 20 (padded to 32 by the NEON
// kernel): -322580 in every cell, whatever the input zero point.
TEST_F(ArmBLASGEMMInt8DriverTest, Int32IgnoresTheZeroPoint) {
    for (const uint32_t features : RunnableFeatureSets()) {
        const int m = 6, n = 9, k = 20;
        std::vector<signed char> a(m * k, 127), b(k * n, -127);
        for (const int zIn : {0, 100, -128}) {
            ArmPPContexts ctx(1, features);
            uarm::s8::ImplArmBLASGEMMi8i32 impl;
            ASSERT_TRUE(impl.Initialize(ctx.creation, m, n, k, b.data(), n, R{8, false},
                                        {0.5f, static_cast<int8_t>(zIn)}, R{8, true}));
            std::vector<int> c(m * n);
            ASSERT_TRUE(impl.Execute(ctx.execution, m, a.data(), k, c.data(), n));
            EXPECT_EQ(c, std::vector<int>(m * n, -322580)) << FeatureName(features) << ", zIn " << zIn;
        }
    }
}

// The blocking of the int8-output product on the NEON 8-bit kernel (Mb 4, Nb 4, Kb 16) for
// M = N = K = 256 with an L1 budget of 64 KiB: one thread and 1 MiB of L2
// plans nc 60, mc 64; two threads and 512 KiB plan nc 32, mc 16 (8 cells).
TEST_F(ArmBLASGEMMInt8DriverTest, BlockingOfTheWorkedExample) {
    const int n = 256, k = 256;
    std::vector<signed char> b(n * k, 1);
    struct Case {
        int threads;
        uint64_t l2;
        int nc, mc;
    };
    const Case cases[] = {{1, 1u << 20, 60, 64}, {2, 512u << 10, 32, 16}};
    for (const Case& t : cases) {
        ArmPPContexts ctx(t.threads, kNeon);
        ctx.creation.mDeviceConfig.mL1CacheBudget = 64u << 10;
        ctx.creation.mDeviceConfig.mL2CacheBudget = t.l2;
        const std::vector<uarm::ArmPPSymmQuantParam> scales(n, {0.01f});
        uarm::s8::ImplArmBLASGEMMi8i8 impl;
        ASSERT_TRUE(impl.Initialize(ctx.creation, 256, n, k, b.data(), n, false, nullptr, R{8, false}, {1.0f, 0},
                                    R{8, true}, scales.data(), R{8, false}, {1.0f, 0}));
        const auto plan = impl.GetBlocking();
        EXPECT_EQ(plan.threads, t.threads);
        EXPECT_EQ(plan.nc, t.nc) << t.threads << " thread(s)";
        EXPECT_EQ(plan.mc, t.mc) << t.threads << " thread(s)";
        EXPECT_EQ((64 + plan.mc - 1) / plan.mc * ((64 + plan.nc - 1) / plan.nc), t.threads == 1 ? 2 : 8);
    }
}

// 2·M·N·K for M = N = 64: K 32 (262144 operations) stays on one thread,
// K 40 (327680) takes two.
TEST_F(ArmBLASGEMMInt8DriverTest, ThreadsOnlyWhenTheWorkPays) {
    for (const int k : {32, 40}) {
        std::vector<signed char> b(64 * k, 1);
        ArmPPContexts ctx(2, kNeon);
        uarm::s8::ImplArmBLASGEMMi8i32 impl;
        ASSERT_TRUE(impl.Initialize(ctx.creation, 64, 64, k, b.data(), 64, R{8, false}, {1.0f, 0}, R{8, true}));
        EXPECT_EQ(impl.GetBlocking().threads, k == 32 ? 1 : 2) << "k " << k;
    }
}

// M 0 writes nothing, and an empty typical M or N still plans steps of at
// least one block (a parallel loop refuses a step of 0).
TEST_F(ArmBLASGEMMInt8DriverTest, EmptyShapesWriteNothing) {
    for (const int threads : {1, 4}) {
        for (const int typicalM : {0, 64}) {
            std::vector<signed char> b(16 * 300, 1), a(64 * 300, 1);
            ArmPPContexts ctx(threads, kNeon);
            uarm::s8::ImplArmBLASGEMMi8i32 impl;
            ASSERT_TRUE(
                impl.Initialize(ctx.creation, typicalM, 16, 300, b.data(), 16, R{8, false}, {1.0f, 0}, R{8, true}));
            EXPECT_GE(impl.GetBlocking().mc, 1);
            EXPECT_GE(impl.GetBlocking().nc, 1);
            std::vector<int> c(64 * 16, -3);
            EXPECT_TRUE(impl.Execute(ctx.execution, 0, a.data(), 300, c.data(), 16));
            EXPECT_EQ(c, std::vector<int>(64 * 16, -3));
            EXPECT_TRUE(impl.Execute(ctx.execution, 37, a.data(), 300, c.data(), 16));
            EXPECT_EQ(c[0], 300);
            EXPECT_EQ(c[36 * 16 + 15], 300);
            EXPECT_EQ(c[37 * 16], -3);
        }
    }
}

} // namespace arm_blas_gemm_int8_driver_test
} // namespace test
} // namespace kova
