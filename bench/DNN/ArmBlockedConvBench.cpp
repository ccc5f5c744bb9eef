// The fp32 channel-blocked convolution kernel (ArmNCScB::KerConv2D<float>)
// on MobileNet- and ResNet-style layers (56 x 56 outputs unless said), 1 and
// 4 threads, in GFLOP/s and share of the measured 128-bit FMA peak ("peak%"):
//   stem       3x3 stride 2, an NHWC 3-channel 112 x 112 image -> 32 channels
//              (the input read as one block of 3 channels);
//   depthwise  3x3, 64 channels;
//   pointwise  1x1, 64 -> 128;
//   winograd   3x3 stride 1, 64 -> 64 (the Winograd path);
//   shortcut   1x1 stride 2, 64 -> 128 (a residual stage's projection, 28 x 28
//              outputs), 128 -> 256 from 28 x 28 to 14 x 14, and 256 -> 512
//              from 14 x 14 to 7 x 7 (the ResNet-style model's last).
// Each layer runs as the kernel's Execute on a compiled model's workspace
// ("kernel") and as ArmCNNConv2D<float, 4> created with the same arguments
// and run on the same tensors ("primitive"): the goal for the kernel layer
// is less than 2 % of the primitive's time; the shares themselves are the
// primitives' goals. One thread in CPU time, four in wall-clock time.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "ArmKernelBench.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NCScB/KerConvolution.h"
#include "Foundation/TensorOp/ToChannelBlocks.h"

namespace {

using namespace kova;
using namespace kova::dnn;

struct Layer {
    const char* name;
    int inH, inW, inC, outC, k, stride, groups;
    bool channelLast; // NHWC input
};

// clang-format off
const Layer kLayers[] = {
    {"stem", 112, 112, 3, 32, 3, 2, 1, true},
    {"depthwise", 56, 56, 64, 64, 3, 1, 64, false},
    {"pointwise", 56, 56, 64, 128, 1, 1, 1, false},
    {"winograd", 56, 56, 64, 64, 3, 1, 1, false},
    {"shortcut", 56, 56, 64, 128, 1, 2, 1, false},
    {"shortcut", 28, 28, 128, 256, 1, 2, 1, false},
    {"shortcut", 14, 14, 256, 512, 1, 2, 1, false},
};
// clang-format on
constexpr int kLayerCount = int(sizeof(kLayers) / sizeof(kLayers[0]));

int OutSize(const Layer& l, int in) {
    const int pad = l.k / 2;
    return (in + 2 * pad - l.k) / l.stride + 1;
}

double Flops(const Layer& l) {
    return 2.0 * OutSize(l, l.inH) * OutSize(l, l.inW) * l.outC * (l.inC / l.groups) * l.k * l.k;
}

std::vector<float> Values(int64_t n, int modulus) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) v[size_t(i)] = float(i % modulus) * 0.01f - 0.3f;
    return v;
}

CPUTensor TensorOf(const std::vector<int>& dims, const std::vector<float>& values, int channels = 0) {
    TensorShape shape;
    for (int e : dims) shape.PushBack(e);
    PackingInfo packing;
    packing.channels = channels;
    CPUTensor t;
    t.Create(KvDevice::CPUDevice::DefaultDevice(), shape, StorageDataKindFloat32, packing);
    std::copy(values.begin(), values.end(), t.DataAs<float>());
    return t;
}

// One layer as a model with the blocked kernel alone registered, compiled
// and run once so the workspace holds its tensors.
struct CompiledLayer {
    DnnCpuDevice device;
    DnnModel model;
    std::unique_ptr<DnnCompilation> compilation;
    std::unique_ptr<DnnExecution> execution;
    CPUTensor input;

