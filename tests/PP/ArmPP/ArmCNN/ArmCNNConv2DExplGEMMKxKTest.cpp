// The channel-blocked KxK explicit-GEMM convolution, fp32 and fp16: the
// driver through the convolution tester (reference convolution, and the
// scalar fused multiply-add chain bit for bit, padded taps entering as
// products with +0) over the KxK shape table and the explicit GEMM's own
// edges; the blocking against hand-computed values; the panels against a
// NumPy image-to-column and a naive one; threads; chunks; the block
// activations; half-precision overflow; and the checks that end the process.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Conv2DKxKShapes.h"
#include "Conv2DNCScBTester.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DExplGEMMKxK.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DExplGEMMKxK.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestEmulator.h"
#include "Support/KvTestGuard.h"
#include "Support/KvTestNpy.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace arm_cnn_conv2d_expl_gemm_kxk_test {

using test::Conv2DNCScBShape;
using test::Conv2DNCScBTester;
using test::MakeConv2DShape;
using Half = KvFloat::Float16;
using Fp32Impl = uarm::fp32::ImplArmCNNConv2D_ExplGEMM_KxK_NCScB;
using Fp16Impl = uarm::fp16::ImplArmCNNConv2D_ExplGEMM_KxK_NCScB;

template<typename T>
struct ExplGEMM;
template<>
struct ExplGEMM<float> {
    using Impl = Fp32Impl;
    using Kernel = uarm::fp32::ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB;
};
template<>
struct ExplGEMM<Half> {
    using Impl = Fp16Impl;
    using Kernel = uarm::fp16::ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB;
};

template<typename T>
Conv2DNCScBTester<T> Tester() {
    Conv2DNCScBTester<T> tester("KxK explicit GEMM", [] { return std::make_unique<typename ExplGEMM<T>::Impl>(); });
    tester.PaddedTapsAsZeros();
    return tester;
}

template<typename T>
const typename ExplGEMM<T>::Impl& AsExpl(const typename Conv2DNCScBTester<T>::Impl& impl) {
    return static_cast<const typename ExplGEMM<T>::Impl&>(impl);
}

// The explicit GEMM's own edges beside the table's rows.
const test::Conv2DKxKCase kOwnShapes[] = {
    {"9x9 p4, 8->12, 11x13", MakeConv2DShape(1, 8, 12, 1, 11, 13, 9, 9, 1, 1, 1, 1, 4, 4, 4, 4), 0},
    {"9x9 s2 d1 over 40 channels", MakeConv2DShape(1, 40, 8, 1, 12, 14, 9, 9, 2, 2, 1, 1, 4, 4, 4, 4), 0},
    {"7 output blocks: three pairs and one", MakeConv2DShape(1, 8, 28, 1, 6, 7, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1), 0},
    {"icpg 10, ocpg 14 (one group)", MakeConv2DShape(1, 10, 14, 1, 7, 9, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1), 0},
    {"icpg 5, ocpg 3 (one group)", MakeConv2DShape(2, 5, 3, 1, 5, 6, 2, 3, 1, 1, 1, 1, 0, 1, 1, 1), 0},
    // One output row of 13, 17, 23 and 25 pixels: the first 12-pixel panel
    // starts in the padding (table path), the next ones lie inside (fast).
    {"13 pixels: 12 + 1", MakeConv2DShape(1, 8, 12, 1, 3, 13, 3, 3, 1, 1, 1, 1, 0, 0, 1, 1), 0},
    {"17 pixels: 12 + 4 + 1", MakeConv2DShape(1, 8, 12, 1, 3, 17, 3, 3, 1, 1, 1, 1, 0, 0, 1, 1), 0},
    {"23 pixels: 12 + 4 + 4 + 1 + 1 + 1", MakeConv2DShape(1, 8, 12, 1, 3, 23, 3, 3, 1, 1, 1, 1, 0, 0, 1, 1), 0},
    {"25 pixels: a fast 12-pixel panel", MakeConv2DShape(1, 8, 12, 1, 3, 25, 3, 3, 1, 1, 1, 1, 0, 0, 1, 1), 0},
    {"unpadded 30 wide: fast panels, then a wrapping one", MakeConv2DShape(1, 8, 8, 1, 5, 30, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0), 0},
    {"stride 2 dilation 2, 30 wide", MakeConv2DShape(1, 8, 12, 1, 9, 30, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2), 0},
    // Few groups of B reduction rows: the pair tiles' pipelined loop runs
    // its last group alone (one group: fp32 4 channels, fp16 8), or after
    // one or two groups that load the next.
    {"1x1 stride 2, 4 channels (fp32: one group of rows)", MakeConv2DShape(1, 4, 20, 1, 9, 31, 1, 1, 2, 2, 1, 1, 0, 0, 0, 0), 0},
    {"1x1 stride 2, 8 channels (fp16: one group)", MakeConv2DShape(1, 8, 20, 1, 9, 31, 1, 1, 2, 2, 1, 1, 0, 0, 0, 0), 0},
    {"1x1 stride 1x2, 12 channels, padded", MakeConv2DShape(1, 12, 36, 1, 7, 29, 1, 1, 1, 2, 1, 1, 1, 1, 0, 0), 0},
    {"1x2, 16 channels, padded right", MakeConv2DShape(1, 16, 20, 1, 6, 27, 1, 2, 1, 1, 1, 1, 0, 0, 0, 1), 0},
};

