// The CoreML model builder and its compiled-model cache, against the CoreML
// stand-in: initialisation by system version, feature descriptions, and
// SaveModel's cache lookup, write, compile, move and removal with their
// failures. Saved models are parsed back and read through their accessors.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DNN/DnnTestLog.h"
#include "Support/Coreml/CoremlModelPrinter.h"
#include "Support/Coreml/CoremlStandIn.h"
#include "Vendor/Apple/CoreML/UCoremlBuilder.h"
#include "Vendor/Apple/CoreML/UCoremlPlatformLinux.h"
#include "CoremlTestFolder.h"

namespace coreml_builder_test {

namespace cml = CoreML::Specification;
namespace fs = std::filesystem;
using kova::dnn::DnnSizeLimitedArray;
using kova::dnn::test::LogCapture;
using namespace kova;
using namespace kova::ucml;
using namespace kova::ucml::test;

// The one error Initialize logs when the system version is too low or unreadable. The text names
// version 4 because that is the specification version Initialize writes.
const char* const kNotSupported = "[CoreML] Specification version 4 NOT supported by OS";

// Builds a feature description from its name, storage kind and fixed shape.
CoremlFeatureDesc Feature(const std::string& name, EStorageDataKind kind, std::vector<int64_t> shape) {
    CoremlFeatureDesc desc;
    desc.name = name;
    desc.dataKind = kind;
    desc.shape = std::move(shape);
    return desc;
}

// Sets the rank to the number of sizes and appends each size. The tensor is returned so a call can
// be chained.
cml::Tensor* SetTensor(cml::Tensor* tensor, std::vector<int64_t> sizes) {
    tensor->set_rank(static_cast<uint32_t>(sizes.size()));
    for (int64_t size : sizes) tensor->add_dimvalue(size);
    return tensor;
}

// x [1, 3] -> ReLU -> y [1, 3].
void BuildReluModel(CoremlModelBuilder& builder) {
    // A fatal assertion inside this void helper leaves only the helper, not the test that called
    // it.
    ASSERT_TRUE(builder.AddInput(Feature("x", StorageDataKindFloat32, {1, 3}), {}));
    ASSERT_TRUE(builder.AddOutput(Feature("y", StorageDataKindFloat32, {1, 3}), {}));
    // The layer's tensors are rank 2, printed as "x:2[1, 3]" and "y:2[1, 3]".
    cml::NeuralNetworkLayer* layer = builder.Network()->add_layers();
    layer->set_name("relu");
    layer->add_input("x");
    SetTensor(layer->add_inputtensor(), {1, 3});
    layer->add_output("y");
    SetTensor(layer->add_outputtensor(), {1, 3});
    // Selecting the empty ReLU message sets the activation layer's kind.
    layer->mutable_activation()->mutable_relu();
}

class CoremlBuilder : public ::testing::Test {
protected:
    // Tests start from the supported version 13.0; InitializeNeedsIos13 changes it case by case.
    CoremlBuilder() : mStandIn(mFolder / "work"), mInstalled(&mStandIn) { mStandIn.SetSystemVersion("13.0"); }

    // The trailing slash makes the prefix a folder, so file names are appended directly after it.
    std::string Cache() const { return mFolder / "cache/"; }
    // The saved model as the compiled folder holds it, read back.
    cml::Model ReadCompiled(const std::string& compiledPath) {
        // EXPECT rather than ASSERT: a failed read or parse returns an empty model, and the
        // caller's printed comparison then fails.
        std::string bytes;
        cml::Model model;
        EXPECT_TRUE(ReadStandInFile(compiledPath + "/" + CoremlStandIn::CompiledModelFile(), &bytes));
        EXPECT_TRUE(model.ParseFromString(bytes));
        return model;
    }

