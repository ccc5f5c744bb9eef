// The channel-last fp32 image-to-column (ArmCNNIm2Col2D<float, 1>): panels
// bit for bit against a NumPy gather (make_im2col_nsc_data.py) and a naive
// gather loop, over the copy paths (scalar channels, vector channels, border
// and interior columns, the 3x3 stride-2 tiled copy), the blocking and the
// thread counts; the copy kernels against each other; the fatal checks.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Im2Col2D.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Im2Col2DKernel.h"
#include "PP/ArmPP/ArmCNN/UArmCNNIm2Col2D.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestNpy.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace arm_cnn_im2_col2d_nsc_test {

using uarm::fp32::Im2Col2DBlocking;

constexpr float kUnwritten = -777.0f;

struct Im2ColCase {
    const char* name;
    int N, ih, iw, C;
    int kh, kw, sh, sw, dh, dw;
    int padT, padB, padL, padR;
    int ldIn = 0, c0 = 0; // input pixel stride (0: C) and the group's first channel
    int ldColExtra = 0;   // floats past K in each panel row

    int OutH() const { return (ih + padT + padB - dh * (kh - 1) - 1) / sh + 1; }
    int OutW() const { return (iw + padL + padR - dw * (kw - 1) - 1) / sw + 1; }
    int K() const { return kh * kw * C; }
    int LdIn() const { return ldIn != 0 ? ldIn : C; }
    int LdCol() const { return K() + ldColExtra; }
};

// The panel by a naive gather: element (p, (ky, kx, c)) is the input under
// that tap, +0 in the padding; floats past K keep kUnwritten.
std::vector<float> NaiveGather(const Im2ColCase& c, const std::vector<float>& src) {
    const int oh = c.OutH(), ow = c.OutW(), ldIn = c.LdIn(), ldCol = c.LdCol();
    std::vector<float> panel(size_t(c.N) * oh * ow * ldCol, kUnwritten);
    for (int n = 0; n < c.N; ++n)
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x)
                for (int ky = 0; ky < c.kh; ++ky)
                    for (int kx = 0; kx < c.kw; ++kx)
                        for (int ch = 0; ch < c.C; ++ch) {
                            const int iy = y * c.sh - c.padT + ky * c.dh, ix = x * c.sw - c.padL + kx * c.dw;
                            const bool inside = iy >= 0 && iy < c.ih && ix >= 0 && ix < c.iw;
                            const size_t p = (size_t(n) * oh + y) * ow + x;
                            panel[p * ldCol + (size_t(ky) * c.kw + kx) * c.C + ch] =
                                inside ? src[((size_t(n) * c.ih + iy) * c.iw + ix) * ldIn + c.c0 + ch] : 0.0f;
                        }
    return panel;
}

std::vector<float> RandomInput(const Im2ColCase& c, uint32_t seed) {
    std::mt19937 rng(seed);
    kova::test::UniformFloat dist(-4.0f, 4.0f);
    std::vector<float> v(size_t(c.N) * c.ih * c.iw * c.LdIn());
    for (float& x : v) x = dist(rng);
    return v;
}

struct Im2ColRun {
    std::vector<float> panel;
    Im2Col2DBlocking blocking;
    int macroKernel[6] = {};
};

// Creates with `plan`'s sizes and runs on `run`'s (same channels and filter)
// into a guarded panel prefilled with kUnwritten.
Im2ColRun RunIm2Col(const Im2ColCase& plan, const Im2ColCase& run, int threads, const std::vector<float>& src) {
    test::ArmPPContexts contexts(threads, uarm::CPUFeatureNeon);
    uarm::ArmCNNIm2Col2D<float, 1> im2col;
    EXPECT_TRUE(im2col.Create(contexts.creation, plan.N, plan.ih, plan.iw, plan.C, plan.OutH(), plan.OutW(), plan.kh,
                              plan.kw, plan.padT, plan.padB, plan.padL, plan.padR, plan.sh, plan.sw, plan.dh, plan.dw,
                              plan.LdIn(), plan.LdCol()));
    EXPECT_TRUE(im2col.IsCreated());
    Im2ColRun result;
    result.blocking = im2col.GetImplementation()->GetBlocking();
    im2col.GetImplementation()->GetMacroKernelArguments(result.macroKernel);
    const int oh = run.OutH(), ow = run.OutW();
    test::GuardedBuffer<float> panel(size_t(run.N) * oh * ow * run.LdCol(), kUnwritten);
    EXPECT_TRUE(im2col.Execute(contexts.execution, run.N, run.ih, run.iw, oh, ow, run.padT, run.padB, run.padL,
                               run.padR, src.data() + run.c0, panel.data()));
    EXPECT_TRUE(panel.GuardsIntact("panel"));
    result.panel = panel.values();
    return result;
}

