// The channel-blocked 1x1 implicit-GEMM convolution, fp32 (blocks of 4) and
// fp16 (blocks of 8): the driver through the convolution tester (reference
// convolution and the scalar fused multiply-add chain, bit for bit), the
// blocking against hand-computed values, the macro kernel on a tile inside a
// larger tensor, and the checks that end the process.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "Conv2DNCScBTester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestEmulator.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DImplGEMM1x1.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DImplGEMM1x1.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace arm_cnn_conv2d_impl_gemm1x1_test {

using KvFloat::Float16;
using test::Conv2DNCScBTester;

template<typename T>
struct Algorithm;
template<>
struct Algorithm<float> {
    using Impl = uarm::fp32::ImplArmCNNConv2D_ImplGEMM_1x1_NCScB;
    using MacroKernel = uarm::fp32::ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB;
    static constexpr int kTag = uarm::fp32::kConv1x1MacroKernelTag;
};
template<>
struct Algorithm<Float16> {
    using Impl = uarm::fp16::ImplArmCNNConv2D_ImplGEMM_1x1_NCScB;
    using MacroKernel = uarm::fp16::ImplArmCNNConv2DMacroKernel_ImplGEMM_1x1_NCScB;
    static constexpr int kTag = uarm::fp16::kConv1x1MacroKernelTag;
};

template<typename T>
Conv2DNCScBTester<T> Tester() {
    return Conv2DNCScBTester<T>("1x1 implicit GEMM", [] { return std::make_unique<typename Algorithm<T>::Impl>(); });
}

struct Case {
    const char* name;
    int N, inC, outC, groups, H, W;
};

// MobileNet-like and text-detector channel counts (6, 12, 18, 42, 360: not
// multiples of 8), pixel counts around the 8-pixel tiles.
const Case kShapes[] = {
    {"text detector 6->12, 5x7", 1, 6, 12, 1, 5, 7},
    {"text detector 18->42, 7x7", 1, 18, 42, 1, 7, 7},
    {"text detector 42->360, 3x5", 1, 42, 360, 1, 3, 5},
    {"text detector 360->18, 2x3", 1, 360, 18, 1, 2, 3},
    {"24->144, 49 pixels", 1, 24, 144, 1, 7, 7},
    {"two images, 16->20, 4x5", 2, 16, 20, 1, 4, 5},
    {"two groups of 12->6, 3x3", 1, 24, 12, 2, 3, 3},
    {"three groups of 8->16, two images", 2, 24, 48, 3, 3, 4},
    {"one pixel, 5->3", 1, 5, 3, 1, 1, 1},
};

template<typename T>
void RunShapeTable() {
    for (const Case& c : kShapes) {
        for (int act : {0, 10}) {
            for (bool bias : {true, false}) {
                Tester<T>()
                    .Batch(c.N)
                    .Channels(c.inC, c.outC)
                    .Groups(c.groups)
                    .Size(c.H, c.W)
                    .Bias(bias)
                    .Activation(act)
                    .PaddingLaneValue(2.5f)
                    .ExactChain()
                    .Test();
            }
        }
    }
}

TEST(ArmCNNConv2DImplGEMM1x1, Fp32ShapesMatchReferenceAndChain) {
    RunShapeTable<float>();
}

TEST(ArmCNNConv2DImplGEMM1x1, Fp16ShapesMatchReferenceAndChain) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunShapeTable<Float16>();
}

// The sums stay half: 2048 + 1 + 1 is 2048 in a half chain (each +1 is a
// tie to even at a spacing of 2) but 2050 in fp32 rounded at the end.
TEST(ArmCNNConv2DImplGEMM1x1, Fp16SumsStayHalf) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    auto tester = Tester<Float16>();
    tester.Channels(3, 1).Size(1, 9).Bias(false).Weights({2048.f, 1.f, 1.f}).Input(std::vector<float>(27, 1.f))
        .ExactChain()
        .Test();
    for (int p = 0; p < 9; ++p) EXPECT_EQ(tester.LastOutput()[p * 8].ToFloat(), 2048.f) << p;
}

