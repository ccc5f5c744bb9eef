// The plain-layout fp32 activation against the reference activation, through
// the ARM test frame: every kind on rows that take the vector form, the scalar
// tail and both, contiguous (refolded) and strided, on one and two threads.

#include <gtest/gtest.h>

#include "ArmCNNActivationTester.h"
#include "Foundation/KvParallel.h"
#include "Support/KvTestCheck.h"

namespace kova {
namespace arm_cnn_activation_test {

using test::ArmCNNActivationTester;

struct KindCase {
    int kind;
    float alpha;
    float beta;
    double absTolerance = 1e-6; // the policy's fp32 bound unless the forms differ on purpose
    int exact = 1;
};

// The kinds built so far, with constants that put the breakpoints inside the
// drawn range [-4, 4].
const KindCase kKinds[] = {
    {1, 0.f, 0.f},
    {2, -0.5f, 0.7f},
    {3, 0.2f, 0.5f},
    {4, 0.2f, 0.5f},
    {5, 0.f, 0.f},
    {6, 0.f, 0.f},
    {7, 0.1f, 0.f},
    {8, 1.5f, -0.25f},
    {10, 0.f, 0.f},
    {11, 0.1f, 0.6f},
    {15, 0.f, 0.f},
    {18, 0.3f, 0.f},
    {19, 0.3f, 0.f},
    {12, 1.6732632f, 1.050701f},
    {13, 0.f, 0.f},
    {14, 1.f, 1.f},
    {14, 0.5f, -2.f},
    {16, 1.3f, 0.f},
    {16, -0.5f, 0.f},
    {17, 1.5f, 0.7f},
    // GELU's vector form is the tanh approximation, the reference (and the
    // scalar form) the erf definition: they differ by up to about 2e-4.
    {20, 0.f, 0.f, 5e-4},
    // Approximate forms (exact 0) against the exact reference: the fitted
    // polynomial and rational forms stay within a few 1e-3 of the functions.
    {12, 1.6732632f, 1.050701f, 5e-3, 0},
    {14, 1.f, 1.f, 5e-3, 0},
    {13, 0.f, 0.f, 5e-3, 0},

    // The fast sigmoid is 0 and 1 beyond -5 and 5, so approximate Swish is
    // off by up to |x| sigmoid(-5), about 0.0067 |x|, there.
    {16, 1.3f, 0.f, 3e-2, 0},
    {17, 1.5f, 0.7f, 5e-3, 0},
    {20, 0.f, 0.f, 5e-3, 0},
};

struct ViewCase {
    int rows;
    int inner;
    int stride; // 0: contiguous
};

// Contiguous views are refolded into one row (12 vector + 3 scalar elements
// for 3 x 5); strided ones keep their rows: all scalar for 3 elements, vector
// plus tail for 17, and blocks of four rows plus leftovers for 7 rows.
const ViewCase kViews[] = {{1, 1, 0}, {3, 5, 0}, {2, 3, 4}, {5, 17, 0}, {7, 17, 20}, {6, 4, 9}, {0, 5, 0}, {4, 0, 3}};

class ArmCNNActivationKinds : public testing::TestWithParam<KindCase> {};

TEST_P(ArmCNNActivationKinds, MatchReferenceOnEveryView) {
    const KindCase k = GetParam();
    for (const ViewCase& v : kViews) {
        for (bool inPlace : {false, true}) {
            ArmCNNActivationTester()
                .Activation(k.kind)
                .Alpha(k.alpha)
                .Beta(k.beta)
                .Range(-4.f, 4.f)
                .Seed(uint32_t(k.kind * 100 + v.rows * 10 + v.inner))
                .Rows(v.rows)
                .Inner(v.inner)
                .Stride(v.stride)
                .InPlace(inPlace)
                .Exact(k.exact)
                .WithTolerance(test::Tolerance::Relative(1e-5, k.absTolerance))
                .Test();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ArmCNNActivationKinds, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<KindCase>& info) {
                             return "Kind" + std::to_string(info.param.kind) + (info.param.exact ? "" : "Approximate") +
                                    "_" + std::to_string(info.index);
                         });

// A primitive created for a large view keeps the device's threads (more than
// 9,000 elements) and then refolds contiguous data into 2 x threads rows, or
// spreads strided rows over the workers in blocks of four.
TEST(ArmCNNActivation, ThreadedViewsMatchReference) {
    KvParallel::SetMaxParallelThreadCount(2);
    const ViewCase views[] = {{8, 1, 0}, {4000, 8, 0}, {1000, 9, 12}, {13, 31, 0}, {3, 3, 0}};
    for (const ViewCase& v : views) {
        ArmCNNActivationTester()
            .Activation(6)
            .Range(-4.f, 4.f)
            .Threads(2)
            .Typical(100, 100)
            .Rows(v.rows)
            .Inner(v.inner)
            .Stride(v.stride)
            .Test();
    }
}

TEST(ArmCNNActivation, PReLUSlopesFollowTheColumn) {
    // Never refolded, so the slope of element (r, j) is slope j, also in the
    // four-row blocks and the rows left over.
    const ViewCase views[] = {{1, 3, 0}, {4, 9, 0}, {7, 17, 0}, {9, 8, 11}, {5, 2, 2}};
    for (const ViewCase& v : views) {
        for (int slopes : {1, v.inner}) {
            for (int threads : {1, 2}) {
                ArmCNNActivationTester()
                    .Activation(9)
                    .Range(-2.f, 2.f)
                    .Threads(threads)
                    .Typical(threads == 2 ? 5000 : v.rows, v.inner)
                    .Rows(v.rows)
                    .Inner(v.inner)
                    .Stride(v.stride)
                    .Slopes(slopes)
                    .Test();
            }
        }
    }
}

// The fp32 activation reads no feature bit; the frame still runs it under
// every combination a device can report, as later families must.
TEST(ArmCNNActivation, SameResultUnderEveryFeatureSet) {
    for (uint32_t features : test::FeatureSetsOf(uarm::CPUFeatureFP16 | uarm::CPUFeatureDotProd | uarm::CPUFeatureI8MM))
        ArmCNNActivationTester().Activation(11).Alpha(0.1f).Beta(0.6f).Features(features).Rows(3).Inner(13).Test();
}

TEST(ArmCNNActivation, FeatureSetsCoverEveryCombination) {
    EXPECT_EQ(test::FeatureSetsOf(0), std::vector<uint32_t>({1}));
    EXPECT_EQ(test::FeatureSetsOf(uarm::CPUFeatureFP16 | uarm::CPUFeatureDotProd),
              std::vector<uint32_t>({1, 3, 9, 11}));
    // I8MM only comes with the dot product.
    EXPECT_EQ(test::FeatureSetsOf(uarm::CPUFeatureDotProd | uarm::CPUFeatureI8MM), std::vector<uint32_t>({1, 3, 7}));
    EXPECT_EQ(test::FeatureName(11), "NEON+DOT+FP16");
}

TEST(ArmCNNActivation, RemapOnlyTheApproximableKindsWhenNotExact) {
    for (int kind = -3; kind < 64; ++kind) {
        const bool approximable = kind == 12 || kind == 13 || kind == 14 || kind == 16 || kind == 17 || kind == 20;
        EXPECT_EQ(uarm::RemapActivationKind(kind, 0), approximable ? kind + 32 : kind) << "kind " << kind;
        EXPECT_EQ(uarm::RemapActivationKind(kind, 1), kind) << "kind " << kind;
        EXPECT_EQ(uarm::RemapActivationKind(kind, -7), kind) << "kind " << kind;
    }
}

TEST(ArmCNNActivation, CreatedStateAndMoves) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    uarm::ArmCNNActivation<float, 0> a;
    EXPECT_FALSE(a.IsCreated());
    ASSERT_TRUE(a.Create(contexts.creation, 2, 2, 10, 0.f, 0.f, 0, nullptr, 0));
    EXPECT_EQ(a.GetActivationKind(), 10);
    uarm::ArmCNNActivation<float, 0> b(std::move(a));
    EXPECT_FALSE(a.IsCreated());
    EXPECT_TRUE(b.IsCreated());
    a = std::move(b);
    EXPECT_TRUE(a.IsCreated());
    a.Destroy();
    EXPECT_FALSE(a.IsCreated());
    a.Destroy();
}

TEST(ArmCNNActivationDeathTest, BrokenArgumentsStopTheProcess) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    uarm::ArmCNNActivation<float, 0> a;
    const float slopes[3] = {0.1f, 0.2f, 0.3f};
    KV_EXPECT_CHECK_FAILURE(a.Create(contexts.creation, 1, 3, 0, 0.f, 0.f, 0, nullptr, 1),
                            "actKind_ != ArmCNNActivationKindNone");
    KV_EXPECT_CHECK_FAILURE(a.Create(contexts.creation, 1, 4, 9, 0.f, 0.f, 3, slopes, 1),
                            "actWeightCount == typicalInnerSize");
    KV_EXPECT_CHECK_FAILURE(a.Create(contexts.creation, 1, 4, 21, 0.f, 0.f, 0, nullptr, 1), "false");
    float data[4] = {};
    KV_EXPECT_CHECK_FAILURE(a.Execute(contexts.execution, 1, 4, 4, data, data), "mPtr != nullptr");
    KV_EXPECT_CHECK_FAILURE(a.GetActivationKind(), "mPtr != nullptr");
    ASSERT_TRUE(a.Create(contexts.creation, 1, 3, 9, 0.f, 0.f, 3, slopes, 1));
    KV_EXPECT_CHECK_FAILURE(a.Execute(contexts.execution, 1, 4, 4, data, data),
                            "actWeightCount == 1 || actWeightCount == innerSize");
}

} // namespace arm_cnn_activation_test
} // namespace kova
