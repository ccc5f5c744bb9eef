// The element-wise kinds on CoreML: which operators are selected, the layers
// each conversion writes (read back as printed lines), its refusals with
// their messages, and every selectable kind run on the CoreML stand-in
// against the reference kernels on random data (fp32 tolerance).
//
// Where CoreML's layers differ from the CPU by definition, the data keeps
// clear of the difference: CoreML's inverse adds 1e-6 to its input, so the
// reciprocal runs on [0.5, 2]; thresholded ReLU keeps x equal to alpha (CPU:
// 0) which random data does not hit.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DNN/DnnOpParams.h"
#include "DNN/DnnTestLog.h"
#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Support/Coreml/CoremlModelPrinter.h"
#include "Support/Coreml/CoremlStandIn.h"
#include "Support/CoremlConversion/CoremlConversionTester.h"
#include "Support/KvTestTensors.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlActivationBuilder.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlBinaryBuilder.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlElementWiseBuilder.h"
#include "Vendor/Apple/CoreML/CoremlTestFolder.h"

namespace coreml_element_wise_conversion_test {

namespace cml = CoreML::Specification;
using namespace kova;
using namespace kova::dnn;
using kova::ucml::CoremlModelBuilder;
using kova::ucml::test::ConvertByKindRule;
using kova::ucml::test::CoremlConversionTester;
using kova::ucml::test::CoremlTestFolder;
using kova::ucml::test::PrintCoremlLayer;
using kova::ucml::test::PrintCoremlModel;
using ::testing::HasSubstr;
using Strategy = DnnGraphPartitionStrategyCoreml;
using Callback = DnnGraphPartitionCallbackCoreml;

// The converted network's layers, one printed line each.
std::vector<std::string> Layers(const CoremlConversionTester& t) {
    std::vector<std::string> lines;
    // A conversion that produced no model yields an empty list, so a test comparing against
    // expected lines fails with a readable diff instead of dereferencing null.
    if (t.ConvertedModel() == nullptr) return lines;
    // Lines follow the network's layer order, which every expected vector below depends on:
    // epilogue layers come after the layer they finish.
    for (const cml::NeuralNetworkLayer& layer : t.ConvertedModel()->neuralnetwork().layers()) {
        lines.push_back(PrintCoremlLayer(layer));
    }
    return lines;
}

// Builds a float32 tensor of the given shape from the listed values. The weight tests use it so
// their constants read as plain numbers.
CPUTensor Floats(const std::vector<int>& shape, const std::vector<float>& values) {
    return kova::test::MakeTensorOf(shape, StorageDataKindFloat32, values);
}

// ---- Selection ----

DnnReadWriteOperand Operand(const std::string& name, std::vector<int> shape) {
    // Only the name, the float32 data kind and the logical shape are set; every other field keeps
    // its default. This is enough for the selection rules, which look at operand shapes by index.
    DnnReadWriteOperand operand;
    operand.name = name;
    operand.tensorParams.dataKind = StorageDataKindFloat32;
    // An empty shape vector gives rank 0, which is the scalar "s". A shape of {0} gives rank 1
    // with one dimension of size 0, which is "e".
    operand.tensorParams.logicShape.Set(static_cast<int>(shape.size()), shape.data());
    return operand;
}

TEST(CoremlElementWiseSelection, TakesWhatCoremlExpresses) {
    // No operators, graph inputs, outputs or read-only operands are needed. Each rule receives its
    // operator directly and reads only the read-write operands its indices name.
    std::vector<DnnOperator> operators;
    std::vector<int> inputs, outputs;
    std::vector<DnnReadOnlyOperand> readOnly;
    // 0..2 tensors [2, 3]; 3 a scalar; 4 of rank 1 and size 0.
    std::vector<DnnReadWriteOperand> readWrite = {Operand("a", {2, 3}), Operand("b", {2, 3}), Operand("c", {2, 3}),
                                                  Operand("s", {}), Operand("e", {0})};
    // The graph refers to these local vectors, so they must outlive every rule call in the loop
    // below.
    const DnnGraphRef graph(operators, inputs, outputs, readOnly, readWrite);
    // One selection question: the operator kind, which operand indices it reads, how its params
    // are filled, and which strategy rule should accept or refuse it.
    struct Case {
        const char* what;
        int kind;
        std::vector<int> inputs;
        std::function<void(DnnOperatorParams&)> set;
        // A plain function pointer, so each rule must be a static member of the strategy taking
        // the graph and the operator.
        bool (*rule)(const DnnGraphRef&, const DnnOperator&);
        bool selected;
    };
    // Cases labelled with a bare number set the enum's Count value, and the rule is expected to
    // refuse them. Cases differing only in input count or shape show that arity and operand shape
    // are checked as well as the kind.
    const Case cases[] = {
        {"activation GELU",
         OperatorKindActivation,
         {0},
         [](DnnOperatorParams& p) { p.ActivationParams.activationKind = ActivationKindGELU; },
         &Strategy::CanSelectOpActivation,
         true},
        {"activation kind 21",
         OperatorKindActivation,
         {0},
         [](DnnOperatorParams& p) { p.ActivationParams.activationKind = ActivationKindCount; },
         &Strategy::CanSelectOpActivation,
         false},
        {"unary ExpM1",
         OperatorKindUnary,
         {0},
         [](DnnOperatorParams& p) { p.UnaryParams.unaryKind = UnaryKindExpM1; },
         &Strategy::CanSelectOpUnary,
         true},
        {"unary Not",
         OperatorKindUnary,
         {0},
         [](DnnOperatorParams& p) { p.UnaryParams.unaryKind = UnaryKindNot; },
         &Strategy::CanSelectOpUnary,
         false},
        {"unary kind 24",
         OperatorKindUnary,
         {0},
         [](DnnOperatorParams& p) { p.UnaryParams.unaryKind = UnaryKindCount; },
         &Strategy::CanSelectOpUnary,
         false},
        {"unary of a scalar",
         OperatorKindUnary,
         {3},
         [](DnnOperatorParams& p) { p.UnaryParams.unaryKind = UnaryKindExp; },
         &Strategy::CanSelectOpUnary,
         false},
        {"unary of two inputs",
         OperatorKindUnary,
         {0, 1},
         [](DnnOperatorParams& p) { p.UnaryParams.unaryKind = UnaryKindExp; },
         &Strategy::CanSelectOpUnary,
         false},
        {"binary Mean",
         OperatorKindBinary,
         {0, 1},
         [](DnnOperatorParams& p) { p.BinaryParams.binaryKind = BinaryKindMean; },
         &Strategy::CanSelectOpBinary,
         true},
        {"binary LessEqual of one input",
         OperatorKindBinary,
         {0},
         [](DnnOperatorParams& p) { p.BinaryParams.binaryKind = BinaryKindLessEqual; },
         &Strategy::CanSelectOpBinary,
         true},
        {"binary BitShiftLeft",
         OperatorKindBinary,
         {0, 1},
         [](DnnOperatorParams& p) { p.BinaryParams.binaryKind = BinaryKindBitShiftLeft; },
         &Strategy::CanSelectOpBinary,
         false},
        {"binary BitShiftRight",
         OperatorKindBinary,
         {0, 1},
         [](DnnOperatorParams& p) { p.BinaryParams.binaryKind = BinaryKindBitShiftRight; },
         &Strategy::CanSelectOpBinary,
         false},
        {"binary kind 19",
         OperatorKindBinary,
         {0, 1},
         [](DnnOperatorParams& p) { p.BinaryParams.binaryKind = BinaryKindCount; },
         &Strategy::CanSelectOpBinary,
         false},
        {"binary of three inputs",
         OperatorKindBinary,
         {0, 1, 2},
         [](DnnOperatorParams& p) { p.BinaryParams.binaryKind = BinaryKindAdd; },
         &Strategy::CanSelectOpBinary,
         false},
        {"binary of a first size 0",
         OperatorKindBinary,
         {4, 0},
         [](DnnOperatorParams& p) { p.BinaryParams.binaryKind = BinaryKindAdd; },
         &Strategy::CanSelectOpBinary,
         false},
        {"element-wise coefficients [1, 1]",
         OperatorKindElementWise,
         {0, 1},
         [](DnnOperatorParams& p) {
             // Coefficients of all ones make the element-wise sum an ordinary sum, so it is
             // selected. The [1, 2] case below differs only in the second coefficient and is
             // refused.
             p.ElementWiseParams.elementWiseKind = ElementWiseKindSum;
             p.ElementWiseParams.coeffs = {1.0f, 1.0f};
         },
         &Strategy::CanSelectOpElementWise,
         true},
        {"element-wise coefficients [1, 2]",
         OperatorKindElementWise,
         {0, 1},
         [](DnnOperatorParams& p) {
             p.ElementWiseParams.elementWiseKind = ElementWiseKindSum;
             p.ElementWiseParams.coeffs = {1.0f, 2.0f};
         },
         &Strategy::CanSelectOpElementWise,
         false},
        {"element-wise kind 3",
         OperatorKindElementWise,
         {0, 1},
         [](DnnOperatorParams& p) { p.ElementWiseParams.elementWiseKind = ElementWiseKindCount; },
         &Strategy::CanSelectOpElementWise,
         false},
        {"softmax beta 1",
         OperatorKindSoftmax,
         {0},
         [](DnnOperatorParams& p) { p.SoftmaxParams.beta = 1.0f; },
         &Strategy::CanSelectOpSoftmax,
         true},
        // CoreML's softmax has no beta: the CPU keeps these.
        {"softmax beta 2",
         OperatorKindSoftmax,
         {0},
         [](DnnOperatorParams& p) { p.SoftmaxParams.beta = 2.0f; },
         &Strategy::CanSelectOpSoftmax,
         false},
        {"log-softmax beta 0.5",
         OperatorKindSoftmax,
         {0},
         [](DnnOperatorParams& p) {
             // Setting logSoftmax does not excuse a beta other than 1: this case is refused on
             // beta alone.
             p.SoftmaxParams.beta = 0.5f;
             p.SoftmaxParams.logSoftmax = 1;
         },
         &Strategy::CanSelectOpSoftmax,
         false},
        {"arg-max",
         OperatorKindArgMaxMin,
         {0},
         [](DnnOperatorParams& p) { p.ArgMaxMinParams.isArgMax = 1; },
         &Strategy::CanSelectOpArgMaxMin,
         true},
        {"arg-max of the last index",
         OperatorKindArgMaxMin,
         {0},
         [](DnnOperatorParams& p) { p.ArgMaxMinParams.selectLastIndex = 1; },
         &Strategy::CanSelectOpArgMaxMin,
         false},
        {"arg-max of two inputs",
         OperatorKindArgMaxMin,
         {0, 1},
         [](DnnOperatorParams&) {},
         &Strategy::CanSelectOpArgMaxMin,
         false},
        {"where of three inputs",
         OperatorKindWhere,
         {0, 1, 2},
         [](DnnOperatorParams&) {},
         &Strategy::CanSelectOpWhere,
         true},
        {"where of two inputs",
         OperatorKindWhere,
         {0, 1},
         [](DnnOperatorParams&) {},
         &Strategy::CanSelectOpWhere,
         false},
        {"const", OperatorKindConst, {}, [](DnnOperatorParams&) {}, &Strategy::CanSelectOpConst, true},
        {"shape", OperatorKindShape, {0}, [](DnnOperatorParams&) {}, &Strategy::CanSelectOpShape, true},
    };
    // Each case builds a fresh operator, so no params leak from one case into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DnnOperator op;
        op.kind = c.kind;
        op.inputs = c.inputs;
        // Every case writes operand 2, a [2, 3] tensor, even where that operand is also an input.
        // Only the inputs vary between cases.
        op.outputs = {2};
        // The lambda runs after kind and inputs are set and touches only the params of its own
        // kind.
        c.set(op.params);
        // With SCOPED_TRACE active, a mismatch names the failing case by its label.
        EXPECT_EQ(c.rule(graph, op), c.selected);
    }
}