// Every remainder path (HW 1 to 17: full tiles, r 5-7, 2-4, 1), lone and
// paired blocks (ocb 1 to 3) and every loop tail of the tiles (K 1 to 4).
template<typename T>
void RunTileCover() {
    constexpr int B = test::Conv2DNCScBPrecision<T>::kBlock;
    for (int hw = 1; hw <= 17; ++hw)
        for (int ocb = 1; ocb <= 3; ++ocb)
            for (int icb = 1; icb <= 4; ++icb)
                Tester<T>()
                    .Seed(hw * 100 + ocb * 10 + icb)
                    .Channels(icb * B - (icb > 1 ? 1 : 0), ocb * B - 1)
                    .Size(1, hw)
                    .Activation(hw % 2 == 0 ? 10 : 0)
                    .ExactChain()
                    .Test();
}

TEST(ArmCNNConv2DImplGEMM1x1, Fp32TileCoverGivesTheChainInEveryPath) {
    RunTileCover<float>();
}

TEST(ArmCNNConv2DImplGEMM1x1, Fp16TileCoverGivesTheChainInEveryPath) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunTileCover<Float16>();
}

// A group of one output channel: the fp32 reduction across channels (8 and
// 4 pixels in the lanes, then single pixels) gives every output the tiles'
// chain and +0 padding lanes, over the pixel remainders, partly filled input
// blocks (with finite padding-lane inputs), bias or none, ReLU and a block
// activation, groups, images, and two chunks continuing from dst.
TEST(ArmCNNConv2DImplGEMM1x1, Fp32OneOutputChannelIsTheChain) {
    for (int hw : {1, 3, 4, 7, 8, 13, 17, 36})
        for (int inC : {1, 4, 7, 16})
            for (int act : {0, 10, 13})
                Tester<float>()
                    .Seed(hw * 100 + inC * 10 + act)
                    .Channels(inC, 1)
                    .Size(1, hw)
                    .Bias(act != 10)
                    .Activation(act)
                    .PaddingLaneValue(2.5f)
                    .ExactChain()
                    .Test();
    Tester<float>().Batch(2).Channels(24, 2).Groups(2).Size(3, 5).Activation(10).ExactChain().Test();
    Tester<float>().Channels(4000, 1).Size(3, 4).Range(-0.25f, 0.25f).ExactChain().Test();
}

// icb 1000: two chunks of 500 blocks, the second adding onto dst; the chain
// is one chain over all 1000 blocks, so the split changes no bit. With a
// block activation (Sigmoid) it must run once, after the second chunk.
template<typename T>
void RunTwoChunks() {
    constexpr int B = test::Conv2DNCScBPrecision<T>::kBlock;
    typename Algorithm<T>::Impl const* seen = nullptr;
    for (int act : {0, 13}) {
        Tester<T>()
            .Channels(1000 * B, 2 * B + 3)
            .Size(3, 3)
            .Range(-0.25f, 0.25f)
            .Activation(act)
            .ExactChain()
            .Inspecting([&](const uarm::ImplArmCNNConv2D_NCScB<T, B>& impl) {
                seen = static_cast<typename Algorithm<T>::Impl const*>(&impl);
                EXPECT_EQ(seen->Blocking().chunkBlocks, 500);
            })
            .Test();
    }
}

TEST(ArmCNNConv2DImplGEMM1x1, Fp32TwoChunksGiveTheOneChunkSums) {
    RunTwoChunks<float>();
}

TEST(ArmCNNConv2DImplGEMM1x1, Fp16TwoChunksGiveTheOneChunkSums) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunTwoChunks<Float16>();
}

