// Models compiled with the CoreML offload on and off through the inference
// model (ARM kernel sets, as the SDK registers them) and run in a session:
// on the CoreML stand-in the offloaded model gives the CPU's outputs and a
// plain loop's, a second load takes the compiled model from the cache, a
// failed conversion refuses the model; on the library's own platform (no
// CoreML) a model with an operator CoreML would take is refused and one
// without runs on the CPU.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "DNN/Device/CPU/ARM/DnnKernelSetsArm.h"
#include "DNN/DnnTestLog.h"
#include "DNN/KvDnnInference.h"
#include "PortfolioTestStage.h"
#include "Support/Coreml/CoremlStandIn.h"
#include "Support/KvTestGraph.h"
#include "Support/KvTestRandom.h"
#include "Support/KvTestTensors.h"
#include "Vendor/Apple/CoreML/CoremlTestFolder.h"

namespace coreml_offload_test {

using namespace kova;
using namespace kova::dnn;
using kova::dnn::test::InfoCapture;
using kova::dnn::test::LogCapture;
using kova::test::ComputeShapes;
using kova::test::GraphBuilder;
using kova::test::MakeTensorOf;
using kova::test::ValuesOf;
using kova::ucml::test::CoremlStandIn;
using kova::ucml::test::CoremlTestFolder;
using kova::ucml::test::ScopedCoremlPlatform;
using kova::ucml::test::StandInCall;

// The status code a load is expected to end with when the CoreML path refuses the model, compared
// as a raw value.
constexpr uint32_t kNotSupportedByNpu = 0x80020008;
const std::vector<int> kImage = {1, 4, 16, 16}; // 1024 elements: large enough to start a sub-graph
// Too small to start a sub-graph, so an operator that reads only this input stays on the CPU.
const std::vector<int> kSmall = {1, 10};
// Mixed signs: channel 1 multiplies by -1, so its sigmoid inputs are never positive and its y
// values stay at or below 0.5.
const std::vector<float> kScale = {0.5f, -1.0f, 2.0f, 0.25f}; // per channel

std::vector<float> Ramp(size_t count, float step, float offset) {
    std::vector<float> values(count);
    // Values repeat every 37 elements. For example, Ramp(1024, 0.1f, -1.7f) gives -1.7 at i = 0,
    // 1.9 at i = 36 and -1.7 again at i = 37. With the fixture's x and z, x + z = 0.05 * (i % 37)
    // - 1.1, which is negative for i % 37 below 22, so the ReLU clips most of each period.
    for (size_t i = 0; i < count; ++i) values[i] = step * static_cast<float>(i % 37) + offset;
    return values;
}

// y = sigmoid(relu(x + z) * scale[channel]) on [1, 4, 16, 16], and beside it
// t = cumulative sum of s on [1, 10], a kind CoreML does not take: the
// offload takes the chain and leaves the sum on the CPU.
void AddCumSum(GraphBuilder& g, int s, int t) {
    DnnOpCumSumParams& sum =
        g.Op(OperatorKindCumSum, "cumsum", {s}, {t}, {}, TensorLayoutKindNoLayout).params.CumSumParams;
    // Clears all the other cumulative-sum fields before the axis is set.
    sum = {};
    // Axis 1 sums along the 10 elements of the [1, 10] input.
    sum.axis = 1;
}

DnnModel BinaryActivationChain() {
    GraphBuilder g;
    const int x = g.Input("x", kImage);
    const int z = g.Input("z", kImage);
    const int s = g.Input("s", kSmall);
    const int sum = g.Tensor("sum");
    const int relu = g.Tensor("relu");
    const int scaled = g.Tensor("scaled");
    const int y = g.Tensor("y");
    const int t = g.Tensor("t");
    // The [1, 4, 1, 1] constant broadcasts one factor over each 16x16 channel plane.
    const int scale = g.Constant("scale", {1, 4, 1, 1}, kScale);
    g.Op(OperatorKindBinary, "add", {x, z}, {sum}, {}, TensorLayoutKindNoLayout).params.BinaryParams.binaryKind =
        BinaryKindAdd;
    g.Op(OperatorKindActivation, "relu", {sum}, {relu}, {}, TensorLayoutKindNoLayout)
        .params.ActivationParams.activationKind = ActivationKindReLU;
    g.Op(OperatorKindBinary, "scale", {relu}, {scaled}, {scale}, TensorLayoutKindNoLayout)
        .params.BinaryParams.binaryKind = BinaryKindMul;
    g.Op(OperatorKindActivation, "sigmoid", {scaled}, {y}, {}, TensorLayoutKindNoLayout)
        .params.ActivationParams.activationKind = ActivationKindSigmoid;
    AddCumSum(g, s, t);
    // There are two outputs: y comes from the chain that can be offloaded, and t from the
    // cumulative sum that stays on the CPU.
    g.Output(y);
    g.Output(t);
    EXPECT_TRUE(g.Link());
    // Stored with every operand's shape, as a converted model is.
    EXPECT_TRUE(ComputeShapes(g.Model()));
    return g.Model();
}

// The chain by plain loops, in double precision.
void ExpectedChain(const std::vector<float>& x, const std::vector<float>& z, const std::vector<float>& s,
                   std::vector<float>& y, std::vector<float>& t) {
    // A channel plane holds 256 elements, so element i belongs to channel i / 256 and takes that
    // channel's scale.
    const size_t plane = 16 * 16;
    y.resize(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const double relu = std::max(0.0, static_cast<double>(x[i]) + z[i]);
        y[i] = static_cast<float>(1.0 / (1.0 + std::exp(-relu * kScale[i / plane])));
    }
    t.resize(s.size());
    double sum = 0.0;
    // The running sum is kept in double, and each partial sum is rounded to float only when
    // stored.
    for (size_t i = 0; i < s.size(); ++i) t[i] = static_cast<float>(sum += s[i]);
}

std::vector<float> Uniform(size_t count, uint32_t seed, float low, float high) {
    // Each call seeds its own generator, so every constant is reproducible, and different seeds
    // give different tensors.
    std::mt19937 random(seed);
    kova::test::UniformFloat uniform(low, high);
    std::vector<float> values(count);
    for (float& value : values) value = uniform(random);
    return values;
}

// image [1, 3, 16, 16] -> 3x3 convolution 3->8 -> batch norm -> ReLU ->
// 2x2 max pooling -> global average pooling -> fully connected 8->5 ->
// softmax -> probabilities [1, 5].
DnnModel SmallCnn() {
    GraphBuilder g;
    const int image = g.Input("image", {1, 3, 16, 16});
    const int conv = g.Tensor("conv");
    const int norm = g.Tensor("norm");
    const int relu = g.Tensor("relu");
    const int pool = g.Tensor("pool");
    const int gap = g.Tensor("gap");
    const int logits = g.Tensor("logits");
    const int probabilities = g.Tensor("probabilities");
    DnnOpConv2DParams& c = g.Op(OperatorKindConv2D, "conv", {image}, {conv},
                                {g.Constant("conv.w", {8, 3, 3, 3}, Uniform(216, 1, -0.5f, 0.5f)),
                                 g.Constant("conv.b", {8}, Uniform(8, 2, -0.1f, 0.1f))})
                               .params.Conv2DParams;
    c = {};
    // A 3x3 kernel with padding 1 and stride 1 keeps the 16x16 size.
    c.filter2DParams.height = {3, PaddingKindExplicit, 1, 1, 1, 1};
    c.filter2DParams.width = {3, PaddingKindExplicit, 1, 1, 1, 1};
    c.inputC = 3;
    c.outputC = 8;
    c.groups = 1;
    c.hasBias = 1;
    DnnOpBatchNormParams& bn = g.Op(OperatorKindBatchNorm, "bn", {conv}, {norm},
                                    {g.Constant("bn.scale", {8}, Uniform(8, 3, 0.5f, 1.5f)),
                                     g.Constant("bn.bias", {8}, Uniform(8, 4, -0.2f, 0.2f)),
                                     g.Constant("bn.mean", {8}, Uniform(8, 5, -0.1f, 0.1f)),
                                     g.Constant("bn.var", {8}, Uniform(8, 6, 0.5f, 1.5f))})
                                   .params.BatchNormParams;
    bn = {};
    bn.axis = 1;
    // Normalises with the stored mean and variance instead of the input's statistics.
    bn.useGlobalStats = 1;
    bn.eps = 1e-3f;
    g.Op(OperatorKindActivation, "relu", {norm}, {relu}).params.ActivationParams.activationKind = ActivationKindReLU;
    DnnOpPooling2DParams& pp = g.Op(OperatorKindPooling2D, "pool", {relu}, {pool}).params.Pooling2DParams;
    pp = {};
    // Kernel 2 with stride 2 and no padding halves 16x16 to 8x8, and global pooling then reduces
    // this to one value per channel.
    pp.filter2DParams.height = {2, PaddingKindExplicit, 0, 0, 2, 1};
    pp.filter2DParams.width = {2, PaddingKindExplicit, 0, 0, 2, 1};
    pp.poolingKind = PoolingKindMax;
    DnnOpGlobalPoolingParams& gp = g.Op(OperatorKindGlobalPooling, "gap", {pool}, {gap}).params.GlobalPoolingParams;
    gp = {};
    gp.poolingKind = PoolingKindAvg;
    DnnOpFullyConnectedParams& fc = g.Op(OperatorKindFullyConnected, "fc", {gap}, {logits},
                                         {g.Constant("fc.w", {8, 5}, Uniform(40, 7, -1.0f, 1.0f)),
                                          g.Constant("fc.b", {5}, Uniform(5, 8, -0.1f, 0.1f))},
                                         TensorLayoutKindNoLayout)
                                        .params.FullyConnectedParams;
    fc = {};
    fc.numInputs = 8;
    fc.numOutputs = 5;
    fc.axis = 1;
    fc.hasBias = 1;
    DnnOpSoftmaxParams& sm =
        g.Op(OperatorKindSoftmax, "softmax", {logits}, {probabilities}, {}, TensorLayoutKindNoLayout)
            .params.SoftmaxParams;
    // The softmax fields are set one by one, with no reset first. The probabilities come out along
    // the axis of the five logits.
    sm.axis = 1;
    sm.beta = 1.0f;
    sm.logSoftmax = 0;
    // The image operators read their operands' layouts from their lists.
    for (DnnOperator& op : g.Model().operators) {
        // Only operators whose layout is NCHW get operand layout lists, all set to that same
        // layout; those built with NoLayout are left as they are.
        if (op.physcLayout.layoutKind != TensorLayoutKindNCHW) continue;
        op.inLayouts = {op.physcLayout};
        op.outLayouts = {op.physcLayout};
    }
    g.Output(probabilities);
    EXPECT_TRUE(g.Link());
    EXPECT_TRUE(ComputeShapes(g.Model()));
    return g.Model();
}

// Loads models with the ARM kernel sets (fp32: precision level 4) and runs
// them in a session.
class CoremlOffload : public ::testing::Test {
protected:
    CoremlOffload() {
        std::error_code ignored;
        // A failure here is ignored, and nothing checks afterwards that the cache folder exists.
        std::filesystem::create_directories(mFolder / "cache", ignored);
        // Inputs are made once per test. SmallCnnGivesTheCpuOutputs replaces them with its own
        // image.
        mInputs["x"] = MakeTensorOf(kImage, StorageDataKindFloat32, Ramp(1024, 0.1f, -1.7f));
        mInputs["z"] = MakeTensorOf(kImage, StorageDataKindFloat32, Ramp(1024, -0.05f, 0.6f));
        mInputs["s"] = MakeTensorOf(kSmall, StorageDataKindFloat32, Ramp(10, 0.3f, -1.5f));
    }

