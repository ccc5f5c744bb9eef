// Expand, Range, Gather and GatherElements on literal values: the axis merge
// of Expand, the integer range counts (ONNX's for falling ranges too), and
// the refusals that keep hostile shapes and indices from reading or writing
// outside the tensors, each leaving the output untouched.

#include "DataMovementTestUtil.h"

#include "DNN/Reference/Impl/General/Expand.h"
#include "DNN/Reference/URefCnnExpand.h"
#include "DNN/Reference/URefCnnGather.h"
#include "DNN/Reference/URefCnnGatherElts.h"
#include "DNN/Reference/URefCnnRange.h"
#include "Foundation/KvFloat.h"

#include <gtest/gtest.h>

#include <climits>

namespace kova {
namespace test {
namespace expand_range_gather_test {

// The table encodes that trailing axes on which dst and src agree fold into one. {5,3,4} over
// {1,3,4} folds 3·4 into 12 and keeps the 5/1 axis. {2,6,7,4} over {2,1,7,4} folds only 7·4 = 28,
// since the 6/1 axis ends the run. A single agreeing axis, as in {2,3} over {1,3}, is no merge.
TEST(DataMoveExpand, MergesOnlyTrailingAgreement) {
    const struct {
        TensorShape dst, src;
        bool merged;
        TensorShape dstAfter, srcAfter;
    } cases[] = {
        {{2, 3}, {1, 3}, false, {2, 3}, {1, 3}},        // one agreeing axis: no merge
        {{2, 3, 4}, {2, 3, 4}, true, {24}, {24}},       // identity: one run
        {{5, 3, 4}, {1, 3, 4}, true, {5, 12}, {1, 12}}, // a leading axis broadcast
        {{2, 6, 7, 4}, {2, 1, 7, 4}, true, {2, 6, 28}, {2, 1, 28}},
        {{2, 4}, {2, 1}, false, {2, 4}, {2, 1}},
    };
    for (const auto& c : cases) {
        TensorShape dst = c.dst;
        TensorShape src = c.src;
        // Both shapes are rewritten in place, hence the local copies.
        EXPECT_EQ(uref::FlattenExpandShapes(dst, src), c.merged);
        EXPECT_EQ(dst, c.dstAfter);
        EXPECT_EQ(src, c.srcAfter);
    }
}

TEST(DataMoveExpand, BroadcastsRowsAndColumns) {
    CPUTensor rows = Blank32({2, 4});
    // Each row's single value fills its 4 columns: 7 for row 0, 8 for row 1.
    ASSERT_TRUE(uref::RefCnnExpand().Execute(rows, TensorOf<int32_t>({2, 1}, {7, 8})));
    EXPECT_EQ(ValuesOf<int32_t>(rows), (std::vector<int32_t>{7, 7, 7, 7, 8, 8, 8, 8}));
    // A rank-0 output of one element takes the rank-0 input's value.
    CPUTensor scalar = Blank32({});
    ASSERT_TRUE(uref::RefCnnExpand().Execute(scalar, TensorOf<int32_t>({}, {42})));
    EXPECT_EQ(ValuesOf<int32_t>(scalar), std::vector<int32_t>{42});
}

// Shapes the graph should never produce: each is refused before a write. An
// input axis that is neither 1 nor the output's size would otherwise be read
// past its end (outer axes) or squeezed (the innermost one).
TEST(DataMoveExpand, RefusesShapesThatDoNotBroadcast) {
    const struct {
        const char* what;
        std::vector<int> in, out;
    } cases[] = {
        {"innermost input longer than output", {3}, {1}},
        {"outer axis mismatch", {2, 3}, {3, 3}},
        {"outer axis mismatch behind a broadcast", {2, 1, 3}, {4, 5, 3}},
        {"input rank above output rank", {1, 2, 3}, {2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int64_t n = 1;
        for (int d : c.in) n *= d;
        CPUTensor out = Blank32(c.out);
        const size_t outCount = ValuesOf<int32_t>(out).size();
        // Input values 0..n-1, n being the product of the input's extents.
        EXPECT_FALSE(uref::RefCnnExpand().Execute(out, TensorOf<int32_t>(c.in, Iota32(n))));
        EXPECT_EQ(ValuesOf<int32_t>(out), std::vector<int32_t>(outCount, -99));
    }
    CPUTensor out = Blank32({2, 3});
    // The shapes broadcast, so only the fp32 input against the s32 output causes the refusal.
    EXPECT_FALSE(uref::RefCnnExpand().Execute(out, TensorOf<float>({3}, {1, 2, 3}))) << "differing data kinds";
    CPUTensor strided = TensorOf<int32_t>({3}, {1, 2, 3});
    CPUTensor wide = Blank32({2, 3});
    // Only the output is made non-dense, its rows of 3 spaced 4 elements apart; the input stays
    // dense.
    wide.Strides()[0] = 4;
    EXPECT_FALSE(uref::RefCnnExpand().Execute(wide, strided)) << "output not dense";
}

// Counts are ceil((limit − start) / delta), or 0 when delta points away from the limit. 0 to 10 by
// 3 gives 0, 3, 6, 9, which is 4 values; 10 down to 6 by −3 gives 10, 7. The full int64 span is
// about 2^64, which does not fit in 64 bits, and stepping it by 2^62 gives 4. Stepping it by 1
// exceeds INT64_MAX and is clamped there.
TEST(DataMoveRange, IntegerCounts) {
    const struct {
        int64_t start, limit, delta, count;
    } cases[] = {
        {0, 10, 3, 4},
        {0, 9, 3, 3},
        {5, 1, -1, 4},
        {10, 6, -3, 2},
        {1, 5, -1, 0},
        {5, 1, 1, 0},
        {3, 3, 1, 0},
        {-7, 8, 5, 3},
        {INT64_MIN, INT64_MAX, INT64_C(1) << 62, 4}, // the span overflows 64 bits
        {INT64_MAX, INT64_MIN, -(INT64_C(1) << 62), 4},
        {INT64_MIN, INT64_MAX, 1, INT64_MAX}, // clamped
    };
    for (const auto& c : cases) {
        // Starting at -1 makes a call that returns true without writing the count fail the
        // comparison.
        int64_t n = -1;
        ASSERT_TRUE(uref::RangeElementCount(c.start, c.limit, c.delta, n));
        EXPECT_EQ(n, c.count) << c.start << " " << c.limit << " " << c.delta;
    }
    int64_t n = 0;
    EXPECT_FALSE(uref::RangeElementCount(0, 10, 0, n)) << "zero delta";
}

// A falling integer range gives ONNX's values, start + i·delta while above
// the limit, and an output of the wrong length is refused untouched.
TEST(DataMoveRange, FallingIntegerRanges) {
    // A rank-0, one-element s32 operand.
    const auto s32 = [](int32_t v) { return TensorOf<int32_t>({}, {v}); };
    CPUTensor out = Blank32({4});
    ASSERT_TRUE(uref::RefCnnRange().Execute(out, s32(5), s32(1), s32(-1)));
    EXPECT_EQ(ValuesOf<int32_t>(out), (std::vector<int32_t>{5, 4, 3, 2}));
    CPUTensor six = Blank32({6});
    // The range has 4 values, so a 6-element output is refused and stays at -99.
    EXPECT_FALSE(uref::RefCnnRange().Execute(six, s32(5), s32(1), s32(-1)));
    EXPECT_EQ(ValuesOf<int32_t>(six), std::vector<int32_t>(6, -99));

    // One-element rank-1 operands are accepted like scalars, and the {2,2} output takes the 4
    // values in order.
    const auto s64 = [](int64_t v) { return TensorOf<int64_t>({1}, {v}); };
    CPUTensor wide = TensorOf<int64_t>({2, 2}, std::vector<int64_t>(4, 0));
    ASSERT_TRUE(uref::RefCnnRange().Execute(wide, s64(INT64_MAX), s64(INT64_MIN), s64(-(INT64_C(1) << 62))));
    const int64_t q = INT64_C(1) << 62;
    // With q = 2^62, INT64_MAX = 2q − 1 = 2(q − 1) + 1. Each step subtracts q, giving q − 1, −1
    // and −q − 1. A fifth value, −2q − 1, would fall below INT64_MIN, so the count is 4.
    EXPECT_EQ(ValuesOf<int64_t>(wide), (std::vector<int64_t>{2 * (q - 1) + 1, q - 1, -1, -q - 1}));
}

TEST(DataMoveRange, Refusals) {
    const auto s32 = [](int32_t v) { return TensorOf<int32_t>({}, {v}); };
    CPUTensor three = Blank32({3});
    // 0 to 10 by 3 has 4 values, one more than the output holds.
    EXPECT_FALSE(uref::RefCnnRange().Execute(three, s32(0), s32(10), s32(3))) << "4 values";
    CPUTensor four = Blank32({4});
    EXPECT_FALSE(uref::RefCnnRange().Execute(four, TensorOf<int32_t>({2}, {0, 1}), s32(10), s32(3)))
        << "start of two elements";
    // An s64 delta against s32 start, limit and output.
    EXPECT_FALSE(uref::RefCnnRange().Execute(four, s32(0), s32(10), TensorOf<int64_t>({}, {3})))
        << "a delta narrower or wider than the output's kind";
    EXPECT_FALSE(uref::RefCnnRange().Execute(four, s32(0), s32(10), s32(0))) << "zero delta";
    // None of the three refused calls above wrote into four.
    EXPECT_EQ(ValuesOf<int32_t>(four), std::vector<int32_t>(4, -99));
    const auto f16 = [](float v) { return TensorOf<KvFloat::Float16>({}, {KvFloat::Float16(v)}); };
    CPUTensor half = TensorOf<KvFloat::Float16>({2}, {KvFloat::Float16(0.f), KvFloat::Float16(0.f)});
    EXPECT_FALSE(uref::RefCnnRange().Execute(half, f16(0), f16(2), f16(1))) << "fp16";
    const auto f32 = [](float v) { return TensorOf<float>({}, {v}); };
    CPUTensor f = BlankF({4});
    // A zero delta is refused for floats as for integers.
    EXPECT_FALSE(uref::RefCnnRange().Execute(f, f32(0), f32(1), f32(0))) << "zero float delta";
}

TEST(DataMoveGather, IndexOutsideAxisLeavesOutputUntouched) {
    // Rows {0,1}, {2,3}, {4,5}: axis 0 has 3 rows, so valid indices run from −3 to 2.
    const CPUTensor data = TensorOf<int32_t>({3, 2}, Iota32(6));
    uref::RefCnnGather<0> gather;
    ASSERT_TRUE(gather.Create(uref::RefCnnGather<0>::Params()));
    for (int64_t bad : {INT64_C(3), INT64_C(-4), INT64_MAX, INT64_MIN}) {
        CPUTensor out = Blank32({2, 2});
        // The first index is valid, so the refusal must come before row 0 is copied.
        EXPECT_FALSE(gather.Execute(out, data, TensorOf<int64_t>({2}, {0, bad}))) << bad;
        EXPECT_EQ(ValuesOf<int32_t>(out), std::vector<int32_t>(4, -99));
    }
    CPUTensor out = Blank32({2, 2});
    ASSERT_TRUE(gather.Execute(out, data, TensorOf<int64_t>({2}, {2, -3})));
    // 2 picks row {4,5}, and −3 wraps to 0, picking {0,1}.
    EXPECT_EQ(ValuesOf<int32_t>(out), (std::vector<int32_t>{4, 5, 0, 1}));
}

TEST(DataMoveGather, Refusals) {
    const CPUTensor data = TensorOf<int32_t>({3, 2}, Iota32(6));
    const CPUTensor idx = TensorOf<int32_t>({2}, {0, 1});
    uref::RefCnnGather<0> gather;
    uref::RefCnnGather<0>::Params p;
    ASSERT_TRUE(gather.Create(p));
    CPUTensor out = Blank32({2, 2});
    CPUTensor idx16 = TensorOf<int32_t>({2}, {0, 1});
    // Relabels the buffer as s16 without changing its bytes, so only the index kind differs.
    idx16.SetDataKind(StorageDataKindInt16);
    EXPECT_FALSE(gather.Execute(out, data, idx16)) << "s16 indices";
    CPUTensor outF = BlankF({2, 2});
    EXPECT_FALSE(gather.Execute(outF, data, idx)) << "differing kinds";
    CPUTensor small = Blank32({2, 1});
    // Two gathered rows of 2 need 4 elements; the output holds 2.
    EXPECT_FALSE(gather.Execute(small, data, idx)) << "output smaller than the gathered slices";
    // The data is rank 2, so axis −3 is out of range; Create accepts it and Execute must refuse.
    p.axis = -3; // below -rank
    ASSERT_TRUE(gather.Create(p));
    EXPECT_FALSE(gather.Execute(out, data, idx));
    EXPECT_EQ(ValuesOf<int32_t>(out), std::vector<int32_t>(4, -99));
}

TEST(DataMoveGatherElements, IndicesAndShapesAreChecked) {
    const CPUTensor data = TensorOf<int32_t>({3, 4}, Iota32(12));
    uref::RefCnnGatherElements<0> ge;
    uref::RefCnnGatherElements<0>::Params p;
    p.axis = 1;
    ASSERT_TRUE(ge.Create(p));
    // -1 reads the last column; out-of-range indices are refused on all three
    // paths (last axis fast, block fast, general).
    CPUTensor out = Blank32({3, 2});
    ASSERT_TRUE(ge.Execute(out, data, TensorOf<int64_t>({3, 2}, {-1, 0, 1, -4, 3, 2})));
    // Along axis 1 of rows 0..3, 4..7 and 8..11: row 0 takes columns 3 (from −1) and 0, row 1
    // takes 5 and 4 (−4 wraps to 0), and row 2 takes 11 and 10.
    EXPECT_EQ(ValuesOf<int32_t>(out), (std::vector<int32_t>{3, 0, 5, 4, 11, 10}));
    const struct {
        const char* what;
        int axis;
        std::vector<int> shape;
        std::vector<int64_t> idx;
    } bad[] = {
        {"last axis fast path", 1, {3, 4}, {0, 1, 2, 3, 0, 1, 2, 4, 0, 0, 0, 0}},
        {"block path", 0, {2, 4}, {0, 0, 1, 1, 2, 2, -4, 0}},
        {"general path", 1, {2, 2}, {0, 1, INT64_MIN, 0}},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        p.axis = c.axis;
        ASSERT_TRUE(ge.Create(p));
        CPUTensor o = Blank32(c.shape);
        EXPECT_FALSE(ge.Execute(o, data, TensorOf<int64_t>(c.shape, c.idx)));
        // The output has as many elements as the index tensor, all still -99.
        EXPECT_EQ(ValuesOf<int32_t>(o), std::vector<int32_t>(c.idx.size(), -99));
    }
    p.axis = 1;
    ASSERT_TRUE(ge.Create(p));
    CPUTensor tall = Blank32({4, 1});
    // Axis 0 is not gathered; the data has 3 rows there and the output 4.
    EXPECT_FALSE(ge.Execute(tall, data, TensorOf<int32_t>({4, 1}, {0, 0, 0, 0})))
        << "output taller than the data on a non-gathered axis";
    CPUTensor o = Blank32({3, 1});
    // Indices shaped {1,3} do not match the {3,1} output.
    EXPECT_FALSE(ge.Execute(o, data, TensorOf<int32_t>({1, 3}, {0, 0, 0}))) << "index shape";
    p.axis = -3; // below -rank
    ASSERT_TRUE(ge.Create(p));
    EXPECT_FALSE(ge.Execute(o, data, TensorOf<int32_t>({3, 1}, {0, 0, 0})));
}

} // namespace expand_range_gather_test
} // namespace test
} // namespace kova
