// The channel-blocked KxK implicit-GEMM convolution, fp32: the driver through
// the convolution tester (reference convolution and the scalar fused
// multiply-add chain, bit for bit) over kernel sizes, strides, dilations,
// pads, groups and narrow input blocks; the blocking against hand-computed
// values; threads; the block activations; and the checks that end the
// process.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "Conv2DKxKShapes.h"
#include "Conv2DNCScBTester.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DImplGEMMKxK.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestEmulator.h"

namespace kova {
namespace arm_cnn_conv2d_impl_gemm_kxk_test {

using test::Conv2DNCScBShape;
using test::Conv2DNCScBTester;
using Impl = uarm::fp32::ImplArmCNNConv2D_ImplGEMM_KxK_NCScB;
using BaseImpl = uarm::ImplArmCNNConv2D_NCScB<float, 4>;

Conv2DNCScBTester<float> Tester() {
    return Conv2DNCScBTester<float>("KxK implicit GEMM", [] { return std::make_unique<Impl>(); });
}

const Impl& AsGemm(const BaseImpl& impl) {
    return static_cast<const Impl&>(impl);
}

using Case = test::Conv2DKxKCase;

Conv2DNCScBShape Shape(int N, int inC, int outC, int groups, int H, int W, int kh, int kw, int sh, int sw, int dh,
                       int dw, int padT, int padB, int padL, int padR) {
    Conv2DNCScBShape s;
    s.N = N, s.inC = inC, s.outC = outC, s.groups = groups, s.H = H, s.W = W;
    s.kh = kh, s.kw = kw, s.sh = sh, s.sw = sw, s.dh = dh, s.dw = dw;
    s.padT = padT, s.padB = padB, s.padL = padL, s.padR = padR;
    return s;
}

// The shared KxK shape table, every row.
const auto& kShapes = test::kConv2DKxKShapes;

TEST(ArmCNNConv2DImplGEMMKxK, Fp32ShapesMatchReferenceAndChain) {
    int seed = 1;
    for (const Case& c : kShapes)
        for (int act : {0, 10})
            for (bool bias : {true, false})
                Tester()
                    .Seed(++seed)
                    .Shape(c.shape)
                    .InputBlock(c.ib)
                    .Bias(bias)
                    .Activation(act)
                    .PaddingLaneValue(c.ib == 0 ? 2.5f : 0.f)
                    .ExactChain()
                    .Test();
}

// The blocking: hand-computed from the cache sums (strict tests).
TEST(ArmCNNConv2DImplGEMMKxK, BlockingFollowsTheCacheBudgets) {
    struct BlockingCase {
        const char* name;
        uint64_t l1, l2;
        int threads, groups, N, oh, ow, kh, kw, ib, icb, ocb;
        int chunk, ocTiles, tiles, rows;
    };
    const BlockingCase cases[] = {
        // K = 576: 4 (9216 + 8 p 592) < 65536 only for p = 1; 4 (4608 t +
        // 16 (576 + 8 t)) < 2^20 for t = 7; 4 (32256 r + 16 (576 + 56 r))
        // < 2^20 for r = 7, not 8.
        {"3x3 64->64 at 56x56", 65536, 1048576, 1, 1, 1, 56, 56, 3, 3, 4, 16, 16, 16, 1, 7, 7},
        // 33 blocks: two chunks of 17 and 16.
        {"icpg 132", 65536, 1048576, 1, 1, 1, 8, 8, 3, 3, 4, 33, 4, 17, 1, 1, 8},
        // 32 blocks: one chunk.
        {"icpg 128", 65536, 1048576, 1, 1, 1, 8, 8, 3, 3, 4, 32, 4, 32, 1, 1, 8},
        // Small K: all 8 output tiles fit the first level (K = 36:
        // 4 (576 + 8 * 8 * 52) < 65536).
        {"3x3 4->64 at 16x16", 65536, 1048576, 1, 1, 1, 16, 16, 3, 3, 4, 1, 16, 1, 8, 2, 16},
        // Four threads over one image: rows start from ceil(56 / 4) = 14,
        // then the budget gives 7 as with one thread.
        {"four threads, one image", 65536, 1048576, 4, 1, 1, 56, 56, 3, 3, 4, 16, 16, 16, 1, 7, 7},
        // Four threads over one image of 12 rows: r0 = 3 fits.
        {"four threads, 12 rows", 65536, 1048576, 4, 1, 1, 12, 12, 3, 3, 4, 4, 4, 4, 2, 2, 3},
        // Nothing fits: one of each.
        {"tiny caches", 100, 100, 1, 1, 1, 8, 8, 3, 3, 4, 4, 4, 4, 1, 1, 1},
        {"no columns and rows", 65536, 1048576, 1, 1, 1, 0, 0, 3, 3, 4, 4, 4, 4, 2, 1, 1},
        // Typical batch 0 with threads: no division by zero.
        {"no images, four threads", 65536, 1048576, 4, 1, 0, 12, 12, 3, 3, 4, 4, 4, 4, 2, 2, 12},
        // 3x3 over 128 channels at 208 columns: K = 1152, the width search
        // gives t = 26 (37376 t + 73728 < 2^20) and rows need
        // 971776 r + 73728 < 2^20: r = 1. In 32-bit products the row sum
        // passes 2^31 from about 2,210 rows and would wrap into a pass.
        {"3x3 128 channels, 3000x208", 65536, 1048576, 1, 1, 1, 3000, 208, 3, 3, 4, 32, 4, 32, 1, 26, 1},
        // Narrow: K = 7 * 7 * 3 = 147: 9408 + 5216 p < 65536 for all 8 pairs;
        // 8800 t + 75264 < 2^20 for t = 14; 123200 r + 75264 < 2^20: r = 7.
        {"narrow 7x7 3->64 at 112x112", 65536, 1048576, 1, 1, 1, 112, 112, 7, 7, 3, 1, 16, 1, 8, 14, 7},
    };
    for (const BlockingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uarm::Conv2DImplGEMMKxKBlocking b = uarm::CalculateConv2DImplGEMMKxKBlocking(
            c.l1, c.l2, 4, 4, c.threads, c.groups, c.N, c.oh, c.ow, c.kh, c.kw, c.ib, c.icb, c.ocb);
        EXPECT_EQ(b.mTilePixels, 8);
        EXPECT_EQ(b.mTileOcBlocks, 2);
        EXPECT_EQ(b.mChunkIcBlocks, c.chunk);
        EXPECT_EQ(b.mBlockOcTiles, c.ocTiles);
        EXPECT_EQ(b.mBlockTiles, c.tiles);
        EXPECT_EQ(b.mBlockRows, c.rows);
    }
}

// Chunks: the bias only with the first (dst is NaN before the run, so a read
// of it before the first write would show), a block activation only after
// the last; without a bias the first chunk starts from zeros.
TEST(ArmCNNConv2DImplGEMMKxK, Fp32ChunksStartFromTheBiasAndActivateOnce) {
    for (int act : {0, 10, 13})
        for (bool bias : {true, false})
            Tester()
                .Shape(Shape(1, 132, 12, 1, 5, 9, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1))
                .Range(-0.25f, 0.25f)
                .Bias(bias)
                .Activation(act)
                .OutputFill(NAN)
                .ExactChain()
                .Inspecting([](const BaseImpl& impl) { EXPECT_EQ(AsGemm(impl).Blocking().mChunkIcBlocks, 17); })
                .Test();
}

// Column blocks narrower than the run: Initialize sees a 9-column image, so
// cache blocks are 16 columns wide and later blocks start inside the inner
// columns; rows blocks of a larger run.
TEST(ArmCNNConv2DImplGEMMKxK, Fp32ColumnBlocksStartingInsideTheImage) {
    for (int ib : {0, 3})
        Tester()
            .Shape(Shape(2, ib == 0 ? 8 : 3, 12, 1, 11, 45, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1))
            .InputBlock(ib)
            .TypicalSize(1, 11, 9)
            .OutputFill(NAN)
            .ExactChain()
            .Inspecting([](const BaseImpl& impl) { EXPECT_EQ(AsGemm(impl).Blocking().mBlockTiles, 2); })
            .Test();
}

// 1 and 4 threads give the same bits; fewer items than threads; a run larger
// than Initialize saw.
class ArmCNNConv2DImplGEMMKxKThreads : public test::ArmPPFourThreadTest {};
TEST_F(ArmCNNConv2DImplGEMMKxKThreads, Fp32SameBitsForAnyThreadCount) {
    const Case cases[] = {
        {"full", Shape(1, 24, 40, 1, 19, 23, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1), 0},
        {"narrow", Shape(1, 3, 16, 1, 40, 44, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1), 3},
    };
    for (const Case& c : cases) {
        std::vector<float> single;
        for (int threads : {1, 4}) {
            auto tester = Tester();
            tester.Threads(threads).Shape(c.shape).InputBlock(c.ib).Activation(10).ExactChain().Inspecting(
                [&](const BaseImpl& impl) { EXPECT_EQ(AsGemm(impl).ThreadCount(), threads) << c.name; });
            tester.Test();
            if (threads == 1)
                single = tester.LastOutput();
            else
                EXPECT_EQ(std::memcmp(single.data(), tester.LastOutput().data(), single.size() * sizeof(float)), 0)
                    << c.name;
        }
    }
    // Fewer items than threads: one image, one group, one row block and one
    // column block (the blocking came from a tiny typical size).
    Tester()
        .Threads(4)
        .Shape(Shape(1, 64, 64, 1, 6, 6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1))
        .TypicalSize(8, 6, 6)
        .ExactChain()
        .Test();
    // More images and pixels than Initialize saw.
    for (int threads : {1, 4})
        Tester()
            .Threads(threads)
            .Shape(Shape(3, 12, 20, 1, 15, 17, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1))
            .TypicalSize(1, 4, 5)
            .ExactChain()
            .Test();
}

// Activations through the block kernel on each finished window: PReLU with
// a shared and per-channel slopes, ReLUN, Sigmoid; output padding lanes hold
// f(0) (0.5 for Sigmoid).
TEST(ArmCNNConv2DImplGEMMKxK, Fp32BlockActivationsOnFinishedWindows) {
    struct Act {
        int kind;
        float alpha, beta;
        int weights;
    };
    const Act acts[] = {{9, 0.f, 0.f, 12}, {9, 0.f, 0.f, 1}, {11, 0.1f, 0.5f, 0}, {13, 0.f, 0.f, 0},
                        {3, 0.2f, 0.5f, 0}, {45, 0.f, 0.f, 0}};
    for (const Act& a : acts)
        for (int ib : {0, 3}) {
            auto tester = Tester();
            tester.Shape(Shape(1, ib == 0 ? 20 : 3, 12, ib == 0 ? 2 : 1, 7, 13, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1))
                .InputBlock(ib)
                .Activation(a.kind, a.alpha, a.beta, a.weights)
                .ExactChain()
                .Test();
            if (a.kind == 13 && ib == 3) {
                // 12 channels, no padding lanes; check one with 6 channels.
                auto six = Tester();
                six.Shape(Shape(1, 4, 6, 1, 5, 5, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1)).Activation(13).ExactChain().Test();
                for (int p = 0; p < 25; ++p) {
                    EXPECT_EQ(six.LastOutput()[(25 + p) * 4 + 2], 0.5f) << p;
                    EXPECT_EQ(six.LastOutput()[(25 + p) * 4 + 3], 0.5f) << p;
                }
            }
        }
}

// ReLU keeps a NaN sum (vector maximum) and gives +0 for negative sums; act 0
// keeps the NaN too. One NaN input pixel spreads to exactly the outputs whose
// window covers it.
TEST(ArmCNNConv2DImplGEMMKxK, Fp32ReLUKeepsNaN) {
    for (int ib : {4, 3})
        for (int act : {0, 10}) {
            SCOPED_TRACE(::testing::Message() << "ib " << ib << ", act " << act);
            const int H = 6, W = 10, icpg = ib == 4 ? 4 : 3;
            Impl impl;
            std::vector<float> weights(9 * icpg * 4, -0.5f), src(static_cast<size_t>(H) * W * ib, 1.f);
            src[(static_cast<size_t>(2) * W + 5) * ib] = NAN; // pixel (2, 5)
            impl.mIcpg = icpg, impl.mOcpg = 4, impl.mIb = ib, impl.mOb = 4;
            impl.mKh = impl.mKw = 3, impl.mSh = impl.mSw = impl.mDh = impl.mDw = 1, impl.mGroups = 1;
            impl.mpWeights = weights.data(), impl.mActKind = act;
            test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
            ASSERT_TRUE(impl.Initialize(ctx.creation, 1, H, W, H, W, 1, 1, 1, 1));
            std::vector<float> dst(static_cast<size_t>(H) * W * 4, 7.f);
            ASSERT_TRUE(impl.Execute(ctx.execution, 1, H, W, H, W, 1, 1, 1, 1, src.data(), dst.data()));
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    for (int l = 0; l < 4; ++l) {
                        const float v = dst[(static_cast<size_t>(y) * W + x) * 4 + l];
                        const bool covers = std::abs(y - 2) <= 1 && std::abs(x - 5) <= 1;
                        if (covers) {
                            EXPECT_TRUE(std::isnan(v)) << y << "," << x;
                        } else if (act == 10) {
                            EXPECT_EQ(std::signbit(v), false) << y << "," << x;
                            EXPECT_EQ(v, 0.f) << y << "," << x;
                        } else {
                            EXPECT_LT(v, 0.f) << y << "," << x;
                        }
                    }
        }
}

// One macro-kernel call on a window inside a larger output (rows 2-6,
// columns 3-13 of blocks 1-3 of 4): the window equals the whole
// convolution's values there, and nothing else changes (the rest holds NaN).
void RunMacroKernelWindow(int ib, int dw) {
    SCOPED_TRACE(::testing::Message() << "ib " << ib << ", dw " << dw);
    constexpr int H = 9, W = 17, kh = 3, kw = 3, ocpg = 16, blocks = 4;
    const int icpg = ib == 4 ? 8 : ib, icb = (icpg + ib - 1) / ib;
    const int pad = dw; // output size H x W
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    std::vector<float> weights(static_cast<size_t>(kh) * kw * icpg * ocpg), bias(ocpg);
    std::vector<float> src(static_cast<size_t>(icb) * H * W * ib);
    for (auto* v : {&weights, &bias, &src})
        for (float& x : *v) x = dist(rng);
    Impl impl;
    impl.mIcpg = icpg, impl.mOcpg = ocpg, impl.mIb = ib, impl.mOb = 4;
    impl.mKh = kh, impl.mKw = kw, impl.mSh = impl.mSw = impl.mDh = 1, impl.mDw = dw, impl.mGroups = 1;
    impl.mpWeights = weights.data(), impl.mHasBias = true, impl.mpBias = bias.data();
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    ASSERT_TRUE(impl.Initialize(ctx.creation, 1, H, W, H, W, 1, 1, pad, pad));
    ASSERT_EQ(impl.Blocking().mChunkIcBlocks, icb);
    std::vector<float> full(static_cast<size_t>(blocks) * H * W * 4);
    ASSERT_TRUE(impl.Execute(ctx.execution, 1, H, W, H, W, 1, 1, pad, pad, src.data(), full.data()));

    BaseImpl::PackedVector packedW, packedB;
    BaseImpl::PackWeight(packedW, kh, kw, 1, icpg, ocpg, ib, icb, 2, weights.data());
    BaseImpl::PackBias(packedB, 1, ocpg, true, bias.data());
    std::vector<int> taps;
    for (int cb = 0; cb < icb; ++cb)
        for (int r = 0; r < kh; ++r)
            for (int c = 0; c < kw; ++c) taps.push_back(((cb * H + r) * W + c * dw) * 4);
    const int oh0 = 2, oh1 = 7, ow0 = 3, ow1 = 14, ocb0 = 2, ocb1 = 4;
    test::GuardedBuffer<float> dst(full.size(), NAN);
    const size_t panel = static_cast<size_t>(icb) * kh * kw * ib * 4;
    impl.GetMacroKernel().Invoke(uarm::GetCurrentCPUCoreMicroArch(), true, 1, pad, H, W, H, W, oh0, oh1, ow0, ow1,
                                 ocb0, ocb1, 0, icb, taps.data(), packedB.data() + ocb0 * 4, nullptr, 0,
                                 packedW.data() + ocb0 * panel, src.data(),
                                 dst.data() + (static_cast<size_t>(ocb0) * H * W + oh0 * W + ow0) * 4);
    ASSERT_TRUE(dst.GuardsIntact("dst"));
    for (int b = 0; b < blocks; ++b)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int l = 0; l < 4; ++l) {
                    const size_t at = ((static_cast<size_t>(b) * H + y) * W + x) * 4 + l;
                    const bool inside = b >= ocb0 && b < ocb1 && y >= oh0 && y < oh1 && x >= ow0 && x < ow1;
                    if (inside) {
                        ASSERT_EQ(test::Conv2DNCScBPrecision<float>::Bits(dst[at]),
                                  test::Conv2DNCScBPrecision<float>::Bits(full[at]))
                            << b << " " << y << " " << x << " " << l;
                    } else {
                        ASSERT_TRUE(std::isnan(dst[at])) << b << " " << y << " " << x << " " << l;
                    }
                }
}

TEST(ArmCNNConv2DImplGEMMKxK, Fp32MacroKernelWritesOnlyItsWindow) {
    RunMacroKernelWindow(4, 1);
    RunMacroKernelWindow(3, 1);
    RunMacroKernelWindow(3, 2);
    RunMacroKernelWindow(1, 1);
}

// Checks that end the process.
void InitializeWith(int icpg, int ib, int ob, int kind, int actWeightCount) {
    Impl impl;
    std::vector<float> weights(static_cast<size_t>(9) * icpg * 8, 0.f), slopes(8, 0.1f);
    impl.mIcpg = icpg, impl.mOcpg = 8, impl.mIb = ib, impl.mOb = ob;
    impl.mKh = impl.mKw = 3, impl.mSh = impl.mSw = impl.mDh = impl.mDw = 1, impl.mGroups = 1;
    impl.mpWeights = weights.data(), impl.mActKind = kind;
    impl.mActWeightCount = actWeightCount, impl.mpActWeights = slopes.data();
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    impl.Initialize(ctx.creation, 1, 8, 8, 8, 8, 1, 1, 1, 1);
}

void ExecuteWithoutScratch(int threads) {
    Impl impl;
    std::vector<float> weights(9 * 4 * 4, 0.f), src(64 * 4, 0.f), dst(64 * 4);
    impl.mIcpg = 4, impl.mOcpg = 4, impl.mIb = 4, impl.mOb = 4;
    impl.mKh = impl.mKw = 3, impl.mSh = impl.mSw = impl.mDh = impl.mDw = 1, impl.mGroups = 1;
    impl.mpWeights = weights.data();
    test::ArmPPContexts ctx(threads, uarm::CPUFeatureNeon);
    impl.Initialize(ctx.creation, 64, 8, 8, 8, 8, 1, 1, 1, 1);
    uarm::ExecutionContext none;
    impl.Execute(none, 1, 8, 8, 8, 8, 1, 1, 1, 1, src.data(), dst.data());
}

void ExecuteBeforeInitialize() {
    Impl impl;
    float src[4] = {}, dst[4] = {};
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    impl.Execute(ctx.execution, 1, 1, 1, 1, 1, 0, 0, 0, 0, src, dst);
}

class ArmCNNConv2DImplGEMMKxKDeathTest : public test::ArmPPFourThreadTest {};

TEST_F(ArmCNNConv2DImplGEMMKxKDeathTest, Fp32ChecksEndTheProcess) {
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* blockCheck = "ib == neonDlp || (ib < neonDlp && icpg == ib)";
    KV_EXPECT_CHECK_FAILURE(InitializeWith(4, 2, 4, 0, 0), blockCheck);  // narrow block, more channels
    KV_EXPECT_CHECK_FAILURE(InitializeWith(8, 8, 4, 0, 0), blockCheck);  // a block wider than the vector
    KV_EXPECT_CHECK_FAILURE(InitializeWith(4, 4, 8, 0, 0), "ob == ob_");
    KV_EXPECT_CHECK_FAILURE(InitializeWith(4, 4, 4, 21, 0), "false");
    KV_EXPECT_CHECK_FAILURE(InitializeWith(4, 4, 4, 9, 5), "actWeightCount == g * ocpg");
    KV_EXPECT_CHECK_FAILURE(ExecuteWithoutScratch(1), "tid >= 0 && tid < GetMaxThreadCount()");
    KV_EXPECT_CHECK_FAILURE(ExecuteWithoutScratch(4), "tid >= 0 && tid < GetMaxThreadCount()");
    KV_EXPECT_CHECK_FAILURE(ExecuteBeforeInitialize(), "mPtr != nullptr");
}

} // namespace arm_cnn_conv2d_impl_gemm_kxk_test
} // namespace kova
