// Squeeze, Unsqueeze, Tile, Unary, Where, ShuffleChannel, Softmax, Shape,
// ScatterND and ScatterElements: data-kind rules, shapes (checked
// against ONNX shape inference, worked by hand for these small cases), costs,
// description texts and layout conversion.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "DNN/DnnOpParamsValidators.h"
#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperator.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "DNN/GraphOps/OpTestHarness.h"

namespace kova {
namespace dnn {
namespace dnn_shape_kinds_test {

using namespace test;

// Builds a Squeeze operator whose record axes are the given shape. It defaults to one input
// (operand 0) and writes operand 1, so tests that pass a second input get the axes-from-operand
// form.
DnnOperator SqueezeOp(const Shape& axes, std::vector<int> inputs = {0}, int output = 1) {
    DnnOperator op = MakeOp(OperatorKindSqueeze, std::move(inputs), {output});
    op.params.SqueezeParams.axes = axes;
    return op;
}

// Unsqueeze counterpart of SqueezeOp. An empty axes shape is what makes the counting rules below
// ask for a second, axes-bearing input.
DnnOperator UnsqueezeOp(const Shape& axes, std::vector<int> inputs = {0}, int output = 1) {
    DnnOperator op = MakeOp(OperatorKindUnsqueeze, std::move(inputs), {output});
    op.params.UnsqueezeParams.axes = axes;
    return op;
}

// A Shape prints as parenthesised comma-separated entries with no trailing separator, and an empty
// shape prints as "()". Two shapes streamed back to back therefore join with nothing between them.
TEST(DnnShapeKinds, ArrayTextForm) {
    std::ostringstream os;
    os << Shape{0, -1, 2} << Shape{};
    EXPECT_EQ(os.str(), "(0,-1,2)()");
}

// Negative axes count from the end: in {1, 3, 1, 5} with axes {0, -2}, -2 + 4 = 2, so dims 0 and 2
// go and {3, 5} is left. {2, -2} names axis 2 twice and removes it once. Empty axes removes every
// size-1 dim, so {1, 1} becomes rank 0. Axes 4 and -5 fall outside [-4, 4).
TEST(DnnShapeKinds, SqueezeShapes) {
    // Expected shapes as ONNX Squeeze shape inference gives them.
    const struct {
        Shape in, axes, out;
        const char* error; // nullptr: success
    } rows[] = {
        {{1, 3, 1, 5}, {}, {3, 5}, nullptr},
        {{1, 1}, {}, {}, nullptr},
        {{1, 3, 1, 5}, {0, -2}, {3, 5}, nullptr},
        {{1, 3, 1, 5}, {2, -2}, {1, 3, 5}, nullptr},
        {{1, 3, 1, 5}, {1}, {}, "Squeeze op input shape[1] must be 1"},
        {{1, 3, 1, 5}, {4}, {}, "Squeeze op illegal axis"},
        {{1, 3, 1, 5}, {-5}, {}, "Squeeze op illegal axis"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.in));
        // The trace prints the input shape, so a failing row can be told apart from the others.
        ExpectOneInputShape(row.in, SqueezeOp(row.axes), row.out, row.error);
    }
}

// Operand 1 holds int64 axes, operand 2 holds float values, and operand 3 is a {7} placeholder
// that a successful shape calculation must overwrite.
TEST(DnnShapeKinds, SqueezeDynamicAxes) {
    OpHarness g;
    g.rw = {RW(StorageDataKindFloat32, {1, 3, 1, 5}), RW(StorageDataKindInt64, {1}), RW(StorageDataKindFloat32, {4}),
            RW(StorageDataKindFloat32, {7})};
    ASSERT_TRUE(g.Init());
    ASSERT_TRUE(g.SetValues<int64_t>(1, {-4}));
    ASSERT_TRUE(g.SetValues<float>(2, {0.0f, 2.0f, 0.0f, 0.0f}));
    DnnOperator op = SqueezeOp({}, {0, 1}, 3);
    LogCapture log;
    // With the default shapeCalcMode, a second input is refused even though it carries valid axes.
    EXPECT_FALSE(g.ShapeInPlace(op, false));
    EXPECT_EQ(log.SingleError(), "Squeeze op illegal shapeCalcMode");
    op.shapeCalcMode = 1;
    log.Clear();
    ASSERT_TRUE(g.ShapeInPlace(op, false)) << log.SingleError();
    // The axes input holds -4, and -4 + 4 = 0, so only the leading 1 is removed from {1, 3, 1, 5}.
    EXPECT_EQ(g.Out(3), (Shape{3, 1, 5}));
    // Record axes win over the second input.
    op.params.SqueezeParams.axes = Shape{2};
    // The record axis 2 is used instead of the -4 from operand 1, so the inner 1 goes and {1, 3,
    // 5} is left.
    ASSERT_TRUE(g.ShapeInPlace(op, false));
    EXPECT_EQ(g.Out(3), (Shape{1, 3, 5}));
    DnnOperator fp = SqueezeOp({}, {0, 2}, 3);
    fp.shapeCalcMode = 1;
    log.Clear();
    // A float axes operand is refused by its kind, even though its values 0, 2, 0, 0 are whole
    // numbers.
    EXPECT_FALSE(g.ShapeInPlace(fp, false));
    EXPECT_EQ(log.SingleError(), "Squeeze op illegal axes");
}

// Worked rows: {3, 4} with axes {0, 3} gives output rank 4, with 1s at positions 0 and 3. Axis -1
// is normalised against that output rank: -1 + 4 = 3. The duplicate {1, 1} inserts a single dim,
// giving {3, 1, 4}. Axis 4 is past the rank-3 output, and seven axes on a rank-2 input make nine
// dims, which is refused.
TEST(DnnShapeKinds, UnsqueezeShapes) {
    const struct {
        Shape in, axes, out;
        const char* error; // nullptr: success; "" fails without a log line
    } rows[] = {
        {{3, 4}, {0, 3}, {1, 3, 4, 1}, nullptr},
        {{3, 4}, {0, -1}, {1, 3, 4, 1}, nullptr},
        {{3, 4}, {1, 1}, {3, 1, 4}, nullptr},
        {{3, 4}, {1, -3}, {}, ""},
        {{3, 4}, {4}, {}, "Unsqueeze op illegal axis"},
        {{3, 4}, {0, 1, 2, 3, 4, 5, 6}, {}, "Unsqueeze op illetal output dimension"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.in));
        ExpectOneInputShape(row.in, UnsqueezeOp(row.axes), row.out, row.error);
    }
}

// An int32 axes operand is accepted as well as int64; {0, -1} gives the same {1, 3, 4, 1} as the
// record form.
TEST(DnnShapeKinds, UnsqueezeDynamicAxes) {
    OpHarness g;
    g.rw = {RW(StorageDataKindFloat32, {3, 4}), RW(StorageDataKindInt32, {2}), RW(StorageDataKindFloat32, {7})};
    ASSERT_TRUE(g.Init());
    ASSERT_TRUE(g.SetValues<int32_t>(1, {0, -1}));
    DnnOperator op = UnsqueezeOp({}, {0, 1}, 2);
    op.shapeCalcMode = 1;
    ASSERT_TRUE(g.ShapeInPlace(op, false));
    EXPECT_EQ(g.Out(2), (Shape{1, 3, 4, 1}));
}

// Each output dim is the input dim times its repeat: {2, 3} by {2, 2} gives {4, 6}, and a repeat
// of 0 gives a zero-length dim. The repeats count must equal the input rank.
TEST(DnnShapeKinds, TileShapes) {
    const struct {
        Shape in;
        std::vector<int32_t> repeats;
        Shape out;
        const char* error;
    } rows[] = {
        {{2, 3}, {2, 2}, {4, 6}, nullptr},
        {{2, 3}, {1, 0}, {2, 0}, nullptr},
        {{2, 3}, {2}, {}, "Tile op dimension mismatch"},
        // Sizes that do not fit a shape entry are refused instead of wrapping.
        {{65536, 3}, {65536, 1}, {}, "Tile op illegal output size"},
        {{2, 3}, {-1, 1}, {}, "Tile op illegal output size"},
    };
    for (const auto& row : rows) {
        OpHarness g;
        // The repeats operand is rank 1 with one entry per repeat, matching the int32 values
        // written to it below.
        g.rw = {RW(StorageDataKindFloat32, row.in), RW(StorageDataKindInt32, {static_cast<int>(row.repeats.size())}),
                RW(StorageDataKindFloat32, {7})};
        ASSERT_TRUE(g.Init());
        ASSERT_TRUE(g.SetValues<int32_t>(1, row.repeats));
        DnnOperator op = MakeOp(OperatorKindTile, {0, 1}, {2});
        op.shapeCalcMode = 1;
        LogCapture log;
        const bool ok = g.ShapeInPlace(op, true);
        if (row.error) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(log.SingleError(), row.error);
        } else {
            ASSERT_TRUE(ok) << log.SingleError();
            EXPECT_EQ(g.Out(2), row.out);
            // A successful Tile reports a nonzero byte cost when the calculation is run with the
            // flag set to true.
            EXPECT_GT(g.stats.numBytes, 0);
        }
    }
}

