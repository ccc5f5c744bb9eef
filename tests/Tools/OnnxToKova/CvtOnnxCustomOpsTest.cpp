// Converters of the SDK's custom operators: the Custom operator each emits,
// with the object's parameters, and the refusals.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CustomOps/GraphOps/OpBucketize.h"
#include "CustomOps/GraphOps/OpOneHot.h"
#include "CustomOps/GraphOps/OpTrilu.h"
#include "CvtOnnxTestUtil.h"
#include "OnnxPrepTestUtil.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace cvt_onnx_custom_ops_test {

class CvtOnnxCustomOpsTest : public ConverterTest {
protected:
    // Checks that the last operator is a Custom one carrying T's type ID, then casts its custom
    // object to T. The checks use EXPECT rather than ASSERT, so a mismatch is recorded but the
    // test goes on. If the cast fails, the reference points to a static default-constructed T, so
    // callers can still read a field without dereferencing null.
    template<typename T>
    const T& Object() const {
        const dnn::DnnOperator& op = LastOperator();
        EXPECT_EQ(op.kind, dnn::OperatorKindCustom);
        EXPECT_EQ(op.params.CustomParams.customOpTypeID, T::kTypeID);
        const T* object = dynamic_cast<const T*>(op.customOp.Get());
        EXPECT_NE(object, nullptr);
        static const T none;
        return object ? *object : none;
    }
};

// The converted upper flag is 0 or 1. A missing attribute gives 1, and any nonzero value gives 1,
// so 256 maps to 1 and not to its low byte.
TEST_F(CvtOnnxCustomOpsTest, TriluUpperAttribute) {
    struct Case {
        const char* what;
        bool hasUpper;
        long long upper;
        int expected;
    };
    const Case cases[] = {
        {"without upper", false, 0, 1},
        {"upper 0", true, 0, 0},
        {"upper 1", true, 1, 1},
        // ONNX takes any nonzero value as true, also one whose low byte is 0.
        {"upper 256", true, 256, 1},
    };
    // Each case builds its own graph. SCOPED_TRACE tags any failure with the case's label.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        g.Input("x", {2, 3, 3});
        onnx::NodeProto* node = g.Node("Trilu", {"x"}, {"y"}, "tri");
        if (c.hasUpper) AttrInt(node, "upper", c.upper);
        g.Output("y");
        ASSERT_TRUE(Prepare(g, 14));
        // Clears operators left by the previous iteration, so LastOperator() refers to this case's
        // Trilu alone.
        mDnnModel = dnn::DnnModel();
        ASSERT_TRUE(ConvertNode(0));
        EXPECT_EQ(Object<dnn::OpTrilu>().upper, c.expected);
        EXPECT_EQ(LastOperator().name, "tri");
        EXPECT_EQ(LastOperator().inputs, Indices({"x"}));
        EXPECT_EQ(LastOperator().outputs, Indices({"y"}));
        // Mode 0 here stands in contrast to OneHot below, whose value input makes it 1.
        EXPECT_EQ(LastOperator().shapeCalcMode, 0);
        EXPECT_TRUE(LastOperator().weights.empty());
    }
}

// k stays an input of the operator: a constant k through its kept Constant
// node, a run-time one directly.
TEST_F(CvtOnnxCustomOpsTest, TriluOffsetIsAnInput) {
    GraphBuilder g;
    g.Input("x", {3, 3});
    g.Input("kRun", {1});
    g.Int64Init("k", {1});
    g.Node("Trilu", {"x", "k"}, {"y"});
    g.Node("Trilu", {"y", "kRun"}, {"z"});
    g.Output("z");
    ASSERT_TRUE(Prepare(g, 14));
    // The preparation appends k's kept Constant node at index 2. Because of that, nodes 0 and 1
    // stay the two Trilu nodes converted next.
    ASSERT_EQ(mModel->mNodes.at(2).op_type(), "Constant");
    ASSERT_TRUE(ConvertNode(0));
    EXPECT_EQ(LastOperator().inputs, Indices({"x", "k"}));
    // Even a constant k is not turned into a read-only weight; it is referenced only through the
    // inputs.
    EXPECT_TRUE(LastOperator().weights.empty());
    ASSERT_TRUE(ConvertNode(1));
    EXPECT_EQ(LastOperator().inputs, Indices({"y", "kRun"}));
}