    bool Make(const Layer& l, int threads) {
        if (KvParallel::GetMaxParallelThreadCount() < threads) KvParallel::SetMaxParallelThreadCount(threads);
        device.SetCpuImpl(new DnnDeviceImplRef(device), DnnImplKindReference);
        if (!device.GetCpuImpl()->Initialize()) return false;
        const DnnPhyscLayout blocked(TensorLayoutKindNCHWcB, DeviceKindCPU, StorageDataKindFloat32);
        const DnnPhyscLayout nhwc(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat32);
        device.RegisterKernel<ArmNCScB::KerConv2D<float>>(blocked);
        const std::vector<float> x = Values(int64_t(l.inH) * l.inW * l.inC, 97);
        if (l.channelLast) {
            input = TensorOf({1, l.inH, l.inW, l.inC}, x);
        } else {
            const int blocks = (l.inC + 3) / 4;
            input =
                TensorOf({1, blocks, l.inH, l.inW, 4}, std::vector<float>(size_t(blocks) * l.inH * l.inW * 4), l.inC);
            if (!NCS2NCScB<float, float>(4, input.DataAs<float>(), x.data(), 1, l.inC, l.inH * l.inW)) return false;
        }
        DnnReadWriteOperand in;
        in.name = "x";
        in.tensorParams.dataKind = StorageDataKindFloat32;
        const std::vector<int> inShape =
            l.channelLast ? std::vector<int>{1, l.inH, l.inW, l.inC} : std::vector<int>{1, l.inC, l.inH, l.inW};
        in.tensorParams.logicShape.Set(4, inShape.data());
        in.physcLayout = l.channelLast ? nhwc : blocked;
        in.B = l.channelLast ? 0 : 4;
        DnnReadWriteOperand out;
        out.name = "y";
        out.tensorParams.dataKind = StorageDataKindFloat32;
        const std::vector<int> outShape = {1, l.outC, OutSize(l, l.inH), OutSize(l, l.inW)};
        out.tensorParams.logicShape.Set(4, outShape.data());
        out.physcLayout = blocked;
        model.readWriteOperands = {in, out};
        DnnOperator op;
        op.inputs = {0};
        op.outputs = {1};
        const int icpg = l.inC / l.groups;
        for (const CPUTensor& w : {TensorOf({l.outC, icpg, l.k, l.k}, Values(int64_t(l.outC) * icpg * l.k * l.k, 89)),
                                   TensorOf({l.outC}, Values(l.outC, 83))}) {
            DnnReadOnlyOperand operand;
            operand.name = "w" + std::to_string(op.weights.size());
            if (!operand.ShareFrom(w)) return false;
            model.readOnlyOperands.push_back(operand);
            op.weights.push_back(int(model.readOnlyOperands.size()) - 1);
        }
        op.kind = OperatorKindConv2D;
        op.name = l.name;
        op.physcLayout = blocked;
        op.inLayouts = {l.channelLast ? nhwc : blocked};
        op.outLayouts = {blocked};
        const int pad = l.k / 2;
        const DnnOpFilter1DParams axis = {l.k, PaddingKindExplicit, pad, pad, l.stride, 1};
        op.params.Conv2DParams = {{ActivationKindNone, 0.f, 0.f}, {axis, axis}, l.inC, l.outC, l.groups, 1};
        model.operators.push_back(op);
        model.SetInputsAndOutputs(op.inputs, op.outputs);
        // The input keeps its placement: the model's input layouts are what
        // the compilation gives its input operands.
        model.inLayouts = {in.physcLayout};
        return bench::CompileAndStart(device, model, threads, {input}, compilation, execution);
    }

    DnnWorkspace& Workspace() { return execution->Workspace(); }
    const CPUTensor& In() { return Workspace().CpuTensorB(execution->InputOperands()[0]); }
    CPUTensor& Out() { return Workspace().CpuTensorB(execution->OutputOperands()[0]); }
    bool RunKernel() { return compilation->Kernel(0)->Execute(Workspace()); }
};

// Arguments: layer, threads, what runs (0 kernel, 1 primitive).
void BM_BlockedConv(benchmark::State& state) {
    const Layer& l = kLayers[state.range(0)];
    const int threads = int(state.range(1));
    const bool direct = state.range(2) != 0;
    CompiledLayer m;
    if (!m.Make(l, threads)) {
        state.SkipWithError("set-up failed");
        return;
    }
    const int outH = OutSize(l, l.inH), outW = OutSize(l, l.inW), pad = l.k / 2;
    bench::BenchContexts contexts(threads);
    uarm::ArmCNNConv2D<float, 4> conv;
    if (direct) {
        // The kernel's weight order: kh x kw x inputC / groups x outputC.
        const int icpg = l.inC / l.groups;
        const std::vector<float> w = Values(int64_t(l.k) * l.k * icpg * l.outC, 89);
        const std::vector<float> b = Values(l.outC, 83);
        if (!conv.Create(contexts.creation, uarm::ArmCNNConvAlgoAll, 1, l.inH, l.inW, l.inC, l.channelLast ? l.inC : 4,
                         outH, outW, l.outC, 4, l.k, l.k, pad, pad, pad, pad, l.stride, l.stride, 1, 1, l.groups,
                         w.data(), true, b.data(), 0, 0.f, 0.f, 0, nullptr, 1)) {
            state.SkipWithError("primitive set-up failed");
            return;
        }
    }
    state.SetLabel(std::string(l.name) + (direct ? ", primitive" : ", kernel"));
    const float* in = m.In().DataAs<const float>();
    float* out = m.Out().DataAs<float>();
    for (auto _ : state) {
        const bool ran =
            direct ? conv.Execute(contexts.execution, 1, l.inH, l.inW, outH, outW, pad, pad, pad, pad, in, out)
                   : m.RunKernel();
        if (!ran) {
            state.SkipWithError("run failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    if (direct) {
        state.SetLabel(std::string(l.name) + ", primitive, " + uarm::ArmCNNConv2DAlgorithmName(conv.ChosenAlgorithm()));
    }
    bench::ReportFlops(state, Flops(l), threads);
}

void Args1(benchmark::internal::Benchmark* b) {
    b->ArgNames({"layer", "threads", "direct"});
    for (int layer = 0; layer < kLayerCount; ++layer) {
        for (int direct : {0, 1}) b->Args({layer, 1, direct});
    }
}
void Args4(benchmark::internal::Benchmark* b) {
    b->ArgNames({"layer", "threads", "direct"});
    for (int layer = 0; layer < kLayerCount; ++layer) {
        for (int direct : {0, 1}) b->Args({layer, 4, direct});
    }
    b->UseRealTime();
}

BENCHMARK(BM_BlockedConv)->Apply(Args1);
BENCHMARK(BM_BlockedConv)->Apply(Args4);

} // namespace
