// Quantising and dequantising relayout against the tensor-operation helpers
// and ArmCNNConvert: every route of fp32 and fp16 to and from int8 (the
// direct NSCc4 paths, equal layouts, the two-step pairs bit for bit equal to
// the float relayout then the conversion), the padding bytes and lanes, the
// bounds of every range on every path, thread counts, empty tensors and the
// refused bit depths.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/ReLayoutTester.h"
#include "PP/ArmPP/ArmCNN/UArmCNNReLayout.h"
#include "Support/KvTestCheck.h"

namespace kova {
namespace arm_cnn_relayout_int8_test {

using test::kF16;
using test::kF32;
using test::kI8;
using test::kNCS;
using test::kNCScB;
using test::kNSC;
using test::kNSCc4;
using test::ReLayoutElem;
using test::ReLayoutTester;
using Half = KvFloat::Float16;

using Route = test::ReLayoutRoute;

// Quantising: equal layouts, the three direct paths into NSCc4, and the
// two-step pairs of NSC, NCS and NCScB.
const Route kQuantRoutes[] = {
    {kNSC, kNSC}, {kNCS, kNCS}, {kNSCc4, kNSCc4}, {kNCScB, kNCScB}, {kNSCc4, kNSC}, {kNSCc4, kNCS}, {kNSCc4, kNCScB},
    {kNSC, kNCS}, {kNCS, kNSC}, {kNSC, kNCScB},   {kNCScB, kNSC},   {kNCS, kNCScB}, {kNCScB, kNCS},
};
// Dequantising: the same with the direct paths out of NSCc4.
const Route kDequantRoutes[] = {
    {kNSC, kNSC}, {kNCS, kNCS}, {kNSCc4, kNSCc4}, {kNCScB, kNCScB}, {kNSC, kNSCc4}, {kNCS, kNSCc4}, {kNCScB, kNSCc4},
    {kNSC, kNCS}, {kNCS, kNSC}, {kNSC, kNCScB},   {kNCScB, kNSC},   {kNCS, kNCScB}, {kNCScB, kNCS},
};

// The fp32 paths that define the padding bytes of an NSCc4 destination:
// equal layouts convert them, C 3 from NSC writes the zero point there, NCScB
// quantises the stored padding lanes.
bool DefinesPadding(ReLayoutElem from, const Route& r, int C) {
    if (r.to != kNSCc4) return false;
    if (r.from == kNSCc4) return true;
    return from == kF32 && (r.from == kNCScB || (r.from == kNSC && C == 3));
}

ReLayoutTester Quantising(ReLayoutElem from, const Route& r, int N, int S, int C) {
    ReLayoutTester t;
    t.Shape(N, S, C).Types(kI8, from).From(r.from).To(r.to);
    if (DefinesPadding(from, r, C)) t.PaddedBytesWritten();
    return t;
}

using ArmCNNReLayoutInt8Test = test::ArmPPFourThreadTest;

// The last rows reach the four-position tiles of the block paths (16 fp32 or
// 32 fp16 channels) together with every tail: several images, a position
// count not a multiple of 4, and channels past the last full group (a whole
// fp32 block of 4, a half fp16 block, single lanes).
const int kShapes[][3] = {{1, 1, 1},  {1, 5, 3},   {2, 7, 5},  {1, 8, 8},  {1, 9, 16}, {2, 17, 6}, {1, 33, 12},
                          {3, 4, 17}, {1, 16, 33}, {2, 3, 40}, {1, 70, 9}, {1, 21, 3}, {2, 9, 64},
                          {2, 10, 40}, {3, 7, 50}, {2, 13, 99}};

TEST_F(ArmCNNReLayoutInt8Test, EveryQuantisingRouteAgainstTheHelpers) {
    uint32_t seed = 1;
    for (ReLayoutElem from : {kF32, kF16})
        for (const Route& r : kQuantRoutes)
            for (const auto& s : kShapes)
                for (const auto& q : {uarm::ArmPPQuantRange{8, false}, uarm::ArmPPQuantRange{7, true}})
                    Quantising(from, r, s[0], s[1], s[2]).Quant(q, {0.37f, -5}).Seed(seed++).Test();
}

TEST_F(ArmCNNReLayoutInt8Test, EveryDequantisingRouteAgainstTheHelpers) {
    uint32_t seed = 1;
    for (ReLayoutElem to : {kF32, kF16})
        for (const Route& r : kDequantRoutes)
            for (const auto& s : kShapes)
                ReLayoutTester()
                    .Shape(s[0], s[1], s[2])
                    .Types(to, kI8)
                    .From(r.from)
                    .To(r.to)
                    .Quant({8, false}, {0.37f, -5})
                    .Seed(seed++)
                    .Test();
}

// NSC to NSCc4, C 5: bytes 5 to 7 keep what they held; C 8: the destination
// is the flat quantisation of all values (checked against the tester's
// reference with no padding at all).
TEST_F(ArmCNNReLayoutInt8Test, PaddedRowsKeepTheirPadding) {
    for (ReLayoutElem from : {kF32, kF16}) {
        const auto got = Quantising(from, {kNSCc4, kNSC}, 2, 9, 5).Test();
        for (int p = 0; p < 18; ++p)
            for (int b = 5; b < 8; ++b) EXPECT_EQ(got[p * 8 + b], ReLayoutTester::kPrefill) << "position " << p;
        Quantising(from, {kNSCc4, kNSC}, 2, 9, 8).Test();
        // fp16 blocks write their real lanes only.
        if (from == kF16) {
            const auto blocks = Quantising(from, {kNSCc4, kNCScB}, 1, 7, 6).Test();
            for (int p = 0; p < 7; ++p)
                for (int b = 6; b < 8; ++b) EXPECT_EQ(blocks[p * 8 + b], ReLayoutTester::kPrefill);
        }
    }
}

// NSC <-> NSCc4 in runs of 32 values a step, then 8, then one at a time.
// C a multiple of 4 makes each chunk one contiguous run (two chunks of S / 2
// positions on one thread): 44 = 32 + 8 + 4 single values, 36 = 32 + 4, 8 =
// one step of 8, 64 = two steps of 32. Other C go a position at a time: 41 =
// 32 + 8 + 1, 33 = 32 + 1.
TEST_F(ArmCNNReLayoutInt8Test, RunsOfThirtyTwoEightAndOne) {
    const int shapes[][3] = {{1, 22, 4}, {1, 18, 4}, {1, 4, 4}, {2, 8, 8}, {1, 3, 41}, {2, 2, 33}};
    uint32_t seed = 7;
    for (ReLayoutElem f : {kF32, kF16})
        for (const auto& s : shapes) {
            for (const auto& q : {uarm::ArmPPQuantRange{8, false}, uarm::ArmPPQuantRange{7, true}})
                Quantising(f, {kNSCc4, kNSC}, s[0], s[1], s[2]).Quant(q, {0.05f, 3}).Seed(seed++).Test();
            ReLayoutTester()
                .Shape(s[0], s[1], s[2])
                .Types(f, kI8)
                .From(kNSCc4)
                .To(kNSC)
                .Quant({8, false}, {0.05f, 3})
                .Seed(seed++)
                .Test();
        }
}

// fp32 NSC to NSCc4 with C 3: four bytes a position, the fourth the zero
// point (what +0.0 quantises to), in the eight- and four-position steps and
// the single tail alike.
TEST_F(ArmCNNReLayoutInt8Test, ThreeChannelsGetFourBytes) {
    for (int S : {1, 4, 8, 15, 21})
        for (int zp : {-5, 100}) {
            const auto got = Quantising(kF32, {kNSCc4, kNSC}, 1, S, 3).Quant({7, false}, {0.5f, int8_t(zp)}).Test();
            for (int s = 0; s < S; ++s) EXPECT_EQ(int(int8_t(got[4 * s + 3])), std::min(zp, 63)) << "position " << s;
        }
}

// fp32 NCScB to NSCc4 with C 6 and +0.0 in the source's padding lanes: bytes
// 6 and 7 of every position hold the zero point (clamped to the range).
TEST_F(ArmCNNReLayoutInt8Test, BlockPaddingBecomesTheZeroPoint) {
    for (int zp : {3, 90}) {
        const auto got = Quantising(kF32, {kNSCc4, kNCScB}, 2, 5, 6)
                             .Quant({7, false}, {0.5f, int8_t(zp)})
                             .ZeroSourcePadding()
                             .Test();
        for (int p = 0; p < 10; ++p)
            for (int b = 6; b < 8; ++b) EXPECT_EQ(int(int8_t(got[p * 8 + b])), std::min(zp, 63));
    }
}

// NSCc4 to NCScB, C 5: lanes 5 to 7 are +0.0 for fp16 and for fp32 (the
// source's padding bytes, 0x7F here, are not dequantised into the padding
// lanes: a blocked convolution would multiply a stale value by zero weights
// only as long as it is finite).
TEST_F(ArmCNNReLayoutInt8Test, DequantisedBlocksHaveZeroPadding) {
    const auto half = ReLayoutTester().Shape(1, 6, 5).Types(kF16, kI8).From(kNSCc4).To(kNCScB).Test();
    test::ExpectZeroBlockLanes(half, 2, 0, 6, 5);
    const auto full = ReLayoutTester().Shape(1, 6, 5).Types(kF32, kI8).From(kNSCc4).To(kNCScB).Test();
    test::ExpectZeroBlockLanes(full, 4, 1, 6, 1);
}

// The bounds of every range on every quantising path: values far out (and
// the infinities) give the bound of their sign, narrow ranges one above the
// lowest code, a NaN the zero point.
TEST_F(ArmCNNReLayoutInt8Test, BoundsOnEveryPath) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float x;
        int bitDepth;
        bool narrow;
        int want;
    } cases[] = {
        {-1e6f, 8, false, -128}, {-1e6f, 8, true, -127}, {-1e6f, 7, false, -64},
        {-1e6f, 7, true, -63},   {1e6f, 8, false, 127},  {1e6f, 7, true, 63},
        {-inf, 7, true, -63},    {inf, 8, false, 127},   {std::numeric_limits<float>::quiet_NaN(), 7, false, 10},
    };
    for (const auto& c : cases)
        for (ReLayoutElem from : {kF32, kF16})
            for (const Route& r : kQuantRoutes) {
                const int C = 6;
                const auto got = Quantising(from, r, 2, 9, C)
                                     .Quant({c.bitDepth, c.narrow}, {0.25f, 10})
                                     .Fill(c.x)
                                     .ZeroSourcePadding()
                                     .Test();
                // Every real channel of every position.
                for (int n = 0; n < 2; ++n)
                    for (int s = 0; s < 9; ++s)
                        for (int ch = 0; ch < C; ++ch) {
                            const size_t i = test::ElementIndex(r.to, n, s, ch, 9, C, 1, 16 / test::ElemBytes(from));
                            ASSERT_EQ(int(int8_t(got[i])), c.want)
                                << c.x << " (" << c.bitDepth << (c.narrow ? " narrow" : "") << ") "
                                << test::LayoutName(r.to) << " from " << test::LayoutName(r.from) << ", "
                                << test::ElemName(from);
                        }
            }
}

