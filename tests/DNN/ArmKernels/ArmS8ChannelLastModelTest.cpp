// A small CNN with fake quantisation (Conv2D with ReLU, MaxPool, Conv2D,
// GlobalAveragePool) compiled with int8 quantisation (mode 2): the pipeline
// moves every operator to int8, places it on NHWCc4 and runs it on the
// channel-last int8 kernels, registered on the device directly beside the
// int8 re-layout (the fp32 reference set serves whatever stays float). The
// output agrees within two codes with the same model run in float on the
// reference set (its fake quantisation in place), quantised with the output's
// parameters. The filters are exact multiples of their per-channel scales, so
// both runs use the same weights.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/KerReLayout.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/KerConvolution.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/KerPooling.h"
#include "DNN/Device/CPU/Reference/DnnImplCPURef.h"
#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
#include "DNN/GraphTrans/GtTestGraph.h"
#include "DNN/KvDnnExecution.h"
#include "DNN/KvDnnQuantizeFunctions.h"
#include "Support/KvTestRandom.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace dnn {
namespace arm_s8_channel_last_model_test {

using kova::dnn::test::TestGraph;
using kova::test::MakeTensorOf;
using kova::test::ValuesOf;

// Input channels, channels of both convolutions, and input height and width.
constexpr int kIn = 4, kMid = 8, kSize = 8;

struct FakeQuant {
    float scale;
    int8_t zeroPoint;
};

// Draws from the shared rng in call order, so reordering calls in BuildQuantisedCnn changes every
// later value.
std::vector<float> Uniform(size_t n, float lo, float hi, std::mt19937& rng) {
    kova::test::UniformFloat u(lo, hi);
    std::vector<float> v(n);
    for (float& x : v) x = u(rng);
    return v;
}

// A filter [outC, inC, 3, 3] of codes times one scale per output channel,
// its quantisation recorded on the operand (symmetric, narrow, axis 0).
int QuantisedFilter(TestGraph& g, const std::string& name, int outC, int inC, std::mt19937& rng) {
    // Codes stay in [-127, 127], so each value is a code times its channel's scale.
    std::uniform_int_distribution<int> code(-127, 127);
    const std::vector<float> scales = Uniform(size_t(outC), 0.002f, 0.005f, rng);
    std::vector<float> values(size_t(outC * inC * 9));
    // The filter is [outC, inC, 3, 3] in row order, so i / (inC * 9) is the output channel. With
    // inC 4, i 36 to 71 belong to channel 1.
    for (size_t i = 0; i < values.size(); ++i) values[i] = float(code(rng)) * scales[i / size_t(inC * 9)];
    const int w = g.Weight(name, {outC, inC, 3, 3}, values);
    DnnTensorParams& p = g.model.readOnlyOperands[size_t(w)].tensorParams;
    p.isQuantized = 1;
    p.quantParams.range = {8, 0};
    // Axis 0 carries one scale per output channel; the zero points, all set to 0 below, make it
    // symmetric.
    p.quantParams.axis = 0;
    p.quantParams.numScaleAndZeroPoints = outC;
    EXPECT_TRUE(p.quantParams.scales.Create(size_t(outC) * sizeof(float), 64));
    EXPECT_TRUE(p.quantParams.zeroPoints.Create(size_t(outC), 64));
    std::memcpy(p.quantParams.ScalesData(), scales.data(), scales.size() * sizeof(float));
    std::memset(p.quantParams.ZeroPointsData(), 0, size_t(outC));
    return w;
}

// x -> FakeQuantize -> y with per-tensor parameters q (scale and zero point
// held by two weights).
void AddFakeQuantize(TestGraph& g, const std::string& name, int x, int y, const FakeQuant& q) {
    // The scale is a one-element float weight. The zero point is built by hand as a one-element
    // int8 read-only operand.
    const int scale = g.Weight(name + ".scale", {1}, {q.scale});
    DnnReadOnlyOperand zp;
    zp.name = name + ".zero_point";
    zp.tensorParams.dataKind = StorageDataKindInt8;
    zp.tensorParams.logicShape = DnnSizeLimitedArray<int, 8>{1};
    EXPECT_TRUE(zp.data.Create(1, 64));
    *static_cast<int8_t*>(zp.data.Data()) = q.zeroPoint;
    g.model.readOnlyOperands.push_back(zp);
    // The index is taken right after push_back, so it names the operand just added.
    const int zeroPoint = int(g.model.readOnlyOperands.size()) - 1;
    DnnOperator& op = g.Op(OperatorKindFakeQuantize, name, {x}, {y}, {scale, zeroPoint});
    // The fake quantisation runs in float with no layout and per-tensor parameters (one scale and
    // zero point).
    op.physcLayout = DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindFloat32);
    op.params.FakeQuantizeParams.range = {8, 1};
    op.params.FakeQuantizeParams.axis = 1;
    op.params.FakeQuantizeParams.numScaleAndZeroPoints = 1;
}

