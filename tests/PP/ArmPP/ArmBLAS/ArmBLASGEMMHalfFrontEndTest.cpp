// The fp16 matrix-vector product against a scalar model of its summation
// order, the fp16 product on the platform BLAS (its double rounding, strides,
// refusals) and the fp16 front end's choice of implementation and stage.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <typeinfo>
#include <vector>

#include "ArmBLASGEMMTester.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_h.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace arm_blas_gemm_half_front_end_test {

using test::GemmShape;
using test::Half;
using test::HalfGemmTester;
using test::kNeonFP16;
using HalfGemmImpl = uarm::fp16::IImplArmBLASGEMM;
using HalfFrontEnd = uarm::ArmBLASGEMM<KvFloat::Float16, KvFloat::Float16>;

#ifndef SKIP_WITHOUT_HALF_ARITHMETIC
// Skips a test on processors without half-precision arithmetic. The #ifndef keeps a single
// definition if the macro already exists.
#define SKIP_WITHOUT_HALF_ARITHMETIC()                                                                                 \
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "the processor has no half-precision arithmetic"
#endif

// The sum of two halves rounded to float, then to half, is the exact sum
// rounded once to half: float keeps 24 bits, at least 2 x 11 + 2, so the
// first rounding never changes the second.
Half HalfAdd(Half x, Half y) {
    return Half(x.ToFloat() + y.ToFloat());
}

// Eight lane chains over the full groups of 8 depths, the upper four lanes
// onto the lower four, (0 + 1) + (2 + 3), the remaining depths in order,
// then bias + sum: every step rounded to half.
Half HalfDotModel(const Half* a, const Half* b, int ldb, int k, int, int col, Half start) {
    Half lanes[8];
    // k rounded down to a multiple of 8. For k 21, depths 0–15 go to the lanes and depths 16–20
    // are added after the reduction.
    const int full = k / 8 * 8;
    // Depth d feeds lane d % 8, so with k 16 each lane chains two fused multiply-adds.
    for (int d = 0; d < full; ++d)
        lanes[d % 8] = test::HalfFma(a[d], b[static_cast<size_t>(d) * ldb + col], lanes[d % 8]);
    Half s[4];
    // The upper four lanes fold onto the lower four, each sum rounded to half.
    for (int i = 0; i < 4; ++i) s[i] = HalfAdd(lanes[i], lanes[i + 4]);
    Half sum = HalfAdd(HalfAdd(s[0], s[1]), HalfAdd(s[2], s[3]));
    // The tail depths are fused one by one into the reduced sum, in depth order.
    for (int d = full; d < k; ++d) sum = test::HalfFma(a[d], b[static_cast<size_t>(d) * ldb + col], sum);
    // start is added last, after the whole dot product. The unnamed int parameter is not used.
    return HalfAdd(start, sum);
}

std::unique_ptr<HalfGemmImpl> MakeHalfGemv() {
    return std::make_unique<uarm::fp16::ImplArmBLASGEMV>();
}
std::unique_ptr<HalfGemmImpl> MakeHalfCblas() {
    return std::make_unique<uarm::fp16::ImplArmBLASGEMM_CBLAS>();
}

// k below, at and past multiples of 8, up to seven depths behind a block.
TEST(ArmBLASGEMVHalf, ShapesMatchTheDotProductModel) {
    SKIP_WITHOUT_HALF_ARITHMETIC();
    // Fixed edge shapes: no rows, a single element, and k 0.
    std::vector<GemmShape> shapes = {{0, 5, 9}, {1, 1, 1}, {1, 7, 0}};
    int pad = 0;
    // 5 n × 7 k × 4 m = 140 generated shapes. pad cycles the fourth field through 0–2 and the
    // fifth through 1–4, so layouts vary across them.
    for (int n : {1, 3, 4, 5, 7})
        for (int k : {1, 7, 8, 9, 15, 16, 21})
            for (int m : {1, 3, 4, 6}) {
                shapes.push_back({m, n, k, pad % 3, pad % 4 + 1});
                ++pad;
            }
    for (bool bias : {true, false})
        HalfGemmTester(MakeHalfGemv).Model(HalfDotModel).Features(kNeonFP16).Bias(bias).Test(shapes);
}

using ArmBLASGEMVHalfThreads = test::ArmPPFourThreadTest;

TEST_F(ArmBLASGEMVHalfThreads, ThreadedShapesMatchTheModel) {
    SKIP_WITHOUT_HALF_ARITHMETIC();
    // k 301 is 37 full groups of 8 plus a tail of 5. Seventy rows over four threads must still
    // match the single-row model.
    HalfGemmTester(MakeHalfGemv).Model(HalfDotModel).Features(kNeonFP16).Threads(4).Test({{70, 7, 301, 3, 2}});
}

