// Element-wise converters: the record each registered key writes, how the
// binary family splits its operands between read-write inputs and a weight,
// the Cast targets, and the refusals of single nodes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CvtOnnxTestUtil.h"
#include "OnnxPrepTestUtil.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxBinary.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxUnary.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace cvt_onnx_element_wise_test {

class CvtOnnxElementWiseTest : public ConverterTest {
protected:
    // The converter of `opType` on one node "op" over `inputs` (graph inputs
    // "x", "x2", "x3" of shape 1x4; anything else must be an initializer).
    bool ConvertOne(GraphBuilder& g, const std::string& opType, const Names& inputs, int opset = 13) {
        g.Input("x", {1, 4});
        g.Input("x2", {1, 4});
        g.Input("x3", {1, 4});
        mNode = g.Node(opType, inputs, {"y"}, "op");
        g.Output("y");
        if (!Prepare(g, opset)) return false;
        mDnnModel = dnn::DnnModel();
        mWeightIndices.clear();
        const size_t index = NodeIndex("op");
        return index < mModel->mNodes.size() && ConvertNode(index);
    }
    size_t NodeIndex(const std::string& name) const {
        for (size_t i = 0; i < mModel->mNodes.size(); ++i) {
            if (mModel->mNodes[i].name() == name) return i;
        }
        return mModel->mNodes.size();
    }
    std::string LabelOf(const std::string& name, const std::string& opType) const {
        return "Node[" + std::to_string(NodeIndex(name)) + "]_Op_" + opType;
    }

    onnx::NodeProto* mNode = nullptr;
};

// Every element-wise key writes the operation its ONNX operator names.
TEST_F(CvtOnnxElementWiseTest, KeysWriteTheirOperation) {
    struct Case {
        const char* key;
        int kind;
        int subKind;
    };
    const Case cases[] = {
        {"Add", dnn::OperatorKindBinary, dnn::BinaryKindAdd},
        {"Sub", dnn::OperatorKindBinary, dnn::BinaryKindSub},
        {"Mul", dnn::OperatorKindBinary, dnn::BinaryKindMul},
        {"Div", dnn::OperatorKindBinary, dnn::BinaryKindDiv},
        {"Pow", dnn::OperatorKindBinary, dnn::BinaryKindPow},
        {"Max", dnn::OperatorKindBinary, dnn::BinaryKindMax},
        {"Min", dnn::OperatorKindBinary, dnn::BinaryKindMin},
        {"Mean", dnn::OperatorKindBinary, dnn::BinaryKindMean},
        {"And", dnn::OperatorKindBinary, dnn::BinaryKindAnd},
        {"Or", dnn::OperatorKindBinary, dnn::BinaryKindOr},
        {"Xor", dnn::OperatorKindBinary, dnn::BinaryKindXor},
        {"Equal", dnn::OperatorKindBinary, dnn::BinaryKindEqual},
        {"Greater", dnn::OperatorKindBinary, dnn::BinaryKindGreater},
        {"GreaterOrEqual", dnn::OperatorKindBinary, dnn::BinaryKindGreaterEqual},
        {"Less", dnn::OperatorKindBinary, dnn::BinaryKindLess},
        {"LessOrEqual", dnn::OperatorKindBinary, dnn::BinaryKindLessEqual},
        {"Neg", dnn::OperatorKindUnary, dnn::UnaryKindNeg},
        {"Ceil", dnn::OperatorKindUnary, dnn::UnaryKindCeil},
        {"Floor", dnn::OperatorKindUnary, dnn::UnaryKindFloor},
        {"Reciprocal", dnn::OperatorKindUnary, dnn::UnaryKindReciprocal},
        {"Sqrt", dnn::OperatorKindUnary, dnn::UnaryKindSqrt},
        {"Exp", dnn::OperatorKindUnary, dnn::UnaryKindExp},
        {"ExpM1", dnn::OperatorKindUnary, dnn::UnaryKindExpM1},
        {"Log", dnn::OperatorKindUnary, dnn::UnaryKindLog},
        {"Log1P", dnn::OperatorKindUnary, dnn::UnaryKindLog1P},
        {"Erf", dnn::OperatorKindUnary, dnn::UnaryKindErf},
        {"Acos", dnn::OperatorKindUnary, dnn::UnaryKindAcos},
        {"Acosh", dnn::OperatorKindUnary, dnn::UnaryKindAcosh},
        {"Asin", dnn::OperatorKindUnary, dnn::UnaryKindAsin},
        {"Asinh", dnn::OperatorKindUnary, dnn::UnaryKindAsinh},
        {"Sin", dnn::OperatorKindUnary, dnn::UnaryKindSin},
        {"Sinh", dnn::OperatorKindUnary, dnn::UnaryKindSinh},
        {"Atan", dnn::OperatorKindUnary, dnn::UnaryKindAtan},
        {"Atanh", dnn::OperatorKindUnary, dnn::UnaryKindAtanh},
        {"Tan", dnn::OperatorKindUnary, dnn::UnaryKindTan},
        {"Not", dnn::OperatorKindUnary, dnn::UnaryKindNot},
        {"Cos", dnn::OperatorKindUnary, dnn::UnaryKindCos},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const bool binary = c.kind == dnn::OperatorKindBinary;
        GraphBuilder g;
        AllLogLines log;
        ASSERT_TRUE(ConvertOne(g, c.key, binary ? Names{"x", "x2"} : Names{"x"}));
        EXPECT_TRUE(log.Errors().empty());
        const dnn::DnnOperator& op = LastOperator();
        EXPECT_EQ(op.kind, c.kind);
        EXPECT_EQ(binary ? op.params.BinaryParams.binaryKind : op.params.UnaryParams.unaryKind, c.subKind);
        EXPECT_EQ(op.inputs, Indices(binary ? Names{"x", "x2"} : Names{"x"}));
        EXPECT_EQ(op.outputs, Indices({"y"}));
        EXPECT_TRUE(op.weights.empty());
        EXPECT_EQ(op.name, "op");
    }
}