// The activation quantisations: the pooling pairs share theirs.
const FakeQuant kQIn{0.02f, 0}, kQConv1{0.03f, -128}, kQConv2{0.05f, 10};

DnnModel BuildQuantisedCnn() {
    std::mt19937 rng(41);
    TestGraph g;
    const int pooled = kSize / 2;
    const int image = g.Tensor("image", {1, kIn, kSize, kSize});
    const int xq = g.Tensor("xq", {1, kIn, kSize, kSize});
    const int c1 = g.Tensor("c1", {1, kMid, kSize, kSize});
    const int c1q = g.Tensor("c1q", {1, kMid, kSize, kSize});
    const int pool = g.Tensor("pool", {1, kMid, pooled, pooled});
    const int poolq = g.Tensor("poolq", {1, kMid, pooled, pooled});
    const int c2 = g.Tensor("c2", {1, kMid, pooled, pooled});
    const int c2q = g.Tensor("c2q", {1, kMid, pooled, pooled});
    const int gap = g.Tensor("gap", {1, kMid, 1, 1});
    const int out = g.Tensor("out", {1, kMid, 1, 1});
    const int w1 = QuantisedFilter(g, "conv1.weight", kMid, kIn, rng);
    const int b1 = g.Weight("conv1.bias", {kMid}, Uniform(kMid, -0.2f, 0.2f, rng));
    const int w2 = QuantisedFilter(g, "conv2.weight", kMid, kMid, rng);
    const int b2 = g.Weight("conv2.bias", {kMid}, Uniform(kMid, -0.2f, 0.2f, rng));

    // The float operators channel-first, as a model file holds them.
    auto place = [](DnnOperator& op) -> DnnOperator& {
        op.physcLayout = DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
        op.inLayouts = {op.physcLayout};
        op.outLayouts = {op.physcLayout};
        return op;
    };
    auto conv = [&](const char* name, int in, int o, int w, int b, int inC, int activation) {
        DnnOperator& op = place(g.Op(OperatorKindConv2D, name, {in}, {o}, {w, b}));
        DnnOpConv2DParams& p = op.params.Conv2DParams;
        p = DnnOpConv2DParams{};
        p.activation.activationKind = activation;
        // A 3x3 filter with explicit padding. c1 and c2 are declared with the same height and
        // width as their inputs.
        p.filter2DParams.height = {3, PaddingKindExplicit, 1, 1, 1, 1};
        p.filter2DParams.width = {3, PaddingKindExplicit, 1, 1, 1, 1};
        p.inputC = inC;
        p.outputC = kMid;
        p.groups = 1;
        p.hasBias = 1;
    };
    AddFakeQuantize(g, "fq.image", image, xq, kQIn);
    conv("conv1", xq, c1, w1, b1, kIn, ActivationKindReLU);
    AddFakeQuantize(g, "fq.conv1", c1, c1q, kQConv1);
    DnnOpPooling2DParams& pp = place(g.Op(OperatorKindPooling2D, "pool", {c1q}, {pool})).params.Pooling2DParams;
    pp = DnnOpPooling2DParams{};
    // A 2x2 max window that takes 8 down to the declared 4.
    pp.filter2DParams.height = {2, PaddingKindExplicit, 0, 0, 2, 1};
    pp.filter2DParams.width = {2, PaddingKindExplicit, 0, 0, 2, 1};
    pp.poolingKind = PoolingKindMax;
    // The pooling output reuses kQConv1 from its input, since the int8 pooling kernel refuses
    // differing scales or zero points at compile.
    AddFakeQuantize(g, "fq.pool", pool, poolq, kQConv1);
    conv("conv2", poolq, c2, w2, b2, kMid, ActivationKindNone);
    AddFakeQuantize(g, "fq.conv2", c2, c2q, kQConv2);
    place(g.Op(OperatorKindGlobalPooling, "gap", {c2q}, {gap})).params.GlobalPoolingParams.poolingKind = PoolingKindAvg;
    // Global pooling likewise keeps its input's kQConv2, which is also the model output's
    // quantisation.
    AddFakeQuantize(g, "fq.gap", gap, out, kQConv2);
    EXPECT_TRUE(g.Link({image}, {out}));
    return g.model;
}

