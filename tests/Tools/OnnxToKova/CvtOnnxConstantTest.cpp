// Constant, ConstantOfShape and Dropout converters: the records they write,
// the weights they hand on and the refusals of single nodes.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "CvtOnnxTestUtil.h"
#include "OnnxPrepTestUtil.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxConstant.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace cvt_onnx_constant_test {

// Adds name-based lookup to ConverterTest, so a test can convert one prepared node by the name it
// was given in the graph builder.
class CvtOnnxConstantTest : public ConverterTest {
protected:
    // Scans the prepared model's nodes in order and returns the first with that name; on a miss it
    // records a non-fatal failure and returns 0, so the test goes on against node 0 rather than
    // stopping.
    size_t NodeIndex(const std::string& name) const {
        for (size_t i = 0; i < mModel->mNodes.size(); ++i) {
            if (mModel->mNodes[i].name() == name) return i;
        }
        ADD_FAILURE() << "no node " << name;
        return 0;
    }
    bool Convert(const std::string& name) {
        // The model and the weight-index map are cleared before each conversion, so LastOperator
        // and the weight checks see only what this node wrote, not what an earlier case of the
        // same loop left behind.
        mDnnModel = dnn::DnnModel();
        mWeightIndices.clear();
        return ConvertNode(NodeIndex(name));
    }
    // Gives the prefix that the converters put on their error lines, with the node's position
    // after Prepare; for example, a ConstantOfShape node at index 3 gives
    // "Node[3]_Op_ConstantOfShape".
    std::string LabelOf(const std::string& name, const std::string& opType) const {
        return "Node[" + std::to_string(NodeIndex(name)) + "]_Op_" + opType;
    }
};

// A Constant node read as a tensor stays in the graph and becomes a Const
// operator whose weight has the name of its output tensor.
TEST_F(CvtOnnxConstantTest, KeptConstantBecomesConst) {
    // Pairs an ONNX element type with the storage kind that both the Const record and its weight
    // must carry; BOOL is expected to land on UInt8 as well.
    struct Case {
        int onnxType;
        int dataKind;
    };
    const Case cases[] = {
        {onnx::TensorProto::FLOAT, StorageDataKindFloat32},  {onnx::TensorProto::UINT8, StorageDataKindUInt8},
        {onnx::TensorProto::BOOL, StorageDataKindUInt8},     {onnx::TensorProto::INT64, StorageDataKindInt64},
        {onnx::TensorProto::DOUBLE, StorageDataKindFloat64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.onnxType);
        GraphBuilder g;
        g.Input("x", {2});
        // The raw buffer holds 2 * element size bytes, so shape {2} always has two whole elements:
        // 16 bytes for INT64 and 2 for UINT8.
        const size_t size = StorageDataKindInfo::GetElementSize(c.dataKind);
        RawInit<uint8_t>(g, "c", c.onnxType, std::vector<uint8_t>(2 * size, 1), {2});
        // Because a node consumes "c" as a tensor, the preparation keeps the initializer as a
        // Constant node in the graph; that node, not Where, is the one converted below.
        g.Node("Where", {"x", "c", "x"}, {"y"}, "where"); // reads every input as a tensor
        g.Output("y");
        ASSERT_TRUE(Prepare(g));
        // The Constant node's name is set by the preparation, so it is found by op type. The
        // search starts at size() as a "not found" value and keeps the last match, and the
        // ASSERT_LT below stops the case if there is none.
        size_t constant = mModel->mNodes.size();
        for (size_t i = 0; i < mModel->mNodes.size(); ++i) {
            if (mModel->mNodes[i].op_type() == "Constant") constant = i;
        }
        ASSERT_LT(constant, mModel->mNodes.size());
        // The reset is done by hand here, as Convert does it, because Convert looks nodes up by
        // name.
        mDnnModel = dnn::DnnModel();
        mWeightIndices.clear();
        // Collects the log lines written during the conversion, so that the absence of errors can
        // be checked afterwards.
        AllLogLines log;
        ASSERT_TRUE(ConvertNode(constant));
        EXPECT_TRUE(log.Errors().empty());
        const dnn::DnnOperator& op = LastOperator();
        EXPECT_EQ(op.kind, dnn::OperatorKindConst);
        EXPECT_EQ(op.params.ConstParams.dstDataKind, c.dataKind);
        EXPECT_TRUE(op.inputs.empty());
        // The operator's single output and its weight both take the tensor name "c", and the Const
        // reads no run-time input.
        EXPECT_EQ(op.outputs, Indices({"c"}));
        ASSERT_EQ(op.weights.size(), 1u);
        const dnn::DnnReadOnlyOperand& weight = mDnnModel.readOnlyOperands.at(op.weights[0]);
        EXPECT_EQ(weight.name, "c");
        EXPECT_EQ(weight.tensorParams.dataKind, c.dataKind);
        EXPECT_EQ(op.outLayouts, std::vector<dnn::DnnPhyscLayout>{dnn::DnnPhyscLayout()});
    }
}

