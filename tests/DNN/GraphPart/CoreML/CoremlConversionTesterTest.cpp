// The conversion tester, shown on conversions written here from the
// conversion helpers (a constant, an add of two inputs, and a chain of
// both): each runs on the CoreML stand-in against the reference kernels on
// the CPU. Conversions that refuse, or build a wrong or broken network, are
// reported with the reason.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DNN/DnnOpParams.h"
#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Foundation/KvLogging.h"
#include "Support/Coreml/CoremlModelPrinter.h"
#include "Support/CoremlConversion/CoremlConversionTester.h"
#include "Support/KvTestTensors.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlConstBuilder.h"
#include "Vendor/Apple/CoreML/CoremlTestFolder.h"

namespace coreml_conversion_tester_test {

namespace cml = CoreML::Specification;
using namespace kova;
using namespace kova::dnn;
using kova::ucml::CoremlConstBuilder;
using kova::ucml::CoremlLayerBuilder;
using kova::ucml::CoremlModelBuilder;
using kova::ucml::test::CoremlConversionTester;
using kova::ucml::test::CoremlTestFolder;
using kova::ucml::test::PrintCoremlModel;
using ::testing::HasSubstr;

// A Const operator as a load-constant layer of its output's shape.
bool ConvertConst(const DnnGraphRef& graph, const DnnOperator& op, CoremlModelBuilder& modelBuilder) {
    // Exactly one output with a valid read-write index is required, because that operand's logic
    // shape becomes the constant's shape below; any other layout refuses before a layer is
    // appended.
    if (op.outputs.size() != 1 || !graph.IsRWOperandIndexValid(op.outputs[0])) return false;
    // Checked before add_layers is called, so a model builder without a network refuses instead of
    // being dereferenced.
    if (modelBuilder.Network() == nullptr) return false;
    // add_layers appends a new layer to the network and the builder writes into it, so the layer's
    // position follows the order in which conversions run.
    CoremlConstBuilder builder(modelBuilder, modelBuilder.Network()->add_layers());
    // The layer's input and output names and shapes come from the operator's operands; a Const has
    // no inputs, so only the output y is set, printed as "in out y:2[2, 3]".
    if (!SetCoremlOpIO(graph, op, builder)) return false;
    builder.Layer()->set_name(op.name);
    // The output operand's logic shape; in ConstantMatchesTheCpu it is [2, 3], printed after
    // "constant".
    const DnnSizeLimitedArray<int, 8>& shape = graph.ReadWriteOperands()[op.outputs[0]].tensorParams.logicShape;
    // The shape has to be set before AddWeight, which supplies the values laid out in that shape.
    if (!builder.SetParams(shape.Size(), shape.Data())) return false;
    int dataKind = 0;
    const void* data = nullptr;
    int64_t count = 0;
    // Exactly one weight is accepted; GetWeightInfo fills kind, pointer and count from weight slot
    // 0 and may itself refuse.
    if (op.weights.size() != 1 || !GetWeightInfo(dataKind, data, count, graph, op.weights, 0)) return false;
    // The weight's values become the layer's data, printed in braces in the same order as the
    // tensor given to AddWeight.
    return builder.AddWeight(dataKind, data, count);
}

// A Binary Add as a broadcasting add layer; the right operand is the second
// input or the operator's one weight, added as a constant layer.
bool ConvertAdd(const DnnGraphRef& graph, const DnnOperator& op, CoremlModelBuilder& modelBuilder) {
    // Stays empty when both operands are inputs; AddConstNode fills it with the name of the
    // constant layer it writes, such as _const_0_ in the chain test.
    std::string constant;
    if (op.weights.size() == 1) {
        // The constant layer is written before this operator's add layer, so it comes earlier in
        // the network, as the chain test's printed order shows.
        if (!graph.IsROOperandIndexValid(op.weights[0]) ||
            !AddConstNode(graph.ReadOnlyOperands()[op.weights[0]], modelBuilder, constant)) {
            return false;
        }
    }
    if (modelBuilder.Network() == nullptr) return false;
    CoremlLayerBuilder builder(modelBuilder, modelBuilder.Network()->add_layers());
    // Inputs come from op.inputs; in the chain's "second" operator that is only s, so the constant
    // is appended below as the second operand.
    if (!SetCoremlOpIO(graph, op, builder)) return false;
    if (!constant.empty()) {
        // The shape is read from the read-only operand whose index was checked above; in the chain
        // test it is [3, 1].
        const DnnSizeLimitedArray<int, 8>& shape = graph.ReadOnlyOperands()[op.weights[0]].tensorParams.logicShape;
        if (!builder.AddInput(constant, shape.Size(), shape.Data())) return false;
    }
    builder.Layer()->set_name(op.name);
    // Selecting the broadcastable add kind lets operands of different ranks meet, as with [2, 4,
    // 3] plus [4, 1] giving [2, 4, 3].
    builder.Layer()->mutable_addbroadcastable();
    return true;
}

// One callback for the chain test, which mixes a Const with Binary operators; the Binary case goes
// to ConvertAdd whatever its binary kind is, and every other kind refuses.
bool ConvertByKind(const DnnGraphRef& graph, const DnnOperator& op, CoremlModelBuilder& modelBuilder) {
    switch (op.kind) {
    case OperatorKindConst: return ConvertConst(graph, op, modelBuilder);
    case OperatorKindBinary: return ConvertAdd(graph, op, modelBuilder);
    default: return false;
    }
}

// Requires a network holding at least one layer, which a successful ConvertAdd guarantees.
cml::NeuralNetworkLayer* LastLayer(CoremlModelBuilder& modelBuilder) {
    return modelBuilder.Network()->mutable_layers(modelBuilder.Network()->layers_size() - 1);
}

// A conversion with the wrong layer: multiply for add.
bool ConvertAddAsMultiply(const DnnGraphRef& graph, const DnnOperator& op, CoremlModelBuilder& modelBuilder) {
    if (!ConvertAdd(graph, op, modelBuilder)) return false;
    // Switching the layer kind to multiply keeps names and shapes, so the network compiles and
    // only its values differ from the CPU.
    LastLayer(modelBuilder)->mutable_multiplybroadcastable();
    return true;
}

// A conversion whose layer reads a name nothing writes.
bool ConvertAddOfAnUnknownName(const DnnGraphRef& graph, const DnnOperator& op, CoremlModelBuilder& modelBuilder) {
    if (!ConvertAdd(graph, op, modelBuilder)) return false;
    // Input 1 is b; replacing it with a name that no layer or model input writes makes compilation
    // fail.
    LastLayer(modelBuilder)->set_input(1, "nowhere");
    return true;
}

bool RefuseWithAReason(const DnnGraphRef&, const DnnOperator& op, CoremlModelBuilder&) {
    // The binary kind is printed as its number, so BinaryKindSub shows as 1 in the expected
    // messages.
    KV_LOGE << "[CoreML] Binary " << op.params.BinaryParams.binaryKind << " is NOT supported by CoreML";
    return false;
}

TEST(CoremlConversionTester, ConstantMatchesTheCpu) {
    CoremlTestFolder folder;
    CoremlConversionTester t(folder.Path());
    const std::vector<float> values = {0.5f, -1.25f, 3.0f, 7.5f, -0.0625f, 2.0f};
    // AddWeight returns the weight's index, which the operator lists as its weights.
    const int w = t.AddWeight("w", kova::test::MakeTensorOf({2, 3}, StorageDataKindFloat32, values));
    const int y = t.AddOutput("y");
    t.AddOperator(OperatorKindConst, "c", {}, {y}, {w}, TensorLayoutKindNoLayout).params.ConstParams.dstDataKind =
        StorageDataKindFloat32;
    // ASSERT stops the test when Check fails, so ConvertedModel is read only after a conversion
    // that succeeded.
    ASSERT_TRUE(t.Check(&ConvertConst));
    // Each operand prints as name:rank[shape]; y has rank 2 and shape [2, 3].
    EXPECT_EQ(PrintCoremlModel(*t.ConvertedModel()),
              "version 4\n"
              "output y FLOAT32 [2, 3]\n"
              "mapping 1\n"
              "layer c constant [2, 3] {0.5, -1.25, 3, 7.5, -0.0625, 2} in out y:2[2, 3]\n");
}

TEST(CoremlConversionTester, AddOfTwoInputsMatchesTheCpu) {
    CoremlTestFolder folder;
    CoremlConversionTester t(folder.Path());
    // b of [4, 1] broadcasts against a's last two axes, so y's printed shape is [2, 4, 3] even
    // though AddOutput is given no shape.
    const int a = t.AddInput("a", {2, 4, 3});
    const int b = t.AddInput("b", {4, 1});
    const int y = t.AddOutput("y");
    t.AddOperator(OperatorKindBinary, "add", {a, b}, {y}).params.BinaryParams.binaryKind = BinaryKindAdd;
    ASSERT_TRUE(t.Check(&ConvertAdd));
    EXPECT_EQ(PrintCoremlModel(*t.ConvertedModel()), "version 4\n"
                                                     "input a FLOAT32 [2, 4, 3]\n"
                                                     "input b FLOAT32 [4, 1]\n"
                                                     "output y FLOAT32 [2, 4, 3]\n"
                                                     "mapping 1\n"
                                                     "layer add add in a:3[2, 4, 3] b:2[4, 1] out y:3[2, 4, 3]\n");
    // A successful conversion leaves no logged errors behind.
    EXPECT_TRUE(t.ConversionErrors().empty());
}

// Const -> k; x + k -> s; s + w (a weight) -> y. The intermediate operands
// get their shapes from the CPU run.
TEST(CoremlConversionTester, ChainMatchesTheCpu) {
    CoremlTestFolder folder;
    CoremlConversionTester t(folder.Path(), 7);
    const int x = t.AddInput("x", {3, 2}, StorageDataKindFloat32, -4.0f, 4.0f);
    const int kw = t.AddWeight("kw", kova::test::MakeTensorOf({2}, StorageDataKindFloat32, std::vector<float>{1, -1}));
    const int w = t.AddWeight(
        "w", kova::test::MakeTensorOf({3, 1}, StorageDataKindFloat32, std::vector<float>{0.5f, 0.25f, -2.0f}));
    const int k = t.AddOutput("k");
    const int s = t.AddOutput("s");
    const int y = t.AddOutput("y");
    t.AddOperator(OperatorKindConst, "c", {}, {k}, {kw}, TensorLayoutKindNoLayout).params.ConstParams.dstDataKind =
        StorageDataKindFloat32;
    t.AddOperator(OperatorKindBinary, "first", {x, k}, {s}).params.BinaryParams.binaryKind = BinaryKindAdd;
    // With one input and one weight, ConvertAdd writes the constant _const_0_ before the add layer
    // named second.
    t.AddOperator(OperatorKindBinary, "second", {s}, {y}, {w}).params.BinaryParams.binaryKind = BinaryKindAdd;
    ASSERT_TRUE(t.Check(&ConvertByKind));
    // k and s are read by later operators and appear only as layer operands; the model lists x as
    // its only input and y as its only output.
    EXPECT_EQ(PrintCoremlModel(*t.ConvertedModel()),
              "version 4\n"
              "input x FLOAT32 [3, 2]\n"
              "output y FLOAT32 [3, 2]\n"
              "mapping 1\n"
              "layer c constant [2] {1, -1} in out k:1[2]\n"
              "layer first add in x:2[3, 2] k:1[2] out s:2[3, 2]\n"
              "layer _const_0_ constant [3, 1] {0.5, 0.25, -2} in out _const_0_:2[3, 1]\n"
              "layer second add in s:2[3, 2] _const_0_:2[3, 1] out y:2[3, 2]\n");
}

TEST(CoremlConversionTester, RefusalReportsTheOperatorAndItsLine) {
    CoremlTestFolder folder;
    CoremlConversionTester t(folder.Path());
    const int a = t.AddInput("a", {4});
    const int b = t.AddInput("b", {4});
    const int y = t.AddOutput("y");
    t.AddOperator(OperatorKindBinary, "sub", {a, b}, {y}).params.BinaryParams.binaryKind = BinaryKindSub;
    // Convert runs only the conversion, with no compiling and no comparison, which is enough to
    // see a refusal.
    const ::testing::AssertionResult result = t.Convert(&RefuseWithAReason);
    EXPECT_FALSE(result);
    // The message names the operator's index, its name and its kind as a number.
    EXPECT_THAT(result.message(), HasSubstr("operator 0 'sub' (kind 4)"));
    EXPECT_THAT(result.message(), HasSubstr("[CoreML] Binary 1 is NOT supported by CoreML"));
    // ConversionErrors holds exactly the logged line, without the operator prefix.
    EXPECT_EQ(t.ConversionErrors(), std::vector<std::string>{"[CoreML] Binary 1 is NOT supported by CoreML"});
}

TEST(CoremlConversionTester, WrongLayerIsCaughtByValue) {
    CoremlTestFolder folder;
    CoremlConversionTester t(folder.Path());
    const int a = t.AddInput("a", {2, 3});
    const int b = t.AddInput("b", {2, 3});
    const int y = t.AddOutput("y");
    t.AddOperator(OperatorKindBinary, "add", {a, b}, {y}).params.BinaryParams.binaryKind = BinaryKindAdd;
    // Check compiles the multiply network and runs it beside the CPU add; the element comparison
    // is what fails.
    const ::testing::AssertionResult result = t.Check(&ConvertAddAsMultiply);
    EXPECT_FALSE(result);
    EXPECT_THAT(result.message(), HasSubstr("elements differ"));
    // The failing tensor is described by its shape, layout and data kind, followed by the operand
    // name.
    EXPECT_THAT(result.message(), HasSubstr("shape [2,3], layout dense, data kind fp32 (y)"));
}

TEST(CoremlConversionTester, BrokenNetworkIsCaughtWhenCompiled) {
    CoremlTestFolder folder;
    CoremlConversionTester t(folder.Path());
    const int a = t.AddInput("a", {2, 3});
    const int b = t.AddInput("b", {2, 3});
    const int y = t.AddOutput("y");
    t.AddOperator(OperatorKindBinary, "add", {a, b}, {y}).params.BinaryParams.binaryKind = BinaryKindAdd;
    const ::testing::AssertionResult result = t.Check(&ConvertAddOfAnUnknownName);
    EXPECT_FALSE(result);
    // The compile error names the layer and the input name that nothing writes.
    EXPECT_THAT(result.message(), HasSubstr("[CoreML] Failed to compile CoreML model: layer 'add' reads 'nowhere'"));
}

} // namespace coreml_conversion_tester_test
