// The channel-blocked 2-D transposed convolution (ArmCNNConv2DTrans<float, 4>
// and <Float16, 4>): the depthwise scatter (generic and 3x3 stride-2
// kernels) and the explicit GEMM (inner 1x1 convolution, then
// column-to-image) against RefCnnConv2DTrans<1, T> and RefCnnActivation
// (ConvTransNCScBTester.h); the choices and refusals of Create; the fatal
// checks.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DTransDw.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DTransExplGEMM.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DTransDw.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DTransExplGEMM.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2DTrans.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestEmulator.h"
#include "ConvTransNCScBTester.h"

namespace kova {
namespace arm_cnn_conv2d_trans_ncscb_test {

using test::ConvTransNCScBCase;
using Half = KvFloat::Float16;

// clang-format off
const ConvTransNCScBCase kDepthwiseCases[] = {
    // name                              N ih iw inC outC g   kh kw sh sw dh dw  T  B  L  R  bias  kind slopes
    {"dw C 6, 3x3 s2 d1 p1 (3x3 s2)",   1, 5, 6,  6,  6,  6, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, true, 0, 0},
    {"dw C 6, 3x3 s2 d2 p1 (generic)",  1, 5, 6,  6,  6,  6, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, true, 0, 0},
    {"dw C 13, 3x3 s2 p0, ReLU",        2, 4, 7, 13, 13, 13, 3, 3, 2, 2, 1, 1, 0, 0, 0, 0, true, 10, 0},
    {"dw C 5, 3x3 s2 p2, no bias",      1, 3, 3,  5,  5,  5, 3, 3, 2, 2, 1, 1, 2, 2, 2, 2, false, 0, 0},
    {"dw C 9, 4x4 s2 p1, PReLU x9",     1, 4, 5,  9,  9,  9, 4, 4, 2, 2, 1, 1, 1, 1, 1, 1, true, 9, 9},
    {"dw C 4, 2x3 s3 gaps, sigmoid",    1, 3, 3,  4,  4,  4, 2, 3, 3, 3, 1, 1, 0, 0, 0, 0, false, 13, 0},
    // Padding past the kernel extent on a narrow input: no column has all
    // its taps inside (xLast <= xFirst).
    {"dw C 3, 1x5 s2 pL4 pR3, iw 3",    1, 2, 3,  3,  3,  3, 1, 5, 1, 2, 1, 1, 0, 0, 4, 3, true, 0, 0},
    // Output padding: the last columns and rows only partly reached; then an
    // output wider than the input reaches at all (their interior is
    // clamped to the input row).
    {"dw C 3, 3x3 s2, out pad 1",       1, 3, 4,  3,  3,  3, 3, 3, 2, 2, 1, 1, 1, 0, 1, 0, true, 0, 0, false, 0, 1, 1},
    {"dw C 3, 3x3 s2, 4 columns past",  1, 3, 4,  3,  3,  3, 3, 3, 2, 2, 1, 1, 0, 0, 0, 0, true, 0, 0, false, 0, 0, 4},
    // Kernels taller than 32 rows test each tap row.
    {"dw C 4, 33x1, pT5 pB5",           1, 2, 3,  4,  4,  4, 33, 1, 1, 1, 1, 1, 5, 5, 0, 0, true, 0, 0},
    {"dw C 12, 3x3 s2 p1, 10x10",       2, 10, 10, 12, 12, 12, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, true, 10, 0},
    // 3x3 stride 2: an interior of two steps of three columns, and one of a
    // two-column tail alone.
    {"dw C 8, 3x3 s2 p1, iw 8",         1, 3, 8,  8,  8,  8, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, true, 0, 0},
    {"dw C 8, 3x3 s2 p1, iw 4",         1, 3, 4,  8,  8,  8, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, true, 0, 0},
    {"dw C 12, 5x5 s1 d2 p3, 9x9",      1, 9, 9, 12, 12, 12, 5, 5, 1, 1, 2, 2, 3, 3, 3, 3, true, 0, 0},
};

const ConvTransNCScBCase kGemmCases[] = {
    // name                              N ih iw inC outC g   kh kw sh sw dh dw  T  B  L  R  bias  kind slopes perBlock
    {"4x4 s2 p1 8->6",                  1, 4, 5,  8,  6,  1, 4, 4, 2, 2, 1, 1, 1, 1, 1, 1, true, 0, 0},
    {"2x2 s2 5->3, ReLU",               2, 3, 4,  5,  3,  1, 2, 2, 2, 2, 1, 1, 0, 0, 0, 0, true, 10, 0},
    {"2x2 s2 4->1",                     1, 4, 4,  4,  1,  1, 2, 2, 2, 2, 1, 1, 0, 0, 0, 0, true, 0, 0},
    {"3x3 s2 d2 p(1,0,2,1) 6->7",       1, 3, 4,  6,  7,  1, 3, 3, 2, 2, 2, 2, 1, 0, 2, 1, true, 0, 0},
    {"k2 s3 gaps, no bias, sigmoid",    1, 3, 3,  3,  4,  1, 2, 2, 3, 3, 1, 1, 0, 0, 0, 0, false, 13, 0},
    {"3x3 p1, PReLU per channel",       1, 3, 3,  4,  6,  1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, true, 9, -1},
    {"3x3 p1, PReLU shared",            1, 3, 3,  4,  6,  1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, true, 9, 1},
    // Grouped, icpg and ocpg > 1 in whole blocks (x2 for fp16).
    {"g2 icpg 8 ocpg 4, 3x3 s2 p1",     1, 3, 4, 16,  8,  2, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, true, 0, 0, true},
    {"g3 icpg 4 ocpg 8, 2x2 s2, PReLU", 2, 2, 3, 12, 24,  3, 2, 2, 2, 2, 1, 1, 0, 0, 0, 0, true, 9, -1, true},
    {"g2 icpg 4 ocpg 4, 1x3 s1 p1",     1, 2, 5,  8,  8,  2, 1, 3, 1, 1, 1, 1, 0, 0, 1, 1, false, 10, 0, true},
    {"one input pixel, 3x3",            1, 1, 1,  3,  4,  1, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, true, 0, 0},
    {"3x3 s2, 3 columns past",          1, 2, 3,  4,  5,  1, 3, 3, 2, 2, 1, 1, 0, 0, 1, 0, true, 0, 0, false, 0, 1, 3},
};
// clang-format on

template<typename T>
void CheckTable(const ConvTransNCScBCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i)
        for (int threads : {1, 3}) test::ConvTransNCScBTester<T>(false).Threads(threads).Check(cases[i]);
}

TEST(ArmCNNConv2DTransNCScB, DepthwiseMatchesReference) {
    CheckTable<float>(kDepthwiseCases, std::size(kDepthwiseCases));
}

TEST(ArmCNNConv2DTransNCScB, DepthwiseMatchesReferenceHalf) {
    KV_SKIP_WITHOUT_FP16();
    CheckTable<Half>(kDepthwiseCases, std::size(kDepthwiseCases));
}

TEST(ArmCNNConv2DTransNCScB, ExplicitGemmMatchesReference) {
    CheckTable<float>(kGemmCases, std::size(kGemmCases));
}

TEST(ArmCNNConv2DTransNCScB, ExplicitGemmMatchesReferenceHalf) {
    KV_SKIP_WITHOUT_FP16();
    CheckTable<Half>(kGemmCases, std::size(kGemmCases));
}

// Column blocks: with a budget of one byte every band is one input row of
// one image (its rows gathered out of the input planes), with 3000 bytes a
// few rows, with the default whole images: every block size gives the
// reference's result, padding rows, dilation, groups and activations
// included.
TEST(ArmCNNConv2DTransNCScB, ExplicitGemmInColumnBlocks) {
    for (const uint64_t budget : {uint64_t(1), uint64_t(3000)}) {
        for (const ConvTransNCScBCase& c : kGemmCases)
            for (int threads : {1, 3}) test::ConvTransNCScBTester<float>(false).Threads(threads).L2Budget(budget).Check(c);
    }
    // clang-format off
    const ConvTransNCScBCase tall[] = {
        // name                          N  ih  iw inC outC g  kh kw sh sw dh dw  T  B  L  R  bias  kind slopes
        {"3 images, 4x4 s2 p1, ReLU",    3, 23, 9,  8,  6, 1, 4, 4, 2, 2, 1, 1, 1, 1, 1, 1, true, 10, 0},
        {"5x3 s1 d3 p(4,5), PReLU",      1, 17, 6,  5,  7, 1, 5, 3, 1, 1, 3, 1, 4, 5, 1, 1, true, 9, -1},
    };
    // clang-format on
    for (const ConvTransNCScBCase& c : tall) {
        for (const uint64_t budget : {uint64_t(1), uint64_t(4096), uint64_t(40000), uint64_t(0)})
            test::ConvTransNCScBTester<float>(false).Threads(2).L2Budget(budget).Check(c);
    }
}

TEST(ArmCNNConv2DTransNCScB, ExplicitGemmInColumnBlocksHalf) {
    KV_SKIP_WITHOUT_FP16();
    for (const ConvTransNCScBCase& c : kGemmCases) test::ConvTransNCScBTester<Half>(false).L2Budget(1).Check(c);
}

// The column buffer is one block of about the planned budget, never less than
// one input row: whole images while they fit, else bands of rows.
TEST(ArmCNNConv2DTransNCScB, ColumnBlockSizes) {
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    ctx.creation.mDeviceConfig.mL2CacheBudget = 65536;
    const std::vector<float> w(4096, 0.25f), bias(64, 0.0f);
    uarm::ArmCNNConv2DTrans<float, 4> conv;
    // 2x2 taps, 2 output blocks: 32 values (128 bytes) per input pixel.
    ASSERT_TRUE(conv.Create(ctx.creation, 2, 3, 5, 8, 4, 6, 10, 6, 4, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 1, w.data(), true,
                            bias.data(), 0, 0.f, 0.f, 0, nullptr, 1));
    const auto* gemm = dynamic_cast<const uarm::fp32::ImplArmCNNConv2DTrans_ExplGEMM_NCScB*>(conv.GetImplementation());
    ASSERT_NE(gemm, nullptr);
    EXPECT_EQ(gemm->mColumnBlockBytes, 65536);
    // 15 pixels an image: all 2 images fit, of 100 only 34.
    EXPECT_EQ(gemm->ColumnBlockValues(2, 3, 5), gemm->ColumnValues(2, 3, 5));
    EXPECT_EQ(gemm->ColumnBlockValues(100, 3, 5), gemm->ColumnValues(34, 3, 5));
    // 64 x 64 pixels (512 KiB of columns): bands of 8 rows.
    EXPECT_EQ(gemm->ColumnBlockValues(1, 64, 64), gemm->ColumnValues(1, 8, 64));
    // A row of 1024 pixels is above the budget: one row.
    EXPECT_EQ(gemm->ColumnBlockValues(4, 40, 1024), gemm->ColumnValues(1, 1, 1024));

    // A run on 64 x 64 pixels holds one block of columns (64 KiB) and one
    // band of 8 input rows (16 KiB), not the 512 KiB of the whole matrix.
    const std::vector<float> src(size_t(8) * 64 * 64, 0.5f);
    std::vector<float> dst(size_t(8) * 128 * 128);
    const auto& arena = ctx.execution.mWsAllocator[0].GeneralArena();
    ASSERT_TRUE(conv.Execute(ctx.execution, 1, 64, 64, 128, 128, 0, 0, 0, 0, src.data(), dst.data()));
    EXPECT_GE(arena.GetPeakUsedSize(), size_t(65536));
    EXPECT_LE(arena.GetPeakUsedSize(), size_t(65536 + 16384 + 2 * 64));
}

// Out of scratch memory: Execute answers false and holds nothing; with the
// memory back it runs, on both paths.
TEST(ArmCNNConv2DTransNCScB, FailsWithoutScratchAndRunsWhenItIsBack) {
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    const std::vector<float> w(8 * 6 * 16, 0.25f), src(size_t(8) * 12 * 12, 1.0f), row(size_t(4) * 550, 1.0f);
    std::vector<float> dst(size_t(8) * 24 * 24), rows(size_t(4) * 3 * 1100);
    const auto& arena = ctx.execution.mWsAllocator[0].GeneralArena();
    uarm::ArmCNNConv2DTrans<float, 4> gemm, dw;
    ASSERT_TRUE(gemm.Create(ctx.creation, 1, 12, 12, 8, 4, 24, 24, 6, 4, 4, 4, 1, 1, 1, 1, 2, 2, 1, 1, 1, w.data(),
                            false, nullptr, 0, 0.f, 0.f, 0, nullptr, 1));
    // Depthwise rows beyond its stack buffer: 4 lanes x 1100 columns.
    ASSERT_TRUE(dw.Create(ctx.creation, 1, 1, 550, 4, 4, 3, 1100, 4, 4, 3, 3, 1, 1, 1, 0, 2, 2, 1, 1, 4, w.data(),
                          false, nullptr, 0, 0.f, 0.f, 0, nullptr, 1));
    ctx.execution.mWsAllocator.SetLimit(0);
    EXPECT_FALSE(gemm.Execute(ctx.execution, 1, 12, 12, 24, 24, 1, 1, 1, 1, src.data(), dst.data()));
    EXPECT_FALSE(dw.Execute(ctx.execution, 1, 1, 550, 3, 1100, 1, 1, 1, 0, row.data(), rows.data()));
    EXPECT_EQ(arena.GetTotalUsedSize(), 0u);
    EXPECT_EQ(arena.GetChunkCount(), 0u);
    EXPECT_EQ(ctx.execution.mWsAllocator.GetFailureCount(), 2u);
    ctx.execution.mWsAllocator.SetLimit(uint64_t(1) << 30);
    EXPECT_TRUE(gemm.Execute(ctx.execution, 1, 12, 12, 24, 24, 1, 1, 1, 1, src.data(), dst.data()));
    EXPECT_TRUE(dw.Execute(ctx.execution, 1, 1, 550, 3, 1100, 1, 1, 1, 0, row.data(), rows.data()));
    EXPECT_EQ(arena.GetTotalUsedSize(), 0u);
}

// Kind 16 (Swish) with exact 0 runs the fast variant (48) on both paths:
// within a few thousandths of the exact reference, not to rounding.
TEST(ArmCNNConv2DTransNCScB, FastSwishWithExactZero) {
    // clang-format off
    const ConvTransNCScBCase cases[] = {
        {"dw, swish", 1, 4, 4, 6, 6, 6, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, true, 16, 0, false, 4e-3},
        {"gemm, swish", 1, 3, 3, 5, 6, 1, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, true, 16, 0, false, 4e-3},
    };
    // clang-format on
    for (const auto& c : cases) test::ConvTransNCScBTester<float>(false).Exact(0).Check(c);
}

// Which implementation Create attaches and what it plans: depthwise for
// groups == inputC == outputC (the 3x3 stride-2 kernel only for dilation 1),
// the explicit GEMM with an inner 1x1 convolution of groups * taps *
// ceil(ocpg / 4) * 4 channels otherwise.
TEST(ArmCNNConv2DTransNCScB, Choice) {
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    const std::vector<float> w(4096, 0.25f), bias(64, 0.0f);
    uarm::ArmCNNConv2DTrans<float, 4> conv;
    for (int dilation : {1, 2}) {
        ASSERT_TRUE(conv.Create(ctx.creation, 1, 4, 4, 6, 4, 7 + 2 * dilation, 7 + 2 * dilation, 6, 4, 3, 3, 0, 0, 0,
                                0, 2, 2, dilation, dilation, 6, w.data(), true, bias.data(), 0, 0.f, 0.f, 0, nullptr,
                                1));
        const auto* dw = dynamic_cast<const uarm::fp32::ImplArmCNNConv2DTrans_Dw_NCScB*>(conv.GetImplementation());
        ASSERT_NE(dw, nullptr);
        EXPECT_EQ(dw->UsesStride2Kernel3x3(), dilation == 1);
        EXPECT_EQ(dw->mCBlocks, 2);
    }
    ASSERT_TRUE(conv.Create(ctx.creation, 2, 3, 5, 8, 4, 6, 10, 6, 4, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 1, w.data(), true,
                            bias.data(), 0, 0.f, 0.f, 0, nullptr, 1));
    const auto* gemm = dynamic_cast<const uarm::fp32::ImplArmCNNConv2DTrans_ExplGEMM_NCScB*>(conv.GetImplementation());
    ASSERT_NE(gemm, nullptr);
    EXPECT_EQ(gemm->mOcBlocks, 2);
    EXPECT_TRUE(gemm->mConv.IsCreated());
    EXPECT_TRUE(gemm->mCol2Im.IsCreated());
    // 64-bit column sizes: 2 images of 3 x 5 pixels, 4 taps, 2 blocks of 4.
    EXPECT_EQ(gemm->ColumnValues(2, 3, 5), int64_t(2) * 15 * 4 * 8);
    EXPECT_EQ(gemm->ColumnValues(64, 1024, 1024), int64_t(64) * 1024 * 1024 * 4 * 8);
}

// The column buffer (and the depthwise scratch rows beyond the stack
// buffer) come from the first scratch allocator and go back on every run.
TEST(ArmCNNConv2DTransNCScB, ScratchReturnedOnEveryRun) {
    const std::vector<float> w(8 * 6 * 16, 0.25f);
    const std::vector<float> src(size_t(8) * 12 * 12, 1.0f);
    test::ArmPPContexts ctx(2, uarm::CPUFeatureNeon);
    const auto& arena = ctx.execution.mWsAllocator[0].GeneralArena();
    {
        uarm::ArmCNNConv2DTrans<float, 4> conv;
        ASSERT_TRUE(conv.Create(ctx.creation, 1, 12, 12, 8, 4, 24, 24, 6, 4, 4, 4, 1, 1, 1, 1, 2, 2, 1, 1, 1, w.data(),
                                false, nullptr, 0, 0.f, 0.f, 0, nullptr, 1));
        std::vector<float> dst(size_t(8) * 24 * 24);
        for (int run = 0; run < 2; ++run) {
            ASSERT_TRUE(conv.Execute(ctx.execution, 1, 12, 12, 24, 24, 1, 1, 1, 1, src.data(), dst.data()));
            EXPECT_EQ(arena.GetTotalUsedSize(), 0u) << "run " << run;
        }
        // 144 pixels x 16 taps x 2 blocks of 4.
        EXPECT_GE(arena.GetPeakUsedSize(), size_t(144) * 16 * 8 * sizeof(float));
    }
    {
        // 2 threads x 4 lanes x 1100 columns: more than the stack buffer.
        const std::vector<float> dw(9 * 4, 0.5f), row(size_t(4) * 550, 1.0f);
        uarm::ArmCNNConv2DTrans<float, 4> conv;
        ASSERT_TRUE(conv.Create(ctx.creation, 1, 1, 550, 4, 4, 3, 1100, 4, 4, 3, 3, 1, 1, 1, 0, 2, 2, 1, 1, 4,
                                dw.data(), false, nullptr, 0, 0.f, 0.f, 0, nullptr, 1));
        std::vector<float> dst(size_t(4) * 3 * 1100);
        ASSERT_TRUE(conv.Execute(ctx.execution, 1, 1, 550, 3, 1100, 1, 1, 1, 0, row.data(), dst.data()));
        EXPECT_EQ(arena.GetTotalUsedSize(), 0u);
    }
}

// The explicit GEMM stops at a failing inner 1x1 convolution: Execute
// returns false, the output is not written, and the column buffer goes back
// to the scratch allocator. A column block of 2^31 values or more (which the
// inner convolution would refuse; a block holds at least one input row) is
// refused before any buffer is taken.
TEST(ArmCNNConv2DTransNCScB, InnerConvolutionFailureEndsTheRun) {
    const std::vector<float> w(8 * 6 * 16, 0.25f);
    const std::vector<float> src(size_t(8) * 12 * 12, 1.0f);
    test::ArmPPContexts ctx(2, uarm::CPUFeatureNeon);
    const auto& arena = ctx.execution.mWsAllocator[0].GeneralArena();
    uarm::ArmCNNConv2DTrans<float, 4> conv;
    ASSERT_TRUE(conv.Create(ctx.creation, 1, 12, 12, 8, 4, 24, 24, 6, 4, 4, 4, 1, 1, 1, 1, 2, 2, 1, 1, 1, w.data(),
                            false, nullptr, 0, 0.f, 0.f, 0, nullptr, 1));
    ASSERT_NE(dynamic_cast<const uarm::fp32::ImplArmCNNConv2DTrans_ExplGEMM_NCScB*>(conv.GetImplementation()), nullptr);
    std::vector<float> dst(size_t(8) * 24 * 24, -5.0f);
    struct Failing {
        Failing() {
            uarm::gConvTransInnerResultHook = [](bool) { return false; };
        }
        ~Failing() { uarm::gConvTransInnerResultHook = nullptr; }
    };
    {
        Failing failing;
        EXPECT_FALSE(conv.Execute(ctx.execution, 1, 12, 12, 24, 24, 1, 1, 1, 1, src.data(), dst.data()));
    }
    EXPECT_EQ(arena.GetTotalUsedSize(), 0u);
    for (const float v : dst) ASSERT_EQ(v, -5.0f) << "the output was written";
    EXPECT_TRUE(conv.Execute(ctx.execution, 1, 12, 12, 24, 24, 1, 1, 1, 1, src.data(), dst.data()));

    // 2^31 column values in one input row of a run far larger than the
    // created one: refused without taking 8 GiB of scratch (the pointers are
    // never read).
    const int64_t columnsPerPixel = int64_t(16) * 8;
    const int width = 1 << 24;
    ASSERT_GE(int64_t(width) * columnsPerPixel, int64_t(1) << 31);
    EXPECT_FALSE(conv.Execute(ctx.execution, 1, 1, width, 2, 2 * width, 1, 1, 1, 1, src.data(), dst.data()));
    EXPECT_LT(arena.GetPeakUsedSize(), size_t(1) << 31);
}

// What Create refuses: nothing stays attached, even after an earlier
// success. Grouped convolutions whose channels per group do not fill whole
// blocks would start each group on a block of its own (not the tensors'
// layout) and, with more group blocks than the output has, write past it.
TEST(ArmCNNConv2DTransNCScB, Refusals) {
    const struct {
        const char* name;
        int inC, outC, groups, kind, slopes, kh;
    } cases[] = {
        {"g2 inC 8 outC 6 (ocpg 3)", 8, 6, 2, 0, 0, 2},
        {"g3 inC 12 outC 6 (ocpg 2: 3 group blocks, 2 output blocks)", 12, 6, 3, 0, 0, 2},
        {"g2 inC 12 outC 8 (icpg 6)", 12, 8, 2, 0, 0, 2},
        {"inC 7 not a multiple of g2", 7, 8, 2, 0, 0, 2},
        {"outC 6 not a multiple of g4", 8, 6, 4, 0, 0, 2},
        {"groups 0", 8, 8, 0, 0, 0, 2},
        {"PReLU without slopes", 4, 4, 1, 9, 0, 2},
        {"3 slopes for 6 channels", 4, 6, 1, 9, 3, 2},
        {"columns past 2^31 values", 4, 4, 1, 0, 0, 30000},
    };
    const std::vector<float> w(64 * 64, 0.5f), slopes(8, 0.5f), bias(64, 0.0f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
        uarm::ArmCNNConv2DTrans<float, 4> conv;
        ASSERT_TRUE(conv.Create(ctx.creation, 1, 2, 2, 4, 4, 3, 3, 4, 4, 2, 2, 0, 0, 0, 0, 1, 1, 1, 1, 1, w.data(),
                                false, nullptr, 0, 0.f, 0.f, 0, nullptr, 1));
        // Only the failing product's size matters for the large kernel; its
        // weights are never read.
        const bool big = c.kh > 100;
        const int k = big ? 2 : c.kh;
        if (big) {
            // The inner convolution would need groups * kh * kw * 4 output
            // channels: more than an int holds.
            EXPECT_FALSE(conv.Create(ctx.creation, 1, 1, 1, c.inC, 4, c.kh, c.kh, c.outC, 4, c.kh, c.kh, 0, 0, 0, 0, 1,
                                     1, 1, 1, c.groups, w.data(), false, nullptr, 0, 0.f, 0.f, 0, nullptr, 1));
        } else {
            EXPECT_FALSE(conv.Create(ctx.creation, 1, 2, 2, c.inC, 4, 3, 3, c.outC, 4, k, k, 0, 0, 0, 0, 1, 1, 1, 1,
                                     c.groups, w.data(), true, bias.data(), c.kind, 0.f, 0.f, c.slopes,
                                     c.slopes > 0 ? slopes.data() : nullptr, 1));
        }
        EXPECT_FALSE(conv.IsCreated());
        EXPECT_EQ(conv.GetImplementation(), nullptr);
    }
}

// The grouped layouts that refused before now run: the same channel counts
// with whole blocks per group (checked in the table), and one group with any
// counts.
TEST(ArmCNNConv2DTransNCScB, GroupedHalfBlocks) {
    KV_SKIP_WITHOUT_FP16();
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon | uarm::CPUFeatureFP16);
    const std::vector<Half> w(64 * 64, Half(0.5f));
    uarm::ArmCNNConv2DTrans<Half, 4> conv;
    // icpg 4, ocpg 4: whole blocks for fp32, half blocks for fp16.
    EXPECT_FALSE(conv.Create(ctx.creation, 1, 2, 2, 8, 8, 3, 3, 8, 8, 2, 2, 0, 0, 0, 0, 1, 1, 1, 1, 2, w.data(), false,
                             nullptr, 0, Half(0.f), Half(0.f), 0, nullptr, 1));
    EXPECT_TRUE(conv.Create(ctx.creation, 1, 2, 2, 16, 8, 3, 3, 16, 8, 2, 2, 0, 0, 0, 0, 1, 1, 1, 1, 2, w.data(), false,
                            nullptr, 0, Half(0.f), Half(0.f), 0, nullptr, 1));
}