// Bucketize's right flag works like Trilu's: absent gives 0, and any nonzero value such as 7 gives
// 1. The boundaries are copied unsorted.
TEST_F(CvtOnnxCustomOpsTest, Bucketize) {
    struct Case {
        const char* what;
        bool hasRight;
        long long right;
        int expected;
    };
    const Case cases[] = {
        {"without right", false, 0, 0},
        {"right 1", true, 1, 1},
        {"right 0", true, 0, 0},
        {"right 7", true, 7, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        g.Input("x", {4});
        onnx::NodeProto* node = g.Node("Bucketize", {"x"}, {"y"});
        onnx::AttributeProto* boundaries = node->add_attribute();
        boundaries->set_name("boundaries");
        boundaries->set_type(onnx::AttributeProto::FLOATS);
        for (float b : {1.0f, 5.0f, 3.0f}) boundaries->add_floats(b);
        if (c.hasRight) AttrInt(node, "right", c.right);
        g.Output("y");
        // Prepare is called without an opset, so it takes the fixture's default.
        ASSERT_TRUE(Prepare(g));
        mDnnModel = dnn::DnnModel();
        ASSERT_TRUE(ConvertNode(0));
        const dnn::OpBucketize::Params& params = Object<dnn::OpBucketize>().GetParams();
        EXPECT_EQ(params.boundaries, (std::vector<float>{1.0f, 5.0f, 3.0f})); // as the node lists them
        EXPECT_EQ(params.right, c.expected);
        EXPECT_EQ(params.reserved, 0);
        EXPECT_EQ(LastOperator().inputs, Indices({"x"}));
    }
}

// The depth comes from an initializer but stays a plain input, while the axis -1 is copied to the
// object unchanged.
TEST_F(CvtOnnxCustomOpsTest, OneHot) {
    GraphBuilder g;
    g.Input("indices", {2, 3});
    g.Input("values", {2});
    g.Int64Init("depth", {5});
    onnx::NodeProto* node = g.Node("OneHot", {"indices", "depth", "values"}, {"y"});
    AttrInt(node, "axis", -1);
    g.Output("y");
    ASSERT_TRUE(Prepare(g, 11));
    ASSERT_TRUE(ConvertNode(0));
    EXPECT_EQ(Object<dnn::OpOneHot>().axis, -1);
    EXPECT_EQ(LastOperator().shapeCalcMode, 1); // the depth is a value: shapes come from running
    EXPECT_EQ(LastOperator().inputs, Indices({"indices", "depth", "values"}));
}

// For each node built over the 1x4 inputs x, x2 and x3, conversion must fail, log exactly the
// listed errors and add no operator.
TEST_F(CvtOnnxCustomOpsTest, Refusals) {
    struct Case {
        const char* what;
        const char* opType;
        Names inputs;
        Names outputs;
        std::vector<std::pair<const char*, long long>> attributes;
        Names errors;
    };
    // An empty error list, as in the empty-k and PriorBox cases, means the node is refused without
    // an error line matching the case's text. An axis of 2^32-1, which is 4294967295, does not fit
    // in 32 bits, so it is refused rather than truncated.
    const Case cases[] = {
        {"Trilu with three inputs",
         "Trilu",
         {"x", "x2", "x3"},
         {"y"},
         {},
         {"Node[0]_Op_Trilu: Number of input tensors MUST == 1 or 2"}},
        {"Trilu with two outputs",
         "Trilu",
         {"x"},
         {"y", "y2"},
         {},
         {"Node[0]_Op_Trilu: Number of output tensors MUST == 1"}},
        {"Trilu with an empty k", "Trilu", {"x", ""}, {"y"}, {}, {"Tensor:  not found"}},
        {"Bucketize without boundaries",
         "Bucketize",
         {"x"},
         {"y"},
         {{"right", 1}},
         {"Node[0]_Op_Bucketize: Attribute \"boundaries\" is required"}},
        // ONNX would default the axis to -1; the converter requires it.
        {"OneHot without axis",
         "OneHot",
         {"x", "x2", "x3"},
         {"y"},
         {},
         {"Node[0]_Op_OneHot: Attribute \"axis\" is required"}},
        {"OneHot axis beyond 32 bits",
         "OneHot",
         {"x", "x2", "x3"},
         {"y"},
         {{"axis", (1LL << 32) - 1}},
         {"Node[0]_Op_OneHot: axis out of range: 4294967295"}},
        {"PriorBox", "PriorBox", {"x", "x2"}, {"y"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        g.Input("x", {1, 4});
        g.Input("x2", {1, 4});
        g.Input("x3", {1, 4});
        onnx::NodeProto* node = g.Node(c.opType, c.inputs, c.outputs);
        // Only integer attributes are attached, one AttrInt call per pair.
        for (const auto& attribute : c.attributes) AttrInt(node, attribute.first, attribute.second);
        g.Output("y");
        ASSERT_TRUE(Prepare(g));
        // Resetting the model first lets the final check show that a failed conversion leaves no
        // partial operator behind.
        mDnnModel = dnn::DnnModel();
        AllLogLines log;
        EXPECT_FALSE(ConvertNode(0));
        EXPECT_EQ(log.Errors(), c.errors);
        EXPECT_TRUE(mDnnModel.operators.empty());
    }
}

} // namespace cvt_onnx_custom_ops_test
} // namespace test
} // namespace onnxtokova
} // namespace kova