// The checks run in a fixed order. The shapeCalcMode check comes first, so the float repeats
// operand is only reported once mode 1 is set.
TEST(DnnShapeKinds, TileRefusals) {
    OpHarness g;
    g.rw = {RW(StorageDataKindFloat32, {2, 3}), RW(StorageDataKindFloat32, {2}), RW(StorageDataKindFloat32, {7})};
    ASSERT_TRUE(g.Init());
    ASSERT_TRUE(g.SetValues<float>(1, {2.0f, 2.0f}));
    DnnOperator op = MakeOp(OperatorKindTile, {0, 1}, {2});
    LogCapture log;
    EXPECT_FALSE(g.ShapeInPlace(op, false));
    EXPECT_EQ(log.SingleError(), "Tile op illegal shapeCalcMode");
    op.shapeCalcMode = 1;
    log.Clear();
    EXPECT_FALSE(g.ShapeInPlace(op, false));
    EXPECT_EQ(log.SingleError(), "Tile op illegal repeats");
    // One input needs exactly one weight.
    log.Clear();
    // The fourth MakeOp argument lists weights. One input with two weights fails without writing
    // any log line.
    EXPECT_FALSE(g.ShapeInPlace(MakeOp(OperatorKindTile, {0}, {2}, {0, 1}), false));
    EXPECT_TRUE(log.Errors().empty());
}