// Multiply-adds of a case, for keeping the emulated half-precision runs short.
double MultiplyAdds(const Conv2DNCScBShape& s) {
    return static_cast<double>(s.N) * s.outC * s.OutH() * s.OutW() * s.kh * s.kw * (s.inC / s.groups);
}

template<typename T>
void RunShapes(bool bothBiases, double maxMultiplyAdds) {
    int seed = 1;
    auto run = [&](const test::Conv2DKxKCase& c) {
        if (c.ib != 0 || c.shape.kh > 9 || c.shape.kw > 9) return; // full blocks, kernels up to 9x9
        if (MultiplyAdds(c.shape) > maxMultiplyAdds) return;
        for (int act : {0, 10})
            for (bool bias : {true, false}) {
                if (!bothBiases && bias == (act == 0)) continue;
                Tester<T>()
                    .Seed(++seed)
                    .Shape(c.shape)
                    .Bias(bias)
                    .Activation(act)
                    .PaddingLaneValue(2.5f)
                    .ExactChain()
                    .Test();
            }
    };
    for (const test::Conv2DKxKCase& c : test::kConv2DKxKShapes) run(c);
    for (const test::Conv2DKxKCase& c : kOwnShapes) run(c);
}

TEST(ArmCNNConv2DExplGEMMKxK, Fp32ShapesMatchReferenceAndChain) {
    RunShapes<float>(true, 1e30);
}

// Half precision: every sum stays half (the chain's FMA rounds to half once).
// One bias setting per activation, and the rows up to 400,000 multiply-adds
// (the larger ones are chunks and widths the fp16 chunk and thread cases
// cover).
TEST(ArmCNNConv2DExplGEMMKxK, Fp16ShapesMatchReferenceAndChain) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunShapes<Half>(false, 4e5);
}