TEST(ArmBLASGEMVHalf, ActivationsAreRefused) {
    test::ArmPPContexts ctx(1, kNeonFP16);
    const std::vector<Half> b(7 * 9, Half(0.5f));
    uarm::fp16::ImplArmBLASGEMV gemv;
    // Any activation is refused here; kind 10 with no bias makes Initialize return false.
    EXPECT_FALSE(gemv.Initialize(ctx.creation, 4, 7, 9, b.data(), 7, false, nullptr, 10, Half(), Half(), 0, nullptr));
}

// Runs impl on m rows and returns C (ldc given, gaps kept).
std::vector<Half> RunHalf(HalfGemmImpl& impl, test::ArmPPContexts& ctx, int m, const std::vector<Half>& a,
                          int lda, int n, int ldc) {
    // Prefilled with -3, so gap columns beyond n can be checked afterwards.
    std::vector<Half> c(static_cast<size_t>(m) * ldc, Half(-3.0f));
    EXPECT_TRUE(impl.Execute(ctx.execution, m, a.data(), lda, c.data(), ldc));
    return c;
}

TEST(ArmBLASGEMMCBLASHalf, ProductWithinToleranceOfFloat64) {
    // fp32 products rounded to half: well within the half-accumulation bound.
    const std::vector<GemmShape> shapes = {{1, 1, 1}, {3, 17, 5, 2, 3}, {5, 40, 33, 1, 0}, {0, 8, 8}};
    // No bias, so only the platform product and its rounding to half are measured against float64.
    HalfGemmTester(MakeHalfCblas).ToleranceOnly().Features(kNeonFP16).Bias(false).Test(shapes);
}

// B replaced after creation: the matrix-vector product packs it again, the
// platform-BLAS product widens it in the scratch and packs it in its pack.
TEST(ArmBLASGEMMHalf, ReplacedBGivesTheFreshProduct) {
    SKIP_WITHOUT_HALF_ARITHMETIC();
    HalfGemmTester(MakeHalfGemv)
        .Model(HalfDotModel)
        .Features(kNeonFP16)
        .ReplacedB()
        .Test({{6, 5, 21, 1, 2}, {3, 7, 8}});
    // The platform-BLAS product only in tolerance, since its rounding differs from the model.
    HalfGemmTester(MakeHalfCblas).ToleranceOnly().Features(kNeonFP16).ReplacedB().Test({{3, 17, 5, 2, 3}, {5, 40, 33}});
}

TEST(ArmBLASGEMMCBLASHalf, BiasIsAddedInHalfAfterRounding) {
    SKIP_WITHOUT_HALF_ARITHMETIC();
    const int m = 5, n = 37, k = 23;
    std::mt19937 rng(11);
    kova::test::UniformFloat dist(-1.0f, 1.0f);
    std::vector<Half> a(static_cast<size_t>(m) * k), b(static_cast<size_t>(k) * n), bias(n);
    for (auto& v : a) v = Half(dist(rng));
    for (auto& v : b) v = Half(dist(rng));
    // Biases reach about ±4, so adding them in half moves values across rounding steps and exposes
    // where the rounding happens.
    for (auto& v : bias) v = Half(4.0f * dist(rng));
    test::ArmPPContexts ctx(1, kNeonFP16 | uarm::CPUFeatureAMX);
    uarm::fp16::ImplArmBLASGEMM_CBLAS plain, withBias, relu;
    ASSERT_TRUE(plain.Initialize(ctx.creation, m, n, k, b.data(), n, false, nullptr, 0, Half(), Half(), 0, nullptr));
    ASSERT_TRUE(
        withBias.Initialize(ctx.creation, m, n, k, b.data(), n, true, bias.data(), 0, Half(), Half(), 0, nullptr));
    ASSERT_TRUE(relu.Initialize(ctx.creation, m, n, k, b.data(), n, true, bias.data(), 10, Half(), Half(), 0, nullptr));
    const std::vector<Half> p = RunHalf(plain, ctx, m, a, k, n, n), c = RunHalf(withBias, ctx, m, a, k, n, n),
                            r = RunHalf(relu, ctx, m, a, k, n, n);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
            const size_t at = static_cast<size_t>(i) * n + j;
            // The expected value is the unbiased product already rounded to half, plus the bias,
            // rounded again.
            const Half want = HalfAdd(p[at], bias[j]);
            EXPECT_TRUE(test::SameBits(c[at], want)) << i << ", " << j;
            // Kind 10 clamps negatives to zero after that same half addition.
            EXPECT_TRUE(test::SameBits(r[at], want.ToFloat() < 0.0f ? Half(0.0f) : want)) << i << ", " << j;
        }
}

