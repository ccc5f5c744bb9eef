// The channel-last fp32 explicit-GEMM convolution through Initialize and
// Execute (Conv2DExplGEMMNSCTester): every output against RefCnnConv2D and,
// where the products run on the blocked fp32 GEMM, bit for bit against the
// (bias, ky, kx, ic) chain; over the direct and panel paths, groups, the
// panel row stride, the activation kinds and slopes, the weight copies and
// the scratch panel.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "Conv2DExplGEMMNSCTester.h"
#include "Support/KvTestCheck.h"

namespace kova {
namespace arm_cnn_conv2d_expl_gemm_nsc_test {

using test::Conv2DExplGEMMNSCTester;
using test::ConvNSCGeometry;
using uarm::fp32::ImplArmCNNConv2D_ExplGEMM_NSC;

struct ConvCase {
    const char* name;
    int N, ih, iw, g, icpg, ocpg;
    int kh, kw, sh, sw, dh, dw;
    int padT, padB, padL, padR;
};

Conv2DExplGEMMNSCTester TesterOf(const ConvCase& c) {
    Conv2DExplGEMMNSCTester t;
    t.Input(c.N, c.ih, c.iw)
        .Groups(c.g, c.icpg, c.ocpg)
        .Kernel(c.kh, c.kw)
        .Stride(c.sh, c.sw)
        .Dilation(c.dh, c.dw)
        .Pads(c.padT, c.padB, c.padL, c.padR);
    return t;
}

// Output index of (n, y, x, oc).
size_t At(const ConvNSCGeometry& s, int n, int y, int x, int oc) {
    return ((size_t(n) * s.OutH() + y) * s.OutW() + x) * s.OutC() + oc;
}

// The direct path (1x1, stride 1, no padding) and the panel path over
// kernel shapes, strides, dilations, groups and channel counts that take the
// image-to-column's scalar and vector copies; products of 8 or more columns
// run on the blocked GEMM (chain checked), narrower ones on the
// matrix-vector product (reference only).
TEST(ArmCNNConv2DExplGEMMNSC, PathsMatchReferenceAndChain) {
    // clang-format off
    const ConvCase cases[] = {
        // name                         N  ih  iw  g icpg ocpg kh kw sh sw dh dw  T  B  L  R
        {"1x1 direct",                  2, 5,  7,  1, 24, 16,  1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
        {"1x1 direct, outC 1",          1, 6,  5,  1, 13,  1,  1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
        {"1x1 direct, g 3",             1, 4,  9,  3,  5, 12,  1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
        {"1x1 padded",                  1, 4,  5,  1, 16, 16,  1, 1, 1, 1, 1, 1, 1, 2, 2, 1},
        {"1x1 stride 2",                1, 9,  8,  1,  6, 20,  1, 1, 2, 2, 1, 1, 0, 0, 0, 0},
        {"3x3 C 3",                     1, 9, 10,  1,  3, 16,  3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"3x3 C 5",                     2, 7,  6,  1,  5, 24,  3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"3x3 C 14 (K 126)",            1, 8,  9,  1, 14, 32,  3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"3x3 s2 C 3",                  1, 15, 17, 1,  3, 32,  3, 3, 2, 2, 1, 1, 1, 1, 1, 1},
        {"3x3 s2 C 40",                 1, 11, 12, 1, 40, 16,  3, 3, 2, 2, 1, 1, 0, 1, 0, 1},
        {"3x3 dilation 2",              1, 12, 11, 1,  8, 16,  3, 3, 1, 1, 2, 2, 2, 2, 2, 2},
        {"5x5 s2",                      1, 13, 14, 1,  6, 12,  5, 5, 2, 2, 1, 1, 2, 2, 2, 2},
        {"2x2 no padding",              2, 6,  7,  1, 12, 40,  2, 2, 1, 1, 1, 1, 0, 0, 0, 0},
        {"g 2 x (3 -> 3)",              1, 6,  7,  2,  3,  3,  3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"g 4 x (8 -> 8) 3x3",          1, 9,  9,  4,  8,  8,  3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"g 32 x (4 -> 4) 3x3",         1, 8,  8, 32,  4,  4,  3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"g 8 x (4 -> 4), 2 images",   2, 7, 10,  8,  4,  4,  3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"g 3 x (5 -> 7), 2 images",   2, 9,  6,  3,  5,  7,  3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"g 4 x (12 -> 4) s2",         1, 11, 9,  4, 12,  4,  3, 3, 2, 2, 1, 1, 1, 1, 1, 1},
        {"no interior column",          1, 5,  1,  1,  8, 16,  3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"windows in the padding",      1, 2,  2,  1,  4, 16,  3, 3, 1, 1, 1, 1, 3, 3, 3, 3},
    };
    // clang-format on
    for (const ConvCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (int kind : {0, 10})
            for (int threads : {1, 2}) {
                const auto r = TesterOf(c).Activation(kind).Threads(threads).Test();
                const bool unpadded = c.padT == 0 && c.padB == 0 && c.padL == 0 && c.padR == 0;
                EXPECT_EQ(r.direct, c.kh == 1 && c.kw == 1 && c.sh == 1 && c.sw == 1 && unpadded);
                EXPECT_EQ(r.chainChecked, c.ocpg >= 8);
            }
    }
}

// Padded 1x1: the panel path; the outputs whose window lies in the padding
// are act(bias) (here ReLU of the bias, exactly).
TEST(ArmCNNConv2DExplGEMMNSC, PaddedOneByOneGivesActivatedBias) {
    const ConvCase c{"", 1, 3, 4, 1, 8, 16, 1, 1, 1, 1, 1, 1, 1, 1, 2, 0};
    std::vector<float> bias;
    const auto r = TesterOf(c)
                       .Activation(10)
                       .Edit([&bias](std::vector<float>&, std::vector<float>&, std::vector<float>& b,
                                     std::vector<float>&) { bias = b; })
                       .Test();
    EXPECT_FALSE(r.direct);
    EXPECT_EQ(r.ldCol, 16);
    const ConvNSCGeometry s = TesterOf(c).Geometry();
    for (int y = 0; y < s.OutH(); ++y)
        for (int x = 0; x < s.OutW(); ++x) {
            if (y >= 1 && y <= 3 && x >= 2) continue; // reads the input
            for (int oc = 0; oc < 16; ++oc)
                EXPECT_EQ(r.output[At(s, 0, y, x, oc)], bias[size_t(oc)] > 0.0f ? bias[size_t(oc)] : 0.0f)
                    << "y " << y << ", x " << x << ", oc " << oc;
        }
}

// Group gi reads input channels gi * icpg .. and writes output channels
// gi * ocpg ..: NaN in the second group's input reaches its outputs only.
TEST(ArmCNNConv2DExplGEMMNSC, GroupsReadAndWriteTheirOwnChannels) {
    for (int ocpg : {3, 8}) {
        SCOPED_TRACE(::testing::Message() << "ocpg " << ocpg);
        const ConvCase c{"", 1, 5, 6, 2, 3, ocpg, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
        const auto r =
            TesterOf(c)
                .Edit([](std::vector<float>& src, std::vector<float>&, std::vector<float>&, std::vector<float>&) {
                    for (size_t p = 0; p < src.size() / 6; ++p)
                        for (int ch = 3; ch < 6; ++ch) src[p * 6 + size_t(ch)] = std::nanf("");
                })
                .Test();
        const ConvNSCGeometry s = TesterOf(c).Geometry();
        for (int y = 0; y < s.OutH(); ++y)
            for (int x = 0; x < s.OutW(); ++x)
                for (int oc = 0; oc < 2 * ocpg; ++oc) {
                    const float v = r.output[At(s, 0, y, x, oc)];
                    if (oc < ocpg)
                        EXPECT_TRUE(std::isfinite(v)) << "y " << y << ", x " << x << ", oc " << oc;
                    else
                        EXPECT_TRUE(std::isnan(v)) << "y " << y << ", x " << x << ", oc " << oc;
                }
    }
}

// The panel row stride: K rounded up to 16 floats, 16 more when that is a
// power of two from 128 up.
TEST(ArmCNNConv2DExplGEMMNSC, PanelRowStride) {
    const struct {
        int K, ldCol;
    } strides[] = {{1, 16},    {16, 16},   {27, 32},   {64, 64},   {112, 112}, {126, 144},
                   {128, 144}, {160, 160}, {255, 272}, {256, 272}, {512, 528}, {576, 576}};
    for (const auto& s : strides) EXPECT_EQ(ImplArmCNNConv2D_ExplGEMM_NSC::PanelRowStride(s.K), s.ldCol) << s.K;
    // Through Initialize: 3x3 x 14 channels (K 126) and 3x3 x 3 (K 27).
    EXPECT_EQ(TesterOf({"", 1, 6, 6, 1, 14, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}).Test().ldCol, 144);
    EXPECT_EQ(TesterOf({"", 1, 6, 6, 1, 3, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}).Test().ldCol, 32);
    EXPECT_EQ(TesterOf({"", 1, 4, 4, 2, 56, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}).Test().ldCol, 528);
}

// PReLU: one slope for every group, or each group its ocpg slopes (fused by
// the blocked products at ocpg 8, a stage of the matrix-vector products at
// ocpg 3).
TEST(ArmCNNConv2DExplGEMMNSC, PReLUSlopesPerGroup) {
    for (int ocpg : {3, 8}) {
        const ConvCase c{"", 1, 6, 7, 3, 4, ocpg, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
        for (int slopes : {1, 3 * ocpg}) {
            SCOPED_TRACE(::testing::Message() << "ocpg " << ocpg << ", slopes " << slopes);
            TesterOf(c).Range(-2.f, 1.f).Activation(9).Slopes(slopes).Test();
        }
    }
}

// PReLU without a slope is refused: the products would be handed kind 9
// with nothing to read.
TEST(ArmCNNConv2DExplGEMMNSC, PReLUWithoutSlopeRefused) {
    for (int ocpg : {3, 16}) {
        const ConvCase c{"", 1, 5, 5, 2, 4, ocpg, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
        TesterOf(c).Activation(9).Slopes(0).ExpectInitialize(false).Test();
    }
}

// Every kind is accepted: the product fuses it (ReLU, ReLUN, PReLU on the
// blocked products) or runs it as a stage of its own.
TEST(ArmCNNConv2DExplGEMMNSC, EveryActivationKindAccepted) {
    const struct {
        int kind;
        float a, b;
    } kinds[] = {{1, 0, 0},         {2, -0.5f, 0.75f},         {3, 0.2f, 0.5f},  {4, 0, 0},       {5, 0, 0},
                 {6, 0, 0},         {7, 0.1f, 0},              {8, 1.5f, -0.25f}, {10, 0, 0},     {11, 0.1f, 0.6f},
                 {12, 1.6732632f, 1.050701f}, {13, 0, 0},      {14, 0.5f, -2.f}, {15, 0, 0},      {16, 1.3f, 0},
                 {17, 1.5f, 0.7f},  {20, 0, 0}};
    const ConvCase shapes[] = {
        {"blocked", 1, 5, 6, 1, 5, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"matrix-vector", 1, 5, 6, 2, 5, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
    };
    for (const ConvCase& c : shapes)
        for (const auto& k : kinds) {
            SCOPED_TRACE(::testing::Message() << c.name << ", kind " << k.kind);
            Conv2DExplGEMMNSCTester t = TesterOf(c);
            // GELU's vector form is the tanh approximation, the reference the
            // erf definition: they differ by up to about 2e-4.
            if (k.kind == 20) t.WithTolerance(test::Tolerance::Relative(1e-3, 5e-4));
            t.Range(-1.f, 1.f).Activation(k.kind, k.a, k.b).Test();
        }
}

// One output pixel planned (typical N x oh x ow of 1) on a device of 1 GiB:
// the products are still planned for two rows, so none reads the caller's
// weights after Initialize (the tester frees them; the results hold).
TEST(ArmCNNConv2DExplGEMMNSC, OnePixelStillCopiesTheWeights) {
    const ConvCase cases[] = {
        {"1x1 direct", 1, 1, 1, 1, 32, 64, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
        {"3x3 panel", 1, 3, 3, 2, 8, 24, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0},
    };
    for (const ConvCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Run on a larger input with the same products.
        TesterOf(c).DeviceMemory(uint64_t(1) << 30).Test();
        TesterOf(c).DeviceMemory(uint64_t(1) << 30).RunInput(2, 4, 5, c.padT, c.padB, c.padL, c.padR).Test();
    }
}

// Execute on other sizes and pads than Initialize planned for.
TEST(ArmCNNConv2DExplGEMMNSC, OtherExecuteSizes) {
    const ConvCase plan{"", 1, 16, 16, 1, 12, 24, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    for (int threads : {1, 2}) {
        TesterOf(plan).Threads(threads).RunInput(2, 9, 23, 0, 2, 1, 0).Test();
        TesterOf(plan).Threads(threads).RunInput(1, 3, 2, 1, 1, 1, 1).Test();
        TesterOf(plan).Threads(threads).RunInput(0, 5, 5, 1, 1, 1, 1).Test(); // no image
    }
}

// The groups take turns with one panel: the scratch peak does not grow with
// the group count (on one thread the grouped chunks are smaller).
TEST(ArmCNNConv2DExplGEMMNSC, GroupsReuseOnePanel) {
    const ConvCase one{"", 1, 12, 12, 1, 8, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    const ConvCase four{"", 1, 12, 12, 4, 8, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    const size_t panel = size_t(144) * 80 * sizeof(float);
    for (int threads : {1, 2}) {
        const auto r1 = TesterOf(one).Threads(threads).Test();
        const auto r4 = TesterOf(four).Threads(threads).Test();
        EXPECT_GE(r1.scratchPeak, panel) << threads << " threads";
        EXPECT_GE(r4.scratchPeak, size_t(std::min(r4.chunkRows, 12)) * 12 * 80 * sizeof(float)) << threads
                                                                                                 << " threads";
        EXPECT_LE(r4.scratchPeak, r1.scratchPeak) << threads << " threads";
    }
}

// On one thread a grouped convolution's chunk keeps its panel within half
// the first-level budget (rows of 20 x 48 floats: 8 of them in 32 KiB) and
// its input rows, the two more its windows reach and its output rows (128
// channels of 20 pixels each) within half the second-level one: a budget
// of 160 KiB leaves room for 3 rows. Either way the bits are those of one
// chunk for the whole image (two threads, the panel's rule alone).
TEST(ArmCNNConv2DExplGEMMNSC, OneThreadGroupedChunksStayCached) {
    const ConvCase c{"g 32 x (4 -> 4)", 1, 20, 20, 32, 4, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    const auto whole = TesterOf(c).Activation(10).Threads(2).Test();
    EXPECT_GE(whole.chunkRows, 20);
    const struct {
        uint64_t l2;
        int rows;
    } budgets[] = {{uint64_t(1) << 20, 8}, {uint64_t(160) << 10, 3}};
    for (const auto& b : budgets) {
        const auto chunked = TesterOf(c).Activation(10).Threads(1).L2Budget(b.l2).Test();
        EXPECT_EQ(chunked.chunkRows, b.rows);
        ASSERT_EQ(chunked.output.size(), whole.output.size());
        size_t differing = 0;
        for (size_t i = 0; i < whole.output.size(); ++i)
            differing += !test::SameBits(whole.output[i], chunked.output[i]);
        EXPECT_EQ(differing, 0u) << b.rows << " rows a chunk";
    }
}

// Chunks of 1, 2 and 5 output rows (a second-level budget of two, four and
// ten panel rows): the same bits as one panel for the whole image, over
// padding at the top and bottom of a chunk, strides, dilation, groups (on
// two threads, where the panel alone sizes the chunks) and images, a chunk
// whose windows all lie in the bottom padding, and larger runs.
TEST(ArmCNNConv2DExplGEMMNSC, ChunksOfOutputRowsGiveTheWholePanelsBits) {
    const ConvCase cases[] = {
        {"3x3 p1", 2, 9, 7, 1, 8, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"3x3 s2 p(0,1)", 1, 11, 12, 1, 40, 16, 3, 3, 2, 2, 1, 1, 0, 1, 0, 1},
        {"5x5 s2 p2", 1, 13, 14, 1, 6, 12, 5, 5, 2, 2, 1, 1, 2, 2, 2, 2},
        {"3x3 d2 p2", 1, 12, 11, 1, 8, 16, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2},
        {"g 4 x (8 -> 8)", 1, 9, 9, 4, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"rows of padding only", 1, 2, 3, 1, 4, 16, 3, 3, 1, 1, 1, 1, 4, 4, 1, 1},
    };
    for (const ConvCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int threads = c.g > 1 ? 2 : 1;
        const auto whole = TesterOf(c).Activation(10).Threads(threads).Test();
        const int ow = TesterOf(c).Geometry().OutW();
        for (int rows : {1, 2, 5}) {
            const uint64_t panelRow = uint64_t(ow) * whole.ldCol * sizeof(float);
            const auto chunked = TesterOf(c).Activation(10).Threads(threads).L2Budget(2 * panelRow * rows).Test();
            EXPECT_EQ(chunked.chunkRows, rows);
            ASSERT_EQ(chunked.output.size(), whole.output.size());
            size_t differing = 0;
            for (size_t i = 0; i < whole.output.size(); ++i)
                differing += !test::SameBits(whole.output[i], chunked.output[i]);
            EXPECT_EQ(differing, 0u) << rows << " rows a chunk";
            const int oh = TesterOf(c).Geometry().OutH();
            EXPECT_GE(chunked.scratchPeak, size_t(std::min(rows, oh)) * panelRow);
        }
    }
    const ConvCase plan{"", 1, 16, 16, 1, 12, 24, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    TesterOf(plan).L2Budget(2 * 16 * 112 * sizeof(float) * 3).RunInput(2, 9, 23, 0, 2, 1, 0).Test();
}

// 1, 2 and 4 threads give the same bits.
class ArmCNNConv2DExplGEMMNSCThreads : public test::ArmPPFourThreadTest {};

TEST_F(ArmCNNConv2DExplGEMMNSCThreads, SameBitsForAnyThreadCount) {
    const ConvCase cases[] = {
        {"1x1 direct", 2, 14, 14, 1, 24, 48, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
        {"3x3", 1, 20, 20, 1, 16, 32, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"3x3 s2 C 3", 1, 33, 31, 1, 3, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1},
        {"grouped", 1, 16, 16, 4, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
    };
    for (const ConvCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto one = TesterOf(c).Activation(10).Threads(1).Test();
        for (int threads : {2, 4}) {
            const auto many = TesterOf(c).Activation(10).Threads(threads).Test();
            ASSERT_EQ(many.output.size(), one.output.size());
            size_t differing = 0;
            for (size_t i = 0; i < one.output.size(); ++i) differing += !test::SameBits(one.output[i], many.output[i]);
            EXPECT_EQ(differing, 0u) << threads << " threads";
        }
    }
}

// The products are planned for the rows they multiply at a time, one
// chunk's panel: a chunk then splits into at least one (row chunk, column
// chunk) task per thread. Planned for the whole image, the products of the
// U-Net's strided encoder blocks kept a chunk of 3 output rows in one row
// chunk of two tasks, and two of four threads idle.
TEST_F(ArmCNNConv2DExplGEMMNSCThreads, ProductsOfAChunkGiveEveryThreadWork) {
    const ConvCase cases[] = {
        {"3x3 s2 128x128 32 -> 64", 1, 128, 128, 1, 32, 64, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1},
        {"3x3 s2 64x64 64 -> 64", 1, 64, 64, 1, 64, 64, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1},
        {"3x3 s1 128x128 64 -> 64", 1, 128, 128, 1, 64, 64, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
    };
    constexpr int kThreads = 4;
    constexpr int kRowBlock = 4; // rows of the fp32 product's macro kernel
    for (const ConvCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ConvNSCGeometry s = TesterOf(c).Geometry();
        const std::vector<float> w(size_t(s.kh) * s.kw * s.icpg * s.ocpg, 0.25f);
        ImplArmCNNConv2D_ExplGEMM_NSC impl;
        test::FillBaseFields(impl, s.icpg, s.ocpg, s.Filter(), 1, w.data(), nullptr, {10, 0.f, 0.f}, 0, nullptr);
        test::ArmPPContexts contexts(kThreads, uarm::CPUFeatureNeon);
        ASSERT_TRUE(impl.Initialize(contexts.creation, s.N, s.ih, s.iw, s.OutH(), s.OutW(), s.padT, s.padB, s.padL,
                                    s.padR));
        ASSERT_FALSE(impl.IsDirect());
        const int chunkRows = std::min(impl.GetChunkRows(), s.OutH());
        ASSERT_LT(chunkRows, s.OutH()) << "the image must take several chunks";
        const auto* product =
            dynamic_cast<const uarm::fp32::ImplArmBLASMultiThreadedGEMM*>(impl.GetGemms()[0].GetImplementation());
        ASSERT_NE(product, nullptr);
        const auto plan = product->GetBlocking();
        const int rowBlocks = (chunkRows * s.OutW() + kRowBlock - 1) / kRowBlock;
        const int rowChunks = (rowBlocks + plan.mc - 1) / plan.mc;
        EXPECT_GE(rowChunks * int(plan.columnChunks.size()), kThreads)
            << chunkRows << " rows a chunk, " << plan.mc << " row blocks a row chunk, " << plan.columnChunks.size()
            << " column chunks";
    }
}

// A convolution filled as the front end fills it, for the death tests.
struct SmallConv {
    std::vector<float> w, src, dst;
    ImplArmCNNConv2D_ExplGEMM_NSC impl;
    test::ArmPPContexts contexts{1, uarm::CPUFeatureNeon};

    SmallConv(int k, int pad) : w(size_t(k) * k * 8 * 16, 0.5f), src(6 * 6 * 8, 1.0f), dst(8 * 8 * 16) {
        ConvNSCGeometry s;
        s.kh = s.kw = k;
        s.icpg = 8;
        s.ocpg = 16;
        test::FillBaseFields(impl, 8, 16, s.Filter(), 1, w.data(), nullptr, {0, 0.f, 0.f}, 0, nullptr);
        const int o = 6 + 2 * pad - k + 1;
        EXPECT_TRUE(impl.Initialize(contexts.creation, 1, 6, 6, o, o, pad, pad, pad, pad));
    }
};

using ArmCNNConv2DExplGEMMNSCDeathTest = ::testing::Test;

TEST(ArmCNNConv2DExplGEMMNSCDeathTest, DirectPathRunWithPads) {
    SmallConv conv(1, 0);
    ASSERT_TRUE(conv.impl.IsDirect());
    KV_EXPECT_CHECK_FAILURE(conv.impl.Execute(conv.contexts.execution, 1, 6, 6, 7, 7, 1, 0, 1, 0, conv.src.data(),
                                              conv.dst.data()),
                            "padT == 0 && padL == 0");
    // Bottom or right padding would make the product read past the input.
    KV_EXPECT_CHECK_FAILURE(conv.impl.Execute(conv.contexts.execution, 1, 6, 6, 7, 7, 0, 1, 0, 1, conv.src.data(),
                                              conv.dst.data()),
                            "oh == ih && ow == iw");
}

TEST(ArmCNNConv2DExplGEMMNSCDeathTest, PanelWithoutScratchAllocator) {
    SmallConv conv(3, 1);
    ASSERT_FALSE(conv.impl.IsDirect());
    uarm::ExecutionContext empty;
    KV_EXPECT_CHECK_FAILURE(conv.impl.Execute(empty, 1, 6, 6, 6, 6, 1, 1, 1, 1, conv.src.data(), conv.dst.data()),
                            "tid >= 0 && tid < GetMaxThreadCount()");
}

} // namespace arm_cnn_conv2d_expl_gemm_nsc_test
} // namespace kova
