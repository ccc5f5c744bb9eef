// The compute kinds on CoreML: which operators are selected (with the
// refusals that keep operators CoreML would get wrong on the CPU), the layer
// messages each conversion writes, read back through the generated
// accessors, the refusals with their messages, and the weight orders the
// layers hold against NumPy transposes of the same arrays
// (make_coreml_weight_orders.py).

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DNN/DnnOpParams.h"
#include "DNN/DnnTestGraph.h"
#include "DNN/DnnTestLog.h"
#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Support/Coreml/CoremlModelPrinter.h"
#include "Support/Coreml/CoremlStandIn.h"
#include "Support/KvTestRefCases.h"
#include "Support/KvTestTensors.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlConv2dBuilder.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlFullConBuilder.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlMatMulBuilder.h"
#include "Vendor/Apple/CoreML/CoremlTestFolder.h"

namespace coreml_compute_conversion_test {

namespace cml = CoreML::Specification;
using namespace kova;
using namespace kova::dnn;
using kova::dnn::test::FilterAxis;
using kova::dnn::test::LogCapture;
using kova::ucml::CoremlModelBuilder;
using kova::ucml::test::CoremlStandIn;
using kova::ucml::test::CoremlTestFolder;
using kova::ucml::test::PrintCoremlLayer;
using kova::ucml::test::ScopedCoremlPlatform;
using Strategy = DnnGraphPartitionStrategyCoreml;
using Callback = DnnGraphPartitionCallbackCoreml;

// fp32 values 0.5, 1, 1.5, ... (distinct, so a misplaced one shows).
CPUTensor Counting(const std::vector<int>& shape) {
    // The element count is the product of the sizes, so an empty shape gives one value and any
    // zero size gives none. Value i is 0.5 * (i + 1); for {4} that is 0.5, 1, 1.5, 2.
    int64_t count = 1;
    for (const int size : shape) count *= size;
    std::vector<float> values(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) values[static_cast<size_t>(i)] = 0.5f * static_cast<float>(i + 1);
    return kova::test::MakeTensorOf(shape, StorageDataKindFloat32, values);
}

// A graph written by hand (shapes as given, nothing run), one operator, and
// a model builder for its conversion under the stand-in.
class HandGraph {
public:
    HandGraph() : mStandIn(mFolder.Path()), mInstalled(&mStandIn) {
        mStandIn.SetSystemVersion("13.0");
        mBuilder.Initialize();
    }

    // Adds an fp32 read-write operand with the given logical shape and returns its position in
    // mReadWrite; successive calls return 0, 1, 2 and so on.
    int Tensor(const std::string& name, const std::vector<int>& shape) {
        DnnReadWriteOperand operand;
        operand.name = name;
        operand.tensorParams.dataKind = StorageDataKindFloat32;
        operand.tensorParams.logicShape.Set(static_cast<int>(shape.size()), shape.data());
        mReadWrite.push_back(operand);
        return static_cast<int>(mReadWrite.size()) - 1;
    }
    // Adds a read-only operand filled by ShareFrom and returns its position in mReadOnly. A failed
    // share is recorded as a test failure, but the operand is still added.
    int Weight(const std::string& name, const CPUTensor& value) {
        DnnReadOnlyOperand operand;
        operand.name = name;
        EXPECT_TRUE(operand.ShareFrom(value));
        mReadOnly.push_back(operand);
        return static_cast<int>(mReadOnly.size()) - 1;
    }
    // Assigns a one-element vector, so a second call replaces the earlier operator while the
    // builder keeps that operator's layers. The returned reference is only good until the next
    // call.
    DnnOperator& Operator(int kind, const std::string& name, const std::vector<int>& inputs,
                          const std::vector<int>& outputs, const std::vector<int>& weights = {}) {
        DnnOperator op;
        op.kind = kind;
        op.name = name;
        op.inputs = inputs;
        op.outputs = outputs;
        op.weights = weights;
        mOperators.assign(1, op);
        return mOperators.back();
    }

    DnnReadOnlyOperand& ReadOnly(int index) { return mReadOnly[static_cast<size_t>(index)]; }
    // Builds a fresh view over the current vectors on each call, so operands added after an
    // earlier call are seen.
    DnnGraphRef Graph() { return DnnGraphRef(mOperators, mInputs, mOutputs, mReadOnly, mReadWrite); }
    // Runs a strategy's selection rule on the single operator without converting it.
    bool Select(bool (*rule)(const DnnGraphRef&, const DnnOperator&)) { return rule(Graph(), mOperators[0]); }
    // Runs a conversion callback on the single operator; the callback appends layers to mBuilder's
    // network and its result is returned.
    bool Convert(DnnCoremlConversion conversion) { return conversion(Graph(), mOperators[0], mBuilder); }

