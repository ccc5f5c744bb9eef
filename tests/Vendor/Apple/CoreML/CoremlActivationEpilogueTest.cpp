// The fused-activation epilogue every layer kind with a fused activation
// shares: nothing for kind None, one "_act" layer for a single-layer
// activation, and a chain for the composed ones, behind which a later
// epilogue of the owning builder comes last. Read back as printed layers and
// run on the stand-in against a naive loop.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "CoremlTestFolder.h"
#include "DNN/DnnOpParams.h"
#include "Support/Coreml/CoremlModelPrinter.h"
#include "Support/Coreml/CoremlStandIn.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlActivationBuilder.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlLinearBuilder.h"
#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace coreml_activation_epilogue_test {

namespace cml = CoreML::Specification;
using namespace kova;
using namespace kova::ucml;
using namespace kova::ucml::test;

// Rank-2 shape handed to the layer builder's AddInput and AddOutput; it matches the model
// features' {2, 3}, so the printed layers show the tensors as "2[2, 3]".
const int kShape[] = {2, 3};

// Prints every network layer in order, one string per layer, so a test compares the whole chain at
// once: names, kinds, parameters, and each tensor's name, rank and shape.
std::vector<std::string> Layers(CoremlModelBuilder& model) {
    std::vector<std::string> lines;
    for (const cml::NeuralNetworkLayer& layer : model.Network()->layers()) lines.push_back(PrintCoremlLayer(layer));
    return lines;
}

// A layer "conv" computing 2 x (linear 2, 0) from x [2, 3] to y [2, 3].
class ActivationEpilogue : public ::testing::Test {
protected:
    // Members are built in declaration order, so mFolder exists before mStandIn takes its "work"
    // path, and mInstalled keeps mStandIn as the platform for the fixture's lifetime.
    ActivationEpilogue() : mStandIn(mFolder / "work"), mInstalled(&mStandIn) {
        // 13.0 is a version that Initialize accepts, so the model gets its specification.
        mStandIn.SetSystemVersion("13.0");
        std::error_code ignored;
        // Predict saves into this folder; any error here shows up later as a SaveModel failure.
        std::filesystem::create_directories(mFolder / "cache", ignored);
        EXPECT_TRUE(mModel.Initialize());
        EXPECT_TRUE(mModel.AddInput(CoremlFeatureDesc{"x", StorageDataKindFloat32, {2, 3}}, {}));
        EXPECT_TRUE(mModel.AddOutput(CoremlFeatureDesc{"y", StorageDataKindFloat32, {2, 3}}, {}));
        // The linear layer is the network's first layer, so every epilogue layer added later
        // follows it.
        mpBuilder.reset(new CoremlLinearBuilder(mModel, mModel.Network()->add_layers()));
        EXPECT_TRUE(mpBuilder->AddInput("x", 2, kShape));
        EXPECT_TRUE(mpBuilder->AddOutput("y", 2, kShape));
        mpBuilder->Layer()->set_name("conv");
        // Scale 2 and shift 0 give y = 2x, printed as "linear 2 0".
        EXPECT_TRUE(mpBuilder->SetParams(2.0f, 0.0f));
    }

    // The model's y for x, predicted on the stand-in.
    std::vector<float> Predict(const std::vector<float>& x) {
        // Saving and loading use the same prefix and name, so the load reads the folder SaveModel
        // has just compiled or reused.
        EXPECT_TRUE(mModel.SaveModel(mFolder / "cache/", "m"));
        std::string error;
        std::unique_ptr<ICoremlModel> model =
            mStandIn.LoadModel(CoremlModelBuilder::CompiledModelPath(mFolder / "cache/", "m"), &error);
        EXPECT_TRUE(model) << error;
        if (!model) return {};
        std::vector<float> input = x;
        CoremlFeatureMap features;
        // Strides {3, 1} are row-major for shape {2, 3}, so element (i, j) is read from input[3i +
        // j].
        features["x"] = mStandIn.MakeMultiArray(input.data(), {2, 3}, CoremlArrayDataTypeFloat32, {3, 1}, &error);
        std::unique_ptr<ICoremlFeatureProvider> provider = mStandIn.MakeFeatureProvider(features, &error);
        std::unique_ptr<ICoremlFeatureProvider> predicted = model->Predict(*provider, &error);
        EXPECT_TRUE(predicted) << error;
        if (!predicted) return {};
        CoremlMultiArrayPtr y = predicted->MultiArrayFor("y");
        const float* data = static_cast<const float*>(y->DataPointer());
        // The output has 2 x 3 = 6 floats.
        return std::vector<float>(data, data + 6);
    }

