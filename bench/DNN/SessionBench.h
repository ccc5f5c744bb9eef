#pragma once

// What the session benchmarks share: INFO lines of the compilation kept out
// of the figures, and the timed loop of steady-state runs with its heap
// allocations counted. Include after AllocationCounter.h.

#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "DNN/KvDnnInference.h"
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

} // namespace kova_bench