// Each row breaks one operand-count rule, and the data-kind pass must stop with exactly that
// message. Squeeze takes 1 or 2 inputs. Unsqueeze needs 2 inputs when its record axes are empty
// and 1 when they are set.
TEST(DnnShapeKinds, DataKindCounts) {
    const struct {
        DnnOperator op;
        const char* error;
    } rows[] = {
        {SqueezeOp({}, {0, 1, 2}), "Squeeze op #inputs != 1 or 2"},
        {MakeOp(OperatorKindSqueeze, {0}, {1, 2}), "Squeeze op #outputs != 1"},
        {UnsqueezeOp({}, {0}), "Unsqueeze op #inputs != 2"},
        {UnsqueezeOp({0}, {0, 1}), "Unsqueeze op #inputs != 1"},
        {MakeOp(OperatorKindTile, {}, {1}), "Tile op #inputs != 1 or 2"},
        {MakeOp(OperatorKindTile, {0}, {}), "Tile op #outputs != 1"},
        {MakeOp(OperatorKindUnary, {0, 1}, {2}), "Unary op #inputs != 1"},
        {MakeOp(OperatorKindUnary, {0}, {}), "Unary op #outputs != 1"},
        {MakeOp(OperatorKindWhere, {0, 1}, {2}), "Where op #inputs != 3"},
        {MakeOp(OperatorKindWhere, {0, 1, 2}, {}), "Where op #outputs != 1"},
    };
    for (const auto& row : rows) {
        // Four float {2} operands cover every index any row uses, so only the counts can cause the
        // failure.
        std::vector<DnnReadWriteOperand> rw(4, RW(StorageDataKindFloat32, {2}));
        std::vector<DnnReadOnlyOperand> ro;
        DnnOperandsRef operands(rw, ro);
        int dataKind = -1;
        DnnDataKindCalculator calc(operands, &dataKind);
        LogCapture log;
        EXPECT_FALSE(row.op.AcceptVisitor(calc));
        EXPECT_EQ(log.SingleError(), row.error);
    }
}