    CoremlTestFolder mFolder;
    CoremlStandIn mStandIn;
    ScopedCoremlPlatform mInstalled;
    CoremlModelBuilder mModel;
    std::unique_ptr<CoremlLinearBuilder> mpBuilder;
};

TEST_F(ActivationEpilogue, NoneAddsNothing) {
    CoremlActivationParams none;
    // A default CoremlActivationParams has kind None: the call succeeds, adds no layer and leaves
    // conv writing y directly.
    EXPECT_TRUE(mpBuilder->AddActivationEpilogue(none, StorageDataKindAny, nullptr, 0));
    EXPECT_EQ(Layers(mModel), std::vector<std::string>{"layer conv linear 2 0 in x:2[2, 3] out y:2[2, 3]"});
}

TEST_F(ActivationEpilogue, SingleLayerActivation) {
    CoremlActivationParams relu;
    relu.activationKind = dnn::ActivationKindReLU;
    ASSERT_TRUE(mpBuilder->AddActivationEpilogue(relu, StorageDataKindAny, nullptr, 0));
    // With an activation, conv's output is renamed to the first epilogue name, and conv_act reads
    // that name and now writes y.
    EXPECT_EQ(Layers(mModel), (std::vector<std::string>{"layer conv linear 2 0 in x:2[2, 3] out _epilogue_0_:2[2, 3]",
                                                        "layer conv_act relu in _epilogue_0_:2[2, 3] out y:2[2, 3]"}));
    // ReLU of 2x: -1 gives 0, 0.5 gives 1, 2 gives 4, -3 gives 0, 0 gives 0, 1 gives 2.
    EXPECT_EQ(Predict({-1, 0.5f, 2, -3, 0, 1}), (std::vector<float>{0, 1, 4, 0, 0, 2}));
}

// Hard swish of 2x, then a further epilogue of the owner (x - 1): the chain
// conv, conv_act, its clip and multiply, and last the owner's layer.
TEST_F(ActivationEpilogue, LaterEpilogueComesAfterTheWholeActivation) {
    CoremlActivationParams hswish;
    hswish.activationKind = dnn::ActivationKindHSwish;
    ASSERT_TRUE(mpBuilder->AddActivationEpilogue(hswish, StorageDataKindAny, nullptr, 0));
    // Index -1 with suffix "_shift" appends a layer named conv_shift at the end of the chain, so
    // it takes over writing y from the activation's last layer.
    cml::NeuralNetworkLayer* last = mpBuilder->AddNamedEpilogueLayer(-1, "_shift");
    ASSERT_NE(last, nullptr);
    // A second linear builder wraps the returned layer only to set its parameters to v - 1.
    CoremlLinearBuilder shift(mModel, last);
    ASSERT_TRUE(shift.SetParams(1.0f, -1.0f));
    // Hard swish is v * clip(v / 6 + 0.5, 0, 1): a linear layer, a clip, then an unnamed product
    // of the clip result and v (_epilogue_0_). Only after these comes the owner's shift.
    EXPECT_EQ(Layers(mModel),
              (std::vector<std::string>{
                  "layer conv linear 2 0 in x:2[2, 3] out _epilogue_0_:2[2, 3]",
                  "layer conv_act linear 0.166667 0.5 in _epilogue_0_:2[2, 3] out _epilogue_1_:2[2, 3]",
                  "layer conv_act_clip clip 0 1 in _epilogue_1_:2[2, 3] out _epilogue_2_:2[2, 3]",
                  "layer  product alpha 0 in _epilogue_2_:2[2, 3] _epilogue_0_:2[] out _epilogue_3_:2[2, 3]",
                  "layer conv_shift linear 1 -1 in _epilogue_3_:2[2, 3] out y:2[2, 3]"}));
    const std::vector<float> x = {-2, -0.5f, 0, 0.75f, 1.5f, 3};
    const std::vector<float> got = Predict(x);
    ASSERT_EQ(got.size(), x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const float v = 2.0f * x[i];
        // Example: x = 0.75 gives v = 1.5, then 1.5 / 6 + 0.5 = 0.75, clipped to 0.75, so 1.125 -
        // 1 = 0.125. x = 3 gives v = 6 and 1.5, clipped to 1, so 5. x = -2 gives v = -4 and about
        // -0.17, clipped to 0, so -1.
        const float want = v * std::fmin(std::fmax(v * 0.16666667f + 0.5f, 0.0f), 1.0f) - 1.0f;
        // The index i is streamed so a failure names the element that differs.
        EXPECT_NEAR(got[i], want, 1e-6f) << i;
    }
}

} // namespace coreml_activation_epilogue_test
