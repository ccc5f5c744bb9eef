// The CoreML operator and its kernel, run through a whole compilation and
// execution (the op tester) on the CoreML stand-in: the operator's answers,
// the kernel's registry entry, the model loaded at compile time, inputs
// handed over in place, the output shapes from the shape table or from
// CoreML's arrays, and the failures with their messages.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#include "DNN/Device/Vendor/Apple/CoreML/KerCoreml.h"
#include "DNN/DnnTestLog.h"
#include "DNN/GraphOps/Vendor/Apple/CoreML/OpCoreml.h"
#include "DNN/GraphOps/Vendor/OpModelExt.h"
#include "DNN/KvDnnModel.h"
#include "Foundation/KvStream.h"
#include "Support/Coreml/CoremlStandIn.h"
#include "Support/KvTestOpTester.h"
#include "Support/KvTestTensors.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlLinearBuilder.h"
#include "Vendor/Apple/CoreML/CoremlTestFolder.h"
#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace coreml_operator_kernel_test {

using namespace kova;
using namespace kova::dnn;
using kova::dnn::test::LogCapture;
using kova::test::OpTester;
using kova::ucml::CoremlFeatureDesc;
using kova::ucml::CoremlModelBuilder;
using kova::ucml::test::CoremlStandIn;
using kova::ucml::test::CoremlTestFolder;
using kova::ucml::test::ScopedCoremlPlatform;
using kova::ucml::test::StandInCall;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Shape = OpCoreml::Shape;

// Copies the tensor's sizes into a vector<int> so EXPECT_EQ can compare them with a brace list.
std::vector<int> SizesOf(const CPUTensor& tensor) {
    return std::vector<int>(tensor.Shape().begin(), tensor.Shape().end());
}

// Values repeat every 17 elements, from -3.0 up to 5.0 in steps of 0.5: i = 0 gives -3.0, i = 16
// gives 5.0 and i = 17 gives -3.0 again. Every value and its 2x + 1 is exact in float, so the
// tests can compare results with EXPECT_EQ.
std::vector<float> Ramp(int64_t count) {
    std::vector<float> values(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) values[static_cast<size_t>(i)] = 0.5f * static_cast<float>(i % 17) - 3.0f;
    return values;
}

// The stand-in (system 13.0) and a cache folder, with models saved into it.
class CoremlKernel : public ::testing::Test {
protected:
    // Members are initialized in the order they are declared. mFolder exists before mStandIn is
    // built over its "work" path, and mStandIn exists before mInstalled takes its address.
    CoremlKernel() : mStandIn(mFolder / "work"), mInstalled(&mStandIn) {
        mStandIn.SetSystemVersion("13.0");
        // The error_code overload reports a failure instead of throwing, and the result is not
        // checked here.
        std::error_code ignored;
        std::filesystem::create_directories(mFolder / "cache", ignored);
    }

    // A model y = 2 x + 1 (one input) or y = x + z (two inputs), features of
    // the given shapes; returns its compiled path.
    std::string SaveModel(const std::string& name, const std::vector<int64_t>& inputShape,
                          const std::vector<int64_t>& outputShape, bool twoInputs = false) {
        // Each call builds a fresh model with one layer, saves it under cache/ with the given name
        // and returns the compiled path that OpCoreml's modelPath expects.
        CoremlModelBuilder model;
        EXPECT_TRUE(model.Initialize());
        EXPECT_TRUE(model.AddInput(CoremlFeatureDesc{"x", StorageDataKindFloat32, inputShape}, {}));
        if (twoInputs) {
            EXPECT_TRUE(model.AddInput(CoremlFeatureDesc{"z", StorageDataKindFloat32, inputShape}, {}));
        }
        EXPECT_TRUE(model.AddOutput(CoremlFeatureDesc{"y", StorageDataKindFloat32, outputShape}, {}));
        ucml::CoremlLinearBuilder layer(model, model.Network()->add_layers());
        // The layer builder takes int sizes, so the int64 feature shapes are narrowed here and
        // again for the output.
        std::vector<int> sizes(inputShape.begin(), inputShape.end());
        EXPECT_TRUE(layer.AddInput("x", static_cast<int>(sizes.size()), sizes.data()));
        if (twoInputs) {
            EXPECT_TRUE(layer.AddInput("z", static_cast<int>(sizes.size()), sizes.data()));
            // The protobuf mutable_ accessor creates the sub-message, which makes the layer a
            // broadcastable add (y = x + z) in place of the 2x + 1 parameters.
            layer.Layer()->mutable_addbroadcastable();
        } else {
            EXPECT_TRUE(layer.SetParams(2.0f, 1.0f));
        }
        std::vector<int> out(outputShape.begin(), outputShape.end());
        EXPECT_TRUE(layer.AddOutput("y", static_cast<int>(out.size()), out.data()));
        layer.Layer()->set_name("layer");
        // Saving and the returned path use the same folder and name, so the path matches the saved
        // model.
        EXPECT_TRUE(model.SaveModel(mFolder / "cache/", name));
        return CoremlModelBuilder::CompiledModelPath(mFolder / "cache/", name);
    }

