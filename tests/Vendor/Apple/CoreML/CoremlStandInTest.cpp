// The CoreML stand-in the offload's tests run against: its compiler checks,
// fp32 prediction (against naive loops), failures on request, and the
// library's Linux platform it builds on (real files, no CoreML).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Support/Coreml/CoremlStandIn.h"
#include "Vendor/Apple/CoreML/Format/CoremlFormat.pb.h"
#include "Vendor/Apple/CoreML/UCoremlPlatformLinux.h"
#include "CoremlTestFolder.h"

namespace coreml_stand_in_test {

namespace cml = CoreML::Specification;
namespace fs = std::filesystem;
using namespace kova::ucml;
using namespace kova::ucml::test;

// Appends a float32 multiarray feature with the given sizes to a model's input or output list.
void AddFeature(google::protobuf::RepeatedPtrField<cml::FeatureDescription>* list, const std::string& name,
                std::vector<int64_t> shape) {
    cml::FeatureDescription* feature = list->Add();
    feature->set_name(name);
    cml::ArrayFeatureType* array = feature->mutable_type()->mutable_multiarraytype();
    array->set_datatype(cml::ArrayFeatureType_ArrayDataType_FLOAT32);
    for (int64_t size : shape) array->add_shape(size);
}

// Appends the layer at the end of the network with one rank-2 tensor per input and per output.
// Names and tensors therefore match in number, which the compiler checks.
cml::NeuralNetworkLayer* AddLayer(cml::Model& model, const std::string& name, std::vector<std::string> inputs,
                                   std::vector<std::string> outputs) {
    cml::NeuralNetworkLayer* layer = model.mutable_neuralnetwork()->add_layers();
    layer->set_name(name);
    for (const std::string& input : inputs) {
        layer->add_input(input);
        layer->add_inputtensor()->set_rank(2);
    }
    for (const std::string& output : outputs) {
        layer->add_output(output);
        layer->add_outputtensor()->set_rank(2);
    }
    return layer;
}

// y = ReLU((2 (x + c) + 1) * x) with x [2, 3] and the constant c [3].
cml::Model ArithmeticModel(const std::vector<float>& c) {
    // The layers are c, add, lin, mul, relu, at indices 0 to 4, and each reads only model inputs
    // or earlier outputs. The spoil cases below address them by these indices. For example, x = 1
    // and c = 0.5 give 2·1.5 + 1 = 4, times x = 4, and ReLU keeps 4.
    cml::Model model;
    model.set_specificationversion(4);
    AddFeature(model.mutable_description()->mutable_input(), "x", {2, 3});
    AddFeature(model.mutable_description()->mutable_output(), "y", {2, 3});
    cml::LoadConstantNDLayerParams* constant = AddLayer(model, "c", {}, {"c"})->mutable_loadconstantnd();
    constant->add_shape(3);
    for (float value : c) constant->mutable_data()->add_floatvalue(value);
    AddLayer(model, "add", {"x", "c"}, {"a"})->mutable_addbroadcastable();
    cml::ActivationLinear* linear = AddLayer(model, "lin", {"a"}, {"b"})->mutable_activation()->mutable_linear();
    linear->set_alpha(2.0f);
    linear->set_beta(1.0f);
    AddLayer(model, "mul", {"b", "x"}, {"m"})->mutable_multiplybroadcastable();
    AddLayer(model, "relu", {"m"}, {"y"})->mutable_activation()->mutable_relu();
    return model;
}

class CoremlStandInModel : public ::testing::Test {
protected:
    // mFolder is declared before mStandIn, so it is constructed first and its path is ready here.
    // Swapping the two declarations would read mFolder before it exists.
    CoremlStandInModel() : mStandIn(mFolder / "work") {}