// The fill value and its kind, and where the shape comes from.
TEST_F(CvtOnnxConstantTest, ConstantOfShapeRecord) {
    // Each case either sets the value attribute or leaves it out, and says where the shape comes
    // from. It then gives the record expected: the kind, the float fill and the integer fill, with
    // whichever of the two fills is unused expected at zero.
    struct Case {
        const char* what;
        int valueType;            // -1: no "value" attribute
        std::vector<uint8_t> raw; // the value's raw bytes
        bool constShape;
        int dataKind;
        float floatValue;
        int64_t intValue;
    };
    // Copies the object bytes of v in host byte order into a vector of sizeof(v) bytes, to serve
    // as the tensor's raw_data; for example, int64_t{7} gives 8 bytes and 2.5f gives 4.
    auto bytes = [](auto v) {
        std::vector<uint8_t> out(sizeof(v));
        std::memcpy(out.data(), &v, sizeof(v));
        return out;
    };
    // Without a value attribute the fill is a Float32 zero. The 1 << 40 case (1099511627776)
    // checks that an INT64 fill keeps more than 32 bits in intValue.
    const Case cases[] = {
        {"no value: fp32 zeros", -1, {}, true, StorageDataKindFloat32, 0.0f, 0},
        {"INT64 7", onnx::TensorProto::INT64, bytes(int64_t{7}), true, StorageDataKindInt64, 0.0f, 7},
        {"INT64 beyond 32 bits", onnx::TensorProto::INT64, bytes(int64_t{1} << 40), true, StorageDataKindInt64, 0.0f,
         int64_t{1} << 40},
        {"INT32 -1", onnx::TensorProto::INT32, bytes(int32_t{-1}), true, StorageDataKindInt32, 0.0f, -1},
        {"FLOAT 2.5", onnx::TensorProto::FLOAT, bytes(2.5f), false, StorageDataKindFloat32, 2.5f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        g.Input("x", {2, 3});
        g.Int64Init("shape", {2, 3}, {2});
        // With constShape false, the shape is the output of a Shape node, which is a run-time
        // tensor rather than an initializer.
        if (!c.constShape) g.Node("Shape", {"x"}, {"s"}, "shape_of");
        onnx::NodeProto* node = g.Node("ConstantOfShape", {c.constShape ? "shape" : "s"}, {"y"}, "fill");
        if (c.valueType >= 0) {
            onnx::AttributeProto* attribute = node->add_attribute();
            attribute->set_name("value");
            attribute->set_type(onnx::AttributeProto::TENSOR);
            attribute->mutable_t()->set_data_type(c.valueType);
            // The fill value is a one-element tensor whose bytes go into raw_data.
            attribute->mutable_t()->add_dims(1);
            attribute->mutable_t()->set_raw_data(std::string(c.raw.begin(), c.raw.end()));
        }
        g.Output("y");
        ASSERT_TRUE(Prepare(g));
        AllLogLines log;
        ASSERT_TRUE(Convert("fill"));
        EXPECT_TRUE(log.Errors().empty());
        const dnn::DnnOperator& op = LastOperator();
        EXPECT_EQ(op.kind, dnn::OperatorKindConstOfShape);
        EXPECT_EQ(op.params.ConstOfShapeParams.dataKind, c.dataKind);
        EXPECT_EQ(op.params.ConstOfShapeParams.floatValue, c.floatValue);
        EXPECT_EQ(op.params.ConstOfShapeParams.intValue, c.intValue);
        EXPECT_EQ(op.outputs, Indices({"y"}));
        // A constant shape gives shapeCalcMode 0, with the shape initializer as the only weight
        // and no input. A run-time shape gives mode 1, with "s" as the input and no weight.
        if (c.constShape) {
            EXPECT_EQ(op.shapeCalcMode, 0);
            EXPECT_TRUE(op.inputs.empty());
            ASSERT_EQ(op.weights.size(), 1u);
            EXPECT_EQ(mDnnModel.readOnlyOperands.at(op.weights[0]).name, "shape");
        } else {
            EXPECT_EQ(op.shapeCalcMode, 1);
            EXPECT_EQ(op.inputs, Indices({"s"}));
            EXPECT_TRUE(op.weights.empty());
        }
    }
}

// ONNX writers put the fill value in raw bytes or in the typed list of its
// type (onnx.helper.make_tensor does the latter): both are read.
TEST_F(CvtOnnxConstantTest, ConstantOfShapeReadsTheValueFromTheTypedLists) {
    struct Case {
        const char* what;
        int valueType;
        int dataKind;
        float floatValue;
        int64_t intValue;
    };
    const Case cases[] = {
        {"float_data", onnx::TensorProto::FLOAT, StorageDataKindFloat32, 1.5f, 0},
        {"int64_data", onnx::TensorProto::INT64, StorageDataKindInt64, 0.0f, -7},
        {"int32_data", onnx::TensorProto::INT32, StorageDataKindInt32, 0.0f, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        g.Input("x", {2});
        g.Int64Init("shape", {2, 3}, {2});
        onnx::NodeProto* node = g.Node("ConstantOfShape", {"shape"}, {"y"}, "fill");
        onnx::AttributeProto* attribute = node->add_attribute();
        attribute->set_name("value");
        attribute->set_type(onnx::AttributeProto::TENSOR);
        onnx::TensorProto* value = attribute->mutable_t();
        value->set_data_type(c.valueType);
        value->add_dims(1);
        if (c.valueType == onnx::TensorProto::FLOAT) value->add_float_data(c.floatValue);
        if (c.valueType == onnx::TensorProto::INT64) value->add_int64_data(c.intValue);
        // int32_data takes int32_t, so the case's int64_t value of 9 is narrowed here and must fit
        // in 32 bits.
        if (c.valueType == onnx::TensorProto::INT32) value->add_int32_data(static_cast<int32_t>(c.intValue));
        g.Output("y");
        ASSERT_TRUE(Prepare(g));
        ASSERT_TRUE(Convert("fill"));
        const dnn::DnnOpConstOfShapeParams& p = LastOperator().params.ConstOfShapeParams;
        EXPECT_EQ(p.dataKind, c.dataKind);
        EXPECT_EQ(p.floatValue, c.floatValue);
        EXPECT_EQ(p.intValue, c.intValue);
    }
}

TEST_F(CvtOnnxConstantTest, ConstantOfShapeRefusals) {
    struct Case {
        const char* what;
        int valueType;
        bool rawData; // else the value sits in the typed float list
        std::vector<uint8_t> raw;
        const char* shape; // "shape" (INT64), "shape32" (INT32)
        Names errors;      // "@": the node's label
    };
    // UINT8 and FLOAT16 values are refused as unsupported, and STRING as invalid. An INT64 value
    // with three raw bytes is refused without any error line. An INT32 shape is refused even
    // though its four-byte FLOAT value is well formed.
    const Case cases[] = {
        {"UINT8 value", onnx::TensorProto::UINT8, true, {1}, "shape", {"@: Unsupported data type of tenspr v"}},
        {"FLOAT16 value",
         onnx::TensorProto::FLOAT16,
         true,
         {0, 0x3c},
         "shape",
         {"@: Unsupported data type of tenspr v"}},
        {"STRING value", onnx::TensorProto::STRING, true, {1}, "shape", {"@: Invalid data type of tensor v"}},
        // An INT64 value whose only data sit in the float list: nothing to read.
        {"value in another type's list", onnx::TensorProto::INT64, false, {}, "shape", {"@: Empty data of tensor v"}},
        {"value shorter than one element", onnx::TensorProto::INT64, true, {1, 2, 3}, "shape", {}},
        {"INT32 shape", onnx::TensorProto::FLOAT, true, {0, 0, 0, 0}, "shape32", {"@: Shape data type error"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        g.Input("x", {2});
        // Both shape initializers exist in every case; only the one named by c.shape is wired to
        // the node.
        g.Int64Init("shape", {2, 3}, {2});
        RawInit<int32_t>(g, "shape32", onnx::TensorProto::INT32, {2, 3}, {2});
        onnx::NodeProto* node = g.Node("ConstantOfShape", {c.shape}, {"y"}, "fill");
        onnx::AttributeProto* attribute = node->add_attribute();
        attribute->set_name("value");
        attribute->set_type(onnx::AttributeProto::TENSOR);
        // Naming the value tensor "v" is what makes the messages end in "tensor v".
        attribute->mutable_t()->set_name("v");
        attribute->mutable_t()->set_data_type(c.valueType);
        if (c.rawData) {
            attribute->mutable_t()->set_raw_data(std::string(c.raw.begin(), c.raw.end()));
        } else {
            attribute->mutable_t()->add_float_data(1.0f);
        }
        g.Output("y");
        ASSERT_TRUE(Prepare(g));
        AllLogLines log;
        EXPECT_FALSE(Convert("fill"));
        Names expected;
        // Each expected line replaces the leading "@" with the label; for example, "@: Empty data
        // of tensor v" becomes "Node[i]_Op_ConstantOfShape: Empty data of tensor v". An empty list
        // means the refusal must log no error at all.
        for (std::string line : c.errors) expected.push_back(LabelOf("fill", "ConstantOfShape") + line.substr(1));
        EXPECT_EQ(log.Errors(), expected);
        EXPECT_TRUE(mDnnModel.operators.empty());
    }
}

// The node has two run-time inputs and no value attribute; the conversion is refused on the input
// count alone.
TEST_F(CvtOnnxConstantTest, ConstantOfShapeNeedsExactlyOneInput) {
    GraphBuilder g;
    g.Input("x", {2});
    g.Input("x2", {2});
    g.Node("ConstantOfShape", {"x", "x2"}, {"y"}, "fill");
    g.Output("y");
    ASSERT_TRUE(Prepare(g));
    AllLogLines log;
    EXPECT_FALSE(Convert("fill"));
    EXPECT_EQ(log.Errors(), (Names{LabelOf("fill", "ConstantOfShape") + ": Number of input tensors MUST <= 1"}));
}

// Dropout: the ratio strictly between 0 and 1; only the data input and the
// first output are mapped.
TEST_F(CvtOnnxConstantTest, Dropout) {
    struct Case {
        const char* what;
        float ratio; // NaN: no attribute
        Names inputs;
        Names outputs;
        bool converts;
        float expected;
        Names errors;
    };
    // NaN marks "no ratio attribute". It is checked with isnan because NaN compares unequal to
    // itself.
    const float none = std::nanf("");
    // An absent ratio gives 0.5. Both 0 and 1 are refused, so the interval is open at both ends. A
    // second input "r", which would carry the ratio at run time, is refused on the input count.
    const Case cases[] = {
        {"default ratio", none, {"x"}, {"y"}, true, 0.5f, {}},
        {"ratio 0.25 and a mask output", 0.25f, {"x"}, {"y", "mask"}, true, 0.25f, {}},
        {"ratio 0", 0.0f, {"x"}, {"y"}, false, 0, {"@: dropoutRatio MUST in (0, 1)"}},
        {"ratio 1", 1.0f, {"x"}, {"y"}, false, 0, {"@: dropoutRatio MUST in (0, 1)"}},
        {"ratio as a run-time input", none, {"x", "r"}, {"y"}, false, 0, {"@: Number of input tensors MUST == 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        g.Input("x", {1, 4});
        // "r" is declared as a graph input in every case, but it is wired to the node only in the
        // last one.
        g.Input("r", {});
        onnx::NodeProto* node = g.Node("Dropout", c.inputs, c.outputs, "drop");
        if (!std::isnan(c.ratio)) AttrFloat(node, "ratio", c.ratio);
        g.Output("y");
        ASSERT_TRUE(Prepare(g, 12));
        AllLogLines log;
        EXPECT_EQ(Convert("drop"), c.converts);
        Names expected;
        for (std::string line : c.errors) expected.push_back(LabelOf("drop", "Dropout") + line.substr(1));
        EXPECT_EQ(log.Errors(), expected);
        // Refused cases stop after the log check, so no record is read for them.
        if (!c.converts) continue;
        const dnn::DnnOperator& op = LastOperator();
        EXPECT_EQ(op.kind, dnn::OperatorKindDropout);
        EXPECT_EQ(op.params.DropoutParams.dropoutRatio, c.expected);
        EXPECT_EQ(op.params.DropoutParams.scaleTrain, 1);
        EXPECT_EQ(op.inputs, Indices({"x"}));
        // The mask output of the second case is not mapped; only "y" appears among the outputs.
        EXPECT_EQ(op.outputs, Indices({"y"}));
        EXPECT_TRUE(op.weights.empty());
    }
}

// In verbose mode Dropout lists its ratio and the scaling flag; quiet, it
// lists nothing.
TEST_F(CvtOnnxConstantTest, DropoutVerboseListing) {
    // Converts the same node once quietly and once verbosely. ConvertNode takes the verbose flag
    // directly, so the name-based Convert helper is bypassed here.
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose);
        GraphBuilder g;
        g.Input("x", {1, 4});
        AttrFloat(g.Node("Dropout", {"x"}, {"y"}, "drop"), "ratio", 0.25f);
        g.Output("y");
        ASSERT_TRUE(Prepare(g, 11));
        mDnnModel = dnn::DnnModel();
        AllLogLines log;
        ASSERT_TRUE(ConvertNode(NodeIndex("drop"), verbose));
        const Names& lines = log.At(KvLogging::LogSeverityVerbose);
        // The last four verbose lines, with a blank line before each of the two listed values.
        const Names tail = {" ", "    dropoutRatio = 0.25", " ", "    scaleTrain   = 1"};
        if (!verbose) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_GE(lines.size(), tail.size());
        // Only the tail is fixed; any earlier verbose lines of the listing may be anything.
        EXPECT_EQ(Names(lines.end() - tail.size(), lines.end()), tail);
    }
}

} // namespace cvt_onnx_constant_test
} // namespace test
} // namespace onnxtokova
} // namespace kova
