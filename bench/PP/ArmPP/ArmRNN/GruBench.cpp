// The GRU cell on a speech-model layer (T 80, I 256, H 128, bidirectional,
// reset gate before the product, Sigmoid and Tanh), batch 1 and 16:
// GFLOP/s of the whole cell (input projection plus recurrence products; the
// gate arithmetic is not counted) and the share of the measured 128-bit FMA
// peak, for the fast routine, the generic routine and the fp16 front. The
// input projection alone is measured beside it, so that its share of the
// cell's time can be read off (at batch 1 the recurrence is matrix-vector
// work).

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "../ArmPPBench.h"
#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"
#include "PP/ArmPP/ArmRNN/Impl/FP32/GRU.h"
#include "PP/ArmPP/ArmRNN/UArmRNNGRU_f.h"
#include "PP/ArmPP/ArmRNN/UArmRNNGRU_h.h"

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
    return 2.0 * kT * B * kD * 3.0 * kH * (double(kI) + double(kH));
}

struct Layer {
    std::vector<int> kinds = {13, 17, 13, 17};
    std::vector<float> alphas = std::vector<float>(4, 1.f), betas = std::vector<float>(4, 1.f);
    std::vector<float> W = RandomFloats(size_t(kD) * 3 * kH * kI, 1, 0.06f);
    std::vector<float> R = RandomFloats(size_t(kD) * 3 * kH * kH, 2, 0.08f);
    std::vector<float> bias = RandomFloats(size_t(kD) * 6 * kH, 3, 0.1f);
};

// Arguments: batch, threads, routine (0 fast, 1 generic).
void Gru(benchmark::State& state) {
    const int B = int(state.range(0)), threads = int(state.range(1));
    const bool generic = state.range(2) != 0;
    bench::BenchContexts contexts(threads);
    const Layer layer;
    uarm::ArmRNNGRU<float> cell;
    if (!cell.Create(contexts.creation, B, kT, layer.kinds.data(), layer.alphas.data(), layer.betas.data(),
                     layer.W.data(), layer.R.data(), layer.bias.data(), false, false, 0.f, 2, kH, kI, 1)) {
        state.SkipWithError("Create failed");
        return;
    }
    if (generic) cell.GetImplementation()->UseGenericRoutine();
    const std::vector<float> X = RandomFloats(size_t(kT) * B * kI, 4, 1.f);
    std::vector<float> Y(size_t(kT) * kD * B * kH), Yh(size_t(kD) * B * kH);
    for (auto _ : state) {
        cell.Execute(contexts.execution, kT, B, nullptr, nullptr, Y.data(), Yh.data(), X.data());
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, CellFlops(B), threads);
}

// Arguments: batch, threads.
void GruHalf(benchmark::State& state) {
    using Half = KvFloat::Float16;
    const int B = int(state.range(0)), threads = int(state.range(1));
    bench::BenchContexts contexts(threads);
    const Layer layer;
    auto halves = [](const std::vector<float>& v) { return std::vector<Half>(v.begin(), v.end()); };
    const std::vector<Half> alphas = halves(layer.alphas), betas = halves(layer.betas), W = halves(layer.W),
                            R = halves(layer.R), bias = halves(layer.bias);
    uarm::ArmRNNGRU<Half> cell;
    if (!cell.Create(contexts.creation, B, kT, layer.kinds.data(), alphas.data(), betas.data(), W.data(), R.data(),
                     bias.data(), false, false, Half(0.f), 2, kH, kI, 1)) {
        state.SkipWithError("Create failed");
        return;
    }
    const std::vector<Half> X = halves(RandomFloats(size_t(kT) * B * kI, 4, 1.f));
    std::vector<Half> Y(size_t(kT) * kD * B * kH), Yh(size_t(kD) * B * kH);
    for (auto _ : state) {
        cell.Execute(contexts.execution, kT, B, nullptr, nullptr, Y.data(), Yh.data(), X.data());
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, CellFlops(B), threads);
}

// The cell's input projection alone: (T B) x I times I x (D 3H), with bias.
// Arguments: batch, threads.
void GruInputProjection(benchmark::State& state) {
    const int B = int(state.range(0)), threads = int(state.range(1));
    bench::BenchContexts contexts(threads);
    const int N = kD * 3 * kH, M = kT * B;
    const std::vector<float> packedW = RandomFloats(size_t(kI) * N, 1, 0.06f), bias = RandomFloats(N, 3, 0.1f);
    const std::vector<float> X = RandomFloats(size_t(M) * kI, 4, 1.f);
    std::vector<float> G(size_t(M) * N);
    uarm::ArmBLASGEMM<float, float> gemm;
    bool copied = true;
    if (!gemm.Create(contexts.creation, M, N, kI, false, false, packedW.data(), N, copied, true, bias.data(), 0, 0.f,
                     0.f, 0, nullptr, 1)) {
        state.SkipWithError("Create failed");
        return;
    }
    for (auto _ : state) {
        gemm.Execute(contexts.execution, M, X.data(), kI, G.data(), N);
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, 2.0 * M * N * kI, threads);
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

BENCHMARK(Gru)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, true, 1); });
BENCHMARK(Gru)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, true, 4); });
BENCHMARK(GruHalf)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, false, 1); });
BENCHMARK(GruHalf)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, false, 4); });
BENCHMARK(GruInputProjection)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, false, 1); });
BENCHMARK(GruInputProjection)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, false, 4); });

} // namespace
} // namespace kova
