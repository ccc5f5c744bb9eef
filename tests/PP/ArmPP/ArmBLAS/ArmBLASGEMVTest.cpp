// The fp32 matrix-vector (narrow C) and vector-matrix (one row of A) products:
// shape tables bit for bit against scalar models of their summation orders,
// row and thread independence, the refusals and the contract checks.

#include <gtest/gtest.h>

#include "Support/KvTestCheck.h"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "ArmBLASGEMMTester.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace arm_blas_gemvtest {

using test::GemmShape;
using test::GemmTester;
using uarm::fp32::IImplArmBLASGEMM;
using uarm::fp32::ImplArmBLASGEMV;
using uarm::fp32::ImplArmBLASGEVM_b;
using uarm::fp32::ImplArmBLASGEVM_pb;

// The dot products of the matrix-vector product: four lane chains over the
// full groups of 4 depths, (l0 + l1) + (l2 + l3), the remaining depths by
// fused multiply-adds in order, the bias added last.
float DotModel(const float* a, const float* b, int ldb, int k, int, int col, float start) {
    float lanes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const int full = k / 4 * 4;
    for (int d = 0; d < full; ++d) lanes[d % 4] = std::fma(a[d], b[static_cast<size_t>(d) * ldb + col], lanes[d % 4]);
    float sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (int d = full; d < k; ++d) sum = std::fma(a[d], b[static_cast<size_t>(d) * ldb + col], sum);
    return start + sum;
}

// The packed vector-matrix product: panel and group columns are the plain
// chain from the bias, the last n mod 4 columns dot products.
float PanelModel(const float* a, const float* b, int ldb, int k, int n, int col, float start) {
    if (col < n / 4 * 4) return test::ScalarFmaChain(a, b, ldb, k, col, start);
    return DotModel(a, b, ldb, k, n, col, start);
}

std::unique_ptr<IImplArmBLASGEMM> MakeGemv() {
    return std::make_unique<ImplArmBLASGEMV>();
}
std::unique_ptr<IImplArmBLASGEMM> MakeGevmPb() {
    return std::make_unique<ImplArmBLASGEVM_pb>();
}
std::unique_ptr<IImplArmBLASGEMM> MakeGevmB() {
    return std::make_unique<ImplArmBLASGEVM_b>();
}

// n 1-3: dot products only; 4-7: one block and singles; k below, at and
// past multiples of 4; m below 4, at 4 and with a row remainder; odd strides.
std::vector<GemmShape> GemvShapes() {
    std::vector<GemmShape> shapes = {{0, 5, 7}, {1, 1, 1}, {1, 7, 0}};
    const int ns[] = {1, 2, 3, 4, 5, 7};
    const int ks[] = {1, 3, 4, 8, 9, 17};
    const int ms[] = {1, 3, 4, 9};
    int pad = 0;
    for (int n : ns)
        for (int k : ks)
            for (int m : ms) {
                shapes.push_back({m, n, k, pad % 3, (pad % 4) + 1});
                ++pad;
            }
    return shapes;
}

TEST(ArmBLASGEMV, ShapesMatchTheDotProductModel) {
    for (bool bias : {true, false}) GemmTester(MakeGemv).Model(DotModel).Bias(bias).Test(GemvShapes());
}

using ArmBLASGEMVThreads = test::ArmPPFourThreadTest;

// Enough rows that the memory-traffic estimate asks for threads.
TEST_F(ArmBLASGEMVThreads, ThreadedShapesMatchTheModel) {
    GemmTester(MakeGemv).Model(DotModel).Threads(4).Test({{67, 7, 301, 3, 2}, {130, 5, 64}, {41, 4, 600, 1, 0}});
}

// Run with m rows, return C (m x n, ldc n).
std::vector<float> RunRows(IImplArmBLASGEMM& impl, test::ArmPPContexts& ctx, int m, const std::vector<float>& a, int lda,
                       int n) {
    std::vector<float> c(static_cast<size_t>(m) * n, -1.0f);
    EXPECT_TRUE(impl.Execute(ctx.execution, m, a.data(), lda, c.data(), n));
    return c;
}