void RegisterInt8Kernels(DnnCpuDevice& device) {
    // The float reference kernels on NCHW serve any operator left in float.
    DnnFpKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, TensorLayoutKindNCHW, float>::Register(device);
    ArmBs8::S8KernelRegisterer<OperatorKindReLayout, true>::Register(
        device, DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindAny));
    const DnnPhyscLayout grouped(TensorLayoutKindNHWCc4, DeviceKindCPU, StorageDataKindInt8);
    // Only these three operator kinds get NHWCc4 int8 kernels, besides the re-layout registered
    // above.
    ArmNSCc4s8::S8KernelRegisterer<OperatorKindConv2D, true>::Register(device, grouped);
    ArmNSCc4s8::S8KernelRegisterer<OperatorKindPooling2D, true>::Register(device, grouped);
    ArmNSCc4s8::S8KernelRegisterer<OperatorKindGlobalPooling, true>::Register(device, grouped);
}

// The members outlive Run, so the test can inspect the compiled operators afterwards.
struct ModelRun {
    DnnCpuDevice device;
    std::unique_ptr<DnnCompilation> compilation;
    DnnExecution execution;

    // Compiles `model` with quantisation mode `mode` and runs it on `image`.
    ::testing::AssertionResult Run(const DnnModel& model, int mode, const CPUTensor& image, std::vector<float>& out) {
        // The reference implementation is installed and initialised before any kernels are
        // registered on the device.
        device.SetCpuImpl(new DnnDeviceImplRef(device), DnnImplKindReference);
        if (!device.GetCpuImpl()->Initialize()) return ::testing::AssertionFailure() << "device";
        // Mode 2 gets the int8 registrations; any other mode gets the float reference set only.
        if (mode == 2) {
            RegisterInt8Kernels(device);
        } else {
            DnnFpKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, TensorLayoutKindNCHW, float>::Register(
                device);
        }
        DnnCompilationOptions options;
        options.enableAutoLayouts = true;
        options.enableGraphOptimizations = false;
        options.enableMemoryPlanning = true;
        options.quantizationMode = mode;
        const DnnLayoutRequirements requirements(
            DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindFloat32),
            DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindAny),
            DnnPhyscLayout(TensorLayoutKindNHWCc4, DeviceKindCPU, StorageDataKindInt8), {});
        compilation.reset(new DnnCompilation(device));
        const Status compiled = compilation->Create(model, requirements, options, KvMemory::MtWorkspaceAllocator());
        if (!compiled.IsOk()) return ::testing::AssertionFailure() << "compile: " << compiled.FullDesc();
        if (!execution.Create(*compilation, DnnExecutionOptions(), KvMemory::MtWorkspaceAllocator()).IsOk()) {
            return ::testing::AssertionFailure() << "execution";
        }
        const int input = execution.InputOperands().at(0);
        if (!execution.Workspace().ShareInputTensor(static_cast<uint64_t>(input), image)) {
            return ::testing::AssertionFailure() << "input";
        }
        const Status started = execution.Start(true, DnnExecuteHook::NoHook());
        if (!started.IsOk()) {
            std::string ops;
            // On a failed run, lists each compiled operator's name, kind, layout and data kind, to
            // show where the pipeline placed it.
            for (const DnnOperator& op : compilation->Model().operators) {
                ops += op.name + "(" + std::to_string(op.kind) + "," + std::to_string(op.physcLayout.layoutKind) + "," +
                       std::to_string(op.physcLayout.dataKind) + ") ";
            }
            return ::testing::AssertionFailure() << "run: " << started.FullDesc() << " " << ops;
        }
        // The output is read back as floats in both modes, so the two runs compare the same way.
        out = ValuesOf<float>(execution.Workspace().CpuTensorB(execution.OutputOperands().at(0)));
        return ::testing::AssertionSuccess();
    }
};