// The same outputs from 1, 2 and 4 threads (items of pixel ranges of one
// image and group), and from a run larger than Initialize saw.
template<typename T>
void RunThreads() {
    std::vector<T> single;
    for (int threads : {1, 2, 4}) {
        auto tester = Tester<T>();
        tester.Threads(threads)
            .Channels(40, 52)
            .Size(13, 11)
            .Activation(10)
            .ExactChain()
            .Inspecting([&](const uarm::ImplArmCNNConv2D_NCScB<T, test::Conv2DNCScBPrecision<T>::kBlock>& impl) {
                const auto& gemm = static_cast<const typename Algorithm<T>::Impl&>(impl);
                EXPECT_EQ(gemm.ThreadCount(), threads);
                // One image and group: the pixel ranges are cut for the threads.
                if (threads == 4) {
                    EXPECT_LE(gemm.Blocking().pixelTileCount, (143 / 8 + 1 + 3) / 4);
                }
            });
        tester.Test();
        if (threads == 1)
            single = tester.LastOutput();
        else
            EXPECT_TRUE(std::memcmp(single.data(), tester.LastOutput().data(), single.size() * sizeof(T)) == 0)
                << threads << " threads";
    }
    // Too little work for threads: one thread whatever the context says.
    Tester<T>()
        .Threads(4)
        .Channels(8, 8)
        .Size(2, 2)
        .Inspecting([](const uarm::ImplArmCNNConv2D_NCScB<T, test::Conv2DNCScBPrecision<T>::kBlock>& impl) {
            EXPECT_EQ(static_cast<const typename Algorithm<T>::Impl&>(impl).ThreadCount(), 1);
        })
        .Test();
    // Execute with more images and pixels than Initialize saw: the typical
    // blocking stays, the loops cover the run.
    for (int threads : {1, 4})
        Tester<T>()
            .Threads(threads)
            .Batch(3)
            .Channels(36, 28)
            .Size(15, 9)
            .TypicalSize(1, 2, 3)
            .ExactChain()
            .Test();
}

class ArmCNNConv2DImplGEMM1x1Threads : public test::ArmPPFourThreadTest {};

TEST_F(ArmCNNConv2DImplGEMM1x1Threads, Fp32SameBitsForAnyThreadCountAndLargerRuns) {
    RunThreads<float>();
}

TEST_F(ArmCNNConv2DImplGEMM1x1Threads, Fp16SameBitsForAnyThreadCountAndLargerRuns) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunThreads<Float16>();
}

// Finite values in the input's padding lanes meet zero weights: every
// non-zero sum keeps its bits. Output padding lanes hold f(0): 0 for ReLU,
// 0.5 for Sigmoid.
template<typename T>
void RunPaddingLanes() {
    for (int act : {10, 13}) {
        auto clean = Tester<T>();
        clean.Channels(6, 42).Size(3, 5).Activation(act).ExactChain().Test();
        auto dirty = Tester<T>();
        dirty.Channels(6, 42).Size(3, 5).Activation(act).PaddingLaneValue(-3.75f).ExactChain().Test();
        const auto& a = clean.LastOutput();
        const auto& b = dirty.LastOutput();
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i)
            if (static_cast<double>(a[i]) != 0.0) {
                ASSERT_EQ(static_cast<double>(a[i]), static_cast<double>(b[i])) << i;
            }
        // Lane 42 % B of the last block is padding.
        constexpr int B = test::Conv2DNCScBPrecision<T>::kBlock;
        const double want = act == 13 ? 0.5 : 0.0;
        EXPECT_NEAR(static_cast<double>(a[(42 / B) * 15 * B + 42 % B]), want, 1e-3);
    }
}

TEST(ArmCNNConv2DImplGEMM1x1, Fp32PaddingLanes) {
    RunPaddingLanes<float>();
}

TEST(ArmCNNConv2DImplGEMM1x1, Fp16PaddingLanes) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunPaddingLanes<Float16>();
}

