// The whole compilation of chain-with-skips graphs of n operators with
// fixture kernels: channel-blocked requirements (so layout conversions are
// inserted around the operators the device lacks there and merged again),
// one kernel per operator, and memory planning. Counters give the
// milliseconds of each phase as the compilation logs them (optimising,
// compiling, planning); going from 250 to 1,000 operators should cost about
// 4x in every phase.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "DNN/Device/CPU/Reference/DnnImplCPURef.h"
#include "DNN/KvDnnCompilation.h"
#include "DNN/KvDnnKernel.h"
#include "Foundation/KvLogging.h"

namespace {

using namespace kova;
using namespace kova::dnn;

template<int Kind>
class NopKernel : public DnnKernel<Kind, 0> {
public:
    bool Execute(DnnWorkspace&) const override { return true; }
};

// Adds up the " done in: <ms>ms" figures of the three phases.
class PhaseTimes : public KvLogging::Logger {
public:
    PhaseTimes() : Logger(KvLogging::LogSeverityInfo) {}
    void Write(const char* text, bool) override {
        const std::string line = text ? text : "";
        const size_t at = line.find(" done in: ");
        if (at == std::string::npos) return;
        const double ms = std::strtod(line.c_str() + at + 10, nullptr);
        if (line.find("optimizing") != std::string::npos) optimizing += ms;
        if (line.find("compiling") != std::string::npos) compiling += ms;
        if (line.find("planning") != std::string::npos) planning += ms;
    }
    void Flush() override {}
    double optimizing = 0, compiling = 0, planning = 0;
};

int AddTensor(DnnModel& m) {
    DnnReadWriteOperand t;
    t.name = "t" + std::to_string(m.readWriteOperands.size());
    t.tensorParams.dataKind = StorageDataKindFloat32;
    t.tensorParams.logicShape = DnnSizeLimitedArray<int, 8>{1, 16, 28, 28};
    m.readWriteOperands.push_back(t);
    return static_cast<int>(m.readWriteOperands.size()) - 1;
}

// n operators: activations, every third an element-wise sum with the operand
// two steps back, every fifth a Softmax (which has no blocked kernel).
DnnModel ChainWithSkips(int n) {
    DnnModel m;
    const int input = AddTensor(m);
    std::vector<int> produced = {input};
    for (int i = 0; i < n; ++i) {
        DnnOperator op;
        op.name = "op" + std::to_string(i);
        op.physcLayout = DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
        op.inLayouts = op.outLayouts = {DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, 0)};
        const int last = produced.back();
        if (i % 5 == 4) {
            op.kind = OperatorKindSoftmax;
            op.inputs = {last};
        } else if (i % 3 == 2 && produced.size() >= 3) {
            op.kind = OperatorKindElementWise;
            op.inputs = {last, produced[produced.size() - 3]};
        } else {
            op.kind = OperatorKindActivation;
            op.inputs = {last};
        }
        op.outputs = {AddTensor(m)};
        produced.push_back(op.outputs[0]);
        m.operators.push_back(op);
    }
    m.SetInputsAndOutputs({input}, {produced.back()});
    m.GraphRef().Link(false);
    return m;
}

void BM_Compile(benchmark::State& state) {
    DnnDevice<DnnDeviceKindCPU> device;
    device.SetCpuImpl(new DnnDeviceImplRef(device), DnnImplKindReference);
    device.GetCpuImpl()->Initialize();
    const DnnPhyscLayout blocked(TensorLayoutKindNCHWcB, DeviceKindCPU, StorageDataKindAny);
    const DnnPhyscLayout plain(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindAny);
    device.RegisterKernel<NopKernel<OperatorKindActivation>>(blocked);
    device.RegisterKernel<NopKernel<OperatorKindElementWise>>(blocked);
    device.RegisterKernel<NopKernel<OperatorKindSoftmax>>(plain);
    device.RegisterKernel<NopKernel<OperatorKindReLayout>>(DnnPhyscLayout(0, DeviceKindCPU, 0));

    const DnnModel model = ChainWithSkips(static_cast<int>(state.range(0)));
    const DnnLayoutRequirements requirements(DnnPhyscLayout(0, DeviceKindCPU, StorageDataKindFloat32), blocked,
                                             DnnPhyscLayout(TensorLayoutKindNHWCc4, DeviceKindCPU, 6), {});
    DnnCompilationOptions options;
    options.enableMemoryPlanning = true;
    DnnCompilation compilation(device);

    PhaseTimes times;
    KvLogging::SetLogger(KvLogging::LogSeverityInfo, &times);
    size_t operators = 0;
    for (auto _ : state) {
        const Status status = compilation.Create(model, requirements, options, KvMemory::MtWorkspaceAllocator());
        if (!status.IsOk()) {
            state.SkipWithError(status.FullDesc().c_str());
            break;
        }
        operators = compilation.Model().operators.size();
    }
    KvLogging::ResetLogger(KvLogging::LogSeverityInfo);
    const double runs = static_cast<double>(state.iterations());
    state.counters["optimize_ms"] = times.optimizing / runs;
    state.counters["compile_ms"] = times.compiling / runs;
    state.counters["plan_ms"] = times.planning / runs;
    state.counters["compiled_ops"] = static_cast<double>(operators);
}

BENCHMARK(BM_Compile)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