// UInt8 is the kind accepted as the boolean condition, and x and y must share a kind, which
// becomes the result. Failing rows expect dataKind 0, not the initial -1, so the calculator writes
// the out value even when it refuses.
TEST(DnnShapeKinds, WhereDataKinds) {
    const struct {
        int cond, x, y;
        const char* error;
        int opKind;
    } rows[] = {
        {StorageDataKindFloat32, StorageDataKindFloat32, StorageDataKindFloat32, "Where op condition MUST BE bool!", 0},
        {StorageDataKindUInt8, StorageDataKindFloat32, StorageDataKindFloat16,
         "Where op incompatible input data types!", 0},
        {StorageDataKindUInt8, StorageDataKindInt32, StorageDataKindInt32, nullptr, StorageDataKindInt32},
    };
    for (const auto& row : rows) {
        std::vector<DnnReadWriteOperand> rw = {RW(row.cond, {1}), RW(row.x, {1}), RW(row.y, {1}),
                                               RW(StorageDataKindAny, {1})};
        std::vector<DnnReadOnlyOperand> ro;
        DnnOperandsRef operands(rw, ro);
        int dataKind = -1;
        DnnDataKindCalculator calc(operands, &dataKind);
        LogCapture log;
        const bool ok = MakeOp(OperatorKindWhere, {0, 1, 2}, {3}).AcceptVisitor(calc);
        EXPECT_EQ(dataKind, row.opKind);
        if (row.error) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(log.SingleError(), row.error);
        } else {
            EXPECT_TRUE(ok);
            // On success the output operand starts as Any and is given the result kind.
            EXPECT_EQ(rw[3].tensorParams.dataKind, row.opKind);
        }
    }
}

// Shapes align from the right, and a dim of 1 stretches. {3, 1}, {1, 4} and {4} give {3, 4}; {5}
// clashes with 4. {2, 1, 1}, {3, 1} and {1} give {2, 3, 1}.
TEST(DnnShapeKinds, WhereShapes) {
    // NumPy broadcasting, as ONNX Where shape inference applies it.
    const struct {
        Shape cond, x, y, out;
        bool ok;
    } rows[] = {
        {{3, 1}, {1, 4}, {4}, {3, 4}, true},
        {{3, 1}, {1, 4}, {5}, {}, false},
        {{2, 1, 1}, {3, 1}, {1}, {2, 3, 1}, true},
        // No empty-input check: an empty operand broadcasts like rank 0.
        {{}, {2, 2}, {2}, {2, 2}, true},
    };
    for (const auto& row : rows) {
        OpHarness g;
        g.rw = {RW(StorageDataKindUInt8, row.cond), RW(StorageDataKindFloat32, row.x),
                RW(StorageDataKindFloat32, row.y), RW(StorageDataKindFloat32, {7})};
        ASSERT_TRUE(g.Init());
        LogCapture log;
        const bool ok = g.ShapeInPlace(MakeOp(OperatorKindWhere, {0, 1, 2}, {3}), true);
        EXPECT_EQ(ok, row.ok);
        if (row.ok) {
            EXPECT_EQ(g.Out(3), row.out);
        } else {
            EXPECT_EQ(log.SingleError(), "Where op incompatible shapes");
        }
        // Where reports no byte cost even with the flag set to true, whether it succeeds or fails.
        EXPECT_EQ(g.stats.numBytes, 0);
    }
}

