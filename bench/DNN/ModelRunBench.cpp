// A small CNN at 1x3x224x224, stored channel-first and compiled for the
// reference fp32 channel-last kernels (the compilation converts the layouts),
// run through DnnInferenceModel / DnnInferenceSession as the public interface
// does: Conv 3->16 (3x3, stride 2) + BatchNorm + ReLU, MaxPool 2x2,
// Conv 16->32 (3x3) + Clip 0..6, GlobalAvgPool, FullyConnected 32->10,
// Softmax; and the demo's super-resolution net (BenchModels.h) on the
// reference channel-first kernels. Argument: the thread count.
//
// Counters:
//   Time (column)      wall time of one steady-state Run, in ms
//   planned_bytes      bytes of the activation pools the memory planner laid
//                      out for the compiled model
//   sum_tensor_bytes   the sum of every activation tensor of the compiled
//                      model (what an unplanned run would hold)
//   peak_live_bytes    the largest set of tensors alive at once along the
//                      execution order (producer to last consumer; model
//                      inputs and outputs live throughout)
//   planned_vs_peak    planned_bytes / peak_live_bytes (goal <= 1.1)
//   allocs_per_run     heap allocations of one steady-state Run (goal 0)
// The label names the operators whose kernels allocate during a steady-state
// run, with allocations per run.

// First: the counting allocator defines the malloc family before any
// header declares it.
#include "AllocationCounter.h"
#include "BenchModels.h"
#include "SessionBench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
#include "DNN/KvDnnExecuteHook.h"
#include "DNN/KvDnnExecution.h"
#include "DNN/KvDnnInference.h"
#include "DNN/KvDnnKernel.h"
#include "Foundation/KvDevice.h"
#include "Foundation/KvLogging.h"

