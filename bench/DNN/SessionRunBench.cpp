// The cost of running a session beyond the kernels themselves: chains of n
// one-element operators whose fixture kernel adds 1 and allocates nothing,
// run through DnnInferenceModel / DnnInferenceSession exactly as the public
// interface does (named input lent, named output shared back).
//
// Counters:
//   time_per_op       CPU time of one Run divided by the operator count
//                     (the loop's per-operator overhead; goal below 1 us)
//   allocs_per_run    heap allocations (malloc family and operator new)
//                     made by one steady-state Run (goal 0)
//   allocs_to_load    the same for loading, compiling and the first Run
//                     (shows that the counting allocator sees allocations)
// BM_SessionRun/1 gives the fixed cost of one Run.

// First: the counting allocator defines the malloc family before any
// header declares it.
#include "AllocationCounter.h"
#include "SessionBench.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "DNN/KvDnnInference.h"
#include "DNN/KvDnnKernel.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvDevice.h"
#include "Foundation/KvLogging.h"

namespace {

using namespace kova;
using namespace kova::dnn;

// out[0] = in[0] + 1 on one fp32 element.
class IncrementKernel : public DnnKernel<OperatorKindActivation, 0> {
public:
    bool Execute(DnnWorkspace& workspace) const override {
        const DnnOperator& op = Operator();
        const float* in = workspace.CpuTensorB(op.inputs[0]).DataAs<float>();
        float* out = workspace.CpuTensorB(op.outputs[0]).DataAs<float>();
        if (in == nullptr || out == nullptr) return false;
        out[0] = in[0] + 1.0f;
        return true;
    }
};

class CopyKernel : public DnnKernel<OperatorKindReLayout, 0> {
public:
    bool Execute(DnnWorkspace& workspace) const override {
        const DnnOperator& op = Operator();
        const float* in = workspace.CpuTensorB(op.inputs[0]).DataAs<float>();
        float* out = workspace.CpuTensorB(op.outputs[0]).DataAs<float>();
        if (in == nullptr || out == nullptr) return false;
        out[0] = in[0];
        return true;
    }
};

bool RegisterKernels(DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind&, bool&) {
    device.RegisterKernel<IncrementKernel>(DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindAny));
    device.RegisterKernel<CopyKernel>(DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindAny));
    device.RegisterKernel<CopyKernel>(DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindAny));
    return true;
}

int AddOperand(DnnModel& model, const std::string& name) {
    DnnReadWriteOperand t;
    t.name = name;
    t.tensorParams.dataKind = StorageDataKindFloat32;
    t.tensorParams.logicShape = DnnSizeLimitedArray<int, 8>{1, 1, 1, 1};
    return model.AddOperand(t);
}

DnnModel Chain(int n) {
    DnnModel model;
    const int in = AddOperand(model, "in");
    int prev = in;
    for (int i = 0; i < n; ++i) {
        const int next = AddOperand(model, i + 1 == n ? std::string("out") : "t" + std::to_string(i));
        DnnOperator op;
        op.kind = OperatorKindActivation;
        op.name = "op" + std::to_string(i);
        op.inputs = {prev};
        op.outputs = {next};
        op.physcLayout = DnnPhyscLayout(TensorLayoutKindNCHW, 0, StorageDataKindFloat32);
        model.operators.push_back(op);
        prev = next;
    }
    model.SetInputsAndOutputs({in}, {prev});
    model.Link(false);
    return model;
}

void BM_SessionRun(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    kova_bench::SilentLogs silent;
    const long long atStart = kova_bench::AllocationCount();
    DnnInferenceModel model;
    DnnInferenceSession session;
    if (!model.Create(Chain(n), DnnInferenceOptions(), nullptr, RegisterKernels, nullptr, nullptr).IsOk() ||
        !session.Create(model).IsOk()) {
        state.SkipWithError("model or session could not be made");
        return;
    }
    CPUTensor input;
    input.Create(KvDevice::CPUDevice::DefaultDevice(), TensorShape{1, 1, 1, 1}, StorageDataKindFloat32);
    input.DataAs<float>()[0] = 0.0f;
    const std::map<std::string, CPUTensor> inputs = {{"in", input}};
    std::map<std::string, CPUTensor> outputs;
    // Warm-up: the first run lays the workspace out.
    if (!session.Run(inputs, outputs, false).IsOk() || outputs.at("out").DataAs<float>()[0] != static_cast<float>(n)) {
        state.SkipWithError("wrong result");
        return;
    }

    // Set before counting: inserting the counter allocates.
    state.counters["allocs_to_load"] = static_cast<double>(kova_bench::AllocationCount() - atStart);
    kova_bench::RunCountingAllocations(state, session, inputs, outputs);
    state.counters["time_per_op"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SessionRun)->Arg(1)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace
