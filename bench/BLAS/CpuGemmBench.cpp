// Square fp32 products through CpuGemm (the platform BLAS) at one thread and
// at all threads, and the portable half-precision loop nest for comparison.
// Counters: GFLOP/s = 2 n^3 per product.

#include "BLAS/Device/CPU/BlasFuncsCpu.h"

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <random>
#include <thread>
#include <vector>

namespace {

using kova::blas::CpuGemm;
using kova::blas::Half;

// Values are drawn as float in [-1, 1) with a fixed seed, then converted to T, so Half inputs are
// rounded from the same float stream.
template<typename T>
std::vector<T> Random(size_t n) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    std::vector<T> v(n);
    for (auto& x : v) x = T(dist(rng));
    return v;
}

void BM_CpuGemmFloat(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int threads =
        state.range(1) == 0 ? static_cast<int>(std::thread::hardware_concurrency()) : static_cast<int>(state.range(1));
    // The OpenBLAS thread count is process-wide, so it is set on every row before the timed loop.
    openblas_set_num_threads(threads);
    auto a = Random<float>(size_t(n) * n), b = Random<float>(size_t(n) * n);
    std::vector<float> c(size_t(n) * n);
    for (auto _ : state) {
        // C = A*B with alpha 1 and beta 0: all three are n x n with leading dimension n, and
        // neither input is transposed.
        CpuGemm<float>(false, false, n, n, n, 1.f, a.data(), n, b.data(), n, 0.f, c.data(), n);
        benchmark::DoNotOptimize(c.data());
    }
    state.counters["threads"] = threads;
    // The per-product work is scaled by iterations over time. For example, n = 512 gives 2e-9 *
    // 512^3 ≈ 0.268 GFLOP per product.
    state.counters["GFLOP/s"] = benchmark::Counter(2e-9 * n * n * n, benchmark::Counter::kIsIterationInvariantRate);
}
// Second argument: BLAS threads, 0 = every hardware thread.
BENCHMARK(BM_CpuGemmFloat)->ArgsProduct({{256, 512, 1024}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CpuGemmHalf(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // The second argument chooses whether B is read transposed.
    const bool transB = state.range(1) != 0;
    auto a = Random<Half>(size_t(n) * n), b = Random<Half>(size_t(n) * n);
    std::vector<Half> c(size_t(n) * n);
    for (auto _ : state) {
        CpuGemm<Half>(false, transB, n, n, n, Half(1), a.data(), n, b.data(), n, Half(0), c.data(), n);
        benchmark::DoNotOptimize(c.data());
    }
    state.counters["GFLOP/s"] = benchmark::Counter(2e-9 * n * n * n, benchmark::Counter::kIsIterationInvariantRate);
}
// Without UseRealTime, these rows are timed in the main thread's CPU time.
BENCHMARK(BM_CpuGemmHalf)->ArgsProduct({{128, 256}, {0, 1}})->Unit(benchmark::kMillisecond);

} // namespace
