// The channel-blocked KxK implicit-GEMM convolution, fp32 and fp16: the
// driver through the convolution tester (reference convolution and the
// scalar fused multiply-add chain, bit for bit) over kernel sizes, strides,
// dilations, pads, groups and narrow input blocks; the blocking against
// hand-computed values; threads; the block activations; and the checks that
// end the process. The fp16 cases also show that the sums stay half
// (rounding and overflow as a half chain, not as a wider sum rounded once).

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
#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DImplGEMMKxK.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DImplGEMMKxK.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestEmulator.h"
#include "Support/KvTestRandom.h"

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

// The steps of the register tiles, for both precisions: the narrow interior
// tiles take each kernel row as one run of L = kw * ib values (groups of B,
// then tails of B / 2, ..., 1; a run of 9 unrolled), loading every group's
// inputs during the group before and the next kernel row's during the row's
// last group; the full-block tiles take the taps three a step (8 x 2) or
// two (the others), the one or two left after the steps on their own. Every
// case has 16 output columns (a single pixel, an 8- and a 4-pixel tile, two
// single pixels and the border one) over 5 output rows (the first and last
// border rows) and three output blocks (a pair and a single block).
struct StepCase {
    const char* name;
    int ib; // 0: full blocks of inC channels
    int inC, kh, kw, sh, sw, dh, dw;
};
const StepCase kStepCases[] = {
    {"L 1", 1, 1, 2, 1, 1, 1, 1, 1},
    {"L 2", 2, 2, 2, 1, 1, 1, 1, 1},
    {"L 3", 1, 1, 2, 3, 1, 1, 1, 1},
    {"L 4", 2, 2, 2, 2, 1, 1, 1, 1},
    {"L 5", 1, 1, 2, 5, 1, 1, 1, 1},
    {"L 6", 3, 3, 2, 2, 1, 1, 1, 1},
    {"L 7", 1, 1, 2, 7, 1, 1, 1, 1},
    {"L 8", 2, 2, 2, 4, 1, 1, 1, 1},
    {"L 9: 3 x 3 channels, three kernel rows", 3, 3, 3, 3, 1, 1, 1, 1},
    {"L 9: 9 x 1 channel", 1, 1, 2, 9, 1, 1, 1, 1},
    {"L 9 with strides 2 and row dilation 2", 3, 3, 3, 3, 2, 2, 2, 1},
    {"L 10", 2, 2, 2, 5, 1, 1, 1, 1},
    {"L 11", 1, 1, 2, 11, 1, 1, 1, 1},
    {"L 12", 3, 3, 2, 4, 1, 1, 1, 1},
    {"L 14", 2, 2, 2, 7, 1, 1, 1, 1},
    {"L 15", 3, 3, 2, 5, 1, 1, 1, 1},
    {"L 16", 2, 2, 2, 8, 1, 1, 1, 1},
    {"L 21", 3, 3, 2, 7, 1, 1, 1, 1},
    // Narrow widths only blocks of 8 have (fp32 skips them).
    {"L 4, ib 4", 4, 4, 2, 1, 1, 1, 1, 1},
    {"L 5, ib 5", 5, 5, 2, 1, 1, 1, 1, 1},
    {"L 7, ib 7", 7, 7, 2, 1, 1, 1, 1, 1},
    {"L 10, ib 5", 5, 5, 2, 2, 1, 1, 1, 1},
    {"L 12, ib 6", 6, 6, 2, 2, 1, 1, 1, 1},
    {"L 14, ib 7", 7, 7, 2, 2, 1, 1, 1, 1},
    {"L 15, ib 5", 5, 5, 2, 3, 1, 1, 1, 1},
    {"L 24, ib 6", 6, 6, 2, 4, 1, 1, 1, 1},
    // Full blocks: 1 to 8 taps of one input block, then 3 taps a block over
    // 3 blocks (fp32) or 2 (fp16).
    {"1 tap", 0, 4, 1, 1, 1, 1, 1, 1},
    {"2 taps", 0, 4, 1, 2, 1, 1, 1, 1},
    {"3 taps", 0, 4, 1, 3, 1, 1, 1, 1},
    {"4 taps", 0, 4, 1, 4, 1, 1, 1, 1},
    {"5 taps", 0, 4, 1, 5, 1, 1, 1, 1},
    {"7 taps", 0, 4, 1, 7, 1, 1, 1, 1},
    {"8 taps", 0, 4, 2, 4, 1, 1, 1, 1},
    {"3 taps a block over several blocks", 0, 12, 1, 3, 1, 1, 1, 1},
    {"dilation 2, stride 2", 0, 4, 3, 3, 2, 2, 2, 2},
};

// The case's shape: pads of 1, width and height for 16 x 5 outputs, three
// output blocks of B.
Conv2DNCScBShape StepShape(const StepCase& c, int B) {
    const int W = 15 * c.sw + (c.kw - 1) * c.dw - 1, H = 4 * c.sh + (c.kh - 1) * c.dh - 1;
    return Shape(1, c.inC, 3 * B, 1, H, W, c.kh, c.kw, c.sh, c.sw, c.dh, c.dw, 1, 1, 1, 1);
}

// The edges of the tile cover the shared table leaves out.
const Case kCoverEdges[] = {
    {"narrow, one output block (1-block tiles only)", Shape(1, 3, 4, 1, 5, 20, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1), 3},
    {"narrow, three inner columns (single pixels only)", Shape(1, 3, 12, 1, 5, 5, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1), 3},
    {"full, dilation 2 and stride 2 over 21 x 37", Shape(1, 8, 12, 1, 21, 37, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2), 0},
};

