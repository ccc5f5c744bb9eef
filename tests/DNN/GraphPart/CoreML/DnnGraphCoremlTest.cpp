// The helpers of the CoreML conversions: an operator's read-write operands
// as layer inputs and outputs, read-only operands as constant layers, and
// the scalar test. Layers are read back through the message accessors.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "DNN/DnnTestLog.h"
#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Support/Coreml/CoremlModelPrinter.h"
#include "Support/Coreml/CoremlStandIn.h"
#include "Vendor/Apple/CoreML/UCoremlBuilder.h"
#include "Vendor/Apple/CoreML/CoremlTestFolder.h"

namespace dnn_graph_coreml_test {

namespace cml = CoreML::Specification;
using namespace kova;
using namespace kova::dnn;
using kova::dnn::test::LogCapture;
using kova::ucml::CoremlLayerBuilder;
using kova::ucml::CoremlModelBuilder;
using kova::ucml::test::CoremlStandIn;
using kova::ucml::test::CoremlTestFolder;
using kova::ucml::test::PrintCoremlLayer;
using kova::ucml::test::ScopedCoremlPlatform;

// Builds a float32 read-write operand whose rank is the length of shape; an empty shape gives the
// rank-0 operand s, which the printed layers show as 1[1].
DnnReadWriteOperand Tensor(const std::string& name, std::vector<int> shape) {
    DnnReadWriteOperand operand;
    operand.name = name;
    operand.tensorParams.dataKind = StorageDataKindFloat32;
    operand.tensorParams.logicShape.Set(static_cast<int>(shape.size()), shape.data());
    return operand;
}

template<typename T>
std::vector<uint8_t> Bytes(const std::vector<T>& values) {
    // Copies the values' raw bytes in host order, so Bytes<float> yields four bytes per value and
    // Bytes<int64_t> eight.
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    // memcpy with a null pointer is undefined even for zero bytes, and an empty vector's data()
    // may be null, so empty input skips the copy.
    if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// A read-only operand holding the bytes (no data when there are none).
DnnReadOnlyOperand Constant(int dataKind, std::vector<int> shape, const std::vector<uint8_t>& bytes) {
    DnnReadOnlyOperand operand;
    // Every constant has the same name; AddConstNode's layer name comes from the model's counter
    // instead, as ConstNodesTakeTheModelsNextNames shows with two such operands named _const_1_
    // and _const_2_.
    operand.name = "w";
    operand.tensorParams.dataKind = dataKind;
    operand.tensorParams.logicShape.Set(static_cast<int>(shape.size()), shape.data());
    // With no bytes the buffer is never created, which is how WithoutDataAddsNoLayer gets an
    // operand without data.
    if (!bytes.empty()) {
        EXPECT_TRUE(operand.data.Create(bytes.size(), 64));
        std::memcpy(operand.data.Data(), bytes.data(), bytes.size());
    }
    return operand;
}

// A graph of the read-write operands a [2, 3], s (rank 0), e [0] and
// z [0, 4], and a model builder (system 13.0 on the stand-in).
class CoremlHelpers : public ::testing::Test {
protected:
    // Members are built in declaration order: mFolder before mStandIn, which works under it,
    // mStandIn before mInstalled, which holds its address, and the operand vectors before mGraph,
    // which is built over them; reordering the declarations would pass unbuilt members here.
    CoremlHelpers()
        : mStandIn(mFolder / "work"), mInstalled(&mStandIn),
          mGraph(mOperators, mInputs, mOutputs, mReadOnly, mReadWrite) {
        mStandIn.SetSystemVersion("13.0");
        EXPECT_TRUE(mModel.Initialize());
        // Filled after mGraph is built over it; the tests index it through mGraph, so 0 to 4 are
        // a, s, e, z and t [4, 0], while 5 and -1 are out of range.
        mReadWrite = {Tensor("a", {2, 3}), Tensor("s", {}), Tensor("e", {0}), Tensor("z", {0, 4}), Tensor("t", {4, 0})};
    }

    // The network's layers, one printed line each.
    std::string Network() {
        std::string text;
        // Each layer ends in a newline, so a network with no layers prints as the empty string the
        // refusing ConstNode cases expect.
        for (const cml::NeuralNetworkLayer& layer : mModel.Network()->layers()) text += PrintCoremlLayer(layer) + "\n";
        return text;
    }

    CoremlTestFolder mFolder;
    CoremlStandIn mStandIn;
    ScopedCoremlPlatform mInstalled;
    CoremlModelBuilder mModel;
    std::vector<DnnOperator> mOperators;
    std::vector<int> mInputs, mOutputs;
    std::vector<DnnReadOnlyOperand> mReadOnly;
    std::vector<DnnReadWriteOperand> mReadWrite;
    DnnGraphRef mGraph;
    LogCapture mLog;
};

// One SetCoremlOpIO case: the operator's operand indices, the expected result, the layer as
// printed after the call and the error lines logged.
struct OpIOCase {
    const char* name;
    std::vector<int> inputs;
    std::vector<int> outputs;
    bool ok;
    const char* layer;
    std::vector<std::string> errors;
};

// Operands are added in list order, inputs before outputs. The first bad index ends the call with
// false and one log line: with inputs {0, 7, 1}, a is added, 7 fails, and neither 1 nor the
// outputs are reached, so the layer stays part built.
const OpIOCase kOpIOCases[] = {
    {"NoOperandsAddNothing", {}, {}, true, "layer op kind-0 in out", {}},
    {"InputsThenOutputsInListOrder",
     {1, 0},
     {3, 2},
     true,
     "layer op kind-0 in s:1[1] a:2[2, 3] out z:2[0, 4] e:1[0]",
     {}},
    {"InvalidInputStopsAfterTheOnesBefore",
     {0, 7, 1},
     {2},
     false,
     "layer op kind-0 in a:2[2, 3] out",
     {"Illegal readWriteOperand index: 7"}},
    {"InvalidOutputStopsAfterTheInputs",
     {0},
     {-1, 2},
     false,
     "layer op kind-0 in a:2[2, 3] out",
     {"Illegal readWriteOperand index: -1"}},
};

class CoremlOpIO : public CoremlHelpers, public ::testing::WithParamInterface<OpIOCase> {};

TEST_P(CoremlOpIO, AddsTheReadWriteOperands) {
    const OpIOCase& c = GetParam();
    DnnOperator op;
    op.inputs = c.inputs;
    op.outputs = c.outputs;
    // The layer is added and named before the call so its in and out lists can be printed even
    // when SetCoremlOpIO stops part way.
    cml::NeuralNetworkLayer* layer = mModel.Network()->add_layers();
    layer->set_name("op");
    CoremlLayerBuilder builder(mModel, layer);
    EXPECT_EQ(SetCoremlOpIO(mGraph, op, builder), c.ok);
    EXPECT_EQ(PrintCoremlLayer(*layer), c.layer);
    EXPECT_EQ(mLog.Errors(), c.errors);
}

INSTANTIATE_TEST_SUITE_P(Cases, CoremlOpIO, ::testing::ValuesIn(kOpIOCases),
                         [](const ::testing::TestParamInfo<OpIOCase>& info) { return info.param.name; });

TEST_F(CoremlHelpers, ScalarsAndInvalidIndicesAreNotNonScalars) {
    const struct {
        int operand;
        bool notScalar;
    } cases[] = {
        {0, true},   // [2, 3]
        {1, false},  // rank 0
        {2, false},  // [0]: a rank-1 tensor of size 0 counts as a scalar
        {3, false},  // [0, 4]: only the first size is looked at
        {4, true},   // [4, 0]
        {5, false},  // no such operand
        {-1, false}, // no such operand
    };
    // Only rank and first size decide: [2, 3] and [4, 0] start with 2 and 4 and are not scalars,
    // while [0], [0, 4] and rank 0 are; a bad index logs one error and returns false, in call
    // order.
    for (const auto& c : cases) EXPECT_EQ(IsNotScalar(c.operand, mGraph), c.notScalar) << "operand " << c.operand;
    EXPECT_EQ(mLog.Errors(),
              (std::vector<std::string>{"Illegal readWriteOperand index: 5", "Illegal readWriteOperand index: -1"}));
}

// One AddConstNode case: the read-only operand's kind, shape and bytes, the expected result, and
// the printed network afterwards, empty when no layer was added.
struct ConstNodeCase {
    const char* name;
    int dataKind;
    std::vector<int> shape;
    std::vector<uint8_t> bytes;
    bool ok;
    const char* network; // the layers added
};

// Each accepted kind is stored as float values: the int64 5000000000 prints as 5e+09. A rank-0
// constant becomes shape [1], and the layer's output carries the generated name with the same
// shape. Five floats for the six elements of [2, 3] are refused before any layer exists.
const ConstNodeCase kConstNodeCases[] = {
    {"Fp32",
     StorageDataKindFloat32,
     {2, 2},
     Bytes<float>({1.5f, -2.0f, 0.25f, 8.0f}),
     true,
     "layer _const_0_ constant [2, 2] {1.5, -2, 0.25, 8} in out _const_0_:2[2, 2]\n"},
    // 2, -0.25 and 1024 as half bits.
    {"Fp16AsFloat",
     StorageDataKindFloat16,
     {3},
     Bytes<uint16_t>({0x4000, 0xB400, 0x6400}),
     true,
     "layer _const_0_ constant [3] {2, -0.25, 1024} in out _const_0_:1[3]\n"},
    {"S64AsFloat",
     StorageDataKindInt64,
     {1, 2},
     Bytes<int64_t>({-3, 5000000000}),
     true,
     "layer _const_0_ constant [1, 2] {-3, 5e+09} in out _const_0_:2[1, 2]\n"},
    {"RankZeroIsShapeOne",
     StorageDataKindFloat32,
     {},
     Bytes<float>({4.0f}),
     true,
     "layer _const_0_ constant [1] {4} in out _const_0_:1[1]\n"},
    {"WithoutDataAddsNoLayer", StorageDataKindFloat32, {2}, {}, false, ""},
    {"DataShorterThanItsShapeAddsNoLayer", StorageDataKindFloat32, {2, 3}, Bytes<float>({1, 2, 3, 4, 5}), false, ""},
    {"DataKindOutsideTheStorageKindsAddsNoLayer", 13, {1}, Bytes<float>({1.0f}), false, ""},
    // The weights take no s32: the layer is left half made, and the
    // conversion that asked fails.
    {"S32Refused",
     StorageDataKindInt32,
     {2},
     Bytes<int32_t>({1, 2}),
     false,
     "layer _const_0_ constant [2] {} in out _const_0_:1[2]\n"},
};

class CoremlConstNode : public CoremlHelpers, public ::testing::WithParamInterface<ConstNodeCase> {};

TEST_P(CoremlConstNode, AddsALoadConstantLayer) {
    const ConstNodeCase& c = GetParam();
    // Starts non-empty so an accepted case proves the generated name was written into it.
    std::string name = "unchanged";
    EXPECT_EQ(AddConstNode(Constant(c.dataKind, c.shape, c.bytes), mModel, name), c.ok);
    EXPECT_EQ(Network(), c.network);
    if (c.ok) {
        EXPECT_EQ(name, "_const_0_");
    }
    // A refusal before the layer takes no generated name either.
    if (std::string(c.network).empty()) {
        // NextNameIndex hands out an index and advances, so 0 here means no earlier call took one.
        EXPECT_EQ(mModel.NextNameIndex(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CoremlConstNode, ::testing::ValuesIn(kConstNodeCases),
                         [](const ::testing::TestParamInfo<ConstNodeCase>& info) { return info.param.name; });

TEST_F(CoremlHelpers, ConstNodesTakeTheModelsNextNames) {
    const DnnReadOnlyOperand w = Constant(StorageDataKindFloat32, {1}, Bytes<float>({1.0f}));
    std::string first, second;
    // Takes index 0, so the two constants that follow draw 1 and 2; each AddConstNode takes one
    // index from the model and writes _const_<index>_ into its name argument.
    mModel.NextNameIndex(); // a generated name taken by another layer
    ASSERT_TRUE(AddConstNode(w, mModel, first));
    ASSERT_TRUE(AddConstNode(w, mModel, second));
    EXPECT_EQ(first, "_const_1_");
    EXPECT_EQ(second, "_const_2_");
}

} // namespace dnn_graph_coreml_test
