// Reduction, arg-max/arg-min, softmax and cumulative-sum converters: the
// record each node yields, where the axes come from per opset, and the
// refusals of hostile or unsupported nodes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CvtOnnxTestUtil.h"
#include "DNN/DnnOpParams.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace cvt_onnx_reduce_test {

using CvtOnnxReduceTest = ConverterTest;

// Copies the record's axes into a std::vector so EXPECT_EQ can compare them with a case's expected
// list and print both on failure.
std::vector<int> AxesOf(const dnn::DnnOpReduceParams& params) {
    std::vector<int> axes;
    for (int i = 0; i < params.axes.Size(); ++i) axes.push_back(params.axes[i]);
    return axes;
}

// The axes come from an attribute, an int64 initializer, an empty initializer or nowhere,
// depending on the opset; converted axes land in the record and no weight is added.
TEST_F(CvtOnnxReduceTest, ReduceAxesByOpsetAndSource) {
    enum class Axes { None, Attribute, Initializer, EmptyInitializer };
    struct Case {
        const char* what;
        const char* op;
        int opset;
        Axes source;
        std::vector<long long> axes;
        bool converts;
        std::vector<int> expected;
        int kind;
    };
    // An empty expected list means every axis. Nine axes with 0 repeated are refused whether given
    // as attribute or input, and an input axis of 1 << 33 = 8589934592 is beyond the rank limit;
    // in refused cases expected and kind go unused.
    const Case cases[] = {
        {"mean attribute", "ReduceMean", 13, Axes::Attribute, {1, 2}, true, {1, 2}, dnn::ReduceKindMean},
        {"max without axes is every axis", "ReduceMax", 13, Axes::None, {}, true, {}, dnn::ReduceKindMax},
        {"sum opset 11 attribute", "ReduceSum", 11, Axes::Attribute, {-1}, true, {-1}, dnn::ReduceKindSum},
        {"sum opset 13 input", "ReduceSum", 13, Axes::Initializer, {-1}, true, {-1}, dnn::ReduceKindSum},
        {"sum empty axes input", "ReduceSum", 13, Axes::EmptyInitializer, {}, true, {}, dnn::ReduceKindSum},
        // Opset 18 moved every reduction's axes to an input; reading only the
        // attribute would reduce over all axes.
        {"mean opset 18 input", "ReduceMean", 18, Axes::Initializer, {0, 2}, true, {0, 2}, dnn::ReduceKindMean},
        {"l2 opset 18 input", "ReduceL2", 18, Axes::Initializer, {1}, true, {1}, dnn::ReduceKindL2},
        {"nine attribute axes", "ReduceMin", 13, Axes::Attribute, {0, 1, 2, 3, 4, 5, 6, 7, 0}, false, {}, 0},
        {"nine input axes", "ReduceSum", 13, Axes::Initializer, {0, 1, 2, 3, 4, 5, 6, 7, 0}, false, {}, 0},
        {"input axis beyond rank limit", "ReduceSum", 13, Axes::Initializer, {1LL << 33}, false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        g.Input("x", {2, 3, 4});
        std::vector<std::string> inputs = {"x"};
        // The axes initializer is 1-D with one entry per axis; the empty form is a 1-D tensor of
        // length 0.
        if (c.source == Axes::Initializer) {
            g.Int64Init("axes", std::vector<int64_t>(c.axes.begin(), c.axes.end()), {int64_t(c.axes.size())});
            inputs.push_back("axes");
        } else if (c.source == Axes::EmptyInitializer) {
            g.Int64Init("axes", {}, {0});
            inputs.push_back("axes");
        }
        onnx::NodeProto* node = g.Node(c.op, inputs, {"y"}, "r");
        if (c.source == Axes::Attribute) AttrInts(node, "axes", c.axes);
        // keepdims 0 in every case, so each converted record must show keepDims 0.
        AttrInt(node, "keepdims", 0);
        g.Output("y");
        // The opset decides where the converter looks: opset 11 reads the axes attribute, opset 13
        // reads ReduceSum's axes from input 1, and opset 18 reads every reduction's axes from
        // input 1.
        ASSERT_TRUE(Prepare(g, c.opset));
        // Cleared per case so LastOperator and the empty-weights check see only this node.
        mDnnModel = dnn::DnnModel();
        mWeightIndices.clear();
        ASSERT_EQ(ConvertNode(0), c.converts);
        if (!c.converts) continue;
        const dnn::DnnOperator& op = LastOperator();
        EXPECT_EQ(op.kind, dnn::OperatorKindReduce);
        EXPECT_EQ(op.params.ReduceParams.reduceKind, c.kind);
        EXPECT_EQ(op.params.ReduceParams.keepDims, 0);
        EXPECT_EQ(AxesOf(op.params.ReduceParams), c.expected);
        EXPECT_EQ(op.inputs, Indices({"x"}));
        EXPECT_TRUE(op.weights.empty()); // the axes travel in the record
    }
}

TEST_F(CvtOnnxReduceTest, ReduceSumNoopAndRunTimeAxes) {
    {
        GraphBuilder g;
        g.Input("x", {2, 3});
        g.Int64Init("axes", {-1}, {1});
        // noop_with_empty_axes 1 with a non-empty axes input: the flag is copied into the record,
        // and keepdims, not given, defaults to 1.
        AttrInt(g.Node("ReduceSum", {"x", "axes"}, {"y"}), "noop_with_empty_axes", 1);
        g.Output("y");
        ASSERT_TRUE(Prepare(g, 13));
        ASSERT_TRUE(ConvertNode(0));
        EXPECT_EQ(LastOperator().params.ReduceParams.noopWithEmptyAxis, 1);
        EXPECT_EQ(LastOperator().params.ReduceParams.keepDims, 1);
    }
    // Without an axes input the flag still holds: nothing is reduced. Only
    // the Sum operator passes its input through; ONNX's other reductions
    // still transform each element, which no operator here does, so they
    // are refused rather than reduced over every axis.
    for (const char* op : {"ReduceSum", "ReduceMax"}) {
        SCOPED_TRACE(op);
        GraphBuilder g;
        g.Input("x", {2, 3});
        AttrInt(g.Node(op, {"x"}, {"y"}), "noop_with_empty_axes", 1);
        g.Output("y");
        // Opset 18 and no axes input, so the flag applies to an empty axes list.
        ASSERT_TRUE(Prepare(g, 18));
        LogLines log;
        const bool isSum = std::string(op) == "ReduceSum";
        ASSERT_EQ(ConvertNode(0), isSum);
        if (!isSum) {
            // The whole error list must be exactly this one line.
            EXPECT_EQ(log.Errors(),
                      (Names{"Node[0]_Op_ReduceMax: noop_with_empty_axes = 1 without axes is not supported for "
                             "ReduceMax"}));
            continue;
        }
        EXPECT_EQ(LastOperator().params.ReduceParams.noopWithEmptyAxis, 1);
        EXPECT_EQ(LastOperator().params.ReduceParams.axes.Size(), 0);
    }
    {
        // A run-time axes tensor is refused: the reduction takes only one run-time input, so axes
        // must be constant.
        GraphBuilder g;
        g.Input("x", {2, 3});
        g.Input("axes", {1});
        g.Node("ReduceSum", {"x", "axes"}, {"y"});
        g.Output("y");
        ASSERT_TRUE(Prepare(g, 13));
        LogLines log;
        EXPECT_FALSE(ConvertNode(0));
        ASSERT_FALSE(log.Errors().empty());
        EXPECT_NE(log.Errors().back().find(": Number of input tensors MUST == 1"), std::string::npos);
    }
}

TEST_F(CvtOnnxReduceTest, ArgMaxMinAttributes) {
    struct Case {
        const char* op;
        long long axis;
        long long keepdims;
        long long selectLast;
        bool converts;
    };
    // The axis must lie in [-8, 8) whatever the input's rank 2: -8 and 7 pass, -9 and 8 are
    // refused; select_last_index 5 is nonzero and recorded as true.
    const Case cases[] = {
        {"ArgMax", 0, 1, 0, true},   {"ArgMin", -8, 0, 1, true}, {"ArgMax", 7, 1, 5, true},
        {"ArgMin", -9, 1, 0, false}, {"ArgMax", 8, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " axis " + std::to_string(c.axis));
        GraphBuilder g;
        g.Input("x", {2, 3});
        onnx::NodeProto* node = g.Node(c.op, {"x"}, {"y"});
        AttrInt(node, "axis", c.axis);
        AttrInt(node, "keepdims", c.keepdims);
        AttrInt(node, "select_last_index", c.selectLast);
        g.Output("y");
        ASSERT_TRUE(Prepare(g, 13));
        mDnnModel = dnn::DnnModel();
        LogLines log;
        ASSERT_EQ(ConvertNode(0), c.converts);
        if (!c.converts) {
            ASSERT_FALSE(log.Errors().empty());
            EXPECT_EQ(log.Errors().back(), "Node[0]_Op_" + std::string(c.op) + ": axis MUST in [-8, 8)");
            continue;
        }
        const dnn::DnnOpArgMaxMinParams& p = LastOperator().params.ArgMaxMinParams;
        EXPECT_EQ(p.isArgMax, std::string(c.op) == "ArgMax");
        // The axis is kept as given, negatives included, and is not resolved against the rank.
        EXPECT_EQ(p.axis, c.axis);
        EXPECT_EQ(p.keepDims, c.keepdims != 0);
        EXPECT_EQ(p.selectLastIndex, c.selectLast != 0);
    }
}

TEST_F(CvtOnnxReduceTest, SoftmaxDefaultAxisAndTwoDimensionalForm) {
    struct Case {
        const char* what;
        const char* op;
        int opset;
        std::vector<int64_t> dims;
        bool hasAxis;
        long long axis;
        bool converts;
        int expectedAxis;
    };
    // Before opset 13 the input is coerced to 2-D at axis: {2, 3, 4} with the default axis 1 gives
    // rows of 3 * 4 = 12 values and is refused, while {2, 3, 1, 1} gives rows of 3 and passes, as
    // does the last axis. Axis 0 on {2, 3} would normalise all 6 values; axis 8 is beyond the rank
    // limit.
    const Case cases[] = {
        // From opset 13 the default is the last axis, before it axis 1.
        {"opset 13 default", "Softmax", 13, {2, 3, 4}, false, 0, true, -1},
        {"log opset 13 default", "LogSoftmax", 13, {2, 3, 4}, false, 0, true, -1},
        {"opset 11 default on 2-D", "Softmax", 11, {2, 3}, false, 0, true, 1},
        {"opset 11 trailing ones", "LogSoftmax", 11, {2, 3, 1, 1}, false, 0, true, 1},
        {"opset 11 last axis", "Softmax", 11, {2, 3, 4}, true, 2, true, 2},
        // The 2-D form normalises over 3x4 values: not a single-axis softmax.
        {"opset 11 default on 3-D", "Softmax", 11, {2, 3, 4}, false, 0, false, 0},
        {"opset 11 axis 0", "LogSoftmax", 11, {2, 3}, true, 0, false, 0},
        {"axis beyond rank limit", "Softmax", 13, {2, 3}, true, 8, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        g.Input("x", c.dims);
        onnx::NodeProto* node = g.Node(c.op, {"x"}, {"y"});
        if (c.hasAxis) AttrInt(node, "axis", c.axis);
        g.Output("y");
        ASSERT_TRUE(Prepare(g, c.opset));
        mDnnModel = dnn::DnnModel();
        LogLines log;
        ASSERT_EQ(ConvertNode(0), c.converts);
        if (!c.converts) {
            EXPECT_FALSE(log.Errors().empty());
            continue;
        }
        const dnn::DnnOpSoftmaxParams& p = LastOperator().params.SoftmaxParams;
        EXPECT_EQ(p.axis, c.expectedAxis);
        // Every converted softmax gets beta 1, and LogSoftmax sets the logSoftmax flag to 1.
        EXPECT_EQ(p.beta, 1.0f);
        EXPECT_EQ(p.logSoftmax, std::string(c.op) == "LogSoftmax" ? 1 : 0);
    }
}

TEST_F(CvtOnnxReduceTest, CumSumAxisSources) {
    enum class Source { Int64, Int32, Float, RunTime, Missing };
    struct Case {
        const char* what;
        Source source;
        long long value;
        bool converts;
        int axis;
        int dynamic;
    };
    // A scalar int64 or int32 initializer becomes the record's axis, a run-time axis stays an
    // operator input with useDynamicAxis 1, and a float axis, a missing axis input and 1 << 40 are
    // refused.
    const Case cases[] = {
        {"int64 constant", Source::Int64, 2, true, 2, 0},  {"int32 constant", Source::Int32, -1, true, -1, 0},
        {"run-time axis", Source::RunTime, 0, true, 0, 1}, {"float constant", Source::Float, 1, false, 0, 0},
        {"one input", Source::Missing, 0, false, 0, 0},    {"huge int64 axis", Source::Int64, 1LL << 40, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        g.Input("x", {2, 3, 4});
        std::vector<std::string> inputs = {"x"};
        switch (c.source) {
        // Empty dims make the axis a scalar tensor.
        case Source::Int64: g.Int64Init("axis", {c.value}, {}); break;
        case Source::Int32:
            RawInit<int32_t>(g, "axis", onnx::TensorProto::INT32, {static_cast<int32_t>(c.value)});
            break;
        case Source::Float: RawInit<float>(g, "axis", onnx::TensorProto::FLOAT, {1.0f}); break;
        case Source::RunTime: g.Input("axis", {}); break;
        case Source::Missing: break;
        }
        if (c.source != Source::Missing) inputs.push_back("axis");
        onnx::NodeProto* node = g.Node("CumSum", inputs, {"y"});
        // exclusive and reverse are set to 1 so the record shows both are copied from the
        // attributes.
        AttrInt(node, "exclusive", 1);
        AttrInt(node, "reverse", 1);
        g.Output("y");
        ASSERT_TRUE(Prepare(g, 14));
        mDnnModel = dnn::DnnModel();
        ASSERT_EQ(ConvertNode(0), c.converts);
        if (!c.converts) continue;
        const dnn::DnnOpCumSumParams& p = LastOperator().params.CumSumParams;
        EXPECT_EQ(p.useDynamicAxis, c.dynamic);
        EXPECT_EQ(p.exclusive, 1);
        EXPECT_EQ(p.reverse, 1);
        // A dynamic axis keeps x and axis as inputs and leaves the record's axis unchecked; a
        // constant axis leaves only x.
        if (c.dynamic) {
            EXPECT_EQ(LastOperator().inputs, Indices({"x", "axis"}));
        } else {
            EXPECT_EQ(p.axis, c.axis);
            EXPECT_EQ(LastOperator().inputs, Indices({"x"}));
        }
    }
}

// An opset-18 ReduceMean written by onnx.helper reduces over its axes input
// (NumPy: x.mean(axis=(0, 2))), not over every axis.
TEST_F(CvtOnnxReduceTest, HelperMadeOpset18ReduceMean) {
    ASSERT_TRUE(PrepareFile("reducemean_opset18.onnx"));
    ASSERT_TRUE(ConvertNode(0));
    const dnn::DnnOpReduceParams& p = LastOperator().params.ReduceParams;
    EXPECT_EQ(p.reduceKind, dnn::ReduceKindMean);
    EXPECT_EQ(AxesOf(p), (std::vector<int>{0, 2}));
    EXPECT_EQ(p.keepDims, 0);
    // The axes input is consumed into the record, so x stays the only operator input.
    EXPECT_EQ(LastOperator().inputs, Indices({"x"}));
}

} // namespace cvt_onnx_reduce_test
} // namespace test
} // namespace onnxtokova
} // namespace kova
