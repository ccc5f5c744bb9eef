// Indexing, concatenation, padding, shape, slice and split converters: the
// record, read-write inputs and weights each node becomes, their refusals,
// and, for Flatten, the emitted operators' output shape against NumPy.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "CvtOnnxTestUtil.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"
#include "OnnxPrepTestUtil.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxSliceSplit.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace cvt_onnx_shape_ops_test {

// Slice bounds past 32 bits are expected to saturate to these limits.
constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kIntMin = std::numeric_limits<int>::min();

using Ints = std::vector<int>;

// Copies the used entries of a SizeLimitedArray into a std::vector, so EXPECT_EQ can compare them
// with Ints and print both on failure.
template<typename T, int N>
std::vector<T> ToVector(const SizeLimitedArray<T, int, N>& array) {
    return std::vector<T>(array.begin(), array.end());
}

class CvtOnnxShapeOpsTest : public ConverterTest {
protected:
    // Prepares the graph and gives the model one fp32 read-write operand per
    // read-write tensor, as the conversion does before any converter runs.
    // With `inputShapes` the model inputs carry their declared shapes, as
    // they do in the conversion.
    bool PrepareModel(GraphBuilder& g, int opset = 13, bool inputShapes = false) {
        // Prepare fills mModel, whose read-write tensor names and declared inputs the loop below
        // reads, so it must run first.
        if (!Prepare(g, opset)) return false;
        // Clears what an earlier call in the same test added, so each case starts from an empty
        // model.
        mDnnModel = dnn::DnnModel();
        mWeightIndices.clear();
        for (const std::string& name : mModel->mRWTensorNames) {
            dnn::DnnReadWriteOperand operand;
            operand.name = name;
            const auto declared = mModel->mModelInputParams.find(name);
            // The declared shape is copied before the data kind is set, so every operand ends up
            // fp32 whatever its declaration carried.
            if (inputShapes && declared != mModel->mModelInputParams.end()) operand.tensorParams = declared->second;
            operand.tensorParams.dataKind = StorageDataKindFloat32;
            // AddOperand reports failure with a negative index; preparation then fails as a whole.
            if (mDnnModel.AddOperand(operand) < 0) return false;
        }
        return true;
    }
    // One node of `opType` over `inputs` (x is a [2, 3, 4, 5] model input,
    // s a run-time tensor computed from it) to y.
    onnx::NodeProto* OneNode(GraphBuilder& g, const std::string& opType, const Names& inputs,
                             const Names& outputs = {"y"}) {
        g.Input("x", {2, 3, 4, 5});
        // s comes from a Shape node, so it is a computed tensor rather than a constant; tests pass
        // it wherever a run-time input is wanted.
        g.Node("Shape", {"x"}, {"s"}, "shape");
        onnx::NodeProto* node = g.Node(opType, inputs, outputs, "node");
        // Every output is made a graph output, so each one is a read-write tensor with an operand.
        for (const auto& output : outputs) g.Output(output);
        return node;
    }
    // The node under test is node 1 (node 0 is the Shape that makes s).
    bool ConvertTested(bool verbose = false) { return ConvertNode(1, verbose); }
};

// ---- Gather, GatherElements, ScatterND, DepthToSpace, SpaceToDepth

TEST_F(CvtOnnxShapeOpsTest, GatherIndicesAreAWeightOrAnInput) {
    // Each op is run with constant indices and with computed ones: constant indices become the
    // single weight, named idx, while computed ones become the operator's second input and set
    // useDynamicIndices.
    for (const char* opType : {"Gather", "GatherElements"}) {
        for (const bool constant : {true, false}) {
            SCOPED_TRACE(std::string(opType) + (constant ? " constant" : " run-time"));
            GraphBuilder g;
            g.Int64Init("idx", {0, 2}, {2});
            onnx::NodeProto* node = OneNode(g, opType, {"x", constant ? "idx" : "s"});
            // -8 is the lowest axis accepted ([-8, 8)); it is stored unchanged, not normalised
            // against x's rank.
            AttrInt(node, "axis", -8);
            ASSERT_TRUE(PrepareModel(g));
            ASSERT_TRUE(ConvertTested());
            const dnn::DnnOperator& op = LastOperator();
            const int axis =
                op.kind == dnn::OperatorKindGather ? op.params.GatherParams.axis : op.params.GatherElementsParams.axis;
            const int dynamic = op.kind == dnn::OperatorKindGather ? op.params.GatherParams.useDynamicIndices
                                                                   : op.params.GatherElementsParams.useDynamicIndices;
            EXPECT_EQ(axis, -8);
            EXPECT_EQ(dynamic, constant ? 0 : 1);
            EXPECT_EQ(op.inputs, constant ? Indices({"x"}) : Indices({"x", "s"}));
            ASSERT_EQ(op.weights.size(), constant ? 1u : 0u);
            if (constant) {
                EXPECT_EQ(mDnnModel.readOnlyOperands.at(op.weights[0]).name, "idx");
            }
        }
    }
}

TEST_F(CvtOnnxShapeOpsTest, IndexingRefusals) {
    struct Case {
        const char* what;
        const char* opType;
        Names inputs;
        long long axis; // not set when 99
        Names errors;
    };
    const Case cases[] = {
        {"axis -9", "Gather", {"x", "idx"}, -9, {"Node[1]_Op_Gather: axis MUST in [-8, 8)"}},
        {"axis 8 before the count", "GatherElements", {"x"}, 8, {"Node[1]_Op_GatherElements: axis MUST in [-8, 8)"}},
        {"one input", "Gather", {"x"}, 99, {"Node[1]_Op_Gather: Number of ONNX input should be 2, rather than: 1"}},
        {"ScatterND of two",
         "ScatterND",
         {"x", "idx"},
         99,
         {"Node[1]_Op_ScatterND: Number of input tensors MUST == 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        // The idx initialiser is added in every case, but only the cases that list it as an input
        // use it.
        g.Int64Init("idx", {0}, {1});
        onnx::NodeProto* node = OneNode(g, c.opType, c.inputs);
        if (c.axis != 99) AttrInt(node, "axis", c.axis);
        ASSERT_TRUE(PrepareModel(g));
        AllLogLines log;
        EXPECT_FALSE(ConvertTested());
        EXPECT_EQ(log.Errors(), c.errors);
        EXPECT_TRUE(mDnnModel.operators.empty());
    }
}

TEST_F(CvtOnnxShapeOpsTest, ScatterNDReduction) {
    struct Case {
        const char* reduction; // null: no attribute
        int kind;              // -1: refused
    };
    // Reduction names are matched exactly: "Add" is refused while "add" converts, and an absent
    // attribute converts as none.
    const Case cases[] = {{nullptr, dnn::ReduceKindNone},
                          {"none", dnn::ReduceKindNone},
                          {"add", dnn::ReduceKindSum},
                          {"mul", dnn::ReduceKindProd},
                          {"max", -1},
                          {"Add", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reduction ? c.reduction : "(none)");
        GraphBuilder g;
        g.Int64Init("idx", {0}, {1, 1});
        // 60 ones fill the (1, 3, 4, 5) updates tensor, since 3 × 4 × 5 = 60.
        g.FloatInit("upd", std::vector<float>(60, 1.0f), {1, 3, 4, 5});
        onnx::NodeProto* node = OneNode(g, "ScatterND", {"x", "idx", "upd"});
        if (c.reduction) AttrString(node, "reduction", c.reduction);
        ASSERT_TRUE(PrepareModel(g));
        AllLogLines log;
        // Success is expected exactly when the case has a kind; a refused reduction logs one error
        // naming the value.
        ASSERT_EQ(ConvertTested(), c.kind >= 0);
        if (c.kind < 0) {
            EXPECT_EQ(log.Errors(),
                      Names{std::string("Node[1]_Op_ScatterND: Unsupport reduction type: ") + c.reduction});
            continue;
        }
        // Constants are read-write inputs too.
        EXPECT_EQ(LastOperator().inputs, Indices({"x", "idx", "upd"}));
        EXPECT_EQ(LastOperator().params.ScatterNDParams.reductionKind, c.kind);
    }
}

TEST_F(CvtOnnxShapeOpsTest, DepthToSpaceAndSpaceToDepth) {
    struct Case {
        const char* opType;
        long long blockSize; // 0: no attribute
        const char* mode;    // null: no attribute
        bool converts;
        int kind;
    };
    // Modes are matched exactly ("dcr" is refused), and a missing or zero blocksize refuses both
    // ops; all of these refusals log no error.
    const Case cases[] = {
        {"DepthToSpace", 2, "CRD", true, dnn::DepthToSpaceKindCRD},
        {"DepthToSpace", 3, "DCR", true, dnn::DepthToSpaceKindDCR},
        {"DepthToSpace", 2, nullptr, false, 0}, // ONNX's default DCR is not assumed
        {"DepthToSpace", 2, "dcr", false, 0},
        {"DepthToSpace", 0, "DCR", false, 0},
        {"SpaceToDepth", 2, nullptr, true, 0},
        {"SpaceToDepth", 0, nullptr, false, 0},
    };
    const dnn::DnnPhyscLayout nchw(6, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.opType) + " " + std::to_string(c.blockSize) + " " + (c.mode ? c.mode : "-"));
        GraphBuilder g;
        onnx::NodeProto* node = OneNode(g, c.opType, {"x"});
        if (c.blockSize) AttrInt(node, "blocksize", c.blockSize);
        if (c.mode) AttrString(node, "mode", c.mode);
        ASSERT_TRUE(PrepareModel(g));
        AllLogLines log;
        // The verbose flag makes the converter write its parameter listing, which the SpaceToDepth
        // branch checks.
        ASSERT_EQ(ConvertTested(true), c.converts);
        EXPECT_TRUE(log.Errors().empty()); // these refusals are silent
        if (!c.converts) continue;
        const dnn::DnnOperator& op = LastOperator();
        EXPECT_EQ(op.inLayouts, std::vector<dnn::DnnPhyscLayout>{nchw});
        EXPECT_EQ(op.outLayouts, std::vector<dnn::DnnPhyscLayout>{nchw});
        EXPECT_EQ(op.physcLayout, nchw);
        const Names& verbose = log.At(KvLogging::LogSeverityVerbose);
        if (op.kind == dnn::OperatorKindDepthToSpace) {
            EXPECT_EQ(op.params.DepthToSpaceParams.blockSize, c.blockSize);
            EXPECT_EQ(op.params.DepthToSpaceParams.depthToSpaceKind, c.kind);
        } else {
            EXPECT_EQ(op.params.SpaceToDepthParams.blockSize, c.blockSize);
            ASSERT_GE(verbose.size(), 3u);
            // The listing ends with the block size, 2 here, between two single-space lines.
            EXPECT_EQ(Names(verbose.end() - 3, verbose.end()), (Names{" ", "    blockSize = 2", " "}));
        }
    }
}