TEST(ArmCNNConv2DImplGEMMKxK, Fp32RunsAndTapCountsAroundTheTileSteps) {
    int seed = 300;
    for (const StepCase& c : kStepCases) {
        if (c.ib >= 4) continue;
        SCOPED_TRACE(c.name);
        ++seed;
        Tester()
            .Seed(seed)
            .Shape(StepShape(c, 4))
            .InputBlock(c.ib)
            .PaddingLaneValue(c.ib == 0 ? 2.5f : 0.f)
            .Activation(seed % 2 == 0 ? 10 : 0)
            .ExactChain()
            .Test();
    }
    for (const Case& c : kCoverEdges) {
        SCOPED_TRACE(c.name);
        Tester().Seed(++seed).Shape(c.shape).InputBlock(c.ib).Activation(10).ExactChain().Test();
    }
}

// A hand-computed blocking: caches, threads, geometry, then what it gives.
struct BlockingCase {
    const char* name;
    uint64_t l1, l2;
    int threads, groups, N, oh, ow, kh, kw, ib, icb, ocb;
    int chunk, ocTiles, tiles, rows;
};

// Every case's blocking for elements of `elementBytes` in blocks of `B`: tiles
// of 8 pixels by 2 output blocks, the rest as the case says.
template<size_t n>
void ExpectBlockings(const BlockingCase (&cases)[n], int elementBytes, int B) {
    for (const BlockingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uarm::Conv2DImplGEMMKxKBlocking b = uarm::CalculateConv2DImplGEMMKxKBlocking(
            c.l1, c.l2, elementBytes, B, c.threads, c.groups, c.N, c.oh, c.ow, c.kh, c.kw, c.ib, c.icb, c.ocb);
        EXPECT_EQ(b.mTilePixels, 8);
        EXPECT_EQ(b.mTileOcBlocks, 2);
        EXPECT_EQ(b.mChunkIcBlocks, c.chunk);
        EXPECT_EQ(b.mBlockOcTiles, c.ocTiles);
        EXPECT_EQ(b.mBlockTiles, c.tiles);
        EXPECT_EQ(b.mBlockRows, c.rows);
    }
}

// The blocking: hand-computed from the cache sums (strict tests).
TEST(ArmCNNConv2DImplGEMMKxK, BlockingFollowsTheCacheBudgets) {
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
    ExpectBlockings(cases, sizeof(float), 4);
}

// The output pixels of one gathered range, hand-computed: 8 times the
// fewest of the image's 8-pixel tiles (divided among the threads when the
// images and groups are fewer) and the tiles whose panel fits half the
// second-level budget (8 * E * B * icb bytes a tile), at least 8.
TEST(ArmCNNConv2DImplGEMMKxK, GatherPixelsFollowTheSecondLevelBudget) {
    struct GatherCase {
        const char* name;
        uint64_t l2;
        int elementBytes, B, threads, groups, N, HW, icb;
        int pixels;
    };
    const GatherCase cases[] = {
        // 7 tiles; 2^19 / 8192 = 64 tiles fit.
        {"7x7 over 256 channels", 1048576, 4, 4, 1, 1, 1, 49, 64, 56},
        // 98 tiles, 64 fit.
        {"28x28 over 256 channels", 1048576, 4, 4, 1, 1, 1, 784, 64, 512},
        // 98 tiles, 256 fit: the whole image.
        {"28x28 over 64 channels", 1048576, 4, 4, 1, 1, 1, 784, 16, 784},
        // Four threads, one image: ceil(98 / 4) = 25 tiles.
        {"four threads, one image", 1048576, 4, 4, 4, 1, 1, 784, 16, 200},
        // Four threads, two images: ceil(98 / 2) = 49 tiles.
        {"four threads, two images", 1048576, 4, 4, 4, 1, 2, 784, 16, 392},
        // Four threads over two images of two groups: each thread one image.
        {"four threads, four images and groups", 1048576, 4, 4, 4, 2, 2, 784, 16, 784},
        // Halves in blocks of 8: 2^19 / 4096 = 128 tiles fit, 7 wanted.
        {"fp16 7x7 over 256 channels", 1048576, 2, 8, 1, 1, 1, 49, 32, 56},
        // Nothing fits, no pixels, no images: one tile.
        {"tiny budget", 1000, 4, 4, 1, 1, 1, 784, 16, 8},
        {"no pixels", 1048576, 4, 4, 1, 1, 1, 0, 16, 8},
        {"no images, four threads", 1048576, 4, 4, 4, 1, 0, 49, 16, 56},
    };
    for (const GatherCase& c : cases)
        EXPECT_EQ(uarm::CalculateConv2DImplGEMMKxKGatherPixels(c.l2, c.elementBytes, c.B, c.threads, c.groups, c.N,
                                                               c.HW, c.icb),
                  c.pixels)
            << c.name;
}

