// Channel-last pooling: fp32 global and 2-D (NHWC) and int8 global (NHWC,
// channels in groups of 4) against the reference pooling and a scalar model,
// the kernel choice and blocking, the values pinned by hand, and the fatal
// checks.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/GPool.h"
#include "PP/ArmPP/ArmCNN/PoolTester.h"
#include "Support/KvTestCheck.h"

namespace kova {
namespace test {
namespace {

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

} // namespace
} // namespace test
} // namespace kova