namespace {

using namespace kova;
using namespace kova::dnn;
using kova_bench::ModelBuilder;
using kova_bench::SuperResNet;

bool RegisterReferenceNhwc(DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind& floatLayout, bool&) {
    DnnFpKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, TensorLayoutKindNHWC, float>::Register(device);
    floatLayout = TensorLayoutKindNHWC;
    return true;
}

bool RegisterReferenceNchw(DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind& floatLayout, bool&) {
    DnnFpKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, TensorLayoutKindNCHW, float>::Register(device);
    floatLayout = TensorLayoutKindNCHW;
    return true;
}

class SmallCnn : public ModelBuilder {
public:
    SmallCnn() {
        std::mt19937 rng(224);
        const int image = Tensor("image", {1, 3, 224, 224});
        const int conv1 = Tensor("conv1", {1, 16, 112, 112});
        const int bn = Tensor("bn", {1, 16, 112, 112});
        const int relu = Tensor("relu", {1, 16, 112, 112});
        const int pool = Tensor("pool", {1, 16, 56, 56});
        const int conv2 = Tensor("conv2", {1, 32, 56, 56});
        const int gap = Tensor("gap", {1, 32, 1, 1});
        const int logits = Tensor("logits", {1, 10});
        const int probabilities = Tensor("probabilities", {1, 10});

        DnnOperator& c1 = Op(OperatorKindConv2D, "conv1", {image}, {conv1},
                             {Weight("conv1.w", {16, 3, 3, 3}, 0.3f, rng), Weight("conv1.b", {16}, 0.1f, rng)});
        SetConv(c1.params.Conv2DParams, 3, 16, 3, 2, 1, {ActivationKindNone, 0.f, 0.f});
        DnnOperator& b = Op(OperatorKindBatchNorm, "bn", {conv1}, {bn},
                            {Weight("bn.scale", {16}, 1.0f, rng, 1.0f), Weight("bn.bias", {16}, 0.2f, rng),
                             Weight("bn.mean", {16}, 0.2f, rng), Weight("bn.var", {16}, 0.5f, rng, 1.0f)});
        b.params.BatchNormParams = {};
        b.params.BatchNormParams.axis = 1;
        b.params.BatchNormParams.useGlobalStats = 1;
        b.params.BatchNormParams.eps = 1e-5f;
        Op(OperatorKindActivation, "relu", {bn}, {relu}).params.ActivationParams.activationKind = ActivationKindReLU;
        DnnOpPooling2DParams& pp = Op(OperatorKindPooling2D, "pool", {relu}, {pool}).params.Pooling2DParams;
        pp.filter2DParams.height = {2, PaddingKindExplicit, 0, 0, 2, 1};
        pp.filter2DParams.width = {2, PaddingKindExplicit, 0, 0, 2, 1};
        pp.poolingKind = PoolingKindMax;
        DnnOperator& c2 = Op(OperatorKindConv2D, "conv2", {pool}, {conv2},
                             {Weight("conv2.w", {32, 16, 3, 3}, 0.1f, rng), Weight("conv2.b", {32}, 0.1f, rng)});
        SetConv(c2.params.Conv2DParams, 16, 32, 3, 1, 1, {ActivationKindClip, 0.f, 6.f});
        Op(OperatorKindGlobalPooling, "gap", {conv2}, {gap}).params.GlobalPoolingParams.poolingKind = PoolingKindAvg;
        DnnOperator& fc = Op(OperatorKindFullyConnected, "fc", {gap}, {logits},
                             {Weight("fc.w", {32, 10}, 0.5f, rng), Weight("fc.b", {10}, 0.1f, rng)});
        Place(fc, TensorLayoutKindNoLayout);
        fc.params.FullyConnectedParams = {};
        fc.params.FullyConnectedParams.numInputs = 32;
        fc.params.FullyConnectedParams.numOutputs = 10;
        fc.params.FullyConnectedParams.axis = 1;
        fc.params.FullyConnectedParams.hasBias = 1;
        DnnOperator& sm = Op(OperatorKindSoftmax, "softmax", {logits}, {probabilities});
        Place(sm, TensorLayoutKindNoLayout);
        sm.params.SoftmaxParams.axis = 1;
        sm.params.SoftmaxParams.beta = 1.0f;
        model.SetInputsAndOutputs({image}, {probabilities});
        model.Link(false);
        model.DeducePhyscLayoutsForModelInputOutputs();
    }
};

int64_t OperandBytes(const DnnReadWriteOperand& operand) {
    const int64_t count = operand.tensorParams.ElementCount();
    const int size = StorageDataKindInfo::GetElementSize(operand.tensorParams.dataKind);
    return count > 0 ? count * size : 0;
}

// The planned pools, the sum of the tensors and the largest live set.
struct MemoryFigures {
    int64_t planned = 0, sum = 0, peak = 0;
};

MemoryFigures Measure(const DnnCompilation& compilation) {
    MemoryFigures f;
    for (const auto& pool : compilation.GetWorkMemoryPlan().poolDescs) f.planned += static_cast<int64_t>(pool.size);
    const DnnModel& m = compilation.Model();
    const std::vector<int>& order = compilation.ExecutionOrder();
    const int steps = static_cast<int>(order.size());
    std::vector<int> stepOf(m.operators.size(), -1);
    for (int s = 0; s < steps; ++s) stepOf[static_cast<size_t>(order[static_cast<size_t>(s)])] = s;
    std::vector<int64_t> live(static_cast<size_t>(steps) + 1, 0);
    for (size_t i = 0; i < m.readWriteOperands.size(); ++i) {
        const DnnReadWriteOperand& t = m.readWriteOperands[i];
        const int64_t bytes = OperandBytes(t);
        f.sum += bytes;
        const bool isInput = std::find(m.inputs.begin(), m.inputs.end(), static_cast<int>(i)) != m.inputs.end();
        const bool isOutput = std::find(m.outputs.begin(), m.outputs.end(), static_cast<int>(i)) != m.outputs.end();
        int first = isInput || t.producer < 0 ? 0 : stepOf[static_cast<size_t>(t.producer)];
        int last = isOutput ? steps - 1 : first;
        for (int consumer : t.consumers) last = std::max(last, stepOf[static_cast<size_t>(consumer)]);
        if (first < 0) continue;
        for (int s = first; s <= last; ++s) live[static_cast<size_t>(s)] += bytes;
    }
    f.peak = *std::max_element(live.begin(), live.end());
    return f;
}

// Compiles `built` for `kernels`, runs it once, then times steady-state runs
// with `input` as the model input `inputName`; `outputName` must come back
// with `outputCount` elements.
void RunModel(benchmark::State& state, const DnnModel& built, DnnKernelRegistrar kernels, const char* inputName,
              const CPUTensor& input, const char* outputName, int64_t outputCount) {
    kova_bench::SilentLogs silent;
    DnnInferenceOptions options;
    options.threadCount = static_cast<int32_t>(state.range(0));
    options.precisionLevel = 4;
    DnnInferenceModel model;
    DnnInferenceSession session;
    if (!model.Create(built, options, nullptr, kernels, nullptr, nullptr).IsOk() || !session.Create(model).IsOk()) {
        state.SkipWithError("model or session could not be made");
        return;
    }
    const std::map<std::string, CPUTensor> inputs = {{inputName, input}};
    std::map<std::string, CPUTensor> outputs;
    if (!session.Run(inputs, outputs, false).IsOk() || outputs.count(outputName) == 0 ||
        outputs.at(outputName).ElementCount() != outputCount) {
        state.SkipWithError("the first run failed");
        return;
    }

    const MemoryFigures memory = Measure(model.GetImpl()->mCompilation);
    // Which kernels allocate: one execution of the same compilation with a
    // counting hook, after a warm-up run.
    std::string label;
    {
        DnnExecution execution;
        kova_bench::AllocationsPerKernel hook;
        if (execution.Create(model.GetImpl()->mCompilation, DnnExecutionOptions(), KvMemory::MtWorkspaceAllocator())
                .IsOk() &&
            execution.Workspace().ShareInputTensor(static_cast<uint64_t>(execution.InputOperands()[0]), input) &&
            execution.Start(true, DnnExecuteHook::NoHook()).IsOk()) {
            const int runs = 3;
            for (int r = 0; r < runs; ++r) execution.Start(true, hook);
            std::ostringstream s;
            for (const auto& entry : hook.mByOperator)
                s << (s.tellp() > 0 ? " " : "") << entry.first << ":" << double(entry.second) / runs;
            label = s.str().empty() ? "no kernel allocates" : "allocating kernels " + s.str();
        }
    }

    kova_bench::RunCountingAllocations(state, session, inputs, outputs);
    state.counters["planned_bytes"] = static_cast<double>(memory.planned);
    state.counters["sum_tensor_bytes"] = static_cast<double>(memory.sum);
    state.counters["peak_live_bytes"] = static_cast<double>(memory.peak);
    state.counters["planned_vs_peak"] = memory.peak > 0 ? double(memory.planned) / double(memory.peak) : 0.0;
    state.SetLabel(label);
}

void BM_SmallCnnRun(benchmark::State& state) {
    const SmallCnn cnn;
    CPUTensor image;
    image.Create(KvDevice::CPUDevice::DefaultDevice(), TensorShape{1, 3, 224, 224}, StorageDataKindFloat32);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    for (int64_t i = 0; i < image.ElementCount(); ++i) image.DataAs<float>()[i] = u(rng);
    RunModel(state, cnn.model, RegisterReferenceNhwc, "image", image, "probabilities", 10);
}
BENCHMARK(BM_SmallCnnRun)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SuperResRun(benchmark::State& state) {
    const SuperResNet net;
    CPUTensor image;
    image.Create(KvDevice::CPUDevice::DefaultDevice(), TensorShape{1, 1, 64, 64}, StorageDataKindUInt8);
    std::mt19937 rng(5);
    for (int64_t i = 0; i < image.ElementCount(); ++i) image.DataAs<uint8_t>()[i] = static_cast<uint8_t>(rng());
    RunModel(state, net.model, RegisterReferenceNchw, "image", image, "upscaled", 256 * 256);
}
BENCHMARK(BM_SuperResRun)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
