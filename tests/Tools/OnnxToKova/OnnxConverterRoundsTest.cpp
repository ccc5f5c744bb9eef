// The conversion rounds on small prepared graphs: failures and their texts,
// how the model inputs and outputs are settled, open float kinds, the log
// lines every conversion writes, the DOT dumps and the enumerated input
// shapes carried by the model extension.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "CvtOnnxTestUtil.h"
#include "DNN/GraphOps/Vendor/OpModelExt.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace onnx_converter_rounds_test {

// Copies only the Size() used entries of the fixed array.
std::vector<int> ShapeOf(const dnn::DnnSizeLimitedArray<int, 8>& shape) {
    return std::vector<int>(shape.Data(), shape.Data() + shape.Size());
}

CPUTensor ZeroTensor(const std::vector<int>& shape) {
    return kova::test::MakeTensor(shape, StorageDataKindFloat32);
}

class ConversionRoundsTest : public ConverterTest {
protected:
    // Runs every conversion round on the prepared model into mDnnModel. Both input maps are keyed
    // by prepared-model indices from Rw.
    Status Convert(bool quantize = false, bool dumpDot = false, const OnnxConverter::InputTensors& inputs = {},
                   const OnnxConverter::PredefinedTensors& predefined = {}) {
        return mRegistry.Convert(*mModel, mDnnModel, inputs, predefined, quantize, dumpDot);
    }
    // The prepared model's index of a tensor (what the caller's tensors are
    // keyed by), and the converted model's, which lacks the operands no
    // operator reads or writes.
    int Rw(const std::string& name) const { return mModel->mRWTensorIndices.at(name); }
    // The converted model can renumber operands, so this searches by name. A missing name fails
    // the test.
    int ModelRw(const std::string& name) const {
        for (size_t i = 0; i < mDnnModel.readWriteOperands.size(); ++i) {
            if (mDnnModel.readWriteOperands[i].name == name) return static_cast<int>(i);
        }
        ADD_FAILURE() << "no operand " << name;
        return -1;
    }
    const dnn::DnnReadWriteOperand& Operand(const std::string& name) const {
        return mDnnModel.readWriteOperands.at(static_cast<size_t>(ModelRw(name)));
    }
};

// x -> Relu -> y, with x declared of `shape`.
void ReluGraph(GraphBuilder& g, const std::vector<int64_t>& shape = {1, 3, 4, 4}) {
    g.Input("x", shape);
    g.Node("Relu", {"x"}, {"y"}, "relu");
    g.Output("y");
}