// Runs `body` (a death test's statement with commas inside).
template<typename F>
void RunStatement(const F& body) {
    body();
}

using ArmCNNConv2DTransNCScBDeathTest = ::testing::Test;

TEST(ArmCNNConv2DTransNCScBDeathTest, FatalChecks) {
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<float> w(256, 0.5f);
    KV_EXPECT_CHECK_FAILURE(RunStatement([&] {
            test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
            uarm::fp32::ImplArmCNNConv2DTrans_Dw_NCScB impl;
            impl.mIcpg = 2, impl.mOcpg = 1, impl.mIb = 4, impl.mOb = 4, impl.mKh = impl.mKw = 3;
            impl.mSh = impl.mSw = impl.mDh = impl.mDw = 1, impl.mGroups = 4, impl.mpWeights = w.data();
            impl.Initialize(ctx.creation, 1, 2, 2, 4, 4, 0, 0, 0, 0);
        }),
                 "icpg == ocpg && icpg == 1");
    KV_EXPECT_CHECK_FAILURE(RunStatement([&] {
            test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
            uarm::ArmCNNConv2DTrans<float, 4> conv;
            conv.Create(ctx.creation, 1, 2, 2, 4, 2, 4, 4, 4, 4, 3, 3, 0, 0, 0, 0, 1, 1, 1, 1, 4, w.data(), false,
                        nullptr, 0, 0.f, 0.f, 0, nullptr, 1);
        }),
                 "ib == ob && ib == neonDlp");
    KV_EXPECT_CHECK_FAILURE(RunStatement([&] {
            test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
            uarm::ArmCNNConv2DTrans<float, 4> conv;
            conv.Create(ctx.creation, 1, 2, 2, 4, 4, 3, 3, 4, 8, 2, 2, 0, 0, 0, 0, 1, 1, 1, 1, 1, w.data(), false,
                        nullptr, 0, 0.f, 0.f, 0, nullptr, 1);
        }),
                 "ib == ob && ob == neonDlp");
    KV_EXPECT_CHECK_FAILURE(RunStatement([&] {
            test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
            uarm::ArmCNNConv2DTrans<float, 4> conv;
            std::vector<float> io(64);
            conv.Execute(ctx.execution, 1, 2, 2, 3, 3, 0, 0, 0, 0, io.data(), io.data());
        }),
                 "mPtr != nullptr");
    // The column buffer needs a scratch allocator.
    KV_EXPECT_CHECK_FAILURE(RunStatement([&] {
            test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
            uarm::ArmCNNConv2DTrans<float, 4> conv;
            conv.Create(ctx.creation, 1, 2, 2, 4, 4, 3, 3, 4, 4, 2, 2, 0, 0, 0, 0, 1, 1, 1, 1, 1, w.data(), false,
                        nullptr, 0, 0.f, 0.f, 0, nullptr, 1);
            uarm::ExecutionContext none;
            std::vector<float> io(64);
            conv.Execute(none, 1, 2, 2, 3, 3, 0, 0, 0, 0, io.data(), io.data());
        }),
        "tid >= 0 && tid < GetMaxThreadCount()");
    // An activation kind without a block kernel.
    KV_EXPECT_CHECK_FAILURE(RunStatement([&] {
            test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
            uarm::ArmCNNConv2DTrans<float, 4> conv;
            conv.Create(ctx.creation, 1, 2, 2, 4, 4, 3, 3, 4, 4, 2, 2, 0, 0, 0, 0, 1, 1, 1, 1, 4, w.data(), false,
                        nullptr, 30, 0.f, 0.f, 0, nullptr, 1);
        }),
                 "false");
}

} // namespace arm_cnn_conv2d_trans_ncscb_test
} // namespace kova