// The two-step routes equal the float relayout followed by the conversion,
// bit for bit (the tester's reference is exactly that), on several threads
// with tensors past the memory-bound threshold; and every route gives the
// same bytes at 1, 2 and 4 threads.
TEST_F(ArmCNNReLayoutInt8Test, ThreadCountsGiveTheSameBytes) {
    const int shapes[][3] = {{2, 1500, 9}, {1, 4000, 20}, {3, 20, 7}};
    for (ReLayoutElem f : {kF32, kF16})
        for (bool quantise : {true, false})
            for (const Route& r : quantise ? kQuantRoutes : kDequantRoutes)
                for (const auto& s : shapes) {
                    std::vector<uint8_t> first;
                    for (int threads : {1, 2, 4}) {
                        ReLayoutTester t =
                            quantise ? Quantising(f, r, s[0], s[1], s[2])
                                     : ReLayoutTester().Shape(s[0], s[1], s[2]).Types(f, kI8).From(r.from).To(r.to);
                        const auto got = t.Threads(threads).Test();
                        if (first.empty()) first = got;
                        EXPECT_EQ(got, first) << threads << " threads";
                    }
                }
}

// One image hands the caller's threads to the transpose; small batches run
// on the calling thread with allocator 0 only.
TEST_F(ArmCNNReLayoutInt8Test, SmallBatchesTransposeInline) {
    for (ReLayoutElem f : {kF32, kF16}) {
        Quantising(f, {kNSCc4, kNCS}, 2, 100, 30).Threads(4).Allocators(1).Test();
        ReLayoutTester().Shape(2, 100, 30).Types(f, kI8).From(kNSCc4).To(kNCS).Threads(4).Allocators(1).Test();
        Quantising(f, {kNSCc4, kNCS}, 1, 3000, 17).Threads(4).Test();
        ReLayoutTester().Shape(1, 3000, 17).Types(f, kI8).From(kNSCc4).To(kNCS).Threads(4).Test();
    }
}

