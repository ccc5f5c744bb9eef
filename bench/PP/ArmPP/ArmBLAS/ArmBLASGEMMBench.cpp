// fp32 blocked GEMM: GFLOP/s and share of the 128-bit FMA peak at 1 and 4
// threads, beside the tests' scalar fma loop and OpenBLAS for context.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "../ArmPPBench.h"
#include "BLAS/Device/CPU/BlasFuncsCpu.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"

namespace kova {
namespace {

struct Shape {
    int m, k, n;
};
// 512^3; an OCR detector's 1x1 convolutions; transformer projections.
const Shape kShapes[] = {{512, 512, 512}, {1600, 192, 192}, {400, 384, 384}, {25600, 32, 48},
                         {960, 240, 240}, {128, 768, 768},  {128, 768, 3072}};

std::vector<float> RandomData(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

// Arguments: shape index, threads.
void Gemm(benchmark::State& state) {
    const Shape s = kShapes[state.range(0)];
    const int threads = int(state.range(1));
    bench::BenchContexts contexts(threads);
    const auto a = RandomData(size_t(s.m) * s.k, 1), b = RandomData(size_t(s.k) * s.n, 2),
               bias = RandomData(size_t(s.n), 3);
    std::vector<float> c(size_t(s.m) * s.n);
    std::unique_ptr<uarm::fp32::IImplArmBLASGEMM> gemm;
    if (threads > 1)
        gemm = std::make_unique<uarm::fp32::ImplArmBLASMultiThreadedGEMM>();
    else
        gemm = std::make_unique<uarm::fp32::ImplArmBLASSingleThreadedGEMM>();
    gemm->Initialize(contexts.creation, s.m, s.n, s.k, false, false, b.data(), s.n, true, bias.data(), 10, 0, 0, 0,
                     nullptr);
    for (auto _ : state) {
        gemm->Execute(contexts.execution, s.m, a.data(), s.k, c.data(), s.n);
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, 2.0 * s.m * s.n * s.k, threads);
}

// The tests' reference: one scalar std::fma chain per element.
void ScalarReference(benchmark::State& state) {
    const Shape s = kShapes[state.range(0)];
    const auto a = RandomData(size_t(s.m) * s.k, 1), b = RandomData(size_t(s.k) * s.n, 2);
    std::vector<float> c(size_t(s.m) * s.n);
    for (auto _ : state) {
        for (int i = 0; i < s.m; ++i)
            for (int j = 0; j < s.n; ++j) {
                float acc = 0.0f;
                for (int d = 0; d < s.k; ++d) acc = std::fma(a[size_t(i) * s.k + d], b[size_t(d) * s.n + j], acc);
                c[size_t(i) * s.n + j] = acc;
            }
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, 2.0 * s.m * s.n * s.k, 1);
}

void OpenBlas(benchmark::State& state) {
    const Shape s = kShapes[state.range(0)];
    const auto a = RandomData(size_t(s.m) * s.k, 1), b = RandomData(size_t(s.k) * s.n, 2);
    std::vector<float> c(size_t(s.m) * s.n);
    for (auto _ : state) {
        blas::CpuGemm<float>(false, false, s.m, s.n, s.k, 1.0f, a.data(), s.k, b.data(), s.n, 0.0f, c.data(), s.n);
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, 2.0 * s.m * s.n * s.k, 1);
}

void Cases(benchmark::internal::Benchmark* b, int threads) {
    b->ArgNames({"shape", "threads"});
    for (int shape = 0; shape < int(sizeof(kShapes) / sizeof(kShapes[0])); ++shape) b->Args({shape, threads});
    if (threads > 1) b->UseRealTime();
}

BENCHMARK(Gemm)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 1); });
BENCHMARK(Gemm)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 4); });
BENCHMARK(OpenBlas)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 1); });
BENCHMARK(ScalarReference)->ArgNames({"shape", "threads"})->Args({0, 1})->Args({2, 1});

} // namespace
} // namespace kova
