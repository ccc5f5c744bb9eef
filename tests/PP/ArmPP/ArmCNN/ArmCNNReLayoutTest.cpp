// Same-type relayout against the tensor-operation helpers: every supported
// pair at the vector edges, the padding rules, thread counts, round trips,
// empty tensors, and the unsupported requests.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "Foundation/KvParallel.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASTranspose_a.h"
#include "PP/ArmPP/ArmCNN/ReLayoutTester.h"
#include "PP/ArmPP/ArmCNN/UArmCNNReLayout.h"
#include "Support/KvTestCheck.h"

namespace kova {
namespace arm_cnn_relayout_test {

using test::kNCS;
using test::kNCScB;
using test::kNSC;
using test::kNSCc4;
using test::ReLayoutTester;

struct Pair {
    int e;
    uarm::EArmCNNLayoutKind to, from;
};

// Every supported request of different layouts.
const Pair kPairs[] = {
    {1, kNCS, kNSCc4}, {1, kNSCc4, kNCS}, {1, kNSC, kNSCc4}, {1, kNSCc4, kNSC}, {2, kNSC, kNCS}, {2, kNCS, kNSC},
    {2, kNSC, kNCScB}, {2, kNCScB, kNSC}, {2, kNCS, kNCScB}, {2, kNCScB, kNCS}, {4, kNSC, kNCS}, {4, kNCS, kNSC},
    {4, kNSC, kNCScB}, {4, kNCScB, kNSC}, {4, kNCS, kNCScB}, {4, kNCScB, kNCS},
};

using ArmCNNReLayoutTest = test::ArmPPFourThreadTest;

// Shapes around the block width (4 or 8 lanes), the four-block channel
// groups, the B x B register transposes and the four-position tiles.
TEST_F(ArmCNNReLayoutTest, EveryPairAgainstTheHelpers) {
    const int shapes[][3] = {{1, 1, 1},   {1, 5, 3},  {2, 7, 5},   {1, 8, 8},  {1, 9, 16}, {2, 17, 6},
                             {1, 33, 12}, {3, 4, 17}, {1, 16, 33}, {2, 3, 40}, {1, 70, 9}, {2, 11, 72}};
    uint32_t seed = 1;
    for (const Pair& p : kPairs)
        for (const auto& s : shapes)
            ReLayoutTester().Shape(s[0], s[1], s[2]).ElemSize(p.e).From(p.from).To(p.to).Seed(seed++).Test();
}

// Equal layouts: one copy of the whole buffer, padding included, for any
// element size.
TEST_F(ArmCNNReLayoutTest, EqualLayoutsCopyPaddingToo) {
    for (int e : {1, 2, 4, 8})
        for (auto layout : {kNSC, kNSCc4, kNCS, kNCScB})
            ReLayoutTester().Shape(2, 3, 5).ElemSize(e).From(layout).To(layout).Test();
    // NSCc4, C 5, 1-byte elements: 8 bytes a position, source padding included.
    const auto got = ReLayoutTester().Shape(1, 2, 5).ElemSize(1).From(kNSCc4).To(kNSCc4).Test();
    ASSERT_EQ(got.size(), 16u);
    for (int s = 0; s < 2; ++s)
        for (int c = 5; c < 8; ++c) EXPECT_EQ(got[s * 8 + c], 0x7F) << "the source's padding byte " << c;
    // NCScB, C 5, 4-byte elements: 8 elements a position.
    EXPECT_EQ(ReLayoutTester().Shape(1, 3, 5).ElemSize(4).From(kNCScB).To(kNCScB).Test().size(), 3u * 8 * 4);
}

// NCScB from NSC or NCS, e 4, C 6: the second block holds channels 4 and 5 in
// lanes 0 and 1 and zero bytes in lanes 2 and 3, over the 0xAB pre-fill.
TEST_F(ArmCNNReLayoutTest, BlockedPaddingBecomesZero) {
    for (auto from : {kNSC, kNCS}) {
        const int S = 5;
        const auto got = ReLayoutTester().Shape(1, S, 6).ElemSize(4).From(from).To(kNCScB).Test();
        test::ExpectZeroBlockLanes(got, 4, 1, S, 2);
    }
}

// NSCc4 from NSC or NCS, C 3: byte 3 of every position keeps the 0xAB.
TEST_F(ArmCNNReLayoutTest, PaddedChannelLastKeepsItsPadding) {
    for (auto from : {kNSC, kNCS}) {
        const auto got = ReLayoutTester().Shape(2, 7, 3).ElemSize(1).From(from).To(kNSCc4).Test();
        for (int r = 0; r < 14; ++r) EXPECT_EQ(got[r * 4 + 3], ReLayoutTester::kPrefill) << "row " << r;
    }
}

// NCS from NCScB, e 2, C 5: lanes 5 to 7 are dropped; exactly 5 planes an
// image are written (the guard bytes right after them stay intact).
TEST_F(ArmCNNReLayoutTest, PlanesFromBlocksWriteOnlyRealChannels) {
    for (int S : {3, 8, 40}) {
        const auto got = ReLayoutTester().Shape(2, S, 5).ElemSize(2).From(kNCScB).To(kNCS).Test();
        EXPECT_EQ(got.size(), size_t(2 * 5 * S * 2));
    }
}

// The discard rows come from the context's scratch allocator above 1024
// elements, and the zero row above 4096 bytes from its zero arena.
TEST_F(ArmCNNReLayoutTest, LongPlanesUseTheScratchAllocator) {
    for (int e : {2, 4}) {
        ReLayoutTester().Shape(1, 1500, 5).ElemSize(e).From(kNCScB).To(kNCS).Test();
        ReLayoutTester().Shape(1, 2100, 7).ElemSize(e).From(kNCS).To(kNCScB).Test();
    }
}

// Same bytes at 1, 2 and 4 threads, for tensors above the 72,000 bytes of the
// memory-bound test (the work really splits) and below it.
TEST_F(ArmCNNReLayoutTest, ThreadCountsGiveTheSameBytes) {
    const int shapes[][3] = {{2, 1200, 9}, {1, 2500, 10}, {3, 20, 7}, {5, 900, 4}};
    for (const Pair& p : kPairs)
        for (const auto& s : shapes) {
            std::vector<uint8_t> first;
            for (int threads : {1, 2, 4}) {
                const auto got = ReLayoutTester()
                                     .Shape(s[0], s[1], s[2])
                                     .ElemSize(p.e)
                                     .From(p.from)
                                     .To(p.to)
                                     .Threads(threads)
                                     .Test();
                if (first.empty()) first = got;
                EXPECT_EQ(got, first) << threads << " threads";
            }
        }
}

// A single image hands the caller's threads to the transpose, which runs its
// own split; several small images (N·S·C·2·e at most 72,000 bytes) are done
// one after the other on the calling thread, which needs only scratch
// allocator 0 even with four threads asked for.
TEST_F(ArmCNNReLayoutTest, SmallBatchesTransposeInline) {
    for (const Pair& p : kPairs) {
        if (p.from == kNCScB || p.to == kNCScB) continue;
        ReLayoutTester().Shape(2, 100, 30).ElemSize(p.e).From(p.from).To(p.to).Threads(4).Allocators(1).Test();
        ReLayoutTester().Shape(1, 3000, 17).ElemSize(p.e).From(p.from).To(p.to).Threads(4).Test();
    }
}

// The thread count of every transpose the primitive calls, in call order.
std::mutex gTransposeMutex;
std::vector<int> gTransposeThreads;

void RecordTranspose(int, int, int threads) {
    std::lock_guard<std::mutex> lock(gTransposeMutex);
    gTransposeThreads.push_back(threads);
}

// One image is one transpose given the caller's thread count (the transpose
// decides its own split); a batch of large images goes one image per
// worker, each transposing on its own thread.
TEST_F(ArmCNNReLayoutTest, OneImageHandsTheCallersThreadsToTheTranspose) {
    struct Case {
        int n;
        std::vector<int> threads;
    } cases[] = {{1, {4}}, {3, {1, 1, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        gTransposeThreads.clear();
        uarm::gTransposeCallObserver = &RecordTranspose;
        ReLayoutTester().Shape(c.n, 3000, 17).ElemSize(4).From(kNCS).To(kNSC).Threads(4).Test();
        uarm::gTransposeCallObserver = nullptr;
        EXPECT_EQ(gTransposeThreads, c.threads);
    }
}

// Round trips are exact (NaN payloads and negative zeros included).
TEST_F(ArmCNNReLayoutTest, RoundTripsAreExact) {
    for (int C : {1, 3, 5, 6, 12}) {
        for (int e : {2, 4}) {
            const auto blocked = ReLayoutTester().Shape(2, 11, C).ElemSize(e).From(kNCS).To(kNCScB).Seed(C).Test();
            test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
            std::vector<uint8_t> back(size_t(2) * 11 * C * e);
            uarm::ArmCNNReLayout2D(contexts.execution, back.data(), kNCS, blocked.data(), kNCScB, 2, 11, C, e, 1);
            std::vector<uint8_t> again(blocked.size());
            uarm::ArmCNNReLayout2D(contexts.execution, again.data(), kNCScB, back.data(), kNCS, 2, 11, C, e, 1);
            EXPECT_EQ(again, blocked) << "C " << C << ", e " << e;
        }
        const auto padded = ReLayoutTester().Shape(2, 11, C).ElemSize(1).From(kNSC).To(kNSCc4).Seed(C).Test();
        test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
        std::vector<uint8_t> back(size_t(2) * 11 * C);
        uarm::ArmCNNReLayout2D(contexts.execution, back.data(), kNSC, padded.data(), kNSCc4, 2, 11, C, 1, 1);
        std::vector<uint8_t> again(padded);
        uarm::ArmCNNReLayout2D(contexts.execution, again.data(), kNSCc4, back.data(), kNSC, 2, 11, C, 1, 1);
        EXPECT_EQ(again, padded) << "C " << C;
    }
}

// N, S or C of 0: nothing written and no loop started (a loop over the
// chunks of an empty axis would have a step of 0, which is fatal).
TEST_F(ArmCNNReLayoutTest, EmptyTensorsWriteNothing) {
    const int shapes[][3] = {{0, 5, 6}, {2, 0, 6}, {2, 5, 0}};
    for (const Pair& p : kPairs)
        for (const auto& s : shapes)
            for (int threads : {1, 4}) {
                test::ArmPPContexts contexts(threads, uarm::CPUFeatureNeon);
                test::GuardedBuffer<uint8_t> dst(64, 0xAB);
                const uint8_t src[64] = {};
                uarm::ArmCNNReLayout2D(contexts.execution, dst.data(), p.to, src, p.from, s[0], s[1], s[2], p.e,
                                       threads);
                EXPECT_TRUE(dst.GuardsIntact("destination"));
                EXPECT_EQ(dst.values(), std::vector<uint8_t>(64, 0xAB))
                    << test::LayoutName(p.to) << " from " << test::LayoutName(p.from) << ", " << s[0] << "x" << s[1]
                    << "x" << s[2];
            }
}

using ArmCNNReLayoutDeathTest = ArmCNNReLayoutTest;

TEST_F(ArmCNNReLayoutDeathTest, UnsupportedRequestsStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    uint8_t src[256] = {}, dst[256] = {};
    const Pair refused[] = {
        {1, kNCScB, kNSC}, {1, kNSC, kNCS},   {1, kNCS, kNCScB}, {2, kNSCc4, kNSC},
        {2, kNCS, kNSCc4}, {4, kNSCc4, kNCS}, {8, kNSC, kNCS},   {3, kNSC, kNCS},
    };
    for (const Pair& p : refused) {
        KV_EXPECT_CHECK_FAILURE(uarm::ArmCNNReLayout2D(contexts.execution, dst, p.to, src, p.from, 1, 2, 3, p.e, 1),
                                "false");
    }
}

} // namespace arm_cnn_relayout_test
} // namespace kova
