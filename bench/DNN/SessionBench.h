#pragma once

// What the session benchmarks share: INFO lines of the compilation kept out
// of the figures, the timed loop of steady-state runs with its heap
// allocations counted, and the hook that names the kernels that allocate.
// Include after AllocationCounter.h.

#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "DNN/KvDnnExecuteHook.h"
#include "DNN/KvDnnInference.h"
#include "DNN/KvDnnKernel.h"
#include "Foundation/KvLogging.h"

namespace kova_bench {

// Drops every log line while it lives.
class SilentLogs : public kova::KvLogging::Logger {
public:
    SilentLogs() : Logger(kova::KvLogging::LogSeverityInfo) {
        kova::KvLogging::SetLogger(kova::KvLogging::LogSeverityInfo, this);
    }
    ~SilentLogs() override { kova::KvLogging::ResetLogger(kova::KvLogging::LogSeverityInfo); }
    SilentLogs(const SilentLogs&) = delete;
    SilentLogs& operator=(const SilentLogs&) = delete;
    void Write(const char*, bool) override {}
    void Flush() override {}
};

// One Run of `session` per benchmark iteration; sets the counter
// "allocs_per_run" (heap allocations of one run).
inline void RunCountingAllocations(benchmark::State& state, kova::dnn::DnnInferenceSession& session,
                                   const std::map<std::string, kova::CPUTensor>& inputs,
                                   std::map<std::string, kova::CPUTensor>& outputs) {
    const long long before = AllocationCount();
    for (auto _ : state) {
        session.Run(inputs, outputs, false);
        benchmark::DoNotOptimize(outputs);
    }
    const long long allocations = AllocationCount() - before;
    state.counters["allocs_per_run"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

// Heap allocations made inside each kernel's Execute, by operator kind and
// name ("#<index>" for an operator without a name).
class AllocationsPerKernel : public kova::dnn::DnnExecuteHook {
public:
    AllocationsPerKernel() { mEnabled = true; }
    bool BeforeExecute(kova::dnn::DnnKernelBase&, kova::dnn::DnnWorkspace&) override {
        mAtStart = AllocationCount();
        return true;
    }
    bool AfterExecute(kova::dnn::DnnKernelBase& kernel, kova::dnn::DnnWorkspace&) override {
        const long long made = AllocationCount() - mAtStart;
        const kova::dnn::DnnOperator& op = kernel.Operator();
        const std::string name = op.name.empty() ? "#" + std::to_string(kernel.OpIndex()) : op.name;
        if (made > 0) mByOperator[std::string(kova::dnn::GetOperatorName(op.kind)) + "(" + name + ")"] += made;
        return true;
    }
    std::map<std::string, long long> mByOperator;

private:
    long long mAtStart = 0;
};

} // namespace kova_bench
