// Arg-max / arg-min through RefCnnArgMaxMin::Execute.

#include <gtest/gtest.h>

#include "DNN/Reference/URefCnnArgMaxMin.h"
#include "Support/KvTestRefCases.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace uref {
namespace argmaxmin_test {

using test::MakeTensorOf;
using test::ValuesOf;

// Sets the public fields directly, with no Create call. keepDims keeps its default, so the tests
// below see the default behaviour.
RefCnnArgMaxMin MakeArg(bool isMax, bool last, int axis) {
    RefCnnArgMaxMin a;
    a.isMax = isMax;
    a.selectLastIndex = last;
    a.axis = axis;
    return a;
}

// s8, s64, fp16 and fp32 slices with many ties, first and last index, against
// NumPy's argmax/argmin (the last index from the reversed slice).
TEST(RefCnnArgMaxMin, MatchesNumPy) {
    for (const auto& c : test::LoadRefCases("argmaxmin")) {
        CPUTensor in = test::TensorFromNpy(c.inputs[0]);
        CPUTensor out = test::TensorFromNpy(c.outputs[0]);
        // Fills the output with a repeated byte first, so any element that Execute leaves
        // unwritten fails the comparison.
        std::memset(out.Data(), 0x7f, c.outputs[0].bytes.size());
        ASSERT_TRUE(MakeArg(c.Int("is_max") != 0, c.Int("last") != 0, c.Int("axis")).Execute(out, in)) << c.name;
        test::ExpectArrayNear(c.name, out.Data(), c.outputs[0]);
    }
}

// Reducing a {2,3,4} input on axis 1 yields 8 indices. Both {2,1,4} and {2,4} hold 8 elements, so
// both are accepted and must get equal values. The output's shape is not compared, only its
// element count.
TEST(RefCnnArgMaxMin, OutputIsCheckedByElementCountOnly) {
    std::vector<float> x(24);
    // (i*7)%5 cycles through 0,2,4,1,3, so every axis-1 slice has repeated values and the
    // first-index rule matters.
    for (int i = 0; i < 24; ++i) x[i] = float((i * 7) % 5);
    CPUTensor in = MakeTensorOf<float>({2, 3, 4}, StorageDataKindFloat32, x);
    const auto arg = MakeArg(true, false, 1);
    CPUTensor kept = MakeTensorOf<int64_t>({2, 1, 4}, StorageDataKindInt64, std::vector<int64_t>(8, -1));
    CPUTensor dropped = MakeTensorOf<int64_t>({2, 4}, StorageDataKindInt64, std::vector<int64_t>(8, -1));
    ASSERT_TRUE(arg.Execute(kept, in));
    ASSERT_TRUE(arg.Execute(dropped, in));
    EXPECT_EQ(ValuesOf<int64_t>(kept), ValuesOf<int64_t>(dropped));
    CPUTensor tooMany = MakeTensorOf<int64_t>({12}, StorageDataKindInt64, std::vector<int64_t>(12, -1));
    // A 12-element output does not match the 8 indices the reduction produces, so the call is
    // refused.
    EXPECT_FALSE(arg.Execute(tooMany, in));
    // A refused call leaves the output unwritten.
    EXPECT_EQ(ValuesOf<int64_t>(tooMany)[0], -1);
}

TEST(RefCnnArgMaxMin, AxisWrapsAndRefusals) {
    CPUTensor in = MakeTensorOf<float>({2, 3}, StorageDataKindFloat32, {1, 5, 2, 9, 0, 3});
    CPUTensor out2 = MakeTensorOf<int64_t>({2}, StorageDataKindInt64, {-1, -1});
    // Axis -1 reduces each row: {1,5,2} has its max at 1 and {9,0,3} at 0.
    ASSERT_TRUE(MakeArg(true, false, -1).Execute(out2, in));
    EXPECT_EQ(ValuesOf<int64_t>(out2), (std::vector<int64_t>{1, 0}));
    CPUTensor out3 = MakeTensorOf<int64_t>({3}, StorageDataKindInt64, {-1, -1, -1});
    // The columns (1,9), (5,0) and (2,3) give indices 1, 0, 1.
    ASSERT_TRUE(MakeArg(true, false, 2).Execute(out3, in)); // rank wraps to axis 0
    EXPECT_EQ(ValuesOf<int64_t>(out3), (std::vector<int64_t>{1, 0, 1}));
    // An axis below -rank, and a rank-0 input, have no axis to reduce.
    EXPECT_FALSE(MakeArg(true, false, -3).Execute(out3, in));
    CPUTensor scalar = MakeTensorOf<float>({}, StorageDataKindFloat32, {1});
    CPUTensor one = MakeTensorOf<int64_t>({}, StorageDataKindInt64, {-1});
    EXPECT_FALSE(MakeArg(true, false, 0).Execute(one, scalar));
    // s32 and s16 inputs, and an s32 output, are refused.
    CPUTensor s32 = MakeTensorOf<int32_t>({2, 3}, StorageDataKindInt32, {1, 5, 2, 9, 0, 3});
    EXPECT_FALSE(MakeArg(true, false, 0).Execute(out3, s32));
    CPUTensor s16 = MakeTensorOf<int16_t>({2, 3}, StorageDataKindInt16, {1, 5, 2, 9, 0, 3});
    EXPECT_FALSE(MakeArg(true, false, 0).Execute(out3, s16));
    CPUTensor s32out = MakeTensorOf<int32_t>({3}, StorageDataKindInt32, {-1, -1, -1});
    EXPECT_FALSE(MakeArg(true, false, 0).Execute(s32out, in));
    // Refused calls leave both outputs at their -1 fill.
    EXPECT_EQ(ValuesOf<int64_t>(one)[0], -1);
    EXPECT_EQ(ValuesOf<int32_t>(s32out)[0], -1);
}

} // namespace argmaxmin_test
} // namespace uref
} // namespace kova