// Initialize plans the gathered walk for strided 1x1 kernels over full input
// blocks only. A gathered run whose panel the scratch allocator refuses
// returns false and writes nothing, and runs again once the scratch is back.
TEST(ArmCNNConv2DImplGEMMKxK, Fp32StridedPointwiseRunsGathered) {
    struct PlanCase {
        const char* name;
        int k, sh, sw, ib;
        bool gathers;
    };
    const PlanCase plans[] = {{"1x1 s2", 1, 2, 2, 4, true},
                              {"1x1 sh 2, sw 1", 1, 2, 1, 4, true},
                              {"1x1 s1", 1, 1, 1, 4, false},
                              {"3x3 s2", 3, 2, 2, 4, false},
                              {"1x1 s2, narrow ib 3", 1, 2, 2, 3, false}};
    for (const PlanCase& p : plans) {
        SCOPED_TRACE(p.name);
        std::vector<float> weights(static_cast<size_t>(p.k) * p.k * 4 * 8, 0.25f);
        Impl impl;
        impl.mIcpg = p.ib, impl.mOcpg = 8, impl.mIb = p.ib, impl.mOb = 4;
        impl.mKh = impl.mKw = p.k, impl.mSh = p.sh, impl.mSw = p.sw, impl.mDh = impl.mDw = 1, impl.mGroups = 1;
        impl.mpWeights = weights.data();
        test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
        ASSERT_TRUE(impl.Initialize(ctx.creation, 1, 13, 13, 7, 7, 0, 0, 0, 0));
        EXPECT_EQ(impl.Gathers(), p.gathers);
    }

    // 2 x 8 channels -> 6, 11 x 13 -> 6 x 7 (stride 2): each output sums
    // eight inputs of 1 times 0.25; the padding lanes 6-7 hold 0.
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const int H = 11, W = 13, oh = 6, ow = 7;
        std::vector<float> weights(static_cast<size_t>(8) * 6, 0.25f), src(static_cast<size_t>(2) * 2 * H * W * 4, 1.f);
        Impl impl;
        impl.mIcpg = 8, impl.mOcpg = 6, impl.mIb = impl.mOb = 4;
        impl.mKh = impl.mKw = 1, impl.mSh = impl.mSw = 2, impl.mDh = impl.mDw = 1, impl.mGroups = 1;
        impl.mpWeights = weights.data();
        test::ArmPPContexts ctx(threads, uarm::CPUFeatureNeon);
        ASSERT_TRUE(impl.Initialize(ctx.creation, 2, H, W, oh, ow, 0, 0, 0, 0));
        ASSERT_TRUE(impl.Gathers());
        test::GuardedBuffer<float> dst(static_cast<size_t>(2) * 2 * oh * ow * 4, 7.f);
        ctx.execution.mWsAllocator.SetLimit(0);
        EXPECT_FALSE(impl.Execute(ctx.execution, 2, H, W, oh, ow, 0, 0, 0, 0, src.data(), dst.data()));
        for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst[i], 7.f) << i;
        ctx.execution.mWsAllocator.SetLimit(uint64_t(1) << 30);
        EXPECT_TRUE(impl.Execute(ctx.execution, 2, H, W, oh, ow, 0, 0, 0, 0, src.data(), dst.data()));
        EXPECT_TRUE(dst.GuardsIntact("output"));
        for (size_t i = 0; i < dst.size(); ++i) {
            const size_t block = i / (static_cast<size_t>(oh) * ow * 4) % 2, lane = i % 4;
            ASSERT_EQ(dst[i], block * 4 + lane < 6 ? 2.f : 0.f) << i;
        }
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
        {"1x1 s2 gathered", Shape(2, 20, 36, 1, 23, 21, 1, 1, 2, 2, 1, 1, 0, 0, 0, 0), 0},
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