// The block activations after the last chunk, over each finished tile: many
// output-block ranges (a long chunk leaves room for one pair per call), two
// groups, PReLU with one slope per channel (stride B per block) and with a
// shared one (stride 0), and a few other kinds.
template<typename T>
void RunBlockActivations() {
    struct Act {
        int kind;
        float alpha, beta;
        int weights;
    };
    const Act acts[] = {{9, 0.f, 0.f, 40}, {9, 0.f, 0.f, 1}, {1, 0.f, 0.f, 0}, {3, 0.2f, 0.5f, 0},
                        {13, 0.f, 0.f, 0}, {45, 0.f, 0.f, 0}, {11, 0.1f, 3.f, 0}};
    for (const Act& a : acts) {
        Tester<T>()
            .Channels(256 * test::Conv2DNCScBPrecision<T>::kBlock, 40)
            .Groups(2)
            .Size(3, 3)
            .Range(-0.2f, 0.2f)
            .Activation(a.kind, a.alpha, a.beta, a.weights)
            .ExactChain()
            .Inspecting([](const uarm::ImplArmCNNConv2D_NCScB<T, test::Conv2DNCScBPrecision<T>::kBlock>& impl) {
                EXPECT_EQ(static_cast<const typename Algorithm<T>::Impl&>(impl).Blocking().blockTileCount, 1);
            })
            .Test();
    }
}

TEST(ArmCNNConv2DImplGEMM1x1, Fp32BlockActivationsRunOncePerFinishedTile) {
    RunBlockActivations<float>();
}

TEST(ArmCNNConv2DImplGEMM1x1, Fp16BlockActivationsRunOncePerFinishedTile) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunBlockActivations<Float16>();
}

// The blocking: hand-computed from the cache sums (strict tests).
TEST(ArmCNNConv2DImplGEMM1x1, BlockingFollowsTheCacheBudgets) {
    struct BlockingCase {
        const char* name;
        uint64_t l1, l2;
        int elementSize, block, threads, groups, N, HW, icb, ocb;
        int chunkBlocks, blockTileCount, pixelTileCount;
    };
    const BlockingCase cases[] = {
        // kc 24: 1536 + 1280 n < 65536 for n = ceil(36 / 2) = 18;
        // 9984 m + 27648 < 2^20 gives m = 102 of m0 = 392.
        {"56x56 24->144", 65536, 1048576, 4, 4, 1, 1, 1, 3136, 6, 36, 6, 18, 102},
        // Equality fails: n = 18 needs 24576 < l1.
        // and with n = 17, 9472 m + 26112 < 2^20 gives m = 107.
        {"l1 exactly the n = 18 sum", 24576, 1048576, 4, 4, 1, 1, 1, 3136, 6, 36, 6, 17, 107},
        // Four threads, one image: m0 = ceil(392 / 4) = 98.
        {"four threads, one image", 65536, 1048576, 4, 4, 4, 1, 1, 3136, 6, 36, 6, 18, 98},
        // Ranges evened out over the threads: 112x112 16->64 (kc 16) at a
        // 512 KiB budget gives m = 111, 15 ranges on 4 threads; 16 ranges of
        // ceil(1568 / 16) = 98 tiles keep no core idle in the last round.
        {"four threads, ranges evened", 65536, 524288, 4, 4, 4, 1, 1, 12544, 4, 16, 4, 8, 98},
        // Three threads: 4 ranges of 102 become 6 of ceil(392 / 6) = 66.
        {"three threads, ranges evened", 65536, 1048576, 4, 4, 3, 1, 1, 3136, 6, 36, 6, 18, 66},
        // No thread count: as one thread (no division by zero).
        {"zero threads", 65536, 1048576, 4, 4, 0, 1, 1, 3136, 6, 36, 6, 18, 102},
        // Three images: t = ceil(4 / 3) = 2, m0 = 196, the budget gives 102;
        // the 12 ranges (a multiple of 4) are then made equal: 392 / 4 = 98
        // tiles each instead of three of 102 and one of 86.
        {"four threads, three images", 65536, 1048576, 4, 4, 4, 1, 3, 3136, 6, 36, 6, 18, 98},
        // Chunks: ceil(1000 / 512) = 2 of 500; 1025 gives 3 of 342.
        {"icb 1000", 65536, 1048576, 4, 4, 1, 1, 1, 64, 1000, 2, 500, 1, 8},
        {"icb 1025", 65536, 1048576, 4, 4, 1, 1, 1, 64, 1025, 2, 342, 1, 8},
        // No budget passes: one tile each.
        {"tiny caches", 100, 100, 4, 4, 1, 1, 1, 64, 4, 4, 4, 1, 1},
        {"no output blocks", 65536, 1048576, 4, 4, 1, 1, 1, 64, 4, 0, 4, 1, 8},
        // fp16: kc = 8 * 6 = 48: 2 (768 + 1024 n) < 65536 for n = 18;
        // 2 (384 m + 576 (8 m + 48)) = 9984 m + 55296 < 2^20: m = 99.
        {"fp16 56x56 48->288", 65536, 1048576, 2, 8, 1, 1, 1, 3136, 6, 36, 6, 18, 99},
        // A 1024x1024 image with a 512-block chunk: 4 (8 m 2048 + 16 (8 m + 2048))
        // = 66048 m + 131072 < 2^20 gives m = 13; in 32-bit products the sum
        // wraps negative at m0 = 131072 and would pass.
        {"large image, full chunk", 65536, 1048576, 4, 4, 1, 1, 1, 1048576, 512, 2, 512, 1, 13},
    };
    for (const BlockingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uarm::Conv2DImplGEMM1x1Blocking b = uarm::CalculateConv2DImplGEMM1x1Blocking(
            c.l1, c.l2, c.elementSize, c.block, c.threads, c.groups, c.N, c.HW, c.icb, c.ocb);
        EXPECT_EQ(b.tilePixels, 8);
        EXPECT_EQ(b.tileBlocks, 2);
        EXPECT_EQ(b.chunkBlocks, c.chunkBlocks);
        EXPECT_EQ(b.blockTileCount, c.blockTileCount);
        EXPECT_EQ(b.pixelTileCount, c.pixelTileCount);
    }
}