// The first operand is always a read-write tensor; the second becomes the
// weight when it is constant. BitShift treats its shift amounts the same way.
TEST_F(CvtOnnxElementWiseTest, BinaryOperandsAndWeights) {
    struct Case {
        const char* what;
        const char* opType;
        Names inputs;       // "b": float initializer, "s": u8 initializer
        Names rwInputs;     // the operator's read-write inputs
        const char* weight; // nullptr: none
    };
    const Case cases[] = {
        {"two run-time operands", "Add", {"x", "x2"}, {"x", "x2"}, nullptr},
        {"constant second operand", "Add", {"x", "b"}, {"x"}, "b"},
        // Read as a tensor, the constant keeps its Constant node and maps to
        // that node's output.
        {"constant first operand", "Sub", {"b", "x"}, {"b", "x"}, nullptr},
        {"the same tensor twice", "Mul", {"x", "x"}, {"x", "x"}, nullptr},
        {"comparison with a constant", "Less", {"x", "b"}, {"x"}, "b"},
        {"run-time shift amounts", "BitShift", {"x", "x2"}, {"x", "x2"}, nullptr},
        {"constant shift amounts", "BitShift", {"x", "s"}, {"x"}, "s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        g.FloatInit("b", {2.0f, 3.0f, 4.0f, 5.0f}, {4});
        g.ByteInit("s", onnx::TensorProto::UINT8, {1, 2, 3, 4}, {4});
        AllLogLines log;
        g.Input("x", {1, 4});
        g.Input("x2", {1, 4});
        onnx::NodeProto* node = g.Node(c.opType, c.inputs, {"y"}, "op");
        if (std::string(c.opType) == "BitShift") AttrString(node, "direction", "LEFT");
        g.Output("y");
        ASSERT_TRUE(Prepare(g));
        mDnnModel = dnn::DnnModel();
        mWeightIndices.clear();
        ASSERT_TRUE(ConvertNode(NodeIndex("op")));
        EXPECT_TRUE(log.Errors().empty());
        const dnn::DnnOperator& op = LastOperator();
        EXPECT_EQ(op.kind, dnn::OperatorKindBinary);
        EXPECT_EQ(op.inputs, Indices(c.rwInputs));
        if (c.weight) {
            ASSERT_EQ(op.weights.size(), 1u);
            EXPECT_EQ(mDnnModel.readOnlyOperands.at(op.weights[0]).name, c.weight);
        } else {
            EXPECT_TRUE(op.weights.empty());
        }
    }
}

// Two operators over one constant share a single read-only operand.
TEST_F(CvtOnnxElementWiseTest, ConstantOperandIsAddedOnce) {
    GraphBuilder g;
    g.Input("x", {1, 4});
    g.FloatInit("b", {1.0f}, {1});
    g.Node("Add", {"x", "b"}, {"t"}, "first");
    g.Node("Div", {"t", "b"}, {"y"}, "second");
    g.Output("y");
    ASSERT_TRUE(Prepare(g));
    ASSERT_TRUE(ConvertNode(NodeIndex("first")));
    ASSERT_TRUE(ConvertNode(NodeIndex("second")));
    ASSERT_EQ(mDnnModel.readOnlyOperands.size(), 1u);
    EXPECT_EQ(mDnnModel.operators[0].weights, mDnnModel.operators[1].weights);
}

// The BitShift direction, exactly as ONNX spells it; another spelling is
// refused rather than shifted the other way.
TEST_F(CvtOnnxElementWiseTest, BitShiftDirection) {
    struct Case {
        const char* direction; // nullptr: no attribute
        bool converts;
        int kind;
        Names errors;
    };
    const Case cases[] = {
        {"LEFT", true, dnn::BinaryKindBitShiftLeft, {}},
        {"RIGHT", true, dnn::BinaryKindBitShiftRight, {}},
        {"left", false, 0, {"Node[0]_Op_BitShift: Unsupported direction: left"}},
        {"", false, 0, {"Node[0]_Op_BitShift: Unsupported direction: "}},
        {nullptr, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction ? c.direction : "(none)");
        GraphBuilder g;
        g.Input("x", {1, 4});
        g.Input("x2", {1, 4});
        onnx::NodeProto* node = g.Node("BitShift", {"x", "x2"}, {"y"}, "op");
        if (c.direction) AttrString(node, "direction", c.direction);
        g.Output("y");
        ASSERT_TRUE(Prepare(g));
        mDnnModel = dnn::DnnModel();
        AllLogLines log;
        EXPECT_EQ(ConvertNode(0), c.converts);
        EXPECT_EQ(log.Errors(), c.errors);
        if (c.converts) { EXPECT_EQ(LastOperator().params.BinaryParams.binaryKind, c.kind); }
        if (!c.converts) { EXPECT_TRUE(mDnnModel.operators.empty()); }
    }
}

// ONNX element types to Cast targets. BOOL is refused: the operator narrows
// to u8 by truncation and low-order bits, so 0.5 or 256 would become false,
// where ONNX gives true for every non-zero value.
TEST_F(CvtOnnxElementWiseTest, CastTargets) {
    struct Case {
        long long to;   // -2: no attribute
        int toDataKind; // -1: refused
        Names errors;
    };
    const Case cases[] = {
        {1, StorageDataKindFloat32, {}},
        {2, StorageDataKindUInt8, {}},
        {3, StorageDataKindInt8, {}},
        {4, StorageDataKindUInt16, {}},
        {5, StorageDataKindInt16, {}},
        {6, StorageDataKindInt32, {}},
        {7, StorageDataKindInt64, {}},
        {10, StorageDataKindFloat16, {}},
        {12, StorageDataKindUInt32, {}},
        {13, StorageDataKindUInt64, {}},
        {9, -1, {"Node[0]_Op_Cast: Unsupported casting to 9"}},
        {11, -1, {"Node[0]_Op_Cast: Unsupported casting to 11"}},
        {8, -1, {"Node[0]_Op_Cast: Unsupported casting to 8"}},
        {0, -1, {"Node[0]_Op_Cast: Unsupported casting to 0"}},
        {14, -1, {"Node[0]_Op_Cast: Unsupported casting to 14"}},
        {-1, -1, {"Node[0]_Op_Cast: Missing attribute"}},
        {-2, -1, {"Node[0]_Op_Cast: Missing attribute"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        GraphBuilder g;
        g.Input("x", {1, 4});
        onnx::NodeProto* node = g.Node("Cast", {"x"}, {"y"}, "op");
        if (c.to != -2) AttrInt(node, "to", c.to);
        g.Output("y");
        ASSERT_TRUE(Prepare(g));
        mDnnModel = dnn::DnnModel();
        AllLogLines log;
        EXPECT_EQ(ConvertNode(0), c.toDataKind >= 0);
        EXPECT_EQ(log.Errors(), c.errors);
        if (c.toDataKind >= 0) {
            EXPECT_EQ(LastOperator().kind, dnn::OperatorKindCast);
            EXPECT_EQ(LastOperator().params.CastParams.toDataKind, c.toDataKind);
            EXPECT_EQ(LastOperator().inputs, Indices({"x"}));
        }
    }
}

// Where takes condition, X and Y in node order.
TEST_F(CvtOnnxElementWiseTest, WhereTakesThreeInputsInOrder) {
    GraphBuilder g;
    ASSERT_TRUE(ConvertOne(g, "Where", {"x3", "x", "x2"}));
    EXPECT_EQ(LastOperator().kind, dnn::OperatorKindWhere);
    EXPECT_EQ(LastOperator().inputs, Indices({"x3", "x", "x2"}));
    EXPECT_EQ(LastOperator().outputs, Indices({"y"}));
}

// A constant input of a converter that takes every input as a tensor maps
// to the Const operator of its kept Constant node.
TEST_F(CvtOnnxElementWiseTest, ConstantInputOfAllTensorConverterIsTheConstOutput) {
    GraphBuilder g;
    g.FloatInit("c", {1.0f, 0.0f, 1.0f, 0.0f}, {1, 4});
    ASSERT_TRUE(ConvertOne(g, "Where", {"c", "x", "x2"}));
    EXPECT_EQ(LastOperator().inputs, Indices({"c", "x", "x2"}));
    // The preparation kept c's Constant node.
    const size_t constant = NodeIndex("op") == 0 ? 1 : 0;
    EXPECT_EQ(mModel->mNodes.at(constant).op_type(), "Constant");
}

// Refusals with the node label and the message of each condition.
TEST_F(CvtOnnxElementWiseTest, Refusals) {
    struct Case {
        const char* what;
        const char* opType;
        Names inputs;
        Names errors; // "@" stands for the node's label
    };
    const Case cases[] = {
        {"three run-time operands", "Max", {"x", "x2", "x3"}, {"@: Number of input tensors MUST == 1 or 2"}},
        {"three operands, two constant",
         "Max",
         {"x", "b", "b"},
         {"@: Number of ONNX input should be 2, rather than: 3"}},
        {"one operand", "Max", {"x"}, {"@: Number of ONNX input should be 2, rather than: 1"}},
        {"empty second operand", "Add", {"x", ""}, {}},
        {"unary with two inputs", "Neg", {"x", "x2"}, {"@: Number of input tensors MUST == 1"}},
        {"Where with two inputs", "Where", {"x", "x2"}, {"@: Number of input tensors MUST == 3"}},
        {"no inputs", "Exp", {}, {"    Number of input tensor should be > 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        g.FloatInit("b", {2.0f}, {1});
        AllLogLines log;
        EXPECT_FALSE(ConvertOne(g, c.opType, c.inputs));
        Names expected;
        for (std::string line : c.errors) {
            if (line[0] == '@') line = LabelOf("op", c.opType) + line.substr(1);
            expected.push_back(line);
        }
        Names errors;
        for (const auto& line : log.Errors()) errors.push_back(line);
        EXPECT_EQ(errors, expected);
        EXPECT_TRUE(mDnnModel.operators.empty());
    }
}

} // namespace cvt_onnx_element_wise_test
} // namespace test
} // namespace onnxtokova
} // namespace kova
