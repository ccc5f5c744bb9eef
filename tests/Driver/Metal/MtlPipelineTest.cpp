// Shader libraries, functions, pipeline and depth-stencil states and the
// binding-state records, driven through the platform stand-in: what each
// creation sent (journals; nothing on a refusal), what it logged, and what
// the wrapper holds afterwards.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Driver/Metal/Utils/UMtlPipeline.h"
#include "Driver/Metal/Utils/UMtlStateData.h"
#include "MtlStandIn.h"
#include "../../DNN/DnnTestLog.h"
#include "../../Support/KvTestCheck.h"

namespace kova {
namespace mtl_pipeline_test {

using namespace umtl;
using namespace umtl::standin;
using dnn::test::LogCapture;
using Strings = std::vector<std::string>;

constexpr unsigned long kLanguageVersion1_2 = (1ul << 16) + 2;
// kSource does not start with "MTLB", so its first 10 bytes serve as data the metallib path
// rejects, and "MTLB" followed by it is accepted.
const char* const kSource = "kernel void add(device float* a) {}\nkernel void scale(device float* a) {}\n";

// A stand-in platform, a device whose default library holds "add" and
// "scale", and a device wrapper without handle.
struct World {
    // Each World restarts the timeline and the label counters, so tests do not depend on one
    // another's numbering.
    World() {
        ResetTimeline();
        RestartLabels();
        device.mHandle = MakeObjectRef<StandInDevice>();
        Device()->mDefaultLibraryFunctions = {"add", "scale"};
        // This file's library has only "blur", and the default library lacks it, which makes
        // "blur" the missing name in the function tests.
        Device()->mLibraryFiles["/app/default.metallib"] = {"blur"};
    }
    StandInDevice* Device() const { return AsStandIn<StandInDevice>(device); }
    MtlLibrary Library() {
        MtlLibrary library;
        // EXPECT_TRUE is used rather than an assertion because this helper returns a value.
        EXPECT_TRUE(library.CreateFromDefaultLibrary(device));
        // The journal is cleared so that a caller's checks see only its own calls, not
        // newDefaultLibrary.
        Device()->ClearCalls();
        return library;
    }

