// Activation converters: the emitted Activation operator against ONNX's
// definition of each operator (reference values from NumPy), and the
// record, mapping and refusals of single nodes.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "CvtOnnxTestUtil.h"
#include "OnnxPrepTestUtil.h"
#include "Support/KvTestNpy.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxNeuron.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace cvt_onnx_neuron_test {

using kova::test::LoadNpy;
using kova::test::NpyArray;

// The Clip bounds kept when a bound is absent: the full finite float range, as in the unbounded
// rows of ClipBounds.
constexpr float kLowest = std::numeric_limits<float>::lowest();
constexpr float kMax = std::numeric_limits<float>::max();

// Builds single-node graphs and converts them through the ConverterTest helpers. The tests reset
// mDnnModel before converting, so LastOperator and the operator counts refer to the node under
// test.
class CvtOnnxNeuronTest : public ConverterTest {
protected:
    // Shorthand for the activation record of the operator added last.
    const dnn::DnnOpActivationParams& Act() const { return LastOperator().params.ActivationParams; }

    // x -> y through one node of `opType`, with float attributes.
    onnx::NodeProto* OneNode(GraphBuilder& g, const std::string& opType, const Names& extraInputs = {}) {
        // x has shape {1, 4}. Extra inputs follow it in order, and an empty name keeps an input
        // position open, as the Clip rows with only an upper bound need. The node is named act and
        // its output is y.
        g.Input("x", {1, 4});
        Names inputs{"x"};
        inputs.insert(inputs.end(), extraInputs.begin(), extraInputs.end());
        onnx::NodeProto* node = g.Node(opType, inputs, {"y"}, "act");
        g.Output("y");
        return node;
    }
};

// Every case of make_onnx_activation_models.py: the operator the converter
// emits, evaluated by the activation record, reproduces what ONNX defines.
// Selu's default constants are the single-precision 1.67326 and 1.0507, a
// few ulp from ONNX's 1.6732632 and 1.0507010; the tolerance covers that.
TEST_F(CvtOnnxNeuronTest, EmittedActivationComputesTheOnnxOperator) {
    // Each name selects a model act_<name>.onnx and a matching array act_<name>.npy.
    const char* cases[] = {"abs",
                           "elu_default",
                           "elu_alpha",
                           "hardsigmoid_default",
                           "hardsigmoid_alpha",
                           "hardsigmoid_both",
                           "hardswish",
                           "leakyrelu_default",
                           "leakyrelu_alpha",
                           "relu",
                           "selu_default",
                           "selu_gamma",
                           "sigmoid",
                           "softplus",
                           "softsign",
                           "tanh",
                           "thresholdedrelu_default",
                           "thresholdedrelu_alpha",
                           "clip_attributes",
                           "clip_inputs",
                           "clip_only_max",
                           "clip_unbounded",
                           "prelu_shared"};
    for (const char* name : cases) {
        SCOPED_TRACE(name);
        // Clearing both the model and the weight indices makes each file convert into an empty
        // model, which the size check of 1 depends on.
        mDnnModel = dnn::DnnModel();
        mWeightIndices.clear();
        ASSERT_TRUE(PrepareFile(std::string("act_") + name + ".onnx"));
        ASSERT_TRUE(ConvertNode(0));
        ASSERT_EQ(mDnnModel.operators.size(), 1u);
        const dnn::DnnOperator& op = LastOperator();
        ASSERT_EQ(op.kind, dnn::OperatorKindActivation);
        EXPECT_EQ(op.inputs, Indices({"x"}));
        EXPECT_EQ(op.outputs, Indices({"y"}));
        float slope = 0.0f;
        // PReLU takes its slope from the operator's one weight; every other kind receives slope 0.
        if (op.params.ActivationParams.activationKind == dnn::ActivationKindPReLU) {
            ASSERT_EQ(op.weights.size(), 1u);
            const dnn::DnnReadOnlyOperand& weight = mDnnModel.readOnlyOperands.at(op.weights[0]);
            // Size() counts dimensions here, so the slope must be one-dimensional. Only its first
            // float is used, which suits the shared-slope model.
            ASSERT_EQ(weight.tensorParams.logicShape.Size(), 1);
            slope = static_cast<const float*>(weight.data.Data())[0];
        } else {
            EXPECT_TRUE(op.weights.empty());
        }

        NpyArray reference;
        ASSERT_TRUE(LoadNpy(std::string(KOVA_TEST_DATA_DIR) + "/act_" + name + ".npy", reference));
        // The array holds the inputs followed by the expected outputs, so with 20 values the first
        // 10 are x and the last 10 are the matching y.
        const std::vector<double> values = reference.As<double>();
        const size_t n = values.size() / 2;
        for (size_t i = 0; i < n; ++i) {
            const float x = static_cast<float>(values[i]);
            const double expected = values[n + i];
            // The record is evaluated in float from the emitted constants alone, so the constants
            // the converter wrote decide the result.
            const float got = op.params.ActivationParams.ApplyActivation(x, slope);
            // The tolerance is 1e-5 relative above magnitude 1 and 1e-5 absolute below it: an
            // expected 3.0 allows 3e-5, and an expected 0.2 allows 1e-5.
            EXPECT_NEAR(got, expected, 1e-5 * std::fmax(1.0, std::fabs(expected))) << "x = " << x;
        }
    }
}