// Each failure gives a status with one item, code StatusCodeDnnFailure and its own text. Operators
// built before the failure stay in the model: none for an empty graph, and the Relu in the other
// two cases.
TEST_F(ConversionRoundsTest, FailuresCarryTheirTextAndKeepWhatWasBuilt) {
    struct Case {
        const char* what;
        void (*build)(GraphBuilder&);
        const char* text;      // the status's description ("" for none)
        size_t operatorsBuilt; // operators left in the model
    };
    const Case cases[] = {
        {"a graph without nodes",
         [](GraphBuilder& g) {
             g.Input("x", {1, 4});
             g.Output("x");
         },
         "[OnnxCvt] The graph has no nodes to convert", 0},
        {"an op type without a converter after one that converted",
         [](GraphBuilder& g) {
             g.Input("x", {1, 4});
             g.Node("Relu", {"x"}, {"a"}, "relu");
             g.Node("NoSuchOp", {"a"}, {"y"}, "odd");
             g.Output("y");
         },
         "[OnnxCvt] Unsupported node type: NoSuchOp (node 'odd')", 1},
        {"a converter that refuses its node",
         [](GraphBuilder& g) {
             g.Input("x", {1, 4});
             g.Node("Relu", {"x"}, {"a"}, "relu");
             g.FloatInit("w", std::vector<float>(16, 1.0f), {4, 4});
             g.FloatInit("c", std::vector<float>(4, 0.0f), {4});
             // alpha 2.0 makes the Gemm converter refuse the node. Its index [1] and name appear
             // in the status text.
             AttrFloat(g.Node("Gemm", {"a", "w", "c"}, {"y"}, "scaled_gemm"), "alpha", 2.0f);
             g.Output("y");
         },
         "[OnnxCvt] Failed to convert to Kova for ONNX node [1]: scaled_gemm", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        c.build(g);
        ASSERT_TRUE(Prepare(g));
        const Status status = Convert();
        ASSERT_FALSE(status.IsOk());
        EXPECT_EQ(status.LastCode(), StatusCodeDnnFailure);
        EXPECT_EQ(status.ItemCount(), 1u);
        EXPECT_EQ(status.LastDesc(), c.text);
        EXPECT_EQ(mDnnModel.operators.size(), c.operatorsBuilt);
    }
}

// Inputs and outputs end up ordered by converted operand index, not by declaration. Input "idle"
// has no reader and is dropped. An unknown input name only logs an error.
TEST_F(ConversionRoundsTest, DeclaredInputsAndOutputsSettleInAscendingOperandOrder) {
    GraphBuilder g;
    // Declared b before a; a unused input "idle", and "echo" both input and output.
    g.Input("b", {1, 4});
    g.Input("a", {1, 4});
    g.Input("idle", {1, 4});
    g.Node("Relu", {"a"}, {"ya"}, "relu_a");
    g.Node("Relu", {"b"}, {"yb"}, "relu_b");
    g.Output("yb");
    g.Output("ya");
    ASSERT_TRUE(Prepare(g));
    // Names are added after Prepare: "ghost" names no tensor, and "b" becomes an output while
    // remaining an input.
    mModel->mModelInputNames.push_back("ghost");
    mModel->mModelOutputNames.push_back("b");

    LogLines log;
    const Status status = Convert();
    ASSERT_TRUE(status.IsOk()) << status.FullDesc();
    std::vector<int> inputs = {ModelRw("a"), ModelRw("b")};
    std::sort(inputs.begin(), inputs.end());
    std::vector<int> outputs = {ModelRw("ya"), ModelRw("yb"), ModelRw("b")};
    std::sort(outputs.begin(), outputs.end());
    EXPECT_EQ(mDnnModel.inputs, inputs) << "idle has no consumer and is dropped";
    EXPECT_EQ(mDnnModel.outputs, outputs);
    EXPECT_NE(std::find(log.Errors().begin(), log.Errors().end(), "Input tensor: ghost not found"), log.Errors().end());
}

TEST_F(ConversionRoundsTest, FloatInputsStayOpenOtherKindsAreKept) {
    GraphBuilder g;
    g.Input("x", {1, 4});
    // A second input is declared by hand with element type INT64 and one dimension of 3.
    onnx::ValueInfoProto* shapeInput = g.Graph().add_input();
    shapeInput->set_name("ids");
    shapeInput->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::INT64);
    shapeInput->mutable_type()->mutable_tensor_type()->mutable_shape()->add_dim()->set_dim_value(3);
    g.Node("Relu", {"x"}, {"y"}, "relu");
    g.Node("Shape", {"ids"}, {"n"}, "shape");
    g.Output("y");
    g.Output("n");
    ASSERT_TRUE(Prepare(g));
    const Status status = Convert();
    ASSERT_TRUE(status.IsOk()) << status.FullDesc();
    // Float inputs, and what is computed from them, get the open kind AnyFloat. The int64 input
    // keeps its kind.
    EXPECT_EQ(Operand("x").tensorParams.dataKind, StorageDataKindAnyFloat);
    EXPECT_EQ(Operand("ids").tensorParams.dataKind, StorageDataKindInt64);
    EXPECT_EQ(Operand("y").tensorParams.dataKind, StorageDataKindAnyFloat);
}

