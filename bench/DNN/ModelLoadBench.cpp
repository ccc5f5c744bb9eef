// The heap a model load holds at its peak, against the model's weights: a
// .kova file of 3x3 convolutions (256 channels, 2.25 MiB of fp32 weights
// each) loaded with CreateFromFile and compiled on the fp32 channel-first
// reference kernels, as the public interface loads a model.
//
// Counters:
//   weight_mib          the model's weight bytes, in MiB
//   peak_per_weight     the most heap bytes in use during the load (above
//                       what was in use before it), per weight byte; the
//                       file's weights must be read once, so 1 is the floor
//                       (goal at most 1.1 without fake quantisation)
//   fake_quantized      1 when every filter carries fake quantisation
//                       parameters, which the compilation applies to a
//                       private copy of the filter (about 2 expected)
// BM_ModelLoad/<convolutions>/<fake quantised>.

// First: the counting allocator defines the malloc family before any
// header declares it.
#include "AllocationCounter.h"
#include "SessionBench.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
#include "DNN/KvDnnInference.h"
#include "DNN/KvDnnModel.h"

namespace {

using namespace kova;
using namespace kova::dnn;

constexpr int kChannels = 256;
constexpr int kSize = 8;

bool RegisterReference(DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind& floatLayout, bool&) {
    DnnFpKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, TensorLayoutKindNCHW, float>::Register(device);
    floatLayout = TensorLayoutKindNCHW;
    return true;
}

int AddTensor(DnnModel& m, const std::string& name) {
    DnnReadWriteOperand t;
    t.name = name;
    t.tensorParams.dataKind = StorageDataKindFloat32;
    t.tensorParams.logicShape = DnnSizeLimitedArray<int, 8>{1, kChannels, kSize, kSize};
    return m.AddOperand(t);
}

int AddWeight(DnnModel& m, const std::string& name, DnnSizeLimitedArray<int, 8> shape, bool fakeQuantized) {
    DnnReadOnlyOperand w;
    w.name = name;
    w.tensorParams.dataKind = StorageDataKindFloat32;
    w.tensorParams.logicShape = shape;
    const size_t count = static_cast<size_t>(w.tensorParams.ElementCount());
    w.data.Create(count * sizeof(float), 64);
    float* values = static_cast<float*>(w.data.Data());
    for (size_t i = 0; i < count; ++i) values[i] = static_cast<float>(i % 17) * 0.01f - 0.08f;
    if (fakeQuantized) {
        DnnQuantParams& q = w.tensorParams.quantParams;
        w.tensorParams.isQuantized = 1;
        q.range.bitDepth = 8;
        q.range.fullRange = 1;
        q.numScaleAndZeroPoints = 1;
        q.scales.Create(sizeof(float), 64);
        q.zeroPoints.Create(1, 64);
        *static_cast<float*>(q.scales.Data()) = 0.001f;
        *static_cast<int8_t*>(q.zeroPoints.Data()) = 0;
    }
    return m.AddOperand(w);
}

// x -> n convolutions 3x3 (padding 1) with bias -> y, all channel-first.
DnnModel ConvolutionChain(int n, bool fakeQuantized, uint64_t& weightBytes) {
    DnnModel m;
    m.name = "convolution-chain";
    int last = AddTensor(m, "x");
    for (int i = 0; i < n; ++i) {
        const std::string name = "conv" + std::to_string(i);
        const int w = AddWeight(m, name + ".w", {kChannels, kChannels, 3, 3}, fakeQuantized);
        const int b = AddWeight(m, name + ".b", {kChannels}, false);
        const int out = AddTensor(m, name);
        DnnOperator op;
        op.kind = OperatorKindConv2D;
        op.name = name;
        op.physcLayout = DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
        op.inLayouts = op.outLayouts = {op.physcLayout};
        op.inputs = {last};
        op.outputs = {out};
        op.weights = {w, b};
        DnnOpConv2DParams& p = op.params.Conv2DParams;
        p.filter2DParams.height = {3, PaddingKindExplicit, 1, 1, 1, 1};
        p.filter2DParams.width = {3, PaddingKindExplicit, 1, 1, 1, 1};
        p.inputC = kChannels;
        p.outputC = kChannels;
        p.groups = 1;
        p.hasBias = 1;
        m.AddOperator(op);
        last = out;
    }
    m.SetInputsAndOutputs({0}, {last});
    m.Link(false);
    m.DeducePhyscLayoutsForModelInputOutputs();
    weightBytes = 0;
    for (const DnnReadOnlyOperand& w : m.readOnlyOperands) weightBytes += w.data.Size();
    return m;
}

void BM_ModelLoad(benchmark::State& state) {
    kova_bench::SilentLogs silent;
    const bool fakeQuantized = state.range(1) != 0;
    uint64_t weightBytes = 0;
    const std::string path = "/tmp/kova_model_load_bench_" + std::to_string(getpid()) + ".kova";
    {
        const DnnModel model = ConvolutionChain(static_cast<int>(state.range(0)), fakeQuantized, weightBytes);
        if (!model.SaveBin(path.c_str())) {
            state.SkipWithError("cannot write the model file");
            return;
        }
    }
    long long peak = 0;
    for (auto _ : state) {
        DnnInferenceModel model;
        const long long before = kova_bench::BytesInUse();
        kova_bench::ResetPeakBytes();
        const Status status =
            model.CreateFromFile(path, DnnInferenceOptions(), {}, nullptr, RegisterReference, nullptr, nullptr);
        peak = kova_bench::PeakBytes() - before;
        if (!status.IsOk()) {
            state.SkipWithError("the model does not load");
            break;
        }
    }
    std::remove(path.c_str());
    state.counters["weight_mib"] = static_cast<double>(weightBytes) / (1 << 20);
    state.counters["peak_per_weight"] = static_cast<double>(peak) / static_cast<double>(weightBytes);
    state.counters["fake_quantized"] = fakeQuantized ? 1 : 0;
}
BENCHMARK(BM_ModelLoad)->Args({8, 0})->Args({8, 1})->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
