// Channel-blocked global and 2-D pooling (fp32 and fp16) against the
// reference pooling, the divisors and borders pinned by hand, the reciprocal
// tables, and the fatal checks.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/PoolColumns.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/ActivationKernel.h"
#include "PP/ArmPP/ArmCNN/PoolTester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestEmulator.h"

namespace kova {
namespace test {
namespace arm_cnn_pool_test {

constexpr uint32_t kNeonFP16 = uarm::CPUFeatureNeon | uarm::CPUFeatureFP16;

using Case = Pool2DCase;

// The three kernels of each kind (3x3 s2, 2x2 s2, generic) on their borders:
// odd and even heights (row pairs and triples with a last single row),
// widths that leave every column stage, asymmetric and window-wide pads,
// dilation, strides of 1 and 3, ceil-mode output sizes, channel tails.
const Case kCases[] = {
    {1, 6, 9, 9, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0},   // 3x3 s2, pairs + a last row
    {2, 4, 8, 25, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0},  // 3x3 s2, stages a b c d
    {1, 5, 2, 3, 3, 3, 2, 2, 1, 1, 0, 1, 0, 1, 0, 0},   // 3x3 s2, outW 1
    {1, 3, 7, 12, 3, 3, 2, 2, 1, 1, 0, 0, 0, 0, 0, 0},  // 3x3 s2, no pads
    {1, 4, 7, 7, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 5, 5},   // 3x3 s2, ceil mode: windows past the pads
    {1, 9, 6, 13, 2, 2, 2, 2, 1, 1, 0, 0, 0, 1, 0, 0},  // 2x2 s2, odd width padded right
    {1, 4, 5, 5, 2, 2, 2, 2, 1, 1, 1, 0, 1, 0, 0, 0},   // 2x2 s2, pads before
    {2, 7, 9, 11, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0},  // generic 3x3 s1: triples
    {1, 4, 5, 17, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0},  // generic 5x5
    {1, 4, 6, 10, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2, 0, 0},  // dilation 2
    {1, 4, 7, 13, 3, 2, 3, 2, 1, 1, 0, 1, 1, 0, 0, 0},  // strides 3x2, asymmetric pads
    {1, 4, 1, 1, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0},   // window wider than the input
    {1, 4, 1, 1, 1, 5, 1, 1, 1, 1, 0, 0, 2, 2, 0, 0},   // SAME kw 5 on inW 1
    {1, 12, 1, 19, 1, 4, 1, 3, 1, 1, 0, 0, 1, 2, 0, 0}, // 1-D (height 1)
    {1, 4, 4, 4, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0},   // generic 2x2 stride 1
};

TEST(ArmCNNPoolTest, Pool2DMatchesReference) {
    for (const Case& c : kCases) {
        for (int kind : {0, 1}) {
            for (bool countPads : {false, true}) {
                if (kind == 1 && countPads) continue;
                if (countPads && (c.dh != 1 || c.dw != 1)) continue; // the reference refuses it
                PoolTester t;
                t.Pool2D(kind).Geometry(c).CountIncludePad(countPads).Range(-4.f, 4.f);
                t.Test();
                if (!ProcessorRunsFP16()) continue;
                t.Half().Features(kNeonFP16).Test();
            }
        }
    }
}

TEST(ArmCNNPoolTest, GlobalMatchesReference) {
    const int shapes[][4] = {{1, 4, 1, 1}, {2, 9, 2, 3}, {1, 5, 7, 7}, {3, 17, 4, 5}, {1, 3, 1, 9}};
    for (const auto& s : shapes) {
        for (int kind : {0, 1}) {
            PoolTester t;
            t.Global(kind).Shape(s[0], s[1], s[2], s[3]).Range(-3.f, 5.f);
            t.Test();
            if (!ProcessorRunsFP16()) continue;
            t.Half().Features(kNeonFP16).Test();
        }
    }
}

// Fused activations see the finished pooled values; ReLU is folded into the
// global kernel, the others run as a pass; PReLU's padding lanes take slope 0.
TEST(ArmCNNPoolTest, FusedActivations) {
    const std::vector<float> slopes = {0.5f, -1.f, 2.f, 0.25f, 3.f};
    struct Act {
        int kind;
        float alpha, beta;
        std::vector<float> slopes;
    } acts[] = {{10, 0, 0, {}}, {9, 0, 0, slopes}, {9, 0, 0, {0.125f}}, {7, 0.1f, 0, {}}, {2, -0.5f, 0.75f, {}}};
    for (const Act& a : acts) {
        for (int kind : {0, 1}) {
            PoolTester g;
            g.Global(kind).Shape(2, 5, 3, 3).Activation(a.kind, a.alpha, a.beta, a.slopes).Range(-2.f, 1.f);
            g.Test();
            PoolTester p;
            p.Pool2D(kind).Shape(1, 5, 6, 7).Window(3, 3).Stride(2, 2).Pads(1, 1, 1, 1);
            p.Activation(a.kind, a.alpha, a.beta, a.slopes).Range(-2.f, 1.f);
            p.Test();
            if (!ProcessorRunsFP16()) continue;
            g.Half().Features(kNeonFP16).Test();
            p.Half().Features(kNeonFP16).Test();
        }
    }
}

class ArmCNNPoolThreadsTest : public ArmPPFourThreadTest {};

// Items of whole channel-block runs per image, over 1 to 4 threads; shapes
// large enough for the thread decision to keep the threads.
TEST_F(ArmCNNPoolThreadsTest, ItemsCoverEveryPlane) {
    for (int threads : {1, 2, 3, 4}) {
        PoolTester().Pool2D(1).Shape(2, 36, 24, 24).Window(3, 3).Stride(2, 2).Pads(1, 1, 1, 1).Threads(threads).Test();
        PoolTester().Pool2D(0).Shape(1, 64, 20, 20).Window(3, 3).Pads(1, 1, 1, 1).Threads(threads).Test();
        PoolTester().Global(0).Shape(3, 70, 14, 14).Threads(threads).Test();
    }
}

// ---- Values pinned by hand ------------------------------------------------------------

// Runs fp32 2-D pooling of one block (4 channels, every lane the same plane).
std::vector<float> Pool2DOfPlane(const std::vector<float>& plane, int H, int W, int kind, bool countPads, int kh,
                                 int kw, int sh, int sw, int dh, int dw, int pt, int pb, int pl, int pr, int OH, int OW,
                                 int actKind = 0) {
    std::vector<float> in(plane.size() * 4);
    for (size_t i = 0; i < plane.size(); ++i)
        for (int l = 0; l < 4; ++l) in[i * 4 + l] = plane[i];
    GuardedBuffer<float> out(size_t(OH) * OW * 4, -1.f);
    ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    uarm::ArmCNNPool2D<float, 4> pool;
    EXPECT_TRUE(pool.Create(ctx.creation, kind, countPads, 1, 4, 4, H, W, OH, OW, kh, kw, pt, pb, pl, pr, sh, sw, dh,
                            dw, actKind, 0.f, 0.f, 0, nullptr, 1));
    EXPECT_TRUE(pool.Execute(ctx.execution, 1, 4, 4, H, W, OH, OW, pt, pb, pl, pr, in.data(), out.data()));
    EXPECT_TRUE(out.GuardsIntact("output"));
    std::vector<float> lane0(size_t(OH) * OW);
    for (size_t i = 0; i < lane0.size(); ++i) lane0[i] = out[i * 4];
    return lane0;
}

TEST(ArmCNNPoolTest, AverageDivisors) {
    const std::vector<float> ones(16, 1.f);
    std::vector<float> ramp(16);
    for (int i = 0; i < 16; ++i) ramp[i] = float(i);
    // 4x4 in, 3x3 s2 p1: (0,0) 4 taps, (0,1) 6, (1,1) 9; counting pads all 9.
    const auto inside = Pool2DOfPlane(ramp, 4, 4, 0, false, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 2, 2);
    EXPECT_FLOAT_EQ(inside[0], (0 + 1 + 4 + 5) * 0.25f);
    EXPECT_FLOAT_EQ(inside[1], (1 + 2 + 3 + 5 + 6 + 7) / 6.f);
    EXPECT_FLOAT_EQ(inside[3], (5 + 6 + 7 + 9 + 10 + 11 + 13 + 14 + 15) / 9.f);
    const auto counted = Pool2DOfPlane(ones, 4, 4, 0, true, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 2, 2);
    EXPECT_FLOAT_EQ(counted[0], 4.f / 9.f);
    EXPECT_FLOAT_EQ(counted[1], 6.f / 9.f);
    EXPECT_FLOAT_EQ(counted[3], 1.f);
    // Pads L 0 / R 1, 3-wide s2 on width 6: the last window holds 2 columns
    // and a pad: /2 without, /3 with counted padding.
    const std::vector<float> row(6, 1.f);
    EXPECT_FLOAT_EQ(Pool2DOfPlane(row, 1, 6, 0, false, 1, 3, 1, 2, 1, 1, 0, 0, 0, 1, 1, 3)[2], 1.f);
    EXPECT_FLOAT_EQ(Pool2DOfPlane(row, 1, 6, 0, true, 1, 3, 1, 2, 1, 1, 0, 0, 0, 1, 1, 3)[2], 2.f / 3.f);
    // 1x1 in, 5x5 p2: x, or x / 25 counting padding.
    EXPECT_FLOAT_EQ(Pool2DOfPlane({5.f}, 1, 1, 0, false, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1)[0], 5.f);
    EXPECT_FLOAT_EQ(Pool2DOfPlane({5.f}, 1, 1, 0, true, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1)[0], 5.f * (1.f / 25.f));
    // Dilation 2, 3-wide, pad L 2: output 0 reads columns -2, 0, 2 -> /2.
    const std::vector<float> five = {1, 10, 100, 1000, 10000};
    EXPECT_FLOAT_EQ(Pool2DOfPlane(five, 1, 5, 0, false, 1, 3, 1, 1, 1, 2, 0, 0, 2, 0, 1, 3)[0], 101.f / 2.f);
    // Counted padding with dilation 2 keeps the window-size rule: the origin
    // at -2 counts min(3, 5 + 0 + 2) = 3 columns.
    EXPECT_FLOAT_EQ(Pool2DOfPlane(five, 1, 5, 0, true, 1, 3, 1, 1, 1, 2, 0, 0, 2, 0, 1, 3)[0], 101.f / 3.f);
}

TEST(ArmCNNPoolTest, PaddingOnlyWindows) {
    // Width 1, 2-wide s2, pad R 3: the second window covers padding alone.
    const auto avg = Pool2DOfPlane({7.f}, 1, 1, 0, false, 1, 2, 1, 2, 1, 1, 0, 0, 0, 3, 1, 2);
    EXPECT_EQ(avg[1], 0.f);
    EXPECT_EQ(Pool2DOfPlane({7.f}, 1, 1, 0, true, 1, 2, 1, 2, 1, 1, 0, 0, 0, 3, 1, 2)[1], 0.f);
    // Max: the lowest finite value, 0 with ReLU.
    EXPECT_EQ(Pool2DOfPlane({7.f}, 1, 1, 1, false, 1, 2, 1, 2, 1, 1, 0, 0, 0, 3, 1, 2)[1], -FLT_MAX);
    EXPECT_EQ(Pool2DOfPlane({7.f}, 1, 1, 1, false, 1, 2, 1, 2, 1, 1, 0, 0, 0, 3, 1, 2, 10)[1], 0.f);
    // -infinity everywhere gives the lowest value; one NaN gives NaN.
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> minusInf(9, -inf);
    EXPECT_EQ(Pool2DOfPlane(minusInf, 3, 3, 1, false, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 2, 2)[3], -FLT_MAX);
    std::vector<float> withNaN(25, 1.f);
    withNaN[12] = std::nanf("");
    const auto nanOut = Pool2DOfPlane(withNaN, 5, 5, 1, false, 3, 3, 2, 2, 1, 1, 0, 0, 0, 0, 2, 2);
    for (float v : nanOut) EXPECT_TRUE(std::isnan(v));
    const auto genericNaN = Pool2DOfPlane(withNaN, 5, 5, 1, false, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, 3, 3);
    EXPECT_TRUE(std::isnan(genericNaN[4]));
    EXPECT_TRUE(std::isnan(genericNaN[0]));
}

// Windows beyond the table's 255 taps divide like the table would.
TEST(ArmCNNPoolTest, WindowsBeyondTheTable) {
    std::vector<float> plane(17 * 17);
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = float(i % 7);
    double sum = 0;
    for (float v : plane) sum += v;
    const auto out = Pool2DOfPlane(plane, 17, 17, 0, false, 17, 17, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1);
    EXPECT_FLOAT_EQ(out[0], float(sum) * static_cast<float>(1.0 / 289.0));
}

TEST(ArmCNNPoolTest, ColumnStages) {
    // inW 25, pads 1/1, 3x3 s2: outW 13, begin 1, end 12.
    int begin = 0, end = 0;
    uarm::CalculateFilterOutputRangeForNoPadding(begin, end, 25, 3, 1, 2, 1);
    ASSERT_EQ(begin, 1);
    ASSERT_EQ(end, 12);
    const uarm::PoolColumnStages s = uarm::PlanPoolColumnStages(begin, end, 13);
    EXPECT_EQ(s.aEnd, 2);
    EXPECT_EQ(s.bEnd, 10);
    EXPECT_EQ(s.cEnd, 12);
    EXPECT_EQ(s.dEnd, 13);
    // outW 1: stage d alone; outW 2 with begin 1: stage a alone.
    const auto one = uarm::PlanPoolColumnStages(1, 0, 1);
    EXPECT_EQ(one.aEnd, 0);
    EXPECT_EQ(one.cEnd, 0);
    EXPECT_EQ(one.dEnd, 1);
    const auto two = uarm::PlanPoolColumnStages(1, 1, 2);
    EXPECT_EQ(two.aEnd, 2);
    EXPECT_EQ(two.dEnd, 2);
    // SAME kw 5 on inW 1: begin 2 is bounded by outW 1; one column written.
    uarm::CalculateFilterOutputRangeForNoPadding(begin, end, 1, 5, 2, 1, 1);
    const auto split = uarm::SplitPoolColumns(begin, end, 1);
    EXPECT_EQ(split.leadEnd, 1);
    EXPECT_EQ(split.interiorEnd, 1);
}

TEST(ArmCNNPoolTest, GlobalPinnedValues) {
    ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    // 1..5 averages to ((1 + 2) + (3 + 4)) + 5 = 15 times 1/5: 3.
    std::vector<float> in;
    for (int p = 1; p <= 5; ++p)
        for (int l = 0; l < 4; ++l) in.push_back(float(p));
    float out[4];
    uarm::ArmCNNGPool<float, 4> avg;
    ASSERT_TRUE(avg.Create(ctx.creation, 0, 1, 5, 4, 4, 0, 0.f, 0.f, 0, nullptr, 1));
    ASSERT_TRUE(avg.Execute(ctx.execution, 1, 5, 4, 4, in.data(), out));
    EXPECT_EQ(out[0], 3.f);
    // Spatial 1: the input itself, -0 included.
    const float one[4] = {-0.f, 1.5f, -7.f, 3e-39f};
    ASSERT_TRUE(avg.Execute(ctx.execution, 1, 1, 4, 4, one, out));
    for (int l = 0; l < 4; ++l) EXPECT_EQ(std::signbit(out[l]), std::signbit(one[l]));
    for (int l = 0; l < 4; ++l) EXPECT_EQ(out[l], one[l]);
    // Max: NaN stays in its lane only.
    uarm::ArmCNNGPool<float, 4> max;
    ASSERT_TRUE(max.Create(ctx.creation, 1, 1, 5, 4, 4, 0, 0.f, 0.f, 0, nullptr, 1));
    in[2 * 4 + 1] = std::nanf("");
    ASSERT_TRUE(max.Execute(ctx.execution, 1, 5, 4, 4, in.data(), out));
    EXPECT_EQ(out[0], 5.f);
    EXPECT_TRUE(std::isnan(out[1]));
    EXPECT_EQ(out[3], 5.f);
    // No pixel: false, nothing read (null input); no image or channel: true.
    EXPECT_FALSE(max.Execute(ctx.execution, 1, 0, 4, 4, nullptr, out));
    EXPECT_TRUE(max.Execute(ctx.execution, 0, 5, 4, 4, nullptr, nullptr));
    EXPECT_TRUE(max.Execute(ctx.execution, 1, 5, 0, 4, nullptr, nullptr));
}

TEST(ArmCNNPoolTest, EmptyTensorsAndMissingSlopes) {
    ArmPPContexts ctx(2, uarm::CPUFeatureNeon);
    uarm::ArmCNNPool2D<float, 4> pool;
    ASSERT_TRUE(pool.Create(ctx.creation, 1, false, 1, 4, 4, 4, 4, 2, 2, 3, 3, 1, 1, 1, 1, 2, 2, 1, 1, 0, 0.f, 0.f, 0,
                            nullptr, 1));
    EXPECT_TRUE(pool.Execute(ctx.execution, 0, 4, 4, 4, 4, 2, 2, 1, 1, 1, 1, nullptr, nullptr));
    EXPECT_TRUE(pool.Execute(ctx.execution, 1, 0, 4, 4, 4, 2, 2, 1, 1, 1, 1, nullptr, nullptr));
    // PReLU without slopes would read a null array.
    EXPECT_FALSE(pool.Create(ctx.creation, 1, false, 1, 4, 4, 4, 4, 2, 2, 3, 3, 1, 1, 1, 1, 2, 2, 1, 1, 9, 0.f, 0.f, 0,
                             nullptr, 1));
    EXPECT_FALSE(pool.IsCreated());
    uarm::ArmCNNGPool<float, 4> global;
    EXPECT_FALSE(global.Create(ctx.creation, 0, 1, 4, 4, 4, 9, 0.f, 0.f, 0, nullptr, 1));
    EXPECT_FALSE(global.IsCreated());
    // A second Create replaces the first.
    ASSERT_TRUE(pool.Create(ctx.creation, 0, false, 1, 4, 4, 4, 4, 2, 2, 3, 3, 1, 1, 1, 1, 2, 2, 1, 1, 0, 0.f, 0.f, 0,
                            nullptr, 1));
    ASSERT_TRUE(pool.Create(ctx.creation, 1, false, 1, 4, 4, 4, 4, 4, 4, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0.f, 0.f, 0,
                            nullptr, 1));
    EXPECT_TRUE(pool.IsCreated());
    pool.Destroy();
    EXPECT_FALSE(pool.IsCreated());
}

// Half averages sum in fp32 and round once: 4096 ones average to 1 (a half
// running sum stops at 2048 and would give 0.5).
TEST(ArmCNNPoolTest, HalfAveragesSumInFloat) {
    if (!ProcessorRunsFP16()) GTEST_SKIP() << "no FP16 arithmetic on this processor";
    using H = KvFloat::Float16;
    ArmPPContexts ctx(1, kNeonFP16);
    std::vector<H> ones(4096 * 8, H(1.0));
    H out[8];
    uarm::ArmCNNGPool<H, 4> global;
    ASSERT_TRUE(global.Create(ctx.creation, 0, 1, 4096, 8, 8, 0, H(0.0), H(0.0), 0, nullptr, 1));
    ASSERT_TRUE(global.Execute(ctx.execution, 1, 4096, 8, 8, ones.data(), out));
    for (const H& v : out) EXPECT_EQ(v.ToDouble(), 1.0);
    // 2-D: a 64x64 window over ones, 2049 + values: still 1 and the mean.
    uarm::ArmCNNPool2D<H, 4> pool;
    ASSERT_TRUE(pool.Create(ctx.creation, 0, false, 1, 8, 8, 64, 64, 1, 1, 64, 64, 0, 0, 0, 0, 1, 1, 1, 1, 0, H(0.0),
                            H(0.0), 0, nullptr, 1));
    ASSERT_TRUE(pool.Execute(ctx.execution, 1, 8, 8, 64, 64, 1, 1, 0, 0, 0, 0, ones.data(), out));
    for (const H& v : out) EXPECT_EQ(v.ToDouble(), 1.0);
    // Max: a window of padding alone gives -65504; NaN reaches its lane.
    std::vector<H> pixel(8, H(3.0));
    pixel[5] = H::FromBits(0x7E00);
    H two[16];
    uarm::ArmCNNPool2D<H, 4> max;
    ASSERT_TRUE(max.Create(ctx.creation, 1, false, 1, 8, 8, 1, 1, 1, 2, 1, 2, 0, 0, 0, 3, 1, 2, 1, 1, 0, H(0.0), H(0.0),
                           0, nullptr, 1));
    ASSERT_TRUE(max.Execute(ctx.execution, 1, 8, 8, 1, 1, 1, 2, 0, 0, 0, 3, pixel.data(), two));
    EXPECT_EQ(two[0].ToDouble(), 3.0);
    EXPECT_TRUE(std::isnan(two[5].ToDouble()));
    EXPECT_EQ(two[8].ToDouble(), -65504.0);
}

// Half slopes of 2 groups of 3 channels: one block of 8 per group, lanes 3
// to 7 zero.
TEST(ArmCNNPoolTest, HalfSlopesPackPerGroup) {
    using H = KvFloat::Float16;
    const H w[6] = {H(1.0), H(2.0), H(3.0), H(4.0), H(5.0), H(6.0)};
    KvMemory::AlignedVector<H, AlignmentKind64> packed;
    uarm::fp16::PackActWeight_NCScB(packed, 2, 3, 6, w);
    ASSERT_EQ(packed.size(), 16u);
    for (int g = 0; g < 2; ++g)
        for (int l = 0; l < 8; ++l)
            EXPECT_EQ(packed[size_t(g) * 8 + l].ToDouble(), l < 3 ? double(g * 3 + l + 1) : 0.0) << g << ", " << l;
}

// ---- Fatal checks ---------------------------------------------------------------------

TEST(ArmCNNPoolDeathTest, FatalChecks) {
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    float x[16] = {};
    uarm::ArmCNNGPool<float, 4> global;
    KV_EXPECT_CHECK_FAILURE(global.Execute(ctx.execution, 1, 1, 4, 4, x, x), "mPtr != nullptr");
    KV_EXPECT_CHECK_FAILURE(global.Create(ctx.creation, 0, 1, 1, 4, 8, 0, 0.f, 0.f, 0, nullptr, 1),
                            "typicalB == neonDlp");
    KV_EXPECT_CHECK_FAILURE(global.Create(ctx.creation, 0, 1, 1, 4, 4, 25, 0.f, 0.f, 0, nullptr, 1), "false");
    KV_EXPECT_CHECK_FAILURE(global.Create(ctx.creation, 0, 1, 1, 4, 4, 9, 0.f, 0.f, 3, x, 1),
                            "actWeightCount == g * ocpg");
    ASSERT_TRUE(global.Create(ctx.creation, 0, 1, 1, 4, 4, 0, 0.f, 0.f, 0, nullptr, 1));
    KV_EXPECT_CHECK_FAILURE(global.Execute(ctx.execution, 1, 1, 4, 8, x, x), "b == neonDlp");
    // The global pooling kind is looked at by the kernel only.
    uarm::ArmCNNGPool<float, 4> kindTwo;
    ASSERT_TRUE(kindTwo.Create(ctx.creation, 2, 1, 2, 4, 4, 0, 0.f, 0.f, 0, nullptr, 1));
    KV_EXPECT_CHECK_FAILURE(kindTwo.Execute(ctx.execution, 1, 2, 4, 4, x, x), "false");

    uarm::ArmCNNPool2D<float, 4> pool;
    KV_EXPECT_CHECK_FAILURE(pool.Execute(ctx.execution, 1, 4, 4, 2, 2, 1, 1, 0, 0, 0, 0, x, x), "mPtr != nullptr");
    KV_EXPECT_CHECK_FAILURE(pool.Create(ctx.creation, 2, false, 1, 4, 4, 2, 2, 1, 1, 2, 2, 0, 0, 0, 0, 1, 1, 1, 1, 0,
                                        0.f, 0.f, 0, nullptr, 1),
                            "invokeMacroKernelImpl != nullptr");
    KV_EXPECT_CHECK_FAILURE(pool.Create(ctx.creation, 1, false, 1, 4, 2, 2, 2, 1, 1, 2, 2, 0, 0, 0, 0, 1, 1, 1, 1, 0,
                                        0.f, 0.f, 0, nullptr, 1),
                            "typicalB == neonDlp");
    KV_EXPECT_CHECK_FAILURE(pool.Create(ctx.creation, 1, false, 1, 4, 4, 2, 2, 1, 1, 2, 2, 0, 0, 0, 0, 1, 1, 1, 1, 47,
                                        0.f, 0.f, 0, nullptr, 1),
                            "false");
    ASSERT_TRUE(pool.Create(ctx.creation, 1, false, 1, 4, 4, 2, 2, 1, 1, 2, 2, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0.f, 0.f, 0,
                            nullptr, 1));
    KV_EXPECT_CHECK_FAILURE(pool.Execute(ctx.execution, 1, 4, 8, 2, 2, 1, 1, 0, 0, 0, 0, x, x), "b == neonDlp");
    uarm::ExecutionContext noScratch;
    KV_EXPECT_CHECK_FAILURE(pool.Execute(noScratch, 1, 4, 4, 2, 2, 1, 1, 0, 0, 0, 0, x, x),
                            "tid >= 0 && tid < GetMaxThreadCount()");

    // fp16: the kernels need the FP16 extension; slopes per channel.
    using H = KvFloat::Float16;
    H h[16] = {};
    uarm::ArmCNNGPool<H, 4> half;
    KV_EXPECT_CHECK_FAILURE(half.Create(ctx.creation, 0, 1, 1, 8, 8, 0, H(0.0), H(0.0), 0, nullptr, 1),
                            "(ctx.mDeviceConfig.mCpuFeatures & CPUFeatureFP16) != 0");
    ArmPPContexts fp16(1, kNeonFP16);
    KV_EXPECT_CHECK_FAILURE(half.Create(fp16.creation, 0, 1, 1, 8, 4, 0, H(0.0), H(0.0), 0, nullptr, 1),
                            "typicalB == neonDlp");
    KV_EXPECT_CHECK_FAILURE(half.Create(fp16.creation, 0, 1, 1, 8, 8, 21, H(0.0), H(0.0), 0, nullptr, 1), "false");
    uarm::ArmCNNPool2D<H, 4> halfPool;
    KV_EXPECT_CHECK_FAILURE(halfPool.Create(fp16.creation, 1, false, 1, 6, 8, 2, 2, 1, 1, 2, 2, 0, 0, 0, 0, 1, 1, 1, 1,
                                            9, H(0.0), H(0.0), 5, h, 1),
                            "actWeightCount == g * ocpg");
    KvMemory::AlignedVector<H, AlignmentKind64> packed;
    KV_EXPECT_CHECK_FAILURE(uarm::fp16::PackActWeight_NCScB(packed, 2, 3, 5, h), "actWeightCount == g * ocpg");
    ASSERT_TRUE(halfPool.Create(fp16.creation, 1, false, 1, 8, 8, 2, 2, 1, 1, 2, 2, 0, 0, 0, 0, 1, 1, 1, 1, 0, H(0.0),
                                H(0.0), 0, nullptr, 1));
    KV_EXPECT_CHECK_FAILURE(halfPool.Execute(fp16.execution, 1, 8, 4, 2, 2, 1, 1, 0, 0, 0, 0, h, h), "b == neonDlp");
}

} // namespace arm_cnn_pool_test
} // namespace test
} // namespace kova
