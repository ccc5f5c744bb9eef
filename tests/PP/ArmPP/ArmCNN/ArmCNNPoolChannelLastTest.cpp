// Channel-last pooling: fp32 global and 2-D (NHWC) and int8 global (NHWC,
// channels in groups of 4) against the reference pooling and a scalar model,
// the kernel choice and blocking, the values pinned by hand, and the fatal
// checks.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Pool2D.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/GPool.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/GPool.h"
#include "PP/ArmPP/ArmCNN/PoolTester.h"
#include "Support/KvTestCheck.h"

namespace kova {
namespace test {
namespace arm_cnn_pool_channel_last_test {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---- fp32 global ------------------------------------------------------------------------

TEST(ArmCNNPoolChannelLastTest, GlobalMatchesReference) {
    // Channel counts around the 16- and 4-wide steps; spatial 1 is a copy.
    const int shapes[][4] = {{1, 4, 1, 1}, {2, 9, 2, 3}, {1, 5, 7, 7}, {3, 17, 4, 5}, {1, 3, 1, 9}, {2, 38, 3, 3}};
    for (const auto& s : shapes)
        for (int kind : {0, 1}) PoolTester().ChannelLast().Global(kind).Shape(s[0], s[1], s[2], s[3]).Test();
}

class ArmCNNPoolChannelLastThreadsTest : public ArmPPFourThreadTest {};

// Items of channel ranges at 1 to 4 threads give the same bytes; shapes large
// enough for the thread decision to keep the threads.
TEST_F(ArmCNNPoolChannelLastThreadsTest, GlobalSameBytesAtEveryThreadCount) {
    for (int kind : {0, 1}) {
        std::vector<double> first;
        for (int threads : {1, 2, 4}) {
            std::vector<double> got = PoolTester().ChannelLast().Global(kind).Shape(2, 70, 16, 16).Threads(threads).Test();
            if (first.empty()) first = got;
            EXPECT_EQ(std::memcmp(first.data(), got.data(), got.size() * sizeof(double)), 0) << threads << " threads";
        }
    }
}

// Runs the fp32 channel-last global pooling with `threads` context threads.
std::vector<float> GlobalNSC(const std::vector<float>& in, int kind, int N, int spatial, int C, int threads = 1,
                             bool heterogeneous = false) {
    ArmPPContexts ctx(threads, uarm::CPUFeatureNeon);
    uarm::ArmCNNGPool<float, 1> pool;
    EXPECT_TRUE(pool.Create(ctx.creation, kind, N, spatial, C, 0, 0.f, 0.f, 0, nullptr, 1));
    // The core-set probe needs every worker to meet; the mixed-core path is
    // reached by setting its result.
    if (heterogeneous) pool.GetImplForTesting()->mIsHeterogeneous = true;
    GuardedBuffer<float> out(size_t(N) * C, -7.f);
    EXPECT_TRUE(pool.Execute(ctx.execution, N, spatial, C, in.data(), out.data()));
    EXPECT_TRUE(out.GuardsIntact("output"));
    return std::vector<float>(out.data(), out.data() + out.size());
}

// 70 channels over two threads split as [0, 35) and [35, 70): channel 34 is
// the first range's scalar tail. A NaN there propagates as it does in a
// vector channel (the tail does not ignore it).
TEST_F(ArmCNNPoolChannelLastThreadsTest, GlobalMaxPropagatesNaNInEveryChannel) {
    const int spatial = 1024, C = 70;
    for (bool heterogeneous : {false, true}) {
        for (int channel : {2, 34, 69}) {
            std::vector<float> in(size_t(spatial) * C, 1.f);
            in[size_t(500) * C + channel] = kNaN;
            ArmPPContexts ctx(2, uarm::CPUFeatureNeon);
            uarm::ArmCNNGPool<float, 1> pool;
            ASSERT_TRUE(pool.Create(ctx.creation, 1, 1, spatial, C, 0, 0.f, 0.f, 0, nullptr, 1));
            EXPECT_EQ(pool.GetImplForTesting()->mBlockC, 35);
            std::vector<float> out = GlobalNSC(in, 1, 1, spatial, C, 2, heterogeneous);
            for (int c = 0; c < C; ++c) {
                if (c == channel)
                    EXPECT_TRUE(std::isnan(out[c])) << "channel " << c;
                else
                    EXPECT_EQ(out[c], 1.f) << "channel " << c;
            }
        }
    }
}

// The mixed-core path (fixed grain) covers every channel like the automatic one.
TEST_F(ArmCNNPoolChannelLastThreadsTest, GlobalHeterogeneousPathCoversEveryChannel) {
    const int N = 2, spatial = 300, C = 100;
    std::vector<float> in(size_t(N) * spatial * C);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>((i * 37) % 101) - 50.f;
    for (int kind : {0, 1}) {
        const std::vector<float> plain = GlobalNSC(in, kind, N, spatial, C, 4, false);
        const std::vector<float> mixed = GlobalNSC(in, kind, N, spatial, C, 4, true);
        const std::vector<float> single = GlobalNSC(in, kind, N, spatial, C, 1, false);
        EXPECT_EQ(std::memcmp(plain.data(), mixed.data(), plain.size() * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(plain.data(), single.data(), plain.size() * sizeof(float)), 0);
    }
}

// ReLU and a remapped kind run as the separate stage over the pooled rows.
TEST(ArmCNNPoolChannelLastTest, GlobalActivationStage) {
    PoolTester().ChannelLast().Global(0).Shape(2, 5, 3, 3).Activation(10).Range(-2.f, 1.f).Test();
    PoolTester().ChannelLast().Global(1).Shape(2, 5, 3, 3).Activation(7, 0.1f).Range(-2.f, 1.f).Test();
    PoolTester().ChannelLast().Global(0).Shape(1, 6, 2, 2).Activation(9, 0, 0, {0.5f, -1.f, 2.f, 0.25f, 3.f, 1.f})
        .Range(-2.f, 1.f)
        .Test();
    ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    uarm::ArmCNNGPool<float, 1> pool;
    ASSERT_TRUE(pool.Create(ctx.creation, 0, 1, 4, 4, 16, 0.f, 0.f, 0, nullptr, 0));
    EXPECT_EQ(pool.GetStageActivationKind(), 48); // Swish, fast form
    ASSERT_TRUE(pool.Create(ctx.creation, 0, 1, 4, 4, 0, 0.f, 0.f, 0, nullptr, 0));
    EXPECT_EQ(pool.GetStageActivationKind(), 0);
}

// No pixel: false with nothing read or written; no image or no channel: true.
// PReLU without slopes: Create is false (the stage would read no weights).
TEST(ArmCNNPoolChannelLastTest, GlobalEmptyTensorsAndMissingSlopes) {
    ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    uarm::ArmCNNGPool<float, 1> pool;
    ASSERT_TRUE(pool.Create(ctx.creation, 0, 1, 4, 4, 0, 0.f, 0.f, 0, nullptr, 1));
    GuardedBuffer<float> out(4, -7.f);
    EXPECT_FALSE(pool.Execute(ctx.execution, 1, 0, 4, nullptr, out.data()));
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(out[i], -7.f);
    EXPECT_TRUE(pool.Execute(ctx.execution, 0, 4, 4, nullptr, out.data()));
    EXPECT_TRUE(pool.Execute(ctx.execution, 1, 4, 0, nullptr, out.data()));
    EXPECT_TRUE(out.GuardsIntact("output"));
    EXPECT_FALSE(pool.Create(ctx.creation, 0, 1, 4, 4, 9, 0.f, 0.f, 0, nullptr, 1));
    EXPECT_FALSE(pool.IsCreated());
}

TEST(ArmCNNPoolChannelLastDeathTest, GlobalFatalChecks) {
    ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    float x[8] = {};
    uarm::ArmCNNGPool<float, 1> empty;
    KV_EXPECT_CHECK_FAILURE(empty.Execute(ctx.execution, 1, 1, 4, x, x), "mPtr != nullptr");
    uarm::ArmCNNGPool<float, 1> pool;
    ASSERT_TRUE(pool.Create(ctx.creation, 2, 1, 1, 4, 0, 0.f, 0.f, 0, nullptr, 1));
    KV_EXPECT_CHECK_FAILURE(pool.Execute(ctx.execution, 1, 1, 4, x, x), "false");
}

// ---- fp32 2-D ------------------------------------------------------------------------

using Case = test::Pool2DCase;

// Every kernel on its borders: tiled windows with rows in threes and single
// rows, widths that leave every column step, channel tails (C 1-3, 6, 34 in
// blocks of 16 with a scalar last block, 40 with a vector last block),
// ceil-mode sizes, dilation, windows wider than the input, 1-D.
const Case kCases[] = {
    {1, 6, 9, 9, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0},    // tiled 3x3 s2
    {2, 4, 8, 25, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0},   // tiled 3x3 s2, column groups and tails
    {1, 3, 7, 12, 3, 3, 2, 2, 1, 1, 0, 0, 0, 0, 0, 0},   // C 3: scalar only
    {1, 4, 7, 7, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 5, 5},    // ceil mode: windows past the pads
    {2, 7, 11, 13, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0},  // tiled 3x3 s1: rows in threes + 2
    {1, 34, 9, 10, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0},  // C 34: 16, 16, 2 scalar
    {1, 40, 6, 14, 2, 2, 1, 1, 1, 1, 0, 1, 1, 0, 0, 0},  // tiled 2x2 s1, C 40
    {1, 2, 8, 5, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0},    // 2x2 s1, C 2
    {1, 5, 6, 13, 2, 2, 2, 2, 1, 1, 0, 0, 0, 1, 0, 0},   // 2x2 s2: generic
    {1, 4, 5, 17, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0},   // generic 5x5
    {1, 6, 6, 10, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2, 0, 0},   // dilation 2
    {1, 4, 7, 13, 3, 2, 3, 2, 1, 1, 0, 1, 1, 0, 0, 0},   // strides 3x2, asymmetric pads
    {1, 4, 1, 1, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0},    // window wider than the input
    {1, 12, 1, 19, 1, 4, 1, 3, 1, 1, 0, 0, 1, 2, 0, 0},  // 1-D (height 1)
    {1, 1, 10, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0},   // C 1, width 1
    {1, 8, 3, 80, 2, 60, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0},  // 2x60: too wide for the separable kernel
    {1, 8, 3, 40, 2, 7, 1, 3, 1, 2, 0, 0, 1, 1, 0, 0},   // separable with stride 3, dilation 2
};

TEST(ArmCNNPoolChannelLastTest, Pool2DMatchesReference) {
    for (const Case& c : kCases)
        for (int kind : {0, 1})
            for (bool countPads : {false, true}) {
                if (kind == 1 && countPads) continue;
                if (countPads && (c.dh != 1 || c.dw != 1)) continue; // refused at Create
                PoolTester t;
                t.ChannelLast().Pool2D(kind).Geometry(c).CountIncludePad(countPads).Range(-4.f, 4.f);
                t.Test();
            }
}

TEST_F(ArmCNNPoolChannelLastThreadsTest, Pool2DSameBytesAtEveryThreadCount) {
    for (int kind : {0, 1}) {
        std::vector<double> first;
        for (int threads : {1, 2, 4}) {
            PoolTester t;
            t.ChannelLast().Pool2D(kind).Shape(2, 38, 20, 21).Window(3, 3).Stride(1, 1).Pads(1, 1, 1, 1).Threads(threads);
            std::vector<double> got = t.Test();
            if (first.empty()) first = got;
            EXPECT_EQ(std::memcmp(first.data(), got.data(), got.size() * sizeof(double)), 0) << threads << " threads";
        }
    }
}

std::unique_ptr<uarm::ArmCNNPool2D<float, 1>> MakePool2D(ArmPPContexts& ctx, int kind, bool countPads, int N, int C,
                                                         int H, int W, int OH, int OW, int kh, int kw, int sh, int sw,
                                                         int dh = 1, int dw = 1) {
    auto pool = std::make_unique<uarm::ArmCNNPool2D<float, 1>>();
    EXPECT_TRUE(pool->Create(ctx.creation, kind, countPads, N, C, H, W, OH, OW, kh, kw, 0, 0, 0, 0, sh, sw, dh, dw, 0,
                             0.f, 0.f, 0, nullptr, 1));
    return pool;
}

// The kernel choice: tiled max 2x2 s1 and 3x3 s1/s2, tiled average 3x3 s1/s2
// (either divisor: inside windows count 9 both ways), generic for the rest.
TEST(ArmCNNPoolChannelLastTest, KernelChoice) {
    struct Choice {
        int kind;
        bool countPads;
        int kh, kw, sh, sw, dh;
        const char* name;
    } choices[] = {
        {1, false, 2, 2, 1, 1, 1, "tiled max 2x2 s1"},     {1, false, 3, 3, 1, 1, 1, "tiled max 3x3 s1"},
        {1, false, 3, 3, 2, 2, 1, "tiled max 3x3 s2"},     {1, false, 2, 2, 2, 2, 1, "generic max"},
        {1, false, 3, 3, 2, 2, 2, "generic max"},          {1, false, 3, 3, 1, 2, 1, "generic max"},
        {1, false, 5, 5, 1, 1, 1, "generic max"},          {0, false, 3, 3, 1, 1, 1, "tiled average 3x3 s1"},
        {0, true, 3, 3, 2, 2, 1, "tiled average 3x3 s2"},  {0, false, 2, 2, 1, 1, 1, "generic average"},
        {0, true, 2, 2, 2, 2, 1, "generic average"},       {0, false, 3, 3, 1, 1, 2, "generic average"},
    };
    ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    for (const Choice& c : choices) {
        auto pool = MakePool2D(ctx, c.kind, c.countPads, 1, 8, 9, 9, 4, 4, c.kh, c.kw, c.sh, c.sw, c.dh, c.dh);
        EXPECT_STREQ(pool->GetImplForTesting()->mKernelName, c.name)
            << c.kind << " " << c.kh << "x" << c.kw << " s" << c.sh << "x" << c.sw << " d" << c.dh;
    }
}

// The blocking of the default configuration (64-byte lines, 64 KiB budget).
TEST_F(ArmCNNPoolChannelLastThreadsTest, Blocking) {
    struct Blocking {
        int threads, C, out, sh, bh, bw, bc;
    } cases[] = {{2, 64, 56, 2, 1, 56, 16}, {2, 64, 56, 1, 3, 34, 16}, {1, 3, 224, 2, 2, 224, 3}};
    for (const Blocking& b : cases) {
        ArmPPContexts ctx(b.threads, uarm::CPUFeatureNeon);
        auto pool = MakePool2D(ctx, 1, false, 1, b.C, b.out * b.sh, b.out * b.sh, b.out, b.out, 3, 3, b.sh, b.sh);
        const uarm::fp32::ImplArmCNNPool2D_NSC& impl = *pool->GetImplForTesting();
        EXPECT_EQ(impl.mBlockH, b.bh) << b.C << " " << b.out << " s" << b.sh;
        EXPECT_EQ(impl.mBlockW, b.bw) << b.C << " " << b.out << " s" << b.sh;
        EXPECT_EQ(impl.mBlockC, b.bc) << b.C << " " << b.out << " s" << b.sh;
    }
    // Threads only above 72,000 bytes of window taps (4 * N * C * OH * OW * 9).
    ArmPPContexts two(2, uarm::CPUFeatureNeon);
    EXPECT_EQ(MakePool2D(two, 1, false, 1, 8, 9, 249, 1, 249, 3, 3, 1, 1)->GetImplForTesting()->mThreadCount, 1);
    EXPECT_EQ(MakePool2D(two, 1, false, 1, 8, 9, 251, 1, 251, 3, 3, 1, 1)->GetImplForTesting()->mThreadCount, 2);
}

// Runs one channel-last 2-D pooling and returns the output.
std::vector<float> Pool2DNSC(const std::vector<float>& in, int kind, bool countPads, int C, int H, int W, int OH, int OW,
                             int kh, int kw, int sh, int sw, int pt, int pb, int pl, int pr, int dh = 1, int dw = 1) {
    ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    auto pool = MakePool2D(ctx, kind, countPads, 1, C, H, W, OH, OW, kh, kw, sh, sw, dh, dw);
    GuardedBuffer<float> out(size_t(OH) * OW * C, -7.f);
    EXPECT_TRUE(pool->Execute(ctx.execution, 1, C, H, W, OH, OW, pt, pb, pl, pr, in.data(), out.data()));
    EXPECT_TRUE(out.GuardsIntact("output"));
    return std::vector<float>(out.data(), out.data() + out.size());
}

// A block of widths 1, 2, 4, 5 and 10 (remainders after the column steps) in
// the middle of a wider output: exactly its columns and channels written,
// with the values of the whole run.
TEST(ArmCNNPoolChannelLastTest, BlocksWriteOnlyTheirElements) {
    const int C = 12, H = 9, W = 30;
    std::vector<float> in(size_t(H) * W * C);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>((i * 29) % 83) - 40.f;
    for (int kind : {0, 1})
        for (int kh : {2, 3}) {
            const int pad = kh == 3 ? 1 : 0;
            const int oh = H + 2 * pad - kh + 1, ow = W + 2 * pad - kh + 1;
            const std::vector<float> whole = Pool2DNSC(in, kind, false, C, H, W, oh, ow, kh, kh, 1, 1, pad, pad, pad, pad);
            ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
            auto pool = MakePool2D(ctx, kind, false, 1, C, H, W, oh, ow, kh, kh, 1, 1);
            for (int width : {1, 2, 4, 5, 10}) {
                std::vector<float> out(size_t(oh) * ow * C, -7.f);
                const int w0 = 3, h0 = 1, h1 = 6, ic0 = 4, ic1 = 11;
                pool->GetImplForTesting()->RunBlock(
                    {C, H, W, oh, ow, pad, pad, pad, pad, in.data(), out.data(), 0, h0, h1, w0, w0 + width, ic0, ic1});
                for (int y = 0; y < oh; ++y)
                    for (int x = 0; x < ow; ++x)
                        for (int c = 0; c < C; ++c) {
                            const size_t at = (size_t(y) * ow + x) * C + c;
                            const bool inside = y >= h0 && y < h1 && x >= w0 && x < w0 + width && c >= ic0 && c < ic1;
                            // Averages: rows taken singly or in threes, and the
                            // channels 8-10 scalar here, add in other orders.
                            const float tolerance = kind == 0 ? 1e-6f * std::max(1.f, std::abs(whole[at])) : 0.f;
                            if (inside)
                                ASSERT_NEAR(out[at], whole[at], tolerance)
                                    << "width " << width << " at " << y << "," << x << "," << c;
                            else
                                ASSERT_EQ(out[at], -7.f) << "width " << width << " wrote " << y << "," << x << "," << c;
                        }
            }
        }
}

// Windows wholly in the padding: the lowest float for max (padding never
// wins, never 0), 0 for average; vector and scalar channels alike.
TEST(ArmCNNPoolChannelLastTest, PaddingOnlyWindows) {
    const int C = 6;
    std::vector<float> in(size_t(2) * 2 * C, -1e38f);
    const std::vector<float> mx = Pool2DNSC(in, 1, false, C, 2, 2, 3, 3, 2, 2, 1, 1, 2, 0, 2, 0);
    const std::vector<float> av = Pool2DNSC(in, 0, false, C, 2, 2, 3, 3, 2, 2, 1, 1, 2, 0, 2, 0);
    for (int c = 0; c < C; ++c) {
        EXPECT_EQ(mx[c], -3.4028235e38f) << c;
        EXPECT_EQ(av[c], 0.f) << c;
        EXPECT_EQ(mx[(size_t(2) * 3 + 2) * C + c], -1e38f) << c;
    }
}

// A NaN tap gives NaN in the scalar channel tail as in the vector channels.
TEST(ArmCNNPoolChannelLastTest, NaNPropagatesInEveryChannel) {
    const int C = 6, H = 5, W = 5;
    for (int channel : {1, 5}) {
        std::vector<float> in(size_t(H) * W * C, 1.f);
        in[(size_t(2) * W + 2) * C + channel] = kNaN;
        const std::vector<float> out = Pool2DNSC(in, 1, false, C, H, W, 5, 5, 3, 3, 1, 1, 1, 1, 1, 1);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x)
                for (int c = 0; c < C; ++c) {
                    const bool hit = c == channel && std::abs(y - 2) <= 1 && std::abs(x - 2) <= 1;
                    const float v = out[(size_t(y) * 5 + x) * C + c];
                    if (hit)
                        EXPECT_TRUE(std::isnan(v)) << y << "," << x << "," << c;
                    else
                        EXPECT_EQ(v, 1.f) << y << "," << x << "," << c;
                }
    }
}

// Ceil-mode divisors: kw 7, sw 2, padL 3, padR 5 on 10 columns, 7 outputs.
// Counting padding, column 6 divides by 6 (the window clipped at the right
// padding), 5 and 0 by 7; otherwise by the taps inside: 1, 3, 4. The vector
// channels multiply by the table's reciprocal, the scalar tail divides.
TEST(ArmCNNPoolChannelLastTest, CeilModeDivisors) {
    const int C = 5, W = 10, OW = 7;
    std::vector<float> in(size_t(W) * C);
    for (int x = 0; x < W; ++x)
        for (int c = 0; c < C; ++c) in[size_t(x) * C + c] = static_cast<float>(x + 1);
    const float* table = uarm::GetWholeNumberReciprocals<float>().data();
    struct Column {
        int ow;
        float sum;
        int counted, inside;
    } columns[] = {{6, 10.f, 6, 1}, {5, 8.f + 9.f + 10.f, 7, 3}, {0, 1.f + 2.f + 3.f + 4.f, 7, 4}};
    for (bool countPads : {true, false}) {
        const std::vector<float> out = Pool2DNSC(in, 0, countPads, C, 1, W, 1, OW, 1, 7, 1, 2, 0, 0, 3, 5);
        for (const Column& col : columns) {
            const int n = countPads ? col.counted : col.inside;
            for (int c = 0; c < C; ++c) {
                const float want = c < 4 ? col.sum * table[n] : col.sum / static_cast<float>(n);
                EXPECT_EQ(out[size_t(col.ow) * C + c], want) << "column " << col.ow << " channel " << c;
            }
        }
    }
}

// A 15x17 window (255 taps) reads the table's last entry; 16x16 (256 taps)
// takes 1/256 computed the same way.
TEST(ArmCNNPoolChannelLastTest, LargeWindows) {
    const float* table = uarm::GetWholeNumberReciprocals<float>().data();
    for (int kh : {15, 16}) {
        const int kw = kh == 15 ? 17 : 16, C = 4;
        std::vector<float> in(size_t(kh) * kw * C, 3.f);
        const std::vector<float> out = Pool2DNSC(in, 0, false, C, kh, kw, 1, 1, kh, kw, 1, 1, 0, 0, 0, 0);
        const int n = kh * kw;
        const float r = n < 256 ? table[n] : static_cast<float>(1.0 / n);
        for (int c = 0; c < C; ++c) EXPECT_EQ(out[c], (3.f * n) * r) << kh << "x" << kw;
        PoolTester().ChannelLast().Pool2D(0).Shape(1, 6, kh + 1, kw + 2).Window(kh, kw).Test();
    }
}

// Paddings come with every run: a pooling created for no padding runs with
// the paddings it is given (SAME recomputed by the caller).
TEST(ArmCNNPoolChannelLastTest, PaddingsOfEachRun) {
    const int C = 6, H = 7, W = 8;
    for (int kind : {0, 1}) {
        PoolTester t;
        t.ChannelLast().Pool2D(kind).Shape(1, C, H, W).Window(3, 3).Pads(1, 1, 1, 1).Input({});
        std::vector<float> planar(size_t(C) * H * W);
        for (size_t i = 0; i < planar.size(); ++i) planar[i] = static_cast<float>((i * 13) % 31) - 15.f;
        const std::vector<double> want = t.Input(planar).Test();
        std::vector<float> nhwc(planar.size());
        for (int c = 0; c < C; ++c)
            for (int i = 0; i < H * W; ++i) nhwc[size_t(i) * C + c] = planar[size_t(c) * H * W + i];
        ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
        auto pool = MakePool2D(ctx, kind, false, 1, C, H, W, H - 2, W - 2, 3, 3, 1, 1);
        std::vector<float> out(size_t(H) * W * C);
        ASSERT_TRUE(pool->Execute(ctx.execution, 1, C, H, W, H, W, 1, 1, 1, 1, nhwc.data(), out.data()));
        for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], static_cast<float>(want[i])) << i;
    }
}

// Fused activations run as the stage over the pooled rows; exact 0 remaps
// Swish to its fast form. Refused at Create: PReLU without slopes, counted
// padding with dilation.
TEST(ArmCNNPoolChannelLastTest, Pool2DActivationStageAndRefusals) {
    PoolTester().ChannelLast().Pool2D(1).Shape(1, 5, 6, 7).Window(3, 3).Stride(2, 2).Pads(1, 1, 1, 1).Activation(10)
        .Range(-2.f, 1.f)
        .Test();
    PoolTester().ChannelLast().Pool2D(0).Shape(2, 6, 5, 5).Window(2, 2).Activation(9, 0, 0, {0.5f, -1.f, 2.f, 0.25f, 3.f, 1.f})
        .Range(-2.f, 1.f)
        .Test();
    ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    uarm::ArmCNNPool2D<float, 1> pool;
    ASSERT_TRUE(pool.Create(ctx.creation, 1, false, 1, 4, 4, 4, 2, 2, 3, 3, 0, 0, 0, 0, 1, 1, 1, 1, 16, 0.f, 0.f, 0,
                            nullptr, 0));
    EXPECT_EQ(pool.GetStageActivationKind(), 48);
    EXPECT_FALSE(pool.Create(ctx.creation, 1, false, 1, 4, 4, 4, 2, 2, 3, 3, 0, 0, 0, 0, 1, 1, 1, 1, 9, 0.f, 0.f, 0,
                             nullptr, 1));
    EXPECT_FALSE(pool.IsCreated());
    EXPECT_FALSE(pool.Create(ctx.creation, 0, true, 1, 4, 9, 9, 5, 5, 3, 3, 0, 0, 0, 0, 1, 1, 2, 2, 0, 0.f, 0.f, 0,
                             nullptr, 1));
    EXPECT_TRUE(pool.Create(ctx.creation, 0, false, 1, 4, 9, 9, 5, 5, 3, 3, 0, 0, 0, 0, 1, 1, 2, 2, 0, 0.f, 0.f, 0,
                            nullptr, 1));
}

TEST(ArmCNNPoolChannelLastDeathTest, Pool2DFatalChecks) {
    ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    float x[8] = {};
    uarm::ArmCNNPool2D<float, 1> pool;
    KV_EXPECT_CHECK_FAILURE(pool.Execute(ctx.execution, 1, 4, 2, 2, 1, 1, 0, 0, 0, 0, x, x), "mPtr != nullptr");
    KV_EXPECT_CHECK_FAILURE(pool.Create(ctx.creation, 2, false, 1, 4, 2, 2, 1, 1, 2, 2, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0.f,
                                        0.f, 0, nullptr, 1),
                            "false");
}

// ---- int8 global ------------------------------------------------------------------------

// The scalar model: exact sums, the float reciprocal of the pixel count,
// rounding to nearest with ties to even; every C4 position pooled.
std::vector<signed char> Int8GPoolModel(const std::vector<signed char>& in, int kind, int N, int spatial, int C4) {
    std::vector<signed char> out(size_t(N) * C4, 0);
    if (spatial < 1) return out;
    const float r = 1.0f / static_cast<float>(spatial);
    for (int n = 0; n < N; ++n)
        for (int c = 0; c < C4; ++c) {
            int sum = 0, mx = -129;
            for (int p = 0; p < spatial; ++p) {
                const int v = in[(size_t(n) * spatial + p) * C4 + c];
                sum += v;
                mx = std::max(mx, v);
            }
            out[size_t(n) * C4 + c] =
                static_cast<signed char>(kind == 1 ? mx : std::nearbyint(static_cast<float>(sum) * r));
        }
    return out;
}

std::vector<signed char> GlobalInt8(const std::vector<signed char>& in, int kind, int N, int spatial, int C,
                                    int threads = 1) {
    const int C4 = (C + 3) / 4 * 4;
    ArmPPContexts ctx(threads, uarm::CPUFeatureNeon);
    uarm::ArmCNNGPool<signed char, 2> pool;
    EXPECT_TRUE(pool.Create(ctx.creation, kind, N, spatial, C, uarm::ArmPPQuantRange(), uarm::ArmPPAsymmQuantParam()));
    GuardedBuffer<signed char> out(size_t(N) * C4, static_cast<signed char>(0x5A));
    EXPECT_TRUE(pool.Execute(ctx.execution, N, spatial, C, in.data(), out.data()));
    EXPECT_TRUE(out.GuardsIntact("output"));
    return std::vector<signed char>(out.data(), out.data() + out.size());
}

std::vector<signed char> RandomCodes(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> codes(-128, 127);
    std::vector<signed char> v(count);
    for (signed char& x : v) x = static_cast<signed char>(codes(rng));
    return v;
}

// C4 4, 16, 64, 80, 84 and 144 reach the 64-wide, 16-wide and scalar paths
// in every mix; 300 pixels take two 16-bit runs. Bit for bit against the
// model, and within one code of the exact average.
TEST(ArmCNNPoolChannelLastTest, Int8GlobalMatchesModel) {
    for (int C : {3, 16, 64, 80, 84, 144})
        for (int spatial : {1, 2, 7, 300})
            for (int kind : {0, 1}) {
                const int N = 2, C4 = (C + 3) / 4 * 4;
                const std::vector<signed char> in = RandomCodes(size_t(N) * spatial * C4, C * 1000 + spatial);
                const std::vector<signed char> got = GlobalInt8(in, kind, N, spatial, C);
                const std::vector<signed char> want = Int8GPoolModel(in, kind, N, spatial, C4);
                for (size_t i = 0; i < got.size(); ++i) {
                    ASSERT_EQ(int(got[i]), int(want[i])) << "C " << C << " spatial " << spatial << " kind " << kind
                                                         << " at " << i;
                    if (kind != 0) continue;
                    double sum = 0;
                    for (int p = 0; p < spatial; ++p) sum += in[(size_t(i / C4) * spatial + p) * C4 + i % C4];
                    EXPECT_LE(std::abs(got[i] - std::nearbyint(sum / spatial)), 1.0) << i;
                }
            }
}

// The same data in every position: every path gives the same bytes. Ties go
// to even: (1, 2) -> 2, (1, 4) -> 2, (-1, -2) -> -2; extremes stay in range.
TEST(ArmCNNPoolChannelLastTest, Int8GlobalPinnedAverages) {
    struct Pinned {
        std::vector<int> pixels;
        int want;
    } cases[] = {{{1, 2}, 2}, {{1, 4}, 2}, {{-1, -2}, -2}, {std::vector<int>(256, -128), -128},
                 {std::vector<int>(300, 127), 127}, {std::vector<int>(257, -128), -128}};
    const int C = 84; // 64-wide, 16-wide, 4 scalar positions
    for (const Pinned& p : cases) {
        const int spatial = static_cast<int>(p.pixels.size());
        std::vector<signed char> in(size_t(spatial) * C);
        for (int i = 0; i < spatial; ++i)
            for (int c = 0; c < C; ++c) in[size_t(i) * C + c] = static_cast<signed char>(p.pixels[i]);
        const std::vector<signed char> out = GlobalInt8(in, 0, 1, spatial, C);
        for (int c = 0; c < C; ++c) ASSERT_EQ(int(out[c]), p.want) << "spatial " << spatial << " position " << c;
    }
}

// Channels 3: the padding position is pooled as well; channels 0: nothing
// runs and nothing is written; no pixel: zeros.
TEST(ArmCNNPoolChannelLastTest, Int8GlobalPaddingAndEmpty) {
    const std::vector<signed char> in = {1, 2, 3, 100, 3, 4, 5, 50};
    EXPECT_EQ(GlobalInt8(in, 1, 1, 2, 3), (std::vector<signed char>{3, 4, 5, 100}));
    EXPECT_EQ(GlobalInt8(in, 0, 1, 2, 3), (std::vector<signed char>{2, 3, 4, 75}));
    EXPECT_EQ(GlobalInt8(in, 1, 1, 1, 3), (std::vector<signed char>{1, 2, 3, 100}));
    EXPECT_TRUE(GlobalInt8(in, 0, 1, 2, 0).empty());
    EXPECT_EQ(GlobalInt8(in, 0, 1, 0, 3), (std::vector<signed char>{0, 0, 0, 0}));
}

TEST_F(ArmCNNPoolChannelLastThreadsTest, Int8GlobalSameBytesAtEveryThreadCount) {
    const int N = 2, spatial = 300, C = 141, C4 = 144;
    const std::vector<signed char> in = RandomCodes(size_t(N) * spatial * C4, 7);
    for (int kind : {0, 1}) {
        const std::vector<signed char> one = GlobalInt8(in, kind, N, spatial, C, 1);
        EXPECT_EQ(one, Int8GPoolModel(in, kind, N, spatial, C4));
        for (int threads : {2, 4}) EXPECT_EQ(GlobalInt8(in, kind, N, spatial, C, threads), one) << threads;
    }
}

TEST(ArmCNNPoolChannelLastDeathTest, Int8GlobalFatalChecks) {
    signed char x[128] = {};
    KV_EXPECT_CHECK_FAILURE(uarm::s8::ImplArmCNNGPoolKernel_NSCc4_WithNeon<4>::Invoke(1, 1, 80, 0, 80, x, x),
                            "(c1 - c0) % (cBlock * neonDlp) == 0");
    ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    uarm::ArmCNNGPool<signed char, 2> pool;
    KV_EXPECT_CHECK_FAILURE(pool.Execute(ctx.execution, 1, 1, 4, x, x), "mPtr != nullptr");
    ASSERT_TRUE(pool.Create(ctx.creation, 2, 1, 1, 84, uarm::ArmPPQuantRange(), uarm::ArmPPAsymmQuantParam()));
    KV_EXPECT_CHECK_FAILURE(pool.Execute(ctx.execution, 1, 1, 84, x, x), "false");
}

} // namespace arm_cnn_pool_channel_last_test
} // namespace test
} // namespace kova