// ---- Layers written ----

// A one-operator chain on x [1, 3, 2, 2]: its layers, and its values
// against the CPU.
struct LayerCase {
    // Label shown by SCOPED_TRACE when a case fails.
    const char* what;
    int kind;
    // Operator name. An empty name makes the converter name the layer after the kind, for example
    // "Sigmoid", "Threshold", "Argmaxmin" or "Shape".
    const char* name;
    std::function<void(DnnOperatorParams&)> set;
    // Expected printed layers in order. Each line reads "layer <name> <type and params> in
    // <inputs> out <outputs>", and an operand shows as name:rank[dims]. Intermediate results are
    // named _epilogue_N_, counted from 0 within the operator.
    std::vector<std::string> layers;
};

TEST(CoremlElementWiseLayers, WrittenAsTheTablesSay) {
    // ExpM1 becomes EXP then linear with scale 1 and shift -1. Log1P becomes one LOG with shift 1.
    // Neg becomes linear with scale -1 and shift 0. Only ExpM1 needs an epilogue layer.
    const LayerCase cases[] = {
        {"HSwish: linear, clip, multiply by the input",
         OperatorKindActivation,
         "a",
         [](DnnOperatorParams& p) {
             // HSwish is x * clip(x/6 + 0.5, 0, 1). For x = 1.5: 1.5 * 0.166667 + 0.5 = 0.75,
             // clipped stays 0.75, times x gives 1.125. The final product layer has an empty name.
             p.ActivationParams = {ActivationKindHSwish, 0.0f, 0.0f};
         },
         {"layer a linear 0.166667 0.5 in x:4[1, 3, 2, 2] out _epilogue_0_:4[1, 3, 2, 2]",
          "layer a_clip clip 0 1 in _epilogue_0_:4[1, 3, 2, 2] out _epilogue_1_:4[1, 3, 2, 2]",
          "layer  product alpha 0 in _epilogue_1_:4[1, 3, 2, 2] x:4[] out y:4[1, 3, 2, 2]"}},
        {"ReLUN (0, 6): one clip layer",
         OperatorKindActivation,
         "r",
         [](DnnOperatorParams& p) {
             // With alpha 0 and beta 6, ReLUN is a plain clip to [0, 6]. It needs one layer,
             // suffixed _clip, writing y directly.
             p.ActivationParams = {ActivationKindReLUN, 0.0f, 6.0f};
         },
         {"layer r_clip clip 0 6 in x:4[1, 3, 2, 2] out y:4[1, 3, 2, 2]"}},
        {"Swish alpha 1: sigmoid times the input",
         OperatorKindActivation,
         "s",
         [](DnnOperatorParams& p) {
             // Swish with alpha 1 is x * sigmoid(x): a sigmoid layer, then a product with the
             // input. The refusal test shows alpha 2 has no such mapping.
             p.ActivationParams = {ActivationKindSwish, 1.0f, 0.0f};
         },
         {"layer s sigmoid in x:4[1, 3, 2, 2] out _epilogue_0_:4[1, 3, 2, 2]",
          "layer  product alpha 0 in _epilogue_0_:4[1, 3, 2, 2] x:4[] out y:4[1, 3, 2, 2]"}},
        {"SELU scale 1.05: ELU and a linear epilogue",
         OperatorKindActivation,
         "e",
         [](DnnOperatorParams& p) {
             // The second param (1.05) becomes the scale of a trailing linear layer with offset 0.
             // The first (1.5) goes to the ELU layer as its alpha.
             p.ActivationParams = {ActivationKindSELU, 1.5f, 1.05f};
         },
         {"layer e elu 1.5 in x:4[1, 3, 2, 2] out _epilogue_0_:4[1, 3, 2, 2]",
          "layer e_linear linear 1.05 0 in _epilogue_0_:4[1, 3, 2, 2] out y:4[1, 3, 2, 2]"}},
        {"Abs: a unary layer",
         OperatorKindActivation,
         "m",
         [](DnnOperatorParams& p) {
             // Abs goes to the generic unary layer as ABS with the neutral shift 0 and scale 1,
             // and its name gets the _unary suffix.
             p.ActivationParams = {ActivationKindAbs, 0.0f, 0.0f};
         },
         {"layer m_unary unary ABS shift 0 scale 1 in x:4[1, 3, 2, 2] out y:4[1, 3, 2, 2]"}},
        {"unnamed Sigmoid",
         OperatorKindActivation,
         "",
         [](DnnOperatorParams& p) {
             // The empty operator name falls back to the kind's name for the layer.
             p.ActivationParams = {ActivationKindSigmoid, 0.0f, 0.0f};
         },
         {"layer Sigmoid sigmoid in x:4[1, 3, 2, 2] out y:4[1, 3, 2, 2]"}},
        {"unnamed Threshold: greater than alpha",
         OperatorKindActivation,
         "",
         [](DnnOperatorParams& p) {
             // Threshold alpha becomes the constant of a "greater" comparison layer. For x = 0.3
             // the output is true (1), for x = 0.2 false (0).
             p.ActivationParams = {ActivationKindThreshold, 0.25f, 0.0f};
         },
         {"layer Threshold greater 0.25 in x:4[1, 3, 2, 2] out y:4[1, 3, 2, 2]"}},
        {"ExpM1: exp, then minus one",
         OperatorKindUnary,
         "u",
         [](DnnOperatorParams& p) { p.UnaryParams.unaryKind = UnaryKindExpM1; },
         {"layer u unary EXP shift 0 scale 1 in x:4[1, 3, 2, 2] out _epilogue_0_:4[1, 3, 2, 2]",
          "layer u_linear linear 1 -1 in _epilogue_0_:4[1, 3, 2, 2] out y:4[1, 3, 2, 2]"}},
        {"Log1P: log with shift 1",
         OperatorKindUnary,
         "l",
         [](DnnOperatorParams& p) { p.UnaryParams.unaryKind = UnaryKindLog1P; },
         {"layer l unary LOG shift 1 scale 1 in x:4[1, 3, 2, 2] out y:4[1, 3, 2, 2]"}},
        {"Neg: linear -1",
         OperatorKindUnary,
         "n",
         [](DnnOperatorParams& p) { p.UnaryParams.unaryKind = UnaryKindNeg; },
         {"layer n linear -1 0 in x:4[1, 3, 2, 2] out y:4[1, 3, 2, 2]"}},
        {"log-softmax: softmax and a layer named Log",
         OperatorKindSoftmax,
         "sm",
         [](DnnOperatorParams& p) {
             // The log-softmax's second layer is named "Log" regardless of the operator name "sm".
             // TwoLogSoftmaxLayersAreBothNamedLog relies on this. The 1 printed after "softmax"
             // comes from the first field of these params.
             p.SoftmaxParams = {1, 1.0f, 1};
         },
         {"layer sm softmax 1 in x:4[1, 3, 2, 2] out _epilogue_0_:4[1, 3, 2, 2]",
          "layer Log unary LOG shift 0 scale 1 in _epilogue_0_:4[1, 3, 2, 2] out y:4[1, 3, 2, 2]"}},
        {"unnamed arg-min without the axis",
         OperatorKindArgMaxMin,
         "",
         [](DnnOperatorParams& p) {
             // The output drops the reduced dimension: argmin over axis 1 of [1, 3, 2, 2] gives
             // [1, 2, 2]. The layer prints this as "remove".
             p.ArgMaxMinParams = {0, 0, 0, 1};
         },
         {"layer Argmaxmin argmin 1 remove in x:4[1, 3, 2, 2] out y:3[1, 2, 2]"}},
        {"unnamed shape",
         OperatorKindShape,
         "",
         [](DnnOperatorParams& p) { p.ShapeParams.dstDataKind = StorageDataKindInt64; },
         {"layer Shape shape in x:4[1, 3, 2, 2] out y:1[4]"}},
    };
    // Each case gets its own folder and tester, so no model or file from one case can satisfy
    // another.
    for (const LayerCase& c : cases) {
        SCOPED_TRACE(c.what);
        CoremlTestFolder folder;
        CoremlConversionTester t(folder.Path());
        // Random inputs lie in [-4, 4], which covers both sides of 0, the HSwish clip bounds at -3
        // and 3, and the threshold 0.25.
        const int x = t.AddInput("x", {1, 3, 2, 2}, StorageDataKindFloat32, -4.0f, 4.0f);
        const int y = t.AddOutput("y");
        // The reference kernels of arg-max and shape take any layout.
        const int layout = c.kind == OperatorKindArgMaxMin || c.kind == OperatorKindShape ? TensorLayoutKindNoLayout
                                                                                          : TensorLayoutKindNCHW;
        // AddOperator returns the operator it added, so params are filled in place. The empty list
        // means no weight operands.
        c.set(t.AddOperator(c.kind, c.name, {x}, {y}, {}, layout).params);
        // ASSERT stops the case if conversion or the value comparison against the CPU fails,
        // because reading layers of a failed model would be meaningless.
        ASSERT_TRUE(t.Check(&ConvertByKindRule));
        EXPECT_EQ(Layers(t), c.layers);
        // Multi-layer conversions still report no errors, so an epilogue is not treated as a
        // partial refusal.
        EXPECT_TRUE(t.ConversionErrors().empty());
    }
}

