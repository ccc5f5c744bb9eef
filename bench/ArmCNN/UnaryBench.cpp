// The ARM unary primitive on fp32: the transcendental kinds against the
// reference loop (the C library per element), and the memory-bound kinds
// (Abs, Sqrt) against a single-thread memcpy moving the same bytes. Shapes:
// a 1x64x112x112 activation map and a 128x3072 row block.
//
// Read "bytes_per_second" of Abs/Sqrt against Memcpy (each counts the bytes
// read plus the bytes written), and the time of Arm* against Ref* per kind.

#include "DNN/Reference/URefCnnUnary_a.h"
#include "Foundation/KvParallel.h"
#include "PP/ArmPP/ArmCNN/UArmCNNUnary.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace kova;

// Element counts per shape, picked by the shape argument: 1*64*112*112 = 802816 and 128*3072 =
// 393216, so the shape index must be 0 or 1.
constexpr int kShapes[] = {1 * 64 * 112 * 112, 128 * 3072};

// Kind codes passed unchanged to both the ARM primitive and the reference loop; only these seven
// kinds are benchmarked.
enum : int { kAbs = 0, kSqrt = 5, kExp = 6, kLog = 7, kErf = 8, kSin = 15, kTanh = 20 };

// The fixed seed gives each kind the same values in its Arm and Ref rows, so their times compare
// like for like.
std::vector<float> Inputs(int kind, int n) {
    std::mt19937 rng(7);
    float lo = -10.f, hi = 10.f;
    // Log and Sqrt get strictly positive inputs (0.01 to 100), which keeps them inside their
    // domain; every other kind uses -10 to 10 unless narrowed below.
    if (kind == kLog || kind == kSqrt) lo = 0.01f, hi = 100.f;
    if (kind == kErf) lo = -3.f, hi = 3.f;
    if (kind == kTanh) lo = -5.f, hi = 5.f;
    std::uniform_real_distribution<float> dist(lo, hi);
    std::vector<float> v(static_cast<size_t>(n));
    for (float& x : v) x = dist(rng);
    return v;
}

// Args: kind, shape index, threads.
void ArmUnary(benchmark::State& state) {
    const int kind = int(state.range(0)), n = kShapes[state.range(1)], threads = int(state.range(2));
    // The thread pool is allowed at least 2 threads even for a 1-thread row. The primitive's own
    // thread count comes from mThreadCount below.
    KvParallel::SetMaxParallelThreadCount(std::max(threads, 2));
    const std::vector<float> in = Inputs(kind, n);
    std::vector<float> out(static_cast<size_t>(n), 0.0f);
    uarm::CreationContext creation;
    creation.mDeviceConfig.mThreadCount = uint32_t(threads);
    uarm::ExecutionContext execution;
    uarm::ArmCNNUnary unary;
    // Create runs once, outside the timed loop, so only Execute is measured.
    unary.Create(creation, kind);
    for (auto _ : state) {
        // A refused Execute marks the row with an error rather than reporting a bogus rate.
        if (!unary.Execute(execution, StorageDataKindFloat32, n, in.data(), out.data())) state.SkipWithError("refused");
        // DoNotOptimize plus ClobberMemory stop the compiler from treating the writes to out as
        // dead.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    // Eight bytes per element means 4 read plus 4 written, the same rule Memcpy uses. For example,
    // shape 1 gives 393216 * 8 = 3145728 bytes per iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * n * 8);
}

void RefUnary(benchmark::State& state) {
    const int kind = int(state.range(0)), n = kShapes[state.range(1)];
    const std::vector<float> in = Inputs(kind, n);
    std::vector<float> out(static_cast<size_t>(n), 0.0f);
    for (auto _ : state) {
        // Runs the reference per-element loop on the calling thread, with the same kind code and
        // inputs as ArmUnary.
        uref::GeneralUnaryComputeFpImpl<float>(kind, out.data(), in.data(), n);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    state.SetBytesProcessed(int64_t(state.iterations()) * n * 8);
}

void Memcpy(benchmark::State& state) {
    const int n = kShapes[state.range(0)];
    const std::vector<float> in = Inputs(kAbs, n);
    std::vector<float> out(static_cast<size_t>(n), 0.0f);
    for (auto _ : state) {
        // Only n*4 bytes are copied, but the row counts n*8 (read plus written), so its
        // bytes_per_second lines up with ArmUnary's.
        std::memcpy(out.data(), in.data(), size_t(n) * 4);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n * 8);
}

void TranscendentalArgs(benchmark::internal::Benchmark* b) {
    // 5 kinds x 2 shapes x 1 and 2 threads = 20 rows.
    for (int kind : {kExp, kLog, kTanh, kErf, kSin}) {
        for (int shape : {0, 1}) {
            for (int threads : {1, 2}) b->Args({kind, shape, threads});
        }
    }
}

void MemoryArgs(benchmark::internal::Benchmark* b) {
    // 2 kinds x 2 shapes x 2 thread counts = 8 rows.
    for (int kind : {kAbs, kSqrt}) {
        for (int shape : {0, 1}) {
            for (int threads : {1, 2}) b->Args({kind, shape, threads});
        }
    }
}

void RefArgs(benchmark::internal::Benchmark* b) {
    // The reference has no thread argument: 7 kinds x 2 shapes = 14 rows.
    for (int kind : {kExp, kLog, kTanh, kErf, kSin, kAbs, kSqrt}) {
        for (int shape : {0, 1}) b->Args({kind, shape});
    }
}

// Wall-clock time, so work done on worker threads counts in the rate instead of only the main
// thread's CPU time.
BENCHMARK(ArmUnary)->Apply(TranscendentalArgs)->ArgNames({"kind", "shape", "threads"})->UseRealTime();
BENCHMARK(ArmUnary)->Apply(MemoryArgs)->ArgNames({"kind", "shape", "threads"})->UseRealTime();
BENCHMARK(RefUnary)->Apply(RefArgs)->ArgNames({"kind", "shape"})->UseRealTime();
BENCHMARK(Memcpy)->Arg(0)->Arg(1)->ArgNames({"shape"})->UseRealTime();

} // namespace
