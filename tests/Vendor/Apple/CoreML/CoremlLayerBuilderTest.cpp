// The layer-builder base: layer inputs and outputs, constants and weights,
// generated names, and the layers chained in front of and behind a layer.
// Networks are read back through the message accessors (the model printer);
// chains of generated layers are also compiled and run on the stand-in
// against a naive loop.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "Support/Coreml/CoremlModelPrinter.h"
#include "Support/Coreml/CoremlStandIn.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlConstBuilder.h"
#include "Vendor/Apple/CoreML/UCoremlBuilder.h"
#include "CoremlTestFolder.h"

namespace coreml_layer_builder_test {

namespace cml = CoreML::Specification;
using namespace kova;
using namespace kova::ucml;
using namespace kova::ucml::test;

// Sizes [2, 3], passed with rank 2 as the shape of most inputs, outputs and constants below.
const int kShape23[] = {2, 3};

// A model builder (system 13.0 on the stand-in) and a builder over a fresh
// layer "main" of its network.
class LayerFixture {
public:
    explicit LayerFixture(const std::string& folder) : mStandIn(folder), mInstalled(&mStandIn) {
        mStandIn.SetSystemVersion("13.0");
        EXPECT_TRUE(mModel.Initialize());
        // The main layer is the network's first layer, so it prints first unless prologues are put
        // in front of it.
        cml::NeuralNetworkLayer* layer = mModel.Network()->add_layers();
        layer->set_name("main");
        mpBuilder.reset(new CoremlLayerBuilder(mModel, layer));
    }