// Gathered runs of several ranges of 7 x 11 outputs, the last partial (one
// thread: Initialize sees a 5 x 5 image, ranges of 16 pixels; four threads:
// the two images split in halves, ranges of 40) over two chunks, with the
// block
// activations on each finished range: the bias only with the first chunk
// (dst is NaN before the run), the activation only after the last.
TEST_F(ArmCNNConv2DImplGEMMKxKThreads, Fp32GatheredRangesChunkAndActivateOnce) {
    struct Act {
        int kind;
        float alpha, beta;
        int weights;
    };
    const Act acts[] = {{0, 0.f, 0.f, 0}, {10, 0.f, 0.f, 0}, {9, 0.f, 0.f, 12}, {13, 0.f, 0.f, 0}};
    for (const Act& a : acts)
        for (int threads : {1, 4})
            Tester()
                .Threads(threads)
                .Shape(Shape(2, 132, 12, 1, 13, 21, 1, 1, 2, 2, 1, 1, 0, 0, 0, 0))
                .TypicalSize(threads == 1 ? 1 : 2, threads == 1 ? 5 : 13, threads == 1 ? 5 : 21)
                .Range(-0.25f, 0.25f)
                .Activation(a.kind, a.alpha, a.beta, a.weights)
                .OutputFill(NAN)
                .ExactChain()
                .Inspecting([threads](const BaseImpl& impl) {
                    EXPECT_TRUE(AsGemm(impl).Gathers());
                    EXPECT_EQ(AsGemm(impl).Blocking().mChunkIcBlocks, 17);
                    EXPECT_EQ(AsGemm(impl).ThreadCount(), threads);
                    EXPECT_EQ(AsGemm(impl).GatherPixels(), threads == 1 ? 16 : 40);
                })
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
// columns 3-13 of blocks 2-3 of 4): the window equals the whole
// convolution's values there, and nothing else changes (the rest holds NaN).
// A full input block (ib == B) has two input blocks.
template<typename ImplT>
void RunMacroKernelWindow(int ib, int dw) {
    using T = typename ImplT::Element;
    using P = test::Conv2DNCScBPrecision<T>;
    constexpr int B = ImplT::kBlock;
    using Base = uarm::ImplArmCNNConv2D_NCScB<T, B>;
    SCOPED_TRACE(::testing::Message() << "ib " << ib << ", dw " << dw);
    constexpr int H = 9, W = 17, kh = 3, kw = 3, blocks = 4, ocpg = blocks * B;
    const int icpg = ib == B ? 2 * B : ib, icb = (icpg + ib - 1) / ib;
    const int pad = dw; // output size H x W
    std::mt19937 rng(11);
    kova::test::UniformFloat dist(-1.f, 1.f);
    std::vector<T> weights(static_cast<size_t>(kh) * kw * icpg * ocpg), bias(ocpg);
    std::vector<T> src(static_cast<size_t>(icb) * H * W * ib);
    for (auto* v : {&weights, &bias, &src})
        for (T& x : *v) x = P::Make(dist(rng));
    ImplT impl;
    impl.mIcpg = icpg, impl.mOcpg = ocpg, impl.mIb = ib, impl.mOb = B;
    impl.mKh = kh, impl.mKw = kw, impl.mSh = impl.mSw = impl.mDh = 1, impl.mDw = dw, impl.mGroups = 1;
    impl.mpWeights = weights.data(), impl.mHasBias = true, impl.mpBias = bias.data();
    test::ArmPPContexts ctx(1, P::kFeatures);
    ASSERT_TRUE(impl.Initialize(ctx.creation, 1, H, W, H, W, 1, 1, pad, pad));
    ASSERT_EQ(impl.Blocking().mChunkIcBlocks, icb);
    std::vector<T> full(static_cast<size_t>(blocks) * H * W * B);
    ASSERT_TRUE(impl.Execute(ctx.execution, 1, H, W, H, W, 1, 1, pad, pad, src.data(), full.data()));

    typename Base::PackedVector packedW, packedB;
    Base::PackWeight(packedW, kh, kw, 1, icpg, ocpg, ib, icb, 2, weights.data());
    Base::PackBias(packedB, 1, ocpg, true, bias.data());
    std::vector<int> taps;
    for (int cb = 0; cb < icb; ++cb)
        for (int r = 0; r < kh; ++r)
            for (int c = 0; c < kw; ++c) taps.push_back(((cb * H + r) * W + c * dw) * B);
    const int oh0 = 2, oh1 = 7, ow0 = 3, ow1 = 14, ocb0 = 2, ocb1 = 4;
    test::GuardedBuffer<T> dst(full.size(), P::Make(NAN));
    const size_t panel = static_cast<size_t>(icb) * kh * kw * ib * B;
    impl.GetMacroKernel().Invoke(uarm::GetCurrentCPUCoreMicroArch(), true, 1, pad, H, W, H, W, oh0, oh1, ow0, ow1,
                                 ocb0, ocb1, 0, icb, taps.data(), packedB.data() + ocb0 * B, nullptr, 0,
                                 packedW.data() + ocb0 * panel, src.data(),
                                 dst.data() + (static_cast<size_t>(ocb0) * H * W + oh0 * W + ow0) * B);
    ASSERT_TRUE(dst.GuardsIntact("dst"));
    for (int b = 0; b < blocks; ++b)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int l = 0; l < B; ++l) {
                    const size_t at = ((static_cast<size_t>(b) * H + y) * W + x) * B + l;
                    const bool inside = b >= ocb0 && b < ocb1 && y >= oh0 && y < oh1 && x >= ow0 && x < ow1;
                    if (inside) {
                        ASSERT_EQ(P::Bits(dst[at]), P::Bits(full[at])) << b << " " << y << " " << x << " " << l;
                    } else {
                        ASSERT_TRUE(std::isnan(P::Value(dst[at]))) << b << " " << y << " " << x << " " << l;
                    }
                }
}

TEST(ArmCNNConv2DImplGEMMKxK, Fp32MacroKernelWritesOnlyItsWindow) {
    RunMacroKernelWindow<Impl>(4, 1);
    RunMacroKernelWindow<Impl>(3, 1);
    RunMacroKernelWindow<Impl>(3, 2);
    RunMacroKernelWindow<Impl>(1, 1);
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
    test::ExecuteConvWithoutScratch<Impl, float, 4>(threads, uarm::CPUFeatureNeon);
}