// The blocking: hand-computed from the cache sums (strict tests).
TEST(ArmCNNConv2DExplGEMMKxK, BlockingFollowsTheCacheBudgets) {
    struct BlockingCase {
        const char* name;
        int elementSize, block, threads, groups, N, oh, ow, kh, kw, icb, ocb;
        uint64_t l1, l2;
        int chunk, ocTiles, tiles;
    };
    const BlockingCase cases[] = {
        // Kc 576: 4 (13824 + 4800 n) < 65536 for no n, so 1; 262 panels
        // over ceil(2 / 1) = 2 threads: 131; 4 (7104 P + 9216) < 524288 up
        // to P = 17.
        {"fp32 3x3 64->64 at 56x56, 2 threads", 4, 4, 2, 1, 1, 56, 56, 3, 3, 16, 16, 65536, 524288, 16, 1, 17},
        // Kc 144: 4 (3456 + 1344 n) < 65536 for all 8 pairs; 4 (3264 P +
        // 18432) < 524288 up to P = 34.
        {"fp32 3x3 16->64 at 56x56, 2 threads", 4, 4, 2, 1, 1, 56, 56, 3, 3, 4, 16, 65536, 524288, 4, 8, 34},
        // Kc 576 in halves: 2 (13824 + 9600 n) < 65536 for n = 1;
        // 2 (7296 P + 18432) < 524288 up to P = 33.
        {"fp16 3x3 64->64 at 56x56, 2 threads", 2, 8, 2, 1, 1, 56, 56, 3, 3, 8, 8, 65536, 524288, 8, 1, 33},
        // ceil(512 / 81) = 7 blocks per chunk: 14 blocks are two chunks of 7,
        // 15 three of 5.
        {"9x9 over 14 blocks", 4, 4, 1, 1, 1, 8, 8, 9, 9, 14, 2, 65536, 1048576, 7, 1, 6},
        {"9x9 over 15 blocks", 4, 4, 1, 1, 1, 8, 8, 9, 9, 15, 2, 65536, 1048576, 5, 1, 6},
        // ceil(512 / 9) = 57: 64 blocks are two chunks of 32.
        {"3x3 over 64 blocks", 4, 4, 1, 1, 1, 8, 8, 3, 3, 64, 2, 65536, 1048576, 32, 1, 6},
        // One image, four threads: 4 panels per thread's share of 16.
        {"four threads, one image", 4, 4, 4, 1, 1, 12, 16, 3, 3, 4, 4, 65536, 1048576, 4, 2, 4},
        // Two groups by two images feed four threads: no shrinking.
        {"four threads, four items", 4, 4, 4, 2, 2, 12, 16, 3, 3, 4, 4, 65536, 1048576, 4, 2, 16},
        // Nothing fits: one of each.
        {"tiny caches", 4, 4, 1, 1, 1, 8, 8, 3, 3, 4, 4, 100, 100, 4, 1, 1},
        {"no pixels", 4, 4, 1, 1, 1, 0, 0, 3, 3, 4, 4, 65536, 1048576, 4, 2, 1},
        {"no images, four threads", 4, 4, 4, 1, 0, 12, 12, 3, 3, 4, 4, 65536, 1048576, 4, 2, 12},
        // A huge image: the panel bound comes from the budget (Kc 1152:
        // 4 (13824 P + 16 (1152 + 12 P)) < 2^20 up to P = 17), in 64 bits.
        {"3x3 128 channels, 3000x3000", 4, 4, 1, 1, 1, 3000, 3000, 3, 3, 32, 2, 65536, 1048576, 32, 1, 17},
    };
    for (const BlockingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uarm::Conv2DExplGEMMKxKBlocking b = uarm::CalculateConv2DExplGEMMKxKBlocking(
            c.l1, c.l2, c.elementSize, c.block, c.threads, c.groups, c.N, c.oh, c.ow, c.kh, c.kw, c.block, c.icb,
            c.ocb);
        EXPECT_EQ(b.mTilePixels, 12);
        EXPECT_EQ(b.mTileOcBlocks, 2);
        EXPECT_EQ(b.mChunkIcBlocks, c.chunk);
        EXPECT_EQ(b.mBlockOcTiles, c.ocTiles);
        EXPECT_EQ(b.mBlockTiles, c.tiles);
    }
}

// Initialize takes its blocking from the creation context (two threads: the
// shared second-level budget) and the typical sizes.
template<typename T>
uarm::Conv2DExplGEMMKxKBlocking InitializedBlocking(int icpg, int ocpg, int threads) {
    typename ExplGEMM<T>::Impl impl;
    constexpr int B = Conv2DNCScBTester<T>::B;
    std::vector<T> weights(static_cast<size_t>(9) * icpg * ocpg, T(0.f));
    impl.mIcpg = icpg, impl.mOcpg = ocpg, impl.mIb = impl.mOb = B;
    impl.mKh = impl.mKw = 3, impl.mSh = impl.mSw = impl.mDh = impl.mDw = 1, impl.mGroups = 1;
    impl.mpWeights = weights.data();
    test::ArmPPContexts ctx(threads, uarm::CPUFeatureNeon | uarm::CPUFeatureFP16);
    EXPECT_TRUE(impl.Initialize(ctx.creation, 1, 56, 56, 56, 56, 1, 1, 1, 1));
    EXPECT_EQ(impl.ThreadCount(), threads);
    EXPECT_EQ(impl.PanelElements(), static_cast<size_t>(12) * impl.Blocking().mBlockTiles * B * 9 *
                                        impl.Blocking().mChunkIcBlocks);
    return impl.Blocking();
}

TEST(ArmCNNConv2DExplGEMMKxK, InitializeBlocksForTheContext) {
    const uarm::Conv2DExplGEMMKxKBlocking a = InitializedBlocking<float>(64, 64, 2);
    EXPECT_EQ(a.mChunkIcBlocks, 16);
    EXPECT_EQ(a.mBlockOcTiles, 1);
    EXPECT_EQ(a.mBlockTiles, 17);
    const uarm::Conv2DExplGEMMKxKBlocking b = InitializedBlocking<float>(16, 64, 2);
    EXPECT_EQ(b.mBlockOcTiles, 8);
    EXPECT_EQ(b.mBlockTiles, 34);
    const uarm::Conv2DExplGEMMKxKBlocking h = InitializedBlocking<Half>(64, 64, 2);
    EXPECT_EQ(h.mChunkIcBlocks, 8);
    EXPECT_EQ(h.mBlockOcTiles, 1);
    EXPECT_EQ(h.mBlockTiles, 33);
}