    // Saves and compiles the model; the compiled path, or "" with the error.
    std::string Compile(const cml::Model& model, std::string* error) {
        // Every call writes the same m.mlmodel, so each compile replaces the previous source; the
        // compiled path ends in m.mlmodelc.
        const std::string file = mFolder / "m.mlmodel";
        EXPECT_TRUE(mStandIn.WriteFile(file, model.SerializeAsString()));
        std::string compiled;
        // Returns an empty string when compiling fails, leaving the message in *error.
        return mStandIn.CompileModel(file, &compiled, error) ? compiled : std::string();
    }

    CoremlTestFolder mFolder;
    CoremlStandIn mStandIn;
};

TEST_F(CoremlStandInModel, PredictsInFp32ThroughStrides) {
    const std::vector<float> c = {0.5f, -1.0f, 2.0f};
    std::string error;
    const std::string compiled = Compile(ArithmeticModel(c), &error);
    ASSERT_FALSE(compiled.empty()) << error;
    EXPECT_EQ(fs::path(compiled).filename(), "m.mlmodelc");
    std::unique_ptr<ICoremlModel> model = mStandIn.LoadModel(compiled, &error);
    ASSERT_NE(model, nullptr) << error;

    // x [2, 3] stored column by column: strides {1, 2}.
    const float columns[6] = {1.0f, -2.0f, 0.25f, 3.0f, -0.5f, 4.0f};
    float storage[6];
    // columns stays as the reference for the checks, and storage is the buffer the array is built
    // over.
    std::copy(columns, columns + 6, storage);
    CoremlFeatureMap inputs;
    // Strides {1, 2} put element (i, j) at i + 2 j, so (0, 1) is columns[2] = 0.25.
    inputs["x"] = mStandIn.MakeMultiArray(storage, {2, 3}, CoremlArrayDataTypeFloat32, {1, 2}, &error);
    ASSERT_NE(inputs["x"], nullptr) << error;
    std::unique_ptr<ICoremlFeatureProvider> provider = mStandIn.MakeFeatureProvider(inputs, &error);
    std::unique_ptr<ICoremlFeatureProvider> outputs = model->Predict(*provider, &error);
    ASSERT_NE(outputs, nullptr) << error;
    CoremlMultiArrayPtr y = outputs->MultiArrayFor("y");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->Shape(), (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(y->DataType(), CoremlArrayDataTypeFloat32);
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Same indexing, j * 2 + i, while the output is read row by row at i * 3 + j. For
            // example, (0, 1) has x = 0.25 and c[1] = -1: 2·(-0.75) + 1 = -0.5, times 0.25 =
            // -0.125, and ReLU gives 0.
            const float x = columns[j * 2 + i];
            const float expected = std::max((2.0f * (x + c[j]) + 1.0f) * x, 0.0f);
            EXPECT_FLOAT_EQ(static_cast<const float*>(y->DataPointer())[i * 3 + j], expected) << i << "," << j;
        }
    }
}

TEST_F(CoremlStandInModel, BroadcastsLikeNumPy) {
    // a [2, 1, 3] * b [4, 1] -> [2, 4, 3].
    cml::Model source;
    AddFeature(source.mutable_description()->mutable_input(), "a", {2, 1, 3});
    AddFeature(source.mutable_description()->mutable_input(), "b", {4, 1});
    AddFeature(source.mutable_description()->mutable_output(), "p", {2, 4, 3});
    AddLayer(source, "mul", {"a", "b"}, {"p"})->mutable_multiplybroadcastable();
    std::string error;
    std::unique_ptr<ICoremlModel> model = mStandIn.LoadModel(Compile(source, &error), &error);
    ASSERT_NE(model, nullptr) << error;
    float a[6] = {1, 2, 3, 4, 5, 6};
    float b[4] = {10, 20, 30, 40};
    CoremlFeatureMap inputs;
    // a's middle size is 1, so its stride there never moves the index, and strides {3, 3, 1} read
    // a as a[i * 3 + k].
    inputs["a"] = std::make_shared<CoremlMemoryMultiArray>(a, CoremlArrayDataTypeFloat32, std::vector<int64_t>{2, 1, 3},
                                                           std::vector<int64_t>{3, 3, 1});
    // With strides {1, 1}, b [4, 1] reads as b[j].
    inputs["b"] = std::make_shared<CoremlMemoryMultiArray>(b, CoremlArrayDataTypeFloat32, std::vector<int64_t>{4, 1},
                                                           std::vector<int64_t>{1, 1});
    auto outputs = model->Predict(CoremlDictionaryFeatureProvider(inputs), &error);
    ASSERT_NE(outputs, nullptr) << error;
    const float* p = static_cast<const float*>(outputs->MultiArrayFor("p")->DataPointer());
    EXPECT_EQ(outputs->MultiArrayFor("p")->Shape(), (std::vector<int64_t>{2, 4, 3}));
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 4; ++j) {
            // For example, p[1][2][0] = a[3] · b[2] = 4 · 30 = 120.
            for (int k = 0; k < 3; ++k) EXPECT_EQ(p[(i * 4 + j) * 3 + k], a[i * 3 + k] * b[j]);
        }
    }
}

