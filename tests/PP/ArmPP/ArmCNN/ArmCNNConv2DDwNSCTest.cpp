// The channel-last fp32 depthwise convolution through Initialize and
// Execute: every output bit for bit against the scalar std::fma model in the
// kernels' orders and against RefCnnConv2D (Conv2DNSCTester), over the
// kernel paths (tiled 3x3 at stride 1 and 2, generic shapes, the scalar
// channel tail), the block planning, the fused activations and the thread
// counts.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "Conv2DNSCTester.h"
#include "Support/KvTestCheck.h"

namespace kova {
namespace arm_cnn_conv2d_dw_nsc_test {

using test::Conv2DNSCTester;
using test::SameBits;
using uarm::fp32::ImplArmCNNConv2D_Dw_NSC;

struct Case {
    const char* name;
    int N, ih, iw, g;
    int kh, kw, sh, sw, dh, dw;
    int padT, padB, padL, padR;
};

Conv2DNSCTester TesterOf(const Case& c) {
    Conv2DNSCTester t;
    t.Input(c.N, c.ih, c.iw)
        .Channels(c.g)
        .Kernel(c.kh, c.kw)
        .Stride(c.sh, c.sw)
        .Dilation(c.dh, c.dw)
        .Pads(c.padT, c.padB, c.padL, c.padR);
    return t;
}

// Output index of (n, y, x, c).
size_t At(const test::DwGeometry& s, int n, int y, int x, int c) {
    return ((size_t(n) * s.OutH() + y) * s.OutW() + x) * s.g + c;
}

// The kernel paths: which channels the row kernels and the scalar kernel
// take, the column runs a block splits into, the pass heights, and the
// shapes only the generic kernels take.
TEST(ArmCNNConv2DDwNSC, PathsMatchModelAndReference) {
    // clang-format off
    const Case cases[] = {
        // name                          N  ih  iw  g  kh kw sh sw dh dw  T  B  L  R
        {"g 3: all scalar",              1, 7,  9,  3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"g 6: 4 row-kernel + 2 scalar", 1, 7,  9,  6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"g 6 generic 5x5",              1, 7,  9,  6, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2},
        {"block of 8 columns",           1, 5,  8,  8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"block of 9 columns",           1, 5,  9,  8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"block of 9 columns unpadded",  1, 5, 11,  8, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0},
        {"iw 1, padL 20, ow 19",         1, 4,  1,  8, 3, 3, 1, 1, 1, 1, 1, 1, 20, 0},
        {"oh 4: 3-row + 1-row pass",     1, 4, 12,  4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"oh 4 generic",                 1, 4, 12,  4, 3, 5, 1, 1, 1, 1, 1, 1, 2, 2},
        {"3x3 s2, even pads",            2, 9, 11, 12, 3, 3, 2, 2, 1, 1, 0, 0, 0, 0},
        {"3x3 s2, odd pads",             1, 9, 12,  8, 3, 3, 2, 2, 1, 1, 1, 1, 1, 0},
        {"3x3 s2, 2 output columns",     1, 5,  4,  4, 3, 3, 2, 2, 1, 1, 1, 0, 1, 0},
        {"3x3 s2 narrow + tail",         1, 6,  9,  5, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1},
        {"3x3 s2 odd sizes, ow 11",      1, 13, 23, 12, 3, 3, 2, 2, 1, 1, 1, 0, 1, 0},
        {"3x3 s2 odd sizes, ow 15",      1, 11, 29,  8, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1},
        {"sh 1, sw 2: generic",          1, 8, 13,  8, 3, 3, 1, 2, 1, 1, 1, 1, 1, 1},
        {"dilation 2: generic",          1, 9, 12,  8, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2},
        {"s2 dilation 2: generic",       1, 9, 12,  8, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2},
        {"5x5 s2 generic",               1, 11, 14, 10, 5, 5, 2, 2, 1, 1, 2, 2, 2, 2},
        {"5x5 14x14: 2-column borders",  1, 14, 14, 12, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2},
        {"5x5 dilation 2 borders",       1, 9, 11,  8, 5, 5, 1, 1, 2, 2, 4, 3, 4, 5},
        {"5x5 columns in the padding",   1, 3,  3,  8, 5, 5, 1, 1, 1, 1, 6, 6, 6, 6},
        {"64x64 mask walk",              1, 64, 66, 4, 64, 64, 1, 1, 1, 1, 1, 1, 1, 1},
        {"65x1 per-tap walk",            1, 66, 5,  4, 65, 1, 1, 1, 1, 1, 1, 1, 0, 0},
        {"1x65 per-tap walk",            1, 3, 66,  5, 1, 65, 1, 1, 1, 1, 0, 0, 1, 1},
        {"1x1",                          1, 3,  5, 13, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
        {"windows wholly in the padding", 1, 3, 3,  8, 3, 3, 1, 1, 1, 1, 5, 5, 5, 5},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int kind : {0, 10})
            for (int threads : {1, 2}) TesterOf(c).Activation(kind).Threads(threads).Test();
    }
}

// Without a bias the kernels add zeros; an output whose window lies wholly
// in the padding is the activated bias.
TEST(ArmCNNConv2DDwNSC, WithoutBiasAndAllPadding) {
    const Case c{"padding", 1, 2, 2, 6, 3, 3, 1, 1, 1, 1, 4, 4, 4, 4};
    const auto r = TesterOf(c).Bias(false).Activation(10).Test();
    const test::DwGeometry s = TesterOf(c).Geometry();
    for (int c2 = 0; c2 < 6; ++c2) EXPECT_TRUE(SameBits(r.output[At(s, 0, 0, 0, c2)], 0.0f));
}

// Execute with other sizes and pads than Initialize planned for: the
// convolution of the new sizes, with the old blocking.
TEST(ArmCNNConv2DDwNSC, OtherExecuteSizesKeepTheBlocking) {
    struct RunCase {
        Case plan;
        int N, ih, iw, padT, padB, padL, padR;
    };
    const RunCase cases[] = {
        {{"3x3 s1", 1, 32, 32, 40, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 2, 13, 37, 0, 2, 1, 0},
        {{"3x3 s2", 1, 32, 32, 40, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, 1, 21, 9, 1, 0, 0, 1},
        {{"5x5", 1, 8, 8, 6, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2}, 2, 30, 31, 1, 1, 3, 0},
        // Planned for an empty output: the blocks still cover at least one
        // row, column and channel, so the later run ends.
        {{"planned 0x0", 1, 2, 2, 6, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0}, 1, 5, 6, 1, 1, 1, 1},
    };
    for (const RunCase& rc : cases) {
        SCOPED_TRACE(rc.plan.name);
        for (int threads : {1, 2}) {
            const auto planned = TesterOf(rc.plan).Threads(threads).Test();
            const auto run = TesterOf(rc.plan)
                                 .Threads(threads)
                                 .RunInput(rc.N, rc.ih, rc.iw, rc.padT, rc.padB, rc.padL, rc.padR)
                                 .Test();
            EXPECT_EQ(run.threads, planned.threads);
            EXPECT_EQ(run.blockH, planned.blockH);
            EXPECT_EQ(run.blockW, planned.blockW);
            EXPECT_EQ(run.blockC, planned.blockC);
        }
    }
}

// The blocking: g 40 on two threads works in channel chunks of 16 (one
// cache line of floats) and blocks of 32 + 8, 16 + 16 + 8 or one of 40 as
// the first-level budget (64 KiB) allows; rows in multiples of the 3-row pass
// so that one image gives at least two blocks. One thread: one block per
// image.
TEST(ArmCNNConv2DDwNSC, BlockingForTheCacheAndThreads) {
    struct BlockCase {
        Case c;
        int threads;
        int blockH, blockW, blockC;
    };
    const BlockCase cases[] = {
        // 16 columns of 48 pixels fit at 32 channels (62592 B), the rows drop to one pass.
        {{"16x16", 1, 16, 16, 40, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 2, 3, 16, 32},
        // 33 columns; 32 channels no longer fit (127872 B), 16 do.
        {{"40x40", 1, 40, 40, 40, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 2, 3, 33, 16},
        // 16x16 taps: not even 16 channels of one column fit, one block of 40.
        {{"16x16 filter", 1, 8, 8, 40, 16, 16, 1, 1, 1, 1, 7, 8, 7, 8}, 2, 8, 8, 40},
        {{"one thread", 2, 40, 40, 40, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 1, 40, 40, 40},
        // Too little traffic for threads (the memory-bound test fails).
        {{"small", 1, 4, 4, 40, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 2, 4, 4, 40},
    };
    for (const BlockCase& bc : cases) {
        SCOPED_TRACE(bc.c.name);
        const auto r = TesterOf(bc.c).Threads(bc.threads).Test();
        EXPECT_EQ(r.threads, bc.c.ih == 4 ? 1 : bc.threads);
        EXPECT_EQ(r.blockH, bc.blockH);
        EXPECT_EQ(r.blockW, bc.blockW);
        EXPECT_EQ(r.blockC, bc.blockC);
    }
}

// Twelve macro kernels: three shapes for each fused kind.
TEST(ArmCNNConv2DDwNSC, MacroKernelByKindAndShape) {
    struct Shape {
        int kh, kw, sh, sw, dh, dw;
        std::array<int, 4> chosen; // kh, kw, sh, sw of the template (0: generic)
    };
    const Shape shapes[] = {
        {3, 3, 1, 1, 1, 1, {3, 3, 1, 1}}, {3, 3, 2, 2, 1, 1, {3, 3, 2, 2}}, {3, 3, 1, 2, 1, 1, {0, 0, 0, 0}},
        {3, 3, 2, 2, 2, 2, {0, 0, 0, 0}}, {3, 3, 3, 3, 1, 1, {0, 0, 0, 0}}, {5, 5, 1, 1, 1, 1, {0, 0, 0, 0}},
        {3, 1, 1, 1, 1, 1, {0, 0, 0, 0}},
    };
    for (int kind : {0, 10, 11, 9})
        for (const Shape& s : shapes) {
            SCOPED_TRACE(::testing::Message() << "kind " << kind << ", " << s.kh << "x" << s.kw << " s" << s.sh << "x"
                                              << s.sw << " d" << s.dh);
            const Case c{"", 1, 7, 7, 4, s.kh, s.kw, s.sh, s.sw, s.dh, s.dw, 1, 1, 1, 1};
            const auto r = TesterOf(c).Activation(kind, 0.1f, 6.0f).Slopes(kind == 9 ? 1 : 0).Test();
            const bool tiled = s.chosen[0] == 3;
            const std::array<int, 7> want = {s.chosen[0], s.chosen[1],   kind,         s.chosen[2],
                                             s.chosen[3], tiled ? 1 : 0, tiled ? 1 : 0};
            EXPECT_EQ(r.macroKernel, want);
        }
}

// Activations: ReLU, ReLUN, PReLU fused in every kernel; other kinds refused.
TEST(ArmCNNConv2DDwNSC, ActivationsInEveryKernel) {
    const Case shapes[] = {
        {"tiled s1", 1, 7, 10, 6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"tiled s2", 1, 7, 10, 6, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1},
        {"generic", 1, 7, 10, 6, 3, 5, 1, 1, 1, 1, 1, 1, 2, 2},
    };
    for (const Case& c : shapes) {
        SCOPED_TRACE(c.name);
        TesterOf(c).Range(-2.f, 2.f).Activation(10).Test();
        TesterOf(c).Range(-2.f, 2.f).Activation(11, 0.1f, 0.5f).Test();
        TesterOf(c).Range(-2.f, 2.f).Activation(11, 0.3f, -0.25f).Test(); // constB below zero
        TesterOf(c).Range(-2.f, 2.f).Activation(9).Slopes(1).Test();
        TesterOf(c).Range(-2.f, 2.f).Activation(9).Slopes(6).Test();
    }
}

// ReLUN (0.1, 6) on sums of -1, 3 and 8, through a 1x1 filter (generic), a
// 3x3 filter with only its centre set (tiled) and the scalar channels.
TEST(ArmCNNConv2DDwNSC, ReLUNValues) {
    for (int k : {1, 3}) {
        SCOPED_TRACE(::testing::Message() << k << "x" << k);
        const Case c{"", 1, 1, 3, 6, k, k, 1, 1, 1, 1, k / 2, k / 2, k / 2, k / 2};
        const auto r =
            TesterOf(c)
                .Bias(false)
                .Activation(11, 0.1f, 6.0f)
                .Edit([k](std::vector<float>& src, std::vector<float>& w, std::vector<float>&, std::vector<float>&) {
                    const float values[3] = {-1.0f, 3.0f, 8.0f};
                    for (int x = 0; x < 3; ++x)
                        for (int ch = 0; ch < 6; ++ch) src[size_t(x) * 6 + ch] = values[x];
                    for (float& v : w) v = 0.0f;
                    const int centre = (k / 2) * k + k / 2;
                    for (int ch = 0; ch < 6; ++ch) w[size_t(centre) * 6 + ch] = 1.0f;
                })
                .Test();
        for (int ch = 0; ch < 6; ++ch) {
            EXPECT_EQ(r.output[0 * 6 + ch], -1.0f * 0.1f) << "channel " << ch;
            EXPECT_EQ(r.output[1 * 6 + ch], 3.0f) << "channel " << ch;
            EXPECT_EQ(r.output[2 * 6 + ch], 6.0f) << "channel " << ch;
        }
    }
}

// ReLU of a -0 sum is +0 everywhere, and a NaN sum stays NaN wherever its
// channel lies: in a vector group (channels 0-3) or the scalar tail (4-5).
TEST(ArmCNNConv2DDwNSC, ReLUSignedZeroAndNaN) {
    const Case shapes[] = {
        {"tiled", 1, 3, 4, 6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"generic", 1, 3, 4, 6, 3, 2, 1, 1, 1, 1, 1, 1, 1, 0},
    };
    for (const Case& c : shapes) {
        SCOPED_TRACE(c.name);
        // Bias -0, weights negative, input +0: every product -0, the sum -0.
        const auto zero = TesterOf(c)
                              .Activation(10)
                              .Edit([](std::vector<float>& src, std::vector<float>& w, std::vector<float>& bias,
                                       std::vector<float>&) {
                                  for (float& v : src) v = 0.0f;
                                  for (float& v : w) v = -std::fabs(v) - 0.5f;
                                  for (float& v : bias) v = -0.0f;
                              })
                              .Test();
        for (float v : zero.output) EXPECT_TRUE(SameBits(v, 0.0f)) << v;
        // A NaN input at (1, 1): every output whose window covers it.
        const auto nan =
            TesterOf(c)
                .Activation(10)
                .Edit([](std::vector<float>& src, std::vector<float>&, std::vector<float>&, std::vector<float>&) {
                    for (int ch = 0; ch < 6; ++ch) src[(size_t(1) * 4 + 1) * 6 + ch] = std::nanf("");
                })
                .Test();
        const test::DwGeometry s = TesterOf(c).Geometry();
        for (int ch = 0; ch < 6; ++ch) {
            const float v = nan.output[At(s, 0, 1, 1, ch)];
            EXPECT_TRUE(std::isnan(v)) << "channel " << ch << (ch < 4 ? " (vector)" : " (scalar tail)") << ": " << v;
        }
    }
}

// Outside taps: the tiled kernels multiply them by zero (an infinite weight
// there gives NaN), the generic kernels skip them.
TEST(ArmCNNConv2DDwNSC, OutsideTapsMultipliedOrSkipped) {
    const Case shapes[] = {
        {"tiled s1", 1, 4, 5, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"tiled s2", 1, 5, 5, 8, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1},
        {"generic", 1, 4, 5, 8, 3, 3, 1, 2, 1, 1, 1, 1, 1, 1},
    };
    for (const Case& c : shapes) {
        SCOPED_TRACE(c.name);
        const auto r = TesterOf(c)
                           .Edit([](std::vector<float>&, std::vector<float>& w, std::vector<float>&,
                                    std::vector<float>&) { w[0] = INFINITY; }) // tap (0, 0), channel 0
                           .Test();
        const test::DwGeometry s = TesterOf(c).Geometry();
        // Output (0, 0): tap (0, 0) reads input (-1, -1).
        const float corner = r.output[At(s, 0, 0, 0, 0)];
        if (s.Tiled())
            EXPECT_TRUE(std::isnan(corner)) << corner;
        else
            EXPECT_TRUE(std::isfinite(corner)) << corner;
        EXPECT_TRUE(std::isinf(r.output[At(s, 0, 1, 1, 0)]));
    }
}

// PReLU slopes follow the absolute channel, also in channel blocks that
// start at 16 or 32 (g 40 on two threads).
TEST(ArmCNNConv2DDwNSC, PReLUSlopesByAbsoluteChannel) {
    const Case cases[] = {
        {"blocks 32 + 8", 1, 16, 16, 40, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"blocks 16 + 16 + 8", 1, 40, 40, 40, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"generic, blocks of 16", 1, 40, 40, 40, 3, 1, 1, 1, 1, 1, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int slopes : {1, 40}) {
            const auto r = TesterOf(c).Range(-2.f, 1.f).Threads(2).Activation(9).Slopes(slopes).Test();
            EXPECT_LT(r.blockC, 40);
        }
    }
}

// Kinds the kernels do not fuse are refused (the front end then runs the
// activation as a stage of its own).
TEST(ArmCNNConv2DDwNSC, UnfusedKindsRefused) {
    const Case c{"", 1, 5, 5, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    for (int kind : {13, 45, 1, 12}) TesterOf(c).Activation(kind).ExpectInitialize(false).Test();
}

// PReLU without a slope is refused: the kernels read the slopes without a
// test, so it would read through a null pointer.
TEST(ArmCNNConv2DDwNSC, PReLUWithoutSlopeRefused) {
    const Case c{"", 1, 5, 5, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    TesterOf(c).Activation(9).Slopes(0).ExpectInitialize(false).Test();
}

// 1, 2 and 4 threads give the same bits.
class ArmCNNConv2DDwNSCThreads : public test::ArmPPFourThreadTest {};

TEST_F(ArmCNNConv2DDwNSCThreads, SameBitsForAnyThreadCount) {
    const Case cases[] = {
        {"3x3 s1", 2, 20, 23, 40, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"3x3 s2", 2, 21, 20, 37, 3, 3, 2, 2, 1, 1, 1, 0, 1, 0},
        {"5x5", 1, 20, 20, 42, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto one = TesterOf(c).Activation(10).Threads(1).Test();
        for (int threads : {2, 4}) {
            const auto many = TesterOf(c).Activation(10).Threads(threads).Test();
            EXPECT_GT(many.threads, 1);
            ASSERT_EQ(many.output.size(), one.output.size());
            size_t differing = 0;
            for (size_t i = 0; i < one.output.size(); ++i) differing += !SameBits(one.output[i], many.output[i]);
            EXPECT_EQ(differing, 0u) << threads << " threads";
        }
    }
}

// The base's fields in the order the front end writes them.
TEST(ArmCNNConv2DNSCBase, FieldsInOrder) {
    ImplArmCNNConv2D_Dw_NSC impl;
    const char* fields[] = {reinterpret_cast<const char*>(&impl.mIcpg),
                            reinterpret_cast<const char*>(&impl.mOcpg),
                            reinterpret_cast<const char*>(&impl.mKh),
                            reinterpret_cast<const char*>(&impl.mKw),
                            reinterpret_cast<const char*>(&impl.mSh),
                            reinterpret_cast<const char*>(&impl.mSw),
                            reinterpret_cast<const char*>(&impl.mDh),
                            reinterpret_cast<const char*>(&impl.mDw),
                            reinterpret_cast<const char*>(&impl.mGroups),
                            reinterpret_cast<const char*>(&impl.mpWeights),
                            reinterpret_cast<const char*>(&impl.mHasBias),
                            reinterpret_cast<const char*>(&impl.mpBias),
                            reinterpret_cast<const char*>(&impl.mActivationKind),
                            reinterpret_cast<const char*>(&impl.mConstA),
                            reinterpret_cast<const char*>(&impl.mConstB),
                            reinterpret_cast<const char*>(&impl.mActWeightCount),
                            reinterpret_cast<const char*>(&impl.mpActWeight)};
    for (size_t i = 1; i < sizeof(fields) / sizeof(fields[0]); ++i) EXPECT_LT(fields[i - 1], fields[i]) << i;
}

using ArmCNNConv2DDwNSCDeathTest = ::testing::Test;

TEST(ArmCNNConv2DDwNSCDeathTest, SlopeCountOtherThanOneOrG) {
    const Case c{"", 1, 5, 5, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    KV_EXPECT_CHECK_FAILURE(TesterOf(c).Activation(9).Slopes(3).Test(), "actWeightCount == g");
}

TEST(ArmCNNConv2DDwNSCDeathTest, ExecuteWithoutScratchAllocator) {
    std::vector<float> w(9 * 4, 1.0f), src(4 * 4 * 4, 1.0f), dst(4 * 4 * 4);
    ImplArmCNNConv2D_Dw_NSC impl;
    impl.mIcpg = impl.mOcpg = 1;
    impl.mKh = impl.mKw = 3;
    impl.mSh = impl.mSw = impl.mDh = impl.mDw = 1;
    impl.mGroups = 4;
    impl.mpWeights = w.data();
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    ASSERT_TRUE(impl.Initialize(contexts.creation, 1, 4, 4, 4, 4, 1, 1, 1, 1));
    uarm::ExecutionContext empty;
    KV_EXPECT_CHECK_FAILURE(impl.Execute(empty, 1, 4, 4, 4, 4, 1, 1, 1, 1, src.data(), dst.data()),
                            "tid >= 0 && tid < GetMaxThreadCount()");
}

// Execute after a refused Initialize ends in a fatal check instead of a call
// through a null kernel.
TEST(ArmCNNConv2DDwNSCDeathTest, ExecuteAfterRefusal) {
    std::vector<float> w(9 * 4, 1.0f), src(4 * 4 * 4, 1.0f), dst(4 * 4 * 4);
    ImplArmCNNConv2D_Dw_NSC impl;
    test::DwGeometry s;
    s.g = 4;
    test::FillBaseFields(impl, 1, 1, s, 4, w.data(), nullptr, {13, 0.f, 0.f}, 0, nullptr);
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    ASSERT_FALSE(impl.Initialize(contexts.creation, 1, 4, 4, 2, 2, 0, 0, 0, 0));
    KV_EXPECT_CHECK_FAILURE(impl.Execute(contexts.execution, 1, 4, 4, 2, 2, 0, 0, 0, 0, src.data(), dst.data()),
                            "macroKernel != nullptr");
}

} // namespace arm_cnn_conv2d_dw_nsc_test
} // namespace kova