    CoremlTestFolder mFolder;
    CoremlStandIn mStandIn;
    ScopedCoremlPlatform mInstalled;
    LogCapture mLog;
};

TEST_F(CoremlBuilder, InitializeNeedsIos13) {
    struct Case {
        const char* version;
        bool supported;
    };
    // A bare major version "13" and a three-part "14.2.1" are accepted. 12.x and 9.3 are too low,
    // and the empty and non-numeric strings are refused like low versions.
    const Case cases[] = {{"13.0", true}, {"13", true}, {"14.2.1", true}, {"12.4.1", false},
                          {"9.3", false}, {"", false},  {"beta", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        mStandIn.SetSystemVersion(c.version);
        // Journal and log are cleared on each pass, so each case sees only its own platform calls
        // and errors.
        mStandIn.ClearJournal();
        mLog.Clear();
        CoremlModelBuilder builder;
        EXPECT_EQ(builder.Initialize(), c.supported);
        if (c.supported) {
            EXPECT_TRUE(mLog.Errors().empty());
            ASSERT_NE(builder.Specification(), nullptr);
            // A fresh specification has version 4, no features or layers, and shape mapping 1
            // (EXACT_ARRAY_MAPPING, as CoremlFormatTest confirms).
            EXPECT_EQ(PrintCoremlModel(*builder.Specification()), "version 4\nmapping 1\n");
            EXPECT_EQ(builder.Network(), &builder.Specification()->neuralnetwork());
            continue;
        }
        EXPECT_EQ(mLog.SingleError(), kNotSupported);
        // Every later call fails, and nothing reaches the cache.
        EXPECT_EQ(builder.Specification(), nullptr);
        EXPECT_EQ(builder.Network(), nullptr);
        EXPECT_FALSE(builder.AddInput(Feature("x", StorageDataKindFloat32, {1}), {}));
        EXPECT_FALSE(builder.AddOutput(Feature("y", StorageDataKindFloat32, {1}), {}));
        EXPECT_FALSE(builder.SaveModel(Cache(), "m"));
        // The only platform call was the version query; the refused builder touched no file.
        EXPECT_EQ(mStandIn.Journal(), std::vector<std::string>{"version"});
    }
}

TEST_F(CoremlBuilder, InitializeRestartsTheBuilder) {
    CoremlModelBuilder builder;
    ASSERT_TRUE(builder.Initialize());
    BuildReluModel(builder);
    // Scratch data and an advanced name counter give the second Initialize something to reset.
    builder.ScratchBuffer().assign(16, 1);
    // NextNameIndex returns the current index and then advances it: 0, then 1.
    EXPECT_EQ(builder.NextNameIndex(), 0u);
    EXPECT_EQ(builder.NextNameIndex(), 1u);
    ASSERT_TRUE(builder.Initialize());
    EXPECT_EQ(PrintCoremlModel(*builder.Specification()), "version 4\nmapping 1\n");
    EXPECT_TRUE(builder.ScratchBuffer().empty());
    EXPECT_EQ(builder.NextNameIndex(), 0u);
    // Finalize drops the specification, after which additions fail as they do before a successful
    // Initialize.
    builder.Finalize();
    EXPECT_EQ(builder.Specification(), nullptr);
    EXPECT_FALSE(builder.AddInput(Feature("x", StorageDataKindFloat32, {1}), {}));
}

TEST(CoremlBuilderLinux, NoCoremlNoSystemVersionNothingCompiled) {
    CoremlTestFolder folder;
    LogCapture log;
    // A Linux platform without CoreML reports an empty system version, which Initialize refuses.
    CoremlPlatformLinux withoutCoreml;
    ScopedCoremlPlatform installed(&withoutCoreml);
    CoremlModelBuilder builder;
    EXPECT_FALSE(builder.Initialize());
    EXPECT_EQ(log.SingleError(), kNotSupported);
    EXPECT_FALSE(builder.SaveModel(folder.Path() + "/", "m"));
    // The refused SaveModel created nothing in the folder.
    EXPECT_TRUE(fs::is_empty(folder.Path()));
    // The library's default when no platform is installed is the same.
    ScopedCoremlPlatform none(nullptr);
    EXPECT_EQ(Platform().SystemVersion(), "");
}

TEST(CoremlFeatureDescFill, ArrayDataTypeByDataKind) {
    using Type = cml::ArrayFeatureType_ArrayDataType;
    const Type invalid = cml::ArrayFeatureType_ArrayDataType_INVALID_ARRAY_DATA_TYPE;
    const Type fp32 = cml::ArrayFeatureType_ArrayDataType_FLOAT32;
    const Type s32 = cml::ArrayFeatureType_ArrayDataType_INT32;
    // Indexed by EStorageDataKind value in enum order. Only u8, s64 and fp32 map to FLOAT32, only
    // s32 maps to INT32, and every other kind gets INVALID_ARRAY_DATA_TYPE.
    const Type expected[StorageDataKindCount] = {
        invalid, invalid,         // any, any float
        fp32,                     // u8
        invalid, invalid, invalid, // u16, u32, u64
        invalid, invalid,         // s8, s16
        s32, fp32,                // s32, s64
        invalid, fp32, invalid,   // fp16, fp32, fp64
    };
    for (int kind = 0; kind < StorageDataKindCount; ++kind) {
        SCOPED_TRACE(kind);
        cml::FeatureDescription feature;
        // Fill returns true even for kinds it maps to INVALID_ARRAY_DATA_TYPE.
        ASSERT_TRUE(Feature("t", static_cast<EStorageDataKind>(kind), {2}).Fill(&feature, {}));
        EXPECT_EQ(feature.type().multiarraytype().datatype(), expected[kind]);
    }
}

TEST(CoremlFeatureDescFill, FixedAndEnumeratedShapes) {
    struct Case {
        const char* what;
        std::vector<int64_t> shape;
        CoremlEnumeratedShapes shapes;
        const char* printed;
    };
    const Case cases[] = {
        {"fixed only", {1, 3, 8, 8}, {}, "x FLOAT32 [1, 3, 8, 8]"},
        {"ranks 3 and 4", {1, 3, 8, 8}, {{1, 3, 8}, {1, 3, 8, 8}},
         "x FLOAT32 [1, 3, 8, 8] enumerated [1, 3, 8] [1, 3, 8, 8]"},
        {"rank 0 entry has no sizes", {4}, {DnnSizeLimitedArray<int, 8>(), {4}}, "x FLOAT32 [4] enumerated [] [4]"},
        {"scalar feature", {}, {}, "x FLOAT32 []"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cml::FeatureDescription feature;
        ASSERT_TRUE(Feature("x", StorageDataKindFloat32, c.shape).Fill(&feature, c.shapes));
        EXPECT_EQ(PrintCoremlFeature(feature), c.printed);
    }
    // A null destination is refused, not written.
    EXPECT_FALSE(Feature("x", StorageDataKindFloat32, {1}).Fill(nullptr, {}));
}

TEST_F(CoremlBuilder, AddInputAndOutputFillTheDescription) {
    CoremlModelBuilder builder;
    ASSERT_TRUE(builder.Initialize());
    ASSERT_TRUE(builder.AddInput(Feature("ids", StorageDataKindInt32, {1, 16}), {{1, 8}, {1, 16}}));
    ASSERT_TRUE(builder.AddInput(Feature("mask", StorageDataKindFloat32, {1, 16}), {}));
    ASSERT_TRUE(builder.AddOutput(Feature("logits", StorageDataKindFloat32, {1, 16, 4}), {{1, 8, 4}, {1, 16, 4}}));
    // Enumerated shapes appear only on features given some, listed after the fixed shape and in
    // the order passed.
    EXPECT_EQ(PrintCoremlModel(*builder.Specification()),
              "version 4\n"
              "input ids INT32 [1, 16] enumerated [1, 8] [1, 16]\n"
              "input mask FLOAT32 [1, 16]\n"
              "output logits FLOAT32 [1, 16, 4] enumerated [1, 8, 4] [1, 16, 4]\n"
              "mapping 1\n");
}

TEST_F(CoremlBuilder, SaveModelWritesCompilesMovesAndRemoves) {
    fs::create_directories(Cache());
    CoremlModelBuilder builder;
    ASSERT_TRUE(builder.Initialize());
    BuildReluModel(builder);
    mStandIn.ClearJournal();
    // The name may contain dots and an underscore; IsValidCacheName accepts this form at the end
    // of CacheNamesStayInsideTheCacheFolder.
    ASSERT_TRUE(builder.SaveModel(Cache(), "abc_13.0"));
    EXPECT_TRUE(mLog.Errors().empty());

    const std::string compiled = Cache() + "abc_13.0.mlmodelc";
    const std::string file = Cache() + "abc_13.0.mlmodel";
    // SaveModel first looks for the compiled folder, then writes the .mlmodel, compiles it into
    // CoremlStandIn's work folder (compiled-1 is its first compilation), moves the result into the
    // cache, and last removes the .mlmodel.
    EXPECT_EQ(mStandIn.Journal(),
              (std::vector<std::string>{"exists " + compiled, "write " + file, "compile " + file,
                                        "replace " + compiled + " " + (mFolder / "work/compiled-1/abc_13.0.mlmodelc"),
                                        "remove " + file}));
    EXPECT_TRUE(fs::is_directory(compiled));
    EXPECT_FALSE(fs::exists(file));
    // The compiled folder holds the serialized specification, so reading it back shows exactly
    // what SaveModel wrote.
    EXPECT_EQ(PrintCoremlModel(ReadCompiled(compiled)),
              "version 4\n"
              "input x FLOAT32 [1, 3]\n"
              "output y FLOAT32 [1, 3]\n"
              "mapping 1\n"
              "layer relu relu in x:2[1, 3] out y:2[1, 3]\n");

    // The cached model answers a prediction.
    std::string error;
    std::unique_ptr<ICoremlModel> model = mStandIn.LoadModel(CoremlModelBuilder::CompiledModelPath(Cache(), "abc_13.0"),
                                                             &error);
    ASSERT_NE(model, nullptr) << error;
    // ReLU leaves 2.5 and turns -1.5 and 0 into 0.
    float x[3] = {-1.5f, 0.0f, 2.5f};
    CoremlFeatureMap inputs;
    inputs["x"] = mStandIn.MakeMultiArray(x, {1, 3}, CoremlArrayDataTypeFloat32, {3, 1}, &error);
    auto outputs = model->Predict(*mStandIn.MakeFeatureProvider(inputs, &error), &error);
    ASSERT_NE(outputs, nullptr) << error;
    const float* y = static_cast<const float*>(outputs->MultiArrayFor("y")->DataPointer());
    EXPECT_EQ(std::vector<float>(y, y + 3), (std::vector<float>{0.0f, 0.0f, 2.5f}));
}

TEST_F(CoremlBuilder, AnExistingCompiledFolderIsReusedAsItIs) {
    struct Case {
        const char* what;
        bool stale;
    };
    // An empty folder and one holding unrelated content are both taken as a valid cache hit; their
    // contents are not checked.
    for (const Case& c : {Case{"empty folder", false}, Case{"stale folder", true}}) {
        SCOPED_TRACE(c.what);
        const std::string compiled = Cache() + "m.mlmodelc";
        fs::remove_all(Cache());
        fs::create_directories(compiled);
        if (c.stale) {
            // Calls the base class's WriteFile directly rather than CoremlStandIn's version.
            ASSERT_TRUE(mStandIn.CoremlPlatformLinux::WriteFile(compiled + "/junk", "old"));
        }
        CoremlModelBuilder builder;
        ASSERT_TRUE(builder.Initialize());
        BuildReluModel(builder);
        mStandIn.ClearJournal();
        EXPECT_TRUE(builder.SaveModel(Cache(), "m"));
        // The lookup found the folder, so nothing was written or compiled.
        EXPECT_EQ(mStandIn.Journal(), std::vector<std::string>{"exists " + compiled});
        // Removing it forces a new compilation.
        fs::remove_all(compiled);
        mStandIn.ClearJournal();
        EXPECT_TRUE(builder.SaveModel(Cache(), "m"));
        // After the folder is removed, the lookup misses and the model is compiled exactly once.
        EXPECT_EQ(mStandIn.Count("compile"), 1);
    }
}

TEST_F(CoremlBuilder, SaveModelFailures) {
    struct Case {
        StandInCall call;
        const char* description;
        const char* message; // "" for none
        bool modelFileStays;
        bool compiledInPlace;
    };
    // A write failure logs nothing and leaves no file. Compile and replace failures keep the
    // .mlmodel, but no compiled folder reaches the cache. A remove failure returns false although
    // the compiled folder is already in place.
    const Case cases[] = {
        {StandInCall::WriteFile, "", "", false, false},
        {StandInCall::CompileModel, "bad network", "[CoreML] Failed to compile CoreML model: bad network", true, false},
        {StandInCall::ReplaceItem, "disk full", "[CoreML] Failed to persist CoreML model: disk full", true, false},
        {StandInCall::RemoveItem, "busy", "[CoreML] Failed to clear CoreML model cache: busy", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        fs::remove_all(Cache());
        fs::create_directories(Cache());
        mLog.Clear();
        CoremlModelBuilder builder;
        ASSERT_TRUE(builder.Initialize());
        BuildReluModel(builder);
        // Only the next call of the chosen kind fails, with the given description as its reason.
        mStandIn.FailNext(c.call, c.description);
        EXPECT_FALSE(builder.SaveModel(Cache(), "m"));
        // An empty message means no error is logged at all.
        if (*c.message == '\0') {
            EXPECT_TRUE(mLog.Errors().empty());
        } else {
            EXPECT_EQ(mLog.SingleError(), c.message);
        }
        EXPECT_EQ(fs::exists(Cache() + "m.mlmodel"), c.modelFileStays);
        EXPECT_EQ(fs::exists(Cache() + "m.mlmodelc"), c.compiledInPlace);
    }
}

TEST_F(CoremlBuilder, AFailedRemovalFailsThisSaveNotTheNext) {
    fs::create_directories(Cache());
    CoremlModelBuilder builder;
    ASSERT_TRUE(builder.Initialize());
    BuildReluModel(builder);
    // The removal fails after the compiled folder has been moved in, so the next save finds it.
    mStandIn.FailNext(StandInCall::RemoveItem, "busy");
    EXPECT_FALSE(builder.SaveModel(Cache(), "m"));
    mStandIn.ClearJournal();
    EXPECT_TRUE(builder.SaveModel(Cache(), "m"));
    // The second save stops at the lookup, although the .mlmodel from the failed save is still
    // there.
    EXPECT_EQ(mStandIn.Journal(), std::vector<std::string>{"exists " + Cache() + "m.mlmodelc"});
}

TEST_F(CoremlBuilder, CompilerRefusalIsReportedWithItsReason) {
    fs::create_directories(Cache());
    CoremlModelBuilder builder;
    ASSERT_TRUE(builder.Initialize());
    BuildReluModel(builder);
    // Rewiring the layer to read an unknown name makes compilation fail; the compiler's reason is
    // appended to the logged error.
    builder.Network()->mutable_layers(0)->set_input(0, "ghost");
    EXPECT_FALSE(builder.SaveModel(Cache(), "m"));
    EXPECT_EQ(mLog.SingleError(), "[CoreML] Failed to compile CoreML model: layer 'relu' reads 'ghost', which no "
                                  "model input or earlier layer provides");
}

TEST_F(CoremlBuilder, EmptyPrefixIsTheWorkingFolder) {
    // getcwd with a null buffer allocates the string, which std::free releases below.
    char* previous = getcwd(nullptr, 0);
    ASSERT_NE(previous, nullptr);
    ASSERT_EQ(chdir(mFolder.Path().c_str()), 0);
    CoremlModelBuilder builder;
    bool saved = false;
    // An if instead of ASSERT, so the chdir back always runs even when Initialize fails.
    if (builder.Initialize()) {
        BuildReluModel(builder);
        mStandIn.ClearJournal();
        saved = builder.SaveModel("", "m");
    }
    // Relative paths are checked before the working folder is restored, since they resolve against
    // it.
    const bool compiledHere = fs::is_directory("m.mlmodelc");
    const bool fileGone = !fs::exists("m.mlmodel");
    const std::vector<std::string> journal = mStandIn.Journal();
    EXPECT_EQ(chdir(previous), 0);
    std::free(previous);
    EXPECT_TRUE(saved);
    EXPECT_TRUE(compiledHere);
    EXPECT_TRUE(fileGone);
    // The same five steps as a full save, with bare relative names because the prefix is empty.
    ASSERT_EQ(journal.size(), 5u);
    EXPECT_EQ(journal[0], "exists m.mlmodelc");
    EXPECT_EQ(journal[1], "write m.mlmodel");
}

// A prefix without a trailing separator names the cache folder: the lookup,
// the move and the load all use <prefix>/<name>.mlmodelc, so the second save
// hits the cache and the model loads.
TEST_F(CoremlBuilder, PrefixWithoutSeparatorNamesTheCacheFolder) {
    const std::string prefix = mFolder / "cache";
    fs::create_directories(prefix);
    // CompiledModelPath and ModelFilePath add "/" only when the prefix lacks one, and an empty
    // prefix yields the bare name.
    EXPECT_EQ(CoremlModelBuilder::CompiledModelPath(prefix, "m"), prefix + "/m.mlmodelc");
    EXPECT_EQ(CoremlModelBuilder::ModelFilePath(prefix, "m"), prefix + "/m.mlmodel");
    EXPECT_EQ(CoremlModelBuilder::CompiledModelPath(prefix + "/", "m"), prefix + "/m.mlmodelc");
    EXPECT_EQ(CoremlModelBuilder::CompiledModelPath("", "m"), "m.mlmodelc");

    CoremlModelBuilder builder;
    ASSERT_TRUE(builder.Initialize());
    BuildReluModel(builder);
    ASSERT_TRUE(builder.SaveModel(prefix, "m"));
    EXPECT_TRUE(fs::is_directory(prefix + "/m.mlmodelc"));
    mStandIn.ClearJournal();
    // The second save finds the folder the first save moved in under "<prefix>/m.mlmodelc".
    ASSERT_TRUE(builder.SaveModel(prefix, "m"));
    EXPECT_EQ(mStandIn.Journal(), std::vector<std::string>{"exists " + prefix + "/m.mlmodelc"});
    std::string error;
    EXPECT_NE(mStandIn.LoadModel(CoremlModelBuilder::CompiledModelPath(prefix, "m"), &error), nullptr) << error;
}

// Names derived for the cache stay inside the cache folder.
TEST_F(CoremlBuilder, CacheNamesStayInsideTheCacheFolder) {
    fs::create_directories(Cache());
    struct Case {
        std::string name;
        const char* shown;
    };
    // Rejected names: empty, ".", "..", names with a path separator, and one with an embedded NUL.
    // The length-3 constructor keeps the NUL, which the message shows as \x00.
    const Case cases[] = {{"", ""}, {".", "."}, {"..", ".."}, {"../m", "../m"}, {"a/b", "a/b"},
                          {std::string("m\0x", 3), "m\\x00x"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        CoremlModelBuilder builder;
        ASSERT_TRUE(builder.Initialize());
        BuildReluModel(builder);
        mLog.Clear();
        mStandIn.ClearJournal();
        // Validation happens before any platform call, so the journal stays empty.
        EXPECT_FALSE(builder.SaveModel(Cache(), c.name));
        EXPECT_EQ(mLog.SingleError(), std::string("[CoreML] Invalid CoreML model cache name: \"") + c.shown + "\"");
        EXPECT_TRUE(mStandIn.Journal().empty());
    }
    // No rejected name wrote anything into the cache folder.
    EXPECT_TRUE(fs::is_empty(Cache()));
    EXPECT_TRUE(CoremlModelBuilder::IsValidCacheName("0123abcd_13.4.1"));
}

} // namespace coreml_builder_test