TEST_F(ConversionRoundsTest, GivenInputTensorsDecideTheShapes) {
    GraphBuilder g;
    ReluGraph(g);
    ASSERT_TRUE(Prepare(g));
    // A given tensor's shape replaces the declared one. The second conversion, with none given,
    // falls back to the declared {1, 3, 4, 4}.
    ASSERT_TRUE(Convert(false, false, {{Rw("x"), ZeroTensor({2, 3, 6, 5})}}).IsOk());
    EXPECT_EQ(ShapeOf(Operand("y").tensorParams.logicShape), (std::vector<int>{2, 3, 6, 5}));
    ASSERT_TRUE(Convert().IsOk());
    EXPECT_EQ(ShapeOf(Operand("y").tensorParams.logicShape), (std::vector<int>{1, 3, 4, 4}));
}

// Nodes whose conversion depends on their input's shape, each behind a Relu
// so the file declares no shape for that input: the shapes round 1 computes
// decide. `shape` is the expected output shape, empty for a refusal whose
// ERROR line holds `error`. The values are ONNX's own rules: Softmax before
// opset 13 normalises over every axis from `axis` on, Resize keeps N and C
// and floors scaled sizes, PRelu broadcasts its slope from the last axis,
// a reduction without axes keeps every axis with extent 1.
TEST_F(ConversionRoundsTest, ChecksOnAnUndeclaredInputUseTheComputedShape) {
    struct Case {
        const char* what;
        int opset;
        std::vector<int64_t> input;
        std::function<void(GraphBuilder&)> node; // reads "r", writes "y"
        std::vector<int> shape;
        const char* error;
    };
    const auto softmax = [](GraphBuilder& g) { g.Node("Softmax", {"r"}, {"y"}); };
    // Resize with sizes at input 3 and empty roi and scales. Mode is always nearest. A null
    // `nearest` leaves nearest_mode unset, so ONNX's default round_prefer_floor applies.
    const auto resizeSizes = [](std::vector<int64_t> sizes, const char* mode, const char* nearest) {
        return [sizes, mode, nearest](GraphBuilder& g) {
            g.Int64Init("sizes", sizes, {4});
            onnx::NodeProto* n = g.Node("Resize", {"r", "", "", "sizes"}, {"y"});
            AttrString(n, "mode", "nearest");
            AttrString(n, "coordinate_transformation_mode", mode);
            if (nearest) AttrString(n, "nearest_mode", nearest);
        };
    };
    // Resize with scales at input 2, with the mode, transformation and nearest_mode given.
    const auto resizeScales = [](std::vector<float> scales, const char* kind, const char* mode, const char* nearest) {
        return [scales, kind, mode, nearest](GraphBuilder& g) {
            g.FloatInit("scales", scales, {4});
            onnx::NodeProto* n = g.Node("Resize", {"r", "", "scales"}, {"y"});
            AttrString(n, "mode", kind);
            AttrString(n, "coordinate_transformation_mode", mode);
            if (nearest) AttrString(n, "nearest_mode", nearest);
        };
    };
    // The slope has one 0.25 per element of `dims`; for {1, 3, 1, 1} that is 3 values.
    const auto prelu = [](std::vector<int64_t> dims) {
        return [dims](GraphBuilder& g) {
            int64_t count = 1;
            for (int64_t d : dims) count *= d;
            g.FloatInit("slope", std::vector<float>(static_cast<size_t>(count), 0.25f), dims);
            g.Node("PRelu", {"r", "slope"}, {"y"});
        };
    };
    // A noop of 0 leaves noop_with_empty_axes unset.
    const auto reduce = [](const char* op, int noop) {
        return [op, noop](GraphBuilder& g) {
            onnx::NodeProto* n = g.Node(op, {"r"}, {"y"});
            if (noop) AttrInt(n, "noop_with_empty_axes", noop);
        };
    };
    const Case cases[] = {
        {"softmax-11 over trailing ones", 11, {2, 3, 1}, softmax, {2, 3, 1}, ""},
        {"softmax-11 over 3x4 values", 11, {2, 3, 4}, softmax, {}, "is not a single-axis softmax"},
        {"resize sizes keeping N and C", 13, {1, 3, 4, 4}, resizeSizes({1, 3, 8, 8}, "asymmetric", "floor"),
         {1, 3, 8, 8}, ""},
        {"resize sizes changing C", 13, {1, 3, 4, 4}, resizeSizes({1, 6, 8, 8}, "asymmetric", "floor"), {},
         "Only support resize in height and width dimention, sizes: 1, 6 for input 1, 3"},
        {"nearest round_prefer_floor, whole factor", 13, {1, 3, 4, 4},
         resizeSizes({1, 3, 8, 12}, "half_pixel", nullptr), {1, 3, 8, 12}, ""},
        {"nearest round_prefer_floor, factor 1.5", 13, {1, 3, 4, 4},
         resizeSizes({1, 3, 6, 6}, "half_pixel", nullptr), {},
         "nearest_mode round_prefer_floor with coordinate_transformation_mode half_pixel is not supported"},
        {"scales 0.5 on 5 floor to 2 (align_corners)", 13, {1, 1, 5, 7},
         resizeScales({1, 1, 0.5f, 0.5f}, "linear", "align_corners", nullptr), {1, 1, 2, 3}, ""},
        {"scales 0.5 on 5 (half_pixel)", 13, {1, 1, 5, 7},
         resizeScales({1, 1, 0.5f, 0.5f}, "linear", "half_pixel", nullptr), {},
         "give no whole output size"},
        {"scales 2 on 5", 13, {1, 1, 5, 5}, resizeScales({1, 1, 2, 2}, "nearest", "asymmetric", "floor"),
         {1, 1, 10, 10}, ""},
        {"prelu slope [C, 1] on rank 3", 13, {2, 3, 5}, prelu({3, 1}), {2, 3, 5}, ""},
        {"prelu slope [1, C, 1, 1] on rank 4", 13, {2, 3, 5, 5}, prelu({1, 3, 1, 1}), {2, 3, 5, 5}, ""},
        {"prelu slope [W] with W = C", 13, {2, 3, 3}, prelu({3}), {}, "is not one value per channel"},
        {"prelu slope [C, 1, 1] on rank 3", 13, {2, 3, 3}, prelu({3, 1, 1}), {}, "is not one value per channel"},
        {"reduce-mean without axes keeps rank", 13, {2, 3, 4}, reduce("ReduceMean", 0), {1, 1, 1}, ""},
        {"reduce-sum noop without axes", 13, {2, 3, 4}, reduce("ReduceSum", 1), {2, 3, 4}, ""},
        {"reduce-max noop without axes", 18, {2, 3, 4}, reduce("ReduceMax", 1), {},
         "noop_with_empty_axes = 1 without axes is not supported for ReduceMax"},
    };
    // Worked cases: Softmax-11 on {2, 3, 1} spans 3 x 1, so one axis. Scales 0.5 on 5 x 7 floor to
    // 2 x 3. A [3, 1] slope aligns with (C, W) of {2, 3, 5}. A [3] slope aligns with W, so it is
    // refused although W = C. ReduceMean without axes turns {2, 3, 4} into {1, 1, 1}.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        g.Input("x", c.input);
        g.Node("Relu", {"x"}, {"r"});
        c.node(g);
        g.Output("y");
        ASSERT_TRUE(Prepare(g, c.opset));
        LogLines log;
        const Status status = Convert();
        // An empty expected shape marks a refusal. Its text may sit in any of several error lines,
        // so a match of part of a line is enough.
        if (c.shape.empty()) {
            EXPECT_FALSE(status.IsOk());
            const Names errors = log.Errors();
            EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& line) {
                return line.find(c.error) != std::string::npos;
            })) << ::testing::PrintToString(errors);
            continue;
        }
        ASSERT_TRUE(status.IsOk()) << status.FullDesc() << ::testing::PrintToString(log.Errors());
        EXPECT_EQ(ShapeOf(Operand("y").tensorParams.logicShape), c.shape);
    }
}