TEST(ArmBLASGEMMCBLASHalf, StridedEqualsDense) {
    SKIP_WITHOUT_HALF_ARITHMETIC();
    const int m = 6, n = 19, k = 13, lda = 17, ldb = 23, ldc = 21;
    std::vector<Half> a(static_cast<size_t>(m) * lda), b(static_cast<size_t>(k) * ldb), bias(n);
    for (size_t i = 0; i < a.size(); ++i) a[i] = Half(std::sin(0.3f * float(i)));
    for (size_t i = 0; i < b.size(); ++i) b[i] = Half(std::cos(0.7f * float(i)));
    for (int j = 0; j < n; ++j) bias[j] = Half(0.1f * j);
    // Dense copies of the strided A and B, so both layouts compute the same numbers.
    std::vector<Half> aDense(static_cast<size_t>(m) * k), bDense(static_cast<size_t>(k) * n);
    for (int i = 0; i < m; ++i)
        for (int d = 0; d < k; ++d) aDense[static_cast<size_t>(i) * k + d] = a[static_cast<size_t>(i) * lda + d];
    for (int d = 0; d < k; ++d)
        for (int j = 0; j < n; ++j) bDense[static_cast<size_t>(d) * n + j] = b[static_cast<size_t>(d) * ldb + j];
    test::ArmPPContexts ctx(2, kNeonFP16 | uarm::CPUFeatureAMX);
    for (bool hasBias : {false, true}) {
        uarm::fp16::ImplArmBLASGEMM_CBLAS strided, dense;
        ASSERT_TRUE(strided.Initialize(ctx.creation, m, n, k, b.data(), ldb, hasBias, bias.data(), 0, Half(), Half(), 0,
                                       nullptr));
        ASSERT_TRUE(dense.Initialize(ctx.creation, m, n, k, bDense.data(), n, hasBias, bias.data(), 0, Half(), Half(),
                                     0, nullptr));
        // The strided and dense runs must agree bit for bit, and the gap columns 19–20 must keep
        // -3.
        const std::vector<Half> s = RunHalf(strided, ctx, m, a, lda, n, ldc), d = RunHalf(dense, ctx, m, aDense, k, n, n);
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < ldc; ++j) {
                const Half got = s[static_cast<size_t>(i) * ldc + j];
                if (j >= n)
                    EXPECT_TRUE(test::SameBits(got, Half(-3.0f))) << "gap (" << i << ", " << j << ") written";
                else
                    EXPECT_TRUE(test::SameBits(got, d[static_cast<size_t>(i) * n + j])) << i << ", " << j;
            }
    }
}

TEST(ArmBLASGEMMCBLASHalf, RefusalsAndEmptyShapes) {
    test::ArmPPContexts ctx(1, kNeonFP16 | uarm::CPUFeatureAMX);
    std::vector<Half> b(64, Half(1.0f)), bias(8, Half(0.0f)), a(64, Half(1.0f));
    for (int kind : {9, 11, 45}) {
        uarm::fp16::ImplArmBLASGEMM_CBLAS impl;
        EXPECT_FALSE(impl.Initialize(ctx.creation, 8, 8, 8, b.data(), 8, true, bias.data(), kind, Half(), Half(), 0,
                                     nullptr));
    }
    uarm::fp16::ImplArmBLASGEMM_CBLAS noBias;
    EXPECT_FALSE(noBias.Initialize(ctx.creation, 8, 8, 8, b.data(), 8, false, nullptr, 10, Half(), Half(), 0, nullptr));
    // n 0 or k 0: creation succeeds, but Execute returns false and C keeps its -5 fill.
    for (const auto& nk : {std::pair<int, int>{0, 4}, {4, 0}}) {
        uarm::fp16::ImplArmBLASGEMM_CBLAS impl;
        EXPECT_TRUE(impl.Initialize(ctx.creation, 2, nk.first, nk.second, b.data(), 4, false, nullptr, 0, Half(),
                                    Half(), 0, nullptr));
        std::vector<Half> c(16, Half(-5.0f));
        EXPECT_FALSE(impl.Execute(ctx.execution, 2, a.data(), 4, c.data(), 4));
        for (const Half& v : c) EXPECT_TRUE(test::SameBits(v, Half(-5.0f)));
    }
}