TEST(DnnShapeKinds, UnaryCostsAndValidation) {
    // Names are looked up by index. 23 is the last valid kind, so 24 and -1 both give "Invalid",
    // and the validator refuses 24.
    EXPECT_STREQ(GetUnaryName(7), "Log");
    EXPECT_STREQ(GetUnaryName(22), "ExpM1");
    EXPECT_STREQ(GetUnaryName(23), "Log1P");
    EXPECT_STREQ(GetUnaryName(24), "Invalid");
    EXPECT_STREQ(GetUnaryName(-1), "Invalid");
    {
        LogCapture log;
        EXPECT_FALSE(DnnParamsValidator<DnnOpUnaryParams>::Validate(DnnOpUnaryParams{24}));
        EXPECT_EQ(log.SingleError(), "Illegal parameter: unaryKind MUST in [0, UnaryKindCount)");
    }
    const struct {
        int kind;
        int64_t add, trans, comp, div;
    } rows[] = {
        {UnaryKindExpM1, 6, 6, 0, 0}, {UnaryKindCeil, 0, 0, 0, 0},       {UnaryKindFloor, 0, 0, 0, 0},
        {UnaryKindAbs, 0, 0, 6, 0},   {UnaryKindReciprocal, 0, 0, 0, 6},
    };
    for (const auto& row : rows) {
        OpHarness g;
        g.rw = {RW(StorageDataKindFloat32, {2, 3}), RW(StorageDataKindFloat32, {7})};
        ASSERT_TRUE(g.Init());
        DnnOperator op = MakeOp(OperatorKindUnary, {0}, {1});
        op.params.UnaryParams.unaryKind = row.kind;
        ASSERT_TRUE(g.ShapeInPlace(op, true));
        EXPECT_EQ(g.Out(1), (Shape{2, 3}));
        EXPECT_EQ(g.stats.numAdd, row.add);
        EXPECT_EQ(g.stats.numTrans, row.trans);
        EXPECT_EQ(g.stats.numComp, row.comp);
        EXPECT_EQ(g.stats.numDiv, row.div);
        // 2 operands * 6 elements * 4 bytes = 48.
        EXPECT_EQ(g.stats.numBytes, 48); // two fp32 [2, 3] operands
    }
    OpHarness g;
    g.rw = {RW(StorageDataKindFloat32, {2, 3}), RW(StorageDataKindFloat32, {7})};
    ASSERT_TRUE(g.Init());
    DnnOperator bad = MakeOp(OperatorKindUnary, {0}, {1});
    bad.params.UnaryParams.unaryKind = 24;
    LogCapture log;
    // An out-of-range unaryKind stored in the operator fails the shape calculation without a log
    // line, unlike the validator above.
    EXPECT_FALSE(g.ShapeInPlace(bad, false));
    EXPECT_TRUE(log.Errors().empty());
}

TEST(DnnShapeKinds, Descriptions) {
    DnnOperator unary = MakeOp(OperatorKindUnary, {0}, {1});
    unary.params.UnaryParams.unaryKind = UnaryKindExp;
    // The text is the kind name, a bar, and then the parameters. Unary appends its kind name with
    // no separator and has nothing after the bar.
    EXPECT_EQ(Describe(unary), "UnaryExp|");
    unary.params.UnaryParams.unaryKind = 30;
    // Any out-of-range kind, 30 here as well as 24, describes as "Invalid".
    EXPECT_EQ(Describe(unary), "UnaryInvalid|");
    EXPECT_EQ(Describe(SqueezeOp({0, -2})), "Squeeze|axes=(0,-2)");
    // With empty axes, Squeeze prints nothing after the bar.
    EXPECT_EQ(Describe(SqueezeOp({})), "Squeeze|");
    EXPECT_EQ(Describe(UnsqueezeOp({1})), "Unsqueeze|axes=(1)");
    EXPECT_EQ(Describe(MakeOp(OperatorKindTile, {0}, {1})), "Tile|");
    EXPECT_EQ(Describe(MakeOp(OperatorKindWhere, {0, 1, 2}, {3})), "Where|");
}

// Converting from NCHW to NHWC is accepted only for Unary here. Squeeze, Unsqueeze, Tile and Where
// all refuse the new layout.
TEST(DnnShapeKinds, LayoutConversion) {
    std::vector<DnnReadWriteOperand> rw(4, RW(StorageDataKindFloat32, {1, 2, 3, 4}));
    std::vector<DnnReadOnlyOperand> ro;
    DnnOperandsRef operands(rw, ro);
    DnnPhyscLayouts layouts;
    const DnnPhyscLayout target(TensorLayoutKindNHWC, 1, 0);
    const struct {
        DnnOperator op;
        bool accepted;
    } rows[] = {
        {MakeOp(OperatorKindUnary, {0}, {1}), true},
        {SqueezeOp({0}), false},
        {UnsqueezeOp({0}), false},
        {MakeOp(OperatorKindTile, {0, 1}, {2}), false},
        {MakeOp(OperatorKindWhere, {0, 1, 2}, {3}), false},
    };
    for (const auto& row : rows) {
        DnnOperator op = row.op;
        // Each row's copy is given an NCHW layout so the conversion has a real change to make.
        op.physcLayout = DnnPhyscLayout(TensorLayoutKindNCHW, 1, 0);
        // A fresh converter is built per row, and PreVisit must succeed before the visit result is
        // checked.
        DnnPhyscLayoutsConverter converter(layouts, target, operands);
        ASSERT_TRUE(converter.PreVisit(op));
        EXPECT_EQ(op.AcceptVisitor(converter), row.accepted) << op.kind;
    }
}