// Bit-for-bit equality of whole panels (tails included).
::testing::AssertionResult SamePanels(const std::vector<float>& got, const std::vector<float>& want, int ldCol) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "panel size " << got.size() << ", want " << want.size();
    int differing = 0;
    ::testing::AssertionResult r = ::testing::AssertionSuccess();
    for (size_t i = 0; i < got.size(); ++i)
        if (!test::SameBits(got[i], want[i])) {
            if (differing == 0) r = ::testing::AssertionFailure();
            if (differing++ < 5)
                r << "row " << i / size_t(ldCol) << ", column " << i % size_t(ldCol) << ": want " << want[i]
                  << ", got " << got[i] << "\n";
        }
    if (differing != 0) r << differing << " elements differ";
    return r;
}

void CheckAgainstGather(const Im2ColCase& c, int threads) {
    SCOPED_TRACE(::testing::Message() << c.name << ", " << threads << " thread(s)");
    const std::vector<float> src = RandomInput(c, 80);
    const Im2ColRun r = RunIm2Col(c, c, threads, src);
    EXPECT_TRUE(SamePanels(r.panel, NaiveGather(c, src), c.LdCol()));
}

// The copy paths: C below 4 (scalar only), C 5 (4 by vector copies, 1
// scalar), whole vectors, channel blocks of 16 with a tail, the 3x3 stride-2
// tiled interior with 1 or 2 leftover columns, interiors copied tap by tap
// in runs of 16 channels or more (with a tail vector, strided, dilated, at a
// power-of-two pixel stride), kernel rows wholly in the padding, windows
// wider than the padded row (no interior column: the two border runs
// overlap), a group inside a wider tensor, tails past K; dense pixels of
// two or three channels, whose interior windows go as one run per kernel
// row (fixed 3x3 and runtime sizes, padded on one side or none, an input
// lower than the window); narrow runs of 3-wide stride-1 windows, whose
// interior slides over the row (4 columns at a time and 1 to 3 left over,
// a group inside a wider tensor, dilated or strided rows, 5 kernel rows).
TEST(ArmCNNIm2Col2DNSC, PathsMatchNaiveGather) {
    // clang-format off
    const Im2ColCase cases[] = {
        // name                        N  ih  iw  C  kh kw sh sw dh dw  T  B  L  R  ldIn c0 extra
        {"C 3: all scalar",            1, 7,  9,  3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 5},
        {"C 5: 4 + 1 scalar",          2, 7,  9,  5, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 3},
        {"C 8",                        1, 6, 13,  8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0},
        {"C 40: blocks of 16",         1, 12, 12, 40, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 8},
        {"C 37: blocks + tail",        1, 9, 10, 37, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 11},
        {"3x3 s2 padded",              1, 11, 13, 8, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0, 0},
        {"3x3 s2, 1 leftover column",  1, 9, 15,  4, 3, 3, 2, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0},
        {"3x3 s2, 2 leftover columns", 1, 9, 17, 12, 3, 3, 2, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0},
        {"3x3 s2 C 3",                 2, 15, 15, 3, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0, 5},
        {"3x3 s2 C 6",                 1, 10, 11, 6, 3, 3, 2, 2, 1, 1, 1, 0, 1, 0, 0, 0, 2},
        {"1x1 s1 unpadded",            2, 5,  7, 12, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 4},
        {"1x1 s2",                     1, 9,  8,  6, 1, 1, 2, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0},
        {"5x5 s2",                     1, 13, 14, 8, 5, 5, 2, 2, 1, 1, 2, 2, 2, 2, 0, 0, 0},
        {"sh 1, sw 2",                 1, 8, 19,  8, 3, 3, 1, 2, 1, 1, 1, 1, 1, 1, 0, 0, 0},
        {"dilation 2",                 1, 12, 14, 8, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2, 0, 0, 0},
        {"rows in the padding",        1, 3,  4,  8, 3, 3, 1, 1, 1, 1, 4, 4, 1, 1, 0, 0, 0},
        {"no interior column",         1, 4,  1,  8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0},
        {"no interior, dilated",       1, 5,  3,  4, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2, 0, 0, 0},
        {"group 1 of 3",               1, 6,  7,  8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 24, 8, 0},
        {"group, C 5 of 10",           1, 6,  7,  5, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 10, 5, 0},
        {"1x7",                        1, 4, 20, 16, 1, 7, 1, 1, 1, 1, 0, 0, 3, 3, 0, 0, 0},
        {"C 1, 1x5: one run a row",    1, 6, 11,  1, 1, 5, 1, 1, 1, 1, 0, 0, 2, 2, 0, 0, 3},
        {"C 1, 3x3: taps one by one",  1, 6,  9,  1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0},
        {"C 2 s2 padded",              1, 9, 10,  2, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0, 1},
        {"C 3 dilated",                1, 9, 12,  3, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2, 0, 0, 0},
        {"C 3, group of a wider one",  1, 7,  9,  3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 6, 3, 2},
        {"C 2, 1x2 s2: a run of four", 1, 5,  9,  2, 1, 2, 1, 2, 1, 1, 0, 0, 0, 1, 0, 0, 0},
        {"C 20: runs of 16 + 4",       1, 8,  9, 20, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 3},
        {"C 24 runs, s2 dilated",      1, 13, 14, 24, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0},
        {"C 28 runs, 5x5 s2",          1, 12, 11, 28, 5, 5, 2, 2, 1, 1, 2, 2, 2, 2, 0, 0, 5},
        {"runs of 32 in pixels of 64", 1, 7,  8, 32, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 64, 32, 0},
        {"C 3 row runs, unpadded",     1, 9, 11,  3, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 2},
        {"C 3 s2, pads right, bottom", 2, 10, 13, 3, 3, 3, 2, 2, 1, 1, 0, 1, 0, 1, 0, 0, 5},
        {"C 3 5x5 s2 row runs of 15",  1, 12, 11, 3, 5, 5, 2, 2, 1, 1, 2, 2, 2, 2, 0, 0, 3},
        {"C 3, 2 rows: none inside",   1, 2,  9,  3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0},
        {"C 2 1x3 s3 runs of 6",       1, 5, 14,  2, 1, 3, 1, 3, 1, 1, 0, 0, 1, 2, 0, 0, 1},
        {"C 4 of 16, slid 4 + 2",      1, 6,  8,  4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 16, 8, 0},
        {"C 12, dh 2, slid 4 + 3",     1, 10, 9, 12, 3, 3, 1, 1, 2, 1, 2, 2, 1, 1, 0, 0, 0},
        {"C 8, 5x3 sh 2, slid 4 + 1",  1, 11, 7,  8, 5, 3, 2, 1, 1, 1, 2, 2, 0, 0, 0, 0, 0},
        {"C 4 unpadded, one column",   2, 5,  3,  4, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
    };
    // clang-format on
    for (const Im2ColCase& c : cases)
        for (int threads : {1, 2}) CheckAgainstGather(c, threads);
}

// The panels of make_im2col_nsc_data.py, gathered by NumPy fancy indexing.
TEST(ArmCNNIm2Col2DNSC, PanelsMatchNumPyGather) {
    std::ifstream manifest(test::TestDataPath(KOVA_TEST_DATA_DIR, "im2col_nsc.txt"));
    ASSERT_TRUE(manifest.good());
    std::string line;
    int cases = 0;
    while (std::getline(manifest, line)) {
        std::string name;
        Im2ColCase c{};
        int oh = 0, ow = 0;
        std::istringstream(line) >> name >> c.N >> c.ih >> c.iw >> c.ldIn >> c.c0 >> c.C >> c.kh >> c.kw >> c.sh >>
            c.sw >> c.dh >> c.dw >> c.padT >> c.padB >> c.padL >> c.padR >> oh >> ow;
        c.name = name.c_str();
        ASSERT_EQ(c.OutH(), oh) << name;
        ASSERT_EQ(c.OutW(), ow) << name;
        test::NpyArray x, col;
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, "nsc_" + name + "_x.npy"), x));
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, "nsc_" + name + "_col.npy"), col));
        const std::vector<float> src = x.As<float>(), dense = col.As<float>();
        const int K = c.K();
        ASSERT_EQ(dense.size(), size_t(c.N) * oh * ow * K) << name;
        for (int extra : {0, 6}) {
            c.ldColExtra = extra;
            std::vector<float> want(size_t(c.N) * oh * ow * c.LdCol(), kUnwritten);
            for (size_t p = 0; p < size_t(c.N) * oh * ow; ++p)
                std::copy(dense.begin() + p * K, dense.begin() + (p + 1) * K, want.begin() + p * c.LdCol());
            for (int threads : {1, 2}) {
                SCOPED_TRACE(::testing::Message() << name << ", ldCol K + " << extra << ", " << threads << " thread(s)");
                EXPECT_TRUE(SamePanels(RunIm2Col(c, c, threads, src).panel, want, c.LdCol()));
            }
        }
        ++cases;
    }
    EXPECT_EQ(cases, 8);
}

