// The LSTM cell on a bidirectional speech-model layer (T 80, I 256, H 128,
// Sigmoid and Tanh), batch 1 and 16, on 1 and 4 threads: GFLOP/s of the
// whole cell (input projection plus recurrence products; the gate arithmetic
// is not counted) and the share of the measured 128-bit FMA peak, for the
// fast routine, the generic routine and the fp16 front. At batch 1 the
// recurrence is matrix-vector work.

#include <benchmark/benchmark.h>

#include <vector>

#include "../ArmPPBench.h"
#include "ArmRNNBenchData.h"
#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmRNN/Impl/FP32/LSTM.h"
#include "PP/ArmPP/ArmRNN/UArmRNNLSTM_f.h"
#include "PP/ArmPP/ArmRNN/UArmRNNLSTM_h.h"

namespace kova {
namespace {

constexpr int kT = bench::kRnnT, kI = bench::kRnnI, kH = bench::kRnnH, kD = bench::kRnnD;

// The layer of this cell.
bench::ArmRNNLayer Layer() {
    return bench::ArmRNNLayer(4, 4, {13, 17, 17, 13, 17, 17});
}

// Arguments: batch, threads, routine (0 fast, 1 generic).
void Lstm(benchmark::State& state) {
    const int B = int(state.range(0)), threads = int(state.range(1));
    const bool generic = state.range(2) != 0;
    bench::BenchContexts contexts(threads);
    const bench::ArmRNNLayer layer = Layer();
    uarm::ArmRNNLSTM<float> cell;
    if (!cell.Create(contexts.creation, B, kT, layer.kinds.data(), layer.alphas.data(), layer.betas.data(),
                     layer.W.data(), layer.R.data(), layer.bias.data(), nullptr, false, false, 0.f, 2, kH, kI, 1)) {
        state.SkipWithError("Create failed");
        return;
    }
    if (generic) cell.GetImplementation()->UseGenericRoutine();
    const std::vector<float> X = bench::ArmRNNRandomFloats(size_t(kT) * B * kI, 4, 1.f);
    std::vector<float> Y(size_t(kT) * kD * B * kH), Yh(size_t(kD) * B * kH), Yc(size_t(kD) * B * kH);
    for (auto _ : state) {
        cell.Execute(contexts.execution, kT, B, nullptr, nullptr, nullptr, Y.data(), Yh.data(), Yc.data(), X.data());
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, bench::ArmRNNCellFlops(B, 4), threads);
}

// Arguments: batch, threads.
void LstmHalf(benchmark::State& state) {
    using Half = KvFloat::Float16;
    const int B = int(state.range(0)), threads = int(state.range(1));
    bench::BenchContexts contexts(threads);
    const bench::ArmRNNLayer layer = Layer();
    const std::vector<Half> alphas = bench::ArmRNNHalves(layer.alphas), betas = bench::ArmRNNHalves(layer.betas),
                            W = bench::ArmRNNHalves(layer.W), R = bench::ArmRNNHalves(layer.R),
                            bias = bench::ArmRNNHalves(layer.bias);
    uarm::ArmRNNLSTM<Half> cell;
    if (!cell.Create(contexts.creation, B, kT, layer.kinds.data(), alphas.data(), betas.data(), W.data(), R.data(),
                     bias.data(), nullptr, false, false, Half(0.f), 2, kH, kI, 1)) {
        state.SkipWithError("Create failed");
        return;
    }
    const std::vector<Half> X = bench::ArmRNNHalves(bench::ArmRNNRandomFloats(size_t(kT) * B * kI, 4, 1.f));
    std::vector<Half> Y(size_t(kT) * kD * B * kH), Yh(size_t(kD) * B * kH), Yc(size_t(kD) * B * kH);
    for (auto _ : state) {
        cell.Execute(contexts.execution, kT, B, nullptr, nullptr, nullptr, Y.data(), Yh.data(), Yc.data(), X.data());
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, bench::ArmRNNCellFlops(B, 4), threads);
}

BENCHMARK(Lstm)->Apply([](benchmark::internal::Benchmark* b) { bench::ArmRNNCases(b, true, 1); });
BENCHMARK(Lstm)->Apply([](benchmark::internal::Benchmark* b) { bench::ArmRNNCases(b, true, 4); });
BENCHMARK(LstmHalf)->Apply([](benchmark::internal::Benchmark* b) { bench::ArmRNNCases(b, false, 1); });
BENCHMARK(LstmHalf)->Apply([](benchmark::internal::Benchmark* b) { bench::ArmRNNCases(b, false, 4); });

} // namespace
} // namespace kova
