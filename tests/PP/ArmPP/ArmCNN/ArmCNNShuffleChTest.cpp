// Channel shuffle of the four members against the reference shuffle and
// NumPy: the path each group count and channel count takes, the channel
// orders, position tails, padding, threads and empty tensors.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DNN/Reference/URefCnnShuffleCh.h"
#include "Foundation/KvParallel.h"
#include "PP/ArmPP/ArmCNN/ShuffleChTester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestNpy.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace arm_cnn_shuffle_ch_test {

using test::ShuffleChTester;
using test::ShuffleMember;

const ShuffleMember kMembers[] = {ShuffleMember::F32Blocked, ShuffleMember::F16Blocked, ShuffleMember::I8Padded,
                                  ShuffleMember::F32ChannelLast};

using ArmCNNShuffleChTest = test::ArmPPFourThreadTest;

// (C, G) pairs per path: two groups with K a multiple of the block (fp32 m4,
// fp16 m8), two groups with a lane rotation (every remainder R of both
// block widths, F = 0 included), int8 vector groups of 2 and 3 with single
// tails (and with 16, 8 and 1 channels per group left: 50/2 and 75/3), the
// generic path, and int8 and fp32 channel-last groups of two whose last
// step overlaps the one before (23 and 33 channels per group: 46/2, 66/2;
// fp32 also 5, 9, 11 ..., and 1 to 3 through the transpose).
TEST_F(ArmCNNShuffleChTest, EveryPathAgainstTheReference) {
    const int channelsAndGroups[][2] = {{16, 2}, {8, 2},  {32, 2}, {2, 2},  {4, 2},  {6, 2},  {10, 2}, {12, 2},
                                        {14, 2}, {18, 2}, {22, 2}, {30, 2}, {34, 2}, {20, 2}, {6, 3},  {12, 3},
                                        {30, 3}, {48, 3}, {51, 3}, {20, 5}, {24, 4}, {7, 7},  {9, 1},  {40, 8},
                                        {50, 2}, {75, 3}, {46, 2}, {66, 2}};
    uint32_t seed = 1;
    for (ShuffleMember m : kMembers)
        for (const auto& cg : channelsAndGroups)
            for (int S : {1, 9, 19}) ShuffleChTester().Member(m).Shape(2, S, cg[0]).Groups(cg[1]).Seed(seed++).Test();
}

// Output channel i takes input channel (i mod G)·K + i div G.
std::vector<int> ChannelOrder(ShuffleMember m, int C, int G) {
    const int e = test::ElementSizeOf(m);
    const auto layout = test::LayoutOf(m);
    const int S = 3;
    std::vector<uint8_t> src(test::LayoutElements(layout, 1, S, C, e) * size_t(e), 0);
    for (int s = 0; s < S; ++s)
        for (int c = 0; c < C; ++c) src[test::ElementIndex(layout, 0, s, c, S, C, e) * e] = uint8_t(c);
    std::vector<uint8_t> dst(src.size(), 0xAB);
    EXPECT_TRUE(
        test::RunShuffleMember(m, test::ArmPPContexts(1, uarm::CPUFeatureNeon), 1, S, C, G, dst.data(), src.data()));
    std::vector<int> order;
    for (int c = 0; c < C; ++c) order.push_back(dst[test::ElementIndex(layout, 0, 1, c, S, C, e) * e]);
    return order;
}

TEST_F(ArmCNNShuffleChTest, ChannelOrders) {
    for (ShuffleMember m : kMembers) {
        SCOPED_TRACE(test::MemberName(m));
        EXPECT_EQ(ChannelOrder(m, 16, 2), (std::vector<int>{0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15}));
        EXPECT_EQ(ChannelOrder(m, 6, 2), (std::vector<int>{0, 3, 1, 4, 2, 5}));
        EXPECT_EQ(ChannelOrder(m, 12, 3), (std::vector<int>{0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11}));
        EXPECT_EQ(ChannelOrder(m, 6, 3), (std::vector<int>{0, 2, 4, 1, 3, 5}));
    }
}

