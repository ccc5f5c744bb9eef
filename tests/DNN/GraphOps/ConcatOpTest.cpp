// Concat: shapes (the ONNX node tests are in ShapeCasesTest), the empty
// inputs, the refusals, costs, texts and the axis rewrite of a layout change.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OpTestHarness.h"

namespace kova {
namespace dnn {
namespace test {
namespace concat_op_test {

TEST(ConcatOp, Shapes) {
    struct Case {
        std::vector<Shape> inputs;
        int axis;
        Shape out;
        const char* error;
    };
    const Case cases[] = {
        {{{2, 3}, {2, 5}}, 1, {2, 8}, nullptr},
        {{{2, 3}, {2, 5}}, -1, {2, 8}, nullptr},
        // Unlike ONNX, an axis in [rank, 2 * rank) wraps to axis - rank.
        {{{2, 3}, {2, 5}}, 3, {2, 8}, nullptr},
        // An empty input is not compared off the axis, only adds its size on
        // it; ONNX would refuse the second case, whose empty input differs on axis 0.
        {{{2, 0}, {2, 3}}, 1, {2, 3}, nullptr},
        {{{0, 3}, {2, 3}}, 1, {2, 6}, nullptr},
        // Every input empty: the first of the greatest rank gives the sizes.
        {{{0, 3}, {2, 0}}, 0, {2, 3}, nullptr},
        // A negative size is no size: added, it would give (2, 2) here.
        {{{2, 3}, {2, -1}}, 1, {}, "Concat op inputs[1] has negative size"},
        {{{2, 3}, {4, 3}}, 1, {}, "Concat op inputs[1] has different shape"},
        // Inputs of another rank have no place in the output: refused.
        {{{2, 3}, {2, 3, 1}}, 0, {}, "Concat op inputs[0] has different dim"},
        {{{2, 3, 1}, {2}}, 0, {}, "Concat op inputs[1] has different dim"},
        {{{2, 3}, {2, 5}}, -3, {}, "Concat op illegal axis"},
        // The joined size must fit a shape entry.
        {{{1 << 30, 2}, {1 << 30, 2}}, 0, {}, "Concat op illegal output size"},
        {{{(1 << 30) - 1, 2}, {1 << 30, 2}}, 0, {(1 << 30) - 1 + (1 << 30), 2}, nullptr},
    };
    for (const Case& c : cases) {
        OpHarness h;
        std::vector<int> inputs;
        for (const Shape& s : c.inputs) inputs.push_back(h.AddRW(s));
        const int y = h.AddRW({});
        DnnOperator op = MakeOp(OperatorKindConcat, inputs, {y});
        op.params.ConcatParams.axis = c.axis;
        SCOPED_TRACE(::testing::PrintToString(c.inputs) + " axis " + std::to_string(c.axis));
        ExpectShape(h, op, y, c.out, c.error);
    }
}

TEST(ConcatOp, CountsCostsAndTexts) {
    OpHarness h;
    const int a = h.AddRW({2, 3}), b = h.AddRW({2, 5}, StorageDataKindFloat16), y = h.AddRW({});
    DnnOperator op = MakeOp(OperatorKindConcat, {a, b}, {y});
    op.params.ConcatParams.axis = 1;
    ASSERT_TRUE(h.Shape(op));
    // Bytes of every operand in its own data kind: the fp16 input counts 2 a value.
    EXPECT_EQ(h.stats.numBytes, 6 * 4 + 10 * 2 + 16 * 4);
    EXPECT_EQ(h.stats.numMacc + h.stats.numComp + h.stats.numAdd, 0);
    EXPECT_EQ(OpHarness::Format(op), std::make_pair(std::string("Concat"), std::string("axis=1")));

    int kind = -1;
    LogCapture log;
    DnnOperator single = MakeOp(OperatorKindConcat, {a}, {y});
    ASSERT_TRUE(h.DataKind(single, kind));
    EXPECT_TRUE(log.Errors().empty());
    ASSERT_EQ(log.Warnings().size(), 1u);
    EXPECT_EQ(log.Warnings()[0], "Concat op #inputs == 1");
    EXPECT_TRUE(h.Shape(single));
    EXPECT_EQ(h.Out(y), (Shape{2, 3}));

    log.Clear();
    DnnOperator none = MakeOp(OperatorKindConcat, {}, {y});
    EXPECT_FALSE(h.DataKind(none, kind));
    EXPECT_EQ(log.SingleError(), "Concat op #inputs == 0");
    EXPECT_FALSE(h.Shape(none));
}

TEST(ConcatOp, LayoutChangeMovesTheAxis) {
    OpHarness h;
    const int a = h.AddRW({1, 3, 4, 4}), b = h.AddRW({1, 5, 4, 4}), y = h.AddRW({});
    const int q = h.AddRW({1, 3, 4, 4}, StorageDataKindInt8), qy = h.AddRW({}, StorageDataKindInt8);
    DnnOperator op = MakeOp(OperatorKindConcat, {a, b}, {y});
    const DnnPhyscLayout nchw(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
    const DnnPhyscLayout nhwc(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat32);
    const DnnPhyscLayout packed(TensorLayoutKindNHxWCc4, DeviceKindCPU, StorageDataKindFloat32);
    const DnnPhyscLayout blocked(TensorLayoutKindNCHWcB, DeviceKindCPU, StorageDataKindFloat32);

    op.params.ConcatParams.axis = 1;
    ASSERT_TRUE(h.Convert(op, nchw, nhwc));
    EXPECT_EQ(op.params.ConcatParams.axis, 3);
    op.params.ConcatParams.axis = -2; // H, normalised for the rank first
    ASSERT_TRUE(h.Convert(op, nchw, nhwc));
    EXPECT_EQ(op.params.ConcatParams.axis, 1);
    // Same logical layout: nothing moves.
    op.params.ConcatParams.axis = 1;
    ASSERT_TRUE(h.Convert(op, nchw, blocked));
    EXPECT_EQ(op.params.ConcatParams.axis, 1);
    ASSERT_TRUE(h.Convert(op, nchw, packed));

    // The packed layouts hold float data only.
    DnnOperator quantised = MakeOp(OperatorKindConcat, {q, q}, {qy});
    quantised.params.ConcatParams.axis = 1;
    EXPECT_FALSE(h.Convert(quantised, nchw, packed));
    EXPECT_EQ(quantised.params.ConcatParams.axis, 1);
    EXPECT_TRUE(h.Convert(quantised, nchw, nhwc));
}

} // namespace concat_op_test
} // namespace test
} // namespace dnn
} // namespace kova