// Quantises a model output with the output's parameters on the full [-128, 127] range, so the two
// runs are compared in codes.
int8_t Code(float v, const FakeQuant& q) {
    int8_t c = 0;
    EXPECT_TRUE(QuantizePerTensor(&c, &v, 1, q.scale, q.zeroPoint, -128, 127));
    return c;
}

TEST(ArmS8ChannelLastModel, QuantisedCnnRunsOnTheInt8KernelsWithinTwoCodes) {
    const DnnModel model = BuildQuantisedCnn();
    std::mt19937 rng(5);
    const CPUTensor image = MakeTensorOf<float>({1, kIn, kSize, kSize}, StorageDataKindFloat32,
                                                Uniform(kIn * kSize * kSize, -2.f, 2.f, rng));

    // The float model: the filters' values as they are (exact multiples of
    // their scales), the fake quantisation of the activations in place.
    DnnModel floatModel = model;
    // Clears quantisation on every read-only operand of the float copy. The filter values stay
    // exact multiples of their scales, so the float run uses the same weights.
    for (DnnReadOnlyOperand& w : floatModel.readOnlyOperands) w.tensorParams.isQuantized = 0;
    ModelRun floatRun;
    std::vector<float> reference;
    ASSERT_TRUE(floatRun.Run(floatModel, 0, image, reference));

    ModelRun int8Run;
    std::vector<float> got;
    // Constructed before the int8 run and queried afterwards by compiled operator index.
    ArmKernelProbe probe;
    ASSERT_TRUE(int8Run.Run(model, 2, image, got));
    // Every convolution and pooling went to int8 on NHWCc4, and ran there.
    int grouped = 0;
    const auto& ops = int8Run.compilation->Model().operators;
    for (size_t i = 0; i < ops.size(); ++i) {
        const DnnOperator& op = ops[i];
        // Re-layout operators only convert between layouts, so they are left out of the check and
        // the count.
        if (op.kind == OperatorKindReLayout) continue;
        EXPECT_EQ(op.physcLayout.layoutKind, TensorLayoutKindNHWCc4) << op.name;
        EXPECT_EQ(op.physcLayout.dataKind, StorageDataKindInt8) << op.name;
        EXPECT_EQ(probe.LastPathOf(int32_t(i)), ArmKernelPathPrimitive) << op.name;
        ++grouped;
    }
    // conv1, pool, conv2 and gap.
    EXPECT_EQ(grouped, 4);

    ASSERT_EQ(got.size(), reference.size());
    // One value per channel of the [1, 8, 1, 1] output.
    ASSERT_EQ(got.size(), size_t(kMid));
    for (size_t i = 0; i < got.size(); ++i) {
        // Both outputs are quantised with kQConv2. A difference of up to two codes is accepted per
        // channel.
        EXPECT_LE(std::abs(int(Code(got[i], kQConv2)) - int(Code(reference[i], kQConv2))), 2)
            << "channel " << i << ": " << got[i] << " vs " << reference[i];
    }
}

} // namespace arm_s8_channel_last_model_test
} // namespace dnn
} // namespace kova