    // The network's layers, one printed line each.
    std::vector<std::string> Layers() {
        // Prints every layer in the network, including layers left by earlier conversions on the
        // same builder.
        std::vector<std::string> lines;
        for (const cml::NeuralNetworkLayer& layer : Network().layers()) lines.push_back(PrintCoremlLayer(layer));
        return lines;
    }
    const cml::NeuralNetwork& Network() { return *mBuilder.Network(); }
    CoremlModelBuilder& Builder() { return mBuilder; }

private:
    CoremlTestFolder mFolder;
    CoremlStandIn mStandIn;
    ScopedCoremlPlatform mInstalled;
    CoremlModelBuilder mBuilder;
    std::vector<DnnOperator> mOperators;
    std::vector<int> mInputs, mOutputs;
    std::vector<DnnReadOnlyOperand> mReadOnly;
    std::vector<DnnReadWriteOperand> mReadWrite;
};

// ---- Selection ----

TEST(CoremlComputeSelection, KeepsOnTheCpuWhatCoremlWouldGetWrong) {
    // One selection row: the input and output shapes, weight shapes filled by Counting, an edit to
    // the params, the rule to call and the expected answer.
    struct Case {
        const char* what;
        int kind;
        std::vector<int> input;
        std::vector<int> output;
        std::vector<std::vector<int>> weights; // shapes
        std::function<void(DnnOperatorParams&)> set;
        bool (*rule)(const DnnGraphRef&, const DnnOperator&);
        bool selected;
    };
    auto none = [](DnnOperatorParams&) {};
    // axis(a) returns an edit that sets only the batch-norm axis; for example axis(-3) on a rank-4
    // input names axis 1.
    auto axis = [](int a) { return [a](DnnOperatorParams& p) { p.BatchNormParams.axis = a; }; };
    // Four per-channel weights of 32 values each, matching the 32 channels used by the batch-norm
    // rows.
    const std::vector<std::vector<int>> four32 = {{32}, {32}, {32}, {32}};
    // Negative axes count from the end. The rank-5 row's axis 2 is 2 - 5 = -3, so it is selected.
    // The [N, C, L] row's axis 1 is 1 - 3 = -2 and is refused.
    const Case cases[] = {
        {"Conv2D",
         OperatorKindConv2D,
         {1, 3, 8, 8},
         {1, 4, 8, 8},
         {{4, 3, 3, 3}},
         none,
         &Strategy::CanSelectOpConv2D,
         true},
        {"Conv2DTranspose",
         OperatorKindConv2DTranspose,
         {1, 3, 8, 8},
         {1, 4, 16, 16},
         {{4, 3, 2, 2}},
         none,
         &Strategy::CanSelectOpConv2DTranspose,
         true},
        {"FullyConnected",
         OperatorKindFullyConnected,
         {2, 8},
         {2, 4},
         {{8, 4}},
         none,
         &Strategy::CanSelectOpFullyConnected,
         true},
        {"FullyConnected [2, 8, 1, 1]",
         OperatorKindFullyConnected,
         {2, 8, 1, 1},
         {2, 4},
         {{8, 4}},
         none,
         &Strategy::CanSelectOpFullyConnected,
         true},
        // CoreML takes the features on axis 1 alone and would refuse the model.
        {"FullyConnected [2, 2, 2, 2] of 8 features",
         OperatorKindFullyConnected,
         {2, 2, 2, 2},
         {2, 4},
         {{8, 4}},
         none,
         &Strategy::CanSelectOpFullyConnected,
         false},
        {"FullyConnected [2, 3, 8, 1, 2]",
         OperatorKindFullyConnected,
         {2, 3, 8, 1, 2},
         {2, 3, 4},
         {{16, 4}},
         none,
         &Strategy::CanSelectOpFullyConnected,
         false},
        {"MatMul", OperatorKindMatMul, {2, 8}, {2, 4}, {{8, 4}}, none, &Strategy::CanSelectOpMatMul, true},
        {"GlobalPooling",
         OperatorKindGlobalPooling,
         {1, 3, 8, 8},
         {1, 3, 1, 1},
         {},
         none,
         &Strategy::CanSelectOpGlobalPooling,
         true},
        // CoreML pools the last two axes: channels and length of [N, C, L].
        {"GlobalPooling [N, C, L]",
         OperatorKindGlobalPooling,
         {1, 3, 8},
         {1, 3, 1},
         {},
         none,
         &Strategy::CanSelectOpGlobalPooling,
         false},
        {"GlobalPooling [N, C, D, H, W]",
         OperatorKindGlobalPooling,
         {1, 3, 2, 4, 4},
         {1, 3, 1, 1, 1},
         {},
         none,
         &Strategy::CanSelectOpGlobalPooling,
         false},
        {"Pooling2D rounding down",
         OperatorKindPooling2D,
         {1, 3, 8, 8},
         {1, 3, 4, 4},
         {},
         none,
         &Strategy::CanSelectOpPooling2D,
         true},
        // CoreML has no ceil rounding: the output would be smaller there.
        {"Pooling2D rounding up",
         OperatorKindPooling2D,
         {1, 3, 9, 9},
         {1, 3, 5, 5},
         {},
         [](DnnOperatorParams& p) { p.Pooling2DParams.ceilMode = 1; },
         &Strategy::CanSelectOpPooling2D,
         false},
        {"BatchNorm NCHW axis 1",
         OperatorKindBatchNorm,
         {1, 32, 4, 4},
         {1, 32, 4, 4},
         four32,
         axis(1),
         &Strategy::CanSelectOpBatchNorm,
         true},
        {"BatchNorm NCHW axis -3",
         OperatorKindBatchNorm,
         {1, 32, 4, 4},
         {1, 32, 4, 4},
         four32,
         axis(-3),
         &Strategy::CanSelectOpBatchNorm,
         true},
        {"BatchNorm rank 5 axis 2",
         OperatorKindBatchNorm,
         {2, 3, 32, 4, 4},
         {2, 3, 32, 4, 4},
         four32,
         axis(2),
         &Strategy::CanSelectOpBatchNorm,
         true},
        {"BatchNorm with a dynamic scale",
         OperatorKindBatchNorm,
         {1, 32, 4, 4},
         {1, 32, 4, 4},
         four32,
         [](DnnOperatorParams& p) {
             p.BatchNormParams.axis = 1;
             // This row differs from the selected axis-1 row only by the dynamic scale, so the
             // refusal comes from that flag.
             p.BatchNormParams.dynamicScale = 1;
         },
         &Strategy::CanSelectOpBatchNorm,
         false},
        {"BatchNorm of rank 2",
         OperatorKindBatchNorm,
         {4, 32},
         {4, 32},
         four32,
         axis(1),
         &Strategy::CanSelectOpBatchNorm,
         false},
        // Past either end of the shape: the channel count would be read
        // outside it.
        {"BatchNorm axis 4 of rank 4",
         OperatorKindBatchNorm,
         {1, 32, 4, 4},
         {1, 32, 4, 4},
         four32,
         axis(4),
         &Strategy::CanSelectOpBatchNorm,
         false},
        {"BatchNorm axis -5 of rank 4",
         OperatorKindBatchNorm,
         {1, 32, 4, 4},
         {1, 32, 4, 4},
         four32,
         axis(-5),
         &Strategy::CanSelectOpBatchNorm,
         false},
        // CoreML normalises axis -3: [N, C, L] would be normalised over N.
        {"BatchNorm [N, C, L] axis 1",
         OperatorKindBatchNorm,
         {2, 32, 9},
         {2, 32, 9},
         four32,
         axis(1),
         &Strategy::CanSelectOpBatchNorm,
         false},
        {"BatchNorm with three weights",
         OperatorKindBatchNorm,
         {1, 32, 4, 4},
         {1, 32, 4, 4},
         {{32}, {32}, {32}},
         axis(1),
         &Strategy::CanSelectOpBatchNorm,
         false},
        // 32 values would be read from a weight of 31.
        {"BatchNorm variance of 31 values",
         OperatorKindBatchNorm,
         {1, 32, 4, 4},
         {1, 32, 4, 4},
         {{32}, {32}, {32}, {31}},
         axis(1),
         &Strategy::CanSelectOpBatchNorm,
         false},
        {"InstanceNorm [1, 64, 100]",
         OperatorKindInstanceNorm,
         {1, 64, 100},
         {1, 64, 100},
         {{64}, {64}},
         none,
         &Strategy::CanSelectOpInstanceNorm,
         true},
        {"InstanceNorm NCHW",
         OperatorKindInstanceNorm,
         {2, 8, 3, 3},
         {2, 8, 3, 3},
         {{8}, {8}},
         none,
         &Strategy::CanSelectOpInstanceNorm,
         true},
        {"InstanceNorm bias of 63 values",
         OperatorKindInstanceNorm,
         {1, 64, 100},
         {1, 64, 100},
         {{64}, {63}},
         none,
         &Strategy::CanSelectOpInstanceNorm,
         false},
        {"InstanceNorm without scale and bias",
         OperatorKindInstanceNorm,
         {1, 64, 100},
         {1, 64, 100},
         {},
         none,
         &Strategy::CanSelectOpInstanceNorm,
         false},
        // Axis -3 of [N, C, D, H, W] is D, not the channels.
        {"InstanceNorm NCDHW",
         OperatorKindInstanceNorm,
         {1, 8, 2, 3, 3},
         {1, 8, 2, 3, 3},
         {{8}, {8}},
         none,
         &Strategy::CanSelectOpInstanceNorm,
         false},
    };
    // Each row gets a fresh graph, so x is operand 0, y is operand 1, and weights are numbered
    // from 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandGraph g;
        const int x = g.Tensor("x", c.input);
        const int y = g.Tensor("y", c.output);
        std::vector<int> weights;
        for (const std::vector<int>& shape : c.weights) {
            // Weight names are w0, w1 and so on, taken from the count before each push.
            weights.push_back(g.Weight("w" + std::to_string(weights.size()), Counting(shape)));
        }
        // The edit runs on the new operator's params before the rule reads them.
        c.set(g.Operator(c.kind, "op", {x}, {y}, weights).params);
        EXPECT_EQ(g.Select(c.rule), c.selected);
    }
}

