// Pad: static and run-time pads, the refusals (including pads that do not fit
// 32 bits and sizes that would go negative), texts, validation and the pads'
// move on a layout change.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "DNN/DnnOpParamsValidators.h"
#include "OpTestHarness.h"

namespace kova {
namespace dnn {
namespace test {
namespace pad_op_test {

using Pads = DnnSizeLimitedArray<long long, 8>;

TEST(PadOp, StaticPads) {
    struct Case {
        Shape input;
        Pads before, after;
        Shape out;
        const char* error;
    };
    // Each output size is input + before + after: 4 + 1 + 2 = 7, 4 - 1 - 2 = 1, and 3 - 1 - 2 = 0.
    // A zero-sized output is allowed, but a zero-sized input is not.
    const Case cases[] = {
        {{1, 3, 4, 4}, {0, 0, 1, 1}, {0, 0, 2, 2}, {1, 3, 7, 7}, nullptr},
        {{1, 3, 4, 4}, {0, 0, -1, 1}, {0, 0, -2, 2}, {1, 3, 1, 7}, nullptr},
        // Entries missing from the pads after count as 0.
        {{1, 3, 4, 4}, {0, 0, 1, 1}, {0, 1}, {1, 4, 5, 5}, nullptr},
        {{2, 3}, {0, -1}, {0, -2}, {2, 0}, nullptr},
        {{1, 3, 4, 4}, {0, 0, 1}, {0, 0, 1}, {}, "Pad op wrong pads"},
        {{1, 0, 4, 4}, {0, 0, 1, 1}, {0, 0, 1, 1}, {}, "Pad op empty input"},
        // Sizes that would go negative, or past 32 bits, are refused, and so
        // are pads whose low 32 bits alone would look harmless.
        {{1, 3, 4, 4}, {0, 0, -3, 0}, {0, 0, -2, 0}, {}, "Pad op illegal output size"},
        {{2, 3}, {0, INT32_MAX}, {0, 1}, {}, "Pad op illegal output size"},
        {{2, 3}, {0, (1LL << 32) + 1}, {0, 0}, {}, "Pad op pads out of int32 range"},
        {{2, 3}, {0, 0}, {-(1LL << 32), 0}, {}, "Pad op pads out of int32 range"},
    };
    for (const Case& c : cases) {
        OpHarness h;
        const int x = h.AddRW(c.input), y = h.AddRW({});
        DnnOperator op = MakeOp(OperatorKindPad, {x}, {y});
        op.params.PadParams.padsB = c.before;
        op.params.PadParams.padsE = c.after;
        // The input shape labels any failing case.
        SCOPED_TRACE(::testing::PrintToString(c.input));
        ExpectShape(h, op, y, c.out, c.error);
    }
}

TEST(PadOp, RuntimePads) {
    OpHarness h;
    const int x = h.AddRW({1, 3, 4, 4}), y = h.AddRW({});
    const int eight = h.AddRW({8}, StorageDataKindInt64), s32 = h.AddRW({8}, StorageDataKindInt32);
    const int eighteen = h.AddRW({18}, StorageDataKindInt64), six = h.AddRW({6}, StorageDataKindInt64);
    const int nine = h.AddRW({9}, StorageDataKindInt64), huge = h.AddRW({8}, StorageDataKindInt64);
    // Init must come before SetValues, which recreates tensors in this workspace.
    ASSERT_TRUE(h.Init());
    // The first half of the values is the pads before and the second half the pads after, giving 4
    // + 1 + 2 = 7.
    ASSERT_TRUE(h.SetValues<int64_t>(eight, {0, 0, 1, 1, 0, 0, 2, 2}));
    ASSERT_TRUE(h.SetValues<int32_t>(s32, {0, 0, 1, 1, 0, 0, 2, 2}));
    ASSERT_TRUE(h.SetValues<int64_t>(eighteen, std::vector<int64_t>(18, 0)));
    ASSERT_TRUE(h.SetValues<int64_t>(six, std::vector<int64_t>(6, 0)));
    // An odd count: the last value belongs to neither half.
    ASSERT_TRUE(h.SetValues<int64_t>(nine, {0, 0, 1, 1, 0, 0, 2, 2, 99}));
    // 1 << 40 is far outside 32 bits.
    ASSERT_TRUE(h.SetValues<int64_t>(huge, {0, 0, 1, 1, 0, 0, 2, INT64_C(1) << 40}));

    DnnOperator op = MakeOp(OperatorKindPad, {x, eight}, {y});
    op.params.PadParams.useDynamicPads = 1;
    LogCapture log;
    // Run-time pads need shapeCalcMode 1.
    EXPECT_FALSE(h.ShapeInPlace(op));
    EXPECT_EQ(log.SingleError(), "Dynamic Pad op illegal shapeCalcMode");
    op.shapeCalcMode = 1;
    ASSERT_TRUE(h.ShapeInPlace(op));
    EXPECT_EQ(h.Out(y), (Shape{1, 3, 7, 7}));
    // ShapeInPlace counts costs by default.
    EXPECT_GT(h.stats.numBytes, 0);
    op.inputs = {x, nine};
    ASSERT_TRUE(h.ShapeInPlace(op));
    EXPECT_EQ(h.Out(y), (Shape{1, 3, 7, 7}));

    // The int32 tensor is refused for its type. Eighteen values make 9 per half, beyond the 8-axis
    // limit. Six values make 3 per half, against rank 4.
    const struct {
        int pads;
        const char* error;
    } refusals[] = {
        {s32, "Pad op shape input MUST BE of type int64"},
        {eighteen, "Pad op dim too large"},
        {six, "Pad op wrong pads"},
        {huge, "Pad op pads out of int32 range"},
    };
    for (const auto& r : refusals) {
        log.Clear();
        op.inputs = {x, r.pads};
        EXPECT_FALSE(h.ShapeInPlace(op));
        EXPECT_EQ(log.SingleError(), r.error);
    }

    log.Clear();
    DnnOperator fixed = MakeOp(OperatorKindPad, {x}, {y});
    fixed.params.PadParams.padsB = Pads{0, 0, 0, 0};
    fixed.params.PadParams.padsE = Pads{0, 0, 0, 0};
    fixed.shapeCalcMode = 1;
    // Static pads, in turn, refuse shapeCalcMode 1.
    EXPECT_FALSE(h.ShapeInPlace(fixed));
    EXPECT_EQ(log.SingleError(), "Static Pad op illegal shapeCalcMode");
}

TEST(PadOp, InputCountsTextsAndValidation) {
    OpHarness h;
    const int x = h.AddRW({1, 3}), p = h.AddRW({4}, StorageDataKindInt64), y = h.AddRW({});
    DnnOperator op = MakeOp(OperatorKindPad, {x, p}, {y});
    op.params.PadParams.useDynamicPads = 1;
    op.params.PadParams.useDynamicConstant = 1;
    int kind = 0;
    LogCapture log;
    EXPECT_FALSE(h.DataKind(op, kind));
    // useDynamicConstant asks for a third input, so two inputs are refused.
    EXPECT_EQ(log.SingleError(), "Pad op #inputs != 3");
    op.inputs = {x, p, x};
    EXPECT_TRUE(h.DataKind(op, kind));

    op.params.PadParams.boundaryMode = PadBoundaryModeReflect;
    EXPECT_EQ(OpHarness::Format(op), std::make_pair(std::string("Pad(Reflect)"), std::string()));
    const struct {
        int mode;
        const char* name;
    } names[] = {{0, "Constant"}, {1, "Edge"},    {2, "Invalid"}, {3, "Invalid"},
                 {4, "Reflect"},  {5, "Invalid"}, {-1, "Invalid"}};
    for (const auto& n : names) EXPECT_STREQ(GetPadBoundaryModeName(n.mode), n.name) << n.mode;

    DnnOpPadParams params{};
    params.boundaryMode = 2;
    log.Clear();
    EXPECT_FALSE(DnnParamsValidator<DnnOpPadParams>::Validate(params));
    EXPECT_EQ(log.SingleError(), "Illegal parameter: Illegal boundary mode");
    params.boundaryMode = PadBoundaryModeConstant;
    params.floatConstant = std::nanf("");
    params.constantDataKind = StorageDataKindInt32;
    // A NaN fill constant is accepted when the fill kind is an integer, but refused when it is
    // Float16.
    EXPECT_TRUE(DnnParamsValidator<DnnOpPadParams>::Validate(params)) << "an integer fill ignores the float";
    params.constantDataKind = StorageDataKindFloat16;
    log.Clear();
    EXPECT_FALSE(DnnParamsValidator<DnnOpPadParams>::Validate(params));
    EXPECT_EQ(log.SingleError(), "Illegal parameter: Pad constant value MUST BE finite");
}

TEST(PadOp, LayoutChangeMovesThePads) {
    OpHarness h;
    const int x = h.AddRW({1, 3, 4, 5}), y = h.AddRW({});
    const int q = h.AddRW({1, 3, 4, 5}, StorageDataKindInt8), qy = h.AddRW({}, StorageDataKindInt8);
    const DnnPhyscLayout nchw(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
    const DnnPhyscLayout nhwc(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat32);
    const DnnPhyscLayout packed(TensorLayoutKindNHxWCc4, DeviceKindCPU, StorageDataKindFloat32);
    DnnOperator op = MakeOp(OperatorKindPad, {x}, {y});
    op.params.PadParams.padsB = Pads{10, 11, 12, 13};
    op.params.PadParams.padsE = Pads{20, 21, 22, 23};

    // NCHW (a, b, c, d) becomes NHWC (a, c, d, b).
    ASSERT_TRUE(h.Convert(op, nchw, nhwc));
    // The pads move with their axes, so each entry follows its axis to its new position.
    EXPECT_EQ(op.params.PadParams.padsB, (Pads{10, 12, 13, 11}));
    EXPECT_EQ(op.params.PadParams.padsE, (Pads{20, 22, 23, 21}));
    // And back.
    ASSERT_TRUE(h.Convert(op, nhwc, nchw));
    EXPECT_EQ(op.params.PadParams.padsB, (Pads{10, 11, 12, 13}));
    // The packed layout is NCHW logically: nothing moves.
    ASSERT_TRUE(h.Convert(op, nchw, packed));
    EXPECT_EQ(op.params.PadParams.padsB, (Pads{10, 11, 12, 13}));

    DnnOperator quantised = MakeOp(OperatorKindPad, {q}, {qy});
    quantised.params.PadParams = op.params.PadParams;
    // The data-kind check is made on the int8 operand, not on the layouts given.
    EXPECT_FALSE(h.Convert(quantised, nchw, packed)) << "packed layouts hold float data only";

    // Pads not given for every axis, or given at run time, cannot move.
    DnnOperator partial = op;
    partial.params.PadParams.padsE = Pads{20, 21};
    // A refused conversion leaves the pads exactly as they were, with nothing moved halfway.
    EXPECT_FALSE(h.Convert(partial, nchw, nhwc));
    EXPECT_EQ(partial.params.PadParams.padsB, (Pads{10, 11, 12, 13}));
    DnnOperator runtime = MakeOp(OperatorKindPad, {x, x}, {y});
    runtime.params.PadParams.useDynamicPads = 1;
    // Pads that come from a run-time input cannot move either.
    EXPECT_FALSE(h.Convert(runtime, nchw, nhwc));
}

} // namespace pad_op_test
} // namespace test
} // namespace dnn
} // namespace kova
