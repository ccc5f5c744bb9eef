// Tile and Slice on literal values: the repeat rule, the trailing-axis merge
// of Slice, and the refusals (including start/step pairs that would leave
// the input, which the caller is meant to have excluded).

#include "DataMovementTestUtil.h"

#include "DNN/Reference/URefCnnSlice.h"
#include "DNN/Reference/URefCnnTile.h"

#include <gtest/gtest.h>

#include <climits>
#include <numeric>

namespace kova {
namespace test {
namespace tile_slice_test {

// Each output axis is a whole multiple of the input axis: 2x2 into 4x6 repeats 2 times down and 3
// times across. Output row 0 is input row 0, {1, 2}, three times; row 1 is {3, 4} three times;
// rows 2 and 3 repeat rows 0 and 1.
TEST(DataMoveTile, RepeatsEveryAxis) {
    const CPUTensor in = TensorOf<int32_t>({2, 2}, {1, 2, 3, 4});
    CPUTensor out = Blank32({4, 6});
    ASSERT_TRUE(uref::RefCnnTile().Execute(out, in));
    EXPECT_EQ(ValuesOf<int32_t>(out),
              (std::vector<int32_t>{1, 2, 1, 2, 1, 2, 3, 4, 3, 4, 3, 4, 1, 2, 1, 2, 1, 2, 3, 4, 3, 4, 3, 4}));
    CPUTensor column = Blank32({2, 3});
    // A {2, 1} input tiled to {2, 3} repeats each row's single value three times.
    ASSERT_TRUE(uref::RefCnnTile().Execute(column, TensorOf<int32_t>({2, 1}, {5, 6})));
    EXPECT_EQ(ValuesOf<int32_t>(column), (std::vector<int32_t>{5, 5, 5, 6, 6, 6}));
}

// A scalar has no axis to repeat along: the output is the scalar.
TEST(DataMoveTile, ScalarIsCopied) {
    // A value with both the top bit and the low bits set shows that all 8 bytes are moved. The
    // output starts at 0, so equality proves it was written.
    const CPUTensor in = TensorOf<int64_t>({}, {INT64_MIN + 5});
    CPUTensor out = TensorOf<int64_t>({}, {0});
    ASSERT_TRUE(uref::RefCnnTile().Execute(out, in));
    EXPECT_EQ(ValuesOf<int64_t>(out), std::vector<int64_t>{INT64_MIN + 5});
}

TEST(DataMoveTile, RefusesShapesThatAreNotRepeats) {
    const CPUTensor in = TensorOf<int32_t>({2, 3}, Iota32(6));
    // 4 is a multiple of 2, but 4 is not a multiple of 3, so the shape is refused. The output
    // keeps its -99 values, which shows that nothing was written.
    CPUTensor notMultiple = Blank32({4, 4});
    EXPECT_FALSE(uref::RefCnnTile().Execute(notMultiple, in));
    EXPECT_EQ(ValuesOf<int32_t>(notMultiple), std::vector<int32_t>(16, -99));
    // A differing rank is refused even when the extra axis has size 1.
    CPUTensor otherRank = Blank32({2, 3, 1});
    EXPECT_FALSE(uref::RefCnnTile().Execute(otherRank, in));
    // A float output for an int32 input is refused: the kinds must match.
    CPUTensor otherKind = TensorOf<float>({2, 3}, std::vector<float>(6, 0));
    EXPECT_FALSE(uref::RefCnnTile().Execute(otherKind, in));
    CPUTensor empty = Blank32({2, 0});
    EXPECT_FALSE(uref::RefCnnTile().Execute(empty, in)) << "an output without storage";
    // The "*" and "fp*" kinds have no element size: refused like in every
    // other data-movement algorithm, rather than reported as done.
    CPUTensor anyOut = Blank32({2, 3});
    CPUTensor anyIn = in;
    anyOut.SetDataKind(StorageDataKindAnyFloat);
    anyIn.SetDataKind(StorageDataKindAnyFloat);
    EXPECT_FALSE(uref::RefCnnTile().Execute(anyOut, anyIn));
}

// With all steps 1, trailing axes whose sizes match in both shapes are folded into the axis before
// them. Trace: {1, 3, 4} against {2, 3, 4} folds 3 and 4 into axis 0, giving {1 * 12} and {2 *
// 12}.
TEST(DataMoveSlice, MergesTrailingRuns) {
    TensorShape dst{1, 3, 4};
    TensorShape src{2, 3, 4};
    const long long ones[] = {1, 1, 1};
    ASSERT_TRUE(uref::FlattenShapes(dst, src, ones));
    EXPECT_EQ(dst, (TensorShape{12}));
    EXPECT_EQ(src, (TensorShape{24}));

    // The last axes differ (4 against 6), so there is no trailing run to fold. The call returns
    // false and leaves the shape as it was.
    TensorShape dst2{2, 4};
    TensorShape src2{4, 6};
    const long long strided[] = {2, 1};
    EXPECT_FALSE(uref::FlattenShapes(dst2, src2, strided));
    EXPECT_EQ(dst2, (TensorShape{2, 4}));

    // Axes 2 and 3 match (3, 4) and fold into axis 1, giving {2, 2 * 12} and {2, 3 * 12}. Axis 0
    // has step -1 and is kept apart.
    TensorShape dst3{2, 2, 3, 4};
    TensorShape src3{2, 3, 3, 4};
    const long long inner[] = {-1, 1, 1, 1};
    ASSERT_TRUE(uref::FlattenShapes(dst3, src3, inner));
    EXPECT_EQ(dst3, (TensorShape{2, 24}));
    EXPECT_EQ(src3, (TensorShape{2, 36}));
}

// Iota input, so each value is its flat index. Trace of the fourth case: each of the 3 rows reads
// columns 7, 4, 1. Row 0 gives 7, 4, 1, row 1 gives 15, 12, 9 and row 2 gives 23, 20, 17. The
// first case starts at 1 * 12 + 2 * 4 + 1 = 21.
TEST(DataMoveSlice, StartsAndSteps) {
    const struct {
        std::vector<int> inShape;
        std::vector<int> outShape;
        std::vector<long long> starts;
        std::vector<long long> steps;
        std::vector<int32_t> expected;
    } cases[] = {
        {{2, 3, 4}, {1, 1, 2}, {1, 2, 1}, {1, 1, 1}, {21, 22}},
        {{4, 6}, {2, 4}, {0, 1}, {2, 1}, {1, 2, 3, 4, 13, 14, 15, 16}},
        {{5}, {5}, {4}, {-1}, {4, 3, 2, 1, 0}},
        {{3, 8}, {3, 3}, {0, 7}, {1, -3}, {7, 4, 1, 15, 12, 9, 23, 20, 17}},
        {{2, 3}, {2, 3}, {0, 0}, {1, 1}, {0, 1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        // n is the input element count, so Iota32 fills every element.
        int64_t n = 1;
        for (int d : c.inShape) n *= d;
        CPUTensor out = Blank32(c.outShape);
        ASSERT_TRUE(uref::RefCnnSlice<0>().Execute(out, TensorOf<int32_t>(c.inShape, Iota32(n)), c.starts.data(),
                                                   c.steps.data()));
        EXPECT_EQ(ValuesOf<int32_t>(out), c.expected);
    }
}

// Start/step pairs are the caller's to get right, but one that walks out of
// the input is refused here rather than read past the buffer.
TEST(DataMoveSlice, RefusesWalksOutsideTheInput) {
    // Traces against the 3x8 input and a 3-wide output: start 6 reaches columns 6, 7, 8, and 8 is
    // outside. Start 1 with step -1 reaches 1, 0, -1. A step of LLONG_MAX overflows start + 2 *
    // step. A zero step is refused even though it stays inside.
    const CPUTensor in = TensorOf<int32_t>({3, 8}, Iota32(24));
    const struct {
        const char* what;
        std::vector<long long> starts;
        std::vector<long long> steps;
    } cases[] = {
        {"start past the end", {0, 8}, {1, 1}}, {"negative start", {-1, 0}, {1, 1}},
        {"run past the end", {0, 6}, {1, 1}},   {"backwards past the start", {0, 1}, {1, -1}},
        {"zero step", {0, 0}, {0, 1}},          {"step that overflows", {0, 0}, {1, LLONG_MAX}},
    };
    for (const auto& c : cases) {
        CPUTensor out = Blank32({3, 3});
        EXPECT_FALSE(uref::RefCnnSlice<0>().Execute(out, in, c.starts.data(), c.steps.data())) << c.what;
        // Each refused case leaves all 9 marker values in place.
        EXPECT_EQ(ValuesOf<int32_t>(out), std::vector<int32_t>(9, -99)) << c.what;
    }
}

TEST(DataMoveSlice, RefusesTensorsItCannotMove) {
    const CPUTensor in = TensorOf<int32_t>({2, 2}, {1, 2, 3, 4});
    const long long starts[] = {0, 0};
    const long long steps[] = {1, 1};
    CPUTensor out = Blank32({2, 2});
    uref::RefCnnSlice<0> slice;
    // Create takes no arguments here; the one object is then reused for every refused call below.
    EXPECT_TRUE(slice.Create());
    // A null starts or steps pointer is refused.
    EXPECT_FALSE(slice.Execute(out, in, nullptr, steps));
    EXPECT_FALSE(slice.Execute(out, in, starts, nullptr));
    CPUTensor otherRank = Blank32({4});
    // A rank-1 output of the same 4 elements is still refused: the ranks must match.
    EXPECT_FALSE(slice.Execute(otherRank, in, starts, steps));
    CPUTensor otherKind = TensorOf<float>({2, 2}, {0, 0, 0, 0});
    EXPECT_FALSE(slice.Execute(otherKind, in, starts, steps));
    CPUTensor empty = Blank32({0, 2});
    EXPECT_FALSE(slice.Execute(empty, in, starts, steps)) << "an output without storage";
    CPUTensor scalar = TensorOf<int32_t>({}, {0});
    // Rank 0 is refused even when input and output agree.
    EXPECT_FALSE(slice.Execute(scalar, TensorOf<int32_t>({}, {1}), starts, steps)) << "rank 0";
    CPUTensor anyOut = Blank32({2, 2});
    CPUTensor anyIn = in;
    anyOut.SetDataKind(StorageDataKindAny);
    anyIn.SetDataKind(StorageDataKindAny);
    EXPECT_FALSE(slice.Execute(anyOut, anyIn, starts, steps));
    // `out` was only passed to the two null-pointer calls, so this shows that they wrote nothing.
    EXPECT_EQ(ValuesOf<int32_t>(out), std::vector<int32_t>(4, -99));
}

} // namespace tile_slice_test
} // namespace test
} // namespace kova
