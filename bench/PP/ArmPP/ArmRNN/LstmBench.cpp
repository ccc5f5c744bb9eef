// The LSTM cell on a bidirectional speech-model layer (T 80, I 256, H 128,
// Sigmoid and Tanh), batch 1 and 16, on 1 and 4 threads: GFLOP/s of the
// whole cell (input projection plus recurrence products; the gate arithmetic
// is not counted) and the share of the measured 128-bit FMA peak, for the
// fast routine, the generic routine and the fp16 front. At batch 1 the
// recurrence is matrix-vector work.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "../ArmPPBench.h"
#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmRNN/Impl/FP32/LSTM.h"
#include "PP/ArmPP/ArmRNN/UArmRNNLSTM_f.h"
#include "PP/ArmPP/ArmRNN/UArmRNNLSTM_h.h"

namespace kova {
namespace {

constexpr int kT = 80, kI = 256, kH = 128, kD = 2;

std::vector<float> RandomFloats(size_t n, uint32_t seed, float scale) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-scale, scale);
    std::vector<float> v(n);
    for (float& e : v) e = dist(rng);
    return v;
}

double CellFlops(int B) {
    return 2.0 * kT * B * kD * 4.0 * kH * (double(kI) + double(kH));
}

struct Layer {
    std::vector<int> kinds = {13, 17, 17, 13, 17, 17};
    std::vector<float> alphas = std::vector<float>(6, 1.f), betas = std::vector<float>(6, 1.f);
    std::vector<float> W = RandomFloats(size_t(kD) * 4 * kH * kI, 1, 0.06f);
    std::vector<float> R = RandomFloats(size_t(kD) * 4 * kH * kH, 2, 0.08f);
    std::vector<float> bias = RandomFloats(size_t(kD) * 4 * kH, 3, 0.1f);
};

// Arguments: batch, threads, routine (0 fast, 1 generic).
void Lstm(benchmark::State& state) {
    const int B = int(state.range(0)), threads = int(state.range(1));
    const bool generic = state.range(2) != 0;
    bench::BenchContexts contexts(threads);
    const Layer layer;
    uarm::ArmRNNLSTM<float> cell;
    if (!cell.Create(contexts.creation, B, kT, layer.kinds.data(), layer.alphas.data(), layer.betas.data(),
                     layer.W.data(), layer.R.data(), layer.bias.data(), nullptr, false, false, 0.f, 2, kH, kI, 1)) {
        state.SkipWithError("Create failed");
        return;
    }
    if (generic) cell.GetImplementation()->UseGenericRoutine();
    const std::vector<float> X = RandomFloats(size_t(kT) * B * kI, 4, 1.f);
    std::vector<float> Y(size_t(kT) * kD * B * kH), Yh(size_t(kD) * B * kH), Yc(size_t(kD) * B * kH);
    for (auto _ : state) {
        cell.Execute(contexts.execution, kT, B, nullptr, nullptr, nullptr, Y.data(), Yh.data(), Yc.data(), X.data());
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, CellFlops(B), threads);
}

// Arguments: batch, threads.
void LstmHalf(benchmark::State& state) {
    using Half = KvFloat::Float16;
    const int B = int(state.range(0)), threads = int(state.range(1));
    bench::BenchContexts contexts(threads);
    const Layer layer;
    auto halves = [](const std::vector<float>& v) { return std::vector<Half>(v.begin(), v.end()); };
    const std::vector<Half> alphas = halves(layer.alphas), betas = halves(layer.betas), W = halves(layer.W),
                            R = halves(layer.R), bias = halves(layer.bias);
    uarm::ArmRNNLSTM<Half> cell;
    if (!cell.Create(contexts.creation, B, kT, layer.kinds.data(), alphas.data(), betas.data(), W.data(), R.data(),
                     bias.data(), nullptr, false, false, Half(0.f), 2, kH, kI, 1)) {
        state.SkipWithError("Create failed");
        return;
    }
    const std::vector<Half> X = halves(RandomFloats(size_t(kT) * B * kI, 4, 1.f));
    std::vector<Half> Y(size_t(kT) * kD * B * kH), Yh(size_t(kD) * B * kH), Yc(size_t(kD) * B * kH);
    for (auto _ : state) {
        cell.Execute(contexts.execution, kT, B, nullptr, nullptr, nullptr, Y.data(), Yh.data(), Yc.data(), X.data());
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, CellFlops(B), threads);
}

// Single-threaded cases in CPU time (the machine may be shared), threaded
// ones in real time.
void Cases(benchmark::internal::Benchmark* b, bool routines, int threads) {
    b->ArgNames(routines ? std::vector<std::string>{"B", "threads", "generic"}
                         : std::vector<std::string>{"B", "threads"});
    for (int B : {1, 16}) {
        if (routines) {
            b->Args({B, threads, 0});
            b->Args({B, threads, 1});
        } else {
            b->Args({B, threads});
        }
    }
    if (threads > 1) b->UseRealTime();
}

BENCHMARK(Lstm)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, true, 1); });
BENCHMARK(Lstm)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, true, 4); });
BENCHMARK(LstmHalf)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, false, 1); });
BENCHMARK(LstmHalf)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, false, 4); });

} // namespace
} // namespace kova