// N, S or C of 0 writes nothing on any path.
TEST_F(ArmCNNReLayoutInt8Test, EmptyTensorsWriteNothing) {
    const int shapes[][3] = {{0, 5, 6}, {2, 0, 6}, {2, 5, 0}};
    const uarm::ArmPPQuantRange range{8, false};
    const uarm::ArmPPAsymmQuantParam param{0.5f, 1};
    for (int k = 0; k < 13; ++k)
        for (const auto& s : shapes)
            for (int threads : {1, 4}) {
                test::ArmPPContexts contexts(threads, uarm::CPUFeatureNeon);
                test::GuardedBuffer<uint8_t> dst(64, 0xAB);
                const float src[16] = {};
                auto& ctx = contexts.execution;
                const Route& q = kQuantRoutes[k];
                const Route& d = kDequantRoutes[k];
                uarm::ArmCNNReLayout2D(ctx, reinterpret_cast<signed char*>(dst.data()), q.to, src, q.from, s[0], s[1],
                                       s[2], range, param, threads);
                uarm::ArmCNNReLayout2D(ctx, reinterpret_cast<signed char*>(dst.data()), q.to,
                                       reinterpret_cast<const Half*>(src), q.from, s[0], s[1], s[2], range, param,
                                       threads);
                uarm::ArmCNNReLayout2D(ctx, reinterpret_cast<float*>(dst.data()), d.to,
                                       reinterpret_cast<const signed char*>(src), d.from, s[0], s[1], s[2], range,
                                       param, threads);
                uarm::ArmCNNReLayout2D(ctx, reinterpret_cast<Half*>(dst.data()), d.to,
                                       reinterpret_cast<const signed char*>(src), d.from, s[0], s[1], s[2], range,
                                       param, threads);
                EXPECT_TRUE(dst.GuardsIntact("destination"));
                EXPECT_EQ(dst.values(), std::vector<uint8_t>(64, 0xAB)) << "route " << k;
            }
}