const char* HalfChoice(uint32_t features, int typicalM, int n, int k) {
    test::ArmPPContexts ctx(1, features);
    // The extra element keeps the buffer non-empty for any n and k.
    std::vector<Half> b(static_cast<size_t>(k) * n + 1, Half(0.5f));
    HalfFrontEnd gemm;
    EXPECT_TRUE(
        gemm.Create(ctx.creation, typicalM, n, k, b.data(), n, false, nullptr, 0, Half(), Half(), 0, nullptr, 0));
    const HalfGemmImpl* impl = gemm.GetImplementation();
    return dynamic_cast<const uarm::fp16::ImplArmBLASGEMV*>(impl)         ? "GEMV"
           : dynamic_cast<const uarm::fp16::ImplArmBLASGEMM_CBLAS*>(impl) ? "CBLAS"
           : dynamic_cast<const uarm::fp16::ImplArmBLASGEMM*>(impl)       ? "native"
                                                                          : "?";
}

// With AMX, n 7 gives GEMV even at 100 rows. At typicalM 4, 8x512 and 32x32 go to CBLAS while
// 31x511 and 32x31 stay native, and 3 rows stay native. Without the AMX bit every row here is
// native.
TEST(ArmBLASGEMMHalfFrontEnd, ChoosesByTheSelectionTable) {
    const uint32_t amx = kNeonFP16 | uarm::CPUFeatureAMX;
    struct Row {
        uint32_t features;
        int typicalM, n, k;
        const char* want;
    } rows[] = {
        {amx, 100, 7, 600, "GEMV"},  {amx, 3, 8, 600, "native"},    {kNeonFP16, 3, 8, 16, "native"},
        {amx, 4, 8, 512, "CBLAS"},   {amx, 4, 31, 511, "native"},   {amx, 4, 32, 32, "CBLAS"},
        {amx, 4, 32, 31, "native"},  {kNeonFP16, 64, 64, 64, "native"},
    };
    for (const Row& r : rows)
        EXPECT_STREQ(HalfChoice(r.features, r.typicalM, r.n, r.k), r.want)
            << r.features << ": (" << r.typicalM << ", " << r.n << ", " << r.k << ")";
}

TEST(ArmBLASGEMMHalfFrontEnd, UnfusedKindsBecomeAStage) {
    SKIP_WITHOUT_HALF_ARITHMETIC();
    test::ArmPPContexts ctx(1, kNeonFP16 | uarm::CPUFeatureAMX);
    std::vector<Half> b(64 * 64, Half(0.01f)), bias(64, Half(0.5f)), a(4 * 64, Half(1.0f));
    HalfFrontEnd gemm;
    // The same object is recreated on each pass, so Create must replace the previous
    // implementation and stage.
    for (int exact : {0, 1}) {
        ASSERT_TRUE(gemm.Create(ctx.creation, 4, 64, 64, b.data(), 64, true, bias.data(), 13, Half(), Half(), 0, nullptr,
                                exact));
        ASSERT_TRUE(gemm.GetActivationStage().IsCreated());
        EXPECT_EQ(gemm.GetActivationStage().GetActivationKind(), exact == 0 ? 45 : 13);
        std::vector<Half> c(4 * 64, Half(-9.0f));
        // Runs 3 rows on a product created for 4, so the fourth row must stay at -9.
        ASSERT_TRUE(gemm.Execute(ctx.execution, 3, a.data(), 64, c.data(), 64));
        // sigmoid(0.5 + 64 · 0.01) over three rows; the fourth untouched.
        for (int i = 0; i < 64 * 3; ++i) EXPECT_NEAR(c[i].ToFloat(), 0.7577f, 1e-2) << i;
        for (int i = 64 * 3; i < 64 * 4; ++i) EXPECT_EQ(c[i].ToFloat(), -9.0f);
    }
    // Kind 10 with a bias is fused on this shape, so recreating drops the stage.
    ASSERT_TRUE(gemm.Create(ctx.creation, 4, 64, 64, b.data(), 64, true, bias.data(), 10, Half(), Half(), 0, nullptr, 0));
    EXPECT_FALSE(gemm.GetActivationStage().IsCreated());
    // The moved-from object reports not created, and the target takes over.
    HalfFrontEnd moved(std::move(gemm));
    EXPECT_FALSE(gemm.IsCreated());
    EXPECT_TRUE(moved.IsCreated());
}

} // namespace arm_blas_gemm_half_front_end_test
} // namespace kova