void ExecuteBeforeInitialize() {
    test::ExecuteConvBeforeInitialize<Impl, float, 4>(uarm::CPUFeatureNeon);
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

// ---------------------------------------------------------------------------
// fp16: blocks of 8 halves; full input blocks of 8 (fewer channels leave zero
// lanes), narrow blocks of 1 to 7 lanes holding the whole group. The same
// shapes as fp32, plus the widths and channel counts only fp16 has.

using KvFloat::Float16;
using HalfImpl = uarm::fp16::ImplArmCNNConv2D_ImplGEMM_KxK_NCScB;
using HalfBase = uarm::ImplArmCNNConv2D_NCScB<Float16, 8>;
using HalfP = test::Conv2DNCScBPrecision<Float16>;

Conv2DNCScBTester<Float16> HalfTester() {
    return Conv2DNCScBTester<Float16>("fp16 KxK implicit GEMM", [] { return std::make_unique<HalfImpl>(); });
}

const HalfImpl& AsHalfGemm(const HalfBase& impl) {
    return static_cast<const HalfImpl&>(impl);
}

// What only blocks of 8 have: narrow widths 4 to 7 (L = kw * ib runs of 8s
// with tails of 4, 2 and 1), output channels that leave lanes or a block
// over, a heap tap table.
const Case kHalfShapes[] = {
    {"full block with 3 channels (lanes 3-7 zero)", Shape(1, 3, 16, 1, 9, 14, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1), 0},
    {"narrow ib 4 (L = 12: 8 + 4)", Shape(1, 4, 16, 1, 9, 19, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1), 4},
    {"narrow ib 5, 5x5 s2 p2 (L = 25: 8 + 8 + 8 + 1)", Shape(1, 5, 16, 1, 13, 24, 5, 5, 2, 2, 1, 1, 2, 2, 2, 2), 5},
    {"narrow ib 6, 3x3 (L = 18: 8 + 8 + 2)", Shape(1, 6, 24, 1, 7, 21, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1), 6},
    {"narrow ib 7, kw 3 (L = 21: 8 + 8 + 4 + 1; taps 4 + 2 + 1)", Shape(1, 7, 16, 1, 8, 23, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1), 7},
    {"narrow ib 7, dw 2 (every tile through the micro kernels)", Shape(1, 7, 16, 1, 8, 25, 3, 3, 1, 1, 1, 2, 1, 1, 2, 2), 7},
    {"narrow ib 5, dw 2, s2", Shape(1, 5, 8, 1, 9, 30, 3, 3, 2, 2, 1, 2, 1, 1, 2, 2), 5},
    {"narrow ib 6, kernel wider than the input", Shape(1, 6, 8, 1, 5, 3, 3, 5, 1, 1, 1, 1, 1, 1, 2, 2), 6},
    {"narrow ib 7, two groups, two images", Shape(2, 14, 20, 2, 6, 13, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1), 7},
    {"ocpg 20 (lanes 4-7 of the last block)", Shape(1, 16, 20, 1, 7, 12, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1), 0},
    {"ocpg 24 (an odd last block)", Shape(1, 16, 24, 1, 7, 12, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1), 0},
    {"5x5 over 96 channels: 300 taps, table on the heap", Shape(1, 96, 8, 1, 5, 12, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2), 0},
};

// Two of the four activation and bias pairs a shape, kind 0 with a bias and
// ReLU without (the fp32 table runs all four through the same kernel
// templates): the emulated leg runs half arithmetic slowly.
TEST(ArmCNNConv2DImplGEMMKxK, Fp16ShapesMatchReferenceAndChain) {
    KV_SKIP_WITHOUT_FP16();
    int seed = 500;
    auto run = [&](const Case& c) {
        for (int act : {0, 10})
            HalfTester()
                .Seed(++seed)
                .Shape(c.shape)
                .InputBlock(c.ib)
                .Bias(act == 0)
                .Activation(act)
                .PaddingLaneValue(c.ib == 0 ? 2.5f : 0.f)
                .ExactChain()
                .Test();
    };
    for (const Case& c : kShapes) run(c);
    for (const Case& c : kHalfShapes) run(c);
}

TEST(ArmCNNConv2DImplGEMMKxK, Fp16RunsAndTapCountsAroundTheTileSteps) {
    KV_SKIP_WITHOUT_FP16();
    int seed = 700;
    for (const StepCase& c : kStepCases) {
        SCOPED_TRACE(c.name);
        ++seed;
        HalfTester()
            .Seed(seed)
            .Shape(StepShape(c, 8))
            .InputBlock(c.ib)
            .PaddingLaneValue(c.ib == 0 ? 2.5f : 0.f)
            .Activation(seed % 2 == 0 ? 10 : 0)
            .ExactChain()
            .Test();
    }
    for (const Case& c : kCoverEdges) {
        SCOPED_TRACE(c.name);
        HalfTester().Seed(++seed).Shape(c.shape).InputBlock(c.ib).Activation(10).ExactChain().Test();
    }
}

// The blocking counts 2 bytes an element: hand-computed (strict tests).
TEST(ArmCNNConv2DImplGEMMKxK, Fp16BlockingFollowsTheCacheBudgets) {
    const BlockingCase cases[] = {
        // K = 576: 2 (9216 + 9472 p) < 65536 for p = 2, not 3; 10240 t +
        // 73728 < 2^20 for t = 7; 71680 r + 73728 < 2^20 for r = 13, not 14.
        {"3x3 64->64 at 56x56", 65536, 1048576, 1, 1, 1, 56, 56, 3, 3, 8, 8, 8, 8, 2, 7, 13},
        // 33 blocks: chunks of 17 and 16; K = 1224: no pair of blocks fits
        // the first level (78848), one tile, 20096 r + 78336 < 2^20 for 8 rows.
        {"icpg 264", 65536, 1048576, 1, 1, 1, 8, 8, 3, 3, 8, 33, 2, 17, 1, 1, 8},
        // Narrow 7x7 over 3 channels: K = 147: 4704 + 5216 p < 65536 for all
        // 4 pairs; 4400 t + 37632 < 2^20 for t = 14; 61600 r + 37632 < 2^20
        // for r = 16.
        {"narrow 7x7 3->64 at 112x112", 65536, 1048576, 1, 1, 1, 112, 112, 7, 7, 3, 1, 8, 1, 4, 14, 16},
        // 3x3 over 256 channels at 208 columns: K = 2304, 37376 t + 147456 <
        // 2^20 for t = 24, then 897024 r + 147456 < 2^20 only for r = 1. In
        // 32-bit products the row sum passes 2^31 from about 2,400 rows and
        // would wrap into a pass.
        {"3x3 256 channels, 3000x208", 65536, 1048576, 1, 1, 1, 3000, 208, 3, 3, 8, 32, 4, 32, 1, 24, 1},
    };
    ExpectBlockings(cases, sizeof(Float16), 8);
}

// The convolution's own query after Initialize with one thread's default
// budgets (64 KiB, 1 MiB): 2 output tiles, 7 column tiles, 13 rows, where
// fp32 gets 1, 7 and 7. Initialize alone: no half arithmetic runs.
TEST(ArmCNNConv2DImplGEMMKxK, Fp16InitializeBlocksTheExampleLayer) {
    std::vector<Float16> weights(static_cast<size_t>(9) * 64 * 64, Float16(0.f));
    HalfImpl impl;
    impl.mIcpg = impl.mOcpg = 64, impl.mIb = impl.mOb = 8;
    impl.mKh = impl.mKw = 3, impl.mSh = impl.mSw = impl.mDh = impl.mDw = 1, impl.mGroups = 1;
    impl.mpWeights = weights.data();
    test::ArmPPContexts ctx(1, HalfP::kFeatures);
    ASSERT_EQ(ctx.creation.mDeviceConfig.mL1CacheBudget, 65536u);
    ASSERT_EQ(ctx.creation.mDeviceConfig.mL2CacheBudget, 1048576u);
    ASSERT_TRUE(impl.Initialize(ctx.creation, 1, 56, 56, 56, 56, 1, 1, 1, 1));
    EXPECT_EQ(impl.ThreadCount(), 1);
    EXPECT_EQ(impl.Blocking().mChunkIcBlocks, 8);
    EXPECT_EQ(impl.Blocking().mBlockOcTiles, 2);
    EXPECT_EQ(impl.Blocking().mBlockTiles, 7);
    EXPECT_EQ(impl.Blocking().mBlockRows, 13);
}

// icpg 264 (33 blocks): chunks of 17 and 16. The second chunk continues from
// the half partial sums the first stored (the chain is half throughout), the
// bias enters once (dst holds NaN before the run; the ReLU case has no bias,
// so its first chunk starts from zeros), the activation only after the last
// chunk.
TEST(ArmCNNConv2DImplGEMMKxK, Fp16ChunksContinueFromHalfPartialSums) {
    KV_SKIP_WITHOUT_FP16();
    for (int act : {0, 10, 13})
        HalfTester()
            .Shape(Shape(1, 264, 12, 1, 4, 9, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1))
            .Range(-0.25f, 0.25f)
            .Bias(act != 10)
            .Activation(act)
            .OutputFill(NAN)
            .ExactChain()
            .Inspecting([](const HalfBase& impl) { EXPECT_EQ(AsHalfGemm(impl).Blocking().mChunkIcBlocks, 17); })
            .Test();
}

// 2048 plus many ones stays 2048 in a half chain (each +1 is a tie that
// rounds to the even 2048), where a wider sum would reach 2048 + 2375: the
// first chunk's 2048 and 1223 ones, then the second's 1152 ones from the
// stored partial sums. Full blocks and a narrow block (run kernels inside,
// micro kernels at the border).
TEST(ArmCNNConv2DImplGEMMKxK, Fp16SumsStayHalf) {
    KV_SKIP_WITHOUT_FP16();
    struct HalfCase {
        const char* name;
        int inC, ib, pad;
    };
    const HalfCase cases[] = {{"264 channels, two chunks", 264, 0, 0}, {"narrow ib 7", 7, 7, 1}};
    for (const HalfCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int H = 3, W = 11, outC = 8;
        std::vector<float> weights(static_cast<size_t>(9) * c.inC * outC, 1.f);
        weights[0] = 2048.f; // output channel 0, tap (0, 0), input channel 0
        auto tester = HalfTester();
        tester.Shape(Shape(1, c.inC, outC, 1, H, W, 3, 3, 1, 1, 1, 1, c.pad, c.pad, c.pad, c.pad))
            .InputBlock(c.ib)
            .Bias(false)
            .Weights(weights)
            .Input(std::vector<float>(static_cast<size_t>(c.inC) * H * W, 1.f))
            .ExactChain()
            .Test();
        const int outH = H + 2 * c.pad - 2, outW = W + 2 * c.pad - 2;
        for (int y = 0; y < outH; ++y)
            for (int x = 0; x < outW; ++x) {
                // The tap (0, 0) is inside for every output of an unpadded
                // run and for the outputs right and below of the first
                // padded row and column.
                if (c.pad > 0 && (y == 0 || x == 0)) continue;
                EXPECT_EQ(tester.LastOutput()[(static_cast<size_t>(y) * outW + x) * 8].ToFloat(), 2048.f)
                    << y << "," << x;
            }
    }
}

// Overflow: +40000 +40000 -40000 is +inf in half (80000 passes 65504 and
// the infinity stays), the mirrored sum -inf; ReLU keeps +inf and turns -inf
// into +0. Each value is one tap of a 1x3 kernel over input channel 0, in the
// micro kernels (border columns), the narrow run kernels and the full-block
// kernels.
void RunHalfOverflow(int ib, int act) {
    SCOPED_TRACE(::testing::Message() << "ib " << ib << ", act " << act);
    const int H = 2, W = 14, icpg = ib == 8 ? 1 : ib, ocpg = 16;
    // Output channel 0: +40000, +40000, -40000 against input channel 0 (set
    // to 1, every other channel 0); channel 1 mirrored; the rest 0.
    std::vector<Float16> weights(static_cast<size_t>(3) * icpg * ocpg, Float16(0.f));
    const float taps[3] = {40000.f, 40000.f, -40000.f};
    for (int s = 0; s < 3; ++s) {
        weights[static_cast<size_t>(s) * icpg * ocpg + 0] = Float16(taps[s]);
        weights[static_cast<size_t>(s) * icpg * ocpg + 1] = Float16(-taps[s]);
    }
    std::vector<Float16> src(static_cast<size_t>(H) * W * ib, Float16(0.f));
    for (int p = 0; p < H * W; ++p) src[static_cast<size_t>(p) * ib] = Float16(1.f);
    HalfImpl impl;
    impl.mIcpg = icpg, impl.mOcpg = ocpg, impl.mIb = ib, impl.mOb = 8;
    impl.mKh = 1, impl.mKw = 3, impl.mSh = impl.mSw = impl.mDh = impl.mDw = 1, impl.mGroups = 1;
    impl.mpWeights = weights.data(), impl.mActKind = act;
    test::ArmPPContexts ctx(1, HalfP::kFeatures);
    ASSERT_TRUE(impl.Initialize(ctx.creation, 1, H, W, H, W, 0, 0, 1, 1));
    std::vector<Float16> dst(static_cast<size_t>(2) * H * W * 8, Float16(7.f));
    ASSERT_TRUE(impl.Execute(ctx.execution, 1, H, W, H, W, 0, 0, 1, 1, src.data(), dst.data()));
    const float inf = std::numeric_limits<float>::infinity();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t at = (static_cast<size_t>(y) * W + x) * 8;
            // Column 0 misses the first tap (+40000 -40000 = 0), the last
            // column misses the third (80000: +inf).
            const float pos = x == 0 ? 0.f : inf, neg = x == 0 ? 0.f : -inf;
            EXPECT_EQ(dst[at].ToFloat(), pos) << y << "," << x;
            EXPECT_EQ(dst[at + 1].ToFloat(), act == 10 ? 0.f : neg) << y << "," << x;
            if (act == 10) {
                EXPECT_EQ(dst[at + 1].Bits(), uint16_t{0}) << "+0, " << y << "," << x;
            }
        }
}