    // The CoreML operator over inputs and one output y (its compile-time
    // shape `declared`), on NCHW as the partition places it.
    void AddCoremlOperator(OpTester& t, const std::vector<int>& inputs, int output, const std::string& path,
                           const OpCoreml::ShapeTable& table = {}) {
        // The tester's operator slot is filled first, then replaced by the OpCoreml wrapper that
        // carries the model path and the shape table.
        DnnOperator& op = t.SetOperator(OperatorKindCustom, "coreml", inputs, {output});
        auto* coreml = new OpCoreml();
        coreml->modelPath = path;
        coreml->shapeTable = table;
        op = DnnCustomOperatorPtr(coreml);
        // A single NCHW/CPU/Any layout is set for inputs, outputs and the operator, whatever the
        // number of inputs.
        const DnnPhyscLayout nchw(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindAny);
        op.inLayouts.assign(1, nchw);
        op.outLayouts.assign(1, nchw);
        op.physcLayout = nchw;
        // Registers KerCoreml on the tester's device so the compilation can choose it for this
        // operator.
        KerCoreml::Register(t.Device());
    }

    // The test folder; `mFolder / "name"` yields a path string, which the tests use for model
    // paths and expected messages.
    CoremlTestFolder mFolder;
    // Records the calls made to it (journal, Count, ArrayRequests) and can be armed to fail a
    // chosen call with FailNext.
    CoremlStandIn mStandIn;
    // Declared last, so it is destroyed first, while mStandIn is still alive.
    ScopedCoremlPlatform mInstalled;
};

// Pins the type id and type string. GetInitPhyscLayouts collapses two differing input layouts and
// an NHWC/Float16 operator layout into one NCS/CPU/Any layout for the input, the output and the
// operator. Layout conversion, saving and loading all return false, and loading fails even on an
// empty stream.
TEST(OpCoreml, AnswersAsTheOperatorOfASubGraph) {
    OpCoreml op;
    EXPECT_EQ(op.GetTypeID(), 65275);
    std::string type;
    op.GetTypeString(type);
    EXPECT_EQ(type, "CoreML");
    DnnPhyscLayouts layouts;
    layouts.inLayouts = {DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32),
                         DnnPhyscLayout(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat32)};
    DnnPhyscLayout layout(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat16);
    op.GetInitPhyscLayouts(layouts, layout);
    const DnnPhyscLayout ncs(TensorLayoutKindNCS, DeviceKindCPU, StorageDataKindAny);
    ASSERT_EQ(layouts.inLayouts.size(), 1u);
    ASSERT_EQ(layouts.outLayouts.size(), 1u);
    EXPECT_EQ(layouts.inLayouts[0], ncs);
    EXPECT_EQ(layouts.outLayouts[0], ncs);
    EXPECT_EQ(layout, ncs);
    EXPECT_FALSE(op.ConvertPhyscLayouts(layouts, layout));
    KvStream::SequentialOutputMem record;
    EXPECT_FALSE(op.SaveBin(record));
    KvStream::SequentialInputMem empty;
    EXPECT_FALSE(op.LoadBin(empty));
}

// A model holding a CoreML operator is never written.
TEST(OpCoreml, ModelHoldingOneIsNotWritten) {
    // Builds a minimal linked model, two float32 [1, 4] operands joined by the CoreML operator, so
    // that the only thing SaveBin can refuse is the operator.
    DnnModel model;
    DnnReadWriteOperand operand;
    operand.tensorParams.dataKind = StorageDataKindFloat32;
    operand.tensorParams.logicShape = Shape{1, 4};
    operand.name = "x";
    const int in = model.AddOperand(operand);
    // The same operand struct is reused, so y keeps x's data kind and shape and only its name
    // changes.
    operand.name = "y";
    const int out = model.AddOperand(operand);
    auto* coreml = new OpCoreml();
    coreml->modelPath = "cache/m.mlmodelc";
    DnnOperator op{DnnCustomOperatorPtr(coreml)};
    op.name = "coreml";
    op.inputs = {in};
    op.outputs = {out};
    ASSERT_GE(model.AddOperator(op), 0);
    ASSERT_TRUE(model.Link(true));
    KvStream::SequentialOutputMem file;
    EXPECT_FALSE(model.SaveBin(file));
}