// Chunks: the bias only with the first (dst is NaN before the run, so a read
// of it before the first write would show), a block activation only after
// the last; without a bias the first chunk starts from zeros.
template<typename T>
void RunChunks(bool bothBiases) {
    constexpr int B = Conv2DNCScBTester<T>::B;
    struct ChunkCase {
        Conv2DNCScBShape shape;
        int chunk;
    };
    // 9x9 over 8 blocks: two chunks of 4; 3x3 over 66 blocks: 33 + 33.
    const ChunkCase cases[] = {
        {MakeConv2DShape(1, 8 * B, 12, 1, 3, 5, 9, 9, 1, 1, 1, 1, 4, 4, 4, 4), 4},
        {MakeConv2DShape(1, 66 * B, 12, 1, 2, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1), 33},
    };
    for (const ChunkCase& c : cases)
        for (int act : {0, 10, 13})
            for (bool bias : {true, false}) {
                if (!bothBiases && (act == 0 || bias != (act == 10))) continue;
                Tester<T>()
                    .Shape(c.shape)
                    .Range(-0.25f, 0.25f)
                    .Bias(bias)
                    .Activation(act)
                    .OutputFill(NAN)
                    .ExactChain()
                    .Inspecting([&](const typename Conv2DNCScBTester<T>::Impl& impl) {
                        EXPECT_EQ(AsExpl<T>(impl).Blocking().mChunkIcBlocks, c.chunk);
                    })
                    .Test();
            }
}

TEST(ArmCNNConv2DExplGEMMKxK, Fp32ChunksStartFromTheBiasAndActivateOnce) {
    RunChunks<float>(true);
}

// Half precision: ReLU after biased chunks, Sigmoid after unbiased ones.
TEST(ArmCNNConv2DExplGEMMKxK, Fp16ChunksStartFromTheBiasAndActivateOnce) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunChunks<Half>(false);
}

// 1 and 4 threads give the same bits; one image and group feed four threads
// through smaller pixel blocks; a run larger than Initialize saw.
class ArmCNNConv2DExplGEMMKxKThreads : public test::ArmPPFourThreadTest {};

template<typename T>
void RunThreads(int H, int W) {
    // H x W pixels in ceil(H W / 12) panels: all in one pixel block with one
    // thread, a quarter of them per block with four threads over one item.
    const Conv2DNCScBShape shape = MakeConv2DShape(1, 24, 40, 1, H, W, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1);
    const int panels = (H * W + 11) / 12;
    std::vector<T> single;
    for (int threads : {1, 4}) {
        auto tester = Tester<T>();
        tester.Threads(threads).Shape(shape).Activation(10).ExactChain().Inspecting(
            [&](const typename Conv2DNCScBTester<T>::Impl& impl) {
                EXPECT_EQ(AsExpl<T>(impl).ThreadCount(), threads);
                EXPECT_EQ(AsExpl<T>(impl).Blocking().mBlockTiles, threads == 1 ? panels : (panels + 3) / 4);
            });
        tester.Test();
        if (threads == 1)
            single = tester.LastOutput();
        else
            EXPECT_EQ(std::memcmp(single.data(), tester.LastOutput().data(), single.size() * sizeof(T)), 0);
    }
    // More images and pixels than Initialize saw: the pixel blocks of the
    // typical size (72 pixels, still four threads) over the larger run.
    for (int threads : {1, 4})
        Tester<T>()
            .Threads(threads)
            .Shape(MakeConv2DShape(3, 12, 20, 2, 10, 11, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1))
            .TypicalSize(2, 8, 9)
            .ExactChain()
            .Test();
}

TEST_F(ArmCNNConv2DExplGEMMKxKThreads, Fp32SameBitsForAnyThreadCount) {
    RunThreads<float>(19, 23); // 37 panels: 10 per block with four threads
}

TEST_F(ArmCNNConv2DExplGEMMKxKThreads, Fp16SameBitsForAnyThreadCount) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunThreads<Half>(11, 13); // 12 panels: 3 per block with four threads
}

// Activations through the block kernel on each finished tile: PReLU with a
// shared and per-channel slopes, ReLUN, Sigmoid, kind 3 and a fast variant;
// output padding lanes hold f(0).
template<typename T>
void RunBlockActivations() {
    struct Act {
        int kind;
        float alpha, beta;
        int weights;
    };
    const Act acts[] = {{9, 0.f, 0.f, 12}, {9, 0.f, 0.f, 1}, {11, 0.1f, 0.5f, 0},
                        {13, 0.f, 0.f, 0}, {3, 0.2f, 0.5f, 0}, {45, 0.f, 0.f, 0}};
    for (const Act& a : acts)
        Tester<T>()
            .Shape(MakeConv2DShape(1, 20, 12, 2, 7, 13, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1))
            .Activation(a.kind, a.alpha, a.beta, a.weights)
            .ExactChain()
            .Test();
}

