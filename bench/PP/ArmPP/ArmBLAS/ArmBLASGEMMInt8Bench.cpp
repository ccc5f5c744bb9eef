// int8 blocked GEMM: GOP/s (2 per multiply-add) and share of the 128-bit FMA
// peak for each forced kernel (NEON, dot product, i8mm) at 1 and 4 threads,
// beside the fp32 driver on the same shapes and the tests' scalar loop. On
// x86 the SDOT and SMMLA instructions run as vector forms of the NEON header.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "../ArmPPBench.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_i.h"

namespace kova {
namespace {

struct Shape {
    int m, k, n;
};
// Convolutions of a mobile classifier (14x14x576 -> 128, 7x7x960 -> 320) and
// an OCR detector's 1x1 layer.
const Shape kShapes[] = {{196, 576, 128}, {49, 960, 320}, {1600, 192, 192}};
const uint32_t kFeatures[] = {uarm::CPUFeatureNeon, uarm::CPUFeatureNeon | uarm::CPUFeatureDotProd,
                              uarm::CPUFeatureNeon | uarm::CPUFeatureDotProd | uarm::CPUFeatureI8MM};

std::vector<signed char> RandomBytes(size_t n, uint32_t seed, int lo) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(lo, 127);
    std::vector<signed char> v(n);
    for (auto& x : v) x = static_cast<signed char>(dist(rng));
    return v;
}

// Arguments: shape index, kernel (0 NEON, 1 dot product, 2 i8mm), threads.
void GemmInt8(benchmark::State& state) {
    const Shape s = kShapes[state.range(0)];
    const int threads = int(state.range(2));
    bench::BenchContexts contexts(threads);
    contexts.creation.mDeviceConfig.mCpuFeatures = kFeatures[state.range(1)];
    const auto a = RandomBytes(size_t(s.m) * s.k, 1, -128), b = RandomBytes(size_t(s.k) * s.n, 2, -127);
    std::vector<float> bias(s.n, 0.25f);
    std::vector<uarm::ArmPPSymmQuantParam> scales(s.n, {0.01f});
    std::vector<signed char> c(size_t(s.m) * s.n);
    uarm::s8::ImplArmBLASGEMMi8i8 gemm;
    gemm.Initialize(contexts.creation, s.m, s.n, s.k, b.data(), s.n, true, bias.data(), {8, false}, {0.05f, 3},
                    {8, true}, scales.data(), {8, false}, {0.5f, -2});
    for (auto _ : state) {
        gemm.Execute(contexts.execution, s.m, a.data(), s.k, c.data(), s.n);
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, 2.0 * s.m * s.n * s.k, threads);
}

// The fp32 driver on the same shapes, single-threaded, for the share it
// reaches.
void GemmFp32(benchmark::State& state) {
    const Shape s = kShapes[state.range(0)];
    bench::BenchContexts contexts(1);
    std::vector<float> a(size_t(s.m) * s.k, 0.5f), b(size_t(s.k) * s.n, 0.25f), c(size_t(s.m) * s.n);
    uarm::fp32::ImplArmBLASSingleThreadedGEMM gemm;
    gemm.Initialize(contexts.creation, s.m, s.n, s.k, false, false, b.data(), s.n, false, nullptr, 0, 0, 0, 0, nullptr);
    for (auto _ : state) {
        gemm.Execute(contexts.execution, s.m, a.data(), s.k, c.data(), s.n);
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, 2.0 * s.m * s.n * s.k, 1);
}

// The tests' reference: one scalar integer loop per element.
void ScalarReference(benchmark::State& state) {
    const Shape s = kShapes[state.range(0)];
    const auto a = RandomBytes(size_t(s.m) * s.k, 1, -128), b = RandomBytes(size_t(s.k) * s.n, 2, -127);
    std::vector<int> c(size_t(s.m) * s.n);
    for (auto _ : state) {
        for (int i = 0; i < s.m; ++i)
            for (int j = 0; j < s.n; ++j) {
                int64_t acc = 0;
                for (int d = 0; d < s.k; ++d) acc += int64_t(a[size_t(i) * s.k + d]) * b[size_t(d) * s.n + j];
                c[size_t(i) * s.n + j] = static_cast<int>(acc);
            }
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, 2.0 * s.m * s.n * s.k, 1);
}

void Cases(benchmark::internal::Benchmark* b, int threads) {
    b->ArgNames({"shape", "kernel", "threads"});
    for (int shape = 0; shape < 3; ++shape)
        for (int kernel = 0; kernel < 3; ++kernel) b->Args({shape, kernel, threads});
    if (threads > 1) b->UseRealTime();
}

BENCHMARK(GemmInt8)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 1); });
BENCHMARK(GemmInt8)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 4); });
BENCHMARK(GemmFp32)->ArgName("shape")->DenseRange(0, 2);
BENCHMARK(ScalarReference)->ArgName("shape")->DenseRange(0, 2);

} // namespace
} // namespace kova