// Pins the kernel key for NCHW/CPU/Any. Support is then checked with NHWC/Float16 layouts and
// still accepted, so acceptance depends on the operator's type and not on its layouts, as the
// refusal of OpModelExt shows.
TEST_F(CoremlKernel, IsFiledUnderItsKeyForEveryLayoutAndDataKind) {
    EXPECT_EQ(DnnKernelKey::Make(static_cast<uint32_t>(KerCoreml::KindKey),
                                 DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindAny)),
              0x46FFFB);
    DnnOperator coreml{DnnCustomOperatorPtr(new OpCoreml())};
    coreml.inLayouts.assign(1, DnnPhyscLayout(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat16));
    EXPECT_TRUE(KerCoreml::IsSupportOperator(coreml, {}));
    DnnOperator other{DnnCustomOperatorPtr(new OpModelExt())};
    EXPECT_FALSE(KerCoreml::IsSupportOperator(other, {}));
}

// Runs y = 2x + 1 on a [2, 4] input twice. The first run includes the compilation.
TEST_F(CoremlKernel, RunsTheModelOnInputsWrappedInPlace) {
    const std::string path = SaveModel("m", {2, 4}, {2, 4});
    OpTester t;
    const int x = t.AddInput("x", kova::test::MakeTensorOf({2, 4}, StorageDataKindFloat32, Ramp(8)));
    const int y = t.AddOutput("y", StorageDataKindFloat32, {2, 4});
    AddCoremlOperator(t, {x}, y, path);
    // Clears calls recorded so far, so the counts below cover only what the tester does.
    mStandIn.ClearJournal();
    ASSERT_TRUE(t.Run().IsOk());
    // Loaded once, at compile time.
    EXPECT_EQ(mStandIn.Count("load"), 1);
    const CPUTensor out = t.Output(0);
    EXPECT_EQ(SizesOf(out), (std::vector<int>{2, 4}));
    const std::vector<float> in = Ramp(8);
    const std::vector<float> got = kova::test::ValuesOf<float>(out);
    for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(got[i], 2.0f * in[i] + 1.0f) << i;
    // CoreML read the caller's memory itself, through its strides.
    ASSERT_EQ(mStandIn.ArrayRequests().size(), 1u);
    // The array request points at the input tensor's own memory, so the input is wrapped rather
    // than copied.
    EXPECT_EQ(mStandIn.ArrayRequests()[0].data, t.Input(0).Data());
    EXPECT_EQ(mStandIn.ArrayRequests()[0].shape, (std::vector<int64_t>{2, 4}));
    // Row-major [2, 4]: stepping one row skips 4 elements and stepping one column skips 1.
    EXPECT_EQ(mStandIn.ArrayRequests()[0].strides, (std::vector<int64_t>{4, 1}));
    EXPECT_EQ(mStandIn.ArrayRequests()[0].dataType, ucml::CoremlArrayDataTypeFloat32);
    // The second run reuses the loaded model: loads stay at 1 while predictions reach 2.
    ASSERT_TRUE(t.Run().IsOk());
    EXPECT_EQ(mStandIn.Count("load"), 1);
    EXPECT_EQ(mStandIn.Count("predict"), 2);
}

TEST_F(CoremlKernel, MissingModelFailsTheCompilation) {
    OpTester t;
    const int x = t.AddInput("x", kova::test::MakeTensorOf({2, 4}, StorageDataKindFloat32, Ramp(8)));
    const int y = t.AddOutput("y", StorageDataKindFloat32, {2, 4});
    // The path names a model that was never saved, so loading fails during Compile, before any
    // run.
    AddCoremlOperator(t, {x}, y, mFolder / "cache/absent.mlmodelc");
    LogCapture log;
    EXPECT_FALSE(t.Compile().IsOk());
    ASSERT_FALSE(log.Errors().empty());
    // Only the first logged error is compared, and it must match exactly, including the missing
    // path.
    EXPECT_EQ(log.Errors()[0],
              "[CoreML] Failed to load CoreML model: no compiled model at " + (mFolder / "cache/absent.mlmodelc"));
}