TEST(ArmCNNConv2DExplGEMMKxK, Fp32BlockActivationsOnFinishedTiles) {
    RunBlockActivations<float>();
}

TEST(ArmCNNConv2DExplGEMMKxK, Fp16BlockActivationsOnFinishedTiles) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunBlockActivations<Half>();
}

// The naive image-to-column value of reduction row r for output pixel p.
template<typename E, int B>
E NaivePanelValue(const std::vector<E>& src, int r, int p, int kh, int kw, int sh, int sw, int dh, int dw, int padT,
                  int padL, int ow, int ih, int iw) {
    const int c = r % B, tap = r / B, j = tap % kw, i = tap / kw % kh, b = tap / (kw * kh);
    const int y = p / ow, x = p % ow;
    const int iy = y * sh - padT + i * dh, ix = x * sw - padL + j * dw;
    if (iy < 0 || iy >= ih || ix < 0 || ix >= iw) return E();
    return src[((static_cast<size_t>(b) * ih + iy) * iw + ix) * B + c];
}

// One pixel block packed through the 12-pixel form: its panels back to back
// (12-pixel, then 4-pixel, then single), each value as the naive
// image-to-column gives it, and nothing written past P * Kc elements.
template<typename T, typename E>
void CheckPixelBlockPanels(int pixels, const std::vector<int>& widths) {
    using Kernel = typename ExplGEMM<T>::Kernel;
    constexpr int B = Kernel::kBlock;
    // 3x3, pads 1, 2 blocks, 4 rows of 10 output pixels: panels start in
    // the padding, inside, and wrap rows.
    const int kh = 3, kw = 3, sh = 1, sw = 1, dh = 1, dw = 1, padT = 1, padL = 1, ih = 4, iw = 10, ow = 10;
    const int blocks = 2, Kc = blocks * kh * kw * B;
    SCOPED_TRACE(::testing::Message() << pixels << " pixels, block " << B);
    std::vector<E> src(static_cast<size_t>(blocks) * ih * iw * B);
    for (size_t k = 0; k < src.size(); ++k) src[k] = static_cast<E>(k + 1);
    Kernel kernel;
    kernel.Setup(B, B, 0, typename Kernel::Element(), typename Kernel::Element(), kh, kw);
    for (int pix0 : {0, 3, 40 - pixels}) {
        SCOPED_TRACE(::testing::Message() << "from pixel " << pix0);
        const size_t used = static_cast<size_t>(pixels) * Kc;
        test::GuardedBuffer<E> panels(used + 64, static_cast<E>(0xABCD));
        kernel.PackInputImpl(uarm::PackInputTag<12>{}, reinterpret_cast<T*>(panels.data()),
                             reinterpret_cast<const T*>(src.data()), sh, sw, dh, dw, padT, padL, ow, ih, iw, blocks,
                             pix0, pix0 + pixels);
        ASSERT_TRUE(panels.GuardsIntact("panels"));
        size_t at = 0;
        int p = pix0;
        for (int w : widths) {
            for (int r = 0; r < Kc; ++r)
                for (int q = 0; q < w; ++q, ++at)
                    ASSERT_EQ(panels[at], (NaivePanelValue<E, B>(src, r, p + q, kh, kw, sh, sw, dh, dw, padT, padL,
                                                                 ow, ih, iw)))
                        << "panel of " << w << " at pixel " << p << ", row " << r << ", pixel " << q;
            p += w;
        }
        ASSERT_EQ(at, used);
        for (size_t k = used; k < used + 64; ++k) ASSERT_EQ(panels[k], static_cast<E>(0xABCD)) << k;
    }
}

TEST(ArmCNNConv2DExplGEMMKxK, PixelBlocksSplitIntoPanels) {
    const std::vector<int> w13 = {12, 1}, w17 = {12, 4, 1}, w23 = {12, 4, 4, 1, 1, 1}, w11 = {4, 4, 1, 1, 1};
    CheckPixelBlockPanels<float, float>(13, w13);
    CheckPixelBlockPanels<float, float>(17, w17);
    CheckPixelBlockPanels<float, float>(23, w23);
    CheckPixelBlockPanels<float, float>(11, w11);
    CheckPixelBlockPanels<Half, uint16_t>(13, w13);
    CheckPixelBlockPanels<Half, uint16_t>(23, w23);
}