TEST(ArmCNNConv2DImplGEMMKxK, Fp16OverflowGivesInfinitiesThatReLUTreatsBySign) {
    KV_SKIP_WITHOUT_FP16();
    for (int ib : {8, 1, 3})
        for (int act : {0, 10}) RunHalfOverflow(ib, act);
}

// Column blocks that start inside the image, with rows blocks of a larger
// run (full and narrow).
TEST(ArmCNNConv2DImplGEMMKxK, Fp16ColumnBlocksStartingInsideTheImage) {
    KV_SKIP_WITHOUT_FP16();
    for (int ib : {0, 7})
        HalfTester()
            .Shape(Shape(2, ib == 0 ? 16 : 7, 24, 1, 6, 45, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1))
            .InputBlock(ib)
            .TypicalSize(1, 11, 9)
            .OutputFill(NAN)
            .ExactChain()
            .Inspecting([](const HalfBase& impl) { EXPECT_EQ(AsHalfGemm(impl).Blocking().mBlockTiles, 2); })
            .Test();
}

TEST_F(ArmCNNConv2DImplGEMMKxKThreads, Fp16SameBitsForAnyThreadCount) {
    KV_SKIP_WITHOUT_FP16();
    const Case cases[] = {
        {"full", Shape(1, 16, 24, 1, 10, 12, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1), 0},
        {"narrow", Shape(1, 7, 24, 1, 24, 26, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1), 7},
        {"1x1 s2 gathered", Shape(2, 32, 32, 1, 23, 13, 1, 1, 2, 2, 1, 1, 0, 0, 0, 0), 0},
    };
    for (const Case& c : cases) {
        std::vector<Float16> single;
        for (int threads : {1, 4}) {
            auto tester = HalfTester();
            tester.Threads(threads).Shape(c.shape).InputBlock(c.ib).Activation(10).ExactChain().Inspecting(
                [&](const HalfBase& impl) { EXPECT_EQ(AsHalfGemm(impl).ThreadCount(), threads) << c.name; });
            tester.Test();
            if (threads == 1)
                single = tester.LastOutput();
            else
                EXPECT_EQ(std::memcmp(single.data(), tester.LastOutput().data(), single.size() * sizeof(Float16)), 0)
                    << c.name;
        }
    }
    // More images and pixels than Initialize saw.
    HalfTester()
        .Threads(4)
        .Shape(Shape(2, 12, 20, 1, 9, 11, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1))
        .TypicalSize(1, 4, 5)
        .ExactChain()
        .Test();
}