TEST_F(ArmBLASGEMVThreads, ARowDoesNotDependOnRowCountOrThreads) {
    const int n = 7, k = 301;
    std::mt19937 rng(5);
    kova::test::UniformFloat dist(-1.0f, 1.0f);
    std::vector<float> b(static_cast<size_t>(k) * n), bias(n), a(static_cast<size_t>(45) * k);
    for (auto& v : b) v = dist(rng);
    for (auto& v : bias) v = dist(rng);
    for (auto& v : a) v = dist(rng);
    std::vector<float> first;
    for (int threads : {1, 4}) {
        test::ArmPPContexts ctx(threads, uarm::CPUFeatureNeon);
        ImplArmBLASGEMV gemv;
        ASSERT_TRUE(gemv.Initialize(ctx.creation, 45, n, k, false, false, b.data(), n, true, bias.data(), 0, 0, 0, 0,
                                    nullptr));
        EXPECT_EQ(gemv.GetThreadCount(), threads);
        for (int m : {1, 3, 4, 45}) {
            // Row 0 of A first in a block of four, alone, and past a block.
            const std::vector<float> c = RunRows(gemv, ctx, m, a, k, n);
            if (first.empty()) first.assign(c.begin(), c.begin() + n);
            EXPECT_EQ(0, std::memcmp(first.data(), c.data(), n * sizeof(float))) << "m " << m << ", " << threads;
        }
        // The same A row as the last of 45 rows (the single-row remainder
        // on one thread, a four-row block on another split).
        std::vector<float> shifted(a);
        std::memcpy(shifted.data() + static_cast<size_t>(44) * k, a.data(), k * sizeof(float));
        const std::vector<float> c = RunRows(gemv, ctx, 45, shifted, k, n);
        EXPECT_EQ(0, std::memcmp(first.data(), c.data() + 44 * n, n * sizeof(float))) << threads;
    }
}

TEST_F(ArmBLASGEMVThreads, NoRowsWriteNothing) {
    const std::vector<float> b(7 * 300, 0.5f);
    for (int threads : {1, 4}) {
        test::ArmPPContexts ctx(threads, uarm::CPUFeatureNeon);
        ImplArmBLASGEMV gemv;
        ASSERT_TRUE(gemv.Initialize(ctx.creation, 64, 7, 300, false, false, b.data(), 7, false, nullptr, 0, 0, 0, 0,
                                    nullptr));
        test::GuardedBuffer<float> c(7, -3.0f);
        EXPECT_TRUE(gemv.Execute(ctx.execution, 0, b.data(), 300, c.data(), 7));
        for (size_t i = 0; i < 7; ++i) EXPECT_EQ(c[i], -3.0f);
        EXPECT_TRUE(c.GuardsIntact("C"));
    }
}

// A device configuration of zero threads used to divide the rows by zero.
TEST(ArmBLASGEMV, NoConfiguredThreadsRunOnTheCallingThread) {
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    ctx.creation.mDeviceConfig.mThreadCount = 0;
    const int m = 64, n = 7, k = 300;
    const std::vector<float> a(static_cast<size_t>(m) * k, 0.5f), b(static_cast<size_t>(k) * n, 0.25f);
    ImplArmBLASGEMV gemv;
    ImplArmBLASGEVM_pb pb;
    ASSERT_TRUE(gemv.Initialize(ctx.creation, m, n, k, false, false, b.data(), n, false, nullptr, 0, 0, 0, 0, nullptr));
    EXPECT_EQ(gemv.GetThreadCount(), 1);
    EXPECT_EQ(RunRows(gemv, ctx, m, a, k, n), std::vector<float>(static_cast<size_t>(m) * n, 37.5f));
    const std::vector<float> wide(static_cast<size_t>(k) * 100, 0.25f);
    ASSERT_TRUE(pb.Initialize(ctx.creation, 1, 100, k, false, false, wide.data(), 100, false, nullptr, 0, 0, 0, 0,
                              nullptr));
    EXPECT_EQ(pb.GetThreadCount(), 1);
    EXPECT_EQ(RunRows(pb, ctx, 1, a, k, 100), std::vector<float>(100, 37.5f));
}