// The int64 input is rejected before any array is requested or any prediction is made, so the type
// check comes before wrapping.
TEST_F(CoremlKernel, S64InputFailsTheExecution) {
    const std::string path = SaveModel("m", {2, 4}, {2, 4});
    OpTester t;
    const int x = t.AddInput(
        "x", kova::test::MakeTensorOf({2, 4}, StorageDataKindInt64, std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    const int y = t.AddOutput("y", StorageDataKindFloat32, {2, 4});
    AddCoremlOperator(t, {x}, y, path);
    EXPECT_FALSE(t.Run().IsOk());
    EXPECT_TRUE(mStandIn.ArrayRequests().empty());
    EXPECT_EQ(mStandIn.Count("predict"), 0);
}

// CoreML's results are 4-byte values: an output tensor of 1-byte elements
// would be overrun by the copy, so the run fails instead.
TEST_F(CoremlKernel, OutputOfAnotherElementSizeFails) {
    const std::string path = SaveModel("m", {2, 4}, {2, 4});
    OpTester t;
    const int x = t.AddInput("x", kova::test::MakeTensorOf({2, 4}, StorageDataKindFloat32, Ramp(8)));
    const int y = t.AddOutput("y", StorageDataKindUInt8, {2, 4});
    AddCoremlOperator(t, {x}, y, path);
    EXPECT_FALSE(t.Run().IsOk());
    // Exactly one prediction happens, so the element-size check fails the run after CoreML answers
    // and before the copy.
    EXPECT_EQ(mStandIn.Count("predict"), 1);
}

// One input: when its shape is listed, the listed outputs take their shape
// of the same position; otherwise CoreML's trailing sizes.
TEST_F(CoremlKernel, OutputShapesFollowTheShapeTable) {
    // runs is the expected outcome of Run, and output is the expected output shape when it
    // succeeds.
    struct Case {
        const char* what;
        std::vector<int> input;
        OpCoreml::ShapeTable table;
        bool runs;
        std::vector<int> output;
    };
    // Case 1: input [2, 4] matches x's shape at position 1, so y takes its own shape at position
    // 1, [8], which has the same 8 elements. Case 2: [3, 4] is not listed, so CoreML's [3, 4] is
    // kept. Case 4: the listed [7] cannot hold 8 elements, so the run fails.
    const Case cases[] = {
        {"the second listed shape",
         {2, 4},
         {{"x", {Shape{1, 4}, Shape{2, 4}}}, {"y", {Shape{4}, Shape{8}}}},
         true,
         {8}},
        {"no listed shape", {3, 4}, {{"x", {Shape{1, 4}, Shape{2, 4}}}, {"y", {Shape{4}, Shape{8}}}}, true, {3, 4}},
        {"output not listed", {2, 4}, {{"x", {Shape{1, 4}, Shape{2, 4}}}}, true, {2, 4}},
        {"listed shape of another element count",
         {2, 4},
         {{"x", {Shape{1, 4}, Shape{2, 4}}}, {"y", {Shape{4}, Shape{7}}}},
         false,
         {}},
        // The output's list has no second shape: the run fails rather than
        // reading past the list.
        {"output list shorter than the position",
         {2, 4},
         {{"x", {Shape{1, 4}, Shape{2, 4}}}, {"y", {Shape{4}}}},
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int64_t> shape(c.input.begin(), c.input.end());
        // The pointer difference gives each case its own model name, m0 to m4, so each saved model
        // has the input shape of its case.
        const std::string path = SaveModel(std::string("m") + std::to_string(&c - cases), shape, shape);
        OpTester t;
        int64_t count = 1;
        for (int size : c.input) count *= size;
        const int x = t.AddInput("x", kova::test::MakeTensorOf(c.input, StorageDataKindFloat32, Ramp(count)));
        const int y = t.AddOutput("y", StorageDataKindFloat32, c.input);
        AddCoremlOperator(t, {x}, y, path, c.table);
        const Status status = t.Run();
        EXPECT_EQ(status.IsOk(), c.runs) << status.FullDesc();
        // Values are checked only for runs that were expected to succeed and did; a wrong outcome
        // has already been reported above.
        if (!c.runs || !status.IsOk()) continue;
        const CPUTensor out = t.Output(0);
        EXPECT_EQ(SizesOf(out), c.output);
        const std::vector<float> in = Ramp(count);
        const std::vector<float> got = kova::test::ValuesOf<float>(out);
        // A reshaped output still holds the input's element count, so values compare one to one.
        ASSERT_EQ(got.size(), in.size());
        for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(got[i], 2.0f * in[i] + 1.0f) << i;
    }
}

// With two inputs the table is not looked at.
TEST_F(CoremlKernel, TwoInputsIgnoreTheShapeTable) {
    const std::string path = SaveModel("add", {2, 4}, {2, 4}, true);
    OpTester t;
    const int x = t.AddInput("x", kova::test::MakeTensorOf({2, 4}, StorageDataKindFloat32, Ramp(8)));
    const int z = t.AddInput("z", kova::test::MakeTensorOf({2, 4}, StorageDataKindFloat32, Ramp(8)));
    const int y = t.AddOutput("y", StorageDataKindFloat32, {2, 4});
    // The table lists y as [8], but with two inputs the output keeps CoreML's [2, 4].
    AddCoremlOperator(t, {x, z}, y, path, {{"x", {Shape{2, 4}}}, {"z", {Shape{2, 4}}}, {"y", {Shape{8}}}});
    ASSERT_TRUE(t.Run().IsOk());
    const CPUTensor out = t.Output(0);
    EXPECT_EQ(SizesOf(out), (std::vector<int>{2, 4}));
    // Ramp(8)[3] = 0.5 * 3 - 3 = -1.5, so x + z = -3.0, which is 2 * (-1.5).
    EXPECT_EQ(kova::test::ValuesOf<float>(out)[3], 2.0f * Ramp(8)[3]);
}

// An output tensor of rank r takes the last r sizes of CoreML's array; an
// array of lower rank fails.
TEST_F(CoremlKernel, OutputRankAgainstCoremlsArray) {
    {
        SCOPED_TRACE("[1, 1, 64, 32, 32] into rank 4");
        // A rank-5 CoreML array is written into a rank-4 output, which takes the last four sizes,
        // [1, 64, 32, 32].
        const std::string path = SaveModel("rank5", {1, 1, 64, 32, 32}, {1, 1, 64, 32, 32});
        OpTester t;
        const int x =
            t.AddInput("x", kova::test::MakeTensorOf({1, 1, 64, 32, 32}, StorageDataKindFloat32, Ramp(64 * 32 * 32)));
        const int y = t.AddOutput("y", StorageDataKindFloat32, {1, 64, 32, 32});
        AddCoremlOperator(t, {x}, y, path);
        ASSERT_TRUE(t.Run().IsOk());
        const CPUTensor out = t.Output(0);
        EXPECT_EQ(SizesOf(out), (std::vector<int>{1, 64, 32, 32}));
        // Index 65535 is the last of 64 * 32 * 32 = 65536 elements. Since 65535 = 17 * 3855, Ramp
        // gives -3.0 there, and the expected value is -5.0.
        EXPECT_EQ(kova::test::ValuesOf<float>(out)[65535], 2.0f * Ramp(65536)[65535] + 1.0f);
    }
    {
        SCOPED_TRACE("[64, 32] into rank 4");
        const std::string path = SaveModel("rank2", {64, 32}, {64, 32});
        OpTester t;
        const int x = t.AddInput("x", kova::test::MakeTensorOf({64, 32}, StorageDataKindFloat32, Ramp(64 * 32)));
        // CoreML returns a rank-2 [64, 32] array, which has fewer sizes than the rank-4 output
        // needs, so the run fails.
        const int y = t.AddOutput("y", StorageDataKindFloat32, {1, 1, 64, 32});
        AddCoremlOperator(t, {x}, y, path);
        EXPECT_FALSE(t.Run().IsOk());
    }
}

TEST_F(CoremlKernel, RefusedInputsAndPredictionsAreLogged) {
    struct Case {
        const char* what;
        StandInCall call;
        std::string error;
    };
    const Case cases[] = {
        {"input array", StandInCall::MakeMultiArray,
         "[CoreML] Failed to construct CoreML input for operand #0: no array today"},
        {"feature provider", StandInCall::MakeFeatureProvider,
         "[CoreML] Failed to construct CoreML inputs: no array today"},
        {"prediction", StandInCall::Predict, "[CoreML] Failed to construct CoreML inputs: no array today"},
    };
    // One saved model serves all cases; each case builds a new tester and compiles it.
    const std::string path = SaveModel("m", {2, 4}, {2, 4});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpTester t;
        const int x = t.AddInput("x", kova::test::MakeTensorOf({2, 4}, StorageDataKindFloat32, Ramp(8)));
        const int y = t.AddOutput("y", StorageDataKindFloat32, {2, 4});
        AddCoremlOperator(t, {x}, y, path);
        // Compiling first keeps the armed failure out of the load, so it lands in the run.
        ASSERT_TRUE(t.Compile().IsOk());
        // Arms a single failure of the given call with the message that the log line must carry.
        mStandIn.FailNext(c.call, "no array today");
        LogCapture log;
        EXPECT_FALSE(t.Run().IsOk());
        ASSERT_FALSE(log.Errors().empty());
        // A refused input array names the operand index. A refused feature provider and a refused
        // prediction are both expected to log the same inputs message.
        EXPECT_EQ(log.Errors()[0], c.error);
    }
}

} // namespace coreml_operator_kernel_test
