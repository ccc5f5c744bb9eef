// ScatterND, Permute, ShuffleChannel and the depth/space moves on literal
// values: duplicate tuples under each reduction, and the refusals that keep
// model-supplied indices, orders, group counts and shapes from reaching
// outside the tensors. A refused call leaves the output as it was.

#include "DataMovementTestUtil.h"

#include "DNN/Reference/URefCnnDepthToSpace.h"
#include "DNN/Reference/URefCnnPermute.h"
#include "DNN/Reference/URefCnnScatterND.h"
#include "DNN/Reference/URefCnnShuffleCh.h"

#include <gtest/gtest.h>

#include <climits>

namespace kova {
namespace test {
namespace scatter_permute_test {

constexpr int kNone = dnn::ReduceKindNone;
constexpr int kProd = dnn::ReduceKindProd;
constexpr int kSum = dnn::ReduceKindSum;

// Both index tuples name row 1, so the two update rows land on the same slice in order. For the
// sum case, column 0 gives 4 + 2 - 1 = 5; for the product case, 4 · 2 · -1 = -8.
TEST(DataMoveScatterND, DuplicateTuplesUnderEachReduction) {
    const CPUTensor data = TensorOf<int32_t>({4, 3}, Iota32(12, 1));
    const CPUTensor idx = TensorOf<int64_t>({2, 1}, {1, 1});
    const CPUTensor upd = TensorOf<int32_t>({2, 3}, {2, 3, 4, -1, 10, 100});
    const struct {
        int kind;
        std::vector<int32_t> row1;
    } cases[] = {
        {kNone, {-1, 10, 100}}, // the last occurrence wins
        {kSum, {4 + 2 - 1, 5 + 3 + 10, 6 + 4 + 100}},
        {kProd, {4 * 2 * -1, 5 * 3 * 10, 6 * 4 * 100}},
    };
    for (const auto& c : cases) {
        // The -99 fill differs from every expected value, so an element left unwritten fails the
        // comparison.
        CPUTensor out = Blank32({4, 3});
        ASSERT_TRUE(uref::RefCnnScatterND(c.kind).Execute(out, data, idx, upd)) << c.kind;
        std::vector<int32_t> want = Iota32(12, 1);
        // Row 1 of the row-major 4×3 data is flat elements 3 to 5.
        std::copy(c.row1.begin(), c.row1.end(), want.begin() + 3);
        EXPECT_EQ(ValuesOf<int32_t>(out), want) << c.kind;
    }
}

// Index values come from the model: one outside [-size, size) of its axis
// fails the call before the data is copied, under every reduction. Negative
// values inside the range count from the end, as in ONNX.
TEST(DataMoveScatterND, IndicesOutsideTheDataAreRefused) {
    // The indices form a 2×2 array: two rank-2 tuples, each naming one element, so each of the two
    // updates is a scalar.
    const CPUTensor data = TensorOf<int32_t>({4, 3}, Iota32(12));
    const CPUTensor upd = TensorOf<int32_t>({2}, {50, 60});
    for (int kind : {kNone, kSum, kProd}) {
        // In each list one of the two tuples is off its axis. Examples are (4,0) past 4 rows,
        // (-5,0) below -4, (0,3) past 3 columns, and (0,-4) below -3. The two extremes of int64
        // test for wraparound when a negative index is offset.
        for (const std::vector<int64_t>& bad : std::vector<std::vector<int64_t>>{{0, 0, 4, 0},
                                                                                 {0, 0, -5, 0},
                                                                                 {0, 3, 0, 0},
                                                                                 {0, -4, 1, 1},
                                                                                 {INT64_MAX, 0, 0, 0},
                                                                                 {INT64_MIN, 0, 0, 0}}) {
            CPUTensor out = Blank32({4, 3});
            EXPECT_FALSE(uref::RefCnnScatterND(kind).Execute(out, data, TensorOf<int64_t>({2, 2}, bad), upd))
                << kind << " " << bad[0] << "," << bad[1] << "," << bad[2] << "," << bad[3];
            // An output still all -99 shows that even the data copy did not happen.
            EXPECT_EQ(ValuesOf<int32_t>(out), std::vector<int32_t>(12, -99));
        }
    }
    CPUTensor out = Blank32({4, 3});
    // (-1,-1) resolves to (3,2), which is flat element 11. (-4,0) resolves to (0,0), which is flat
    // element 0.
    ASSERT_TRUE(uref::RefCnnScatterND(kNone).Execute(out, data, TensorOf<int64_t>({2, 2}, {-1, -1, -4, 0}), upd));
    std::vector<int32_t> want = Iota32(12);
    want[11] = 50;
    want[0] = 60;
    EXPECT_EQ(ValuesOf<int32_t>(out), want);
}

TEST(DataMoveScatterND, ShapeAndKindRefusals) {
    const CPUTensor data = TensorOf<int32_t>({4, 3}, Iota32(12));
    // The tuples have length 1, so each selects a whole row of 3 elements: rows 1 and 2.
    const CPUTensor idx = TensorOf<int64_t>({2, 1}, {1, 2});
    const CPUTensor upd = TensorOf<int32_t>({2, 3}, Iota32(6, 100));
    const struct {
        const char* what;
        CPUTensor idx, upd;
    } cases[] = {
        {"s32 indices", TensorOf<int32_t>({2, 1}, {1, 2}), upd},
        {"updates of another kind", idx, TensorOf<float>({2, 3}, IotaF(6, 0))},
        {"leading updates size", idx, TensorOf<int32_t>({3, 3}, Iota32(9))},
        {"updates slice shorter than the data's", idx, TensorOf<int32_t>({2, 2}, Iota32(4))},
        {"tuple longer than the data rank", TensorOf<int64_t>({1, 3}, {0, 0, 0}), TensorOf<int32_t>({1}, {0})},
        {"rank-0 indices", TensorOf<int64_t>({}, {0}), TensorOf<int32_t>({4, 3}, Iota32(12))},
    };
    for (const auto& c : cases) {
        CPUTensor out = Blank32({4, 3});
        EXPECT_FALSE(uref::RefCnnScatterND(kNone).Execute(out, data, c.idx, c.upd)) << c.what;
        EXPECT_EQ(ValuesOf<int32_t>(out), std::vector<int32_t>(12, -99)) << c.what;
    }
    // The output has the same 12 elements as the data, but its shape differs, and that alone is
    // refused.
    CPUTensor wrongShape = Blank32({3, 4});
    EXPECT_FALSE(uref::RefCnnScatterND(kNone).Execute(wrongShape, data, idx, upd));
    // Kinds the reductions do not serve, and unknown reductions, fail after
    // the data has been copied.
    const CPUTensor bytes = TensorOf<uint8_t>({4, 3}, std::vector<uint8_t>(12, 9));
    // The output starts at zeros and is expected to end as the data's 9s. This shows the copy ran
    // before the sum reduction refused u8.
    CPUTensor out8 = TensorOf<uint8_t>({4, 3}, std::vector<uint8_t>(12, 0));
    EXPECT_FALSE(
        uref::RefCnnScatterND(kSum).Execute(out8, bytes, idx, TensorOf<uint8_t>({2, 3}, std::vector<uint8_t>(6, 1))));
    EXPECT_EQ(ValuesOf<uint8_t>(out8), std::vector<uint8_t>(12, 9));
    CPUTensor out = Blank32({4, 3});
    // Max is not among the reductions served, so the output holds the copied data, not -99.
    EXPECT_FALSE(uref::RefCnnScatterND(dnn::ReduceKindMax).Execute(out, data, idx, upd));
    EXPECT_EQ(ValuesOf<int32_t>(out), Iota32(12));
}

// Orders are model parameters: a repeated or missing axis, or an output
// that is not the permuted input, is refused on both the rank-4 loop and the
// higher-rank transpose.
TEST(DataMovePermute, RefusesOrdersThatAreNotPermutations) {
    const struct {
        const char* what;
        std::vector<int> in, out, orders;
    } cases[] = {
        {"repeated axis", {2, 3, 4}, {2, 2, 4}, {0, 0, 2}},
        {"axis out of range", {2, 3, 4}, {2, 3, 4}, {0, 1, 3}},
        {"negative axis", {2, 3, 4}, {4, 3, 2}, {-1, 1, 0}},
        {"two orders for rank 3", {2, 3, 4}, {3, 2, 4}, {1, 0}},
        {"output not permuted", {2, 3, 4}, {2, 4, 3}, {0, 1, 2}},
        {"rank 6 repeated axis", {1, 2, 1, 2, 1, 2}, {2, 2, 1, 2, 1, 2}, {1, 1, 2, 3, 4, 5}},
        {"rank 6 output not permuted", {1, 2, 1, 2, 1, 3}, {1, 2, 1, 2, 1, 3}, {5, 4, 3, 2, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The element count sizes the Iota input, so the input's values are its own flat indices.
        int64_t n = 1;
        for (int d : c.in) n *= d;
        uref::RefCnnPermute permute;
        for (int o : c.orders) permute.orders.PushBack(o);
        CPUTensor out = Blank32(c.out);
        EXPECT_FALSE(permute.Execute(out, TensorOf<int32_t>(c.in, Iota32(n))));
        EXPECT_EQ(ValuesOf<int32_t>(out), std::vector<int32_t>(ValuesOf<int32_t>(out).size(), -99));
    }
    CPUTensor anyOut = Blank32({3, 2});
    CPUTensor anyIn = TensorOf<int32_t>({2, 3}, Iota32(6));
    // Both tensors are retagged with a kind that has no element size, which leaves the algorithm
    // no byte width to move.
    anyOut.SetDataKind(StorageDataKindAny);
    anyIn.SetDataKind(StorageDataKindAny);
    EXPECT_FALSE(uref::RefCnnPermute().Execute(anyOut, anyIn)) << "kind without element size";
}

TEST(DataMoveShuffle, BlockedPaddingLanesComeOutZero) {
    // C = 6 in blocks of 4, G = 2: output channels take 0, 3, 1, 4, 2, 5; the
    // two padding lanes of block 1 are written as zeros whatever they held.
    std::vector<float> in(2 * 4);
    for (int c = 0; c < 8; ++c) in[c] = c < 6 ? static_cast<float>(c) : 77.f;
    uref::RefCnnShuffleChannel<7> shuffle;
    uref::RefCnnShuffleChannelParams p;
    p.groups = 2;
    ASSERT_TRUE(shuffle.Create(p));
    StorageManager<DeviceKindCPU> storage;
    storage.SetDevice(&KvDevice::CPUDevice::DefaultDevice());
    CPUTensor out = BlankF({1, 2, 1, 4}, 6);
    ASSERT_TRUE(shuffle.Execute(out, TensorOf<float>({1, 2, 1, 4}, in, 6), storage));
    // Lanes 6 and 7 come out 0. They are neither the 77 held in the input's padding nor the blank
    // fill.
    EXPECT_EQ(ValuesOf<float>(out), (std::vector<float>{0, 3, 1, 4, 2, 5, 0, 0}));
}

TEST(DataMoveShuffle, Refusals) {
    StorageManager<DeviceKindCPU> storage;
    storage.SetDevice(&KvDevice::CPUDevice::DefaultDevice());
    // Create is expected to accept every group count, including bad ones. Each refusal below
    // therefore comes from Execute.
    const auto run = [&](auto& algo, int groups, CPUTensor& out, const CPUTensor& in) {
        uref::RefCnnShuffleChannelParams p;
        p.groups = groups;
        EXPECT_TRUE(algo.Create(p));
        return algo.Execute(out, in, storage);
    };
    uref::RefCnnShuffleChannel<1> ncs;
    uref::RefCnnShuffleChannel<2> nsc;
    uref::RefCnnShuffleChannel<7> blocked;
    const CPUTensor plane = TensorOf<int32_t>({1, 6, 2}, Iota32(12));
    // With 6 channels, 4 does not divide the count and 0 cannot. -2 and -3 are refused even though
    // their magnitudes divide 6, and INT_MIN has no positive counterpart.
    for (int groups : {4, 0, -2, -3, INT_MIN}) {
        CPUTensor out = Blank32({1, 6, 2});
        EXPECT_FALSE(run(ncs, groups, out, plane)) << groups;
        // The same output is reused for the channel-last form, so the check below covers both
        // refusals.
        EXPECT_FALSE(run(nsc, groups, out, TensorOf<int32_t>({1, 2, 6}, Iota32(12)))) << groups;
        EXPECT_EQ(ValuesOf<int32_t>(out), std::vector<int32_t>(12, -99));
    }
    // This output has the same 12 elements as the input, but its sizes are not the input's.
    CPUTensor other = Blank32({1, 3, 4});
    EXPECT_FALSE(run(ncs, 2, other, plane)) << "output of other sizes";
    CPUTensor out = Blank32({1, 2, 1, 4});
    // Nine channels need three blocks of 4 lanes, but the tensor holds two.
    EXPECT_FALSE(run(blocked, 2, out, TensorOf<int32_t>({1, 2, 1, 4}, Iota32(8), 9)))
        << "three blocks' worth of channels in two blocks";
    EXPECT_FALSE(run(blocked, -2, out, TensorOf<int32_t>({1, 2, 1, 4}, Iota32(8), 6)));
    // The blocked output is checked once, after both refused calls.
    EXPECT_EQ(ValuesOf<int32_t>(out), std::vector<int32_t>(8, -99));
}

TEST(DataMoveDepthSpace, RefusesShapesThatDoNotRearrange) {
    const CPUTensor in = TensorOf<int32_t>({1, 8, 1, 1}, Iota32(8));
    const struct {
        const char* what;
        int bs;
        std::vector<int> out;
    } cases[] = {
        {"block size 0", 0, {1, 2, 2, 2}},
        {"negative block size", -2, {1, 2, 2, 2}},
        {"channels not a multiple of bs²", 3, {1, 1, 3, 3}},
        {"output too small", 2, {1, 2, 2, 1}},
        {"output of the right count but wrong shape", 2, {1, 2, 1, 4}},
    };
    // Create accepts every block size here, so each refusal comes from Execute. With 8 input
    // channels, bs 3 needs a multiple of 9. The {1,2,2,1} output holds 4 of the 8 elements, and
    // {1,2,1,4} has the right count but not the 1×2×2×2 shape.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uref::RefCnnDepthToSpace<1> d2s;
        uref::RefCnnDepthToSpaceParams p;
        p.blockSize = c.bs;
        ASSERT_TRUE(d2s.Create(p));
        CPUTensor out = Blank32(c.out);
        EXPECT_FALSE(d2s.Execute(out, in));
        EXPECT_EQ(ValuesOf<int32_t>(out), std::vector<int32_t>(ValuesOf<int32_t>(out).size(), -99));
    }
    uref::RefCnnSpaceToDepth<1> s2d;
    uref::RefCnnSpaceToDepthParams sp;
    sp.blockSize = 2;
    ASSERT_TRUE(s2d.Create(sp));
    // The input height is 3, which a block of 2 does not divide, so no whole 2×2 block covers the
    // last row.
    CPUTensor depth = Blank32({1, 4, 1, 1});
    EXPECT_FALSE(s2d.Execute(depth, TensorOf<int32_t>({1, 1, 3, 2}, Iota32(6))))
        << "height not a multiple of the block";
    uref::RefCnnDepthToSpace<7> blocked;
    uref::RefCnnDepthToSpaceParams bp;
    bp.blockSize = 2;
    ASSERT_TRUE(blocked.Create(bp));
    CPUTensor out = Blank32({1, 1, 2, 2, 4});
    EXPECT_FALSE(blocked.Execute(out, TensorOf<int32_t>({1, 1, 1, 1, 4}, Iota32(4), 4)));
}

} // namespace scatter_permute_test
} // namespace test
} // namespace kova