// The blocked members leave +0.0 in the padding lanes on every path: the
// two-group paths (which would otherwise keep the old lanes) and the
// generic path (which would leave scratch values). fp32 C 6 G 2: lanes 2 and
// 3 of the second output block; fp16 C 10 G 2 and C 12 G 3: lanes 2 to 7.
// The reference blocked shuffle zeroes them the same way.
TEST_F(ArmCNNShuffleChTest, BlockedPaddingLanesComeOutZero) {
    const struct {
        ShuffleMember m;
        int C, G;
    } cases[] = {{ShuffleMember::F32Blocked, 6, 2},  {ShuffleMember::F32Blocked, 6, 3},
                 {ShuffleMember::F32Blocked, 9, 3},  {ShuffleMember::F16Blocked, 10, 2},
                 {ShuffleMember::F16Blocked, 12, 3}, {ShuffleMember::F16Blocked, 3, 1}};
    for (const auto& t : cases) {
        const int e = test::ElementSizeOf(t.m), B = 16 / e, Cb = (t.C + B - 1) / B, S = 11;
        SCOPED_TRACE(::testing::Message() << test::MemberName(t.m) << ", C " << t.C << ", G " << t.G);
        const auto got = ShuffleChTester().Member(t.m).Shape(1, S, t.C).Groups(t.G).Test();
        for (int s = 0; s < S; ++s)
            for (int c = t.C; c < Cb * B; ++c) {
                const size_t i = test::ElementIndex(test::kNCScB, 0, s, c, S, t.C, e) * e;
                EXPECT_EQ(got[i], 0) << "position " << s << ", lane " << c % B;
                EXPECT_EQ(got[i + 1], 0) << "position " << s << ", lane " << c % B;
            }
        // The same bits as the reference blocked shuffle, padding included.
        std::vector<uint8_t> src(size_t(Cb) * S * B * e);
        for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7 + 1);
        for (int s = 0; s < S; ++s)
            for (int c = t.C; c < Cb * B; ++c)
                std::memset(&src[test::ElementIndex(test::kNCScB, 0, s, c, S, t.C, e) * e], 0x7F, size_t(e));
        std::vector<uint8_t> armOut(src.size(), 0xAB);
        ASSERT_TRUE(test::RunShuffleMember(t.m, test::ArmPPContexts(1, uarm::CPUFeatureNeon), 1, S, t.C, t.G,
                                           armOut.data(), src.data()));
        const EStorageDataKind kind = e == 2 ? StorageDataKindFloat16 : StorageDataKindFloat32;
        PackingInfo packing;
        packing.channels = t.C;
        CPUTensor in = test::MakeTensor({1, Cb, S, B}, kind, src.data(), packing);
        CPUTensor out = test::MakeTensor({1, Cb, S, B}, kind, nullptr, packing);
        uref::RefCnnShuffleChannel<7> reference;
        uref::RefCnnShuffleChannelParams params;
        params.groups = t.G;
        ASSERT_TRUE(reference.Create(params));
        test::ScratchPool pool;
        ASSERT_TRUE(reference.Execute(out, in, pool.manager));
        EXPECT_EQ(std::memcmp(armOut.data(), out.Data(), armOut.size()), 0);
    }
}

// The int8 member never writes the padding bytes of a row (C 6: bytes 6 and
// 7 keep the 0xAB), and agrees with the reference channel-last shuffle.
TEST_F(ArmCNNShuffleChTest, Int8PaddingUntouched) {
    for (int G : {2, 3}) {
        const auto got = ShuffleChTester().Member(ShuffleMember::I8Padded).Shape(2, 5, 6).Groups(G).Test();
        for (int r = 0; r < 10; ++r) {
            EXPECT_EQ(got[r * 8 + 6], 0xAB);
            EXPECT_EQ(got[r * 8 + 7], 0xAB);
        }
    }
    const int S = 4, C = 20;
    std::vector<uint8_t> nsc(size_t(S) * C), padded(size_t(S) * 20);
    for (size_t i = 0; i < nsc.size(); ++i) nsc[i] = uint8_t(i * 13 + 5);
    padded = nsc; // C 20 needs no padding
    std::vector<uint8_t> armOut(padded.size());
    ASSERT_TRUE(test::RunShuffleMember(ShuffleMember::I8Padded, test::ArmPPContexts(1, uarm::CPUFeatureNeon), 1, S, C,
                                       2, armOut.data(), padded.data()));
    CPUTensor in = test::MakeTensor({1, S, C}, StorageDataKindInt8, nsc.data());
    CPUTensor out = test::MakeTensor({1, S, C}, StorageDataKindInt8);
    uref::RefCnnShuffleChannel<2> reference;
    uref::RefCnnShuffleChannelParams params;
    params.groups = 2;
    ASSERT_TRUE(reference.Create(params));
    test::ScratchPool pool;
    ASSERT_TRUE(reference.Execute(out, in, pool.manager));
    EXPECT_EQ(std::memcmp(armOut.data(), out.Data(), armOut.size()), 0);
}

// Tiles of eight positions and their tails of 1 to 7: every position count
// gives what the reference computes position by position.
TEST_F(ArmCNNShuffleChTest, PositionTails) {
    for (ShuffleMember m : {ShuffleMember::F32Blocked, ShuffleMember::F16Blocked})
        for (int S = 1; S <= 17; ++S)
            for (const auto& cg : {std::pair<int, int>{16, 2}, {12, 2}, {12, 3}, {32, 2}})
                ShuffleChTester().Member(m).Shape(1, S, cg.first).Groups(cg.second).Seed(uint32_t(S)).Test();
}

// Above the 72,000 bytes of the memory-bound test the tiles spread over the
// threads; the bytes stay the same.
TEST_F(ArmCNNShuffleChTest, ThreadCountsGiveTheSameBytes) {
    for (ShuffleMember m : kMembers)
        for (const auto& cg : {std::pair<int, int>{116, 2}, {48, 3}, {20, 2}}) {
            std::vector<uint8_t> first;
            for (int threads : {1, 2, 4}) {
                const auto got =
                    ShuffleChTester().Member(m).Shape(2, 350, cg.first).Groups(cg.second).Threads(threads).Test();
                if (first.empty()) first = got;
                EXPECT_EQ(got, first) << test::MemberName(m) << ", " << threads << " threads";
            }
        }
}