// One column: the plain copy (ldb 1) and the strided column agree.
TEST(ArmBLASGEMV, OneColumnPackedTheSameWithAnyStride) {
    const int k = 11;
    std::vector<float> dense(k), strided(static_cast<size_t>(k) * 5, 9.0f), a(3 * k);
    for (int d = 0; d < k; ++d) dense[d] = strided[static_cast<size_t>(d) * 5] = 0.25f * d - 1.0f;
    for (size_t i = 0; i < a.size(); ++i) a[i] = std::sin(float(i));
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    ImplArmBLASGEMV one, five;
    const float bias = 0.5f;
    ASSERT_TRUE(one.Initialize(ctx.creation, 3, 1, k, false, false, dense.data(), 1, true, &bias, 0, 0, 0, 0, nullptr));
    ASSERT_TRUE(
        five.Initialize(ctx.creation, 3, 1, k, false, false, strided.data(), 5, true, &bias, 0, 0, 0, 0, nullptr));
    EXPECT_EQ(one.GetPackedB(), five.GetPackedB());
    EXPECT_EQ(RunRows(one, ctx, 3, a, k, 1), RunRows(five, ctx, 3, a, k, 1));
}

TEST(ArmBLASGEMV, ActivationsAreRefused) {
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    const std::vector<float> b(8 * 70, 0.5f);
    for (int kind : {10, 9, 45}) {
        ImplArmBLASGEMV gemv;
        ImplArmBLASGEVM_pb pb;
        ImplArmBLASGEVM_b plain;
        EXPECT_FALSE(gemv.Initialize(ctx.creation, 4, 7, 8, false, false, b.data(), 7, false, nullptr, kind, 0, 0, 0,
                                     nullptr));
        EXPECT_FALSE(
            pb.Initialize(ctx.creation, 1, 70, 8, false, false, b.data(), 70, false, nullptr, kind, 0, 0, 0, nullptr));
        EXPECT_FALSE(plain.Initialize(ctx.creation, 1, 70, 8, false, false, b.data(), 70, false, nullptr, kind, 0, 0,
                                      0, nullptr));
    }
}

// n below one panel, not a multiple of 4, panels with groups and singles
// behind; k below 4; several rows; every count of 4-column groups from 1 to
// 7 behind the in-place form's 32-column blocks.
std::vector<GemmShape> GevmShapes() {
    return {{1, 8, 1, 0, 0, 1},   {1, 13, 3, 2, 1, 1},  {1, 63, 4, 0, 0, 1},  {1, 64, 7, 1, 3, 1},
            {1, 67, 33, 0, 0, 1}, {1, 130, 9, 0, 2, 1}, {3, 201, 17, 5, 1, 1}, {1, 29, 2, 0, 0, 1},
            {0, 70, 5, 0, 0, 1},  {1, 18, 5, 0, 0, 1},  {1, 52, 6, 1, 0, 1},  {1, 24, 11, 0, 1, 1}};
}

TEST(ArmBLASGEVM, ShapesMatchTheirModels) {
    for (bool bias : {true, false}) {
        GemmTester(MakeGevmPb).Model(PanelModel).Bias(bias).Test(GevmShapes());
        GemmTester(MakeGevmB).Bias(bias).Test(GevmShapes());
    }
}

using ArmBLASGEVMThreads = test::ArmPPFourThreadTest;

TEST_F(ArmBLASGEVMThreads, ThreadedShapesMatchTheirModels) {
    const std::vector<GemmShape> shapes = {{1, 300, 100, 0, 1, 1}, {2, 263, 61, 3, 0, 1}};
    GemmTester(MakeGevmPb).Model(PanelModel).Threads(4).Test(shapes);
    GemmTester(MakeGevmB).Threads(4).Test(shapes);
}

