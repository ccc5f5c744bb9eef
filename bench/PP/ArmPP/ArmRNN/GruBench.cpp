// The GRU cell on a speech-model layer (T 80, I 256, H 128, bidirectional,
// reset gate before the product, Sigmoid and Tanh), batch 1 and 16:
// GFLOP/s of the whole cell (input projection plus recurrence products; the
// gate arithmetic is not counted) and the share of the measured 128-bit FMA
// peak, for the fast routine, the generic routine and the fp16 front. The
// input projection alone is measured beside it, so that its share of the
// cell's time can be read off (at batch 1 the recurrence is matrix-vector
// work).

#include <benchmark/benchmark.h>

#include <vector>

#include "../ArmPPBench.h"
#include "ArmRNNBenchData.h"
#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"
#include "PP/ArmPP/ArmRNN/Impl/FP32/GRU.h"
#include "PP/ArmPP/ArmRNN/UArmRNNGRU_f.h"
#include "PP/ArmPP/ArmRNN/UArmRNNGRU_h.h"

namespace kova {
namespace {

constexpr int kT = bench::kRnnT, kI = bench::kRnnI, kH = bench::kRnnH, kD = bench::kRnnD;

// The layer of this cell.
bench::ArmRNNLayer Layer() {
    return bench::ArmRNNLayer(3, 6, {13, 17, 13, 17});
}

// Arguments: batch, threads, routine (0 fast, 1 generic).
void Gru(benchmark::State& state) {
    const int B = int(state.range(0)), threads = int(state.range(1));
    const bool generic = state.range(2) != 0;
    bench::BenchContexts contexts(threads);
    const bench::ArmRNNLayer layer = Layer();
    uarm::ArmRNNGRU<float> cell;
    if (!cell.Create(contexts.creation, B, kT, layer.kinds.data(), layer.alphas.data(), layer.betas.data(),
                     layer.W.data(), layer.R.data(), layer.bias.data(), false, false, 0.f, 2, kH, kI, 1)) {
        state.SkipWithError("Create failed");
        return;
    }
    if (generic) cell.GetImplementation()->UseGenericRoutine();
    const std::vector<float> X = bench::ArmRNNRandomFloats(size_t(kT) * B * kI, 4, 1.f);
    std::vector<float> Y(size_t(kT) * kD * B * kH), Yh(size_t(kD) * B * kH);
    for (auto _ : state) {
        cell.Execute(contexts.execution, kT, B, nullptr, nullptr, Y.data(), Yh.data(), X.data());
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, bench::ArmRNNCellFlops(B, 3), threads);
}

// Arguments: batch, threads.
void GruHalf(benchmark::State& state) {
    using Half = KvFloat::Float16;
    const int B = int(state.range(0)), threads = int(state.range(1));
    bench::BenchContexts contexts(threads);
    const bench::ArmRNNLayer layer = Layer();
    const std::vector<Half> alphas = bench::ArmRNNHalves(layer.alphas), betas = bench::ArmRNNHalves(layer.betas),
                            W = bench::ArmRNNHalves(layer.W), R = bench::ArmRNNHalves(layer.R),
                            bias = bench::ArmRNNHalves(layer.bias);
    uarm::ArmRNNGRU<Half> cell;
    if (!cell.Create(contexts.creation, B, kT, layer.kinds.data(), alphas.data(), betas.data(), W.data(), R.data(),
                     bias.data(), false, false, Half(0.f), 2, kH, kI, 1)) {
        state.SkipWithError("Create failed");
        return;
    }
    const std::vector<Half> X = bench::ArmRNNHalves(bench::ArmRNNRandomFloats(size_t(kT) * B * kI, 4, 1.f));
    std::vector<Half> Y(size_t(kT) * kD * B * kH), Yh(size_t(kD) * B * kH);
    for (auto _ : state) {
        cell.Execute(contexts.execution, kT, B, nullptr, nullptr, Y.data(), Yh.data(), X.data());
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, bench::ArmRNNCellFlops(B, 3), threads);
}

// The cell's input projection alone: (T B) x I times I x (D 3H), with bias.
// Arguments: batch, threads.
void GruInputProjection(benchmark::State& state) {
    const int B = int(state.range(0)), threads = int(state.range(1));
    bench::BenchContexts contexts(threads);
    const int N = kD * 3 * kH, M = kT * B;
    const std::vector<float> packedW = bench::ArmRNNRandomFloats(size_t(kI) * N, 1, 0.06f),
                             bias = bench::ArmRNNRandomFloats(N, 3, 0.1f);
    const std::vector<float> X = bench::ArmRNNRandomFloats(size_t(M) * kI, 4, 1.f);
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

BENCHMARK(Gru)->Apply([](benchmark::internal::Benchmark* b) { bench::ArmRNNCases(b, true, 1); });
BENCHMARK(Gru)->Apply([](benchmark::internal::Benchmark* b) { bench::ArmRNNCases(b, true, 4); });
BENCHMARK(GruHalf)->Apply([](benchmark::internal::Benchmark* b) { bench::ArmRNNCases(b, false, 1); });
BENCHMARK(GruHalf)->Apply([](benchmark::internal::Benchmark* b) { bench::ArmRNNCases(b, false, 4); });
BENCHMARK(GruInputProjection)->Apply([](benchmark::internal::Benchmark* b) { bench::ArmRNNCases(b, false, 1); });
BENCHMARK(GruInputProjection)->Apply([](benchmark::internal::Benchmark* b) { bench::ArmRNNCases(b, false, 4); });

} // namespace
} // namespace kova
