// Relayout between fp32 and fp16 against the tensor-operation helpers and
// ArmCNNConvert: every route both ways at the vector edges, the padding
// lanes of channel blocks, thread counts, round trips, empty tensors and the
// refused pairs.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/ReLayoutTester.h"
#include "PP/ArmPP/ArmCNN/UArmCNNReLayout.h"
#include "Support/KvTestCheck.h"

namespace kova {
namespace arm_cnn_relayout_half_test {

using test::kF16;
using test::kF32;
using test::kNCS;
using test::kNCScB;
using test::kNSC;
using test::kNSCc4;
using test::ReLayoutElem;
using test::ReLayoutTester;
using Half = KvFloat::Float16;

using Route = test::ReLayoutRoute;

// Every supported pair: equal layouts other than NCScB (one conversion of the
// whole buffer), block repacking, the transposes, and the four block paths.
const Route kRoutes[] = {
    {kNSC, kNSC}, {kNCS, kNCS},   {kNSCc4, kNSCc4}, {kNCScB, kNCScB}, {kNSC, kNCS},
    {kNCS, kNSC}, {kNSC, kNCScB}, {kNCScB, kNSC},   {kNCS, kNCScB},   {kNCScB, kNCS},
};

const ReLayoutElem kDirections[][2] = {{kF16, kF32}, {kF32, kF16}};

using ArmCNNReLayoutHalfTest = test::ArmPPFourThreadTest;

// Shapes around the block widths (4 and 8 lanes), the 16- and 32-channel
// groups, the four-position steps and the 8 x 8 transpose blocks.
TEST_F(ArmCNNReLayoutHalfTest, EveryRouteAgainstTheHelpers) {
    const int shapes[][3] = {{1, 1, 1},   {1, 5, 3},  {2, 7, 5},   {1, 8, 8},  {1, 9, 16}, {2, 17, 6},
                             {1, 33, 12}, {3, 4, 17}, {1, 16, 33}, {2, 3, 40}, {1, 70, 9}, {1, 40, 24}, {2, 11, 72}};
    uint32_t seed = 1;
    for (const auto& d : kDirections)
        for (const Route& r : kRoutes)
            for (const auto& s : shapes)
                ReLayoutTester().Shape(s[0], s[1], s[2]).Types(d[0], d[1]).From(r.from).To(r.to).Seed(seed++).Test();
}

// fp32 blocks to fp16 blocks: C 4 fills lanes 4 to 7 with +0.0; C 6 puts
// +0.0 in lanes 6 and 7 too, although the source's padding lanes 2 and 3 of
// its second block hold NaN (converting them as stored would carry the NaN
// into the next blocked convolution). The tester's NaN padding shows it; the
// bits are checked here as well.
TEST_F(ArmCNNReLayoutHalfTest, BlockRepackingPutsZeroInPaddingLanes) {
    for (int C : {4, 6}) {
        SCOPED_TRACE(testing::Message() << "C " << C);
        const int S = 9;
        const auto got = ReLayoutTester().Shape(1, S, C).Types(kF16, kF32).From(kNCScB).To(kNCScB).Test();
        test::ExpectZeroBlockLanes(got, 2, 0, S, C);
    }
    // fp16 to fp32, C 5: the second fp32 block's lanes 1 to 3 are +0.0.
    const auto got = ReLayoutTester().Shape(1, 6, 5).Types(kF32, kF16).From(kNCScB).To(kNCScB).Test();
    test::ExpectZeroBlockLanes(got, 4, 1, 6, 1);
}

// Block repacking goes four positions (one fp16 block each) a step, then
// one at a time: every position count up to two steps and a tail, with a
// full pair of fp32 blocks (C 16), a half fp16 block (C 4, C 12) and padding
// lanes in both halves (C 6, C 13), both ways.
TEST_F(ArmCNNReLayoutHalfTest, BlockRepackingFourPositionsAStep) {
    uint32_t seed = 3;
    for (const auto& d : kDirections)
        for (int C : {4, 6, 12, 13, 16})
            for (int S = 1; S <= 9; ++S)
                ReLayoutTester().Shape(2, S, C).Types(d[0], d[1]).From(kNCScB).To(kNCScB).Seed(seed++).Test();
}

// fp16 blocks to fp32 blocks, C 12: three fp32 blocks an image, nothing
// beyond (the guards right after the buffer and the next image's blocks
// stay as they should); the dropped lanes 4 to 7 of the second fp16 block
// are stored nowhere, also when chunks of channels run on several threads
// at once.
TEST_F(ArmCNNReLayoutHalfTest, BlocksToFewerBlocksWriteOnlyThoseThatExist) {
    for (int threads : {1, 2, 4}) {
        const auto got =
            ReLayoutTester().Shape(2, 7, 12).Types(kF32, kF16).From(kNCScB).To(kNCScB).Threads(threads).Test();
        EXPECT_EQ(got.size(), size_t(2) * 3 * 7 * 4 * 4);
        ReLayoutTester().Shape(3, 3000, 44).Types(kF32, kF16).From(kNCScB).To(kNCScB).Threads(threads).Test();
        ReLayoutTester().Shape(3, 3000, 44).Types(kF16, kF32).From(kNCScB).To(kNCScB).Threads(threads).Test();
    }
}

// Blocks to channel-last or planar, C not a multiple of the block width:
// exactly N·S·C values (the guards after the buffer stay intact, and the
// source's NaN padding reaches no element).
TEST_F(ArmCNNReLayoutHalfTest, BlocksToDenseWriteExactlyTheRealChannels) {
    for (const auto& d : kDirections)
        for (auto to : {kNSC, kNCS})
            for (int C : {3, 5, 7, 9}) {
                const auto got = ReLayoutTester().Shape(2, 13, C).Types(d[0], d[1]).From(kNCScB).To(to).Test();
                EXPECT_EQ(got.size(), size_t(2) * 13 * C * test::ElemBytes(d[0]));
            }
}

// C 1 into blocks: lanes 1 to B-1 are +0.0.
TEST_F(ArmCNNReLayoutHalfTest, OneChannelIntoBlocks) {
    for (auto from : {kNSC, kNCS}) {
        const auto half = ReLayoutTester().Shape(1, 11, 1).Types(kF16, kF32).From(from).To(kNCScB).Test();
        test::ExpectZeroBlockLanes(half, 2, 0, 11, 1);
        const auto full = ReLayoutTester().Shape(1, 11, 1).Types(kF32, kF16).From(from).To(kNCScB).Test();
        test::ExpectZeroBlockLanes(full, 4, 0, 11, 1);
    }
}

// Same bytes at 1, 2 and 4 threads, above the memory-bound threshold (the
// work really splits) and below it.
TEST_F(ArmCNNReLayoutHalfTest, ThreadCountsGiveTheSameBytes) {
    const int shapes[][3] = {{2, 1500, 9}, {1, 2500, 20}, {3, 20, 7}};
    for (const auto& d : kDirections)
        for (const Route& r : kRoutes)
            for (const auto& s : shapes) {
                std::vector<uint8_t> first;
                for (int threads : {1, 2, 4}) {
                    const auto got = ReLayoutTester()
                                         .Shape(s[0], s[1], s[2])
                                         .Types(d[0], d[1])
                                         .From(r.from)
                                         .To(r.to)
                                         .Threads(threads)
                                         .Test();
                    if (first.empty()) first = got;
                    EXPECT_EQ(got, first) << threads << " threads";
                }
            }
}

// One image hands the caller's threads to the converting transpose; several
// small images run one after the other on the calling thread, which needs
// only scratch allocator 0 even with four threads asked for.
TEST_F(ArmCNNReLayoutHalfTest, SmallBatchesTransposeInline) {
    for (const auto& d : kDirections)
        for (const Route& r : {Route{kNSC, kNCS}, Route{kNCS, kNSC}}) {
            ReLayoutTester().Shape(2, 100, 30).Types(d[0], d[1]).From(r.from).To(r.to).Threads(4).Allocators(1).Test();
            ReLayoutTester().Shape(1, 3000, 17).Types(d[0], d[1]).From(r.from).To(r.to).Threads(4).Test();
        }
}

// fp32 -> fp16 -> fp32 gives back every value a half can hold, on every
// route, and fp16 values widen exactly (subnormals and infinities included).
TEST_F(ArmCNNReLayoutHalfTest, HalfRepresentableDataRoundTrips) {
    const int N = 2, S = 13, C = 11;
    std::vector<float> values(size_t(N) * S * C);
    for (size_t i = 0; i < values.size(); ++i) {
        const uint16_t bits = uint16_t((i * 2654435761u) & 0xFFFF);
        const bool nan = (bits & 0x7C00) == 0x7C00 && (bits & 0x3FF) != 0;
        values[i] = KvFloat::HalfBitsToFloat(nan ? uint16_t(bits & 0xFC00 & 0xBFFF) : bits);
    }
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    for (const Route& r : kRoutes) {
        if (r.to == kNSCc4) continue;
        // The values in r.from's fp32 layout, through fp16 in r.to's layout,
        // back to fp32 in r.from's.
        std::vector<float> src(size_t(N) * S * ((C + 3) / 4 * 4), 0.0f);
        uarm::ArmCNNReLayout2D(contexts.execution, src.data(), r.from, values.data(), kNSC, N, S, C, 4, 1);
        if (r.from == kNSC) src = values;
        std::vector<Half> half(size_t(N) * S * 16);
        uarm::ArmCNNReLayout2D(contexts.execution, half.data(), r.to, src.data(), r.from, N, S, C, 1);
        std::vector<float> back(src.size(), 1.0f);
        uarm::ArmCNNReLayout2D(contexts.execution, back.data(), r.from, half.data(), r.to, N, S, C, 1);
        const size_t stored = r.from == kNCScB ? src.size() : values.size();
        for (size_t i = 0; i < stored; ++i)
            ASSERT_EQ(std::memcmp(&back[i], &src[i], 4), 0)
                << test::LayoutName(r.to) << " from " << test::LayoutName(r.from) << ", element " << i;
    }
}

// N, S or C of 0: nothing written, no loop started.
TEST_F(ArmCNNReLayoutHalfTest, EmptyTensorsWriteNothing) {
    const int shapes[][3] = {{0, 5, 6}, {2, 0, 6}, {2, 5, 0}};
    for (const Route& r : kRoutes)
        for (const auto& s : shapes)
            for (int threads : {1, 4}) {
                test::ArmPPContexts contexts(threads, uarm::CPUFeatureNeon);
                test::GuardedBuffer<uint8_t> dst(64, 0xAB);
                const float src[16] = {};
                uarm::ArmCNNReLayout2D(contexts.execution, reinterpret_cast<Half*>(dst.data()), r.to, src, r.from, s[0],
                                       s[1], s[2], threads);
                uarm::ArmCNNReLayout2D(contexts.execution, reinterpret_cast<float*>(dst.data()), r.to,
                                       reinterpret_cast<const Half*>(src), r.from, s[0], s[1], s[2], threads);
                EXPECT_TRUE(dst.GuardsIntact("destination"));
                EXPECT_EQ(dst.values(), std::vector<uint8_t>(64, 0xAB))
                    << test::LayoutName(r.to) << " from " << test::LayoutName(r.from) << ", " << s[0] << "x" << s[1]
                    << "x" << s[2];
            }
}

using ArmCNNReLayoutHalfDeathTest = ArmCNNReLayoutHalfTest;

TEST_F(ArmCNNReLayoutHalfDeathTest, OtherPairsStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    float f[64] = {};
    Half h[64] = {};
    const auto kind5 = static_cast<uarm::EArmCNNLayoutKind>(5);
    const Route refused[] = {{kNSCc4, kNSC},   {kNSC, kNSCc4}, {kNCS, kNSCc4},
                             {kNCScB, kNSCc4}, {kind5, kind5}, {kNSC, kind5}};
    for (const Route& r : refused) {
        KV_EXPECT_CHECK_FAILURE(uarm::ArmCNNReLayout2D(contexts.execution, h, r.to, f, r.from, 1, 2, 3, 1), "false");
        KV_EXPECT_CHECK_FAILURE(uarm::ArmCNNReLayout2D(contexts.execution, f, r.to, h, r.from, 1, 2, 3, 1), "false");
    }
}

} // namespace arm_cnn_relayout_half_test
} // namespace kova