// Mean is (a + b) * 0.5. For a = 3, b = 5: the add gives 8, and linear 0.5 with offset 0 gives 4.
TEST(CoremlElementWiseLayers, MeanIsAnAddAndAHalf) {
    CoremlTestFolder folder;
    CoremlConversionTester t(folder.Path());
    const int a = t.AddInput("a", {2, 3});
    // b of shape [3] broadcasts against a [2, 3]; the add's output takes the broadcast shape [2,
    // 3].
    const int b = t.AddInput("b", {3});
    const int y = t.AddOutput("y");
    t.AddOperator(OperatorKindBinary, "mean", {a, b}, {y}).params.BinaryParams.binaryKind = BinaryKindMean;
    ASSERT_TRUE(t.Check(&ConvertByKindRule));
    EXPECT_EQ(Layers(t),
              (std::vector<std::string>{"layer mean add in a:2[2, 3] b:1[3] out _epilogue_0_:2[2, 3]",
                                        "layer mean_linear linear 0.5 0 in _epilogue_0_:2[2, 3] out y:2[2, 3]"}));
}

TEST(CoremlElementWiseLayers, WeightOperandBecomesAConstantLayer) {
    CoremlTestFolder folder;
    CoremlConversionTester t(folder.Path());
    const int x = t.AddInput("x", {2, 64});
    std::vector<float> values(64);
    // Values run from 0.25 * (0 - 32) = -8 to 0.25 * (63 - 32) = 7.75 in steps of 0.25, so each
    // entry differs and any mis-ordered constant changes the product.
    for (int i = 0; i < 64; ++i) values[static_cast<size_t>(i)] = 0.25f * static_cast<float>(i - 32);
    const int w = t.AddWeight("w", Floats({64}, values));
    const int y = t.AddOutput("y");
    // x is the only read-write input and w arrives in the weights list. This is the one-input
    // binary form that selection accepts.
    t.AddOperator(OperatorKindBinary, "mul", {x}, {y}, {w}).params.BinaryParams.binaryKind = BinaryKindMul;
    ASSERT_TRUE(t.Check(&ConvertByKindRule));
    const cml::NeuralNetwork& network = t.ConvertedModel()->neuralnetwork();
    // The weight becomes its own load-constant layer placed before the multiply, which reads it by
    // the name _const_0_ as a second input of shape [64].
    ASSERT_EQ(network.layers_size(), 2);
    EXPECT_EQ(network.layers(0).layer_case(), cml::NeuralNetworkLayer::kLoadConstantND);
    EXPECT_EQ(network.layers(0).name(), "_const_0_");
    EXPECT_THAT(PrintCoremlLayer(network.layers(1)),
                ::testing::Eq("layer mul multiply in x:2[2, 64] _const_0_:1[64] out y:2[2, 64]"));
}

