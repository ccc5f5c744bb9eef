// The ARM unary primitive. fp32: Exp, Log, Tanh, Erf and Sin against the
// reference loop (the C library per element), and the memory-bound Abs and
// Sqrt against memcpy of the same traffic (the "memcpy%" counter), on a
// 1x64x112x112 activation map and a 1x128x3072 row block; Sin and Cos also on
// 1x4096x64. fp16 (UnaryHalf): Exp, Erf and Tanh on 1x128x3072, Sin and Cos
// on 1x4096x64 (fp32 lane math between half conversions: compare their
// items/s with the fp32 case of the same kind and shape), Reciprocal and Sqrt
// on 1x128x3072 (half lanes, emulated lane by lane off Arm). On 1 and 2
// threads.

#include "../ArmPPBench.h"
#include "DNN/Reference/URefCnnUnary_a.h"
#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/UArmCNNUnary.h"

#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace kova;

const int kShapes[] = {1 * 64 * 112 * 112, 1 * 128 * 3072, 1 * 4096 * 64};

enum : int { kAbs = 0, kReciprocal = 4, kSqrt = 5, kExp = 6, kLog = 7, kErf = 8, kCos = 11, kSin = 15, kTanh = 20 };

std::vector<float> Inputs(int kind, int n) {
    std::mt19937 rng(7);
    float lo = -10.f, hi = 10.f;
    if (kind == kLog || kind == kSqrt || kind == kReciprocal) lo = 0.01f, hi = 100.f;
    if (kind == kErf) lo = -3.f, hi = 3.f;
    if (kind == kTanh) lo = -5.f, hi = 5.f;
    std::uniform_real_distribution<float> dist(lo, hi);
    std::vector<float> v(static_cast<size_t>(n));
    for (float& x : v) x = dist(rng);
    return v;
}

// Arguments: kind, shape index, threads.
void Unary(benchmark::State& state) {
    const int kind = int(state.range(0)), n = kShapes[state.range(1)], threads = int(state.range(2));
    bench::BenchContexts contexts(threads);
    const std::vector<float> in = Inputs(kind, n);
    std::vector<float> out(static_cast<size_t>(n), 0.0f);
    uarm::ArmCNNUnary unary;
    unary.Create(contexts.creation, kind);
    for (auto _ : state) {
        if (!unary.Execute(contexts.execution, StorageDataKindFloat32, n, in.data(), out.data())) {
            state.SkipWithError("refused");
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    if (kind == kAbs || kind == kSqrt) bench::ReportTraffic(state, 8.0 * n);
}

void UnaryHalf(benchmark::State& state) {
    const int kind = int(state.range(0)), n = kShapes[state.range(1)], threads = int(state.range(2));
    bench::BenchContexts contexts(threads);
    if (!bench::EnableHalfArithmetic(state, contexts.creation)) return;
    const std::vector<float> values = Inputs(kind, n);
    std::vector<KvFloat::Float16> in(static_cast<size_t>(n)), out(static_cast<size_t>(n));
    KvFloat::ConvertFloatToHalf(values.data(), in.data(), size_t(n));
    uarm::ArmCNNUnary unary;
    unary.Create(contexts.creation, kind);
    for (auto _ : state) {
        if (!unary.Execute(contexts.execution, StorageDataKindFloat16, n, in.data(), out.data())) {
            state.SkipWithError("refused");
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

void Reference(benchmark::State& state) {
    const int kind = int(state.range(0)), n = kShapes[state.range(1)];
    const std::vector<float> in = Inputs(kind, n);
    std::vector<float> out(static_cast<size_t>(n), 0.0f);
    for (auto _ : state) {
        uref::GeneralUnaryComputeFpImpl<float>(kind, out.data(), in.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    if (kind == kAbs || kind == kSqrt) bench::ReportTraffic(state, 8.0 * n);
}

const int kKinds[] = {kExp, kLog, kTanh, kErf, kSin, kAbs, kSqrt};

// Single-threaded cases are timed in CPU time, as the yardsticks are;
// threaded ones in wall time.
void Cases(benchmark::internal::Benchmark* b, int threads) {
    b->ArgNames({"kind", "shape", "threads"});
    for (int kind : kKinds) {
        for (int shape = 0; shape < 2; ++shape) b->Args({kind, shape, threads});
    }
    for (int kind : {kSin, kCos}) b->Args({kind, 2, threads});
    if (threads > 1) b->UseRealTime();
}

void HalfCases(benchmark::internal::Benchmark* b, int threads) {
    b->ArgNames({"kind", "shape", "threads"});
    for (int kind : {kExp, kErf, kTanh, kReciprocal, kSqrt}) b->Args({kind, 1, threads});
    for (int kind : {kSin, kCos}) b->Args({kind, 2, threads});
    if (threads > 1) b->UseRealTime();
}

BENCHMARK(Unary)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 1); });
BENCHMARK(Unary)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 2); });
BENCHMARK(UnaryHalf)->Apply([](benchmark::internal::Benchmark* b) { HalfCases(b, 1); });
BENCHMARK(UnaryHalf)->Apply([](benchmark::internal::Benchmark* b) { HalfCases(b, 2); });
BENCHMARK(Reference)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 1); });

} // namespace