// The validators refuse zero groups and an infinite softmax beta, each with a single error.
TEST(DnnShapeKinds, ShuffleChannelAndSoftmax) {
    {
        LogCapture log;
        EXPECT_FALSE(DnnParamsValidator<DnnOpShuffleChannelParams>::Validate(DnnOpShuffleChannelParams{0}));
        EXPECT_EQ(log.SingleError(), "Illegal parameter: Groups should >= 1");
        log.Clear();
        EXPECT_FALSE(DnnParamsValidator<DnnOpSoftmaxParams>::Validate(
            DnnOpSoftmaxParams{1, std::numeric_limits<float>::infinity(), 0}));
        EXPECT_EQ(log.SingleError(), "Illegal parameter: beta should be a finite number");
    }
    OpHarness g;
    g.rw = {RW(StorageDataKindFloat32, {2, 10}), RW(StorageDataKindFloat32, {7})};
    ASSERT_TRUE(g.Init());
    DnnOperator shuffle = MakeOp(OperatorKindShuffleChannel, {0}, {1});
    shuffle.params.ShuffleChannelParams.groups = 3;
    // Groups 3 does not divide 10 channels, yet the shape calculation accepts it and passes the
    // shape through.
    ASSERT_TRUE(g.ShapeInPlace(shuffle, true));
    EXPECT_EQ(g.Out(1), (Shape{2, 10}));
    // 2 operands * 20 elements * 4 bytes = 160, with no arithmetic counted.
    EXPECT_EQ(g.stats.numBytes, 160);
    EXPECT_EQ(g.stats.numAdd, 0);

    for (int logSoftmax : {0, 1}) {
        DnnOperator softmax = MakeOp(OperatorKindSoftmax, {0}, {1});
        softmax.params.SoftmaxParams = DnnOpSoftmaxParams{1, 1.0f, logSoftmax};
        // Stats are reset so each run's counts exclude the shuffle and the previous softmax.
        g.stats = OpStats();
        ASSERT_TRUE(g.ShapeInPlace(softmax, true));
        // Over 20 elements this is one compare, two adds and one divide each. Plain softmax counts
        // one transcendental per element and log softmax counts two.
        EXPECT_EQ(g.stats.numComp, 20);
        EXPECT_EQ(g.stats.numAdd, 40);
        EXPECT_EQ(g.stats.numDiv, 20);
        EXPECT_EQ(g.stats.numTrans, logSoftmax ? 40 : 20);
        EXPECT_EQ(g.stats.numBytes, 160);
    }
    // The axis wraps as (axis + rank) mod rank; one below -rank has no
    // position and is refused by the shape calculation, not left to the
    // kernel.
    const struct {
        int axis;
        bool ok;
    } axes[] = {{1, true}, {-2, true}, {2, true}, {-3, false}, {-8, false}};
    for (const auto& row : axes) {
        DnnOperator softmax = MakeOp(OperatorKindSoftmax, {0}, {1});
        softmax.params.SoftmaxParams = DnnOpSoftmaxParams{row.axis, 1.0f, 0};
        LogCapture log;
        EXPECT_EQ(g.ShapeInPlace(softmax, false), row.ok) << row.axis;
        if (row.ok) {
            EXPECT_EQ(g.Out(1), (Shape{2, 10})) << row.axis;
        } else {
            EXPECT_EQ(log.SingleError(), "Softmax op illegal axis") << row.axis;
        }
    }
    OpHarness scalar;
    scalar.rw = {RW(StorageDataKindFloat32, {}), RW(StorageDataKindFloat32, {7})};
    ASSERT_TRUE(scalar.Init());
    DnnOperator softmax = MakeOp(OperatorKindSoftmax, {0}, {1});
    softmax.params.SoftmaxParams = DnnOpSoftmaxParams{0, 1.0f, 0};
    LogCapture log;
    // A rank-0 input is refused whatever the axis.
    EXPECT_FALSE(scalar.ShapeInPlace(softmax, false));
    // A rank-0 operand counts as empty here, so the empty-input line comes first.
    EXPECT_LE(log.Errors().size(), 1u);

    // ShuffleChannel appends "g" and the group count to its name. Softmax prints beta in short
    // form, so 1.0 shows as "1".
    EXPECT_EQ(Describe(shuffle), "ShuffleChannelg3|");
    softmax.params.SoftmaxParams = DnnOpSoftmaxParams{-1, 1.0f, 0};
    EXPECT_EQ(Describe(softmax), "Softmax|axis=-1, beta=1");
    softmax.params.SoftmaxParams.beta = 0.5f;
    EXPECT_EQ(Describe(softmax), "Softmax|axis=-1, beta=0.5");
}