using ArmCNNReLayoutInt8DeathTest = ArmCNNReLayoutInt8Test;

// Bit depth 6 stops every quantising path ("false", from the relayout, the
// transpose or the conversion); dequantisation never reads the range.
TEST_F(ArmCNNReLayoutInt8DeathTest, OtherBitDepthsStopQuantisation) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    float f[64] = {};
    Half h[64] = {};
    signed char q[64] = {};
    const uarm::ArmPPQuantRange six{6, false};
    const uarm::ArmPPAsymmQuantParam param{1.0f, 0};
    for (const Route& r : kQuantRoutes) {
        KV_EXPECT_CHECK_FAILURE(uarm::ArmCNNReLayout2D(contexts.execution, q, r.to, f, r.from, 1, 2, 3, six, param, 1),
                                "false");
        KV_EXPECT_CHECK_FAILURE(uarm::ArmCNNReLayout2D(contexts.execution, q, r.to, h, r.from, 1, 2, 3, six, param, 1),
                                "false");
    }
    for (const Route& r : kDequantRoutes) {
        uarm::ArmCNNReLayout2D(contexts.execution, f, r.to, q, r.from, 1, 2, 3, six, param, 1);
        uarm::ArmCNNReLayout2D(contexts.execution, h, r.to, q, r.from, 1, 2, 3, six, param, 1);
    }
    // Pairs the float relayout refuses stop there.
    KV_EXPECT_CHECK_FAILURE(uarm::ArmCNNReLayout2D(contexts.execution, q, kNSC, f, kNSCc4, 1, 2, 3,
                                                   uarm::ArmPPQuantRange{8, false}, param, 1),
                            "false");
}

} // namespace arm_cnn_relayout_int8_test
} // namespace kova
