// fp32 blocked GEMM: GFLOP/s and share of the 128-bit FMA peak at 1 and 4
// threads, beside the tests' scalar fma loop and OpenBLAS for context.
//
// fp16 native GEMM (GemmHalf) on the same shapes and thread counts; its
// peak% is the share of the half-precision FMA peak, taken as twice the
// measured 128-bit fp32 peak (8 half lanes per FMA). On x86 the NEON header
// runs half arithmetic lane by lane, so its GFLOP/s there are recorded only
// (what they show is the driver's work split: 1 -> 4 threads); on an arm64
// processor without half-precision arithmetic the fp16 cases are skipped.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "../ArmPPBench.h"
#include "ArmBLASBenchData.h"
#include "BLAS/Device/CPU/BlasFuncsCpu.h"
#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_h.h"

namespace kova {
namespace {

struct Shape {
    int m, k, n;
};
// 512^3; an OCR detector's 1x1 convolutions; transformer projections.
const Shape kShapes[] = {{512, 512, 512}, {1600, 192, 192}, {400, 384, 384}, {25600, 32, 48},
                         {960, 240, 240}, {128, 768, 768},  {128, 768, 3072}};

// Arguments: shape index, threads.
void Gemm(benchmark::State& state) {
    const Shape s = kShapes[state.range(0)];
    const int threads = int(state.range(1));
    bench::BenchContexts contexts(threads);
    const auto a = bench::ArmBLASRandomFloats(size_t(s.m) * s.k, 1), b = bench::ArmBLASRandomFloats(size_t(s.k) * s.n, 2),
               bias = bench::ArmBLASRandomFloats(size_t(s.n), 3);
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

std::vector<KvFloat::Float16> RandomHalves(size_t n, uint32_t seed) {
    const auto values = bench::ArmBLASRandomFloats(n, seed);
    std::vector<KvFloat::Float16> halves(n);
    KvFloat::ConvertFloatToHalf(values.data(), halves.data(), n);
    return halves;
}

// Arguments: shape index, threads. ReLU fused, with a bias, as the fp32 case.
void GemmHalf(benchmark::State& state) {
    const Shape s = kShapes[state.range(0)];
    const int threads = int(state.range(1));
    bench::BenchContexts contexts(threads);
#if defined(__aarch64__)
    if ((contexts.creation.mDeviceConfig.mCpuFeatures & uarm::CPUFeatureFP16) == 0) {
        state.SkipWithError("the processor has no half-precision arithmetic");
        return;
    }
#else
    contexts.creation.mDeviceConfig.mCpuFeatures |= uarm::CPUFeatureFP16;
#endif
    const auto a = RandomHalves(size_t(s.m) * s.k, 1), b = RandomHalves(size_t(s.k) * s.n, 2),
               bias = RandomHalves(size_t(s.n), 3);
    std::vector<KvFloat::Float16> c(size_t(s.m) * s.n);
    uarm::fp16::ImplArmBLASGEMM gemm;
    gemm.Initialize(contexts.creation, s.m, s.n, s.k, b.data(), s.n, true, bias.data(), 10, KvFloat::Float16(0.0f),
                    KvFloat::Float16(0.0f), 0, nullptr);
    for (auto _ : state) {
        gemm.Execute(contexts.execution, s.m, a.data(), s.k, c.data(), s.n);
        benchmark::ClobberMemory();
    }
    // The threads the driver decided on, and the half FMA peak (twice fp32's).
    const double flops = 2.0 * s.m * s.n * s.k;
    const double peak = 2.0 * bench::Fma128PeakGflops() * gemm.GetBlocking().threadCount;
    state.counters["GFLOP/s"] = benchmark::Counter(flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak%"] =
        benchmark::Counter(flops * 1e-9 / peak * 100.0, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["driverThreads"] = gemm.GetBlocking().threadCount;
}

// The tests' reference: one scalar std::fma chain per element.
void ScalarReference(benchmark::State& state) {
    const Shape s = kShapes[state.range(0)];
    const auto a = bench::ArmBLASRandomFloats(size_t(s.m) * s.k, 1), b = bench::ArmBLASRandomFloats(size_t(s.k) * s.n, 2);
    std::vector<float> c(size_t(s.m) * s.n);
    for (auto _ : state) {
        bench::ArmBLASScalarProduct(a.data(), b.data(), c.data(), s.m, s.n, s.k);
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, 2.0 * s.m * s.n * s.k, 1);
}

void OpenBlas(benchmark::State& state) {
    const Shape s = kShapes[state.range(0)];
    const auto a = bench::ArmBLASRandomFloats(size_t(s.m) * s.k, 1), b = bench::ArmBLASRandomFloats(size_t(s.k) * s.n, 2);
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
BENCHMARK(GemmHalf)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 1); });
BENCHMARK(GemmHalf)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 4); });
BENCHMARK(OpenBlas)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 1); });
BENCHMARK(ScalarReference)->ArgNames({"shape", "threads"})->Args({0, 1})->Args({2, 1});

} // namespace
} // namespace kova