// The constants each converter writes, bit for bit: defaults, the
// attributes it reads and the ones it ignores.
TEST_F(CvtOnnxNeuronTest, ConstantsFromAttributes) {
    // One conversion: float attributes set in order on the node, then the activation kind and the
    // two constants expected, compared exactly.
    struct Case {
        const char* opType;
        std::vector<std::pair<const char*, float>> attributes;
        int kind;
        float constA;
        float constB;
    };
    // Elu is written as the SELU kind, with alpha as constA and 1 as constB. Relu6 ignores alpha
    // and bounds at 6. Softplus and Tanh ignore alpha and beta and keep 1 and 1. The kinds without
    // parameters leave both constants at 0.
    const Case cases[] = {
        {"Elu", {}, dnn::ActivationKindSELU, 1.0f, 1.0f},
        {"Elu", {{"alpha", 0.5f}}, dnn::ActivationKindSELU, 0.5f, 1.0f},
        {"HardSigmoid", {}, dnn::ActivationKindHardSigmoid, 0.2f, 0.5f},
        {"HardSigmoid", {{"alpha", 0.1f}}, dnn::ActivationKindHardSigmoid, 0.1f, 0.5f},
        {"HardSigmoid", {{"beta", 0.6f}, {"alpha", 0.3f}}, dnn::ActivationKindHardSigmoid, 0.3f, 0.6f},
        {"HardSwish", {}, dnn::ActivationKindHardSwish, 1.0f / 6.0f, 0.5f},
        {"LeakyRelu", {}, dnn::ActivationKindLeakyReLU, 0.01f, 0.0f},
        {"LeakyRelu", {{"alpha", 0.125f}}, dnn::ActivationKindLeakyReLU, 0.125f, 0.0f},
        {"Selu", {}, dnn::ActivationKindSELU, 1.67326f, 1.0507f},
        // ONNX names the scale "gamma"; "beta" is not a Selu attribute.
        {"Selu", {{"gamma", 2.0f}, {"alpha", 1.5f}}, dnn::ActivationKindSELU, 1.5f, 2.0f},
        {"Selu", {{"beta", 3.0f}}, dnn::ActivationKindSELU, 1.67326f, 1.0507f},
        {"Softplus", {{"alpha", 3.0f}, {"beta", 4.0f}}, dnn::ActivationKindSoftPlus, 1.0f, 1.0f},
        {"Tanh", {{"alpha", 3.0f}, {"beta", 4.0f}}, dnn::ActivationKindTanh, 1.0f, 1.0f},
        {"ThresholdedRelu", {}, dnn::ActivationKindThrReLU, 1.0f, 0.0f},
        {"ThresholdedRelu", {{"alpha", 2.5f}}, dnn::ActivationKindThrReLU, 2.5f, 0.0f},
        {"Relu6", {{"alpha", 3.0f}}, dnn::ActivationKindReLUN, 0.0f, 6.0f},
        {"Relu", {}, dnn::ActivationKindReLU, 0.0f, 0.0f},
        {"GELU", {}, dnn::ActivationKindGELU, 0.0f, 0.0f},
        {"HSigmoid", {}, dnn::ActivationKindHSigmoid, 0.0f, 0.0f},
        {"HSwish", {}, dnn::ActivationKindHSwish, 0.0f, 0.0f},
        {"Sigmoid", {}, dnn::ActivationKindSigmoid, 0.0f, 0.0f},
        {"Softsign", {}, dnn::ActivationKindSoftSign, 0.0f, 0.0f},
        {"Abs", {}, dnn::ActivationKindAbs, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.opType) + " with " + std::to_string(c.attributes.size()) + " attributes");
        GraphBuilder g;
        onnx::NodeProto* node = OneNode(g, c.opType);
        for (const auto& attribute : c.attributes) AttrFloat(node, attribute.first, attribute.second);
        ASSERT_TRUE(Prepare(g));
        // Reset after Prepare, so LastOperator is the node just converted.
        mDnnModel = dnn::DnnModel();
        AllLogLines log;
        ASSERT_TRUE(ConvertNode(0));
        // Unread attributes, such as Relu6's alpha, must not produce errors or warnings either.
        EXPECT_TRUE(log.Errors().empty());
        EXPECT_TRUE(log.Warnings().empty());
        EXPECT_EQ(Act().activationKind, c.kind);
        EXPECT_EQ(Act().constA, c.constA);
        EXPECT_EQ(Act().constB, c.constB);
        // The operator takes the node's name, act; these rows expect no input layouts and
        // shapeCalcMode 0.
        EXPECT_EQ(LastOperator().name, "act");
        EXPECT_TRUE(LastOperator().inLayouts.empty());
        EXPECT_EQ(LastOperator().shapeCalcMode, 0);
    }
}