// One macro-kernel call on a tile inside a larger tensor (20 pixels, 5
// output blocks; the tile starts at block 2 and pixel 3) without bias: the
// sums continue from dst, and nothing outside the tile's pixels and blocks
// changes (the surroundings hold NaN, which any stray read would spread).
// K from 1 to 7 and 17 input blocks: every pass count and tail of the
// pipelined tiles (three blocks a pass for 8 x 2, two for the others) and
// the fp32 pair tiles' prefetch two blocks ahead (above 15).
template<typename T, int Act>
void RunMacroKernelTile() {
    using P = test::Conv2DNCScBPrecision<T>;
    constexpr int B = P::kBlock;
    constexpr int HW = 20, blocks = 5, maxK = 17;
    std::mt19937 rng(7);
    kova::test::UniformFloat dist(-1.f, 1.f);
    std::vector<T> src(static_cast<size_t>(maxK) * HW * B), weights(static_cast<size_t>(3) * maxK * B * B);
    for (T& v : src) v = P::Make(dist(rng));
    for (T& v : weights) v = P::Make(dist(rng));
    for (int K : {1, 2, 3, 4, 5, 6, 7, maxK})
    for (int n = 1; n <= 17; ++n) {
        for (int M = 1; M <= 3; ++M) {
            SCOPED_TRACE(::testing::Message() << "pixels " << n << ", blocks " << M << ", K " << K << ", act " << Act);
            const int pxBegin = 3, obBegin = 2;
            test::GuardedBuffer<T> dst(static_cast<size_t>(blocks) * HW * B, P::Make(NAN));
            std::vector<T> want(dst.size(), P::Make(NAN));
            for (int j = obBegin; j < obBegin + M; ++j)
                for (int p = pxBegin; p < pxBegin + n; ++p)
                    for (int l = 0; l < B; ++l) {
                        const size_t at = (static_cast<size_t>(j) * HW + p) * B + l;
                        dst[at] = P::Make(dist(rng));
                        // Pairs from obBegin, then the lone block.
                        const int jj = j - obBegin, pair = jj / 2, inPair = jj % 2;
                        const bool lone = pair * 2 + 1 >= M && M % 2 == 1 && jj == M - 1;
                        const size_t base = static_cast<size_t>(pair) * 2 * K * B * B;
                        T acc = dst[at];
                        for (int k = 0; k < K; ++k)
                            for (int i = 0; i < B; ++i) {
                                const T w = lone ? weights[base + (static_cast<size_t>(k) * B + i) * B + l]
                                                 : weights[base + ((static_cast<size_t>(k) * B + i) * 2 + inPair) * B + l];
                                acc = P::Fma(w, src[(static_cast<size_t>(k) * HW + p) * B + i], acc);
                            }
                        if (Act == 10 && !(P::Value(acc) > 0) && !std::isnan(P::Value(acc))) acc = P::Make(0.f);
                        want[at] = acc;
                    }
            Algorithm<T>::MacroKernel::template InvokeImpl<Algorithm<T>::kTag, Act>(
                HW, pxBegin, pxBegin + n, obBegin, obBegin + M, 0, K, nullptr, weights.data(),
                src.data() + static_cast<size_t>(pxBegin) * B, dst.data() + (static_cast<size_t>(obBegin) * HW + pxBegin) * B);
            ASSERT_TRUE(dst.GuardsIntact("dst"));
            for (size_t i = 0; i < dst.size(); ++i)
                ASSERT_EQ(P::Bits(dst[i]), P::Bits(want[i])) << "element " << i << " (block " << i / B / HW
                                                            << ", pixel " << i / B % HW << ")";
        }
    }
}