    // platform is declared before device, so it is built first and destroyed last, after the
    // device's handle is released.
    ScopedStandInPlatform platform;
    MtlDevice device, noDevice;
};

Strings Names(const MtlLibrary& library) {
    // The vector starts with a leftover entry, so the results show that GetFunctionNames replaces
    // the contents rather than appending to them.
    Strings names = {"left over"};
    library.GetFunctionNames(names);
    return names;
}

TEST(MtlLibraryCreate, MissingInputRefusesSilentlyAndKeepsTheHeldLibrary) {
    World w;
    // sizeof(bytes) counts the trailing NUL; the size-0 case and the null-pointer case each break
    // one input while the other stays valid.
    const char bytes[] = "MTLBkernel void add(";
    // Each lambda leaves out one input: the device handle, the path, the data pointer, the size or
    // the source.
    const std::function<bool(MtlLibrary&)> refusals[] = {
        [&](MtlLibrary& l) { return l.CreateFromDefaultLibrary(w.noDevice); },
        [&](MtlLibrary& l) { return l.CreateFromMetallibFile(w.device, nullptr); },
        [&](MtlLibrary& l) { return l.CreateFromMetallibFile(w.noDevice, "/app/default.metallib"); },
        [&](MtlLibrary& l) { return l.CreateFromMetallibData(w.device, bytes, 0); },
        [&](MtlLibrary& l) { return l.CreateFromMetallibData(w.device, nullptr, sizeof(bytes)); },
        [&](MtlLibrary& l) { return l.CreateFromMetallibData(w.noDevice, bytes, sizeof(bytes)); },
        [&](MtlLibrary& l) { return l.CreateFromSource(w.device, nullptr, kLanguageVersion1_2, true, false); },
        [&](MtlLibrary& l) { return l.CreateFromSource(w.noDevice, kSource, kLanguageVersion1_2, true, false); },
    };
    for (size_t i = 0; i < sizeof(refusals) / sizeof(refusals[0]); ++i) {
        SCOPED_TRACE(i);
        // Each case starts from a library already created, so there is a held handle to keep.
        MtlLibrary library = w.Library();
        const MtlRef<IMtlLibrary> held = library.mHandle;
        // The platform journal is cleared as well, so a refusal that reached even
        // dispatch_data_create would show up.
        w.platform.Platform().mCalls.clear();
        LogCapture log;
        EXPECT_FALSE(refusals[i](library));
        EXPECT_EQ(library.mHandle, held);
        EXPECT_TRUE(log.Errors().empty() && log.Warnings().empty());
        EXPECT_TRUE(w.Device()->Calls().empty());
        EXPECT_TRUE(w.platform.Platform().mCalls.empty());
    }
}

// Each form on success and on Metal's failure: the failure is one ERROR line
// and leaves the wrapper empty although it held a library before.
TEST(MtlLibraryCreate, EachFormSucceedsOrLogsOnceAndEndsEmpty) {
    const std::string data = std::string("MTLB") + kSource;
    // A null breakIt means the failure needs no device setting; empty functions skip the success
    // half, and an empty failure skips the failure half.
    struct Case {
        const char* name;
        std::function<void(StandInDevice&)> breakIt;
        std::function<bool(World&, MtlLibrary&)> create;
        Strings functions;
        std::string failure;
    } cases[] = {
        {"default library",
         [](StandInDevice& d) { d.ReturnNilFor("newDefaultLibrary"); },
         [](World& w, MtlLibrary& l) { return l.CreateFromDefaultLibrary(w.device); },
         {"add", "scale"},
         "[Metal] Failed in newDefaultLibrary"},
        {"metallib file",
         [](StandInDevice& d) { d.mLibraryFiles.clear(); },
         [](World& w, MtlLibrary& l) { return l.CreateFromMetallibFile(w.device, "/app/default.metallib"); },
         {"blur"},
         "[Metal] Failed in MtlLibrary::CreateFromMetallibFile(): file not found: /app/default.metallib"},
        {"metallib bytes",
         nullptr,
         [&](World& w, MtlLibrary& l) { return l.CreateFromMetallibData(w.device, data.data(), data.size()); },
         {"add", "scale"},
         ""},
        {"bytes that are no metallib",
         nullptr,
         [](World& w, MtlLibrary& l) { return l.CreateFromMetallibData(w.device, kSource, 10); },
         {},
         "[Metal] Failed in MtlLibrary::CreateFromMetallibData(): Invalid library file"},
        {"source",
         [](StandInDevice& d) { d.mCompileErrors = "program_source:1:12: error: unknown type 'flot'"; },
         [](World& w, MtlLibrary& l) { return l.CreateFromSource(w.device, kSource, kLanguageVersion1_2, true, 0); },
         {"add", "scale"},
         "[Metal] In MtlLibrary::CreateFromSource(): program_source:1:12: error: unknown type 'flot'"},
        // Metal gave neither a library nor an error: still a failure, not a
        // success with nothing held.
        {"source, nil without error",
         [](StandInDevice& d) { d.ReturnNilFor("newLibraryWithSource:options:error:"); },
         [](World& w, MtlLibrary& l) { return l.CreateFromSource(w.device, kSource, kLanguageVersion1_2, true, 0); },
         {"add", "scale"},
         "[Metal] In MtlLibrary::CreateFromSource(): "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The success half uses its own World and a wrapper that has never held a library.
        if (!c.functions.empty()) {
            World w;
            MtlLibrary library;
            LogCapture log;
            EXPECT_TRUE(c.create(w, library));
            EXPECT_EQ(Names(library), c.functions);
            EXPECT_TRUE(log.Errors().empty() && log.Warnings().empty());
        }
        if (!c.failure.empty()) {
            World w;
            // The failure half starts from a held library, so IsCreated() turning false shows the
            // failure drops it.
            MtlLibrary library = w.Library();
            // breakIt runs after w.Library() has made its library, so a nil for newDefaultLibrary
            // affects only the create under test.
            if (c.breakIt) c.breakIt(*w.Device());
            LogCapture log;
            EXPECT_FALSE(c.create(w, library));
            EXPECT_FALSE(library.IsCreated());
            EXPECT_EQ(log.SingleError(), c.failure);
            EXPECT_TRUE(log.Warnings().empty());
        }
    }
}

// Metal reads the bytes through a copy: the caller may free them at once.
TEST(MtlLibraryCreate, MetallibBytesMayBeFreedRightAfterTheCall) {
    World w;
    auto bytes = std::make_unique<std::string>(std::string("MTLB") + kSource);
    MtlLibrary library;
    ASSERT_TRUE(library.CreateFromMetallibData(w.device, bytes->data(), bytes->size()));
    // The bytes are overwritten and then freed before the names are read, so the names cannot come
    // from the caller's buffer.
    bytes->assign(bytes->size(), 'x');
    bytes.reset();
    EXPECT_EQ(Names(library), (Strings{"add", "scale"}));
    // The only platform call is dispatch_data_create, made during CreateFromMetallibData.
    EXPECT_EQ(w.platform.Platform().mCalls, (Strings{"dispatch_data_create"}));
}

TEST(MtlLibraryCreate, SourceIsCompiledWithTheOptionsAndItsWarningsAreLogged) {
    World w;
    // A compile that succeeds but reports warnings must log them as WARNING lines, with the same
    // prefix an error would carry.
    w.Device()->mCompileWarnings = "program_source:2:5: warning: unused variable 'x'";
    MtlLibrary library;
    LogCapture log;
    EXPECT_TRUE(library.CreateFromSource(w.device, kSource, kLanguageVersion1_2, true, false));
    EXPECT_EQ(Names(library), (Strings{"add", "scale"}));
    EXPECT_TRUE(log.Errors().empty());
    EXPECT_EQ(log.Warnings(),
              (Strings{"[Metal] In MtlLibrary::CreateFromSource(): program_source:2:5: warning: unused variable 'x'"}));
    const StandInCompileOptions& options = *w.platform.Platform().mLastCompileOptions;
    // The compile options receive fast math first and then the language version, and nothing else.
    EXPECT_EQ(options.Selectors(), (Strings{"setFastMathEnabled:", "setLanguageVersion:"}));
    // Fast math requested as true reaches the setter as 1.
    EXPECT_EQ(options.Calls()[0].args, (std::vector<unsigned long>{1}));
    // The version passes through unchanged: (1 << 16) + 2, that is 65538.
    EXPECT_EQ(options.Calls()[1].args, (std::vector<unsigned long>{kLanguageVersion1_2}));
    // The device received the very options object the platform recorded, matched by its label.
    EXPECT_EQ(w.Device()->Calls().back().text, options.Label());

    ASSERT_TRUE(library.CreateFromSource(w.device, kSource, kLanguageVersion1_2, false, false));
    // mLastCompileOptions now holds the second create's options, where fast math false arrives as
    // 0.
    EXPECT_EQ(w.platform.Platform().mLastCompileOptions->Calls()[0].args, (std::vector<unsigned long>{0}));
}

TEST(MtlLibraryFunctionNames, EmptyWithoutALibraryOrAList) {
    World w;
    // A wrapper without a library still clears the leftover entry.
    EXPECT_EQ(Names(MtlLibrary()), Strings());
    MtlLibrary library = w.Library();
    // When the library reports no name list, the result is empty as well.
    AsStandIn<StandInLibrary>(library)->mNoNameList = true;
    EXPECT_EQ(Names(library), Strings());
}

TEST(MtlFunctionCreate, PlainAndSpecialisedFunctions) {
    World w;
    MtlLibrary library = w.Library();
    MtlShaderConstantValues values;
    // Constructing MtlShaderConstantValues asks the platform for exactly one new object.
    EXPECT_EQ(w.platform.Platform().mCalls, (Strings{"new MTLFunctionConstantValues"}));

    MtlFunction plain, specialised;
    ASSERT_TRUE(plain.Create(library, "add"));
    ASSERT_TRUE(specialised.Create(library, "scale", values));
    EXPECT_FALSE(AsStandIn<StandInFunction>(plain)->mSpecialised);
    EXPECT_TRUE(AsStandIn<StandInFunction>(specialised)->mSpecialised);
    // The specialised form sends the name and the constant values' label, comma-separated.
    EXPECT_EQ(AsStandIn<StandInLibrary>(library)->Calls().back().text,
              "scale," + AsStandIn<StandInConstantValues>(values)->Label());

    struct Case {
        const char* name;
        std::function<bool(MtlFunction&)> create;
        std::string failure; // "": refused silently, the held function kept
    } cases[] = {
        {"missing", [&](MtlFunction& f) { return f.Create(library, "blur"); },
         "[Metal] Failed in creating shader function: blur"},
        {"missing, specialised", [&](MtlFunction& f) { return f.Create(library, "blur", values); },
         "[Metal] Failed in creating specialized shader function: blur, Function blur was not found in the library"},
        {"null name", [&](MtlFunction& f) { return f.Create(library, nullptr); }, ""},
        {"null name, specialised", [&](MtlFunction& f) { return f.Create(library, nullptr, values); }, ""},
        {"empty library", [&](MtlFunction& f) { return f.Create(MtlLibrary(), "add"); }, ""},
        {"empty library, specialised", [&](MtlFunction& f) { return f.Create(MtlLibrary(), "add", values); }, ""},
    };
    // Each case begins with a function that holds "add", so a silent refusal can be seen to keep
    // it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MtlFunction function;
        ASSERT_TRUE(function.Create(library, "add"));
        const MtlRef<IMtlFunction> held = function.mHandle;
        LogCapture log;
        EXPECT_FALSE(c.create(function));
        // A silent refusal keeps the held function, while a failure logged by Metal drops it; the
        // specialised failure also appends Metal's error text.
        if (c.failure.empty()) {
            EXPECT_EQ(function.mHandle, held);
            EXPECT_TRUE(log.Errors().empty());
        } else {
            EXPECT_FALSE(function.IsCreated());
            EXPECT_EQ(log.SingleError(), c.failure);
        }
    }
}

TEST(MtlFunctionAttributes, CopiedInMetalsOrderAndEmptyWithoutAFunction) {
    World w;
    MtlLibrary library = w.Library();
    MtlFunction function;
    ASSERT_TRUE(function.Create(library, "add"));
    StandInFunction* standIn = AsStandIn<StandInFunction>(function);
    // The constructor arguments are name, index and data type, then the flags isActive,
    // isPatchData and isPatchControlPointData, as the checks on "uv" show.
    standIn->mStageInputAttributes = {MakeObjectRef<StandInAttribute>("position", 0, 31, true, false, false),
                                      MakeObjectRef<StandInAttribute>("uv", 1, 29, false, true, true)};
    standIn->mVertexAttributes = {MakeObjectRef<StandInVertexAttribute>("normal", 2, 30, true, false, true)};

    // The vector starts with three elements, so its resize to Metal's two attributes is visible.
    std::vector<MtlAttribute> attributes(3);
    function.GetStageInputAttributes(attributes);
    ASSERT_EQ(attributes.size(), 2u);
    EXPECT_EQ(attributes[0].mName, "position");
    EXPECT_EQ(attributes[1].mName, "uv");
    EXPECT_EQ(attributes[1].mIndex, 1u);
    EXPECT_EQ(attributes[1].mDataType, 29u);
    EXPECT_TRUE(attributes[1].mIsPatchData && attributes[1].mIsPatchControlPointData && !attributes[1].mIsActive);
    // Reusing the vector shows it is resized down to one entry, not appended to.
    function.GetVertexAttributes(attributes);
    ASSERT_EQ(attributes.size(), 1u);
    EXPECT_EQ(attributes[0].mName, "normal");

    MtlFunction empty;
    empty.GetStageInputAttributes(attributes);
    EXPECT_TRUE(attributes.empty());
    // The vector is refilled first, so the second getter is seen clearing it on its own.
    attributes.resize(1);
    empty.GetVertexAttributes(attributes);
    EXPECT_TRUE(attributes.empty());
}

TEST(MtlShaderConstantValuesDeathTest, MadeByThePlatformOrAFatalCheck) {
    // Without a platform the constructor fails its handle check, and it fails the same way when
    // the platform returns nil.
    KV_EXPECT_CHECK_FAILURE(MtlShaderConstantValues(), "this->mHandle != nullptr");
    ScopedStandInPlatform platform;
    platform.Platform().mNilConstantValues = true;
    KV_EXPECT_CHECK_FAILURE(MtlShaderConstantValues(), "this->mHandle != nullptr");
}

// A stand-in function of the default library, for pipeline descriptors.
MtlRef<IMtlFunction> FunctionOf(World& w, const char* name) {
    // Only the function handle is returned; the library and function wrappers end here, while the
    // handle still holds the function.
    MtlLibrary library = w.Library();
    MtlFunction function;
    EXPECT_TRUE(function.Create(library, name));
    return function.mHandle;
}

// Which creation selector each form sends, with the options and whether a
// reflection was asked for; the reflection is stored only on success.
TEST(MtlComputePipelineCreate, FormsSendTheirSelectorAndOptions) {
    // The three creation selectors: the short form takes no number arguments, and the other two
    // carry options and a reflection flag.
    const char* withFunction = "newComputePipelineStateWithFunction:error:";
    const char* withFunctionOptions = "newComputePipelineStateWithFunction:options:reflection:error:";
    const char* withDescriptor = "newComputePipelineStateWithDescriptor:options:reflection:error:";
    struct Case {
        // reflect decides whether a Reflection is passed; options is the value the device must
        // receive.
        const char* name;
        bool reflect;
        std::function<bool(World&, MtlComputePipeline&, MtlComputePipeline::Reflection*)> create;
        const char* selector;
        unsigned long options;
    } cases[] = {
        {"function", false,
         [](World& w, MtlComputePipeline& p, MtlComputePipeline::Reflection* r) {
             MtlLibrary library = w.Library();
             return p.Create(library, "add", false, r);
         },
         withFunction, 0},
        {"function with reflection", true,
         [](World& w, MtlComputePipeline& p, MtlComputePipeline::Reflection* r) {
             MtlLibrary library = w.Library();
             return p.Create(library, "add", false, r);
         },
         withFunctionOptions, 3},
        {"specialised function", true,
         [](World& w, MtlComputePipeline& p, MtlComputePipeline::Reflection* r) {
             MtlLibrary library = w.Library();
             MtlShaderConstantValues values;
             return p.Create(library, "add", values, false, r);
         },
         withFunctionOptions, 3},
        {"indirect command buffers", false,
         [](World& w, MtlComputePipeline& p, MtlComputePipeline::Reflection* r) {
             MtlLibrary library = w.Library();
             return p.Create(library, "add", true, r);
         },
         withDescriptor, 0},
        {"indirect command buffers with reflection", true,
         [](World& w, MtlComputePipeline& p, MtlComputePipeline::Reflection* r) {
             MtlLibrary library = w.Library();
             return p.Create(library, "add", true, r);
         },
         withDescriptor, 3},
        {"descriptor", true,
         [](World& w, MtlComputePipeline& p, MtlComputePipeline::Reflection* r) {
             MtlRef<StandInComputePipelineDescriptor> d = MakeObjectRef<StandInComputePipelineDescriptor>();
             d->mFunction = FunctionOf(w, "scale");
             return p.Create(d.Get(), r);
         },
         withDescriptor, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        MtlComputePipeline pipeline;
        MtlComputePipeline::Reflection reflection;
        LogCapture log;
        // A Reflection pointer is passed only when the case asks for one.
        ASSERT_TRUE(c.create(w, pipeline, c.reflect ? &reflection : nullptr));
        EXPECT_TRUE(log.Errors().empty());
        const Call& call = w.Device()->Calls().back();
        EXPECT_EQ(call.selector, c.selector);
        // The short selector records no numbers, so args are compared only for the other two:
        // options, then 1 if a reflection was requested.
        if (std::string(c.selector) != withFunction) {
            EXPECT_EQ(call.args, (std::vector<unsigned long>{c.options, c.reflect ? 1ul : 0ul}));
        }
        EXPECT_EQ(AsStandIn<StandInComputePipeline>(pipeline)->mMadeBy, c.selector);
        EXPECT_EQ(reflection.IsCreated(), c.reflect);

        // The same device now fails every pipeline creation with this text.
        w.Device()->mPipelineError = "Compiler encountered an internal error";
        // A fresh Reflection shows that a failed creation does not fill it in.
        MtlComputePipeline::Reflection kept;
        EXPECT_FALSE(c.create(w, pipeline, c.reflect ? &kept : nullptr));
        // The pipeline created in the first run is dropped by the failure.
        EXPECT_FALSE(pipeline.IsCreated());
        EXPECT_FALSE(kept.IsCreated());
        // The log has captured both runs, so a single error also shows the success logged nothing.
        EXPECT_EQ(log.SingleError(),
                  "[Metal] Failed in MtlComputePipeline::Create(): Compiler encountered an internal error");
    }
}

TEST(MtlComputePipelineCreate, IndirectCommandBuffersNeedTheirSupportFromIos13) {
    World w;
    MtlLibrary library = w.Library();
    MtlFunction function;
    ASSERT_TRUE(function.Create(library, "add"));

    MtlComputePipeline pipeline;
    // With the platform's default version, the request for indirect command buffers builds a
    // compute descriptor.
    ASSERT_TRUE(pipeline.Create(function, true, nullptr));
    const StandInComputePipelineDescriptor& descriptor = *w.platform.Platform().mLastComputeDescriptor;
    EXPECT_EQ(descriptor.Selectors(), (Strings{"setComputeFunction:", "setSupportIndirectCommandBuffers:"}));
    // The function is passed as an object, so it is matched by its label.
    EXPECT_EQ(descriptor.Calls()[0].text, AsStandIn<StandInFunction>(function)->Label());
    EXPECT_TRUE(descriptor.mSupportIndirectCommandBuffers);

    // Below 13 the request is refused with one error before any device call, and the pipeline
    // created above is dropped.
    w.platform.Platform().mSystemVersion = "12.4.1";
    w.Device()->ClearCalls();
    LogCapture log;
    EXPECT_FALSE(pipeline.Create(function, true, nullptr));
    EXPECT_FALSE(pipeline.IsCreated());
    EXPECT_EQ(log.SingleError(), "[Metal] Indirect compute command buffers are NOT supported");
    EXPECT_TRUE(w.Device()->Calls().empty());
    // Without the request the same system makes the pipeline from the function.
    EXPECT_TRUE(pipeline.Create(function, false, nullptr));
}

TEST(MtlComputePipelineCreate, MissingInputRefusesSilentlyAndKeepsTheHeldPipeline) {
    World w;
    MtlLibrary library = w.Library();
    MtlFunction function, noFunction, deviceless;
    ASSERT_TRUE(function.Create(library, "add"));
    // The library flag makes only the next function come out without a device; it is reset
    // straight after.
    AsStandIn<StandInLibrary>(library)->mFunctionsWithoutDevice = true;
    ASSERT_TRUE(deviceless.Create(library, "add"));
    AsStandIn<StandInLibrary>(library)->mFunctionsWithoutDevice = false;
    // This descriptor has no compute function, and the other gets the deviceless function.
    MtlRef<StandInComputePipelineDescriptor> noComputeFunction = MakeObjectRef<StandInComputePipelineDescriptor>();
    MtlRef<StandInComputePipelineDescriptor> devicelessDescriptor = MakeObjectRef<StandInComputePipelineDescriptor>();
    devicelessDescriptor->mFunction = deviceless.mHandle;
    MtlShaderConstantValues values;

    struct Case {
        const char* name;
        std::function<bool(MtlComputePipeline&)> create;
        bool logs; // the function creation's own line
    } cases[] = {
        {"null descriptor",
         [](MtlComputePipeline& p) { return p.Create(static_cast<IMtlComputePipelineDescriptor*>(nullptr), nullptr); },
         false},
        {"descriptor without compute function",
         [&](MtlComputePipeline& p) { return p.Create(noComputeFunction.Get(), nullptr); }, false},
        {"function without device",
         [&](MtlComputePipeline& p) { return p.Create(devicelessDescriptor.Get(), nullptr); }, false},
        {"empty function", [&](MtlComputePipeline& p) { return p.Create(noFunction, false, nullptr); }, false},
        {"function without its device", [&](MtlComputePipeline& p) { return p.Create(deviceless, true, nullptr); },
         false},
        {"missing function", [&](MtlComputePipeline& p) { return p.Create(library, "blur", false, nullptr); }, true},
        {"missing specialised function",
         [&](MtlComputePipeline& p) { return p.Create(library, "blur", values, false, nullptr); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MtlComputePipeline pipeline;
        // Each case starts from a held pipeline, so every refusal can be seen to keep it.
        ASSERT_TRUE(pipeline.Create(function, false, nullptr));
        const MtlRef<IMtlComputePipelineState> held = pipeline.mHandle;
        w.Device()->ClearCalls();
        LogCapture log;
        EXPECT_FALSE(c.create(pipeline));
        EXPECT_EQ(pipeline.mHandle, held);
        // Missing functions log the function creation's error but still reach no device call and
        // keep the pipeline.
        EXPECT_EQ(log.Errors().size(), c.logs ? 1u : 0u);
        EXPECT_TRUE(w.Device()->Calls().empty());
    }
}

TEST(MtlRenderPipelineCreate, DescriptorAndTileForms) {
    World w;
    MtlRef<StandInRenderPipelineDescriptor> render = MakeObjectRef<StandInRenderPipelineDescriptor>();
    MtlRef<StandInTileRenderPipelineDescriptor> tile = MakeObjectRef<StandInTileRenderPipelineDescriptor>();
    // Each descriptor gets a function, because a descriptor without one is refused below.
    render->mFunction = FunctionOf(w, "add");
    tile->mFunction = FunctionOf(w, "scale");
    struct Case {
        const char* name;
        bool reflect;
        std::function<bool(MtlRenderPipeline&, MtlRenderPipeline::Reflection*)> create;
        const char* selector;
        std::vector<unsigned long> args;
    } cases[] = {
        {"render",
         false,
         [&](MtlRenderPipeline& p, MtlRenderPipeline::Reflection* r) { return p.Create(render.Get(), r); },
         "newRenderPipelineStateWithDescriptor:error:",
         {}},
        {"render with reflection",
         true,
         [&](MtlRenderPipeline& p, MtlRenderPipeline::Reflection* r) { return p.Create(render.Get(), r); },
         "newRenderPipelineStateWithDescriptor:options:reflection:error:",
         {3, 1}},
        {"tile",
         false,
         [&](MtlRenderPipeline& p, MtlRenderPipeline::Reflection* r) { return p.Create(tile.Get(), r); },
         "newRenderPipelineStateWithTileDescriptor:options:reflection:error:",
         {0, 0}},
        {"tile with reflection",
         true,
         [&](MtlRenderPipeline& p, MtlRenderPipeline::Reflection* r) { return p.Create(tile.Get(), r); },
         "newRenderPipelineStateWithTileDescriptor:options:reflection:error:",
         {3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The error set by the previous case is cleared first.
        w.Device()->mPipelineError.clear();
        MtlRenderPipeline pipeline;
        MtlRenderPipeline::Reflection reflection;
        ASSERT_TRUE(c.create(pipeline, c.reflect ? &reflection : nullptr));
        EXPECT_EQ(w.Device()->Calls().back().selector, c.selector);
        // The render form without reflection uses the short selector with no numbers, while the
        // tile form always sends options and the reflection flag, {0, 0} without reflection and
        // {3, 1} with it.
        EXPECT_EQ(w.Device()->Calls().back().args, c.args);
        EXPECT_EQ(reflection.IsCreated(), c.reflect);

        w.Device()->mPipelineError = "Vertex function has no output";
        LogCapture log;
        // The failing run passes no Reflection; for the tile form that means args {0, 0}.
        EXPECT_FALSE(c.create(pipeline, nullptr));
        EXPECT_FALSE(pipeline.IsCreated());
        EXPECT_EQ(log.SingleError(), "[Metal] Failed in MtlRenderPipeline::Create(): Vertex function has no output");
    }

    // Refusals: no descriptor, or one without its function.
    MtlRenderPipeline pipeline;
    // The error left by the last case is cleared, so this creation succeeds.
    w.Device()->mPipelineError.clear();
    ASSERT_TRUE(pipeline.Create(render.Get(), nullptr));
    const MtlRef<IMtlRenderPipelineState> held = pipeline.mHandle;
    LogCapture log;
    EXPECT_FALSE(pipeline.Create(static_cast<IMtlRenderPipelineDescriptor*>(nullptr), nullptr));
    EXPECT_FALSE(pipeline.Create(static_cast<IMtlTileRenderPipelineDescriptor*>(nullptr), nullptr));
    // Fresh descriptors without a function are refused like null ones, without logging.
    EXPECT_FALSE(pipeline.Create(MakeObjectRef<StandInRenderPipelineDescriptor>().Get(), nullptr));
    EXPECT_FALSE(pipeline.Create(MakeObjectRef<StandInTileRenderPipelineDescriptor>().Get(), nullptr));
    EXPECT_EQ(pipeline.mHandle, held);
    EXPECT_TRUE(log.Errors().empty());
}

TEST(MtlDepthStencilStateCreate, MadeRefusedOrLogged) {
    World w;
    MtlRef<StandInDepthStencilDescriptor> descriptor = MakeObjectRef<StandInDepthStencilDescriptor>();
    MtlDepthStencilState state;
    ASSERT_TRUE(state.Create(w.device, descriptor.Get()));
    // The descriptor reaches the device as its label.
    EXPECT_EQ(w.Device()->Calls().back().text, descriptor->Label());
    const MtlRef<IMtlDepthStencilState> held = state.mHandle;

    LogCapture log;
    // Refusals for a missing device handle or a null descriptor keep the state and log nothing.
    EXPECT_FALSE(state.Create(w.noDevice, descriptor.Get()));
    EXPECT_FALSE(state.Create(w.device, nullptr));
    EXPECT_EQ(state.mHandle, held);
    EXPECT_TRUE(log.Errors().empty());

    w.Device()->ReturnNilFor("newDepthStencilStateWithDescriptor:");
    EXPECT_FALSE(state.Create(w.device, descriptor.Get()));
    // A nil result from Metal drops the held state and logs one error.
    EXPECT_FALSE(state.IsCreated());
    EXPECT_EQ(log.SingleError(), "[Metal] Failed to create MTLDepthStencilState");
}

TEST(MtlStateData, ResetClearsEveryEntryAndReleasesItsObjects) {
    // Restarting the timeline and labels makes the dealloc record below start empty and numbered
    // from 1.
    ResetTimeline();
    RestartLabels();
    MtlRenderStateData state;
    for (MtlBindingStateData* bindings : {&state.mVertexBindings, &state.mFragmentBindings}) {
        // Entries start empty, with a zero offset and no LOD clamp.
        EXPECT_FALSE(bindings->mBuffers[30].buffer);
        EXPECT_EQ(bindings->mBuffers[30].offset, 0u);
        EXPECT_FALSE(bindings->mSamplers[15].hasLodClamp);
        // The vertex stage is filled first, so its buffers are buffer#1 and #2 and the fragment
        // stage's are #3 and #4, as the timeline expects.
        bindings->mBuffers[0] = {MakeObjectRef<StandInBuffer>(16, 0), 64};
        bindings->mBuffers[30] = {MakeObjectRef<StandInBuffer>(16, 0), 128};
        bindings->mTextures[30] = MakeObjectRef<StandInTexture>(TextureFields{2, 70, 1, 1, 1, 1, 1, 1, 0, 1});
        // Sampler entry fields in order: the sampler, hasLodClamp true, a minimum LOD clamp of 0.5
        // and a maximum of 4.0.
        bindings->mSamplers[15] = {MakeObjectRef<StandInSampler>(), true, 0.5f, 4.0f};
    }
    state.mPipeline = MakeObjectRef<StandInRenderPipeline>("pipeline", "test");
    state.mDepthStencilState = MakeObjectRef<StandInDepthStencilState>("depthStencilState", "test");

    state.Reset();
    EXPECT_FALSE(state.mPipeline);
    EXPECT_FALSE(state.mDepthStencilState);
    for (const MtlBindingStateData* bindings : {&state.mVertexBindings, &state.mFragmentBindings}) {
        // Every entry is checked, not just the ones filled, so Reset must clear offsets and clamps
        // as well as objects.
        for (const MtlBoundBuffer& entry : bindings->mBuffers) EXPECT_TRUE(!entry.buffer && entry.offset == 0);
        for (const MtlRef<IMtlTexture>& texture : bindings->mTextures) EXPECT_FALSE(texture);
        for (const MtlBoundSampler& entry : bindings->mSamplers) {
            EXPECT_TRUE(!entry.sampler && !entry.hasLodClamp);
            EXPECT_EQ(entry.lodMinClamp, 0.0f);
            EXPECT_EQ(entry.lodMaxClamp, 0.0f);
        }
    }
    // The pipeline first, then the depth-stencil state, then the vertex
    // stage's buffers, textures and samplers, then the fragment stage's.
    EXPECT_EQ(Timeline(), (Strings{"pipeline#1 dealloc", "depthStencilState#1 dealloc", "buffer#1 dealloc",
                                   "buffer#2 dealloc", "texture#1 dealloc", "sampler#1 dealloc", "buffer#3 dealloc",
                                   "buffer#4 dealloc", "texture#2 dealloc", "sampler#2 dealloc"}));
}

} // namespace mtl_pipeline_test
} // namespace kova