    Status Load(DnnInferenceModel& model, const DnnModel& graph, bool coreml) {
        DnnInferenceOptions options;
        options.precisionLevel = 4;
        // The same graph loads with the offload on or off, and only this flag differs between the
        // two loads.
        options.enableCoreml = coreml;
        options.cachePath = mFolder / "cache/";
        return model.Create(graph, options, nullptr, RegisterArmKernelSets, nullptr, nullptr);
    }

    ::testing::AssertionResult Run(const DnnInferenceModel& model, std::map<std::string, std::vector<float>>& values) {
        // Each call creates a new session, so every run starts from a freshly created session on
        // the model.
        DnnInferenceSession session;
        Status status = session.Create(model);
        if (!status.IsOk()) return ::testing::AssertionFailure() << "session: " << status.FullDesc();
        std::map<std::string, CPUTensor> outputs;
        status = session.Run(mInputs, outputs, false);
        if (!status.IsOk()) return ::testing::AssertionFailure() << "run: " << status.FullDesc();
        // Cleared so that an output from an earlier call cannot remain in the map.
        values.clear();
        for (const auto& output : outputs) values[output.first] = ValuesOf<float>(output.second);
        return ::testing::AssertionSuccess();
    }

    static int CoremlOperators(const DnnInferenceModel& model) {
        // Counts the CoreML operators in the compiled model that the inference model holds, not in
        // the graph that was passed to Create.
        return portfolio_test::CoremlOperators(model.GetImpl()->mCompilation.Model());
    }