// ---- Concat and Pad

TEST_F(CvtOnnxShapeOpsTest, Concat) {
    struct Case {
        Names inputs;
        long long axis; // 99: no attribute
        Names errors;
    };
    // The first case mixes the constant c with x along axis -1; the axis is stored as given,
    // without adding the rank.
    const Case cases[] = {
        {{"x", "c", "x"}, -1, {}},
        {{"x"}, 0, {}},
        {{"x", "x"}, 99, {"Node[1]_Op_Concat: Concat MUST has attribute axis"}},
        {{"x", "x"}, 8, {"Node[1]_Op_Concat: axis MUST in [-8, 8)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputs.size());
        GraphBuilder g;
        // c has shape (2, 3, 4, 1), 24 zeros, so it matches x on every axis but the last.
        g.FloatInit("c", std::vector<float>(24, 0.0f), {2, 3, 4, 1});
        onnx::NodeProto* node = OneNode(g, "Concat", c.inputs);
        if (c.axis != 99) AttrInt(node, "axis", c.axis);
        ASSERT_TRUE(PrepareModel(g));
        AllLogLines log;
        ASSERT_EQ(ConvertTested(), c.errors.empty());
        EXPECT_EQ(log.Errors(), c.errors);
        if (!c.errors.empty()) continue;
        // The constant c stays a read-write input rather than becoming a weight.
        EXPECT_EQ(LastOperator().inputs, Indices(c.inputs)); // the constant too
        EXPECT_EQ(LastOperator().params.ConcatParams.axis, c.axis);
    }
}

TEST_F(CvtOnnxShapeOpsTest, PadForms) {
    struct Case {
        const char* what;
        Names inputs;
        std::vector<long long> padsAttribute; // used when inputs has one entry
        bool dynamicPads;
        std::vector<long long> padsB, padsE;
        int constantKind;
        float floatValue;
        long long intValue;
        Names operatorInputs;
    };
    // pads are split into halves, begins then ends: p4 (1, 2, 3, 4) gives begins (1, 2) and ends
    // (3, 4). With seven values, three go to each half and the seventh is dropped.
    const Case cases[] = {
        {"attribute form", {"x"}, {0, 0, 1, 1, 0, 0, 1, 1}, false, {0, 0, 1, 1}, {0, 0, 1, 1}, 0, 0.0f, 0, {"x"}},
        {"constant pads, no fill value", {"x", "p4"}, {}, false, {1, 2}, {3, 4}, 11, 0.0f, 0, {"x"}},
        {"seven pads values drop the last", {"x", "p7"}, {}, false, {1, 2, 3}, {4, 5, 6}, 11, 0.0f, 0, {"x"}},
        {"pads from a computed tensor", {"x", "s"}, {}, true, {}, {}, 11, 0.0f, 0, {"x", "s"}},
        {"u8 fill", {"x", "p4", "u8"}, {}, false, {1, 2}, {3, 4}, 2, 0.0f, 200, {"x"}},
        {"s8 fill", {"x", "p4", "s8"}, {}, false, {1, 2}, {3, 4}, 6, 0.0f, -1, {"x"}},
        {"fp16 fill", {"x", "p4", "f16"}, {}, false, {1, 2}, {3, 4}, 10, 1.5f, 0, {"x"}},
        // The fill value is converted rather than replaced by 0.
        {"fp64 fill", {"x", "p4", "f64"}, {}, false, {1, 2}, {3, 4}, 12, 2.5f, 0, {"x"}},
        {"u64 fill", {"x", "p4", "u64"}, {}, false, {1, 2}, {3, 4}, 5, 0.0f, 7, {"x"}},
        // A four-input node without axes still reads its fill value.
        {"opset-18 form without axes", {"x", "p4", "u8", ""}, {}, false, {1, 2}, {3, 4}, 2, 0.0f, 200, {"x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        g.Int64Init("p4", {1, 2, 3, 4}, {4});
        g.Int64Init("p7", {1, 2, 3, 4, 5, 6, 7}, {7});
        g.ByteInit("u8", onnx::TensorProto::UINT8, {200});
        // The byte 255 read as a signed 8-bit value is -1, the s8 case's expected intConstant.
        g.ByteInit("s8", onnx::TensorProto::INT8, {255});
        RawInit<uint16_t>(g, "f16", onnx::TensorProto::FLOAT16, {0x3e00});
        RawInit<double>(g, "f64", onnx::TensorProto::DOUBLE, {2.5});
        RawInit<uint64_t>(g, "u64", onnx::TensorProto::UINT64, {7});
        onnx::NodeProto* node = OneNode(g, "Pad", c.inputs);
        if (c.inputs.size() == 1) AttrInts(node, "pads", c.padsAttribute);
        // The attribute form needs opset 10; the input forms are prepared at opset 13.
        ASSERT_TRUE(PrepareModel(g, c.inputs.size() == 1 ? 10 : 13));
        AllLogLines log;
        ASSERT_TRUE(ConvertTested());
        EXPECT_TRUE(log.Errors().empty());
        const dnn::DnnOperator& op = LastOperator();
        const dnn::DnnOpPadParams& p = op.params.PadParams;
        EXPECT_EQ(p.boundaryMode, dnn::PadBoundaryModeConstant);
        EXPECT_EQ(p.useDynamicPads, c.dynamicPads ? 1 : 0);
        // A fill value is never taken at run time here; constant fills are folded into
        // floatConstant or intConstant by their type.
        EXPECT_EQ(p.useDynamicConstant, 0);
        // Only pads computed at run time set shapeCalcMode; the computed s then follows x as the
        // second input.
        EXPECT_EQ(op.shapeCalcMode, c.dynamicPads ? 1 : 0);
        EXPECT_EQ(ToVector(p.padsB), c.padsB);
        EXPECT_EQ(ToVector(p.padsE), c.padsE);
        EXPECT_EQ(p.constantDataKind, c.constantKind);
        EXPECT_EQ(p.floatConstant, c.floatValue);
        EXPECT_EQ(p.intConstant, c.intValue);
        EXPECT_EQ(op.inputs, Indices(c.operatorInputs));
        EXPECT_TRUE(op.weights.empty());
    }
}

TEST_F(CvtOnnxShapeOpsTest, PadModesAndRefusals) {
    struct Case {
        const char* what;
        Names inputs;
        const char* mode;
        std::vector<long long> padsAttribute;
        int boundary; // -1: refused
        Names errors;
    };
    // Mode names are matched exactly ("Reflect" is refused), and only int64 pads are read. The
    // limit is 16 values, 8 begin and end pairs, whether the pads come from the attribute or from
    // a constant.
    const Case cases[] = {
        {"edge", {"x", "p4"}, "edge", {}, dnn::PadBoundaryModeEdge, {}},
        {"reflect", {"x", "p4"}, "reflect", {}, dnn::PadBoundaryModeReflect, {}},
        {"wrap", {"x", "p4"}, "wrap", {}, -1, {"Node[1]_Op_Pad: Unsupported pad mode: wrap"}},
        {"Reflect", {"x", "p4"}, "Reflect", {}, -1, {"Node[1]_Op_Pad: Unsupported pad mode: Reflect"}},
        {"s32 pads", {"x", "p32"}, nullptr, {}, -1, {"Node[1]_Op_Pad: Pad input data type must be Int64"}},
        {"pads left out", {"x", "", "u8"}, nullptr, {}, -1, {"Node[1]_Op_Pad: Illegal number of input tensors"}},
        {"one input, no attribute", {"x"}, nullptr, {}, -1, {"Node[1]_Op_Pad: Illegal number of input tensors"}},
        {"seven attribute values", {"x"}, nullptr, {1, 1, 1, 1, 1, 1, 1}, -1, {"Node[1]_Op_Pad: Illegal pad size"}},
        // Longer than the record's 8 pairs: refused, never written past it.
        {"nine pairs of attribute values",
         {"x"},
         nullptr,
         std::vector<long long>(18, 1),
         -1,
         {"Node[1]_Op_Pad: pads has 18 values, at most 16 are supported"}},
        {"nine pairs in a constant",
         {"x", "p18"},
         nullptr,
         {},
         -1,
         {"Node[1]_Op_Pad: pads has 18 values, at most 16 are supported"}},
        // Pads on the given axes only: the operator pads every axis in turn.
        {"axes input",
         {"x", "p4", "", "axes"},
         nullptr,
         {},
         -1,
         {"Node[1]_Op_Pad: the axes input of Pad is not supported"}},
        {"u64 fill past int64",
         {"x", "p4", "u64big"},
         nullptr,
         {},
         -1,
         {"Node[1]_Op_Pad: padding constant 18446744073709551615 does not fit a signed 64-bit value"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        g.Int64Init("p4", {1, 2, 3, 4}, {4});
        g.Int64Init("p18", std::vector<int64_t>(18, 1), {18});
        g.Int64Init("axes", {1, 2}, {2});
        g.ByteInit("u8", onnx::TensorProto::UINT8, {200});
        RawInit<int32_t>(g, "p32", onnx::TensorProto::INT32, {1, 2, 3, 4}, {4});
        RawInit<uint64_t>(g, "u64big", onnx::TensorProto::UINT64, {~0ull});
        onnx::NodeProto* node = OneNode(g, "Pad", c.inputs);
        if (c.mode) AttrString(node, "mode", c.mode);
        if (!c.padsAttribute.empty()) AttrInts(node, "pads", c.padsAttribute);
        // One-input cases need the opset-10 attribute form; the rest are prepared at 18 so the
        // axes input exists.
        ASSERT_TRUE(PrepareModel(g, c.inputs.size() == 1 ? 10 : 18));
        AllLogLines log;
        ASSERT_EQ(ConvertTested(), c.boundary >= 0);
        EXPECT_EQ(log.Errors(), c.errors);
        if (c.boundary >= 0) {
            EXPECT_EQ(LastOperator().params.PadParams.boundaryMode, c.boundary);
        }
    }
}

// ---- Reshape, Flatten, Squeeze, Unsqueeze, Transpose, Expand, Tile, Shape, Range

TEST_F(CvtOnnxShapeOpsTest, ReshapeForms) {
    struct Case {
        const char* what;
        int opset;
        Names inputs;
        std::vector<long long> shapeAttribute; // set when not empty
        long long allowZero;                   // -1: not set
        bool dynamic;
        Ints shape;
    };
    // The entries are stored exactly as given: 0 and -1 are not resolved against x's shape. A
    // constant shape is folded into the parameters, never kept as a weight.
    const Case cases[] = {
        {"constant (0, -1)", 13, {"x", "s2"}, {}, -1, false, {0, -1}},
        {"allowzero without a 0 entry", 14, {"x", "s3"}, {}, 1, false, {4, -1, 10}},
        {"computed shape", 13, {"x", "s"}, {}, -1, true, {}},
        {"attribute form", 4, {"x"}, {6, 20}, -1, false, {6, 20}},
        {"no opset entry reads the input form", 0, {"x", "s2"}, {}, -1, false, {0, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        g.Int64Init("s2", {0, -1}, {2});
        g.Int64Init("s3", {4, -1, 10}, {3});
        onnx::NodeProto* node = OneNode(g, "Reshape", c.inputs);
        if (!c.shapeAttribute.empty()) AttrInts(node, "shape", c.shapeAttribute);
        if (c.allowZero >= 0) AttrInt(node, "allowzero", c.allowZero);
        ASSERT_TRUE(PrepareModel(g, c.opset));
        ASSERT_TRUE(ConvertTested());
        const dnn::DnnOperator& op = LastOperator();
        const dnn::DnnOpReshapeParams& p = op.params.ReshapeParams;
        EXPECT_EQ(op.inputs, c.dynamic ? Indices({"x", "s"}) : Indices({"x"}));
        EXPECT_TRUE(op.weights.empty());
        EXPECT_EQ(p.useOrders, 0);
        // A computed shape leaves shapeOrOrders empty and sets both the dynamic flag and
        // shapeCalcMode.
        EXPECT_EQ(p.useDynamicShapeOrOrders, c.dynamic ? 1 : 0);
        EXPECT_EQ(op.shapeCalcMode, c.dynamic ? 1 : 0);
        EXPECT_EQ(ToVector(p.shapeOrOrders), c.shape);
    }
}

// Refusals of the list converters: each with its message, or none where
// the refusal is silent; nothing reaches the model.
TEST_F(CvtOnnxShapeOpsTest, ShapeOpRefusals) {
    struct Case {
        const char* what;
        const char* opType;
        int opset;
        Names inputs;
        const char* attribute; // name of an int list attribute, or null
        std::vector<long long> values;
        Names errors;
    };
    const Case cases[] = {
        {"Reshape opset 4, two inputs",
         "Reshape",
         4,
         {"x", "s2"},
         nullptr,
         {},
         {"Node[1]_Op_Reshape: Number of ONNX input should be 1, rather than: 2"}},
        {"Reshape opset 4 without shape",
         "Reshape",
         4,
         {"x"},
         nullptr,
         {},
         {"Node[1]_Op_Reshape: MUST have attribute: shape"}},
        {"Reshape opset 13, one input",
         "Reshape",
         13,
         {"x"},
         nullptr,
         {},
         {"Node[1]_Op_Reshape: Number of ONNX input should be 2, rather than: 1"}},
        {"Reshape int32 shape",
         "Reshape",
         13,
         {"x", "i32"},
         nullptr,
         {},
         {"Node[1]_Op_Reshape: Shape data type error"}},
        {"Reshape shape [1, 4]", "Reshape", 13, {"x", "s14"}, nullptr, {}, {}},
        {"Reshape nine entries",
         "Reshape",
         13,
         {"x", "s9"},
         nullptr,
         {},
         {"Node[1]_Op_Reshape: shape has 9 values, at most 8 are supported"}},
        {"Reshape nine attribute entries",
         "Reshape",
         4,
         {"x"},
         "shape",
         std::vector<long long>(9, 1),
         {"Node[1]_Op_Reshape: shape has 9 values, at most 8 are supported"}},
        {"Squeeze opset 11, two inputs",
         "Squeeze",
         11,
         {"x", "a1"},
         nullptr,
         {},
         {"Node[1]_Op_Squeeze: Number of ONNX input should be 1, rather than: 2"}},
        {"Squeeze int32 axes", "Squeeze", 13, {"x", "i32"}, nullptr, {}, {"Node[1]_Op_Squeeze: shape data type error"}},
        {"Squeeze axis past 32 bits", "Squeeze", 13, {"x", "big"}, nullptr, {}, {}},
        {"Squeeze nine constant axes",
         "Squeeze",
         13,
         {"x", "s9"},
         nullptr,
         {},
         {"Node[1]_Op_Squeeze: axes has 9 values, at most 8 are supported"}},
        {"Squeeze nine attribute axes",
         "Squeeze",
         11,
         {"x"},
         "axes",
         std::vector<long long>(9, 0),
         {"Node[1]_Op_Squeeze: axes has 9 values, at most 8 are supported"}},
        {"Unsqueeze opset 11 without axes",
         "Unsqueeze",
         11,
         {"x"},
         nullptr,
         {},
         {"Node[1]_Op_Unsqueeze: MUST have attribute: axes"}},
        {"Unsqueeze nine axes",
         "Unsqueeze",
         11,
         {"x"},
         "axes",
         std::vector<long long>(9, 0),
         {"Node[1]_Op_Unsqueeze: Too many axes"}},
        {"Unsqueeze nine constant axes",
         "Unsqueeze",
         13,
         {"x", "s9"},
         nullptr,
         {},
         {"Node[1]_Op_Unsqueeze: Too many axes"}},
        {"Unsqueeze opset 13, one input",
         "Unsqueeze",
         13,
         {"x"},
         nullptr,
         {},
         {"Node[1]_Op_Unsqueeze: Number of ONNX input should be 2, rather than: 1"}},
        {"Transpose without perm", "Transpose", 13, {"x"}, nullptr, {}, {}},
        {"Transpose nine entries",
         "Transpose",
         13,
         {"x"},
         "perm",
         {0, 1, 2, 3, 4, 5, 6, 7, 8},
         {"Node[1]_Op_Transpose: perm has 9 values, at most 8 are supported"}},
        {"Expand int32 shape", "Expand", 13, {"x", "i32"}, nullptr, {}, {"Node[1]_Op_Expand: Shape data type error"}},
        {"Tile int32 repeats", "Tile", 13, {"x", "i32"}, nullptr, {}, {"Node[1]_Op_Tile: Repeats data type error"}},
        {"Tile of one input",
         "Tile",
         13,
         {"x"},
         nullptr,
         {},
         {"Node[1]_Op_Tile: Number of ONNX input should be 2, rather than: 1"}},
        {"Range of two", "Range", 13, {"x", "s"}, nullptr, {}, {"Node[1]_Op_Range: Number of input tensors MUST == 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        g.Int64Init("s2", {0, -1}, {2});
        g.Int64Init("s14", {1, 2, 3, 4}, {1, 4});
        g.Int64Init("s9", std::vector<int64_t>(9, 1), {9});
        g.Int64Init("a1", {0}, {1});
        g.Int64Init("big", {2147483648LL}, {1});
        RawInit<int32_t>(g, "i32", onnx::TensorProto::INT32, {1, 2}, {2});
        onnx::NodeProto* node = OneNode(g, c.opType, c.inputs);
        if (c.attribute) {
            // start and end take a single int value; every other attribute named by a case takes
            // the whole list.
            if (std::string(c.attribute) == "start" || std::string(c.attribute) == "end") {
                AttrInt(node, c.attribute, c.values[0]);
            } else {
                AttrInts(node, c.attribute, c.values);
            }
        }
        ASSERT_TRUE(PrepareModel(g, c.opset));
        AllLogLines log;
        // Every case is refused, with no operator added, whether or not an error is logged.
        EXPECT_FALSE(ConvertTested());
        EXPECT_EQ(log.Errors(), c.errors);
        EXPECT_TRUE(mDnnModel.operators.empty());
    }
}

// Reshape with allowzero 1 asks for an empty axis where a 0 stands; the
// operator would copy the input's size there instead.
TEST_F(CvtOnnxShapeOpsTest, ReshapeAllowZeroWithAZeroEntryIsRefused) {
    for (const bool constant : {true, false}) {
        GraphBuilder g;
        g.Int64Init("s3", {0, 4, -1}, {3});
        onnx::NodeProto* node = OneNode(g, "Reshape", {"x", constant ? "s3" : "s"});
        AttrInt(node, "allowzero", 1);
        ASSERT_TRUE(PrepareModel(g, 14));
        AllLogLines log;
        // The computed shape is refused whatever it would hold at run time, since its entries
        // cannot be checked at conversion.
        EXPECT_FALSE(ConvertTested());
        EXPECT_EQ(log.Errors(),
                  Names{constant
                            ? "Node[1]_Op_Reshape: allowzero = 1 with a 0 entry in the shape is not supported"
                            : "Node[1]_Op_Reshape: allowzero = 1 with a shape computed at run time is not supported"});
    }
}

// The emitted operators, run through the shape calculation, give ONNX's 2-D
// result for every axis; expected shapes from
// numpy.reshape(x, (prod(shape[:axis]), -1)).shape.
TEST_F(CvtOnnxShapeOpsTest, FlattenGivesOnnxsTwoDimensionalShape) {
    struct Case {
        Ints input;
        int axis; // 99: no attribute (1)
        Ints expected;
        // When set, PrepareModel copies x's declared shape into its operand, so the converter can
        // see the rank.
        bool rankKnown = false; // the input's declared shape reaches the converter
    };
    // A negative axis over an input of unknown rank takes the two-step form;
    // over a known rank it is counted from the end first, which alone gives
    // axis -rank its leading 1.
    const Case cases[] = {
        {{2, 3, 4, 5}, 0, {1, 120}},
        {{2, 3, 4, 5}, 1, {2, 60}},
        {{2, 3, 4, 5}, 99, {2, 60}},
        {{2, 3, 4, 5}, 2, {6, 20}},
        {{2, 3, 4, 5}, 3, {24, 5}},
        {{2, 3, 4, 5}, 4, {120, 1}},
        {{2, 3, 4, 5}, -1, {24, 5}},
        {{2, 3, 4, 5}, -2, {6, 20}},
        {{2, 3, 4, 5}, -3, {2, 60}},
        {{5}, 1, {5, 1}},
        {{3, 4}, 2, {12, 1}},
        {{7}, 0, {1, 7}},
        {{2, 3, 4, 5}, -4, {1, 120}, true},
        {{2, 3, 4, 5}, -2, {6, 20}, true},
        {{7}, -1, {1, 7}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.input) + " axis " + std::to_string(c.axis));
        GraphBuilder g;
        g.Input("x", std::vector<int64_t>(c.input.begin(), c.input.end()));
        onnx::NodeProto* node = g.Node("Flatten", {"x"}, {"y"}, "flat");
        g.Output("y");
        if (c.axis != 99) AttrInt(node, "axis", c.axis);
        ASSERT_TRUE(PrepareModel(g, 13, c.rankKnown));
        ASSERT_TRUE(ConvertNode(0));

        // The workspace is sized by the number of emitted operators, which is more than one in the
        // two-step form.
        dnn::DnnWorkspace workspace;
        ASSERT_TRUE(
            workspace.Initialize(mDnnModel.operators.size(), mDnnModel.readWriteOperands, mDnnModel.readOnlyOperands));
        // x's shape is set on the workspace operand, since the model operand may not carry it.
        workspace.RWOperand(Indices({"x"})[0])
            .tensorParams.logicShape.Set(static_cast<int>(c.input.size()), c.input.data());
        dnn::OpStats stats;
        dnn::DnnShapeCalculator calculator(workspace, &stats, false);
        // Operators are visited in emission order, so a Reshape reads the output the Flatten
        // before it computed.
        for (const dnn::DnnOperator& op : mDnnModel.operators) {
            ASSERT_TRUE(op.kind == dnn::OperatorKindFlatten || op.kind == dnn::OperatorKindReshape);
            ASSERT_TRUE(op.kind == dnn::OperatorKindFlatten ? calculator.VisitFlattenParams(op)
                                                            : calculator.VisitReshapeParams(op));
        }
        // Whatever the number of steps, the last operator writes y.
        EXPECT_EQ(LastOperator().outputs, Indices({"y"}));
        EXPECT_EQ(ToVector(workspace.RWOperand(Indices({"y"})[0]).tensorParams.logicShape), c.expected);
    }
}

// The operator each node becomes, run through the shape calculation on a
// [2, 3, 4, 5] input (a [1, 3, 1, 5] one for Squeeze), gives the shape
// NumPy gives for the same ONNX operation (x.reshape, np.squeeze,
// np.expand_dims, np.transpose, basic slicing).
TEST_F(CvtOnnxShapeOpsTest, EmittedOperatorsGiveNumPysShapes) {
    struct Case {
        const char* what;
        const char* opType;
        int opset;
        std::vector<std::pair<const char*, std::vector<long long>>> attributes;
        std::vector<std::pair<std::string, std::vector<int64_t>>> constants; // inputs after x, in order
        Ints expected;
    };
    // Slice bounds follow NumPy on [2, 3, 4, 5]: [1:3] on axis 0 of size 2 leaves 1, and [2:] on
    // axis 1 of size 3 leaves 1, giving (1, 1, 4, 5).
    const Case cases[] = {
        {"Slice [1:3, 2:] without axes",
         "Slice",
         13,
         {},
         {{"starts", {1, 2}}, {"ends", {3, 9223372036854775807LL}}},
         {1, 1, 4, 5}},
        {"Reshape (2, -1)", "Reshape", 13, {}, {{"shape", {2, -1}}}, {2, 60}},
        {"Reshape (2, 0, -1): 0 keeps the input size", "Reshape", 13, {}, {{"shape", {2, 0, -1}}}, {2, 3, 20}},
        {"Reshape attribute", "Reshape", 4, {{"shape", {2, -1}}}, {}, {2, 60}},
        {"Squeeze (0, 2)", "Squeeze", 11, {{"axes", {0, 2}}}, {}, {3, 5}},
        {"Squeeze all", "Squeeze", 11, {}, {}, {3, 5}},
        {"Squeeze input -2", "Squeeze", 13, {}, {{"axes", {-2}}}, {1, 3, 5}},
        {"Unsqueeze (0, 5)", "Unsqueeze", 11, {{"axes", {0, 5}}}, {}, {1, 2, 3, 4, 5, 1}},
        {"Unsqueeze input -1", "Unsqueeze", 13, {}, {{"axes", {-1}}}, {2, 3, 4, 5, 1}},
        {"Transpose (0, 2, 3, 1)", "Transpose", 13, {{"perm", {0, 2, 3, 1}}}, {}, {2, 4, 5, 3}},
        {"Slice [:, 1:3]", "Slice", 9, {{"starts", {1}}, {"ends", {3}}, {"axes", {1}}}, {}, {2, 2, 4, 5}},
        {"Slice [:, :, 1:-1]", "Slice", 9, {{"starts", {1}}, {"ends", {-1}}, {"axes", {2}}}, {}, {2, 3, 2, 5}},
        {"Slice [-1:] without axes",
         "Slice",
         9,
         {{"starts", {-1}}, {"ends", {9223372036854775807LL}}},
         {},
         {1, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool squeeze = std::string(c.opType) == "Squeeze";
        const Ints input = squeeze ? Ints{1, 3, 1, 5} : Ints{2, 3, 4, 5};
        GraphBuilder g;
        g.Input("x", std::vector<int64_t>(input.begin(), input.end()));
        Names inputs{"x"};
        for (const auto& constant : c.constants) {
            // Each constant is a 1-D int64 tensor appended after x in the listed order, so the
            // order in a case sets which slot it fills.
            g.Int64Init(constant.first, constant.second, {static_cast<int64_t>(constant.second.size())});
            inputs.push_back(constant.first);
        }
        onnx::NodeProto* node = g.Node(c.opType, inputs, {"y"}, "node");
        g.Output("y");
        for (const auto& attribute : c.attributes) AttrInts(node, attribute.first, attribute.second);
        ASSERT_TRUE(PrepareModel(g, c.opset));
        ASSERT_TRUE(ConvertNode(0));
        // These forms must give one operator, so a single visit below computes y.
        ASSERT_EQ(mDnnModel.operators.size(), 1u);
        const dnn::DnnOperator& op = LastOperator();

        dnn::DnnWorkspace workspace;
        // Only one operator slot is needed, as the assertion above guarantees.
        ASSERT_TRUE(workspace.Initialize(1, mDnnModel.readWriteOperands, mDnnModel.readOnlyOperands));
        workspace.RWOperand(Indices({"x"})[0])
            .tensorParams.logicShape.Set(static_cast<int>(input.size()), input.data());
        dnn::OpStats stats;
        dnn::DnnShapeCalculator calculator(workspace, &stats, false);
        bool calculated = false;
        switch (op.kind) {
        case dnn::OperatorKindReshape: calculated = calculator.VisitReshapeParams(op); break;
        case dnn::OperatorKindSqueeze: calculated = calculator.VisitSqueezeParams(op); break;
        case dnn::OperatorKindUnsqueeze: calculated = calculator.VisitUnsqueezeParams(op); break;
        case dnn::OperatorKindPermute: calculated = calculator.VisitPermuteParams(op); break;
        case dnn::OperatorKindSlice: calculated = calculator.VisitSliceParams(op); break;
        default: FAIL() << "unexpected operator kind " << op.kind;
        }
        ASSERT_TRUE(calculated);
        EXPECT_EQ(ToVector(workspace.RWOperand(Indices({"y"})[0]).tensorParams.logicShape), c.expected);
    }
}

TEST_F(CvtOnnxShapeOpsTest, FlattenAxisRangeAndListing) {
    GraphBuilder g;
    onnx::NodeProto* node = OneNode(g, "Flatten", {"x"});
    // Axis 8 is out of the [-8, 8) range; the same stored node is then edited and converted again
    // without preparing the graph again.
    AttrInt(node, "axis", 8);
    ASSERT_TRUE(PrepareModel(g));
    AllLogLines log;
    EXPECT_FALSE(ConvertTested());
    EXPECT_EQ(log.Errors(), Names{"Node[1]_Op_Flatten: startAxis MUST in [-8, 8)"});
    node = &mModel->mNodes.at(1);
    // The axis is the node's only attribute, so attribute 0 is it.
    node->mutable_attribute(0)->set_i(2);
    ASSERT_TRUE(ConvertTested(true));
    const Names& verbose = log.At(KvLogging::LogSeverityVerbose);
    // The listing shows the start axis as set and an end axis of 1, each after a single-space
    // line.
    const Names expected{" ", "    startAxis = 2", " ", "    endAxis = 1"};
    EXPECT_NE(std::search(verbose.begin(), verbose.end(), expected.begin(), expected.end()), verbose.end());
}

TEST_F(CvtOnnxShapeOpsTest, SqueezeAndUnsqueezeAxes) {
    struct Case {
        const char* what;
        const char* opType;
        int opset;
        Names inputs;
        std::vector<long long> axesAttribute; // set when not empty
        bool dynamic;
        Ints axes;
    };
    // Up to opset 11 the axes come from the attribute, and from opset 13 from the second input;
    // computed axes leave the list empty and set shapeCalcMode. Eight axes, the record's size, are
    // accepted.
    const Case cases[] = {
        {"Squeeze opset 11 without axes", "Squeeze", 11, {"x"}, {}, false, {}},
        {"Squeeze opset 11 axes", "Squeeze", 11, {"x"}, {0, -1}, false, {0, -1}},
        {"Squeeze opset 13 constant", "Squeeze", 13, {"x", "a2"}, {}, false, {1, 3}},
        {"Squeeze opset 13 computed", "Squeeze", 13, {"x", "s"}, {}, true, {}},
        {"Squeeze without opset, one input", "Squeeze", 0, {"x"}, {2}, false, {2}},
        {"Unsqueeze opset 11", "Unsqueeze", 11, {"x"}, {0, 4}, false, {0, 4}},
        {"Unsqueeze eight axes", "Unsqueeze", 11, {"x"}, {0, 1, 2, 3, 4, 5, 6, 7}, false, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"Unsqueeze opset 13 constant", "Unsqueeze", 13, {"x", "a2"}, {}, false, {1, 3}},
        {"Unsqueeze opset 13 computed", "Unsqueeze", 13, {"x", "s"}, {}, true, {}},
        {"Unsqueeze without opset", "Unsqueeze", 0, {"x", "a2"}, {}, false, {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        g.Int64Init("a2", {1, 3}, {2});
        onnx::NodeProto* node = OneNode(g, c.opType, c.inputs);
        if (!c.axesAttribute.empty()) AttrInts(node, "axes", c.axesAttribute);
        ASSERT_TRUE(PrepareModel(g, c.opset));
        ASSERT_TRUE(ConvertTested());
        const dnn::DnnOperator& op = LastOperator();
        const auto& axes =
            op.kind == dnn::OperatorKindSqueeze ? op.params.SqueezeParams.axes : op.params.UnsqueezeParams.axes;
        EXPECT_EQ(ToVector(axes), c.axes);
        EXPECT_EQ(op.shapeCalcMode, c.dynamic ? 1 : 0);
        EXPECT_EQ(op.inputs, c.dynamic ? Indices({"x", "s"}) : Indices({"x"}));
    }
}

TEST_F(CvtOnnxShapeOpsTest, TransposeBecomesPermute) {
    GraphBuilder g;
    onnx::NodeProto* node = OneNode(g, "Transpose", {"x"});
    AttrInts(node, "perm", {0, 2, 3, 1});
    ASSERT_TRUE(PrepareModel(g));
    AllLogLines log;
    ASSERT_TRUE(ConvertTested(true));
    EXPECT_EQ(LastOperator().kind, dnn::OperatorKindPermute);
    EXPECT_EQ(ToVector(LastOperator().params.PermuteParams.orders), (Ints{0, 2, 3, 1}));
    // The listing prints the order in parentheses, separated by comma and space.
    EXPECT_TRUE(log.Has(KvLogging::LogSeverityVerbose, "    order = (0, 2, 3, 1)"));
}

TEST_F(CvtOnnxShapeOpsTest, ExpandAndTileCarryTheirListAsAWeight) {
    // As with Gather, a constant list becomes the single weight, named list, while a computed one
    // becomes an input with shapeCalcMode 1.
    for (const char* opType : {"Expand", "Tile"}) {
        for (const bool constant : {true, false}) {
            SCOPED_TRACE(std::string(opType) + (constant ? " constant" : " computed"));
            GraphBuilder g;
            g.Int64Init("list", {1, 1, 1, 2}, {4});
            OneNode(g, opType, {"x", constant ? "list" : "s"});
            ASSERT_TRUE(PrepareModel(g));
            ASSERT_TRUE(ConvertTested());
            const dnn::DnnOperator& op = LastOperator();
            EXPECT_EQ(op.shapeCalcMode, constant ? 0 : 1);
            EXPECT_EQ(op.inputs, constant ? Indices({"x"}) : Indices({"x", "s"}));
            ASSERT_EQ(op.weights.size(), constant ? 1u : 0u);
            if (constant) {
                EXPECT_EQ(mDnnModel.readOnlyOperands.at(op.weights[0]).name, "list");
            }
        }
    }
}

TEST_F(CvtOnnxShapeOpsTest, ShapeAndRange) {
    GraphBuilder g;
    // start and delta are scalars; they stay read-write inputs of the Range.
    g.Int64Init("start", {0});
    g.Int64Init("delta", {1});
    g.Input("x", {2, 3});
    g.Node("Shape", {"x"}, {"s"}, "shape");
    // ReduceMax over the shape makes limit a computed value, so the Range's output size is only
    // known at run time.
    g.Node("ReduceMax", {"s"}, {"limit"}, "limit");
    g.Node("Range", {"start", "limit", "delta"}, {"r"}, "range");
    onnx::NodeProto* whole = g.Node("Shape", {"x"}, {"s2"}, "shape2");
    AttrInt(whole, "start", 0);
    g.Output("r");
    g.Output("s2");
    ASSERT_TRUE(PrepareModel(g, 15));
    ASSERT_TRUE(ConvertNode(0));
    EXPECT_EQ(LastOperator().params.ShapeParams.dstDataKind, StorageDataKindInt64);
    ASSERT_TRUE(ConvertNode(2));
    EXPECT_EQ(LastOperator().inputs, Indices({"start", "limit", "delta"})); // constants too
    EXPECT_EQ(LastOperator().shapeCalcMode, 1);
    // Node 3 has start 0 and no end, so it converts to a lone Shape operator with no Slice after
    // it.
    ASSERT_TRUE(ConvertNode(3)); // start 0 is the whole shape
    EXPECT_EQ(LastOperator().kind, dnn::OperatorKindShape);
}

// ONNX's Shape with start/end gives a slice of the dimensions: a Shape
// operator, then a Slice of its axis 0, whose length the shape calculation
// gives as Python's len(range(4)[start:end]) for a rank-4 input.
TEST_F(CvtOnnxShapeOpsTest, ShapeWithStartOrEndSlicesTheDimensions) {
    struct Case {
        long long start; // 0: no attribute
        long long end;   // 99: no attribute
        int expectedLength;
    };
    // Examples of Python slicing on four axes: -1: gives 1, -10: clamps to 0 and gives 4, 3:1
    // gives 0, and a start of 2^40 is past the end and gives 0. A start of 0 is written as no
    // attribute.
    const Case cases[] = {
        {1, 99, 3}, {-1, 99, 1}, {0, 2, 2}, {1, -1, 2}, {-10, 99, 4}, {0, 10, 4}, {3, 1, 0}, {1LL << 40, 99, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ":" + std::to_string(c.end));
        GraphBuilder g;
        g.Input("x", {2, 3, 4, 5});
        onnx::NodeProto* node = g.Node("Shape", {"x"}, {"y"}, "shape");
        if (c.start != 0) AttrInt(node, "start", c.start);
        if (c.end != 99) AttrInt(node, "end", c.end);
        g.Output("y");
        ASSERT_TRUE(PrepareModel(g, 15));
        ASSERT_TRUE(ConvertNode(0));
        // Even the 0:2 case, which has no start attribute, gives the two-operator form because end
        // is set.
        ASSERT_EQ(mDnnModel.operators.size(), 2u);
        const dnn::DnnOperator& shape = mDnnModel.operators[0];
        const dnn::DnnOperator& slice = mDnnModel.operators[1];
        ASSERT_EQ(shape.kind, dnn::OperatorKindShape);
        ASSERT_EQ(slice.kind, dnn::OperatorKindSlice);
        EXPECT_EQ(shape.inputs, Indices({"x"}));
        EXPECT_EQ(slice.inputs, shape.outputs);
        EXPECT_EQ(slice.outputs, Indices({"y"}));

        dnn::DnnWorkspace workspace;
        ASSERT_TRUE(
            workspace.Initialize(mDnnModel.operators.size(), mDnnModel.readWriteOperands, mDnnModel.readOnlyOperands));
        const int dims[] = {2, 3, 4, 5};
        workspace.RWOperand(Indices({"x"})[0]).tensorParams.logicShape.Set(4, dims);
        dnn::OpStats stats;
        dnn::DnnShapeCalculator calculator(workspace, &stats, false);
        // Shape must be visited first: the Slice reads the length of its output.
        ASSERT_TRUE(calculator.VisitShapeParams(shape));
        ASSERT_TRUE(calculator.VisitSliceParams(slice));
        EXPECT_EQ(ToVector(workspace.RWOperand(Indices({"y"})[0]).tensorParams.logicShape), Ints{c.expectedLength});
    }
}

// ---- Slice and Split

TEST_F(CvtOnnxShapeOpsTest, SliceInputForm) {
    struct Case {
        const char* what;
        Names inputs;
        // One flag each for starts, ends, axes and steps, set when that list is read at run time
        // from an input.
        Ints flags; // starts, ends, axes, steps
        Ints starts, ends, axes, steps;
        Names operatorInputs;
    };
    // Every input-form Slice gets shapeCalcMode 1, even when all its lists are constants.
    const Case cases[] = {
        {"constant starts, open end, axes", {"x", "zero", "open", "one"}, {0, 0, 0, 0}, {0}, {kIntMax}, {1}, {}, {"x"}},
        {"computed starts", {"x", "s", "open"}, {1, 0, 0, 0}, {}, {kIntMax}, {}, {}, {"x", "s"}},
        {"int32 steps", {"x", "zero", "open", "one", "minus1"}, {0, 0, 0, 0}, {0}, {kIntMax}, {1}, {-1}, {"x"}},
        {"values past 32 bits saturate",
         {"x", "lowest", "four2_32"},
         {0, 0, 0, 0},
         {kIntMin},
         {kIntMax},
         {0}, // ONNX's default axes 0..len(starts)-1
         {},
         {"x"}},
        // An input left out by an empty name is absent, not an input.
        {"axes left out, steps given", {"x", "zero", "open", "", "two"}, {0, 0, 0, 0}, {0}, {kIntMax}, {0}, {2}, {"x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        g.Int64Init("zero", {0}, {1});
        g.Int64Init("one", {1}, {1});
        g.Int64Init("two", {2}, {1});
        // The largest int64 end stands for slicing to the end of the axis; it becomes kIntMax.
        g.Int64Init("open", {std::numeric_limits<int64_t>::max()}, {1});
        g.Int64Init("lowest", {std::numeric_limits<int64_t>::min()}, {1});
        g.Int64Init("four2_32", {4294967296LL}, {1});
        RawInit<int32_t>(g, "minus1", onnx::TensorProto::INT32, {-1}, {1});
        OneNode(g, "Slice", c.inputs);
        ASSERT_TRUE(PrepareModel(g));
        AllLogLines log;
        ASSERT_TRUE(ConvertTested(true));
        const dnn::DnnOperator& op = LastOperator();
        const dnn::DnnOpSliceParams& p = op.params.SliceParams;
        EXPECT_EQ((Ints{p.startsIsInput, p.endsIsInput, p.axesIsInput, p.stepsIsInput}), c.flags);
        EXPECT_EQ(ToVector(p.starts), c.starts);
        EXPECT_EQ(ToVector(p.ends), c.ends);
        EXPECT_EQ(ToVector(p.axes), c.axes);
        EXPECT_EQ(ToVector(p.steps), c.steps);
        EXPECT_EQ(op.shapeCalcMode, 1);
        EXPECT_EQ(op.inputs, Indices(c.operatorInputs));
        EXPECT_TRUE(op.weights.empty());
        // An info line names the node's third input, the ends tensor.
        EXPECT_TRUE(log.Has(KvLogging::LogSeverityInfo, "Slice_input[2] = " + c.inputs[2]));
    }
}

TEST_F(CvtOnnxShapeOpsTest, SliceAttributeForm) {
    GraphBuilder g;
    onnx::NodeProto* node = OneNode(g, "Slice", {"x"});
    AttrInts(node, "axes", {0, 1});
    // The minimum is written as max - 1 because 9223372036854775808 does not fit a long long
    // literal.
    AttrInts(node, "starts", {0, -9223372036854775807LL - 1});
    AttrInts(node, "ends", {1, 9223372036854775807LL});
    ASSERT_TRUE(PrepareModel(g, 9));
    AllLogLines log;
    ASSERT_TRUE(ConvertTested(true));
    const dnn::DnnOpSliceParams& p = LastOperator().params.SliceParams;
    EXPECT_EQ(ToVector(p.axes), (Ints{0, 1}));
    EXPECT_EQ(ToVector(p.starts), (Ints{0, kIntMin}));
    EXPECT_EQ(ToVector(p.ends), (Ints{1, kIntMax}));
    // No steps attribute is set, so the list stays empty; the attribute form keeps shapeCalcMode
    // 0.
    EXPECT_TRUE(p.steps.Empty());
    EXPECT_EQ(LastOperator().shapeCalcMode, 0);
    // The listing shows the values as read, before narrowing.
    const Names& verbose = log.At(KvLogging::LogSeverityVerbose);
    const Names expected{" ", "    axes = (0,1)", " ", "    starts = (0,-9223372036854775808)"};
    EXPECT_NE(std::search(verbose.begin(), verbose.end(), expected.begin(), expected.end()), verbose.end());
}

TEST_F(CvtOnnxShapeOpsTest, SliceRefusals) {
    struct Case {
        const char* what;
        int opset;
        Names inputs;
        std::vector<std::pair<const char*, std::vector<long long>>> attributes;
        Names errors;
    };
    // Input-form messages name the offending tensor: nine and f here.
    const Case cases[] = {
        {"six inputs",
         13,
         {"x", "zero", "zero", "zero", "zero", "zero"},
         {},
         {"Node[1]_Op_Slice: Number of input tensors MUST in [1, 5]"}},
        {"opset 9, two inputs", 9, {"x", "zero"}, {}, {"Node[1]_Op_Slice: Number of input tensors MUST == 1"}},
        {"opset 9 without starts", 9, {"x"}, {{"ends", {1}}}, {"Node[1]_Op_Slice: MUST have attribute: starts"}},
        {"opset 9 without ends", 9, {"x"}, {{"starts", {1}}}, {"Node[1]_Op_Slice: MUST have attribute: ends"}},
        {"opset 9 empty starts", 9, {"x"}, {{"starts", {}}, {"ends", {1}}}, {"Node[1]_Op_Slice: Empty starts"}},
        {"opset 9 nine starts",
         9,
         {"x"},
         {{"starts", std::vector<long long>(9, 0)}, {"ends", {1}}},
         {"Node[1]_Op_Slice: starts has 9 values, at most 8 are supported"}},
        {"nine constant ends",
         13,
         {"x", "zero", "nine"},
         {},
         {"Node[1]_Op_Slice: nine has 9 values, at most 8 are supported"}},
        {"float starts",
         13,
         {"x", "f", "zero"},
         {},
         {"Node[1]_Op_Slice: f must be int32 or int64, rather than data kind 11"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        g.Int64Init("zero", {0}, {1});
        g.Int64Init("nine", std::vector<int64_t>(9, 1), {9});
        g.FloatInit("f", {0.0f}, {1});
        onnx::NodeProto* node = OneNode(g, "Slice", c.inputs);
        for (const auto& attribute : c.attributes) AttrInts(node, attribute.first, attribute.second);
        ASSERT_TRUE(PrepareModel(g, c.opset));
        AllLogLines log;
        EXPECT_FALSE(ConvertTested());
        EXPECT_EQ(log.Errors(), c.errors);
        EXPECT_TRUE(mDnnModel.operators.empty());
    }
}

TEST_F(CvtOnnxShapeOpsTest, SplitSizes) {
    struct Case {
        const char* what;
        int opset;
        Names inputs;
        std::vector<long long> splitAttribute; // set when not empty
        long long axis;
        // Split points are running sums of every size but the last: sizes (2, 5) give the point 2,
        // and the constant sizes (1, 1) give 1.
        Ints points;
        int mode;
        Names errors; // refused when not empty
    };
    const Case cases[] = {
        {"attribute (2, 5)", 11, {"x"}, {2, 5}, 1, {2}, 0, {}},
        // One size per output, each and their sum within the 32-bit split points.
        {"three sizes for two outputs", 11, {"x"}, {2, 3, 5}, 1, {}, 0,
         {"Node[1]_Op_Split: split has 3 sizes for 2 outputs"}},
        {"one size", 11, {"x"}, {4}, -8, {}, 0, {"Node[1]_Op_Split: split has 1 sizes for 2 outputs"}},
        {"a negative size", 11, {"x"}, {-2, 6}, 0, {}, 0,
         {"Node[1]_Op_Split: split sizes must not be negative and must add up to at most 2147483647"}},
        {"a size beyond 32 bits", 11, {"x"}, {4294967298LL, 2}, 0, {}, 0,
         {"Node[1]_Op_Split: split sizes must not be negative and must add up to at most 2147483647"}},
        {"a sum beyond 32 bits", 11, {"x"}, {2147483647LL, 1}, 0, {}, 0,
         {"Node[1]_Op_Split: split sizes must not be negative and must add up to at most 2147483647"}},
        // An axis that needs more than 32 bits is refused, not cut to 0.
        {"axis -2^62", 13, {"x"}, {}, -(1LL << 62), {}, 0,
         {"Node[1]_Op_Split: Attribute: axis value -4611686018427387904 is outside [-2147483648, 2147483647]"}},
        {"constant input", 13, {"x", "sizes"}, {}, 0, {1}, 0, {}},
        {"no sizes", 13, {"x"}, {}, 0, {}, 1, {}},
        {"computed sizes", 13, {"x", "s"}, {}, 0, {}, 1, {}},
        {"int32 sizes", 13, {"x", "i32"}, {}, 0, {}, 0, {"Node[1]_Op_Split: split MUST have type Int64"}},
        {"axis 8", 13, {"x"}, {}, 8, {}, 0, {"Node[1]_Op_Split: axis MUST in [-8, 8)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        g.Int64Init("sizes", {1, 1}, {2});
        RawInit<int32_t>(g, "i32", onnx::TensorProto::INT32, {1, 1}, {2});
        // Every case has the two outputs y0 and y1, so the size count is checked against 2.
        onnx::NodeProto* node = OneNode(g, "Split", c.inputs, {"y0", "y1"});
        if (!c.splitAttribute.empty()) AttrInts(node, "split", c.splitAttribute);
        // The axis is stored as given, -8 included.
        AttrInt(node, "axis", c.axis);
        ASSERT_TRUE(PrepareModel(g, c.opset));
        AllLogLines log;
        ASSERT_EQ(ConvertTested(), c.errors.empty());
        EXPECT_EQ(log.Errors(), c.errors);
        if (!c.errors.empty()) continue;
        const dnn::DnnOperator& op = LastOperator();
        EXPECT_EQ(op.params.SplitParams.axis, c.axis);
        EXPECT_EQ(ToVector(op.params.SplitParams.splitPoints), c.points);
        EXPECT_EQ(op.shapeCalcMode, c.mode);
        EXPECT_EQ(op.outputs, Indices({"y0", "y1"}));
        // Only the computed s becomes a second input; the constant sizes are folded into the
        // points.
        EXPECT_EQ(op.inputs, c.inputs.size() == 2 && c.inputs[1] == "s" ? Indices({"x", "s"}) : Indices({"x"}));
    }
}

TEST_F(CvtOnnxShapeOpsTest, SplitWithAnEmptySizeListIsRefused) {
    GraphBuilder g;
    onnx::NodeProto* node = OneNode(g, "Split", {"x"}, {"y0", "y1"});
    // An explicit empty split attribute is refused; leaving the attribute out entirely converts
    // (see the "no sizes" case).
    AttrInts(node, "split", {});
    ASSERT_TRUE(PrepareModel(g, 11));
    AllLogLines log;
    EXPECT_FALSE(ConvertTested());
    EXPECT_EQ(log.Errors(), Names{"Node[1]_Op_Split: illegal number of splits"});
}

// Ten sizes do not fit the record: a Const operator feeds them to the Split.
TEST_F(CvtOnnxShapeOpsTest, SplitIntoTenFeedsItsSizesThroughAConstOperator) {
    GraphBuilder g;
    Names outputs;
    for (int i = 0; i < 10; ++i) outputs.push_back("y" + std::to_string(i));
    onnx::NodeProto* node = OneNode(g, "Split", {"x"}, outputs);
    // Ten sizes give nine split points, more than the record's splitPoints holds.
    const std::vector<long long> sizes{1, 1, 1, 1, 1, 1, 1, 1, 1, 3};
    AttrInts(node, "split", sizes);
    AttrInt(node, "axis", -1);
    ASSERT_TRUE(PrepareModel(g));
    // The Const output is a new read-write operand, appended at the first free index.
    const size_t rwBefore = mDnnModel.readWriteOperands.size();
    ASSERT_TRUE(ConvertTested());
    ASSERT_EQ(mDnnModel.operators.size(), 2u);
    const dnn::DnnOperator& constOp = mDnnModel.operators[0];
    const dnn::DnnOperator& split = mDnnModel.operators[1];
    EXPECT_EQ(constOp.kind, dnn::OperatorKindConst);
    EXPECT_EQ(constOp.name, "_splitPoint0");
    EXPECT_EQ(constOp.params.ConstParams.dstDataKind, StorageDataKindInt64);
    ASSERT_EQ(constOp.weights.size(), 1u);
    const dnn::DnnReadOnlyOperand& values = mDnnModel.readOnlyOperands.at(constOp.weights[0]);
    EXPECT_EQ(values.name, "_weight" + std::to_string(constOp.weights[0]));
    EXPECT_EQ(ToVector(values.tensorParams.logicShape), (Ints{10}));
    // The weight holds the ten sizes themselves, not the split points: 10 × 8 bytes = 80.
    ASSERT_EQ(values.data.Size(), 80u);
    const auto* stored = static_cast<const int64_t*>(values.data.Data());
    EXPECT_EQ(std::vector<int64_t>(stored, stored + 10), std::vector<int64_t>(sizes.begin(), sizes.end()));
    ASSERT_EQ(constOp.outputs, std::vector<int>{static_cast<int>(rwBefore)});
    EXPECT_EQ(mDnnModel.readWriteOperands[rwBefore].name, "_output" + std::to_string(rwBefore));
    EXPECT_EQ(split.kind, dnn::OperatorKindSplit);
    // The Split takes x and the Const output, keeps no points of its own, and is sized at run
    // time.
    EXPECT_EQ(split.inputs, (std::vector<int>{Indices({"x"})[0], static_cast<int>(rwBefore)}));
    EXPECT_TRUE(split.params.SplitParams.splitPoints.Empty());
    EXPECT_EQ(split.shapeCalcMode, 1);
}

TEST(SizeLimitedArrayStream, WritesBracketedList) {
    std::ostringstream empty, values;
    empty << SizeLimitedArray<long long, int, 8>();
    values << SizeLimitedArray<long long, int, 8>{3, -1, 9223372036854775807LL};
    // Entries are written in parentheses, separated by a comma with no space; an empty array gives
    // "()".
    EXPECT_EQ(empty.str(), "()");
    EXPECT_EQ(values.str(), "(3,-1,9223372036854775807)");
}

} // namespace cvt_onnx_shape_ops_test
} // namespace test
} // namespace onnxtokova
} // namespace kova