TEST(ArmCNNConv2DImplGEMM1x1, Fp32MacroKernelWritesOnlyItsTile) {
    RunMacroKernelTile<float, 0>();
    RunMacroKernelTile<float, 10>();
}

TEST(ArmCNNConv2DImplGEMM1x1, Fp16MacroKernelWritesOnlyItsTile) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunMacroKernelTile<Float16, 0>();
    RunMacroKernelTile<Float16, 10>();
}

// ReLU in the store: negative sums and -0.0 become +0.0, NaN stays NaN; act 0
// keeps the signs. Zero weights and negative inputs keep the start values
// (w * x = -0 adds nothing, even to -0).
template<typename T>
void RunReLUSigns() {
    using P = test::Conv2DNCScBPrecision<T>;
    constexpr int B = P::kBlock;
    const float starts[] = {-0.f, -1.f, NAN, 2.f, 0.f, -3.f, 1e-3f, -1e-3f};
    std::vector<T> src(static_cast<size_t>(B) * 8, P::Make(-1.f)), weights(static_cast<size_t>(B) * B, P::Make(0.f));
    for (bool relu : {false, true}) {
        std::vector<T> dst(static_cast<size_t>(B) * 8);
        for (int p = 0; p < 8; ++p)
            for (int l = 0; l < B; ++l) dst[p * B + l] = P::Make(starts[(p + l) % 8]);
        if (relu)
            Algorithm<T>::MacroKernel::template InvokeImpl<Algorithm<T>::kTag, 10>(8, 0, 8, 0, 1, 1, 2, nullptr, weights.data(),
                                                                               src.data(), dst.data());
        else
            Algorithm<T>::MacroKernel::template InvokeImpl<Algorithm<T>::kTag, 0>(8, 0, 8, 0, 1, 1, 2, nullptr, weights.data(),
                                                                              src.data(), dst.data());
        for (int p = 0; p < 8; ++p)
            for (int l = 0; l < B; ++l) {
                const float s = starts[(p + l) % 8];
                const double got = P::Value(dst[p * B + l]);
                if (std::isnan(s)) {
                    EXPECT_TRUE(std::isnan(got));
                } else if (relu && !(s > 0)) {
                    EXPECT_EQ(P::Bits(dst[p * B + l]), P::Bits(P::Make(0.f))) << s; // +0, not -0
                } else {
                    EXPECT_EQ(P::Bits(dst[p * B + l]), P::Bits(P::Make(s))) << s;
                }
            }
    }
}