    static void ExpectNear(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance,
                           const char* what) {
        // The size is checked first so the loop never indexes past the end of expected. An ASSERT
        // inside this void helper returns only from the helper.
        ASSERT_EQ(actual.size(), expected.size()) << what;
        for (size_t i = 0; i < actual.size(); ++i) {
            ASSERT_NEAR(actual[i], expected[i], tolerance) << what << " at " << i;
        }
    }

    CoremlTestFolder mFolder;
    std::map<std::string, CPUTensor> mInputs;
};

// The stand-in platform (system 13.0) installed.
class CoremlOffloadOnStandIn : public CoremlOffload {
protected:
    CoremlOffloadOnStandIn() : mStandIn(mFolder / "work"), mInstalled(&mStandIn) { mStandIn.SetSystemVersion("13.0"); }

    CoremlStandIn mStandIn;
    ScopedCoremlPlatform mInstalled;
};

TEST_F(CoremlOffloadOnStandIn, BinaryActivationChainGivesTheCpuOutputs) {
    const DnnModel graph = BinaryActivationChain();
    std::vector<float> y;
    std::vector<float> t;
    ExpectedChain(ValuesOf<float>(mInputs["x"]), ValuesOf<float>(mInputs["z"]), ValuesOf<float>(mInputs["s"]), y, t);

    DnnInferenceModel cpu;
    ASSERT_TRUE(Load(cpu, graph, false).IsOk());
    // With the offload off, the compiled model has no CoreML operator.
    EXPECT_EQ(CoremlOperators(cpu), 0);
    std::map<std::string, std::vector<float>> cpuOut;
    ASSERT_TRUE(Run(cpu, cpuOut));

    DnnInferenceModel offloaded;
    InfoCapture info;
    const Status status = Load(offloaded, graph, true);
    ASSERT_TRUE(status.IsOk()) << status.FullDesc();
    // The four-operator chain becomes one CoreML operator, and the cumulative sum stays on the
    // CPU.
    EXPECT_EQ(CoremlOperators(offloaded), 1);
    EXPECT_EQ(mStandIn.Count("compile"), 1);
    bool logged = false;
    for (const std::string& line : info.Lines()) logged |= line == "DNN model is fully or partially supported by NPU";
    EXPECT_TRUE(logged);
    std::map<std::string, std::vector<float>> coremlOut;
    ASSERT_TRUE(Run(offloaded, coremlOut));
    EXPECT_EQ(mStandIn.Count("predict"), 1);

    // fp32 throughout; the sigmoids of the back ends may differ in their
    // last bits.
    ExpectNear(cpuOut["y"], y, 1e-5f, "CPU y");
    ExpectNear(cpuOut["t"], t, 1e-5f, "CPU t");
    ExpectNear(coremlOut["y"], y, 1e-5f, "CoreML y");
    ExpectNear(coremlOut["t"], t, 1e-5f, "CoreML t");
    ExpectNear(coremlOut["y"], cpuOut["y"], 1e-5f, "CoreML against CPU");
}

// The whole network goes to CoreML: one CoreML operator, the CPU's
// probabilities (two fp32 back ends: sums in another order).
TEST_F(CoremlOffloadOnStandIn, SmallCnnGivesTheCpuOutputs) {
    const DnnModel graph = SmallCnn();
    mInputs.clear();
    mInputs["image"] = MakeTensorOf({1, 3, 16, 16}, StorageDataKindFloat32, Uniform(768, 9, -1.0f, 1.0f));

    DnnInferenceModel cpu;
    Status status = Load(cpu, graph, false);
    ASSERT_TRUE(status.IsOk()) << status.FullDesc();
    std::map<std::string, std::vector<float>> cpuOut;
    ASSERT_TRUE(Run(cpu, cpuOut));

    DnnInferenceModel offloaded;
    status = Load(offloaded, graph, true);
    ASSERT_TRUE(status.IsOk()) << status.FullDesc();
    EXPECT_EQ(CoremlOperators(offloaded), 1);
    // The compiled model keeps nothing besides the CoreML operator.
    EXPECT_EQ(offloaded.GetImpl()->mCompilation.Model().operators.size(), 1u);
    std::map<std::string, std::vector<float>> coremlOut;
    ASSERT_TRUE(Run(offloaded, coremlOut));
    ExpectNear(coremlOut["probabilities"], cpuOut["probabilities"], 1e-5f, "probabilities");
    float sum = 0.0f;
    for (const float p : coremlOut["probabilities"]) sum += p;
    // The five probabilities from the offloaded run must sum to 1 within 1e-5.
    EXPECT_NEAR(sum, 1.0f, 1e-5f);
}

TEST_F(CoremlOffloadOnStandIn, SecondLoadTakesTheCompiledModelFromTheCache) {
    const DnnModel graph = BinaryActivationChain();
    DnnInferenceModel first;
    ASSERT_TRUE(Load(first, graph, true).IsOk());
    std::map<std::string, std::vector<float>> firstOut;
    ASSERT_TRUE(Run(first, firstOut));
    EXPECT_EQ(mStandIn.Count("compile"), 1);

    mStandIn.ClearJournal();
    DnnInferenceModel second;
    ASSERT_TRUE(Load(second, graph, true).IsOk());
    EXPECT_EQ(mStandIn.Count("write"), 0);
    EXPECT_EQ(mStandIn.Count("compile"), 0);
    // The compiled model is loaded from the cache, without writing or compiling it again.
    EXPECT_EQ(mStandIn.Count("load"), 1);
    std::map<std::string, std::vector<float>> secondOut;
    ASSERT_TRUE(Run(second, secondOut));
    // Exact equality: the cached model must reproduce the first run bit for bit.
    EXPECT_EQ(secondOut, firstOut);
}

TEST_F(CoremlOffloadOnStandIn, FailedConversionRefusesTheModel) {
    // Only the next compile call fails. The load turns this into a refusal with kNotSupportedByNpu
    // and one warning.
    mStandIn.FailNext(StandInCall::CompileModel, "compiler refused the model");
    DnnInferenceModel model;
    LogCapture log;
    const Status status = Load(model, BinaryActivationChain(), true);
    ASSERT_FALSE(status.IsOk());
    EXPECT_EQ(status.LastCode().Value(), kNotSupportedByNpu);
    EXPECT_EQ(status.LastDesc(), "DNN model is NOT supported by NPU");
    EXPECT_EQ(log.Warnings(), std::vector<std::string>{"DNN model is NOT supported by NPU"});
}

// The library's own platform: no system version, so no CoreML model can be
// built.
TEST_F(CoremlOffload, WithoutCoremlAModelCoremlWouldTakeIsRefused) {
    DnnInferenceModel model;
    LogCapture log;
    const Status status = Load(model, BinaryActivationChain(), true);
    ASSERT_FALSE(status.IsOk());
    EXPECT_EQ(status.LastCode().Value(), kNotSupportedByNpu);
    EXPECT_EQ(log.Warnings(), std::vector<std::string>{"DNN model is NOT supported by NPU"});
    bool told = false;
    // Among the errors, the library must also name the specification version the OS does not
    // support.
    for (const std::string& line : log.Errors()) told |= line == "[CoreML] Specification version 4 NOT supported by OS";
    EXPECT_TRUE(told);
}

TEST_F(CoremlOffload, WithoutCoremlAModelCoremlWouldNotTakeRunsOnTheCpu) {
    GraphBuilder g;
    const int s = g.Input("s", kSmall);
    const int t = g.Tensor("t");
    AddCumSum(g, s, t);
    g.Output(t);
    // Shapes are not computed here, unlike in the other graphs.
    ASSERT_TRUE(g.Link());
    DnnInferenceModel model;
    const Status status = Load(model, g.Model(), true);
    ASSERT_TRUE(status.IsOk()) << status.FullDesc();
    EXPECT_EQ(CoremlOperators(model), 0);
    std::map<std::string, std::vector<float>> out;
    ASSERT_TRUE(Run(model, out));
    std::vector<float> y;
    std::vector<float> expected;
    // Reuses ExpectedChain only for t. The zero x and z fill its other arguments, and the y it
    // computes is not used.
    ExpectedChain(std::vector<float>(1024, 0.0f), std::vector<float>(1024, 0.0f), ValuesOf<float>(mInputs["s"]), y,
                  expected);
    ExpectNear(out["t"], expected, 1e-5f, "t");
}

} // namespace coreml_offload_test