// One fast-path panel (one row, every tap inside) and one table-path panel
// (it wraps to the next row and reaches into the padding) of each stride,
// element by element against NumPy's image-to-column (make_explgemm_panels.py).
TEST(ArmCNNConv2DExplGEMMKxK, PanelsMatchNumPyImageToColumn) {
    std::ifstream manifest(test::TestDataPath(KOVA_TEST_DATA_DIR, "explgemm_panels.txt"));
    ASSERT_TRUE(manifest.good());
    std::string line;
    int cases = 0;
    while (std::getline(manifest, line)) {
        std::istringstream in(line);
        std::string name;
        int blocks, ih, iw, kh, kw, sh, sw, dh, dw, padT, padL, ow, pix;
        ASSERT_TRUE(in >> name >> blocks >> ih >> iw >> kh >> kw >> sh >> sw >> dh >> dw >> padT >> padL >> ow >> pix);
        SCOPED_TRACE(name);
        ++cases;
        test::NpyArray srcArray, panelArray;
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, name + "_src.npy"), srcArray));
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, name + "_panel.npy"), panelArray));
        const std::vector<float> src = srcArray.As<float>(), want = panelArray.As<float>();
        const int Kc = blocks * kh * kw * 4;
        ASSERT_EQ(src.size(), static_cast<size_t>(blocks) * ih * iw * 4);
        ASSERT_EQ(want.size(), static_cast<size_t>(Kc) * 12);
        // The case's path, from the rule: all 12 pixels in one row of
        // windows inside the input.
        int rowBegin, rowEnd, colBegin, colEnd;
        uarm::CalculateFilterOutputRangeForNoPadding(rowBegin, rowEnd, ih, kh, padT, sh, dh);
        uarm::CalculateFilterOutputRangeForNoPadding(colBegin, colEnd, iw, kw, padL, sw, dw);
        const int y = pix / ow, x = pix % ow;
        const bool fast = y >= rowBegin && y < rowEnd && x >= colBegin && x + 12 <= colEnd;
        EXPECT_EQ(fast, name.find("inner") != std::string::npos);

        uarm::fp32::ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB kernel;
        kernel.Setup(4, 4, 0, 0.f, 0.f, kh, kw);
        test::GuardedBuffer<float> panel(want.size(), NAN);
        kernel.PackInputImpl(uarm::PackInputTag<12>{}, panel.data(), src.data(), sh, sw, dh, dw, padT, padL, ow, ih,
                             iw, blocks, pix, pix + 12);
        ASSERT_TRUE(panel.GuardsIntact("panel"));
        for (int r = 0; r < Kc; ++r)
            for (int q = 0; q < 12; ++q)
                ASSERT_EQ(test::Conv2DNCScBPrecision<float>::Bits(panel[r * 12 + q]),
                          test::Conv2DNCScBPrecision<float>::Bits(want[r * 12 + q]))
                    << "row " << r << ", pixel " << q;
    }
    EXPECT_EQ(cases, 4);
}

