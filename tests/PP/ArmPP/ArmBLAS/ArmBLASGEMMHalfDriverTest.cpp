// The native fp16 driver: blocking plan, the threading decision, shapes
// around the 12/4/1 row bands and the 16-column panels against the half
// fma chain, the depth-free product and the contract checks.

#include <gtest/gtest.h>

#include "Support/KvTestCheck.h"

#include <initializer_list>
#include <vector>

#include "ArmBLASGEMMTester.h"
#include "Foundation/KvParallel.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_h.h"

namespace kova {
namespace arm_blas_gemm_half_driver_test {

using test::GemmShape;
using test::Half;
using test::HalfGemmTester;
using test::kNeonFP16;
using HalfBlocking = uarm::fp16::ArmBLASGEMMBlocking;
using uarm::fp16::ImplArmBLASGEMM;

#define SKIP_WITHOUT_HALF_ARITHMETIC()                                                                                 \
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "the processor has no half-precision arithmetic"

HalfBlocking HalfPlanOf(int threads, int typicalM, int n, int k) {
    test::ArmPPContexts ctx(threads, kNeonFP16);
    std::vector<Half> b(size_t(std::max(k, 1)) * n, Half(1.0f));
    ImplArmBLASGEMM driver;
    EXPECT_TRUE(driver.Initialize(ctx.creation, typicalM, n, k, b.data(), n, false, nullptr, 0, Half(0.0f), Half(0.0f),
                                  0, nullptr));
    return driver.GetBlocking();
}

TEST(ArmBLASGEMMHalfDriver, BlockingFollowsTheCacheBudgets) {
    // The default budgets: L1 64 KiB; L2 1 MiB for one thread, 512 KiB for
    // more. kc = min(k, 512) for k >= 4 and k below 4; nc = min(nBlocks, 2)
    // at kc 512; mc = min(mBlocks, 71 or 33) at kc 512.
    struct Row {
        int threads, typicalM, n, k;
        int kc, nc, mc;
    };
    const Row rows[] = {
        {1, 64, 64, 64, 64, 4, 6},      {2, 64, 64, 64, 64, 4, 6},        {1, 256, 512, 512, 512, 2, 22},
        {2, 256, 512, 512, 512, 2, 22}, {1, 512, 2048, 2048, 512, 2, 43}, {2, 512, 2048, 2048, 512, 2, 33},
        {1, 100, 20, 3, 3, 2, 9},       {2, 100, 20, 3, 3, 2, 9},         {1, 2000, 64, 1000, 512, 2, 71},
    };
    for (const Row& r : rows) {
        const auto plan = HalfPlanOf(r.threads, r.typicalM, r.n, r.k);
        const std::string what = std::to_string(r.threads) + " threads, " + std::to_string(r.typicalM) + " x " +
                                 std::to_string(r.n) + " x " + std::to_string(r.k);
        EXPECT_EQ(plan.kc, r.kc) << what;
        EXPECT_EQ(plan.nc, r.nc) << what;
        EXPECT_EQ(plan.mc, r.mc) << what;
    }
}

TEST(ArmBLASGEMMHalfDriver, ThreadsOnlyWhenTheComputeBoundTestPasses) {
    // 2·64·64·32 = 262,144 operations stay on one thread; 2·64·64·33 =
    // 270,336 take the two threads of the device.
    EXPECT_EQ(HalfPlanOf(2, 64, 64, 32).threadCount, 1);
    EXPECT_EQ(HalfPlanOf(2, 64, 64, 33).threadCount, 2);
    EXPECT_EQ(HalfPlanOf(1, 64, 64, 33).threadCount, 1);
}

// C of one shape on 1 thread (sequential) and on `threadCounts` (parallel).
void ExpectSameBitsOnEveryThreadCount(const GemmShape& shape, std::initializer_list<int> threadCounts) {
    const int saved = KvParallel::GetMaxParallelThreadCount();
    KvParallel::SetMaxParallelThreadCount(4);
    const auto one = HalfGemmTester(test::MakeHalfGemm).Features(kNeonFP16).Activation(10).TestOne(shape);
    for (int threads : threadCounts) {
        const auto many =
            HalfGemmTester(test::MakeHalfGemm).Features(kNeonFP16).Activation(10).Threads(threads).TestOne(shape);
        ASSERT_EQ(many.size(), one.size());
        for (size_t i = 0; i < one.size(); ++i)
            ASSERT_EQ(many[i].Bits(), one[i].Bits()) << threads << " threads, element " << i;
    }
    KvParallel::SetMaxParallelThreadCount(saved);
}

TEST(ArmBLASGEMMHalfDriver, SequentialAndParallelGiveIdenticalBits) {
    SKIP_WITHOUT_HALF_ARITHMETIC();
    // 64 x 64 x 33: the parallel execution on two threads and on four.
    ExpectSameBitsOnEveryThreadCount({64, 64, 33, 1, 3}, {2, 4});
}

TEST(ArmBLASGEMMHalfDriverLarge, ChunkGridGivesIdenticalBits) {
    SKIP_WITHOUT_HALF_ARITHMETIC();
    // Two row chunks (mc 33 of 34 blocks with the shared L2 budget), two
    // column chunks (nc 2 of 3 blocks), two depth chunks (512 + 88).
    ExpectSameBitsOnEveryThreadCount({400, 40, 600, 0, 3}, {2, 4});
}

// Shapes around the 12/4/1 row bands and the 16-column panels: empty, one,
// every band mix, partial panels, gaps between rows, prime strides.
std::vector<GemmShape> SmallHalfGemmShapes() {
    return {{0, 16, 8},         {1, 1, 1},          {3, 16, 4, 2, 1},  {4, 17, 5},
            {11, 15, 9, 1, 3},  {12, 16, 8},        {13, 20, 7, 3, 5}, {16, 31, 12, 0, 1},
            {23, 33, 13, 5, 7}, {24, 48, 16, 0, 2}, {27, 8, 3, 2, 2},  {36, 40, 17, 1, 9}};
}

TEST(ArmBLASGEMMHalfDriver, SmallShapesMatchTheHalfFmaChain) {
    SKIP_WITHOUT_HALF_ARITHMETIC();
    for (int threads : {1, 2}) {
        HalfGemmTester(test::MakeHalfGemm).Features(kNeonFP16).Threads(threads).Test(SmallHalfGemmShapes());
        HalfGemmTester(test::MakeHalfGemm).Features(kNeonFP16).Threads(threads).Bias(false).Test(SmallHalfGemmShapes());
    }
    // Past the threading threshold with two threads: the parallel path.
    HalfGemmTester(test::MakeHalfGemm).Features(kNeonFP16).Threads(2).Test({{40, 40, 90, 1, 3}, {29, 37, 130, 0, 5}});
}

TEST(ArmBLASGEMMHalfDriver, ActivationsSmall) {
    SKIP_WITHOUT_HALF_ARITHMETIC();
    const std::vector<GemmShape> shapes = {{5, 20, 6, 1, 3}, {17, 33, 9, 2, 1}};
    for (int threads : {1, 2}) {
        HalfGemmTester(test::MakeHalfGemm).Features(kNeonFP16).Threads(threads).Activation(10).Test(shapes);
        HalfGemmTester(test::MakeHalfGemm).Features(kNeonFP16).Threads(threads).Activation(9).Test(shapes);
        HalfGemmTester(test::MakeHalfGemm).Features(kNeonFP16).Activation(9).PerColumnSlopes(true).Test(shapes);
        HalfGemmTester(test::MakeHalfGemm).Features(kNeonFP16).Activation(2, -0.5f, 0.75f).Test(shapes);
        HalfGemmTester(test::MakeHalfGemm).Features(kNeonFP16).Activation(45).Test(shapes);
    }
    // The epilogue on the parallel path: blocks of 12·mc rows by 16·nc columns.
    HalfGemmTester(test::MakeHalfGemm).Features(kNeonFP16).Threads(2).Activation(52).Test({{40, 40, 90, 1, 3}});
}

// B replaced after creation: every depth chunk packed again (two chunks in
// the second shape), sequential and parallel.
TEST(ArmBLASGEMMHalfDriver, ReplacedBGivesTheFreshProduct) {
    SKIP_WITHOUT_HALF_ARITHMETIC();
    HalfGemmTester(test::MakeHalfGemm).Features(kNeonFP16).ReplacedB().Test(SmallHalfGemmShapes());
    HalfGemmTester(test::MakeHalfGemm)
        .Features(kNeonFP16)
        .Threads(2)
        .ReplacedB()
        .Test({{40, 40, 90, 1, 3}, {7, 20, 1000}});
}

TEST(ArmBLASGEMMHalfDriver, MoreOrFewerRowsThanTypical) {
    SKIP_WITHOUT_HALF_ARITHMETIC();
    // mc comes from typicalM, the row chunks from m.
    HalfGemmTester(test::MakeHalfGemm)
        .Features(kNeonFP16)
        .Threads(2)
        .Test({{41, 20, 6, 0, 1, 4}, {9, 17, 5, 0, 0, 100}, {50, 24, 300, 0, 3, 12}, {60, 40, 120, 0, 1, 30}});
}

TEST(ArmBLASGEMMHalfDriver, TwoDepthChunksAddTheBiasAndActivateOnce) {
    SKIP_WITHOUT_HALF_ARITHMETIC();
    // k 1000: chunks of 512 and 488.
    HalfGemmTester(test::MakeHalfGemm).Features(kNeonFP16).Activation(9).Test({{5, 20, 1000, 1, 3}});
    HalfGemmTester(test::MakeHalfGemm).Features(kNeonFP16).Threads(2).Activation(10).Test({{13, 20, 1000, 0, 1}});
}

TEST(ArmBLASGEMMHalfDriver, ZeroDepthWritesActivatedBias) {
    SKIP_WITHOUT_HALF_ARITHMETIC();
    // Mend: with k = 0 the depth loop never ran and C kept whatever it held
    // while Execute reported success; now C = act(bias), zeros without one.
    HalfGemmTester(test::MakeHalfGemm).Features(kNeonFP16).Test({{5, 20, 0, 0, 3}, {13, 33, 0}});
    HalfGemmTester(test::MakeHalfGemm).Features(kNeonFP16).Bias(false).Test({{5, 20, 0, 0, 3}});
    HalfGemmTester(test::MakeHalfGemm).Features(kNeonFP16).Activation(10).Test({{3, 17, 0}});
    HalfGemmTester(test::MakeHalfGemm).Features(kNeonFP16).Activation(9).PerColumnSlopes(true).Test({{3, 17, 0}});
    HalfGemmTester(test::MakeHalfGemm).Features(kNeonFP16).Activation(13).Test({{14, 17, 0, 0, 2}});
}

TEST(ArmBLASGEMMHalfDriver, GetParametersGivesNAndK) {
    test::ArmPPContexts ctx(1, kNeonFP16);
    std::vector<Half> b(6 * 20, Half(0.5f));
    ImplArmBLASGEMM driver;
    EXPECT_TRUE(
        driver.Initialize(ctx.creation, 5, 20, 6, b.data(), 20, false, nullptr, 0, Half(0.0f), Half(0.0f), 0, nullptr));
    int n = 0, k = 0;
    driver.GetParameters(n, k);
    EXPECT_EQ(n, 20);
    EXPECT_EQ(k, 6);
}

using ArmBLASGEMMHalfDriverDeathTest = ::testing::Test;

TEST(ArmBLASGEMMHalfDriverDeathTest, ContractViolations) {
    test::ArmPPContexts ctx(1, kNeonFP16);
    std::vector<Half> b(6 * 20, Half(0.5f)), w(5, Half(0.1f)), a(5 * 6, Half(1.0f)), c(5 * 20);
    {
        ImplArmBLASGEMM driver;
        KV_EXPECT_CHECK_FAILURE(driver.Initialize(ctx.creation, 5, 20, 6, b.data(), 20, false, nullptr, 9, Half(0.0f),
                                                  Half(0.0f), 5, w.data()),
                                "actWeightCount == n");
    }
    {
        // An execution context without scratch allocators.
        ImplArmBLASGEMM driver;
        ASSERT_TRUE(driver.Initialize(ctx.creation, 5, 20, 6, b.data(), 20, false, nullptr, 0, Half(0.0f), Half(0.0f),
                                      0, nullptr));
        uarm::ExecutionContext empty;
        KV_EXPECT_CHECK_FAILURE(driver.Execute(empty, 5, a.data(), 6, c.data(), 20),
                                "tid >= 0 && tid < GetMaxThreadCount()");
    }
    {
        // Half-precision arithmetic is never reached without the feature.
        test::ArmPPContexts plain(1, uarm::CPUFeatureNeon);
        ImplArmBLASGEMM driver;
        KV_EXPECT_CHECK_FAILURE(driver.Initialize(plain.creation, 5, 20, 6, b.data(), 20, false, nullptr, 0, Half(0.0f),
                                                  Half(0.0f), 0, nullptr),
                                "(config.mCpuFeatures & CPUFeatureFP16) != 0");
    }
}

#undef SKIP_WITHOUT_HALF_ARITHMETIC

} // namespace arm_blas_gemm_half_driver_test
} // namespace kova