TEST_F(CoremlStandInModel, CompilerChecksTheNetwork) {
    struct Case {
        const char* what;
        void (*spoil)(cml::Model&);
        const char* error;
    };
    // Each case spoils a fresh copy of ArithmeticModel and expects the exact message. In the
    // second case, 'b' is written by lin at index 2, so add at index 1 would read it before it
    // exists.
    const Case cases[] = {
        {"unknown input", [](cml::Model& m) { m.mutable_neuralnetwork()->mutable_layers(1)->set_input(0, "ghost"); },
         "layer 'add' reads 'ghost', which no model input or earlier layer provides"},
        {"input of a later layer",
         [](cml::Model& m) { m.mutable_neuralnetwork()->mutable_layers(1)->set_input(1, "b"); },
         "layer 'add' reads 'b', which no model input or earlier layer provides"},
        {"output written twice", [](cml::Model& m) { m.mutable_neuralnetwork()->mutable_layers(2)->set_output(0, "a"); },
         "layer 'lin' writes 'a', which is already defined"},
        {"output over a model input",
         [](cml::Model& m) { m.mutable_neuralnetwork()->mutable_layers(0)->set_output(0, "x"); },
         "layer 'c' writes 'x', which is already defined"},
        {"inputs and input tensors differ",
         [](cml::Model& m) { m.mutable_neuralnetwork()->mutable_layers(1)->mutable_inputtensor()->RemoveLast(); },
         "layer 'add' has 2 inputs and 1 input tensors"},
        {"outputs and output tensors differ",
         [](cml::Model& m) { m.mutable_neuralnetwork()->mutable_layers(4)->add_outputtensor(); },
         "layer 'relu' has 1 outputs and 2 output tensors"},
        {"model output not produced",
         [](cml::Model& m) { m.mutable_description()->mutable_output(0)->set_name("z"); },
         "model output 'z' is produced by no layer"},
        {"no network", [](cml::Model& m) { m.clear_neuralnetwork(); }, "the model holds no neural network"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cml::Model model = ArithmeticModel({1, 2, 3});
        c.spoil(model);
        std::string error;
        // A failed compile makes Compile return an empty path.
        EXPECT_EQ(Compile(model, &error), "");
        EXPECT_EQ(error, c.error);
    }
    std::string error;
    ASSERT_TRUE(mStandIn.WriteFile(mFolder / "junk.mlmodel", "\xff\xff\xff"));
    std::string compiled;
    EXPECT_FALSE(mStandIn.CompileModel(mFolder / "junk.mlmodel", &compiled, &error));
    // The file holds bytes that do not parse as a model, and the error names the file's path.
    EXPECT_EQ(error, "not a CoreML model file: " + (mFolder / "junk.mlmodel"));
}

TEST_F(CoremlStandInModel, PredictionNamesAnUnsupportedLayerAndBadConstants) {
    struct Case {
        const char* what;
        void (*spoil)(cml::Model&);
        const char* error;
    };
    // These models still compile. The faults surface only at Predict, with the layer's name in the
    // error. In the last case the constant's shape [3] meets a fourth value.
    const Case cases[] = {
        {"layer without a kind", [](cml::Model& m) { m.mutable_neuralnetwork()->mutable_layers(2)->clear_activation(); },
         "layer 'lin': layer kind 0 is not supported by the stand-in"},
        {"activation without a kind",
         [](cml::Model& m) { m.mutable_neuralnetwork()->mutable_layers(4)->mutable_activation()->clear_relu(); },
         "layer 'relu': activation kind 0 is not supported"},
        {"constant of the wrong count",
         [](cml::Model& m) {
             m.mutable_neuralnetwork()->mutable_layers(0)->mutable_loadconstantnd()->mutable_data()->add_floatvalue(9);
         },
         "layer 'c': constant of 3 elements holds 4 float values"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cml::Model source = ArithmeticModel({1, 2, 3});
        c.spoil(source);
        std::string error;
        std::unique_ptr<ICoremlModel> model = mStandIn.LoadModel(Compile(source, &error), &error);
        ASSERT_NE(model, nullptr) << error;
        float x[6] = {};
        CoremlFeatureMap inputs;
        inputs["x"] = std::make_shared<CoremlMemoryMultiArray>(x, CoremlArrayDataTypeFloat32, std::vector<int64_t>{2, 3},
                                                               std::vector<int64_t>{3, 1});
        EXPECT_EQ(model->Predict(CoremlDictionaryFeatureProvider(inputs), &error), nullptr);
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(CoremlStandInModel, CallsFailOnRequestOnceAndAreJournaled) {
    std::string error;
    const std::string compiled = Compile(ArithmeticModel({1, 2, 3}), &error);
    ASSERT_FALSE(compiled.empty()) << error;
    // ClearJournal drops the entries left by compiling, so the journal below starts at the first
    // load.
    mStandIn.ClearJournal();
    // FailNext arms one failure for one kind of call. The next LoadModel fails with this message,
    // and the one after succeeds.
    mStandIn.FailNext(StandInCall::LoadModel, "no memory");
    EXPECT_EQ(mStandIn.LoadModel(compiled, &error), nullptr);
    EXPECT_EQ(error, "no memory");
    std::unique_ptr<ICoremlModel> model = mStandIn.LoadModel(compiled, &error);
    ASSERT_NE(model, nullptr) << error;

    float x[6] = {};
    mStandIn.FailNext(StandInCall::MakeMultiArray, "bad strides");
    EXPECT_EQ(mStandIn.MakeMultiArray(x, {2, 3}, CoremlArrayDataTypeFloat32, {3, 1}, &error), nullptr);
    EXPECT_EQ(error, "bad strides");
    CoremlFeatureMap inputs;
    inputs["x"] = mStandIn.MakeMultiArray(x, {2, 3}, CoremlArrayDataTypeFloat32, {3, 1}, &error);
    // This is armed before MakeFeatureProvider, which still succeeds; only the following Predict
    // fails.
    mStandIn.FailNext(StandInCall::Predict, "prediction failed");
    std::unique_ptr<ICoremlFeatureProvider> provider = mStandIn.MakeFeatureProvider(inputs, &error);
    EXPECT_EQ(model->Predict(*provider, &error), nullptr);
    EXPECT_EQ(error, "prediction failed");
    EXPECT_NE(model->Predict(*provider, &error), nullptr) << error;
    // A missing input feature.
    EXPECT_EQ(model->Predict(CoremlDictionaryFeatureProvider({}), &error), nullptr);
    EXPECT_EQ(error, "input feature 'x' is missing");
    // Every call is journaled, failed ones included. That gives two loads, two multiarrays, one
    // provider and three predicts: failed on request, succeeded, and missing input.
    EXPECT_EQ(mStandIn.Journal(),
              (std::vector<std::string>{"load " + compiled, "load " + compiled, "multiarray", "multiarray", "provider",
                                        "predict", "predict", "predict"}));
}

TEST(CoremlPlatformLinuxFiles, RealFileServicesAndNoCoreml) {
    CoremlTestFolder folder;
    // CoremlPlatformLinux does real file work, reports an empty system version, and fails the
    // CoreML calls made below.
    CoremlPlatformLinux platform;
    std::string error;
    EXPECT_EQ(platform.SystemVersion(), "");
    const std::string file = folder / "a b%20.mlmodel"; // blanks and "%" are plain characters
    EXPECT_FALSE(platform.FileExists(file));
    ASSERT_TRUE(platform.WriteFile(file, "bytes"));
    EXPECT_TRUE(platform.FileExists(file));
    // WriteFile does not create a missing parent folder.
    EXPECT_FALSE(platform.WriteFile(folder / "missing/x.mlmodel", "bytes"));
    fs::create_symlink(folder / "nowhere", folder / "dangling.mlmodelc");
    // The link points at nothing; FileExists follows it and reports false.
    EXPECT_FALSE(platform.FileExists(folder / "dangling.mlmodelc"));

    // Replacing a folder that holds something by a new one.
    fs::create_directories(folder / "old.mlmodelc/inner");
    fs::create_directories(folder / "new.mlmodelc");
    ASSERT_TRUE(platform.WriteFile(folder / "new.mlmodelc/model", "new"));
    // old.mlmodelc ends up holding only what new.mlmodelc held, its earlier inner folder is gone,
    // and new.mlmodelc no longer exists.
    ASSERT_TRUE(platform.ReplaceItem(folder / "old.mlmodelc", folder / "new.mlmodelc", &error)) << error;
    EXPECT_FALSE(fs::exists(folder / "new.mlmodelc"));
    EXPECT_TRUE(fs::exists(folder / "old.mlmodelc/model"));
    EXPECT_FALSE(fs::exists(folder / "old.mlmodelc/inner"));
    // Replacing with a source that does not exist fails and fills the error.
    EXPECT_FALSE(platform.ReplaceItem(folder / "x", folder / "nothing", &error));
    EXPECT_FALSE(error.empty());

    ASSERT_TRUE(platform.RemoveItem(file, &error)) << error;
    EXPECT_FALSE(platform.FileExists(file));
    // The error is cleared so the check below sees only what the second RemoveItem writes.
    error.clear();
    EXPECT_FALSE(platform.RemoveItem(file, &error));
    EXPECT_FALSE(error.empty());

    std::string compiled;
    EXPECT_FALSE(platform.CompileModel(folder / "old.mlmodelc/model", &compiled, &error));
    EXPECT_EQ(error, CoremlPlatformLinux::NotAvailable());
    EXPECT_EQ(platform.LoadModel(folder / "old.mlmodelc", &error), nullptr);
    float x = 0;
    EXPECT_EQ(platform.MakeMultiArray(&x, {1}, CoremlArrayDataTypeFloat32, {1}, &error), nullptr);
    EXPECT_EQ(platform.MakeFeatureProvider({}, &error), nullptr);
}

TEST(CoremlSystemVersion, AtLeast) {
    struct Case {
        const char* version;
        int major, minor;
        bool atLeast;
    };
    // A missing minor counts as 0 ("13"). Minors compare as numbers, so 13.10 is at least 13.2. An
    // empty string, "x13" and "13." are all refused.
    const Case cases[] = {
        {"13.0", 13, 0, true},  {"13", 13, 0, true},    {"12.9.9", 13, 0, false}, {"14.0.1", 13, 0, true},
        {"13.1", 13, 2, false}, {"13.10", 13, 2, true}, {"", 13, 0, false},       {"x13", 13, 0, false},
        {"13.", 13, 0, false},  {"100", 13, 0, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SystemVersionAtLeast(c.version, c.major, c.minor), c.atLeast) << c.version;
    }
}

} // namespace coreml_stand_in_test