// The block activations on each finished window in half precision: PReLU
// with shared and per-channel slopes, Clip, Sigmoid (ocpg 20: lanes 4-7 of
// the last block hold sigmoid(0) = 0.5), HardSigmoid and a fast kind.
TEST(ArmCNNConv2DImplGEMMKxK, Fp16BlockActivationsOnFinishedWindows) {
    KV_SKIP_WITHOUT_FP16();
    struct Act {
        int kind;
        float alpha, beta;
        int weights;
    };
    const Act acts[] = {{9, 0.f, 0.f, 40}, {9, 0.f, 0.f, 1}, {11, 0.1f, 0.5f, 0}, {13, 0.f, 0.f, 0},
                        {3, 0.2f, 0.5f, 0}, {45, 0.f, 0.f, 0}};
    for (const Act& a : acts)
        for (int ib : {0, 5}) {
            auto tester = HalfTester();
            tester.Shape(Shape(1, ib == 0 ? 20 : 10, 40, 2, 5, 11, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1))
                .InputBlock(ib)
                .Activation(a.kind, a.alpha, a.beta, a.weights)
                .ExactChain()
                .Test();
            if (a.kind == 13) {
                // Two groups of 20 output channels: blocks 2 and 5 end in
                // padding lanes 4-7.
                for (int block : {2, 5})
                    for (int p = 0; p < 5 * 11; ++p)
                        for (int l = 4; l < 8; ++l)
                            EXPECT_EQ(tester.LastOutput()[(static_cast<size_t>(block) * 55 + p) * 8 + l].ToFloat(),
                                      0.5f)
                                << block << " " << p << " " << l;
            }
        }
}

