// The channel-blocked 1-D transposed convolution (ArmCNNConv1DTrans<float, 4>
// and <Float16, 4>): the implicit GEMM for full blocks and the 2-D path of
// height 1 for everything else, against RefCnnConv1DTrans<1, T> and
// RefCnnActivation (ConvTransNCScBTester.h); the choice, the refusals and
// the fatal checks.

#include <gtest/gtest.h>

#include <vector>

#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv1DTransImplGEMM.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv1DTrans.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestEmulator.h"
#include "ConvTransNCScBTester.h"

namespace kova {
namespace arm_cnn_conv1d_trans_ncscb_test {

using test::ConvTransNCScBCase;
using Half = KvFloat::Float16;

// clang-format off
// One-dimensional cases: ih, kh, sh, dh are 1 and padT, padB 0.
const ConvTransNCScBCase kImplicitCases[] = {
    // name                              N ih iw inC outC g  kh kw sh sw dh dw  T  B  L  R  bias  kind slopes perBlock extra
    {"g1 5->6, k4 s2 p1",                1, 1, 9,  5,  6, 1, 1, 4, 1, 2, 1, 1, 0, 0, 1, 1, true, 0, 0},
    {"g1 8->4, k16 s8 p4",               2, 1, 12, 8,  4, 1, 1, 16, 1, 8, 1, 1, 0, 0, 4, 4, true, 0, 0},
    {"g1 6->9, k5 s2 d2 p3/2, ReLU",     1, 1, 21, 6,  9, 1, 1, 5, 1, 2, 1, 2, 0, 0, 3, 2, true, 10, 0},
    {"g2 icpg 8 ocpg 4, k3 s2 p1",       1, 1, 11, 16, 8, 2, 1, 3, 1, 2, 1, 1, 0, 0, 1, 1, true, 0, 0, true},
    {"g3 icpg 4 ocpg 8, PReLU x24",      1, 1, 6, 12, 24, 3, 1, 3, 1, 1, 1, 1, 0, 0, 1, 1, true, 9, -1, true},
    // Narrow rows: no left tiles; with padL 0 the interior starts at 0.
    {"iw 3, padL 2",                     1, 1, 3,  4,  4, 1, 1, 3, 1, 1, 1, 1, 0, 0, 2, 0, true, 0, 0},
    {"iw 3, padL 0",                     1, 1, 3,  4,  4, 1, 1, 3, 1, 2, 1, 1, 0, 0, 0, 0, true, 0, 0},
    // The leftmost columns reach nothing: their contributions go to the
    // sink row, never past it.
    {"padL 6 past the extent 3",         1, 1, 10, 4,  5, 1, 1, 3, 1, 1, 1, 1, 0, 0, 6, 0, true, 0, 0},
    {"padL 9, s2, no bias",              1, 1, 13, 4,  4, 1, 1, 3, 1, 2, 1, 1, 0, 0, 9, 1, false, 0, 0},
    {"PReLU per channel",                1, 1, 7,  4,  7, 1, 1, 3, 1, 2, 1, 1, 0, 0, 1, 1, true, 9, -1},
    {"PReLU shared",                     1, 1, 7,  4,  7, 1, 1, 3, 1, 2, 1, 1, 0, 0, 1, 1, true, 9, 1},
    {"sigmoid, no bias, s3 gaps",        1, 1, 5,  4,  3, 1, 1, 2, 1, 3, 1, 1, 0, 0, 0, 0, false, 13, 0},
    {"output padding 1",                 1, 1, 6,  4,  4, 1, 1, 3, 1, 2, 1, 1, 0, 0, 1, 1, true, 0, 0, false, 0, 0, 1},
    // An output wider than the input reaches: the interior stays inside the
    // input row.
    {"9 columns past the reach",         1, 1, 10, 4,  4, 1, 1, 3, 1, 1, 1, 1, 0, 0, 1, 0, true, 0, 0, false, 0, 0, 9},
    // Many output blocks (7 and 5): the tiles take several blocks per run,
    // then the rest in smaller runs; every tile width and tail on the row.
    {"7 output blocks, 2 input blocks",  1, 1, 23, 8, 28, 1, 1, 3, 1, 1, 1, 1, 0, 0, 1, 1, true, 10, 0, true},
    {"5 output blocks, k4 s2, PReLU",    2, 1, 14, 4, 20, 1, 1, 4, 1, 2, 1, 1, 0, 0, 5, 1, true, 9, -1, true},
};

const ConvTransNCScBCase kGeneralCases[] = {
    {"dw C 6, k3 s2 p1",                 1, 1, 9,  6,  6, 6, 1, 3, 1, 2, 1, 1, 0, 0, 1, 1, true, 0, 0},
    {"dw C 9, k4 s2, PReLU x9",          2, 1, 5,  9,  9, 9, 1, 4, 1, 2, 1, 1, 0, 0, 1, 1, true, 9, 9},
    {"dw C 5, k3 s1 d2, PReLU shared",   1, 1, 6,  5,  5, 5, 1, 3, 1, 1, 1, 2, 0, 0, 2, 1, true, 9, 1},
};
// clang-format on

template<typename T>
void CheckAll() {
    for (const auto& c : kImplicitCases) test::ConvTransNCScBTester<T>(true).ExpectImplicitGEMM(true).Check(c);
    for (const auto& c : kGeneralCases)
        for (int threads : {1, 3})
            test::ConvTransNCScBTester<T>(true).ExpectImplicitGEMM(false).Threads(threads).Check(c);
}

TEST(ArmCNNConv1DTransNCScB, MatchesReference) {
    CheckAll<float>();
}

TEST(ArmCNNConv1DTransNCScB, MatchesReferenceHalf) {
    KV_SKIP_WITHOUT_FP16();
    CheckAll<Half>();
}

// Kind 16 (Swish) with exact 0 runs the fast variant (48) on both paths.
TEST(ArmCNNConv1DTransNCScB, FastSwishWithExactZero) {
    // clang-format off
    const ConvTransNCScBCase implicit{"implicit, swish", 1, 1, 9, 5, 6, 1, 1, 4, 1, 2, 1, 1, 0, 0, 1, 1, true, 16, 0, false, 4e-3};
    const ConvTransNCScBCase general{"general, swish", 1, 1, 9, 6, 6, 6, 1, 3, 1, 2, 1, 1, 0, 0, 1, 1, true, 16, 0, false, 4e-3};
    // clang-format on
    test::ConvTransNCScBTester<float>(true).Exact(0).ExpectImplicitGEMM(true).Check(implicit);
    test::ConvTransNCScBTester<float>(true).Exact(0).ExpectImplicitGEMM(false).Check(general);
}

// Kind 16 with exact 0 becomes 48 in the implicit GEMM, and stays 16 with
// exact 1.
TEST(ArmCNNConv1DTransNCScB, RemapOfApproximateKinds) {
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    const std::vector<float> w(64, 0.5f);
    for (int exact : {0, 1}) {
        uarm::ArmCNNConv1DTrans<float, 4> conv;
        ASSERT_TRUE(conv.Create(ctx.creation, 1, 4, 4, 4, 9, 4, 4, 3, 0, 0, 2, 1, 1, w.data(), false, nullptr, 16, 0.f,
                                0.f, 0, nullptr, exact));
        ASSERT_TRUE(conv.UsesImplicitGEMM());
        EXPECT_EQ(conv.GetImplementation()->mActKind, exact == 0 ? 48 : 16);
    }
}

// The refusals of the 2-D front end hold on both 1-D paths; the spare
// grouped layouts (ocpg 6 of 8 input channels per group) no longer reach the
// explicit GEMM with a layout of their own.
TEST(ArmCNNConv1DTransNCScB, Refusals) {
    const struct {
        const char* name;
        int inC, outC, groups, kind, slopes;
    } cases[] = {
        {"g2 icpg 8 ocpg 6", 16, 12, 2, 0, 0},
        {"g2 icpg 6 ocpg 8", 12, 16, 2, 0, 0},
        {"inC 6 not a multiple of g4", 6, 8, 4, 0, 0},
        {"PReLU without slopes (implicit)", 4, 4, 1, 9, 0},
        {"PReLU without slopes (depthwise)", 4, 4, 4, 9, 0},
        {"2 slopes for 4 channels", 4, 4, 1, 9, 2},
    };
    const std::vector<float> w(16 * 16 * 3, 0.5f), slopes(4, 0.5f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
        uarm::ArmCNNConv1DTrans<float, 4> conv;
        ASSERT_TRUE(conv.Create(ctx.creation, 1, 4, 4, 4, 9, 4, 4, 3, 0, 0, 2, 1, 1, w.data(), false, nullptr, 0, 0.f,
                                0.f, 0, nullptr, 1));
        EXPECT_FALSE(conv.Create(ctx.creation, 1, 4, c.inC, 4, 9, c.outC, 4, 3, 0, 0, 2, 1, c.groups, w.data(), false,
                                 nullptr, c.kind, 0.f, 0.f, c.slopes, c.slopes > 0 ? slopes.data() : nullptr, 1));
        EXPECT_FALSE(conv.IsCreated());
        EXPECT_FALSE(conv.UsesImplicitGEMM());
    }
}

// Runs `body` (a death test's statement with commas inside).
template<typename F>
void RunStatement(const F& body) {
    body();
}

using ArmCNNConv1DTransNCScBDeathTest = ::testing::Test;

TEST(ArmCNNConv1DTransNCScBDeathTest, FatalChecks) {
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<float> w(256, 0.5f);
    KV_EXPECT_CHECK_FAILURE(RunStatement([&] {
            test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
            uarm::fp32::ImplArmCNNConv1DTrans_ImplGEMM_NCScB impl;
            impl.mIcpg = 4, impl.mIb = 2, impl.mOcpg = 4, impl.mOb = 4, impl.mK = 3, impl.mS = 1, impl.mD = 1;
            impl.mGroups = 1, impl.mpWeights = w.data();
            impl.Initialize(ctx.creation, 1, 4, 6, 0, 0, 1);
        }),
                 "ib == neonDlp && ob == neonDlp");
    // A narrow input block takes the 2-D path, whose explicit GEMM checks it.
    KV_EXPECT_CHECK_FAILURE(RunStatement([&] {
            test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
            uarm::ArmCNNConv1DTrans<float, 4> conv;
            conv.Create(ctx.creation, 1, 4, 2, 2, 6, 4, 4, 3, 0, 0, 1, 1, 1, w.data(), false, nullptr, 0, 0.f, 0.f, 0,
                        nullptr, 1);
        }),
                 "ib == ob && ob == neonDlp");
    // The sink row needs a scratch allocator.
    KV_EXPECT_CHECK_FAILURE(RunStatement([&] {
            test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
            uarm::ArmCNNConv1DTrans<float, 4> conv;
            conv.Create(ctx.creation, 1, 4, 4, 4, 6, 4, 4, 3, 0, 0, 1, 1, 1, w.data(), false, nullptr, 0, 0.f, 0.f, 0,
                        nullptr, 1);
            uarm::ExecutionContext none;
            std::vector<float> io(64);
            conv.Execute(none, 1, 4, 6, 0, 0, io.data(), io.data());
        }),
        "tid >= 0 && tid < GetMaxThreadCount()");
    KV_EXPECT_CHECK_FAILURE(RunStatement([&] {
            test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
            uarm::ArmCNNConv1DTrans<float, 4> conv;
            std::vector<float> io(64);
            conv.Execute(ctx.execution, 1, 4, 6, 0, 0, io.data(), io.data());
        }),
                 "mPtr != nullptr");
}

} // namespace arm_cnn_conv1d_trans_ncscb_test
} // namespace kova