// The conversion edits the operator in place, so the second block starts from the operator the
// first block already converted.
TEST(DnnShapeKinds, SoftmaxLayoutConversion) {
    std::vector<DnnReadWriteOperand> rw(2, RW(StorageDataKindFloat32, {1, 2, 3, 4}));
    std::vector<DnnReadOnlyOperand> ro;
    DnnOperandsRef operands(rw, ro);
    DnnPhyscLayouts layouts;
    DnnOperator op = MakeOp(OperatorKindSoftmax, {0}, {1});
    op.params.SoftmaxParams = DnnOpSoftmaxParams{1, 1.0f, 0};
    op.physcLayout = DnnPhyscLayout(TensorLayoutKindNCHW, 1, StorageDataKindFloat32);
    {
        // The channel axis of NCHW is the last axis of NHWC.
        DnnPhyscLayoutsConverter converter(layouts, DnnPhyscLayout(TensorLayoutKindNHWC, 1, StorageDataKindFloat32),
                                           operands);
        ASSERT_TRUE(converter.PreVisit(op));
        ASSERT_TRUE(op.AcceptVisitor(converter));
        // Axis 1 of NCHW is C, which sits at position 3 in NHWC.
        EXPECT_EQ(op.params.SoftmaxParams.axis, 3);
    }
    {
        // An int8 target needs an int8 operator.
        DnnPhyscLayoutsConverter converter(layouts, DnnPhyscLayout(TensorLayoutKindNCHW, 1, StorageDataKindInt8),
                                           operands);
        ASSERT_TRUE(converter.PreVisit(op));
        // A float32 operator refuses a target whose data kind is Int8.
        EXPECT_FALSE(op.AcceptVisitor(converter));
    }
}

TEST(DnnShapeKinds, ShapeOperator) {
    {
        LogCapture log;
        // Only Int32 and Int64 are accepted as the destination kind.
        EXPECT_FALSE(DnnParamsValidator<DnnOpShapeParams>::Validate(DnnOpShapeParams{StorageDataKindFloat32}));
        EXPECT_EQ(log.SingleError(), "Illegal parameter: dstDataKind MUST BE StorageDataKindInt32/64");
    }
    // ONNX Shape gives a rank-1 output of length rank; rank 0 gives [0].
    const struct { Shape in, out; } rows[] = {{{2, 3, 4}, {3}}, {{}, {0}}, {{-1, 5}, {2}}};
    for (const auto& row : rows) {
        OpHarness g;
        g.rw = {RW(StorageDataKindFloat32, row.in), RW(StorageDataKindFloat32, {7})};
        // The output is marked quantized in advance so the test can check that Shape clears the
        // mark.
        g.rw[1].tensorParams.isQuantized = 1;
        ASSERT_TRUE(g.Init());
        DnnOperator op = MakeOp(OperatorKindShape, {0}, {1});
        op.params.ShapeParams.dstDataKind = StorageDataKindInt64;
        LogCapture log;
        ASSERT_TRUE(g.ShapeInPlace(op, true));
        EXPECT_EQ(g.Out(1), row.out);
        EXPECT_EQ(g.ws.RWOperand(1).tensorParams.isQuantized, 0);
        EXPECT_EQ(g.stats.numBytes, 0);
        EXPECT_TRUE(log.Errors().empty());
        // s64 is the short name printed for an Int64 destination.
        EXPECT_EQ(Describe(op), "Shape|(s64)");
        op.params.ShapeParams.dstDataKind = StorageDataKindFloat32;
        // A Float32 destination stored in the operator fails the shape calculation without a log
        // line.
        EXPECT_FALSE(g.ShapeInPlace(op, false));
        EXPECT_TRUE(log.Errors().empty());
    }
    std::vector<DnnReadWriteOperand> rw = {RW(StorageDataKindFloat32, {2}), RW(StorageDataKindAny, {1})};
    std::vector<DnnReadOnlyOperand> ro;
    DnnOperandsRef operands(rw, ro);
    int dataKind = -1;
    DnnDataKindCalculator calc(operands, &dataKind);
    DnnOperator op = MakeOp(OperatorKindShape, {0}, {1});
    op.params.ShapeParams.dstDataKind = StorageDataKindInt32;
    // The data-kind pass gives the Shape output the requested destination kind, replacing Any.
    ASSERT_TRUE(op.AcceptVisitor(calc));
    EXPECT_EQ(dataKind, StorageDataKindInt32);
    EXPECT_EQ(rw[1].tensorParams.dataKind, StorageDataKindInt32);
}

