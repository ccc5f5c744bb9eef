// Overhead of an empty parallel loop: the cost of handing work to the worker
// pool and waiting for it, which every parallel kernel pays once per call.
// Built with -fopenmp the same loop also runs under OpenMP's parallel for,
// side by side.

#include "Foundation/KvParallel.h"

#include <benchmark/benchmark.h>

#include <atomic>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {

using kova::KvParallel::ParallelFor;
using kova::KvParallel::SchedulingKindAuto;

void BM_ParallelForEmpty(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    kova::KvParallel::SetMaxParallelThreadCount(threads);
    std::atomic<int> sink{0};
    for (auto _ : state) {
        ParallelFor(threads, SchedulingKindAuto, 0, 0, threads, 1, [&](int i) { benchmark::DoNotOptimize(i); });
    }
    benchmark::DoNotOptimize(sink.load());
    kova::KvParallel::SetMaxParallelThreadCount(2);
}
BENCHMARK(BM_ParallelForEmpty)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

// A loop of 1024 trivial iterations: the claim traffic on the shared counter.
void BM_ParallelForSmallWork(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    kova::KvParallel::SetMaxParallelThreadCount(threads);
    float data[1024] = {};
    for (auto _ : state) {
        ParallelFor(threads, SchedulingKindAuto, 0, 0, 1024, 1, [&](int i) { data[i] += 1.0f; });
        benchmark::ClobberMemory();
    }
    kova::KvParallel::SetMaxParallelThreadCount(2);
}
BENCHMARK(BM_ParallelForSmallWork)->Arg(2)->Arg(8)->UseRealTime();

#ifdef _OPENMP
void BM_OpenMPForEmpty(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
#pragma omp parallel for num_threads(threads) schedule(static)
        for (int i = 0; i < threads; ++i) benchmark::DoNotOptimize(i);
    }
}
BENCHMARK(BM_OpenMPForEmpty)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

void BM_OpenMPForSmallWork(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    float data[1024] = {};
    for (auto _ : state) {
#pragma omp parallel for num_threads(threads) schedule(dynamic, 64)
        for (int i = 0; i < 1024; ++i) data[i] += 1.0f;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OpenMPForSmallWork)->Arg(2)->Arg(8)->UseRealTime();
#endif

} // namespace
