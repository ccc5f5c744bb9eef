// The blocked fp32 drivers: blocking plan, shapes against the fma chain,
// thread-count independence and the depth-free product.

#include <gtest/gtest.h>

#include "Support/KvTestCheck.h"

#include <vector>

#include "ArmBLASGEMMTester.h"
#include "Foundation/KvParallel.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"

namespace kova {
namespace arm_blas_gemm_driver_test {

using test::GemmShape;
using test::GemmTester;
using uarm::fp32::ArmBLASGEMMBlocking;
using uarm::fp32::ImplArmBLASMultiThreadedGEMM;
using uarm::fp32::ImplArmBLASSingleThreadedGEMM;

// Raises the process maximum of parallel threads for one test.
class MaxThreads {
public:
    // Saves the process maximum before setting it to n, which can lower it as well as raise it
    // (one test passes 1); the destructor puts the saved value back so later tests see the earlier
    // maximum.
    explicit MaxThreads(int n) : mSaved(KvParallel::GetMaxParallelThreadCount()) {
        KvParallel::SetMaxParallelThreadCount(n);
    }
    ~MaxThreads() { KvParallel::SetMaxParallelThreadCount(mSaved); }

private:
    // Maximum read at construction and restored by the destructor.
    int mSaved;
};

// Initializes a driver of the given type on a k x n B of ones (ldb = n), with no transposes, no
// bias and activation kind 0, and returns the blocking it chose. A failed Initialize is recorded
// by EXPECT_TRUE, but GetBlocking is still called and its result returned.
template<typename Driver>
ArmBLASGEMMBlocking PlanOf(int threads, int typicalM, int n, int k) {
    test::ArmPPContexts ctx(threads, uarm::CPUFeatureNeon);
    std::vector<float> b(static_cast<size_t>(k) * n, 1.0f);
    Driver driver;
    EXPECT_TRUE(driver.Initialize(ctx.creation, typicalM, n, k, false, false, b.data(), n, false, nullptr, 0, 0, 0, 0,
                                  nullptr));
    return driver.GetBlocking();
}

// Half-open range from, from + step, ... below to. For example, Range(0, 32, 4) gives 0, 4, ...,
// 28 (eight values), and from >= to gives an empty vector.
std::vector<int> Range(int from, int to, int step) {
    std::vector<int> v;
    for (int i = from; i < to; i += step) v.push_back(i);
    return v;
}

// Each row pins the kc, nc and mc and the depth and column chunk lists that one driver reports for
// a thread count and a typicalM x n x k shape. st1000Columns = Range(0, 63, 1) is the 63 values 0
// to 62.
TEST(ArmBLASGEMMDriverLarge, BlockingFollowsTheCacheBudgets) {
    struct Row {
        bool multi;
        int threads, typicalM, n, k;
        int kc, nc, mc;
        std::vector<int> depth, columns;
    };
    std::vector<int> st1000Columns = Range(0, 63, 1);
    const Row rows[] = {
        {false, 1, 64, 64, 64, 16, 4, 16, {0}, {0}},
        {false, 1, 100, 20, 6, 2, 2, 25, {0, 1}, {0, 1}},
        {false, 1, 1000, 1000, 1000, 128, 1, 112, {0, 128}, st1000Columns},
        {true, 2, 64, 64, 64, 16, 2, 16, {0}, {0, 2}},
        {true, 2, 256, 512, 512, 128, 1, 52, {0}, Range(0, 32, 4)},
        {true, 4, 256, 512, 512, 128, 1, 52, {0}, Range(0, 32, 2)},
        {true, 2, 1000, 1000, 1000, 128, 1, 52, {0, 128}, {0, 19, 38, 57, 62}},
        {true, 2, 512, 2048, 2048, 128, 1, 52, {0, 128, 256, 384}, Range(0, 128, 24)},
    };
    for (const Row& r : rows) {
        // The row's thread count only sizes the contexts; the multi flag picks the driver type.
        const auto plan = r.multi ? PlanOf<ImplArmBLASMultiThreadedGEMM>(r.threads, r.typicalM, r.n, r.k)
                                  : PlanOf<ImplArmBLASSingleThreadedGEMM>(r.threads, r.typicalM, r.n, r.k);
        // Labels each failure, for example "MT 2 threads, 256 x 512 x 512", so a failing row can
        // be told apart.
        const std::string what = std::string(r.multi ? "MT " : "ST ") + std::to_string(r.threads) + " threads, " +
                                 std::to_string(r.typicalM) + " x " + std::to_string(r.n) + " x " + std::to_string(r.k);
        EXPECT_EQ(plan.kc, r.kc) << what;
        EXPECT_EQ(plan.nc, r.nc) << what;
        EXPECT_EQ(plan.mc, r.mc) << what;
        EXPECT_EQ(plan.depthChunks, r.depth) << what;
        EXPECT_EQ(plan.columnChunks, r.columns) << what;
    }
}

// typicalM 5, n 20, k 6 stays below the packing sizes. The second plan, n 1024 and k 1026, turns
// on both packA and packC and gives three depth chunks.
TEST(ArmBLASGEMMDriver, PartialBlocksGetChunksOfTheirOwn) {
    // k 6 and n 20: the partial depth block and the partial column block are
    // chunks of their own; packing only from 1024.
    const auto plan = PlanOf<ImplArmBLASSingleThreadedGEMM>(1, 5, 20, 6);
    EXPECT_EQ(plan.depthChunks, (std::vector<int>{0, 1}));
    EXPECT_EQ(plan.columnChunks, (std::vector<int>{0, 1}));
    EXPECT_FALSE(plan.packA);
    EXPECT_FALSE(plan.packC);
    const auto packed = PlanOf<ImplArmBLASSingleThreadedGEMM>(1, 5, 1024, 1026);
    EXPECT_TRUE(packed.packA);
    EXPECT_TRUE(packed.packC);
    EXPECT_EQ(packed.depthChunks, (std::vector<int>{0, 128, 256}));
}

// The parameter chooses the factory: false gives the single-threaded driver, true the
// multi-threaded one. The instantiation below names the runs after it.
class ArmBLASGEMMDriverShapes : public ::testing::TestWithParam<bool> {
protected:
    test::GemmFactory Factory() const { return GetParam() ? test::MakeMultiThreaded : test::MakeSingleThreaded; }
};

// Every small shape is run with and without a bias, on one and on two threads. MaxThreads(4) keeps
// the process maximum from capping the two.
TEST_P(ArmBLASGEMMDriverShapes, SmallShapesMatchTheFmaChain) {
    MaxThreads max(4);
    for (int threads : {1, 2}) {
        GemmTester(Factory()).Threads(threads).Test(test::SmallGemmShapes());
        GemmTester(Factory()).Threads(threads).Bias(false).Test(test::SmallGemmShapes());
    }
}

// Activation kinds 10, 11 (with its two parameters) and 9 are each checked against the reference.
// Kind 9 is run once more with per-column slopes on two threads.
TEST_P(ArmBLASGEMMDriverShapes, FusedActivationsSmall) {
    MaxThreads max(4);
    const std::vector<GemmShape> shapes = {{5, 20, 6, 1, 3}, {9, 33, 9, 2, 1}};
    GemmTester(Factory()).Activation(10).Test(shapes);
    GemmTester(Factory()).Activation(11, 0.125f, 0.5f).Test(shapes);
    GemmTester(Factory()).Activation(9).Test(shapes);
    GemmTester(Factory()).Activation(9).PerColumnSlopes(true).Threads(2).Test(shapes);
}

TEST_P(ArmBLASGEMMDriverShapes, MoreRowsThanTypical) {
    // The blocking comes from typicalM, the row chunks from m.
    MaxThreads max(4);
    GemmTester(Factory()).Threads(2).Test({{41, 20, 6, 0, 1, 4}, {9, 17, 5, 0, 0, 0}});
}

// 1030 crosses the 1024 packing size in n for one shape and in k for the others, so the tests
// reach both packed paths and several depth chunks.
TEST_P(ArmBLASGEMMDriverShapes, NativeLargeShapes) {
    MaxThreads max(4);
    // Several depth chunks (bias once, activation once), packed A (n >= 1024)
    // and packed C (k >= 1024).
    const std::vector<GemmShape> shapes = {{67, 130, 1030, 3, 5}, {9, 1030, 7, 0, 2}, {130, 64, 700, 1, 1}};
    GemmTester(Factory()).Threads(4).Activation(11, 0.1f, 3.0f).Test(shapes);
    GemmTester(Factory()).Threads(1).Activation(10).Test({shapes[0]});
}

// A product whose B changes between runs: every depth chunk packed again in
// the buffers Initialize made, several of them and a partial last block
// included, on one thread and on four.
TEST_P(ArmBLASGEMMDriverShapes, ReplacedBGivesTheFreshProduct) {
    // ReplacedB changes B between runs, so every run must repack into the buffers allocated at
    // Initialize rather than reuse the earlier packing.
    MaxThreads max(4);
    GemmTester(Factory()).ReplacedB().Threads(1).Test(test::SmallGemmShapes());
    GemmTester(Factory()).ReplacedB().Threads(4).Activation(9).PerColumnSlopes(true).Test(
        {{67, 130, 1030, 3, 5}, {9, 33, 9, 2, 1}});
}

INSTANTIATE_TEST_SUITE_P(Drivers, ArmBLASGEMMDriverShapes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "MultiThreaded" : "SingleThreaded";
                         });

// The single-threaded result is the reference, and the multi-threaded driver must match it bit for
// bit at 1, 2 and 4 threads. The sizes are asserted first so the loop never reads past mt.
TEST(ArmBLASGEMMDriver, ThreadCountsGiveIdenticalBits) {
    MaxThreads max(4);
    const GemmShape shape{45, 70, 37, 3, 2};
    const auto st = GemmTester(test::MakeSingleThreaded).Activation(9).TestOne(shape);
    for (int threads : {1, 2, 4}) {
        const auto mt = GemmTester(test::MakeMultiThreaded).Activation(9).Threads(threads).TestOne(shape);
        ASSERT_EQ(mt.size(), st.size());
        for (size_t i = 0; i < st.size(); ++i)
            ASSERT_TRUE(test::SameBits(mt[i], st[i])) << threads << " threads, element " << i;
    }
}

// Four threads are requested while the process maximum is 1, so the multi-threaded driver must run
// its phases on one thread and still match the reference.
TEST(ArmBLASGEMMDriver, OneParallelThreadRunsBothPhasesSerially) {
    MaxThreads max(1);
    GemmTester(test::MakeMultiThreaded).Threads(4).Test({{13, 20, 6, 1, 3}, {5, 1030, 3}});
}

// Shapes with k = 0 and the remaining GemmShape fields left at their defaults, covering bias on
// and off and activation kinds 10, 9 with per-column slopes, and 11.
TEST(ArmBLASGEMMDriver, ZeroDepthWritesActivatedBias) {
    // Mend: with k = 0 the depth loop never runs; C must still be
    // act(bias), or zeros without a bias, not left as it was.
    for (bool multi : {false, true}) {
        const auto factory = multi ? test::MakeMultiThreaded : test::MakeSingleThreaded;
        GemmTester(factory).Test({{5, 20, 0, 0, 3}});
        GemmTester(factory).Bias(false).Test({{5, 20, 0, 0, 3}});
        GemmTester(factory).Activation(10).Test({{3, 17, 0}});
        GemmTester(factory).Activation(9).PerColumnSlopes(true).Test({{3, 17, 0}});
        GemmTester(factory).Activation(11, 0.5f, 0.25f).Test({{3, 17, 0}});
    }
}

// Initialize with activation kind 13 returns false. A second Initialize with kind 0 on the same
// object must then behave like a fresh object: equal C values for the same A, and n = 20, k = 6
// from GetParameters.
TEST(ArmBLASGEMMDriver, RefusedKindThenKindZeroStartsAfresh) {
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    std::vector<float> b(6 * 20, 0.5f), bias(20, 1.0f), a(5 * 6, 1.0f), c1(5 * 20), c2(5 * 20);
    ImplArmBLASSingleThreadedGEMM retried, fresh;
    EXPECT_FALSE(retried.Initialize(ctx.creation, 5, 20, 6, false, false, b.data(), 20, true, bias.data(), 13, 0, 0, 0,
                                    nullptr));
    EXPECT_TRUE(
        retried.Initialize(ctx.creation, 5, 20, 6, false, false, b.data(), 20, true, bias.data(), 0, 0, 0, 0, nullptr));
    EXPECT_TRUE(
        fresh.Initialize(ctx.creation, 5, 20, 6, false, false, b.data(), 20, true, bias.data(), 0, 0, 0, 0, nullptr));
    EXPECT_TRUE(retried.Execute(ctx.execution, 5, a.data(), 6, c1.data(), 20));
    EXPECT_TRUE(fresh.Execute(ctx.execution, 5, a.data(), 6, c2.data(), 20));
    // Vector equality compares float values, not bit patterns, which is enough here since all
    // inputs are finite.
    EXPECT_EQ(c1, c2);
    int n = 0, k = 0;
    retried.GetParameters(n, k);
    EXPECT_EQ(n, 20);
    EXPECT_EQ(k, 6);
}

using ArmBLASGEMMDriverDeathTest = ::testing::Test;

// The fatal contract checks. Five slope weights for n = 20 fail "actWeightCount == n" on both
// drivers. Setting the first boolean fails the check on aPacked and cPacked. Asking for a packed A
// or packed C tile iterator hits a check on "false".
TEST(ArmBLASGEMMDriverDeathTest, ContractViolations) {
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    std::vector<float> b(6 * 20, 0.5f), w(5, 0.1f);
    ImplArmBLASSingleThreadedGEMM st;
    ImplArmBLASMultiThreadedGEMM mt;
    KV_EXPECT_CHECK_FAILURE(
        st.Initialize(ctx.creation, 5, 20, 6, false, false, b.data(), 20, false, nullptr, 9, 0, 0, 5, w.data()),
        "actWeightCount == n");
    KV_EXPECT_CHECK_FAILURE(
        mt.Initialize(ctx.creation, 5, 20, 6, false, false, b.data(), 20, false, nullptr, 9, 0, 0, 5, w.data()),
        "actWeightCount == n");
    KV_EXPECT_CHECK_FAILURE(
        st.Initialize(ctx.creation, 5, 20, 6, true, false, b.data(), 20, false, nullptr, 0, 0, 0, 0, nullptr),
        "!(aPacked || cPacked)");
    uarm::ArmBLASPackedMatrixTileIterator it;
    KV_EXPECT_CHECK_FAILURE(st.GetPackedATileIterator(0, it), "false");
    KV_EXPECT_CHECK_FAILURE(mt.GetPackedCTileIterator(0, it), "false");
}

} // namespace arm_blas_gemm_driver_test
} // namespace kova