// Clip's bounds by opset: attributes up to 10, constant inputs after.
TEST_F(CvtOnnxNeuronTest, ClipBounds) {
    // One Clip node: the opset, its float attributes, the bound inputs and the constants expected.
    struct Case {
        const char* what;
        int opset; // 0: no opset entry
        std::vector<std::pair<const char*, float>> attributes;
        Names bounds; // extra inputs: "lo32", "hi32", "lo16" (fp16 0), "" (empty)
        float constA;
        float constB;
    };
    // An empty name leaves the lower bound unset, so it stays at kLowest. The fp16 zero bound
    // reads as 0.0f. Without an opset entry the attribute min is ignored and the input lo32 gives
    // -2.
    const Case cases[] = {
        {"opset 11 without bounds", 11, {}, {}, kLowest, kMax},
        {"opset 13, only the upper bound", 13, {}, {"", "hi32"}, kLowest, 6.0f},
        {"fp16 lower and fp32 upper bound", 11, {}, {"lo16", "hi32"}, 0.0f, 6.0f},
        {"fp32 lower bound only", 12, {}, {"lo32"}, -2.0f, kMax},
        {"attributes in opset 10", 10, {{"min", -1.0f}, {"max", 1.0f}}, {}, -1.0f, 1.0f},
        {"attributes in opset 6", 6, {{"max", 4.0f}, {"min", 0.5f}}, {}, 0.5f, 4.0f},
        {"attributes ignored in opset 11", 11, {{"min", -1.0f}, {"max", 1.0f}}, {}, kLowest, kMax},
        {"no opset entry: newest form", 0, {{"min", -1.0f}}, {"lo32"}, -2.0f, kMax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        // Every row has all three initialisers in the graph; only those named in bounds are
        // connected to the node.
        g.FloatInit("lo32", {-2.0f, 99.0f}, {2}); // only the first element counts
        g.FloatInit("hi32", {6.0f});
        RawInit<uint16_t>(g, "lo16", onnx::TensorProto::FLOAT16, {0x0000});
        onnx::NodeProto* node = OneNode(g, "Clip", c.bounds);
        for (const auto& attribute : c.attributes) AttrFloat(node, attribute.first, attribute.second);
        // An opset of 0 prepares the graph without an opset entry.
        ASSERT_TRUE(Prepare(g, c.opset));
        mDnnModel = dnn::DnnModel();
        AllLogLines log;
        ASSERT_TRUE(ConvertNode(0));
        EXPECT_TRUE(log.Errors().empty());
        EXPECT_EQ(Act().activationKind, dnn::ActivationKindClip);
        EXPECT_EQ(Act().constA, c.constA);
        EXPECT_EQ(Act().constB, c.constB);
        EXPECT_EQ(LastOperator().inputs, Indices({"x"}));
        // Bounds are read into the constants and never become weights.
        EXPECT_TRUE(LastOperator().weights.empty());
        // Only the row without an opset entry expects this warning.
        if (c.opset == 0) {
            EXPECT_TRUE(log.Has(KvLogging::LogSeverityWarning,
                                "Opset Version not set, converter may raise error, please check the model"));
        }
    }
}

// Refused nodes: the exact messages (none where the refusal is silent) and
// nothing added to the model.
TEST_F(CvtOnnxNeuronTest, Refusals) {
    // A refused node: its inputs, attributes and opset, and the exact error lines; an empty list
    // means the refusal must be silent.
    struct Case {
        const char* what;
        const char* opType;
        int opset;
        Names extraInputs;
        std::vector<std::pair<const char*, float>> attributes;
        Names errors;
    };
    // An s32 bound fails with the min message even in the upper-bound position. A run-time bound
    // leaves two read-write inputs. An opset-10 Clip with only one of min and max, and a bound
    // with no values, are refused without any line.
    const Case cases[] = {
        {"Clip bound of data kind s32", "Clip", 11, {"i32"}, {}, {"Node[0]_Op_Clip: min param data type error"}},
        {"Clip upper bound of data kind s32",
         "Clip",
         11,
         {"", "i32"},
         {},
         {"Node[0]_Op_Clip: min param data type error"}},
        {"Clip bound computed at run time",
         "Clip",
         11,
         {"x2"},
         {},
         {"Node[0]_Op_Clip: Number of input tensors MUST == 1"}},
        {"Clip in opset 10 without min", "Clip", 10, {}, {{"max", 1.0f}}, {}},
        {"Clip in opset 10 without max", "Clip", 10, {}, {{"min", 1.0f}}, {}},
        {"Clip bound without values", "Clip", 11, {"empty"}, {}, {}},
        {"PRelu slope of data kind fp16", "PRelu", 9, {"slope16"}, {}, {"Node[0]_Op_PRelu: Shape data type error"}},
        {"Relu with a second run-time input",
         "Relu",
         13,
         {"x2"},
         {},
         {"Node[0]_Op_Relu: Number of input tensors MUST == 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        // Every candidate input is declared in each graph; the node uses only those listed in
        // extraInputs.
        g.Input("x2", {1, 4});
        RawInit<int32_t>(g, "i32", onnx::TensorProto::INT32, {0});
        g.FloatInit("empty", {}, {0});
        g.FloatInit("slope", {0.5f}, {1});
        RawInit<uint16_t>(g, "slope16", onnx::TensorProto::FLOAT16, {0x3800}, {1});
        onnx::NodeProto* node = OneNode(g, c.opType, c.extraInputs);
        for (const auto& attribute : c.attributes) AttrFloat(node, attribute.first, attribute.second);
        ASSERT_TRUE(Prepare(g, c.opset));
        mDnnModel = dnn::DnnModel();
        AllLogLines log;
        // A refusal must leave both the operator list and the read-only operands empty, so no
        // partly built operator or weight remains.
        EXPECT_FALSE(ConvertNode(0));
        EXPECT_EQ(log.Errors(), c.errors);
        EXPECT_TRUE(mDnnModel.operators.empty());
        EXPECT_TRUE(mDnnModel.readOnlyOperands.empty());
    }
}

// The preparation already refuses a PRelu without exactly one constant slope;
// the converter checks its node again, as it may be handed any node.
TEST_F(CvtOnnxNeuronTest, PReluChecksItsInputs) {
    // Builds a valid PRelu, then edits the prepared node in mModel so the converter sees input
    // counts that the preparation would refuse.
    GraphBuilder g;
    g.FloatInit("slope", {0.5f}, {1});
    OneNode(g, "PRelu", {"slope"});
    ASSERT_TRUE(Prepare(g, 9));
    onnx::NodeProto& node = mModel->mNodes.at(0);
    // One log spans all three attempts, so the errors are compared in order at the end.
    AllLogLines log;
    // With three inputs, the count check reports 3.
    node.add_input("slope");
    EXPECT_FALSE(ConvertNode(0));
    // Dropping two inputs leaves x alone, which is reported as 1.
    node.mutable_input()->RemoveLast();
    node.mutable_input()->RemoveLast();
    EXPECT_FALSE(ConvertNode(0));
    node.add_input("unknown"); // not constant: refused at mapping, as a second input
    EXPECT_FALSE(ConvertNode(0));
    // The unknown input passes the count check and fails only on the tensor lookup.
    EXPECT_EQ(log.Errors(), (Names{"Node[0]_Op_PRelu: Number of ONNX input should be 2, rather than: 3",
                                   "Node[0]_Op_PRelu: Number of ONNX input should be 2, rather than: 1",
                                   "Tensor: unknown not found"}));
    // None of the three attempts adds an operator.
    EXPECT_TRUE(mDnnModel.operators.empty());
}

// Relu's only input is the constant c, which maps to no read-write input; the Add keeps y in use.
// The expected error line has no node label, only leading spaces.
TEST_F(CvtOnnxNeuronTest, ConstantDataInputMapsNoInput) {
    GraphBuilder g;
    g.Input("x", {1, 4});
    g.FloatInit("c", {1, 2, 3, 4}, {1, 4});
    g.Node("Relu", {"c"}, {"y"});
    g.Node("Add", {"x", "y"}, {"z"});
    g.Output("z");
    ASSERT_TRUE(Prepare(g));
    AllLogLines log;
    EXPECT_FALSE(ConvertNode(0));
    EXPECT_EQ(log.Errors(), (Names{"    Number of input tensor should be > 0"}));
}

// The slope becomes the operator's one weight, shared by name between nodes;
// the verbose listing says whether one slope serves every channel.
TEST_F(CvtOnnxNeuronTest, PReluSlopeIsASharedWeight) {
    // p0 and p2 share one slope of shape {1}; p1's per-channel slope has shape {3, 1, 1}.
    GraphBuilder g;
    g.Input("x", {1, 3, 2, 2});
    g.FloatInit("shared", {0.25f}, {1});
    g.FloatInit("perChannel", {0.1f, 0.2f, 0.3f}, {3, 1, 1});
    g.Node("PRelu", {"x", "shared"}, {"a"}, "p0");
    g.Node("PRelu", {"a", "perChannel"}, {"b"}, "p1");
    g.Node("PRelu", {"b", "shared"}, {"c"}, "p2");
    g.Output("c");
    ASSERT_TRUE(Prepare(g, 9));
    AllLogLines log;
    {
        // For nodes converted with verbose set (the second argument of ConvertNode), weights are
        // dumped as .npy files into this directory. The scope ends before the model checks.
        ScopedDumpDir dump("cvt-prelu-dump");
        ASSERT_TRUE(ConvertNode(0, true));
        ASSERT_TRUE(ConvertNode(1, true));
        ASSERT_TRUE(ConvertNode(2, false));
        NpyArray slope;
        // The dump file is named after the node label and the weight position, and holds the
        // flattened slope with shape {3}.
        ASSERT_TRUE(LoadNpy(dump.Path("Node[1]_Op_PRelu_weight[0].npy"), slope));
        EXPECT_EQ(slope.shape, std::vector<int64_t>{3});
        EXPECT_EQ(slope.As<float>(), (std::vector<float>{0.1f, 0.2f, 0.3f}));
        // p0 dumps the shared slope, while p2 dumps nothing even though it reuses that slope.
        EXPECT_TRUE(dump.Exists("Node[0]_Op_PRelu_weight[0].npy"));
        EXPECT_FALSE(dump.Exists("Node[2]_Op_PRelu_weight[0].npy")); // not verbose
    }
    // Three operators but only two operands: shared is added once, at index 0, and p2 reuses it by
    // name, while perChannel gets index 1.
    ASSERT_EQ(mDnnModel.operators.size(), 3u);
    ASSERT_EQ(mDnnModel.readOnlyOperands.size(), 2u);
    EXPECT_EQ(mDnnModel.operators[0].weights, std::vector<int>{0});
    EXPECT_EQ(mDnnModel.operators[1].weights, std::vector<int>{1});
    EXPECT_EQ(mDnnModel.operators[2].weights, std::vector<int>{0});
    // p1's only input is a; the slope is a weight, not an input.
    EXPECT_EQ(mDnnModel.operators[1].inputs, Indices({"a"}));
    const dnn::DnnReadOnlyOperand& perChannel = mDnnModel.readOnlyOperands[1];
    EXPECT_EQ(perChannel.name, "perChannel");
    ASSERT_EQ(perChannel.tensorParams.logicShape.Size(), 1); // flattened by the preparation
    EXPECT_EQ(perChannel.tensorParams.logicShape[0], 3);
    for (const dnn::DnnOperator& op : mDnnModel.operators) {
        EXPECT_EQ(op.params.ActivationParams.activationKind, dnn::ActivationKindPReLU);
        // Each PRelu operator carries exactly one default input layout.
        EXPECT_EQ(op.inLayouts, std::vector<dnn::DnnPhyscLayout>{dnn::DnnPhyscLayout()});
    }
    // std::search finds each two-line block as consecutive verbose lines: true for the one-value
    // slope, false for the three-value one.
    const Names& verbose = log.At(KvLogging::LogSeverityVerbose);
    const Names shared{" ", "    channelShared = true"};
    const Names notShared{" ", "    channelShared = false"};
    EXPECT_NE(std::search(verbose.begin(), verbose.end(), shared.begin(), shared.end()), verbose.end());
    EXPECT_NE(std::search(verbose.begin(), verbose.end(), notShared.begin(), notShared.end()), verbose.end());
}

} // namespace cvt_onnx_neuron_test
} // namespace test
} // namespace onnxtokova
} // namespace kova
