#pragma once

// The frame of the ARM primitive benchmarks. Compute-bound primitives report
// GFLOP/s and their share of the machine's 128-bit FMA peak; memory-bound ones
// report bytes/s and their share of memcpy moving the same traffic (and of a
// plain 128-bit load/store copy loop moving it). The yardsticks are measured in this process, once per run (the peak by a small
// loop of independent 128-bit FMAs on one core), never taken from a table, so
// the shares mean the same on any machine.
//
// The shares are rates over the benchmark's time, so Google Benchmark prints
// them with a "/s" suffix: "peak%=61.2/s" reads as 61.2 % of the peak.
//
// Benchmarks are built only for the host (never for the emulated aarch64
// leg): timings under qemu say nothing about the hardware.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "DNN/Device/CPU/ARM/DnnImplArm.h"
#include "DNN/KvDnnCompilationOptions.h"
#include "Foundation/KvParallel.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace bench {

namespace detail {

inline double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The best of `repeats` runs in CPU time of the calling thread, as Google
// Benchmark times single-threaded cases: on a shared machine the time the
// thread was not scheduled counts in neither.
template<typename F>
double BestSeconds(int repeats, const F& run) {
    double best = 1e30;
    for (int r = 0; r < repeats; ++r) {
        const double t0 = ThreadSeconds();
        run();
        best = std::min(best, ThreadSeconds() - t0);
    }
    return best;
}

// Enough independent accumulator chains to hide the FMA latency behind its
// throughput (4 cycles x 2-4 pipes), without spilling registers.
#if defined(__aarch64__)
constexpr int kFmaChains = 16;
#else
constexpr int kFmaChains = 12;
#endif

// noipa: the call must not be folded or hoisted out of a timing loop.
__attribute__((noipa)) inline float FmaLoop(long iterations) {
    float32x4_t acc[kFmaChains];
    for (int k = 0; k < kFmaChains; ++k) acc[k] = vdupq_n_f32(float(k) * 0.01f);
    // x <- 0.5 + x * 0.75 converges to 2: no overflow, no subnormals.
    const float32x4_t scale = vdupq_n_f32(0.75f);
    const float32x4_t offset = vdupq_n_f32(0.5f);
    for (long i = 0; i < iterations; ++i) {
        for (int k = 0; k < kFmaChains; ++k) acc[k] = vfmaq_f32(offset, acc[k], scale);
    }
    float32x4_t sum = acc[0];
    for (int k = 1; k < kFmaChains; ++k) sum = vaddq_f32(sum, acc[k]);
    return vgetq_lane_f32(sum, 0);
}

// The plain copy the kernels' own loads and stores amount to: 64 bytes a
// step in 128-bit loads and stores, no streaming stores and no prefetch.
// Loop distribution stays off so that GCC cannot turn it back into a memcpy
// call; noipa keeps it out of the timing loop's body.
__attribute__((noipa, optimize("no-tree-loop-distribute-patterns"))) inline void Copy128(unsigned char* to,
                                                                                      const unsigned char* from,
                                                                                      size_t bytes) {
    size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        const uint8x16_t a = vld1q_u8(from + i), b = vld1q_u8(from + i + 16);
        const uint8x16_t c = vld1q_u8(from + i + 32), d = vld1q_u8(from + i + 48);
        vst1q_u8(to + i, a);
        vst1q_u8(to + i + 16, b);
        vst1q_u8(to + i + 32, c);
        vst1q_u8(to + i + 48, d);
    }
    for (; i < bytes; ++i) to[i] = from[i];
}

// Bytes per second of traffic (read plus write) when `copy` copies `bytes`
// bytes, the best of five runs of 256 MiB of copies each.
template<typename Copy>
double CopyTrafficBytesPerSecond(size_t bytes, const Copy& copy) {
    std::vector<unsigned char> from(bytes, 1), to(bytes, 0);
    const int copies = int(std::max<size_t>(1, (size_t(256) << 20) / std::max<size_t>(bytes, 1)));
    const double seconds = BestSeconds(5, [&] {
        for (int c = 0; c < copies; ++c) {
            from[size_t(c) % bytes] = static_cast<unsigned char>(c);
            copy(to.data(), from.data(), bytes);
            benchmark::ClobberMemory();
        }
    });
    return 2.0 * double(bytes) * copies / seconds;
}

} // namespace detail