// ---- Convolutions ----

DnnOpConv2DParams ConvParams(int inputC, int outputC, int groups, DnnOpFilter1DParams height, DnnOpFilter1DParams width,
                             bool hasBias, int activation = ActivationKindNone) {
    // Value-initialised, so every field not set below starts at zero.
    DnnOpConv2DParams p{};
    // The two floats after the activation kind stay zero. Rows without an activation produce a
    // single layer.
    p.activation = {activation, 0.0f, 0.0f};
    p.filter2DParams.height = height;
    p.filter2DParams.width = width;
    p.inputC = inputC;
    p.outputC = outputC;
    p.groups = groups;
    p.hasBias = hasBias ? 1 : 0;
    return p;
}

TEST(CoremlComputeLayers, ConvolutionMessages) {
    struct Case {
        const char* what;
        int kind;
        const char* name;
        std::vector<int> input, output;
        DnnOpConv2DParams params;
        std::vector<std::string> layers;
    };
    // In the first row, 64 outputs x 16 kernel channels x 3 x 3 gives 9216 weight values, plus 64
    // bias values. In the transposed row, 8 x 16 x 2 x 2 gives 512. A fused ReLU routes the
    // convolution through _epilogue_0_ into an _act layer that writes y. An empty name falls back
    // to the kind name.
    const Case cases[] = {
        {"groups 2, 32 -> 64, 3x3: 16 kernel channels",
         OperatorKindConv2D,
         "c",
         {1, 32, 8, 8},
         {1, 64, 8, 8},
         ConvParams(32, 64, 2, FilterAxis(3, 1, 1, 1, 1), FilterAxis(3, 1, 1, 1, 1), true),
         {"layer c convolution out 64 kernel-channels 16 groups 2 kernel [3, 3] stride [1, 1] dilation [1, 1] "
          "valid [1, 1] [1, 1] bias 1 values 9216 64 in x:4[1, 32, 8, 8] out y:4[1, 64, 8, 8]"}},
        {"transposed 16 -> 8, 2x2: kernel channels are the inputs",
         OperatorKindConv2DTranspose,
         "d",
         {1, 16, 4, 4},
         {1, 8, 8, 8},
         ConvParams(16, 8, 1, FilterAxis(2, 0, 0, 2, 1), FilterAxis(2, 0, 0, 2, 1), false),
         {"layer d deconvolution out 8 kernel-channels 16 groups 1 kernel [2, 2] stride [2, 2] dilation [1, 1] "
          "valid [0, 0] [0, 0] bias 0 values 512 0 in x:4[1, 16, 4, 4] out y:4[1, 8, 8, 8]"}},
        {"SAME: bottom-right heavy",
         OperatorKindConv2D,
         "s",
         {1, 2, 7, 7},
         {1, 2, 4, 4},
         ConvParams(2, 2, 1, FilterAxis(3, 0, 0, 2, 2, PaddingKindSame), FilterAxis(3, 0, 0, 2, 2, PaddingKindSame), false),
         {"layer s convolution out 2 kernel-channels 2 groups 1 kernel [3, 3] stride [2, 2] dilation [2, 2] "
          "same BOTTOM_RIGHT_HEAVY bias 0 values 36 0 in x:4[1, 2, 7, 7] out y:4[1, 2, 4, 4]"}},
        {"explicit (1, 2) and (0, 0)",
         OperatorKindConv2D,
         "e",
         {1, 2, 5, 5},
         {1, 2, 6, 3},
         ConvParams(2, 2, 1, FilterAxis(3, 1, 2, 1, 1), FilterAxis(3, 0, 0, 1, 1), false),
         {"layer e convolution out 2 kernel-channels 2 groups 1 kernel [3, 3] stride [1, 1] dilation [1, 1] "
          "valid [1, 2] [0, 0] bias 0 values 36 0 in x:4[1, 2, 5, 5] out y:4[1, 2, 6, 3]"}},
        {"fused ReLU: an \"_act\" layer writes the operator's output",
         OperatorKindConv2D,
         "r",
         {1, 2, 4, 4},
         {1, 3, 4, 4},
         ConvParams(2, 3, 1, FilterAxis(1, 0, 0, 1, 1), FilterAxis(1, 0, 0, 1, 1), true, ActivationKindReLU),
         {"layer r convolution out 3 kernel-channels 2 groups 1 kernel [1, 1] stride [1, 1] dilation [1, 1] "
          "valid [0, 0] [0, 0] bias 1 values 6 3 in x:4[1, 2, 4, 4] out _epilogue_0_:4[1, 3, 4, 4]",
          "layer r_act relu in _epilogue_0_:4[1, 3, 4, 4] out y:4[1, 3, 4, 4]"}},
        {"unnamed transposed convolution",
         OperatorKindConv2DTranspose,
         "",
         {1, 2, 3, 3},
         {1, 2, 3, 3},
         ConvParams(2, 2, 1, FilterAxis(1, 0, 0, 1, 1), FilterAxis(1, 0, 0, 1, 1), false),
         {"layer Conv2DTranspose deconvolution out 2 kernel-channels 2 groups 1 kernel [1, 1] stride [1, 1] "
          "dilation [1, 1] valid [0, 0] [0, 0] bias 0 values 4 0 in x:4[1, 2, 3, 3] out y:4[1, 2, 3, 3]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandGraph g;
        const int x = g.Tensor("x", c.input);
        const int y = g.Tensor("y", c.output);
        const DnnOpConv2DParams& p = c.params;
        // The weight shape is [outputC, inputC / groups, kH, kW], for example [64, 16, 3, 3] for
        // 32 inputs in 2 groups.
        const int perGroupIn = p.inputC / p.groups;
        std::vector<int> weights = {g.Weight("w", Counting({p.outputC, perGroupIn, p.filter2DParams.height.kernelSize,
                                                            p.filter2DParams.width.kernelSize}))};
        // The bias weight, when present, is the second weight after the kernel.
        if (p.hasBias) weights.push_back(g.Weight("b", Counting({p.outputC})));
        // The row's params replace the operator's Conv2DParams as a whole.
        g.Operator(c.kind, c.name, {x}, {y}, weights).params.Conv2DParams = p;
        LogCapture log;
        EXPECT_TRUE(
            g.Convert(c.kind == OperatorKindConv2D ? &Callback::ConvertOpConv2D : &Callback::ConvertOpConv2DTranspose));
        EXPECT_EQ(g.Layers(), c.layers);
        // Every row converts, so none may log an error.
        EXPECT_TRUE(log.Errors().empty());
    }
}

TEST(CoremlComputeLayers, ConvolutionFieldsThroughTheAccessors) {
    HandGraph g;
    const int x = g.Tensor("x", {1, 32, 8, 8});
    const int y = g.Tensor("y", {1, 64, 6, 8});
    const int w = g.Weight("w", Counting({64, 16, 3, 3}));
    g.Operator(OperatorKindConv2D, "c", {x}, {y}, {w}).params.Conv2DParams =
        ConvParams(32, 64, 2, FilterAxis(3, 1, 2, 1, 1), FilterAxis(3, 0, 0, 1, 1), false);
    ASSERT_TRUE(g.Convert(&Callback::ConvertOpConv2D));
    ASSERT_EQ(g.Network().layers_size(), 1);
    const cml::NeuralNetworkLayer& layer = g.Network().layers(0);
    ASSERT_EQ(layer.layer_case(), cml::NeuralNetworkLayer::kConvolution);
    const cml::ConvolutionLayerParams& conv = layer.convolution();
    EXPECT_FALSE(conv.isdeconvolution());
    // The kernel channels are inputC / groups = 32 / 2 = 16.
    EXPECT_EQ(conv.kernelchannels(), 16u);
    EXPECT_EQ(conv.outputchannels(), 64u);
    EXPECT_EQ(conv.ngroups(), 2u);
    // A plain convolution writes no output shape.
    EXPECT_EQ(conv.outputshape_size(), 0);
    ASSERT_EQ(conv.ConvolutionPaddingType_case(), cml::ConvolutionLayerParams::kValid);
    const auto& edges = conv.valid().paddingamounts().borderamounts();
    ASSERT_EQ(edges.size(), 2);
    // The height axis comes first, with padding 1 at the start and 2 at the end; the width axis
    // follows with 0 and 0.
    EXPECT_EQ(edges.Get(0).startedgesize(), 1u);
    EXPECT_EQ(edges.Get(0).endedgesize(), 2u);
    EXPECT_EQ(edges.Get(1).startedgesize(), 0u);
    EXPECT_EQ(edges.Get(1).endedgesize(), 0u);
    // 64 x 3 x 16 x 3 is 9216, the same count as the [64, 16, 3, 3] weight.
    EXPECT_EQ(conv.weights().floatvalue_size(), 64 * 3 * 16 * 3);
    EXPECT_FALSE(conv.hasbias());
    EXPECT_EQ(conv.bias().floatvalue_size(), 0);
}

// 64 x 3 x 16 x 3 = 9216 values for groups 2, 32 -> 64, 3x3; one fewer fails.
TEST(CoremlComputeLayers, ConvolutionWeightCountComesFromTheParameters) {
    struct Case {
        const char* what;
        bool deconvolution;
        int64_t count;
        bool written;
    };
    // A deconvolution of 32 to 64 in 2 groups also needs 9216 values (32 x 32 x 3 x 3), but with
    // 32 kernel channels instead of 16. Each kind is tried at the full count and one short.
    const Case cases[] = {
        {"convolution, 9216 values", false, 9216, true},
        {"convolution, 9215 values", false, 9215, false},
        {"deconvolution 32 -> 64 groups 2, 9216 values", true, 9216, true},
        {"deconvolution 32 -> 64 groups 2, 9215 values", true, 9215, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandGraph g;
        cml::NeuralNetworkLayer* layer = g.Builder().Network()->add_layers();
        ucml::CoremlConv2dBuilder builder(g.Builder(), layer);
        const int sizes[] = {1, 32, 8, 8};
        ASSERT_TRUE(builder.AddInput("x", 4, sizes));
        ucml::CoremlConv2dParams params;
        params.kernelH = params.kernelW = 3;
        params.strideH = params.strideW = params.dilationH = params.dilationW = 1;
        params.inputChannels = 32;
        params.outputChannels = 64;
        params.groups = 2;
        params.isDeconvolution = c.deconvolution;
        // SetParams fixes the kernel channels before any weight is given, as the next check reads
        // them back.
        ASSERT_TRUE(builder.SetParams(params, StorageDataKindAny, nullptr, 0));
        EXPECT_EQ(layer->convolution().kernelchannels(), c.deconvolution ? 32u : 16u);
        const std::vector<float> values(9216, 1.0f);
        // Only the full count is accepted; 9215 is refused, and the refused call leaves the weight
        // list empty.
        EXPECT_EQ(builder.AddWeight(StorageDataKindFloat32, values.data(), c.count), c.written);
        EXPECT_EQ(layer->convolution().weights().floatvalue_size(), c.written ? 9216 : 0);
    }
}

TEST(CoremlComputeLayers, ConvolutionBiasAndWeightsMustCoverTheChannels) {
    struct Case {
        const char* what;
        std::vector<std::vector<int>> weights;
        bool hasBias;
        bool converts;
    };
    // For 2 to 4 channels with 3x3 kernels, the weight needs 4 x 2 x 3 x 3 = 72 values and the
    // bias needs 4. Each failing row lacks a channel, a bias value or a whole weight.
    const Case cases[] = {
        {"weights and bias", {{4, 2, 3, 3}, {4}}, true, true},
        {"bias of 3 values for 4 channels", {{4, 2, 3, 3}, {3}}, true, false},
        {"bias flag without a bias weight", {{4, 2, 3, 3}}, true, false},
        {"weights of one channel fewer", {{3, 2, 3, 3}}, false, false},
        {"no weights", {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandGraph g;
        const int x = g.Tensor("x", {1, 2, 5, 5});
        const int y = g.Tensor("y", {1, 4, 5, 5});
        std::vector<int> weights;
        for (const std::vector<int>& shape : c.weights) {
            weights.push_back(g.Weight("w" + std::to_string(weights.size()), Counting(shape)));
        }
        g.Operator(OperatorKindConv2D, "c", {x}, {y}, weights).params.Conv2DParams =
            ConvParams(2, 4, 1, FilterAxis(3, 1, 1, 1, 1), FilterAxis(3, 1, 1, 1, 1), c.hasBias);
        // The conversion must succeed only when the weights and the bias flag cover all 4 output
        // channels.
        EXPECT_EQ(g.Convert(&Callback::ConvertOpConv2D), c.converts);
    }
}

// ---- Weight orders against NumPy ----

TEST(CoremlComputeWeights, ReorderedAsNumPyTransposes) {
    // Each reference case has one .npy weight as input and one expected .npy output, plus the
    // layer kind and sizes read through Str, Ints and Int.
    const std::vector<kova::test::RefCase> cases = kova::test::LoadRefCases("weight_order", "weight_orders.txt");
    // The test pins five cases, so losing a case from the reference file fails here instead of
    // passing silently.
    ASSERT_EQ(cases.size(), 5u);
    for (const kova::test::RefCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.inputs.size(), 1u);
        ASSERT_EQ(c.outputs.size(), 1u);
        const CPUTensor weight = kova::test::TensorFromNpy(c.inputs[0]);
        const std::vector<float> values = kova::test::ValuesOf<float>(weight);
        HandGraph g;
        cml::NeuralNetworkLayer* layer = g.Builder().Network()->add_layers();
        // The convolution input is fixed at [1, 4, 3, 3]; only the case's kernel, channels and
        // groups decide how its weights are laid out.
        const int sizes[] = {1, 4, 3, 3};
        const cml::WeightParams* written = nullptr;
        const std::string kind = c.Str("layer");
        if (kind == "deconv" || kind == "conv") {
            ucml::CoremlConv2dBuilder builder(g.Builder(), layer);
            ASSERT_TRUE(builder.AddInput("x", 4, sizes));
            ucml::CoremlConv2dParams params;
            const std::vector<int> kernel = c.Ints("kernel");
            params.kernelH = kernel[0];
            params.kernelW = kernel[1];
            params.strideH = params.strideW = params.dilationH = params.dilationW = 1;
            params.inputChannels = c.Int("inputs");
            params.outputChannels = c.Int("outputs");
            params.groups = c.Int("groups");
            // Only "deconv" sets the flag, which changes the kernel-channel count as in the
            // weight-count test.
            params.isDeconvolution = kind == "deconv";
            ASSERT_TRUE(builder.SetParams(params, StorageDataKindAny, nullptr, 0));
            ASSERT_TRUE(builder.AddWeight(StorageDataKindFloat32, values.data(), static_cast<int64_t>(values.size())));
            written = &layer->convolution().weights();
        } else if (kind == "fullcon") {
            ucml::CoremlFullConBuilder builder(g.Builder(), layer);
            // The input's second size is the weight's first, so the inner product's input channels
            // equal the weight's rows.
            const int rowSizes[] = {2, weight.Shape()[0]};
            ASSERT_TRUE(builder.AddInput("x", 2, rowSizes));
            ucml::CoremlFullConParams params;
            params.axis = 1;
            ASSERT_TRUE(builder.SetParams(params, StorageDataKindAny, nullptr, 0));
            // The weight's two sizes are passed as rows and columns; the checks after it read them
            // back as input and output channels.
            ASSERT_TRUE(builder.AddWeight(StorageDataKindFloat32, values.data(), weight.Shape()[0], weight.Shape()[1]));
            EXPECT_EQ(layer->innerproduct().inputchannels(), static_cast<uint64_t>(weight.Shape()[0]));
            EXPECT_EQ(layer->innerproduct().outputchannels(), static_cast<uint64_t>(weight.Shape()[1]));
            written = &layer->innerproduct().weights();
        } else {
            ucml::CoremlMatMulBuilder builder(g.Builder(), layer);
            // A is [3, K], where K is the weight's first size, so the product A x B is well
            // formed.
            const int rowSizes[] = {3, weight.Shape()[0]};
            ASSERT_TRUE(builder.AddInput("a", 2, rowSizes));
            ASSERT_TRUE(builder.SetParams(ucml::CoremlMatMulParams(), StorageDataKindAny, nullptr, 0));
            ASSERT_TRUE(builder.AddWeight(StorageDataKindFloat32, values.data(), weight.Shape()[0], weight.Shape()[1]));
            EXPECT_EQ(layer->batchedmatmul().weightmatrixfirstdimension(), static_cast<uint64_t>(weight.Shape()[0]));
            EXPECT_EQ(layer->batchedmatmul().weightmatrixseconddimension(), static_cast<uint64_t>(weight.Shape()[1]));
            written = &layer->batchedmatmul().weights();
        }
        // A reordering moves values without changing them: exact.
        const std::vector<float> got(written->floatvalue().begin(), written->floatvalue().end());
        // Compared element by element, in order, against the NumPy transpose.
        EXPECT_EQ(got, kova::test::ValuesOf<float>(kova::test::TensorFromNpy(c.outputs[0])));
    }
}

// The weights are reordered in the model builder's one scratch buffer:
// converting layers that need less than it holds does not grow it.
TEST(CoremlComputeWeights, ScratchBufferIsReused) {
    HandGraph g;
    const int x = g.Tensor("x", {2, 512});
    const int h = g.Tensor("h", {2, 10});
    const int y = g.Tensor("y", {2, 4});
    // The big weight is 512 x 10 floats (20480 bytes). The small one is 10 x 4 floats (160 bytes)
    // and fits in the space the first conversion needed.
    const int big = g.Weight("big", Counting({512, 10}));
    const int small = g.Weight("small", Counting({10, 4}));
    DnnOpFullyConnectedParams p{};
    p.axis = 1;
    g.Operator(OperatorKindFullyConnected, "fc1", {x}, {h}, {big}).params.FullyConnectedParams = p;
    ASSERT_TRUE(g.Convert(&Callback::ConvertOpFullyConnected));
    // The pointer and size are taken after the first conversion, once the buffer holds at least
    // the big weight.
    const uint8_t* buffer = g.Builder().ScratchBuffer().data();
    const size_t size = g.Builder().ScratchBuffer().size();
    EXPECT_GE(size, 512u * 10u * sizeof(float));
    // fc2 replaces fc1 as the graph's operator; the builder still holds fc1's layer, and only fc2
    // is converted next.
    g.Operator(OperatorKindFullyConnected, "fc2", {h}, {y}, {small}).params.FullyConnectedParams = p;
    ASSERT_TRUE(g.Convert(&Callback::ConvertOpFullyConnected));
    EXPECT_EQ(g.Builder().ScratchBuffer().data(), buffer);
    EXPECT_EQ(g.Builder().ScratchBuffer().size(), size);
}

// ---- Fully connected and matrix products ----

TEST(CoremlComputeLayers, FullyConnectedByRankAndAxis) {
    struct Case {
        const char* what;
        std::vector<int> input, output;
        int axis;
        bool converts;
        std::vector<std::string> layers;
        std::string error;
    };
    // Rank 4 with axis 1 and trailing sizes of 1 writes a 2-D inner product to _epilogue_0_, then
    // squeezes axes -1 and -2 into y. Rank 2 writes y directly. Axis 3 and rank 6 are refused with
    // the logged messages.
    const Case cases[] = {
        {"rank 4, axis 1: a squeeze of the two trailing axes",
         {2, 8, 1, 1},
         {2, 4},
         1,
         true,
         {"layer fc inner-product 8 -> 4 bias 0 values 32 0 in x:4[2, 8, 1, 1] out _epilogue_0_:2[2, 4]",
          "layer fc_squeeze squeeze [-1, -2] in _epilogue_0_:2[2, 4] out y:2[2, 4]"},
         ""},
        {"rank 2, axis -1",
         {2, 8},
         {2, 4},
         -1,
         true,
         {"layer fc inner-product 8 -> 4 bias 0 values 32 0 in x:2[2, 8] out y:2[2, 4]"},
         ""},
        {"rank 4, axis 3",
         {2, 1, 1, 8},
         {2, 1, 1, 4},
         3,
         false,
         {},
         "[CoreML] FullCon with axis 3 is NOT supported by CoreML"},
        {"rank 6",
         {1, 1, 2, 8, 1, 1},
         {1, 1, 2, 4},
         3,
         false,
         {},
         "[CoreML] FullCon with input dimension 6 is NOT supported by CoreML"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandGraph g;
        const int x = g.Tensor("x", c.input);
        const int y = g.Tensor("y", c.output);
        // The weight is [8, 4]: 8 inputs by 4 outputs, 32 values, matching numInputs and
        // numOutputs.
        const int w = g.Weight("w", Counting({8, 4}));
        DnnOpFullyConnectedParams p{};
        p.numInputs = 8;
        p.numOutputs = 4;
        p.axis = c.axis;
        g.Operator(OperatorKindFullyConnected, "fc", {x}, {y}, {w}).params.FullyConnectedParams = p;
        LogCapture log;
        EXPECT_EQ(g.Convert(&Callback::ConvertOpFullyConnected), c.converts);
        if (c.converts) {
            EXPECT_EQ(g.Layers(), c.layers);
            EXPECT_TRUE(log.Errors().empty());
        } else {
            EXPECT_EQ(log.SingleError(), c.error);
        }
    }
}

// A weight [8, 4, 0] holds no values: its first two sizes must not be read
// as a matrix of 32.
TEST(CoremlComputeLayers, FullyConnectedWeightWithAnEmptyAxisFails) {
    HandGraph g;
    const int x = g.Tensor("x", {2, 8});
    const int y = g.Tensor("y", {2, 4});
    const int w = g.Weight("w", Counting({8, 4}));
    const std::vector<int> empty = {8, 4, 0};
    // Overwriting the shape after Weight gives a logical size of 8 x 4 x 0 = 0 values, which the
    // conversion must refuse.
    g.ReadOnly(w).tensorParams.logicShape.Set(3, empty.data());
    DnnOpFullyConnectedParams p{};
    p.axis = 1;
    g.Operator(OperatorKindFullyConnected, "fc", {x}, {y}, {w}).params.FullyConnectedParams = p;
    EXPECT_FALSE(g.Convert(&Callback::ConvertOpFullyConnected));
}

TEST(CoremlComputeLayers, FullyConnectedWithBiasAndActivation) {
    HandGraph g;
    const int x = g.Tensor("x", {2, 8, 1, 1});
    const int y = g.Tensor("y", {2, 4});
    const int w = g.Weight("w", Counting({8, 4}));
    const int b = g.Weight("b", Counting({4}));
    DnnOpFullyConnectedParams p{};
    // The sigmoid adds an fc_act layer between the inner product and the squeeze, so a second
    // epilogue name, _epilogue_1_, appears.
    p.activation = {ActivationKindSigmoid, 0.0f, 0.0f};
    p.numInputs = 8;
    p.numOutputs = 4;
    p.axis = 1;
    p.hasBias = 1;
    g.Operator(OperatorKindFullyConnected, "fc", {x}, {y}, {w, b}).params.FullyConnectedParams = p;
    ASSERT_TRUE(g.Convert(&Callback::ConvertOpFullyConnected));
    // The activation comes before the squeeze.
    EXPECT_EQ(g.Layers(),
              (std::vector<std::string>{
                  "layer fc inner-product 8 -> 4 bias 1 values 32 4 in x:4[2, 8, 1, 1] out _epilogue_0_:2[2, 4]",
                  "layer fc_act sigmoid in _epilogue_0_:2[2, 4] out _epilogue_1_:2[2, 4]",
                  "layer fc_squeeze squeeze [-1, -2] in _epilogue_1_:2[2, 4] out y:2[2, 4]"}));
    const cml::InnerProductLayerParams& product = g.Network().layers(0).innerproduct();
    EXPECT_TRUE(product.hasbias());
    // The bias is Counting({4}), so the layer must hold 0.5, 1, 1.5 and 2 in that order.
    EXPECT_EQ(std::vector<float>(product.bias().floatvalue().begin(), product.bias().floatvalue().end()),
              (std::vector<float>{0.5f, 1.0f, 1.5f, 2.0f}));
}

TEST(CoremlComputeLayers, MatMulOperands) {
    struct Case {
        const char* what;
        bool bIsInput;
        std::vector<int> inputs;     // 1 or 2 of the tensors a, b
        std::vector<int> weightRank; // the weight B's shape, when any
        bool converts;
        std::string layerOrError;
    };
    // a is [3, 4], b is [4, 5] and y is [3, 5]. With B as a weight, the layer records its 4 x 5
    // sizes and 20 values; with B as an input, it records 0 x 0 and no values.
    const Case cases[] = {
        {"B an input, two inputs",
         true,
         {0, 1},
         {},
         true,
         "layer mm batched-matmul 0 x 0 transpose 0 0 bias 0 values 0 0 in a:2[3, 4] b:2[4, 5] out y:2[3, 5]"},
        {"B a weight [4, 5]",
         false,
         {0},
         {4, 5},
         true,
         "layer mm batched-matmul 4 x 5 transpose 0 0 bias 0 values 20 0 in a:2[3, 4] out y:2[3, 5]"},
        {"B a weight of rank 3", false, {0}, {1, 4, 5}, false, ""},
        {"B an input, one input", true, {0}, {}, false, "[CoreML] MatMul with dynamic B requires 2 inputs"},
        {"B a weight, two inputs", false, {0, 1}, {4, 5}, false, "[CoreML] MatMul with static B requires 1 inputs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandGraph g;
        // Both tensors are always added, so a and b are operands 0 and 1, and each row's inputs
        // pick from them.
        const int tensors[] = {g.Tensor("a", {3, 4}), g.Tensor("b", {4, 5})};
        const int y = g.Tensor("y", {3, 5});
        std::vector<int> inputs;
        for (const int i : c.inputs) inputs.push_back(tensors[i]);
        std::vector<int> weights;
        if (!c.weightRank.empty()) weights.push_back(g.Weight("w", Counting(c.weightRank)));
        DnnOpMatMulParams& p = g.Operator(OperatorKindMatMul, "mm", inputs, {y}, weights).params.MatMulParams;
        // A is always an input. dynamicB decides whether B must be the second input or the weight,
        // and the number of inputs must agree with it.
        p.dynamicA = 1;
        p.dynamicB = c.bIsInput ? 1 : 0;
        LogCapture log;
        EXPECT_EQ(g.Convert(&Callback::ConvertOpMatMul), c.converts);
        if (c.converts) {
            ASSERT_EQ(g.Layers().size(), 1u);
            EXPECT_EQ(g.Layers()[0], c.layerOrError);
            EXPECT_FALSE(g.Network().layers(0).batchedmatmul().hasbias());
        } else if (!c.layerOrError.empty()) {
            EXPECT_EQ(log.SingleError(), c.layerOrError);
        }
    }
}

TEST(CoremlComputeLayers, MatMulOfTwoInputsTakesNoBias) {
    HandGraph g;
    cml::NeuralNetworkLayer* layer = g.Builder().Network()->add_layers();
    ucml::CoremlMatMulBuilder builder(g.Builder(), layer);
    const int sizes[] = {3, 4};
    ASSERT_TRUE(builder.AddInput("a", 2, sizes));
    ASSERT_TRUE(builder.AddInput("b", 2, sizes));
    ucml::CoremlMatMulParams params;
    params.isBInput = true;
    params.hasBias = true;
    LogCapture log;
    // Two inputs together with a bias are refused at SetParams, before any weight is added.
    EXPECT_FALSE(builder.SetParams(params, StorageDataKindAny, nullptr, 0));
    EXPECT_EQ(log.SingleError(), "[CoreML] MatMul two inputs with bias is NOT supported");
}

// ---- Pooling ----

TEST(CoremlComputeLayers, PoolingMessages) {
    struct Case {
        const char* what;
        int kind;
        DnnOpFilter1DParams height, width;
        int countIncludePad;
        bool converts;
        std::string layerOrError;
    };
    // countIncludePad 1 is written as exclude-padding 0, and 0 as 1. SAME padding is written as
    // BOTTOM_RIGHT_HEAVY. A height dilation of 2 is refused.
    const Case cases[] = {
        {"average counting padding", PoolingKindAvg, FilterAxis(3, 1, 1, 1, 1), FilterAxis(3, 1, 1, 1, 1), 1, true,
         "layer p pooling AVERAGE kernel [3, 3] stride [1, 1] valid [1, 1] [1, 1] exclude-padding 0 "
         "in x:4[1, 2, 6, 6] out y:4[1, 2, 6, 6]"},
        {"average not counting padding", PoolingKindAvg, FilterAxis(3, 1, 1, 1, 1), FilterAxis(3, 1, 1, 1, 1), 0, true,
         "layer p pooling AVERAGE kernel [3, 3] stride [1, 1] valid [1, 1] [1, 1] exclude-padding 1 "
         "in x:4[1, 2, 6, 6] out y:4[1, 2, 6, 6]"},
        {"max SAME", PoolingKindMax, FilterAxis(2, 0, 0, 2, 1, PaddingKindSame), FilterAxis(2, 0, 0, 2, 1, PaddingKindSame), 0, true,
         "layer p pooling MAX kernel [2, 2] stride [2, 2] same BOTTOM_RIGHT_HEAVY exclude-padding 1 "
         "in x:4[1, 2, 6, 6] out y:4[1, 2, 6, 6]"},
        {"dilation 2", PoolingKindMax, FilterAxis(2, 0, 0, 1, 2), FilterAxis(2, 0, 0, 1, 1), 0, false,
         "[CoreML] Dilated pooling is NOT supported by CoreML"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandGraph g;
        const int x = g.Tensor("x", {1, 2, 6, 6});
        const int y = g.Tensor("y", {1, 2, 6, 6});
        DnnOpPooling2DParams& p = g.Operator(OperatorKindPooling2D, "p", {x}, {y}).params.Pooling2DParams;
        p.filter2DParams.height = c.height;
        p.filter2DParams.width = c.width;
        p.poolingKind = c.kind;
        p.countIncludePad = c.countIncludePad;
        LogCapture log;
        EXPECT_EQ(g.Convert(&Callback::ConvertOpPooling2D), c.converts);
        if (c.converts) {
            ASSERT_EQ(g.Layers().size(), 1u);
            EXPECT_EQ(g.Layers()[0], c.layerOrError);
        } else {
            EXPECT_EQ(log.SingleError(), c.layerOrError);
        }
    }
}

TEST(CoremlComputeLayers, GlobalPoolingMessage) {
    HandGraph g;
    const int x = g.Tensor("x", {1, 2, 6, 6});
    const int y = g.Tensor("y", {1, 2, 1, 1});
    // An empty name makes the layer take the kind name GlobalPooling, and its activation layer
    // GlobalPooling_act.
    DnnOpGlobalPoolingParams& p = g.Operator(OperatorKindGlobalPooling, "", {x}, {y}).params.GlobalPoolingParams;
    p.activation = {ActivationKindReLU, 0.0f, 0.0f};
    p.poolingKind = PoolingKindMax;
    ASSERT_TRUE(g.Convert(&Callback::ConvertOpGlobalPooling));
    EXPECT_EQ(g.Layers(),
              (std::vector<std::string>{
                  "layer GlobalPooling global-pooling MAX in x:4[1, 2, 6, 6] out _epilogue_0_:4[1, 2, 1, 1]",
                  "layer GlobalPooling_act relu in _epilogue_0_:4[1, 2, 1, 1] out y:4[1, 2, 1, 1]"}));
    const cml::PoolingLayerParams& pooling = g.Network().layers(0).pooling();
    EXPECT_TRUE(pooling.globalpooling());
    ASSERT_EQ(pooling.PoolingPaddingType_case(), cml::PoolingLayerParams::kValid);
    // Global pooling is written with valid padding and no border amounts.
    EXPECT_EQ(pooling.valid().paddingamounts().borderamounts_size(), 0);
}

// ---- Normalisations ----

TEST(CoremlComputeLayers, BatchNormWritesEveryStatistic) {
    struct Case {
        const char* what;
        int axis;
        int weightCount;
        bool converts;
    };
    const Case cases[] = {
        {"axis 1, four weights", 1, 4, true}, {"axis -3, normalised first", -3, 4, true},
        {"three weights", 1, 3, false},       {"variance of 31 values", 1, -31, false},
        {"axis 4 of rank 4", 4, 4, false},    {"axis -5 of rank 4", -5, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandGraph g;
        const int x = g.Tensor("x", {1, 32, 3, 3});
        const int y = g.Tensor("y", {1, 32, 3, 3});
        std::vector<int> weights;
        // A negative count: four weights, the last of that many values.
        const int count = c.weightCount < 0 ? 4 : c.weightCount;
        for (int i = 0; i < count; ++i) {
            // In the negative row only the fourth weight, the variance, is short; the other three
            // keep 32 values.
            const int values = c.weightCount < 0 && i == 3 ? -c.weightCount : 32;
            weights.push_back(g.Weight("w" + std::to_string(i), Counting({values})));
        }
        DnnOpBatchNormParams& p = g.Operator(OperatorKindBatchNorm, "bn", {x}, {y}, weights).params.BatchNormParams;
        p.axis = c.axis;
        p.eps = 1e-3f;
        EXPECT_EQ(g.Convert(&Callback::ConvertOpBatchNorm), c.converts);
        // Refused rows stop here. The layer checks apply only to axes 1 and -3, both naming axis 1
        // of the rank-4 input.
        if (!c.converts) continue;
        ASSERT_EQ(g.Network().layers_size(), 1);
        EXPECT_EQ(g.Layers()[0],
                  "layer bn batchnorm 32 eps 0.001 mean-var 0 instance 0 values 32 32 32 32 in x:4[1, 32, 3, 3] "
                  "out y:4[1, 32, 3, 3]");
        const cml::BatchnormLayerParams& norm = g.Network().layers(0).batchnorm();
        // Counting makes value i equal 0.5 * (i + 1), so gamma's index 31 is 16 and variance's
        // index 0 is 0.5; the values must be copied unchanged and in order.
        EXPECT_EQ(norm.gamma().floatvalue(31), 16.0f);
        EXPECT_EQ(norm.variance().floatvalue(0), 0.5f);
    }
}

TEST(CoremlComputeLayers, InstanceNormOfRank3IsExpandedAndSqueezed) {
    HandGraph g;
    const int x = g.Tensor("x", {1, 64, 100});
    const int y = g.Tensor("y", {1, 64, 100});
    const int scale = g.Weight("scale", Counting({64}));
    const int bias = g.Weight("bias", Counting({64}));
    // The braces set eps to 1e-5 and the params' second field to 1, in declaration order.
    g.Operator(OperatorKindInstanceNorm, "n", {x}, {y}, {scale, bias}).params.InstanceNormParams = {1e-5f, 1};
    ASSERT_TRUE(g.Convert(&Callback::ConvertOpInstanceNorm));
    // The rank-3 input [1, 64, 100] is expanded at axis -2 to rank 4. It is then normalised by one
    // instance batchnorm with 64 scale and 64 bias values and no mean or variance. Finally it is
    // squeezed back at -2 into y.
    EXPECT_EQ(g.Layers(),
              (std::vector<std::string>{
                  "layer n's expand expand-dims [-2] in x:3[1, 64, 100] out _epilogue_0_:4[]",
                  "layer n batchnorm 64 eps 1e-05 mean-var 1 instance 1 values 64 64 0 0 in _epilogue_0_:4[] "
                  "out _epilogue_1_:4[]",
                  "layer n's sequeeze squeeze [-2] in _epilogue_1_:4[] out y:3[]"}));
}

TEST(CoremlComputeLayers, InstanceNormWithShortWeightsFails) {
    const std::vector<std::vector<int>> shapes = {{1, 64, 100}, {1, 64, 10, 10}};
    for (const std::vector<int>& shape : shapes) {
        SCOPED_TRACE(shape.size());
        HandGraph g;
        const int x = g.Tensor("x", shape);
        const int y = g.Tensor("y", shape);
        const int scale = g.Weight("scale", Counting({64}));
        // A bias of 63 values for 64 channels must fail for both the rank-3 and the rank-4 input.
        const int bias = g.Weight("bias", Counting({63}));
        g.Operator(OperatorKindInstanceNorm, "n", {x}, {y}, {scale, bias}).params.InstanceNormParams = {1e-5f, 1};
        EXPECT_FALSE(g.Convert(&Callback::ConvertOpInstanceNorm));
    }
}

TEST(CoremlComputeLayers, InstanceNormOfRank4IsOneLayer) {
    HandGraph g;
    const int x = g.Tensor("x", {2, 8, 3, 3});
    const int y = g.Tensor("y", {2, 8, 3, 3});
    const int scale = g.Weight("scale", Counting({8}));
    const int bias = g.Weight("bias", Counting({8}));
    // Rank 4 needs no expand or squeeze: one batchnorm layer writes y, and it is named
    // InstanceNorm after the kind because the operator has no name.
    g.Operator(OperatorKindInstanceNorm, "", {x}, {y}, {scale, bias}).params.InstanceNormParams = {1e-5f, 1};
    ASSERT_TRUE(g.Convert(&Callback::ConvertOpInstanceNorm));
    EXPECT_EQ(g.Layers(),
              (std::vector<std::string>{"layer InstanceNorm batchnorm 8 eps 1e-05 mean-var 1 instance 1 values 8 8 0 0 "
                                        "in x:4[2, 8, 3, 3] out y:4[2, 8, 3, 3]"}));
}

} // namespace coreml_compute_conversion_test