// Both scatter operators copy the data shape {4, 5} to the output, whatever the index and update
// shapes.
TEST(DnnShapeKinds, Scatters) {
    // Both scatters mirror the data tensor, whatever indices and updates are.
    OpHarness g;
    g.rw = {RW(StorageDataKindFloat32, {4, 5}), RW(StorageDataKindInt64, {2, 1}), RW(StorageDataKindFloat32, {2, 5}),
            RW(StorageDataKindFloat32, {7})};
    ASSERT_TRUE(g.Init());
    ASSERT_TRUE(g.ShapeInPlace(MakeOp(OperatorKindScatterND, {0, 1, 2}, {3}), false));
    EXPECT_EQ(g.Out(3), (Shape{4, 5}));
    DnnOperator elements = MakeOp(OperatorKindScatterElements, {0, 1, 2}, {3});
    // The last field is the one set through indicesIsInput below; 1 keeps the indices as the
    // second input.
    elements.params.ScatterElementsParams = DnnOpScatterElementsParams{-1, ReduceKindNone, 1, 1};
    // The output is reset to {7} so the next check proves that ScatterElements wrote the shape,
    // rather than leaving the ScatterND result.
    g.ws.RWOperand(3).tensorParams.logicShape = Shape{7};
    ASSERT_TRUE(g.ShapeInPlace(elements, false));
    EXPECT_EQ(g.Out(3), (Shape{4, 5}));
    // Only the axis is printed, not the reduction or the other fields.
    EXPECT_EQ(Describe(elements), "ScatterElements|axis=-1");
    EXPECT_EQ(Describe(MakeOp(OperatorKindScatterND, {0, 1, 2}, {3})), "ScatterND|");
    // Indices as a weight: one weight expected.
    elements.params.ScatterElementsParams.indicesIsInput = 0;
    LogCapture log;
    // With indices taken from a weight but no weight listed, the shape calculation fails without a
    // log line.
    EXPECT_FALSE(g.ShapeInPlace(elements, false));
    EXPECT_TRUE(log.Errors().empty());

    const struct {
        DnnOperator op;
        const char* error;
    } rows[] = {
        {MakeOp(OperatorKindScatterND, {0, 1}, {3}), "ScatterND op #inputs != 3"},
        {MakeOp(OperatorKindScatterND, {0, 1, 2}, {}), "ScatterND op #outputs != 1"},
        {elements, "ScatterElements op #inputs != 2"},
        {MakeOp(OperatorKindScatterElements, {0, 1}, {3}, {0, 1}), "ScatterElements op #weights != 1"},
    };
    for (const auto& row : rows) {
        DnnOperator op = row.op;
        // The two-weight row is given indicesIsInput 0 so that the weight count is what gets
        // checked.
        if (op.kind == OperatorKindScatterElements && op.weights.size() == 2) {
            op.params.ScatterElementsParams = DnnOpScatterElementsParams{0, ReduceKindNone, 1, 0};
        }
        std::vector<DnnReadWriteOperand> rw(4, RW(StorageDataKindFloat32, {2}));
        std::vector<DnnReadOnlyOperand> ro;
        DnnOperandsRef operands(rw, ro);
        int dataKind = -1;
        DnnDataKindCalculator calc(operands, &dataKind);
        LogCapture capture;
        EXPECT_FALSE(op.AcceptVisitor(calc));
        EXPECT_EQ(capture.SingleError(), row.error);
    }
    {
        LogCapture capture;
        // A reductionKind of 3 is outside the accepted set.
        EXPECT_FALSE(DnnParamsValidator<DnnOpScatterNDParams>::Validate(DnnOpScatterNDParams{3}));
        EXPECT_EQ(capture.SingleError(), "Illegal parameter: reductionKind MUST be one of None/Prod/Sum");
    }
}

} // namespace dnn_shape_kinds_test
} // namespace dnn
} // namespace kova