// ReLU keeps a NaN sum and gives +0 for negative sums and -0.
TEST(ArmCNNConv2DImplGEMMKxK, Fp16ReLUKeepsNaN) {
    KV_SKIP_WITHOUT_FP16();
    for (int ib : {8, 3})
        for (int act : {0, 10}) {
            SCOPED_TRACE(::testing::Message() << "ib " << ib << ", act " << act);
            const int H = 6, W = 10, icpg = ib == 8 ? 8 : 3;
            HalfImpl impl;
            std::vector<Float16> weights(9 * icpg * 8, Float16(-0.5f)), src(static_cast<size_t>(H) * W * ib, Float16(1.f));
            src[(static_cast<size_t>(2) * W + 5) * ib] = Float16(NAN); // pixel (2, 5)
            impl.mIcpg = icpg, impl.mOcpg = 8, impl.mIb = ib, impl.mOb = 8;
            impl.mKh = impl.mKw = 3, impl.mSh = impl.mSw = impl.mDh = impl.mDw = 1, impl.mGroups = 1;
            impl.mpWeights = weights.data(), impl.mActKind = act;
            test::ArmPPContexts ctx(1, HalfP::kFeatures);
            ASSERT_TRUE(impl.Initialize(ctx.creation, 1, H, W, H, W, 1, 1, 1, 1));
            std::vector<Float16> dst(static_cast<size_t>(H) * W * 8, Float16(7.f));
            ASSERT_TRUE(impl.Execute(ctx.execution, 1, H, W, H, W, 1, 1, 1, 1, src.data(), dst.data()));
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    for (int l = 0; l < 8; ++l) {
                        const Float16 v = dst[(static_cast<size_t>(y) * W + x) * 8 + l];
                        const bool covers = std::abs(y - 2) <= 1 && std::abs(x - 5) <= 1;
                        if (covers) {
                            EXPECT_TRUE(v.IsNaN()) << y << "," << x;
                        } else if (act == 10) {
                            EXPECT_EQ(v.Bits(), uint16_t{0}) << y << "," << x;
                        } else {
                            EXPECT_LT(v.ToFloat(), 0.f) << y << "," << x;
                        }
                    }
        }
}

TEST(ArmCNNConv2DImplGEMMKxK, Fp16MacroKernelWritesOnlyItsWindow) {
    KV_SKIP_WITHOUT_FP16();
    RunMacroKernelWindow<HalfImpl>(8, 1);
    RunMacroKernelWindow<HalfImpl>(7, 1);
    RunMacroKernelWindow<HalfImpl>(3, 2);
    RunMacroKernelWindow<HalfImpl>(1, 1);
}

void HalfInitializeWith(int icpg, int ib, int ob, int kind, int actWeightCount) {
    HalfImpl impl;
    std::vector<Float16> weights(static_cast<size_t>(9) * icpg * 16, Float16(0.f)), slopes(16, Float16(0.1f));
    impl.mIcpg = icpg, impl.mOcpg = 16, impl.mIb = ib, impl.mOb = ob;
    impl.mKh = impl.mKw = 3, impl.mSh = impl.mSw = impl.mDh = impl.mDw = 1, impl.mGroups = 1;
    impl.mpWeights = weights.data(), impl.mActKind = kind;
    impl.mActWeightCount = actWeightCount, impl.mpActWeights = slopes.data();
    test::ArmPPContexts ctx(1, HalfP::kFeatures);
    impl.Initialize(ctx.creation, 1, 8, 8, 8, 8, 1, 1, 1, 1);
}

void HalfExecuteWithoutScratch(int threads) {
    test::ExecuteConvWithoutScratch<HalfImpl, Float16, 8>(threads, HalfP::kFeatures);
}

void HalfExecuteBeforeInitialize() {
    test::ExecuteConvBeforeInitialize<HalfImpl, Float16, 8>(HalfP::kFeatures);
}

TEST_F(ArmCNNConv2DImplGEMMKxKDeathTest, Fp16ChecksEndTheProcess) {
    KV_SKIP_WITHOUT_FP16();
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A narrow block must hold the whole group; a 4-lane block is narrow here.
    const char* blockCheck = "ib == neonDlp || (ib < neonDlp && icpg == ib)";
    KV_EXPECT_CHECK_FAILURE(HalfInitializeWith(8, 4, 8, 0, 0), blockCheck);
    KV_EXPECT_CHECK_FAILURE(HalfInitializeWith(6, 3, 8, 0, 0), blockCheck);
    KV_EXPECT_CHECK_FAILURE(HalfInitializeWith(16, 16, 8, 0, 0), blockCheck); // wider than the vector
    KV_EXPECT_CHECK_FAILURE(HalfInitializeWith(8, 8, 4, 0, 0), "ob == ob_");
    KV_EXPECT_CHECK_FAILURE(HalfInitializeWith(8, 8, 8, 21, 0), "false");
    KV_EXPECT_CHECK_FAILURE(HalfInitializeWith(8, 8, 8, 9, 5), "actWeightCount == g * ocpg");
    KV_EXPECT_CHECK_FAILURE(HalfExecuteWithoutScratch(1), "tid >= 0 && tid < GetMaxThreadCount()");
    KV_EXPECT_CHECK_FAILURE(HalfExecuteWithoutScratch(4), "tid >= 0 && tid < GetMaxThreadCount()");
    KV_EXPECT_CHECK_FAILURE(HalfExecuteBeforeInitialize(), "mPtr != nullptr");
}

} // namespace arm_cnn_conv2d_impl_gemm_kxk_test
} // namespace kova