// One macro-kernel call on pixels [5, 22) of blocks [2, 5) of 5 inside a
// larger output: the tile's values equal the whole convolution's there
// (17 pixels: 12 + 4 + 1; three blocks: a pair and the group's odd last
// block), and nothing else changes (the rest holds NaN).
template<typename T>
void RunMacroKernelWindow() {
    using Impl = typename ExplGEMM<T>::Impl;
    constexpr int B = Conv2DNCScBTester<T>::B;
    using P = test::Conv2DNCScBPrecision<T>;
    const int H = 5, W = 8, icpg = B, ocpg = 5 * B, blocks = 5, outPlane = H * W;
    std::mt19937 rng(11);
    kova::test::UniformFloat dist(-1.f, 1.f);
    std::vector<T> weights(static_cast<size_t>(9) * icpg * ocpg), bias(ocpg), src(static_cast<size_t>(H) * W * B);
    for (auto* v : {&weights, &bias, &src})
        for (T& x : *v) x = P::Make(dist(rng));
    Impl impl;
    impl.mIcpg = icpg, impl.mOcpg = ocpg, impl.mIb = impl.mOb = B;
    impl.mKh = impl.mKw = 3, impl.mSh = impl.mSw = impl.mDh = impl.mDw = 1, impl.mGroups = 1;
    impl.mpWeights = weights.data(), impl.mHasBias = true, impl.mpBias = bias.data(), impl.mActKind = 10;
    test::ArmPPContexts ctx(1, P::kFeatures);
    ASSERT_TRUE(impl.Initialize(ctx.creation, 1, H, W, H, W, 1, 1, 1, 1));
    std::vector<T> full(static_cast<size_t>(blocks) * outPlane * B);
    ASSERT_TRUE(impl.Execute(ctx.execution, 1, H, W, H, W, 1, 1, 1, 1, src.data(), full.data()));

    typename Impl::PackedVector packedW, packedB;
    Impl::PackWeight(packedW, 3, 3, 1, icpg, ocpg, B, 1, 2, weights.data());
    Impl::PackBias(packedB, 1, ocpg, true, bias.data());
    const int pix0 = 5, pix1 = 22, ocb0 = 2, ocb1 = 5, Kc = 9 * B;
    std::vector<T> panels(static_cast<size_t>(pix1 - pix0) * Kc);
    const auto& kernel = impl.GetMacroKernel();
    kernel.PackInputImpl(uarm::PackInputTag<12>{}, panels.data(), src.data(), 1, 1, 1, 1, 1, 1, W, H, W, 1, pix0,
                         pix1);
    test::GuardedBuffer<T> dst(full.size(), P::Make(NAN));
    (kernel.*kernel.mpInvokeLastChunk)(uarm::GetCurrentCPUCoreMicroArch(), outPlane, pix0, pix1, ocb0, ocb1, 0, 1,
                                       packedB.data() + ocb0 * B, packedW.data() + static_cast<size_t>(ocb0) * Kc * B,
                                       panels.data(), dst.data() + (static_cast<size_t>(ocb0) * outPlane + pix0) * B);
    ASSERT_TRUE(dst.GuardsIntact("dst"));
    for (int b = 0; b < blocks; ++b)
        for (int p = 0; p < outPlane; ++p)
            for (int l = 0; l < B; ++l) {
                const size_t at = (static_cast<size_t>(b) * outPlane + p) * B + l;
                if (b >= ocb0 && b < ocb1 && p >= pix0 && p < pix1) {
                    ASSERT_EQ(P::Bits(dst[at]), P::Bits(full[at])) << b << " " << p << " " << l;
                } else {
                    ASSERT_TRUE(std::isnan(P::Value(dst[at]))) << b << " " << p << " " << l;
                }
            }
}

TEST(ArmCNNConv2DExplGEMMKxK, MacroKernelWritesOnlyItsTiles) {
    RunMacroKernelWindow<float>();
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunMacroKernelWindow<Half>();
}

// Half precision accumulates in half: a running sum past 65504 becomes an
// infinity and stays one, though the exact sum comes back into range; ReLU
// keeps +inf and turns -inf into 0. One input block of 8 channels, 3x3
// unpadded over a 3x3 image: 72 reduction rows of 256 * (+-128) whose first
// two already sum to 65536.
TEST(ArmCNNConv2DExplGEMMKxK, Fp16SumsOverflowInHalfPrecision) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    for (int sign : {1, -1})
        for (int act : {0, 10}) {
            SCOPED_TRACE(::testing::Message() << "sign " << sign << ", act " << act);
            Fp16Impl impl;
            // +128 * sign for the first two rows, -128 * sign for the next
            // two, then alternating: the exact sum is 0.
            std::vector<Half> weights(static_cast<size_t>(9) * 8 * 8, Half(0.f)), src(9 * 8, Half(256.f));
            for (int r = 0; r < 72; ++r) {
                const float w = (r < 2 ? 128.f : r < 4 ? -128.f : r % 2 == 0 ? 128.f : -128.f) * static_cast<float>(sign);
                const int tap = r / 8, ic = r % 8;
                for (int o = 0; o < 8; ++o) weights[(static_cast<size_t>(tap) * 8 + ic) * 8 + o] = Half(w);
            }
            impl.mIcpg = 8, impl.mOcpg = 8, impl.mIb = impl.mOb = 8;
            impl.mKh = impl.mKw = 3, impl.mSh = impl.mSw = impl.mDh = impl.mDw = 1, impl.mGroups = 1;
            impl.mpWeights = weights.data(), impl.mActKind = act;
            test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon | uarm::CPUFeatureFP16);
            ASSERT_TRUE(impl.Initialize(ctx.creation, 1, 3, 3, 1, 1, 0, 0, 0, 0));
            std::vector<Half> dst(8, Half(1.f));
            ASSERT_TRUE(impl.Execute(ctx.execution, 1, 3, 3, 1, 1, 0, 0, 0, 0, src.data(), dst.data()));
            for (int o = 0; o < 8; ++o) {
                const double v = dst[o].ToDouble();
                if (sign < 0 && act == 10) {
                    EXPECT_EQ(dst[o].Bits(), 0) << o;
                } else {
                    EXPECT_TRUE(std::isinf(v)) << o << ": " << v;
                    EXPECT_EQ(v > 0, sign > 0) << o;
                }
            }
        }
}