// A Reshape whose target shape is another tensor's Shape: the shape is a
// value, known only by running the model on the private reference device.
TEST_F(ConversionRoundsTest, ShapesThatDependOnValuesComeFromARun) {
    struct Case {
        const char* what;
        std::vector<int> given; // shape of x given as an input tensor, or empty
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"declared shape", {}, {2, 3, 4}},
        {"given tensor", {4, 3, 2}, {4, 3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        g.Input("x", {2, 3, 4});
        g.Input("flat", {24});
        g.Node("Shape", {"x"}, {"s"}, "shape");
        g.Node("Reshape", {"flat", "s"}, {"y"}, "reshape");
        g.Output("y");
        ASSERT_TRUE(Prepare(g));
        OnnxConverter::InputTensors inputs;
        // With {4, 3, 2} given, Shape(x) yields that value, and the 24 values of flat are reshaped
        // to it.
        if (!c.given.empty()) inputs[Rw("x")] = ZeroTensor(c.given);
        const Status status = Convert(false, false, inputs);
        ASSERT_TRUE(status.IsOk()) << status.FullDesc();
        EXPECT_EQ(ShapeOf(Operand("y").tensorParams.logicShape), c.expected);
    }
}

TEST_F(ConversionRoundsTest, AQuietConversionLogsOnlyTheStatisticsAndTheModelsInputsAndOutputs) {
    GraphBuilder g;
    // 1500 x 1000 times 1000 x 1000: 1.5e9 multiply-accumulates, 3 GFLOPs.
    g.Input("x", {1500, 1000});
    g.FloatInit("w", std::vector<float>(1000 * 1000, 0.5f), {1000, 1000});
    g.Node("MatMul", {"x", "w"}, {"y"}, "matmul");
    g.Output("y");
    ASSERT_TRUE(Prepare(g));
    LogLines log;
    const Status status = Convert();
    ASSERT_TRUE(status.IsOk()) << status.FullDesc();
    const Names expected = {"Model statistics:",
                            "{",
                            "    numMacc = 1500000000 (3 GFLOPs)",
                            "    numComp = 0",
                            "}",
                            "Model input operands:",
                            "{",
                            "    input[0]: x",
                            "}",
                            "Model output operands:",
                            "{",
                            "    output[0]: y",
                            "}"};
    // The whole info list is compared, so any other info line of a quiet conversion fails the
    // test.
    EXPECT_EQ(log.Info(), expected);
}

TEST_F(ConversionRoundsTest, AVerboseConversionAnnouncesItsRoundsAndNodes) {
    GraphBuilder g;
    ReluGraph(g);
    mRegistry.mVerbose = true;
    ASSERT_TRUE(Prepare(g));
    LogLines log;
    ASSERT_TRUE(Convert().IsOk());
    mRegistry.mVerbose = false;
    const Names expectedInOrder = {
        "===================Convert round #1: Original model to Kova===================",
        "Convert node [0]: relu",
        "======================Convert round #2: Operator fusion=======================",
        "=================Convert round #3: Planning and optimization==================",
        "Model statistics:",
        "    input[0]: x",
    };
    // Each line is searched from where the previous one was found, so they must appear in this
    // order. Other lines may lie between them.
    auto at = log.Info().begin();
    for (const std::string& line : expectedInOrder) {
        at = std::find(at, log.Info().end(), line);
        ASSERT_NE(at, log.Info().end()) << line;
    }
}

TEST_F(ConversionRoundsTest, DotDumpsAreWrittenOnlyWhenAsked) {
    struct Case {
        const char* what;
        bool dumpDot;
        bool quantize;
        Names present;
        Names absent;
    };
    const Names rounds = {"kovaA.gv",       "kovaB_0_shape.gv", "kovaB_1_ncw.gv", "kovaB_1_nchw.gv",
                          "kovaB_2_mbn.gv", "kovaB_3_b2e.gv",   "kovaB_4_fa.gv",  "kovaC.gv"};
    const Names quantizeDumps = {"kovaB_5_iq.gv", "kovaB_6_mq.gv"};
    Names all = rounds;
    all.insert(all.end(), quantizeDumps.begin(), quantizeDumps.end());
    const Case cases[] = {
        {"no dumps without the option", false, true, {}, all},
        {"the round dumps, no quantisation dumps without quantize", true, false, rounds, quantizeDumps},
        {"every dump with quantize", true, true, all, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh emptied folder per case, so no earlier case's dumps count.
        ScopedDumpDir dir("rounds_dot");
        GraphBuilder g;
        ReluGraph(g);
        ASSERT_TRUE(Prepare(g));
        ASSERT_TRUE(Convert(c.quantize, c.dumpDot).IsOk());
        for (const std::string& file : c.present) {
            EXPECT_TRUE(dir.Exists(file)) << file;
            std::ifstream in(dir.Path(file));
            std::string first;
            std::getline(in, first);
            // rfind at position 0 checks that the first line starts with "digraph".
            EXPECT_EQ(first.rfind("digraph", 0), 0u) << file;
        }
        for (const std::string& file : c.absent) EXPECT_FALSE(dir.Exists(file)) << file;
    }
}

TEST_F(ConversionRoundsTest, ADumpThatCannotBeWrittenStopsBeforeTheShapes) {
    ScopedDumpDir dir("rounds_dot_blocked");
    // A folder where the file should go: it cannot be opened for writing.
    ASSERT_EQ(mkdir(dir.Path("kovaA.gv").c_str(), 0755), 0);
    GraphBuilder g;
    ReluGraph(g);
    ASSERT_TRUE(Prepare(g));
    const Status status = Convert(false, true);
    ASSERT_FALSE(status.IsOk());
    EXPECT_EQ(status.LastDesc(), "[OnnxCvt] Failed to save kovaA.gv");
    // An empty logic shape shows that the failed dump came before any shape was computed.
    EXPECT_EQ(Operand("y").tensorParams.logicShape.Size(), 0) << "no shape was calculated";
    rmdir(dir.Path("kovaA.gv").c_str());
}

// The model extension the conversion appended, or null.
const dnn::OpModelExt* Extension(const dnn::DnnModel& model) {
    // The conversion appends the model extension as the last operator, a custom op of the ModelExt
    // type. Anything else gives null.
    if (model.operators.empty()) return nullptr;
    const dnn::DnnOperator& last = model.operators.back();
    if (last.kind != dnn::OperatorKindCustom || !last.customOp ||
        last.customOp->GetTypeID() != dnn::CustomOpTypeIDModelExt) {
        return nullptr;
    }
    return static_cast<const dnn::OpModelExt*>(last.customOp.Get());
}

// Each entry maps a converted operand index to one shape per enumerated input tensor. An operand
// without an entry gives an empty list.
std::vector<std::vector<int>> Shapes(const dnn::OpModelExt& extension, int operand) {
    std::vector<std::vector<int>> shapes;
    const auto entry = extension.entries.find(operand);
    if (entry == extension.entries.end()) return shapes;
    for (const auto& shape : entry->second) shapes.push_back(ShapeOf(shape));
    return shapes;
}

TEST_F(ConversionRoundsTest, OneEnumeratedInputGetsEveryOperandsShapes) {
    GraphBuilder g;
    ReluGraph(g);
    ASSERT_TRUE(Prepare(g));
    // Counted before conversion, to compare with the converted operand count.
    const size_t operands = mModel->mRWTensorNames.size();
    const std::vector<std::vector<int>> given = {{1, 3, 4, 4}, {1, 3, 8, 8}, {2, 3, 2, 2}};
    std::vector<CPUTensor> tensors;
    for (const auto& shape : given) tensors.push_back(ZeroTensor(shape));
    ASSERT_TRUE(Convert(false, false, {}, {{Rw("x"), tensors}}).IsOk());

    const dnn::OpModelExt* extension = Extension(mDnnModel);
    ASSERT_NE(extension, nullptr);
    // Only x and y get entries: y's shapes follow through Relu, one per given tensor.
    EXPECT_EQ(extension->entries.size(), 2u);
    EXPECT_EQ(Shapes(*extension, ModelRw("x")), given);
    EXPECT_EQ(Shapes(*extension, ModelRw("y")), given);
    EXPECT_EQ(ShapeOf(Operand("y").tensorParams.logicShape), given.back()) << "the last tensor's shapes stay";
    // Two operands of its own, outside the execution order's graph.
    EXPECT_EQ(mDnnModel.readWriteOperands.size(), operands + 2);
}

// Fault fixed: the enumerated shapes of an input that is not the first model
// input used to stand for the first input.
TEST_F(ConversionRoundsTest, EnumeratedShapesStandForTheirOwnInput) {
    GraphBuilder g;
    g.Input("a", {1, 4});
    g.Input("b", {1, 3, 4, 4});
    g.Node("Relu", {"a"}, {"ya"}, "relu_a");
    g.Node("Relu", {"b"}, {"yb"}, "relu_b");
    g.Output("ya");
    g.Output("yb");
    ASSERT_TRUE(Prepare(g));
    // b must not be the first input, so its shapes cannot be mistaken for the first input's.
    ASSERT_LT(Rw("a"), Rw("b"));
    ASSERT_TRUE(Convert(false, false, {}, {{Rw("b"), {ZeroTensor({1, 3, 8, 8}), ZeroTensor({1, 3, 2, 6})}}}).IsOk());
    const dnn::OpModelExt* extension = Extension(mDnnModel);
    ASSERT_NE(extension, nullptr);
    const std::vector<std::vector<int>> bShapes = {{1, 3, 8, 8}, {1, 3, 2, 6}};
    EXPECT_EQ(Shapes(*extension, ModelRw("yb")), bShapes);
    EXPECT_EQ(Shapes(*extension, ModelRw("b")), bShapes);
    // a is not enumerated, so ya repeats a's declared shape once for each of b's two shapes.
    EXPECT_EQ(Shapes(*extension, ModelRw("ya")), (std::vector<std::vector<int>>{{1, 4}, {1, 4}}));
}

TEST_F(ConversionRoundsTest, SeveralEnumeratedInputsAreStoredAsGiven) {
    GraphBuilder g;
    g.Input("a", {1, 4});
    g.Input("b", {1, 3, 4, 4});
    g.Node("Relu", {"a"}, {"ya"}, "relu_a");
    g.Node("Relu", {"b"}, {"yb"}, "relu_b");
    g.Output("ya");
    g.Output("yb");
    ASSERT_TRUE(Prepare(g));
    LogLines log;
    // With more than one enumerated input, the shapes are stored as given and a warning is logged.
    // The key 9999 names no operand.
    ASSERT_TRUE(Convert(false, false, {},
                        {{Rw("a"), {ZeroTensor({1, 4}), ZeroTensor({2, 4})}},
                         {Rw("b"), {ZeroTensor({1, 3, 9, 9})}},
                         {9999, {ZeroTensor({1})}}})
                    .IsOk());
    EXPECT_NE(std::find(log.Warnings().begin(), log.Warnings().end(),
                        "Will not calcuate all tensor shapes for all pre-defined npu shapes"),
              log.Warnings().end());
    const dnn::OpModelExt* extension = Extension(mDnnModel);
    ASSERT_NE(extension, nullptr);
    EXPECT_EQ(extension->entries.size(), 2u) << "the invalid key is skipped";
    EXPECT_EQ(Shapes(*extension, ModelRw("a")), (std::vector<std::vector<int>>{{1, 4}, {2, 4}}));
    EXPECT_EQ(Shapes(*extension, ModelRw("b")), (std::vector<std::vector<int>>{{1, 3, 9, 9}}));
    // No shape pass ran, so yb keeps the shape from b's declared {1, 3, 4, 4}.
    EXPECT_EQ(ShapeOf(Operand("yb").tensorParams.logicShape), (std::vector<int>{1, 3, 4, 4})) << "no shape pass";
}

TEST_F(ConversionRoundsTest, NoEnumeratedInputsNoExtension) {
    GraphBuilder g;
    ReluGraph(g);
    ASSERT_TRUE(Prepare(g));
    ASSERT_TRUE(Convert().IsOk());
    EXPECT_EQ(Extension(mDnnModel), nullptr);
    // Without enumerated inputs, no extension and no extra operands are added.
    EXPECT_EQ(mDnnModel.readWriteOperands.size(), mModel->mRWTensorNames.size());
}

} // namespace onnx_converter_rounds_test
} // namespace test
} // namespace onnxtokova
} // namespace kova