TEST(ArmCNNConv2DImplGEMM1x1, Fp32ReLUTurnsNegativesAndMinusZeroToPlusZero) {
    RunReLUSigns<float>();
}

TEST(ArmCNNConv2DImplGEMM1x1, Fp16ReLUTurnsNegativesAndMinusZeroToPlusZero) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunReLUSigns<Float16>();
}

// Execute takes no scratch: an execution context without allocators would
// end the process at the first request.
template<typename T>
void RunWithoutScratch() {
    using P = test::Conv2DNCScBPrecision<T>;
    constexpr int B = P::kBlock;
    typename Algorithm<T>::Impl impl;
    // 16 channels in 16 / B blocks of 64 pixels.
    std::vector<T> weights(16 * 16, P::Make(0.5f)), src(16 * 64, P::Make(1.f)), dst(16 * 64);
    impl.mIcpg = impl.mOcpg = 16;
    impl.mIb = impl.mOb = B;
    impl.mKh = impl.mKw = impl.mSh = impl.mSw = impl.mDh = impl.mDw = 1;
    impl.mGroups = 1;
    impl.mpWeights = weights.data();
    test::ArmPPContexts contexts(1, P::kFeatures);
    ASSERT_TRUE(impl.Initialize(contexts.creation, 1, 8, 8, 8, 8, 0, 0, 0, 0));
    uarm::ExecutionContext bare;
    ASSERT_TRUE(impl.Execute(bare, 1, 8, 8, 8, 8, 0, 0, 0, 0, src.data(), dst.data()));
    EXPECT_EQ(P::Value(dst[0]), 8.0);

    // A configuration without a thread count (and without allocators): one
    // thread, and a blocking that divides by no zero.
    uarm::CreationContext noThreads;
    noThreads.mDeviceConfig = contexts.creation.mDeviceConfig;
    noThreads.mDeviceConfig.mThreadCount = 0;
    ASSERT_TRUE(impl.Initialize(noThreads, 1, 8, 8, 8, 8, 0, 0, 0, 0));
    EXPECT_EQ(impl.ThreadCount(), 1);
    std::fill(dst.begin(), dst.end(), P::Make(0.f));
    ASSERT_TRUE(impl.Execute(bare, 1, 8, 8, 8, 8, 0, 0, 0, 0, src.data(), dst.data()));
    EXPECT_EQ(P::Value(dst[16 * 64 - 1]), 8.0);
}

TEST(ArmCNNConv2DImplGEMM1x1, Fp32ExecuteTakesNoScratch) {
    RunWithoutScratch<float>();
}

TEST(ArmCNNConv2DImplGEMM1x1, Fp16ExecuteTakesNoScratch) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunWithoutScratch<Float16>();
}

// The checks that end the process, with the texts a user sees.
template<typename T>
void InitializeWith(int kh, int kw, int sh, int sw, int padT, int padL, int block, int actKind) {
    using P = test::Conv2DNCScBPrecision<T>;
    typename Algorithm<T>::Impl impl;
    std::vector<T> weights(static_cast<size_t>(kh) * kw * 8 * 8, P::Make(1.f));
    impl.mIcpg = impl.mOcpg = 8;
    impl.mIb = impl.mOb = block;
    impl.mKh = kh;
    impl.mKw = kw;
    impl.mSh = sh;
    impl.mSw = sw;
    impl.mDh = impl.mDw = 1;
    impl.mGroups = 1;
    impl.mpWeights = weights.data();
    impl.mActKind = actKind;
    test::ArmPPContexts contexts(1, P::kFeatures);
    impl.Initialize(contexts.creation, 1, 4, 4, 4, 4, padT, 0, padL, 0);
}