// Checks that end the process.
template<typename T>
void InitializeWith(int ib, int ob, int kind, int actWeightCount) {
    typename ExplGEMM<T>::Impl impl;
    std::vector<T> weights(static_cast<size_t>(9) * 8 * 16, T(0.f)), slopes(16, T(0.1f));
    impl.mIcpg = 8, impl.mOcpg = 16, impl.mIb = ib, impl.mOb = ob;
    impl.mKh = impl.mKw = 3, impl.mSh = impl.mSw = impl.mDh = impl.mDw = 1, impl.mGroups = 1;
    impl.mpWeights = weights.data(), impl.mActKind = kind;
    impl.mActWeightCount = actWeightCount, impl.mpActWeights = slopes.data();
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    impl.Initialize(ctx.creation, 1, 8, 8, 8, 8, 1, 1, 1, 1);
}

// The table path with a 10-row kernel (the front end never selects one).
void PackWithKernelHeight(int kh, int pixels) {
    uarm::fp32::ImplArmCNNConv2DMacroKernel_ExplGEMM_KxK_NCScB kernel;
    kernel.Setup(4, 4, 0, 0.f, 0.f, kh, 3);
    std::vector<float> src(static_cast<size_t>(12) * 12 * 4, 1.f), panels(static_cast<size_t>(12) * kh * 3 * 4);
    kernel.PackInputImpl(uarm::PackInputTag<12>{}, panels.data(), src.data(), 1, 1, 1, 1, 1, 1, 12, 12, 12, 1, 0,
                         pixels);
}

void ExecuteWithoutScratch(int threads) {
    test::ExecuteConvWithoutScratch<Fp32Impl, float, 4>(threads, uarm::CPUFeatureNeon);
}

void ExecuteBeforeInitialize() {
    test::ExecuteConvBeforeInitialize<Fp32Impl, float, 4>(uarm::CPUFeatureNeon);
}

class ArmCNNConv2DExplGEMMKxKDeathTest : public test::ArmPPFourThreadTest {};

TEST_F(ArmCNNConv2DExplGEMMKxKDeathTest, ChecksEndTheProcess) {
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* blockCheck = "ib == ib_ && ob == ob_";
    KV_EXPECT_CHECK_FAILURE(InitializeWith<float>(3, 4, 0, 0), blockCheck);
    KV_EXPECT_CHECK_FAILURE(InitializeWith<float>(4, 8, 0, 0), blockCheck);
    KV_EXPECT_CHECK_FAILURE(InitializeWith<Half>(4, 8, 0, 0), blockCheck);
    KV_EXPECT_CHECK_FAILURE(InitializeWith<Half>(8, 4, 0, 0), blockCheck);
    KV_EXPECT_CHECK_FAILURE(InitializeWith<float>(4, 4, 21, 0), "false");
    KV_EXPECT_CHECK_FAILURE(InitializeWith<Half>(8, 8, 47, 0), "false");
    KV_EXPECT_CHECK_FAILURE(InitializeWith<float>(4, 4, 9, 5), "actWeightCount == g * ocpg");
    // Every packing form takes the table path for a panel in the padding.
    KV_EXPECT_CHECK_FAILURE(PackWithKernelHeight(10, 12), "kh <= maxKh && kw <= maxKw");
    KV_EXPECT_CHECK_FAILURE(PackWithKernelHeight(10, 4), "kh <= maxKh && kw <= maxKw");
    KV_EXPECT_CHECK_FAILURE(PackWithKernelHeight(10, 1), "kh <= maxKh && kw <= maxKw");
    KV_EXPECT_CHECK_FAILURE(ExecuteWithoutScratch(1), "tid >= 0 && tid < GetMaxThreadCount()");
    KV_EXPECT_CHECK_FAILURE(ExecuteWithoutScratch(4), "tid >= 0 && tid < GetMaxThreadCount()");
    KV_EXPECT_CHECK_FAILURE(ExecuteBeforeInitialize(), "mPtr != nullptr");
}

// The largest kernel the table path takes packs without a check.
TEST(ArmCNNConv2DExplGEMMKxK, NineByNineTablePathPacks) {
    for (int pixels : {12, 4, 1}) PackWithKernelHeight(9, pixels);
}

} // namespace arm_cnn_conv2d_expl_gemm_kxk_test
} // namespace kova