    CoremlModelBuilder& Model() { return mModel; }
    CoremlLayerBuilder& Builder() { return *mpBuilder; }
    // Every layer of the network, one printed line each.
    std::string Network() {
        std::string text;
        // As the expectations show, each line holds the layer name, its kind (kind-0 when none is
        // set), then each input and output as name:rank[sizes].
        for (const cml::NeuralNetworkLayer& layer : mModel.Network()->layers()) text += PrintCoremlLayer(layer) + "\n";
        return text;
    }

private:
    CoremlStandIn mStandIn;
    ScopedCoremlPlatform mInstalled;
    CoremlModelBuilder mModel;
    std::unique_ptr<CoremlLayerBuilder> mpBuilder;
};

// One table row: the test name, the calls made on a fresh fixture, and the whole printed network
// expected afterwards.
struct NetworkCase {
    const char* name;
    std::function<void(LayerFixture&)> build;
    const char* network;
};

// Main layer: x [2, 3] -> ReLU -> y [2, 3].
void ReluLayer(LayerFixture& f) {
    // An ASSERT inside a helper returns from the helper only. The calling test then goes on, and a
    // failed step shows up as a mismatch in the printed network.
    ASSERT_TRUE(f.Builder().AddInput("x", 2, kShape23));
    ASSERT_TRUE(f.Builder().AddOutput("y", 2, kShape23));
    f.Builder().Layer()->mutable_activation()->mutable_relu();
}

// Main layer: a [2, 3] + b [3] -> y [2, 3].
void AddLayer(LayerFixture& f) {
    const int b[] = {3};
    ASSERT_TRUE(f.Builder().AddInput("a", 2, kShape23));
    ASSERT_TRUE(f.Builder().AddInput("b", 1, b));
    ASSERT_TRUE(f.Builder().AddOutput("y", 2, kShape23));
    f.Builder().Layer()->mutable_addbroadcastable();
}

const NetworkCase kNetworkCases[] = {
    {"ScalarInputAndOutputAreRankOneSizeOne",
     [](LayerFixture& f) {
         // With rank 0 the sizes are not read. The {7} never appears, both tensors print as rank 1
         // of size 1, and the output given no sizes at all prints the same way.
         const int none[1] = {7};
         ASSERT_TRUE(f.Builder().AddInput("x", 0, none));
         ASSERT_TRUE(f.Builder().AddOutput("y", 0, nullptr));
     },
     "layer main kind-0 in x:1[1] out y:1[1]\n"},
    {"GeneratedNamesCountAcrossTheModel",
     [](LayerFixture& f) {
         ReluLayer(f);
         // Generated names share one counter across the whole model, whatever the prefix: this
         // epilogue takes 0, the prologue 1 and the constant 2.
         ASSERT_NE(f.Builder().AddEpilogueLayer(-1), nullptr);
         // The prologue's tensors print rank 2 with no sizes. The main layer keeps its [2, 3]
         // sizes under the new input name _prologue_1_.
         ASSERT_NE(f.Builder().AddPrologueLayer(), nullptr);
         const float c[] = {1.0f, 2.0f, 3.0f};
         const int shape[] = {3};
         std::string name;
         // The constant layer is appended at the end of the network, after the epilogue, and is
         // named after its own output.
         ASSERT_TRUE(CoremlLayerBuilder::AddConstInput(f.Model(), StorageDataKindFloat32, c, 1, shape, name));
         EXPECT_EQ(name, "_const_2_");
     },
     "layer  kind-0 in x:2[] out _prologue_1_:2[]\n"
     "layer main relu in _prologue_1_:2[2, 3] out _epilogue_0_:2[2, 3]\n"
     "layer  kind-0 in _epilogue_0_:2[2, 3] out y:2[2, 3]\n"
     "layer _const_2_ constant [3] {1, 2, 3} in out _const_2_:1[3]\n"},
    {"ConstantOfRankZeroHoldsOneValue",
     [](LayerFixture& f) {
         const float c = 2.5f;
         const int unused[1] = {9};
         std::string name;
         // With rank 0 the sizes array is ignored, and the constant is written with shape [1]
         // holding the single value.
         ASSERT_TRUE(CoremlLayerBuilder::AddConstInput(f.Model(), StorageDataKindFloat32, &c, 0, unused, name));
         EXPECT_EQ(name, "_const_0_");
     },
     "layer main kind-0 in out\n"
     "layer _const_0_ constant [1] {2.5} in out _const_0_:1[1]\n"},
    {"TwoEpiloguesChainToTheOutputName",
     [](LayerFixture& f) {
         ReluLayer(f);
         ASSERT_NE(f.Builder().AddEpilogueLayer(-1), nullptr);
         // The second epilogue goes behind the first. The first now writes _epilogue_1_ and the
         // second takes over the original output y, while the main layer still writes
         // _epilogue_0_.
         ASSERT_NE(f.Builder().AddEpilogueLayer(-1), nullptr);
     },
     "layer main relu in x:2[2, 3] out _epilogue_0_:2[2, 3]\n"
     "layer  kind-0 in _epilogue_0_:2[2, 3] out _epilogue_1_:2[2, 3]\n"
     "layer  kind-0 in _epilogue_1_:2[2, 3] out y:2[2, 3]\n"},
    {"EpilogueReadsAnInputOfTheInputLayer",
     [](LayerFixture& f) {
         AddLayer(f);
         // Index 1 picks the main layer's second input, b. The epilogue reads b beside the main
         // layer's result and writes y; b prints rank 1 with no sizes.
         ASSERT_NE(f.Builder().AddEpilogueLayer(1), nullptr);
     },
     "layer main add in a:2[2, 3] b:1[3] out _epilogue_0_:2[2, 3]\n"
     "layer  kind-0 in _epilogue_0_:2[2, 3] b:1[] out y:2[2, 3]\n"},
    {"RankChangingEpilogue",
     [](LayerFixture& f) {
         ReluLayer(f);
         // The second argument sets the rank of the new intermediate tensor, 3 here. As printed,
         // the sizes of both the intermediate tensor and y are left empty.
         ASSERT_NE(f.Builder().AddEpilogueLayer(-1, 3), nullptr);
     },
     "layer main relu in x:2[2, 3] out _epilogue_0_:3[]\n"
     "layer  kind-0 in _epilogue_0_:3[] out y:2[]\n"},
    {"ProloguesGoInFrontOfTheInputLayer",
     [](LayerFixture& f) {
         ReluLayer(f);
         ASSERT_NE(f.Builder().AddPrologueLayer(), nullptr);
         // Each new prologue goes in front of those already there. The second reads x and writes
         // _prologue_1_, which the first now reads in place of x.
         ASSERT_NE(f.Builder().AddPrologueLayer(), nullptr);
     },
     "layer  kind-0 in x:2[] out _prologue_1_:2[]\n"
     "layer  kind-0 in _prologue_1_:2[] out _prologue_0_:2[]\n"
     "layer main relu in _prologue_0_:2[2, 3] out y:2[2, 3]\n"},
    {"RankChangingPrologue",
     [](LayerFixture& f) {
         ReluLayer(f);
         // The argument sets the rank of the tensor between the prologue and the main layer, 4
         // here, while x keeps rank 2.
         ASSERT_NE(f.Builder().AddPrologueLayer(4), nullptr);
     },
     "layer  kind-0 in x:2[] out _prologue_0_:4[]\n"
     "layer main relu in _prologue_0_:4[] out y:2[2, 3]\n"},
};

class LayerBuilderNetworks : public ::testing::TestWithParam<NetworkCase> {};

TEST_P(LayerBuilderNetworks, BuildsTheLayers) {
    CoremlTestFolder folder;
    LayerFixture f(folder.Path());
    GetParam().build(f);
    EXPECT_EQ(f.Network(), GetParam().network);
}

// The fourth argument names each instance after the case's name field, so those names must be
// distinct and made of characters gtest accepts.
INSTANTIATE_TEST_SUITE_P(Cases, LayerBuilderNetworks, ::testing::ValuesIn(kNetworkCases),
                         [](const ::testing::TestParamInfo<NetworkCase>& info) { return info.param.name; });

// Calls that must fail (false or no layer), and what they must leave.
struct RefusalCase {
    const char* name;
    std::function<bool(LayerFixture&)> call; // true when the call refused
    const char* network;                     // the network afterwards
};

const RefusalCase kRefusalCases[] = {
    {"InputWithoutSizes", [](LayerFixture& f) { return !f.Builder().AddInput("x", 2, nullptr); },
     "layer main kind-0 in out\n"},
    {"ScalarInputWithoutSizes", [](LayerFixture& f) { return !f.Builder().AddInput("x", 0, nullptr); },
     "layer main kind-0 in out\n"},
    // A negative rank would be written as rank 4294967295.
    {"InputOfNegativeRank", [](LayerFixture& f) { return !f.Builder().AddInput("x", -1, kShape23); },
     "layer main kind-0 in out\n"},
    {"OutputOfNegativeRank", [](LayerFixture& f) { return !f.Builder().AddOutput("y", -2, kShape23); },
     "layer main kind-0 in out\n"},
    {"OutputWithoutSizes", [](LayerFixture& f) { return !f.Builder().AddOutput("y", 1, nullptr); },
     "layer main kind-0 in out\n"},
    {"EpilogueOfALayerWithTwoOutputs",
     [](LayerFixture& f) {
         // Results are not checked here: the case only needs the main layer to hold two outputs,
         // which is enough for AddEpilogueLayer to refuse.
         f.Builder().AddInput("x", 2, kShape23);
         f.Builder().AddOutput("y0", 2, kShape23);
         f.Builder().AddOutput("y1", 2, kShape23);
         return f.Builder().AddEpilogueLayer(-1) == nullptr;
     },
     "layer main kind-0 in x:2[2, 3] out y0:2[2, 3] y1:2[2, 3]\n"},
    {"EpilogueReadingAnInputPastTheLast",
     [](LayerFixture& f) {
         ReluLayer(f);
         // The relu layer has a single input, so index 1 is past the last. With -1 the epilogue
         // reads no extra input, as TwoEpiloguesChainToTheOutputName shows.
         return f.Builder().AddEpilogueLayer(1) == nullptr;
     },
     "layer main relu in x:2[2, 3] out y:2[2, 3]\n"},
    {"EpilogueOfNegativeRank",
     [](LayerFixture& f) {
         ReluLayer(f);
         return f.Builder().AddEpilogueLayer(-1, -3) == nullptr;
     },
     "layer main relu in x:2[2, 3] out y:2[2, 3]\n"},
    {"PrologueOfALayerWithTwoInputs",
     [](LayerFixture& f) {
         AddLayer(f);
         // The add layer reads both a and b, and a prologue is refused for it, with the network
         // left exactly as before.
         return f.Builder().AddPrologueLayer() == nullptr;
     },
     "layer main add in a:2[2, 3] b:1[3] out y:2[2, 3]\n"},
    {"PrologueOfNegativeRank",
     [](LayerFixture& f) {
         ReluLayer(f);
         return f.Builder().AddPrologueLayer(-1) == nullptr;
     },
     "layer main relu in x:2[2, 3] out y:2[2, 3]\n"},
    {"ConstantWithASizeOfZero",
     [](LayerFixture& f) {
         const float c[] = {1.0f, 2.0f};
         const int shape[] = {2, 0};
         std::string name;
         // The layer and its output tensor are added before the zero size is refused. The network
         // therefore keeps _const_0_, with no constant params and [2, 0] on its output, and the
         // name is used up.
         return !CoremlLayerBuilder::AddConstInput(f.Model(), StorageDataKindFloat32, c, 2, shape, name);
     },
     "layer main kind-0 in out\n"
     "layer _const_0_ kind-0 in out _const_0_:2[2, 0]\n"},
    {"ConstantWithANegativeSize",
     [](LayerFixture& f) {
         const float c[] = {1.0f, 2.0f};
         const int shape[] = {-2};
         std::string name;
         // As with a size of zero, the refusal comes after the layer has been added, so _const_0_
         // stays in the network with [-2] on its output.
         return !CoremlLayerBuilder::AddConstInput(f.Model(), StorageDataKindFloat32, c, 1, shape, name);
     },
     "layer main kind-0 in out\n"
     "layer _const_0_ kind-0 in out _const_0_:1[-2]\n"},
    {"ConstantOfNegativeRank",
     [](LayerFixture& f) {
         const float c[] = {1.0f};
         std::string name;
         // A negative rank is refused before any layer is added, so only the main layer remains.
         return !CoremlLayerBuilder::AddConstInput(f.Model(), StorageDataKindFloat32, c, -1, kShape23, name);
     },
     "layer main kind-0 in out\n"},
    {"ConstantOfS32",
     [](LayerFixture& f) {
         const int32_t c[] = {1, 2, 3, 4, 5, 6};
         std::string name;
         // Int32 data is refused by SetWeight (see S32Refused) after the shape has been set. The
         // layer therefore prints as a constant of [2, 3] with no values.
         return !CoremlLayerBuilder::AddConstInput(f.Model(), StorageDataKindInt32, c, 2, kShape23, name);
     },
     "layer main kind-0 in out\n"
     "layer _const_0_ constant [2, 3] {} in out _const_0_:2[2, 3]\n"},
    // 65537 x 65537 elements: 131073 after a 32-bit product, so the four
    // values here would have been read as 131073 under a shape that
    // claims 4295098369.
    {"ConstantBeyondWhatAWeightHolds",
     [](LayerFixture& f) {
         const float c[] = {1.0f, 2.0f, 3.0f, 4.0f};
         const int shape[] = {65537, 65537};
         std::string name;
         // The layer is left with its shape on the output but no constant params, as in
         // ConstantWithASizeOfZero.
         return !CoremlLayerBuilder::AddConstInput(f.Model(), StorageDataKindFloat32, c, 2, shape, name);
     },
     "layer main kind-0 in out\n"
     "layer _const_0_ kind-0 in out _const_0_:2[65537, 65537]\n"},
};

class LayerBuilderRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(LayerBuilderRefusals, RefuseAndLeave) {
    CoremlTestFolder folder;
    LayerFixture f(folder.Path());
    // The call returns true when it was refused. The network comparison then checks that the
    // refusal left exactly what the row lists.
    EXPECT_TRUE(GetParam().call(f));
    EXPECT_EQ(f.Network(), GetParam().network);
}

INSTANTIATE_TEST_SUITE_P(Cases, LayerBuilderRefusals, ::testing::ValuesIn(kRefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(CoremlLayerBuilderWithoutNetwork, AddsNothing) {
    CoremlTestFolder folder;
    CoremlStandIn standIn(folder.Path());
    ScopedCoremlPlatform installed(&standIn);
    standIn.SetSystemVersion("12.4");
    CoremlModelBuilder model;
    // A 12.4 system makes Initialize return false, and the model then has no network. The builder
    // is handed a layer that belongs to no network.
    EXPECT_FALSE(model.Initialize());
    cml::NeuralNetworkLayer detached;
    CoremlLayerBuilder builder(model, &detached);
    // Inputs and outputs only touch the given layer, so they succeed without a network, while
    // prologue, epilogue and constant all fail.
    ASSERT_TRUE(builder.AddInput("x", 2, kShape23));
    ASSERT_TRUE(builder.AddOutput("y", 2, kShape23));
    EXPECT_EQ(builder.AddPrologueLayer(), nullptr);
    EXPECT_EQ(builder.AddEpilogueLayer(-1), nullptr);
    const float c[] = {1.0f};
    std::string name;
    EXPECT_FALSE(CoremlLayerBuilder::AddConstInput(model, StorageDataKindFloat32, c, 1, kShape23, name));
    // The name is taken before the network is looked at.
    EXPECT_EQ(name, "_const_0_");
    // The detached layer prints with an empty name and no kind, and keeps the input and output
    // added above.
    EXPECT_EQ(PrintCoremlLayer(detached), "layer  kind-0 in x:2[2, 3] out y:2[2, 3]");
}

// SetWeight by data kind; values as float32 (fp16 given as bits).
struct WeightCase {
    // One row: raw bytes of the given data kind, the count of values to read, the expected result,
    // and the floatvalue list expected afterwards.
    const char* name;
    int dataKind;
    std::vector<uint8_t> bytes;
    int64_t count;
    bool ok;
    std::vector<float> values;
};

template<typename T>
std::vector<uint8_t> Bytes(std::vector<T> values) {
    // Copies the values' bytes in host order; three floats give 12 bytes.
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Refused rows expect {9}, the value the test writes first. Fp32FirstValuesOnly reads 2 of 3
// floats. 2^40 = 1099511627776 is exact in float32, so S64ToFloat can compare exactly.
const WeightCase kWeightCases[] = {
    {"Fp32AsGiven", StorageDataKindFloat32, Bytes<float>({1.5f, -2.0f, 1e-30f}), 3, true, {1.5f, -2.0f, 1e-30f}},
    {"Fp32FirstValuesOnly", StorageDataKindFloat32, Bytes<float>({1.0f, 2.0f, 3.0f}), 2, true, {1.0f, 2.0f}},
    // 1, -0.5, 65504 (the largest half), 2^-24 (the smallest subnormal half).
    {"Fp16ToFloat",
     StorageDataKindFloat16,
     Bytes<uint16_t>({0x3C00, 0xB800, 0x7BFF, 0x0001}),
     4,
     true,
     {1.0f, -0.5f, 65504.0f, 5.9604645e-8f}},
    {"S64ToFloat",
     StorageDataKindInt64,
     Bytes<int64_t>({3, -7, int64_t(1) << 40}),
     3,
     true,
     {3.0f, -7.0f, 1099511627776.0f}},
    {"S32Refused", StorageDataKindInt32, Bytes<int32_t>({1, 2}), 2, false, {9.0f}},
    {"Fp64Refused", StorageDataKindFloat64, Bytes<double>({1.0}), 1, false, {9.0f}},
    {"CountOfZero", StorageDataKindFloat32, Bytes<float>({1.0f}), 0, false, {9.0f}},
    {"NegativeCount", StorageDataKindFloat32, Bytes<float>({1.0f}), -1, false, {9.0f}},
    {"CountBeyondAWeight", StorageDataKindFloat32, Bytes<float>({1.0f}), int64_t(1) << 31, false, {9.0f}},
};

class LayerBuilderWeights : public ::testing::TestWithParam<WeightCase> {};

TEST_P(LayerBuilderWeights, StoreFloatValues) {
    const WeightCase& c = GetParam();
    cml::WeightParams weight;
    weight.add_floatvalue(9.0f); // what a refused call must leave
    // A call that succeeds replaces the 9 instead of appending after it, as every accepted row's
    // expected list shows.
    EXPECT_EQ(CoremlLayerBuilder::SetWeight(&weight, c.dataKind, c.bytes.data(), c.count), c.ok);
    EXPECT_EQ(std::vector<float>(weight.floatvalue().begin(), weight.floatvalue().end()), c.values);
}

INSTANTIATE_TEST_SUITE_P(Cases, LayerBuilderWeights, ::testing::ValuesIn(kWeightCases),
                         [](const ::testing::TestParamInfo<WeightCase>& info) { return info.param.name; });

TEST(CoremlLayerBuilderWeight, MissingWeightOrDataAndRefilling) {
    const float values[] = {1.0f, 2.0f};
    cml::WeightParams weight;
    // A null weight or null data is refused.
    EXPECT_FALSE(CoremlLayerBuilder::SetWeight(nullptr, StorageDataKindFloat32, values, 2));
    EXPECT_FALSE(CoremlLayerBuilder::SetWeight(&weight, StorageDataKindFloat32, nullptr, 2));
    // Filled twice, a weight holds the second values only, whatever the kind:
    // appended half or s64 values would outgrow the constant's shape.
    const uint16_t half[] = {0x4000, 0x4200}; // 2, 3
    ASSERT_TRUE(CoremlLayerBuilder::SetWeight(&weight, StorageDataKindFloat16, half, 2));
    ASSERT_TRUE(CoremlLayerBuilder::SetWeight(&weight, StorageDataKindFloat16, half, 2));
    EXPECT_EQ(std::vector<float>(weight.floatvalue().begin(), weight.floatvalue().end()),
              (std::vector<float>{2.0f, 3.0f}));
}

TEST(CoremlConstBuilder, ShapeAndValues) {
    cml::NeuralNetworkLayer layer;
    layer.mutable_activation()->mutable_relu();
    CoremlModelBuilder model;
    // The layer starts as a relu. SetParams turns it into a constant layer, as the later print
    // shows, since a layer holds one kind at a time.
    CoremlConstBuilder constant(model, &layer);
    const float values[] = {1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(constant.AddWeight(StorageDataKindFloat32, values, 6)) << "no shape yet";
    ASSERT_TRUE(constant.SetParams(2, kShape23));
    // ElementCount is the product of the sizes: 2 x 3 = 6.
    EXPECT_EQ(constant.ElementCount(), 6);
    EXPECT_FALSE(constant.AddWeight(StorageDataKindFloat32, values, 5)) << "fewer values than the shape";
    EXPECT_FALSE(constant.AddWeight(StorageDataKindFloat32, nullptr, 6));
    // Seven values are offered, but only the first 6 are stored, the count the shape calls for.
    ASSERT_TRUE(constant.AddWeight(StorageDataKindFloat32, values, 7)) << "more values: the shape's are taken";
    EXPECT_EQ(PrintCoremlLayer(layer), "layer  constant [2, 3] {1, 2, 3, 4, 5, 6} in out");
    // A second shape replaces the first (one message per layer).
    ASSERT_TRUE(constant.SetParams(0, nullptr));
    // Rank 0 with no sizes gives one element, the empty product.
    EXPECT_EQ(constant.ElementCount(), 1);
    // values + 5 points at the single value 6.
    ASSERT_TRUE(constant.AddWeight(StorageDataKindFloat32, values + 5, 1));
    EXPECT_EQ(PrintCoremlLayer(layer), "layer  constant [1] {6} in out");
    // Sizes are required for any rank above 0. Only rank 0 accepts null, as the call above shows.
    EXPECT_FALSE(constant.SetParams(2, nullptr));
    EXPECT_FALSE(constant.SetParams(-1, kShape23));

    CoremlConstBuilder detached(model, nullptr);
    // A builder given no layer refuses SetParams, and CreateConstLayer refuses a null argument in
    // the same way.
    EXPECT_FALSE(detached.SetParams(2, kShape23));
    EXPECT_EQ(CreateConstLayer(nullptr), nullptr);
}

// y = 0.5 ((2 ReLU(x) + 1) + x) c, built as a main layer (linear 2, 1) with
// a prologue (ReLU), an epilogue that adds the input layer's input x, an
// epilogue (linear 0.5) and an epilogue that multiplies by a constant c [3];
// compiled and run by the stand-in against a naive loop. The compiler takes
// a layer only after the layers whose outputs it reads.
TEST(CoremlLayerBuilderChain, RunsInNetworkOrder) {
    CoremlTestFolder folder;
    CoremlStandIn standIn(folder / "work");
    ScopedCoremlPlatform installed(&standIn);
    standIn.SetSystemVersion("13.0");
    CoremlModelBuilder model;
    ASSERT_TRUE(model.Initialize());
    // These are the model-level feature descriptions, float32 [2, 3]. The main layer's names x and
    // y must match them for the network to read and produce them.
    ASSERT_TRUE(model.AddInput(CoremlFeatureDesc{"x", StorageDataKindFloat32, {2, 3}}, {}));
    ASSERT_TRUE(model.AddOutput(CoremlFeatureDesc{"y", StorageDataKindFloat32, {2, 3}}, {}));

    const float c[] = {0.5f, -4.0f, 1.0f};
    const int cShape[] = {3};
    std::string cName;
    // The constant is added before the main layer, so its layer comes first in the network. Its
    // output is then already defined when the multiply epilogue reads it, which the compiler
    // requires.
    ASSERT_TRUE(CoremlLayerBuilder::AddConstInput(model, StorageDataKindFloat32, c, 1, cShape, cName));

    CoremlLayerBuilder main(model, model.Network()->add_layers());
    main.Layer()->set_name("main");
    // The main layer computes 2 v + 1 on whatever it reads.
    cml::ActivationLinear* linear = main.Layer()->mutable_activation()->mutable_linear();
    linear->set_alpha(2.0f);
    linear->set_beta(1.0f);
    ASSERT_TRUE(main.AddInput("x", 2, kShape23));
    ASSERT_TRUE(main.AddOutput("y", 2, kShape23));

    // The prologue goes in front of main: the relu reads x, and main now reads the relu's output.
    cml::NeuralNetworkLayer* relu = main.AddPrologueLayer();
    ASSERT_NE(relu, nullptr);
    relu->mutable_activation()->mutable_relu();
    // Index 0 names the first input of the front layer of the chain. With the prologue now in
    // front, that input is x, so the add sums the main layer's result with the raw x rather than
    // ReLU(x).
    cml::NeuralNetworkLayer* add = main.AddEpilogueLayer(0);
    ASSERT_NE(add, nullptr);
    add->mutable_addbroadcastable();
    cml::NeuralNetworkLayer* half = main.AddEpilogueLayer(-1);
    ASSERT_NE(half, nullptr);
    half->mutable_activation()->mutable_linear()->set_alpha(0.5f);
    // The last epilogue added takes over the output y, so the multiply is the final layer.
    cml::NeuralNetworkLayer* scale = main.AddEpilogueLayer(-1);
    ASSERT_NE(scale, nullptr);
    scale->mutable_multiplybroadcastable();
    // The builder wires only the chain input, so the constant is added by hand. Its input tensor
    // of rank 1 keeps the layer's inputs and input tensors equal in number, which the compiler
    // checks.
    scale->add_input(cName);
    scale->add_inputtensor()->set_rank(1);

    std::filesystem::create_directories(folder / "cache");
    ASSERT_TRUE(model.SaveModel(folder / "cache/", "chain")) << PrintCoremlModel(*model.Specification());
    std::string error;
    std::unique_ptr<ICoremlModel> compiled =
        standIn.LoadModel(CoremlModelBuilder::CompiledModelPath(folder / "cache/", "chain"), &error);
    ASSERT_NE(compiled, nullptr) << error;
    float x[6] = {-1.5f, 0.25f, 2.0f, -0.125f, 3.0f, -7.0f};
    CoremlFeatureMap inputs;
    // Strides {3, 1} store x row by row, the same order the check below uses as x[i * 3 + j].
    inputs["x"] = standIn.MakeMultiArray(x, {2, 3}, CoremlArrayDataTypeFloat32, {3, 1}, &error);
    std::unique_ptr<ICoremlFeatureProvider> outputs =
        compiled->Predict(CoremlDictionaryFeatureProvider(inputs), &error);
    ASSERT_NE(outputs, nullptr) << error;
    CoremlMultiArrayPtr y = outputs->MultiArrayFor("y");
    ASSERT_NE(y, nullptr);
    ASSERT_EQ(y->Shape(), (std::vector<int64_t>{2, 3}));
    const float* got = static_cast<const float*>(y->DataPointer());
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 3; ++j) {
            const float v = x[i * 3 + j];
            // For example, v = -1.5 at j = 0: ReLU gives 0, 2·0 + 1 = 1, adding v gives -0.5, the
            // 0.5 factor gives -0.25, and c[0] = 0.5 gives -0.125.
            const float want = 0.5f * ((2.0f * std::max(v, 0.0f) + 1.0f) + v) * c[j];
            EXPECT_FLOAT_EQ(got[i * 3 + j], want) << i << ", " << j;
        }
    }
}

} // namespace coreml_layer_builder_test