// N, oh or ow of 0 writes nothing (the panel keeps its fill).
TEST(ArmCNNIm2Col2DNSC, EmptyRunWritesNothing) {
    const Im2ColCase plan{"plan", 1, 8, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    const std::vector<float> src = RandomInput(plan, 3);
    for (int threads : {1, 2}) {
        test::ArmPPContexts contexts(threads, uarm::CPUFeatureNeon);
        uarm::ArmCNNIm2Col2D<float, 1> im2col;
        ASSERT_TRUE(im2col.Create(contexts.creation, 1, 8, 8, 8, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 8, 72));
        const int sizes[][3] = {{0, 8, 8}, {1, 0, 8}, {1, 8, 0}};
        for (const auto& s : sizes) {
            test::GuardedBuffer<float> panel(64 * 72, kUnwritten);
            EXPECT_TRUE(im2col.Execute(contexts.execution, s[0], 8, 8, s[1], s[2], 1, 1, 1, 1, src.data(),
                                       panel.data()));
            EXPECT_TRUE(panel.GuardsIntact("panel"));
            for (size_t i = 0; i < panel.size(); ++i) ASSERT_EQ(panel[i], kUnwritten) << i;
        }
    }
}

// Execute on other sizes and pads than Create planned for: the panel of the
// new sizes, the blocks planned at creation.
TEST(ArmCNNIm2Col2DNSC, OtherExecuteSizesKeepTheBlocking) {
    const struct {
        Im2ColCase plan, run;
    } cases[] = {
        {{"3x3 s1", 1, 32, 32, 40, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, {"", 2, 13, 37, 40, 3, 3, 1, 1, 1, 1, 0, 2, 1, 0}},
        {{"3x3 s2", 1, 32, 32, 24, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, {"", 1, 21, 9, 24, 3, 3, 2, 2, 1, 1, 1, 0, 0, 1}},
        {{"5x5", 1, 8, 8, 6, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2}, {"", 2, 30, 31, 6, 5, 5, 1, 1, 1, 1, 1, 1, 3, 0}},
    };
    for (const auto& c : cases)
        for (int threads : {1, 2}) {
            SCOPED_TRACE(::testing::Message() << c.plan.name << ", " << threads << " thread(s)");
            const std::vector<float> src = RandomInput(c.run, 5);
            const Im2ColRun planned = RunIm2Col(c.plan, c.plan, threads, RandomInput(c.plan, 5));
            const Im2ColRun r = RunIm2Col(c.plan, c.run, threads, src);
            EXPECT_TRUE(SamePanels(r.panel, NaiveGather(c.run, src), c.run.LdCol()));
            EXPECT_EQ(r.blocking.ohb, planned.blocking.ohb);
            EXPECT_EQ(r.blocking.owb, planned.blocking.owb);
            EXPECT_EQ(r.blocking.icb, planned.blocking.icb);
        }
}

// The blocking against the first-level budget (64 KiB, 8 bytes a panel
// element): u = min(C, 16), or C when C <= 2u; r = 3 at stride 1, else 1;
// the most columns of r rows x u channels that fit; then channels in steps
// of u; then rows in steps of r, from oh split for the threads.
TEST(ArmCNNIm2Col2DNSC, BlockingForTheCacheAndThreads) {
    const struct {
        Im2ColCase c;
        int threads;
        Im2Col2DBlocking want; // threads, u, r, ohb, owb, icb
    } cases[] = {
        // 648 B a column: all 56; 3 channels fit; 12096 B a row: 3 rows.
        {{"3x3 C 3 56x56", 1, 56, 56, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 1, {1, 3, 3, 3, 56, 3}},
        // 3456 B a column: 18; 64 channels do not fit, 16 do; 20736 B a row: 3.
        {{"3x3 C 64 56x56", 1, 56, 56, 64, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 1, {1, 16, 3, 3, 18, 16}},
        // Stride 2: r 1; 216 B a column: all 112; 24192 B a row: 2 rows.
        {{"3x3 s2 C 3 224x224", 1, 224, 224, 3, 3, 3, 2, 2, 1, 1, 0, 1, 0, 1}, 1, {1, 3, 1, 2, 112, 3}},
        // Two threads: the rows split in two (20 -> 18), then down to 6.
        {{"1x1 C 40 40x40", 1, 40, 40, 40, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}, 2, {2, 16, 3, 6, 40, 32}},
        // 11x11: one column; 16 channels; 3 rows.
        {{"11x11 C 64", 1, 30, 30, 64, 11, 11, 1, 1, 1, 1, 5, 5, 5, 5}, 1, {1, 16, 3, 3, 1, 16}},
        // 16x16 taps: not one column of 16 channels fits: every column, every
        // channel and every row in one block.
        {{"16x16 C 40", 1, 5, 5, 40, 16, 16, 1, 1, 1, 1, 7, 8, 7, 8}, 1, {1, 16, 3, 5, 5, 40}},
        // Too little traffic for threads (the memory-bound test fails).
        {{"small", 1, 4, 4, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 2, {1, 8, 3, 3, 4, 8}},
    };
    for (const auto& bc : cases) {
        SCOPED_TRACE(bc.c.name);
        const Im2ColRun r = RunIm2Col(bc.c, bc.c, bc.threads, RandomInput(bc.c, 7));
        EXPECT_EQ(r.blocking.threads, bc.want.threads);
        EXPECT_EQ(r.blocking.channelUnit, bc.want.channelUnit);
        EXPECT_EQ(r.blocking.rowUnit, bc.want.rowUnit);
        EXPECT_EQ(r.blocking.ohb, bc.want.ohb);
        EXPECT_EQ(r.blocking.owb, bc.want.owb);
        EXPECT_EQ(r.blocking.icb, bc.want.icb);
        EXPECT_TRUE(SamePanels(r.panel, NaiveGather(bc.c, RandomInput(bc.c, 7)), bc.c.LdCol()));
    }
}

// A typical width of 0 (C * ow = 0 in the row split) plans without dividing
// by zero, into blocks of at least one column, so a later run ends.
TEST(ArmCNNIm2Col2DNSC, ZeroTypicalWidthPlansUsableBlocks) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    uarm::ArmCNNIm2Col2D<float, 1> im2col;
    ASSERT_TRUE(im2col.Create(contexts.creation, 1, 4, 0, 8, 4, 0, 3, 3, 1, 1, 0, 0, 1, 1, 1, 1, 8, 72));
    const Im2Col2DBlocking b = im2col.GetImplementation()->GetBlocking();
    EXPECT_EQ(b.owb, 1);
    EXPECT_EQ(b.icb, 8);
    EXPECT_EQ(b.ohb, 3);
    const Im2ColCase run{"run", 1, 4, 6, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    const std::vector<float> src = RandomInput(run, 9);
    test::GuardedBuffer<float> panel(size_t(run.OutH()) * run.OutW() * 72, kUnwritten);
    EXPECT_TRUE(im2col.Execute(contexts.execution, 1, 4, 6, run.OutH(), run.OutW(), 1, 1, 1, 1, src.data(),
                               panel.data()));
    EXPECT_TRUE(SamePanels(panel.values(), NaiveGather(run, src), 72));
}

// The row block is stepped down in 64 bits: 200000 rows of 18 columns x 16
// channels x 9 taps (8 x 199998 x 18 x 16 x 9 bytes overflows 32 bits) come
// down to 3 rows.
TEST(ArmCNNIm2Col2DNSC, BlockingProductsIn64Bits) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    uarm::ArmCNNIm2Col2D<float, 1> im2col;
    ASSERT_TRUE(im2col.Create(contexts.creation, 1, 200000, 18, 16, 200000, 18, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 16, 144));
    const Im2Col2DBlocking b = im2col.GetImplementation()->GetBlocking();
    EXPECT_EQ(b.owb, 18);
    EXPECT_EQ(b.icb, 16);
    EXPECT_EQ(b.ohb, 3);
}

// The block routine: the tiled one for 3x3 stride 2 dilation 1, else the
// generic one.
TEST(ArmCNNIm2Col2DNSC, MacroKernelByShape) {
    const struct {
        Im2ColCase c;
        bool tiled;
    } cases[] = {
        {{"3x3 s2", 1, 9, 9, 4, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, true},
        {{"3x3 s1", 1, 9, 9, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, false},
        {{"3x3 s2 d2", 1, 9, 9, 4, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1}, false},
        {{"3x3 s2x1", 1, 9, 9, 4, 3, 3, 2, 1, 1, 1, 1, 1, 1, 1}, false},
        {{"5x5 s2", 1, 9, 9, 4, 5, 5, 2, 2, 1, 1, 2, 2, 2, 2}, false},
    };
    for (const auto& mc : cases) {
        SCOPED_TRACE(mc.c.name);
        const Im2ColRun r = RunIm2Col(mc.c, mc.c, 1, RandomInput(mc.c, 1));
        const int tiled[6] = {3, 3, 2, 2, 1, 1};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(r.macroKernel[i], mc.tiled ? tiled[i] : 0) << i;
    }
}

// 1, 2 and 4 threads give the same panels.
class ArmCNNIm2Col2DNSCThreads : public test::ArmPPFourThreadTest {};

TEST_F(ArmCNNIm2Col2DNSCThreads, AnyThreadCount) {
    const Im2ColCase cases[] = {
        {"3x3 C 64", 2, 20, 23, 64, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 16},
        {"3x3 s2 C 3", 1, 64, 61, 3, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0, 5},
        {"5x5 C 21", 1, 24, 24, 21, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0},
    };
    for (const Im2ColCase& c : cases)
        for (int threads : {1, 2, 4}) CheckAgainstGather(c, threads);
}

// The copy kernels called directly on one output row.
struct KernelRow {
    Im2ColCase c;
    std::vector<float> src;
    int oh, ow;

    explicit KernelRow(const Im2ColCase& cc) : c(cc), src(RandomInput(cc, 11)), oh(cc.OutH()), ow(cc.OutW()) {}
    std::vector<float> Panel() const { return std::vector<float>(size_t(c.N) * oh * ow * c.LdCol(), kUnwritten); }

    template<typename Kernel>
    void Row(std::vector<float>& panel, int h, int w0, int w1, int ic0, int ic1) const {
        Kernel::Invoke(0, h, w0, w1, ic0, ic1, oh, ow, c.C, c.ih, c.iw, c.padT, c.padL, c.kh, c.kw, c.sh, c.sw, c.dh,
                       c.dw, c.LdIn(), c.LdCol(), src.data(), panel.data());
    }
};

// The 3x3 stride-2 tiled copy writes exactly what the generic copy writes,
// for every interior column range (3 columns at a time with 0, 1 or 2 left).
TEST(ArmCNNIm2Col2DKernelNSC, TiledEqualsGenericCopy) {
    using Tiled = uarm::fp32::ImplArmCNNIm2Col2DKernel_NSC_Tiled<3, 3, 2, 2, 1, 1, 1>;
    using Generic = uarm::fp32::ImplArmCNNIm2Col2DKernel_NSC_Generic<1, true, true>;
    const KernelRow k({"3x3 s2", 1, 9, 23, 8, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0, 3});
    const std::vector<float> gather = NaiveGather(k.c, k.src);
    // Interior: rows 1..3, columns 1..10 of 12 outputs.
    for (int w0 = 1; w0 <= 4; ++w0)
        for (int w1 = w0 + 1; w1 <= 11; ++w1)
            for (int ic0 : {0, 4}) {
                std::vector<float> tiled = k.Panel(), generic = k.Panel();
                k.Row<Tiled>(tiled, 2, w0, w1, ic0, 8);
                k.Row<Generic>(generic, 2, w0, w1, ic0, 8);
                EXPECT_TRUE(SamePanels(tiled, generic, k.c.LdCol())) << "columns " << w0 << ".." << w1 << ", ic0 " << ic0;
                // And those are the gathered values.
                for (int w = w0; w < w1; ++w)
                    for (int t = 0; t < 9; ++t)
                        for (int ch = ic0; ch < 8; ++ch) {
                            const size_t i = (size_t(2) * k.ow + w) * k.c.LdCol() + size_t(t) * 8 + ch;
                            ASSERT_TRUE(test::SameBits(tiled[i], gather[i])) << "w " << w << ", tap " << t;
                        }
            }
}

// The tested generic copy and the scalar copy write the same border taps
// (the scalar one per run of up to four channels).
TEST(ArmCNNIm2Col2DKernelNSC, GenericBorderEqualsScalar) {
    using Border = uarm::fp32::ImplArmCNNIm2Col2DKernel_NSC_Generic<1, false, false>;
    using Scalar = uarm::fp32::ImplArmCNNIm2Col2DKernel_NSC_Scalar;
    const KernelRow k({"3x3 s1 padded", 1, 5, 7, 8, 3, 3, 1, 1, 1, 1, 2, 2, 2, 2});
    for (int h = 0; h < k.oh; ++h) {
        std::vector<float> border = k.Panel(), scalar = k.Panel();
        k.Row<Border>(border, h, 0, k.ow, 0, 8);
        for (int ic0 : {0, 4})
            Scalar::Invoke(0, h, h + 1, 0, k.ow, ic0, ic0 + 4, k.oh, k.ow, 8, k.c.ih, k.c.iw, 2, 2, 3, 3, 1, 1, 1, 1, 8,
                           k.c.LdCol(), k.src.data(), scalar.data());
        EXPECT_TRUE(SamePanels(border, scalar, k.c.LdCol())) << "row " << h;
    }
}

using ArmCNNIm2Col2DNSCDeathTest = ::testing::Test;

TEST(ArmCNNIm2Col2DNSCDeathTest, ExecuteOnEmptyFront) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    uarm::ArmCNNIm2Col2D<float, 1> im2col;
    std::vector<float> src(16), dst(16);
    KV_EXPECT_CHECK_FAILURE(im2col.Execute(contexts.execution, 1, 2, 2, 2, 2, 0, 0, 0, 0, src.data(), dst.data()),
                            "mPtr != nullptr");
}

TEST(ArmCNNIm2Col2DNSCDeathTest, VectorKernelsTakeWholeVectors) {
    const KernelRow k({"", 1, 9, 9, 8, 3, 3, 2, 2, 1, 1, 0, 0, 0, 0});
    std::vector<float> panel = k.Panel();
    KV_EXPECT_CHECK_FAILURE((k.Row<uarm::fp32::ImplArmCNNIm2Col2DKernel_NSC_Generic<1, false, false>>(panel, 0, 0, 4,
                                                                                                      0, 6)),
                            "(ic1 - ic0) % neonDlp == 0");
    KV_EXPECT_CHECK_FAILURE((k.Row<uarm::fp32::ImplArmCNNIm2Col2DKernel_NSC_Tiled<3, 3, 2, 2, 1, 1, 1>>(panel, 0, 0, 4,
                                                                                                        4, 7)),
                            "(ic1 - ic0) % neonDlp == 0");
}

TEST(ArmCNNIm2Col2DNSCDeathTest, ScalarKernelTakesOneAlignedRun) {
    const KernelRow k({"", 1, 5, 5, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1});
    std::vector<float> panel = k.Panel();
    using Scalar = uarm::fp32::ImplArmCNNIm2Col2DKernel_NSC_Scalar;
    KV_EXPECT_CHECK_FAILURE(Scalar::Invoke(0, 0, 1, 0, 5, 2, 4, 5, 5, 8, 5, 5, 1, 1, 3, 3, 1, 1, 1, 1, 8, 72,
                                           k.src.data(), panel.data()),
                            "ic0 % neonDlp == 0 && icb <= neonDlp");
    KV_EXPECT_CHECK_FAILURE(Scalar::Invoke(0, 0, 1, 0, 5, 0, 5, 5, 5, 8, 5, 5, 1, 1, 3, 3, 1, 1, 1, 1, 8, 72,
                                           k.src.data(), panel.data()),
                            "ic0 % neonDlp == 0 && icb <= neonDlp");
}

} // namespace arm_cnn_im2_col2d_nsc_test
} // namespace kova
