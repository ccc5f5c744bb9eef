// Overhead of an empty parallel loop: the cost of handing work to the worker
// pool and waiting for it, which every parallel kernel pays once per call.
// Built with -fopenmp the same loop also runs under OpenMP's parallel for,
// side by side. Then what a model run's operators pay around the loops:
// a small serial operator right after a threaded one, and a threaded loop
// that finds its workers asleep; the `Busy` forms run the same loops inside a
// ParallelBusyScope, as a model run does.

#include "Foundation/KvParallel.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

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

// A small serial operator (a scaled copy of 256 KiB, a few microseconds, as a
// one-thread ReLayout or Binary) right after the operator that wrote its
// input; only the serial pass is timed. The cases part the costs a
// one-thread operator pays in a four-thread run:
//   0  input written on the calling core, at once
//   1  input written by four threads, at once: the lines come from other
//      cores' caches while the workers still spin
//   2  input written by four threads, then a pause past the spin time:
//      other cores' caches, workers asleep
//   3  input written on the calling core, then the same pause (its control)
void SerialAfterProducer(benchmark::State& state, bool busy) {
    const int mode = static_cast<int>(state.range(0));
    const int producerThreads = mode == 1 || mode == 2 ? 4 : 1;
    const bool pause = mode >= 2;
    kova::KvParallel::SetMaxParallelThreadCount(4);
    const kova::KvParallel::ParallelBusyScope busyScope(busy ? 4 : 1);
    const int n = 64 * 1024;
    std::vector<float> in(n), out(n);
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        ParallelFor(producerThreads, kova::KvParallel::SchedulingKindGrain, n / 4, 0, n, 1,
                    [&](int i) { in[i] = float(i); });
        if (pause) std::this_thread::sleep_for(std::chrono::microseconds(500));
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < n; ++i) out[i] = 2.0f * in[i];
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    kova::KvParallel::SetMaxParallelThreadCount(2);
}

void BM_SerialAfterProducer(benchmark::State& state) {
    SerialAfterProducer(state, false);
}
BENCHMARK(BM_SerialAfterProducer)->DenseRange(0, 3)->Iterations(2000)->UseManualTime();

void BM_SerialAfterProducerBusy(benchmark::State& state) {
    SerialAfterProducer(state, true);
}
BENCHMARK(BM_SerialAfterProducerBusy)->DenseRange(0, 3)->Iterations(2000)->UseManualTime();

// A four-thread loop of four 20-microsecond shares, after the workers were
// idle for the argument's microseconds (0: still spinning from the last loop;
// beyond the spin time: asleep, woken through the kernel). Only the loop is
// timed: the difference is the wake-up cost a threaded operator pays after
// serial ones. Inside a busy scope the workers spin through idle stretches
// up to the scope's bound (2000 us lies beyond it).
void ParallelForAfterIdle(benchmark::State& state, bool busy) {
    const int idleUs = static_cast<int>(state.range(0));
    kova::KvParallel::SetMaxParallelThreadCount(4);
    const kova::KvParallel::ParallelBusyScope busyScope(busy ? 4 : 1);
    using Clock = std::chrono::steady_clock;
    const auto spinFor = [](std::chrono::microseconds d) {
        const Clock::time_point end = Clock::now() + d;
        while (Clock::now() < end) {
        }
    };
    for (auto _ : state) {
        ParallelFor(4, SchedulingKindAuto, 0, 0, 4, 1, [&](int) { spinFor(std::chrono::microseconds(20)); });
        if (idleUs > 0) spinFor(std::chrono::microseconds(idleUs));
        const Clock::time_point t0 = Clock::now();
        ParallelFor(4, kova::KvParallel::SchedulingKindGrain, 1, 0, 4, 1,
                    [&](int) { spinFor(std::chrono::microseconds(20)); });
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    kova::KvParallel::SetMaxParallelThreadCount(2);
}

void BM_ParallelForAfterIdle(benchmark::State& state) {
    ParallelForAfterIdle(state, false);
}
BENCHMARK(BM_ParallelForAfterIdle)->Arg(0)->Arg(500)->Iterations(2000)->UseManualTime();

void BM_ParallelForAfterIdleBusy(benchmark::State& state) {
    ParallelForAfterIdle(state, true);
}
BENCHMARK(BM_ParallelForAfterIdleBusy)->Arg(0)->Arg(500)->Arg(2000)->Iterations(2000)->UseManualTime();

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