template<typename T>
void ExecuteWithOutputSize(int outH, int outW, int threads) {
    using P = test::Conv2DNCScBPrecision<T>;
    constexpr int B = P::kBlock;
    typename Algorithm<T>::Impl impl;
    std::vector<T> weights(64 * 64, P::Make(1.f)), src(static_cast<size_t>(8) * 32 * 32 * B),
        dst(static_cast<size_t>(8) * 32 * 32 * B);
    impl.mIcpg = impl.mOcpg = 64;
    impl.mIb = impl.mOb = B;
    impl.mKh = impl.mKw = impl.mSh = impl.mSw = impl.mDh = impl.mDw = 1;
    impl.mGroups = 1;
    impl.mpWeights = weights.data();
    test::ArmPPContexts contexts(threads, P::kFeatures);
    impl.Initialize(contexts.creation, 1, 16, 16, 16, 16, 0, 0, 0, 0);
    impl.Execute(contexts.execution, 1, 16, 16, outH, outW, 0, 0, 0, 0, src.data(), dst.data());
}

template<typename T>
void RunDeathTests() {
    constexpr int B = test::Conv2DNCScBPrecision<T>::kBlock;
    KV_EXPECT_CHECK_FAILURE(InitializeWith<T>(3, 1, 1, 1, 0, 0, B, 0), "kh == 1 && sh == 1 && typicalPadT == 0");
    KV_EXPECT_CHECK_FAILURE(InitializeWith<T>(1, 1, 2, 1, 0, 0, B, 0), "kh == 1 && sh == 1 && typicalPadT == 0");
    KV_EXPECT_CHECK_FAILURE(InitializeWith<T>(1, 1, 1, 1, 1, 0, B, 0), "kh == 1 && sh == 1 && typicalPadT == 0");
    KV_EXPECT_CHECK_FAILURE(InitializeWith<T>(1, 3, 1, 1, 0, 0, B, 0), "kw == 1 && sw == 1 && typicalPadL == 0");
    KV_EXPECT_CHECK_FAILURE(InitializeWith<T>(1, 1, 1, 2, 0, 0, B, 0), "kw == 1 && sw == 1 && typicalPadL == 0");
    KV_EXPECT_CHECK_FAILURE(InitializeWith<T>(1, 1, 1, 1, 0, 1, B, 0), "kw == 1 && sw == 1 && typicalPadL == 0");
    KV_EXPECT_CHECK_FAILURE(InitializeWith<T>(1, 1, 1, 1, 0, 0, B == 4 ? 8 : 4, 0), "ib == ib_ && ob == ob_");
    KV_EXPECT_CHECK_FAILURE(InitializeWith<T>(1, 1, 1, 1, 0, 0, B, 21), "false");
    KV_EXPECT_CHECK_FAILURE(InitializeWith<T>(1, 1, 1, 1, 0, 0, B, 43), "false");
    // Sequential and parallel paths both check the sizes.
    KV_EXPECT_CHECK_FAILURE(ExecuteWithOutputSize<T>(15, 16, 1), "oh == ih && ow == iw");
    KV_EXPECT_CHECK_FAILURE(ExecuteWithOutputSize<T>(16, 17, 4), "oh == ih && ow == iw");
}

class ArmCNNConv2DImplGEMM1x1DeathTest : public test::ArmPPFourThreadTest {};

TEST_F(ArmCNNConv2DImplGEMM1x1DeathTest, Fp32ChecksEndTheProcess) {
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RunDeathTests<float>();
}

TEST_F(ArmCNNConv2DImplGEMM1x1DeathTest, Fp16ChecksEndTheProcess) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RunDeathTests<Float16>();
}

} // namespace arm_cnn_conv2d_impl_gemm1x1_test
} // namespace kova