// N, S or C of 0: true, nothing written, no loop started.
TEST_F(ArmCNNShuffleChTest, EmptyTensorsWriteNothing) {
    const int shapes[][3] = {{0, 5, 16}, {2, 0, 16}, {2, 5, 0}};
    for (ShuffleMember m : kMembers)
        for (const auto& s : shapes)
            for (int G : {2, 3, 4}) {
                test::GuardedBuffer<uint8_t> dst(64, 0xAB);
                const uint8_t src[64] = {};
                EXPECT_TRUE(test::RunShuffleMember(m, test::ArmPPContexts(4, uarm::CPUFeatureNeon), s[0], s[1], s[2], G,
                                                   dst.data(), src));
                EXPECT_TRUE(dst.GuardsIntact("output"));
                EXPECT_EQ(dst.values(), std::vector<uint8_t>(64, 0xAB)) << test::MemberName(m);
            }
}

// The NumPy cases of make_relayout_data.py: x.reshape(N, G, K, S)
// .transpose(0, 2, 1, 3) on the planar input, run through the member of the
// data type in its layout.
TEST_F(ArmCNNShuffleChTest, AgreesWithNumPy) {
    std::ifstream manifest(test::TestDataPath(KOVA_TEST_DATA_DIR, "shuffle.txt"));
    ASSERT_TRUE(manifest.good());
    std::string line;
    int cases = 0;
    while (std::getline(manifest, line)) {
        std::istringstream fields(line);
        std::string name, dtype;
        int N, C, S, G;
        fields >> name >> dtype >> N >> C >> S >> G;
        test::NpyArray x, y;
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, name + "_x.npy"), x));
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, name + "_y.npy"), y));
        std::vector<ShuffleMember> members;
        if (dtype == "float32") members = {ShuffleMember::F32Blocked, ShuffleMember::F32ChannelLast};
        if (dtype == "float16") members = {ShuffleMember::F16Blocked};
        if (dtype == "int8") members = {ShuffleMember::I8Padded};
        for (ShuffleMember m : members) {
            const int e = test::ElementSizeOf(m);
            const auto layout = test::LayoutOf(m);
            std::vector<uint8_t> src(test::LayoutElements(layout, N, S, C, e) * size_t(e), 0x7F);
            for (int n = 0; n < N; ++n)
                for (int c = 0; c < C; ++c)
                    for (int s = 0; s < S; ++s)
                        std::memcpy(&src[test::ElementIndex(layout, n, s, c, S, C, e) * e],
                                    &x.bytes[((size_t(n) * C + c) * S + s) * e], size_t(e));
            std::vector<uint8_t> dst(src.size(), 0xAB);
            ASSERT_TRUE(test::RunShuffleMember(m, test::ArmPPContexts(2, uarm::CPUFeatureNeon), N, S, C, G, dst.data(),
                                               src.data()));
            for (int n = 0; n < N; ++n)
                for (int c = 0; c < C; ++c)
                    for (int s = 0; s < S; ++s)
                        ASSERT_EQ(std::memcmp(&dst[test::ElementIndex(layout, n, s, c, S, C, e) * e],
                                              &y.bytes[((size_t(n) * C + c) * S + s) * e], size_t(e)),
                                  0)
                            << name << ", " << test::MemberName(m) << ": n " << n << ", channel " << c << ", position "
                            << s;
        }
        ++cases;
    }
    EXPECT_GT(cases, 5);
}

using ArmCNNShuffleChDeathTest = ArmCNNShuffleChTest;

TEST_F(ArmCNNShuffleChDeathTest, BlockSizeOfTheLayout) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    uarm::ArmCNNShuffleCh<float, 4> f32;
    ASSERT_TRUE(f32.Create(contexts.creation, 1, 2, 8, 2));
    float fsrc[16] = {}, fdst[16] = {};
    KV_EXPECT_CHECK_FAILURE(f32.Execute(contexts.execution, 1, 2, 8, 8, fdst, fsrc), "b == neonDlp");
    uarm::ArmCNNShuffleCh<KvFloat::Float16, 4> f16;
    ASSERT_TRUE(f16.Create(contexts.creation, 1, 2, 8, 2));
    KvFloat::Float16 hsrc[16] = {}, hdst[16] = {};
    KV_EXPECT_CHECK_FAILURE(f16.Execute(contexts.execution, 1, 2, 8, 4, hdst, hsrc), "b == neonDlp");
    uarm::ArmCNNShuffleCh<signed char, 2> i8;
    signed char isrc[16] = {}, idst[16] = {};
    KV_EXPECT_CHECK_FAILURE(i8.Execute(contexts.execution, 1, 2, 8, idst, isrc), "mPtr != nullptr");
}

} // namespace arm_cnn_shuffle_ch_test
} // namespace kova