// Panel and group columns are the same chain in both classes.
// B replaced after creation: packed again (GEMV, GEVM_pb) or read in place
// from the new address (GEVM_b).
TEST(ArmBLASGEMV, ReplacedBGivesTheFreshProduct) {
    GemmTester(MakeGemv).Model(DotModel).ReplacedB().Test(GemvShapes());
    GemmTester(MakeGevmPb).Model(PanelModel).ReplacedB().Test(GevmShapes());
    GemmTester(MakeGevmB).ReplacedB().Test(GevmShapes());
}

TEST(ArmBLASGEVM, PackedAndInPlaceAgreeOnPanelAndGroupColumns) {
    const int n = 137, k = 45;
    std::vector<float> b(static_cast<size_t>(k) * n), bias(n), a(k);
    std::mt19937 rng(7);
    kova::test::UniformFloat dist(-1.0f, 1.0f);
    for (auto& v : b) v = dist(rng);
    for (auto& v : bias) v = dist(rng);
    for (auto& v : a) v = dist(rng);
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    for (bool hasBias : {true, false}) {
        ImplArmBLASGEVM_pb pb;
        ImplArmBLASGEVM_b plain;
        ASSERT_TRUE(pb.Initialize(ctx.creation, 1, n, k, false, false, b.data(), n, hasBias, bias.data(), 0, 0, 0, 0,
                                  nullptr));
        ASSERT_TRUE(plain.Initialize(ctx.creation, 1, n, k, false, false, b.data(), n, hasBias, bias.data(), 0, 0, 0,
                                     0, nullptr));
        const std::vector<float> x = RunRows(pb, ctx, 1, a, k, n), y = RunRows(plain, ctx, 1, a, k, n);
        EXPECT_EQ(0, std::memcmp(x.data(), y.data(), (n / 4 * 4) * sizeof(float))) << hasBias;
    }
}

TEST(ArmBLASGEVM, InPlaceReadsTheCurrentB) {
    const int n = 20, k = 3;
    std::vector<float> b(static_cast<size_t>(k) * n, 1.0f), a = {1.0f, 2.0f, 3.0f};
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    ImplArmBLASGEVM_b plain;
    ASSERT_TRUE(plain.Initialize(ctx.creation, 1, n, k, false, false, b.data(), n, false, nullptr, 0, 0, 0, 0, nullptr));
    EXPECT_EQ(RunRows(plain, ctx, 1, a, k, n), std::vector<float>(n, 6.0f));
    b.assign(b.size(), 2.0f);
    EXPECT_EQ(RunRows(plain, ctx, 1, a, k, n), std::vector<float>(n, 12.0f));
}

using ArmBLASGEMVDeathTest = ::testing::Test;

TEST(ArmBLASGEMVDeathTest, ContractViolations) {
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    const std::vector<float> b(8 * 70, 0.5f);
    ImplArmBLASGEMV gemv;
    ImplArmBLASGEVM_pb pb;
    ImplArmBLASGEVM_b plain;
    KV_EXPECT_CHECK_FAILURE(
        gemv.Initialize(ctx.creation, 4, 7, 8, false, true, b.data(), 7, false, nullptr, 0, 0, 0, 0, nullptr),
        "!(aPacked || cPacked)");
    KV_EXPECT_CHECK_FAILURE(
        pb.Initialize(ctx.creation, 2, 70, 8, false, false, b.data(), 70, false, nullptr, 0, 0, 0, 0, nullptr),
        "typicalM == 1");
    KV_EXPECT_CHECK_FAILURE(
        plain.Initialize(ctx.creation, 4, 70, 8, false, false, b.data(), 70, false, nullptr, 0, 0, 0, 0, nullptr),
        "typicalM == 1");
    KV_EXPECT_CHECK_FAILURE(
        pb.Initialize(ctx.creation, 1, 70, 8, true, false, b.data(), 70, false, nullptr, 0, 0, 0, 0, nullptr),
        "!(aPacked || cPacked)");
    uarm::ArmBLASPackedMatrixTileIterator it;
    KV_EXPECT_CHECK_FAILURE(gemv.GetPackedATileIterator(0, it), "false");
    KV_EXPECT_CHECK_FAILURE(plain.GetPackedCTileIterator(0, it), "false");
}

} // namespace arm_blas_gemvtest
} // namespace kova