// GFLOP/s of 128-bit FMAs (8 flops each) on the calling core; measured on
// the first call, then remembered.
inline double Fma128PeakGflops() {
    static const double peak = [] {
        const long iterations = 2'000'000;
        volatile float sink = detail::FmaLoop(iterations / 10); // warm the core up
        const double seconds = detail::BestSeconds(7, [&] { sink = detail::FmaLoop(iterations); });
        (void)sink;
        return double(iterations) * detail::kFmaChains * 8.0 / seconds * 1e-9;
    }();
    return peak;
}

// Bytes per second of traffic (read plus write) when memcpy copies `bytes`,
// and when the plain 128-bit loop (detail::Copy128) does; measured once per
// size and remembered. At the benchmarks' sizes glibc's memcpy on x86-64 is
// a REP MOVSB below 1 MiB on AMD processors (its stop threshold there is the
// L2 size) and a 256-bit load/store loop above, with streaming stores only
// far beyond; the 128-bit loop is what a kernel's own loads and stores can
// reach, so the two shares bound a memory-bound kernel from both sides.
namespace detail {
// The traffic rate of `copy` over `bytes`, measured once per size and
// remembered. One map per Copy type: each yardstick passes its own lambda.
template<typename Copy>
double RememberedTrafficBytesPerSecond(size_t bytes, Copy copy) {
    static std::mutex mutex;
    static std::map<size_t, double> measured;
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = measured.find(bytes);
    if (found != measured.end()) return found->second;
    const double rate = CopyTrafficBytesPerSecond(bytes, copy);
    measured[bytes] = rate;
    return rate;
}
} // namespace detail
// The host's own thread scaling, the ceiling of a model's: `threads`
// threads (std::thread, not the library's pool) each run `work` at once,
// released together; the best of five runs in wall time, so that a core
// shared with other processes counts against the rate, as it does against
// a model's threaded operators.
namespace detail {
template<typename F>
double ConcurrentWallSeconds(int threads, const F& work) {
    using Clock = std::chrono::steady_clock;
    double best = 1e30;
    for (int repeat = 0; repeat < 5; ++repeat) {
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> others;
        for (int t = 1; t < threads; ++t) {
            others.emplace_back([&, t] {
                ready.fetch_add(1);
                while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
                work(t);
            });
        }
        while (ready.load() < threads - 1) std::this_thread::yield();
        const Clock::time_point t0 = Clock::now();
        go.store(true, std::memory_order_release);
        work(0);
        for (std::thread& other : others) other.join();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}
} // namespace detail

// GFLOP/s of 128-bit FMAs on `threads` cores at once (all of them together).
inline double Fma128PeakGflopsOnThreads(int threads) {
    const long iterations = 2'000'000;
    const double seconds = detail::ConcurrentWallSeconds(threads, [&](int) {
        volatile float sink = detail::FmaLoop(iterations);
        (void)sink;
    });
    return double(threads) * double(iterations) * detail::kFmaChains * 8.0 / seconds * 1e-9;
}

// Bytes per second of memcpy traffic (read plus write) when `threads`
// threads each copy a buffer of their own of `bytes` (all together).
inline double MemcpyTrafficBytesPerSecondOnThreads(size_t bytes, int threads) {
    std::vector<std::vector<unsigned char>> from(size_t(threads), std::vector<unsigned char>(bytes, 1));
    std::vector<std::vector<unsigned char>> to(size_t(threads), std::vector<unsigned char>(bytes, 0));
    const int copies = int(std::max<size_t>(1, (size_t(128) << 20) / std::max<size_t>(bytes, 1)));
    const double seconds = detail::ConcurrentWallSeconds(threads, [&](int t) {
        for (int c = 0; c < copies; ++c) {
            std::memcpy(to[size_t(t)].data(), from[size_t(t)].data(), bytes);
            benchmark::ClobberMemory();
        }
    });
    return 2.0 * double(bytes) * copies * threads / seconds;
}

inline double MemcpyTrafficBytesPerSecond(size_t bytes) {
    return detail::RememberedTrafficBytesPerSecond(
        bytes, [](unsigned char* to, const unsigned char* from, size_t n) { std::memcpy(to, from, n); });
}
inline double Copy128TrafficBytesPerSecond(size_t bytes) {
    return detail::RememberedTrafficBytesPerSecond(
        bytes, [](unsigned char* to, const unsigned char* from, size_t n) { detail::Copy128(to, from, n); });
}

// A compute-bound result: `flops` per iteration, on `threads` cores.
inline void ReportFlops(benchmark::State& state, double flops, int threads = 1) {
    const double peak = Fma128PeakGflops() * threads;
    state.counters["GFLOP/s"] = benchmark::Counter(flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak%"] =
        benchmark::Counter(flops * 1e-9 / peak * 100.0, benchmark::Counter::kIsIterationInvariantRate);
}

// A memory-bound result: `traffic` bytes read plus written per iteration,
// against memcpy copying half of it ("memcpy%") and against the plain
// 128-bit copy loop copying half of it ("copy128%").
inline void ReportTraffic(benchmark::State& state, double traffic) {
    const double memcpyRate = MemcpyTrafficBytesPerSecond(size_t(traffic / 2));
    const double copyRate = Copy128TrafficBytesPerSecond(size_t(traffic / 2));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(traffic));
    state.counters["memcpy%"] =
        benchmark::Counter(traffic / memcpyRate * 100.0, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["copy128%"] =
        benchmark::Counter(traffic / copyRate * 100.0, benchmark::Counter::kIsIterationInvariantRate);
}

// Contexts as a compiled kernel hands them: the default configuration for
// `threads` (the process maximum of parallel threads raised to match) with
// the machine's own feature bits, one scratch allocator per thread.
struct BenchContexts {
    uarm::CreationContext creation;
    uarm::ExecutionContext execution;

    explicit BenchContexts(int threads) {
        if (KvParallel::GetMaxParallelThreadCount() < threads) KvParallel::SetMaxParallelThreadCount(threads);
        creation.mDeviceConfig = uarm::GetDefaultDeviceConfig(unsigned(threads), dnn::DnnCompilationOptions());
        creation.mWsAllocator = KvMemory::MtWorkspaceAllocator(threads);
        execution.mWsAllocator = KvMemory::MtWorkspaceAllocator(threads);
    }
};

// The half-precision benchmarks of a front end or kernel that needs the
// arithmetic: false, with the run marked skipped, on an aarch64 processor
// without it. Elsewhere the kernels run emulated and always can.
inline bool HalfArithmeticAvailable(benchmark::State& state) {
#if defined(__aarch64__)
    if ((uarm::GetCPUFeatures() & uarm::CPUFeatureFP16) == 0) {
        state.SkipWithError("the processor has no half-precision arithmetic");
        return false;
    }
#else
    static_cast<void>(state);
#endif
    return true;
}

// As HalfArithmeticAvailable for the feature bits of `creation`; off aarch64
// the bit is set there, so that a front end created with it takes its
// half-precision path.
inline bool EnableHalfArithmetic(benchmark::State& state, uarm::CreationContext& creation) {
#if defined(__aarch64__)
    if ((creation.mDeviceConfig.mCpuFeatures & uarm::CPUFeatureFP16) == 0) {
        state.SkipWithError("the processor has no half-precision arithmetic");
        return false;
    }
#else
    static_cast<void>(state);
    creation.mDeviceConfig.mCpuFeatures |= uarm::CPUFeatureFP16;
#endif
    return true;
}

} // namespace bench
} // namespace kova