TEST(CoremlElementWiseLayers, ConstantsTakeTheOutputShape) {
    struct Case {
        const char* what;
        std::vector<int> shape;
        std::vector<float> values;
        bool converts;
        std::string layer;
    };
    // A rank-0 weight is written with shape [1] and its output becomes [1]. Multi-dimensional
    // weights keep their shape, and the values print in order.
    const Case cases[] = {
        {"[2, 3] of 6 values",
         {2, 3},
         {1, 2, 3, 4, 5, 6},
         true,
         "layer k constant [2, 3] {1, 2, 3, 4, 5, 6} in out y:2[2, 3]"},
        {"rank 0 as [1]", {}, {2.5f}, true, "layer k constant [1] {2.5} in out y:1[1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoremlTestFolder folder;
        CoremlConversionTester t(folder.Path());
        const int w = t.AddWeight("w", Floats(c.shape, c.values));
        const int y = t.AddOutput("y");
        // A const operator reads no inputs, only the weight w. NoLayout is used because the value
        // has no image layout.
        t.AddOperator(OperatorKindConst, "k", {}, {y}, {w}, TensorLayoutKindNoLayout).params.ConstParams.dstDataKind =
            StorageDataKindFloat32;
        ASSERT_TRUE(t.Check(&ConvertByKindRule));
        EXPECT_EQ(Layers(t), std::vector<std::string>{c.layer});
    }
}

TEST(CoremlElementWiseLayers, ConstantShorterThanItsOutputFails) {
    CoremlTestFolder folder;
    CoremlConversionTester t(folder.Path());
    const int w = t.AddWeight("w", Floats({5}, {1, 2, 3, 4, 5}));
    const int y = t.AddOutput("y");
    t.AddOperator(OperatorKindConst, "k", {}, {y}, {w}, TensorLayoutKindNoLayout).params.ConstParams.dstDataKind =
        StorageDataKindFloat32;
    // The CPU run uses the weight's own shape [5], so it succeeds. The mismatch is introduced only
    // after it, on the graph handed to the converter.
    ASSERT_TRUE(t.RunCpu());
    // The output says [2, 3]: six values from a weight of five.
    DnnGraphRef graph = t.Graph();
    // The output operand is looked up by the index AddOutput returned, then given the larger
    // shape.
    DnnReadWriteOperand& out = graph.ReadWriteOperands()[static_cast<size_t>(y)];
    const int sizes[] = {2, 3};
    out.tensorParams.logicShape.Set(2, sizes);
    // The callback is called directly with a freshly initialized builder rather than through the
    // tester, so only the const conversion itself is tested.
    CoremlModelBuilder modelBuilder;
    ASSERT_TRUE(modelBuilder.Initialize());
    // The output needs 2 * 3 = 6 values but the weight holds 5, so the conversion returns false.
    EXPECT_FALSE(Callback::ConvertOpConst(graph, graph.Operators()[0], modelBuilder));
}

// Two log-softmax layers of one model both write a layer named "Log" (the
// names of layers are left to CoreML's compiler; outputs stay distinct).
TEST(CoremlElementWiseLayers, TwoLogSoftmaxLayersAreBothNamedLog) {
    CoremlTestFolder folder;
    CoremlConversionTester t(folder.Path());
    const int x = t.AddInput("x", {2, 5});
    const int s = t.AddOutput("s");
    const int y = t.AddOutput("y");
    // The second softmax reads the first's output s, and both s and y are model outputs, so both
    // softmaxes stay in one converted model.
    t.AddOperator(OperatorKindSoftmax, "first", {x}, {s}).params.SoftmaxParams = {1, 1.0f, 1};
    t.AddOperator(OperatorKindSoftmax, "second", {s}, {y}).params.SoftmaxParams = {0, 1.0f, 1};
    ASSERT_TRUE(t.Check(&ConvertByKindRule));
    const std::vector<std::string> layers = Layers(t);
    // Four layers: softmax, Log, softmax, Log. Indices 1 and 3 are the two Log layers.
    ASSERT_EQ(layers.size(), 4u);
    EXPECT_THAT(layers[1], HasSubstr("layer Log unary LOG"));
    EXPECT_THAT(layers[3], HasSubstr("layer Log unary LOG"));
}

// ---- Refusals ----

TEST(CoremlElementWiseRefusals, NameTheKindOrSayNothing) {
    struct Case {
        const char* what;
        int kind;
        std::function<void(DnnOperatorParams&)> set;
        // Exact log lines expected from the refusal. An empty list means the converter refuses
        // without logging anything.
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"Swish alpha 2",
         OperatorKindActivation,
         [](DnnOperatorParams& p) {
             // Only alpha 1 maps to sigmoid times input, so alpha 2 is refused silently.
             p.ActivationParams = {ActivationKindSwish, 2.0f, 0.0f};
         },
         {}},
        {"ReLUN clamped before iOS 14",
         OperatorKindActivation,
         [](DnnOperatorParams& p) {
             p.ActivationParams = {ActivationKindReLUN, 0.1f, 6.0f};
         },
         {}},
        {"ReLUN with beta below 0",
         OperatorKindActivation,
         [](DnnOperatorParams& p) {
             // A negative upper bound cannot be expressed, so it is refused silently.
             p.ActivationParams = {ActivationKindReLUN, 0.0f, -1.0f};
         },
         {}},
        {"ReLUN with alpha below 0",
         OperatorKindActivation,
         [](DnnOperatorParams& p) {
             p.ActivationParams = {ActivationKindReLUN, -0.1f, 6.0f};
         },
         {}},
        {"activation kind 25",
         OperatorKindActivation,
         [](DnnOperatorParams& p) {
             // A raw kind beyond the defined ones. The message carries the number as given.
             p.ActivationParams = {25, 0.0f, 0.0f};
         },
         {"[CoreML] Activation 25 is NOT supported by CoreML"}},
        {"unary Not",
         OperatorKindUnary,
         [](DnnOperatorParams& p) { p.UnaryParams.unaryKind = UnaryKindNot; },
         {"[CoreML] Unary 21 is NOT supported by CoreML"}},
        {"binary BitShiftLeft",
         OperatorKindBinary,
         [](DnnOperatorParams& p) { p.BinaryParams.binaryKind = BinaryKindBitShiftLeft; },
         {"[CoreML] Binary 11 is NOT supported by CoreML"}},
        {"element-wise coefficients [1, 2]",
         OperatorKindElementWise,
         [](DnnOperatorParams& p) {
             p.ElementWiseParams.elementWiseKind = ElementWiseKindSum;
             p.ElementWiseParams.coeffs = {1.0f, 2.0f};
         },
         {"[CoreML] Non-trivial coeffs are NOT supported by CoreML"}},
        {"element-wise kind 7",
         OperatorKindElementWise,
         [](DnnOperatorParams& p) {
             // Coefficients are emptied so the refusal can only come from the kind, and the
             // message names kind 7 rather than the coefficients.
             p.ElementWiseParams.elementWiseKind = 7;
             p.ElementWiseParams.coeffs = {};
         },
         {"[CoreML] Element-wise 7 is NOT supported by CoreML"}},
        {"arg-max of the last index",
         OperatorKindArgMaxMin,
         [](DnnOperatorParams& p) {
             // Every field set to 1, including the last-index flag that selection also refuses, so
             // conversion refuses silently here too.
             p.ArgMaxMinParams = {1, 1, 1, 1};
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoremlTestFolder folder;
        CoremlConversionTester t(folder.Path());
        const int x = t.AddInput("x", {1, 3, 2, 2});
        const int y = t.AddOutput("y");
        // The CPU run only shapes the operands: a kind the CPU refuses too is
        // converted on the graph as given.
        DnnOperator& op = t.AddOperator(OperatorKindActivation, "op", {x}, {y});
        op.params.ActivationParams = {ActivationKindReLU, 0.0f, 0.0f};
        ASSERT_TRUE(t.RunCpu());
        DnnGraphRef graph = t.Graph();
        // The operator is copied, changed, then written back through the graph before Convert, so
        // the converter sees the changed kind and params.
        DnnOperator changed = graph.Operators()[0];
        changed.kind = c.kind;
        // Binary and element-wise conversions read two inputs, so both read x. The other kinds
        // keep the single input.
        if (c.kind == OperatorKindElementWise || c.kind == OperatorKindBinary) changed.inputs = {x, x};
        c.set(changed.params);
        graph.Operators()[0] = changed;
        // Convert alone is used instead of Check because conversion must fail and there is nothing
        // to run.
        EXPECT_FALSE(t.Convert(&ConvertByKindRule));
        // The errors must match exactly, so a silent refusal that starts logging, or a logged one
        // that changes wording, fails the case.
        EXPECT_EQ(t.ConversionErrors(), c.errors);
    }
}

TEST(CoremlElementWiseRefusals, ClampedReLUFromIos14) {
    CoremlTestFolder folder;
    CoremlConversionTester t(folder.Path());
    // The version must be set before conversion, since it decides whether clamped-relu is
    // available.
    t.StandIn().SetSystemVersion("14.0");
    // Inputs in [-8, 8] reach below 0 and above 6, so both the negative slope and the upper clamp
    // are exercised.
    const int x = t.AddInput("x", {1, 3, 2, 2}, StorageDataKindFloat32, -8.0f, 8.0f);
    const int y = t.AddOutput("y");
    t.AddOperator(OperatorKindActivation, "r", {x}, {y}).params.ActivationParams = {ActivationKindReLUN, 0.1f, 6.0f};
    ASSERT_TRUE(t.Check(&ConvertByKindRule));
    EXPECT_EQ(Layers(t), std::vector<std::string>{"layer r clamped-relu 0.1 6 in x:4[1, 3, 2, 2] out y:4[1, 3, 2, 2]"});
}

// The scalar binary builder: add and multiply with alpha; other kinds refused.
TEST(CoremlElementWiseRefusals, ScalarBinaryTakesAddAndMulOnly) {
    CoremlTestFolder folder;
    CoremlModelBuilder modelBuilder;
    kova::ucml::test::CoremlStandIn standIn(folder / "work");
    kova::ucml::test::ScopedCoremlPlatform installed(&standIn);
    standIn.SetSystemVersion("13.0");
    ASSERT_TRUE(modelBuilder.Initialize());
    // Each builder gets a new layer from the network, so the add, multiply and refused sub do not
    // overwrite one another.
    kova::ucml::CoremlBinaryBuilder add(modelBuilder, modelBuilder.Network()->add_layers());
    ASSERT_TRUE(add.SetParams(BinaryKindAdd, 2.5f));
    // The scalar becomes the layer's alpha. This is how a binary with a constant second operand is
    // written without a separate constant layer.
    EXPECT_EQ(add.Layer()->add().alpha(), 2.5f);
    kova::ucml::CoremlBinaryBuilder mul(modelBuilder, modelBuilder.Network()->add_layers());
    ASSERT_TRUE(mul.SetParams(BinaryKindMul, -1.0f));
    EXPECT_EQ(mul.Layer()->multiply().alpha(), -1.0f);
    // The capture starts just before the refused call, so logging from the add and multiply
    // builders falls outside it and SingleError sees only the sub refusal.
    kova::dnn::test::LogCapture log;
    kova::ucml::CoremlBinaryBuilder sub(modelBuilder, modelBuilder.Network()->add_layers());
    // Sub has no scalar-alpha layer here: SetParams returns false and logs the kind number.
    EXPECT_FALSE(sub.SetParams(BinaryKindSub, 1.0f));
    EXPECT_EQ(log.SingleError(), "[CoreML] Binary 1 is NOT supported by CoreML");
}

} // namespace coreml_element_wise_conversion_test
