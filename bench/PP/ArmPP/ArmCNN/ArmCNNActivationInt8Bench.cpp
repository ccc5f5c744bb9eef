// The int8 plain-layout activation and the channel-blocked fp32/fp16
// activation against memcpy of the same traffic: int8 ReLUN(0, 6), HSwish
// and Sigmoid (exact and approximate) over a 1x96x112x112 feature map; the
// channel-blocked Swish (exact and approximate) and ReLU over 1x32x112x112;
// on 1 and 4 threads. The fp16 channel-blocked cases force the FP16 bit on
// x86, where the NEON header runs half arithmetic as lane loops: those
// figures are recorded, not judged.

#include <random>
#include <vector>

#include "../ArmPPBench.h"
#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"

namespace {

using namespace kova;

constexpr int kMapElements = 96 * 112 * 112;
constexpr int kBlockedChannels = 32, kBlockedPositions = 112 * 112;

std::vector<float> RandomFloats(size_t n) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-6.f, 6.f);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

// Arguments: kind, exact, threads.
void ActivationInt8(benchmark::State& state) {
    const int kind = int(state.range(0)), exact = int(state.range(1)), threads = int(state.range(2));
    bench::BenchContexts contexts(threads);
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> dist(-128, 127);
    std::vector<signed char> src(kMapElements), dst(kMapElements);
    for (auto& q : src) q = static_cast<signed char>(dist(rng));
    const uarm::ArmPPQuantRange range = {8, false};
    const uarm::ArmPPAsymmQuantParam in = {0.05f, 3}, out = {0.03f, -5};
    uarm::ArmCNNActivation<signed char, 0> activation;
    if (!activation.Create(contexts.creation, 96 * 112, 112, range, in, range, out, kind, 0.f, 6.f, 0, nullptr,
                           exact)) {
        state.SkipWithError("refused");
        return;
    }
    for (auto _ : state) {
        activation.Execute(contexts.execution, 96 * 112, 112, 112, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 2.0 * kMapElements);
}

void ActivationNCScB(benchmark::State& state) {
    const int kind = int(state.range(0)), exact = int(state.range(1)), threads = int(state.range(2));
    bench::BenchContexts contexts(threads);
    const size_t n = size_t(kBlockedChannels) * kBlockedPositions;
    const std::vector<float> src = RandomFloats(n);
    std::vector<float> dst(n);
    uarm::ArmCNNActivation<float, 4> activation;
    activation.Create(contexts.creation, 1, kBlockedPositions, kBlockedChannels, 4, kind, 1.f, 0.f, 0, nullptr, exact);
    for (auto _ : state) {
        activation.Execute(contexts.execution, 1, kBlockedPositions, kBlockedChannels, 4, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 8.0 * double(n));
}

void ActivationNCScBHalf(benchmark::State& state) {
    const int kind = int(state.range(0)), exact = int(state.range(1)), threads = int(state.range(2));
    bench::BenchContexts contexts(threads);
    if (!bench::EnableHalfArithmetic(state, contexts.creation)) return;
    const size_t n = size_t(kBlockedChannels) * kBlockedPositions;
    const std::vector<float> values = RandomFloats(n);
    std::vector<KvFloat::Float16> src(n), dst(n);
    KvFloat::ConvertFloatToHalf(values.data(), src.data(), n);
    uarm::ArmCNNActivation<KvFloat::Float16, 4> activation;
    activation.Create(contexts.creation, 1, kBlockedPositions, kBlockedChannels, 8, kind, KvFloat::Float16(1.f),
                      KvFloat::Float16(0.f), 0, nullptr, exact);
    for (auto _ : state) {
        activation.Execute(contexts.execution, 1, kBlockedPositions, kBlockedChannels, 8, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 4.0 * double(n));
}

// Single-threaded cases are timed in CPU time, as the yardsticks are;
// threaded ones in wall time.
void Int8Cases(benchmark::internal::Benchmark* b, int threads) {
    b->ArgNames({"kind", "exact", "threads"});
    b->Args({11, 1, threads}); // ReLUN(0, 6)
    b->Args({6, 1, threads});  // HSwish
    b->Args({13, 1, threads}); // Sigmoid
    b->Args({13, 0, threads}); // approximate Sigmoid
    if (threads > 1) b->UseRealTime();
}

void BlockedCases(benchmark::internal::Benchmark* b, int threads) {
    b->ArgNames({"kind", "exact", "threads"});
    b->Args({10, 1, threads}); // ReLU
    b->Args({16, 1, threads}); // Swish
    b->Args({16, 0, threads}); // approximate Swish
    if (threads > 1) b->UseRealTime();
}

BENCHMARK(ActivationInt8)->Apply([](benchmark::internal::Benchmark* b) { Int8Cases(b, 1); });
BENCHMARK(ActivationInt8)->Apply([](benchmark::internal::Benchmark* b) { Int8Cases(b, 4); });
BENCHMARK(ActivationNCScB)->Apply([](benchmark::internal::Benchmark* b) { BlockedCases(b, 1); });
BENCHMARK(ActivationNCScB)->Apply([](benchmark::internal::Benchmark* b) { BlockedCases(b, 4); });
BENCHMARK(ActivationNCScBHalf)->Apply([](benchmark::internal::Benchmark* b) { BlockedCases(b, 1); });

} // namespace
