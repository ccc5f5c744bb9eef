// Matrix-vector and vector-matrix products: bytes per second of the streamed
// operand (B for the vector-matrix products, A for the matrix-vector one)
// against memcpy, and GFLOP/s against the FMA peak, beside the tests' scalar
// fma loop on the same shape. The
// product on the platform BLAS against the blocked driver at 512^3 and
// 1024^3 as shares of the 128-bit FMA peak.
//
// The fp16 matrix-vector product runs half arithmetic lane by lane on x86,
// so its figures there are recorded only.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "../ArmPPBench.h"
#include "ArmBLASBenchData.h"
#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_h.h"

namespace kova {
namespace {

struct GemvShape {
    int m, k, n;
};
// Fully connected layers run one sample at a time; a narrow classifier head;
// the recurrence product of the sequence model's LSTM steps (H 64: one
// hidden row times 64 x 4H), beside its share of the FMA peak.
const GemvShape kGevmShapes[] = {{1, 1280, 1000}, {1, 128, 512}, {1, 64, 256}};
const GemvShape kGemvShape = {4096, 512, 4};

template<typename Impl>
void RunFloat(benchmark::State& state, const GemvShape& s, int threads, double streamedBytes) {
    bench::BenchContexts contexts(threads);
    const auto a = bench::ArmBLASRandomFloats(size_t(s.m) * s.k, 1), b = bench::ArmBLASRandomFloats(size_t(s.k) * s.n, 2),
               bias = bench::ArmBLASRandomFloats(size_t(s.n), 3);
    std::vector<float> c(size_t(s.m) * s.n);
    Impl impl;
    impl.Initialize(contexts.creation, s.m, s.n, s.k, false, false, b.data(), s.n, true, bias.data(), 0, 0, 0, 0,
                    nullptr);
    for (auto _ : state) {
        impl.Execute(contexts.execution, s.m, a.data(), s.k, c.data(), s.n);
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, streamedBytes);
    bench::ReportFlops(state, 2.0 * s.m * s.n * s.k, threads);
    state.counters["threads"] = impl.GetThreadCount();
}

// Arguments: shape, threads.
void GevmPacked(benchmark::State& state) {
    const GemvShape s = kGevmShapes[state.range(0)];
    RunFloat<uarm::fp32::ImplArmBLASGEVM_pb>(state, s, int(state.range(1)), 4.0 * s.k * s.n);
}
void GevmInPlace(benchmark::State& state) {
    const GemvShape s = kGevmShapes[state.range(0)];
    RunFloat<uarm::fp32::ImplArmBLASGEVM_b>(state, s, int(state.range(1)), 4.0 * s.k * s.n);
}
void Gemv(benchmark::State& state) {
    RunFloat<uarm::fp32::ImplArmBLASGEMV>(state, kGemvShape, int(state.range(0)), 4.0 * kGemvShape.m * kGemvShape.k);
}

// The tests' scalar loop: one fma chain per element. Argument: 0, 1 the
// first vector-matrix shapes, 2 the matrix-vector one.
void ScalarLoop(benchmark::State& state) {
    const GemvShape s = state.range(0) < 2 ? kGevmShapes[state.range(0)] : kGemvShape;
    const auto a = bench::ArmBLASRandomFloats(size_t(s.m) * s.k, 1), b = bench::ArmBLASRandomFloats(size_t(s.k) * s.n, 2);
    std::vector<float> c(size_t(s.m) * s.n);
    for (auto _ : state) {
        bench::ArmBLASScalarProduct(a.data(), b.data(), c.data(), s.m, s.n, s.k);
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, state.range(0) < 2 ? 4.0 * s.k * s.n : 4.0 * s.m * s.k);
}

void GemvHalf(benchmark::State& state) {
    const GemvShape s = kGemvShape;
    bench::BenchContexts contexts(1);
#if defined(__aarch64__)
    if ((contexts.creation.mDeviceConfig.mCpuFeatures & uarm::CPUFeatureFP16) == 0) {
        state.SkipWithError("the processor has no half-precision arithmetic");
        return;
    }
#endif
    const auto af = bench::ArmBLASRandomFloats(size_t(s.m) * s.k, 1), bf = bench::ArmBLASRandomFloats(size_t(s.k) * s.n, 2);
    std::vector<KvFloat::Float16> a(af.size()), b(bf.size()), bias(s.n), c(size_t(s.m) * s.n);
    KvFloat::ConvertFloatToHalf(af.data(), a.data(), a.size());
    KvFloat::ConvertFloatToHalf(bf.data(), b.data(), b.size());
    uarm::fp16::ImplArmBLASGEMV gemv;
    gemv.Initialize(contexts.creation, s.m, s.n, s.k, b.data(), s.n, true, bias.data(), 0, KvFloat::Float16(),
                    KvFloat::Float16(), 0, nullptr);
    for (auto _ : state) {
        gemv.Execute(contexts.execution, s.m, a.data(), s.k, c.data(), s.n);
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 2.0 * s.m * s.k);
}

// Argument: size (512 or 1024); 0 the blocked driver, 1 the platform BLAS.
void SquareProduct(benchmark::State& state) {
    const int n = int(state.range(0));
    bench::BenchContexts contexts(1);
    const auto a = bench::ArmBLASRandomFloats(size_t(n) * n, 1), b = bench::ArmBLASRandomFloats(size_t(n) * n, 2), bias = bench::ArmBLASRandomFloats(n, 3);
    std::vector<float> c(size_t(n) * n);
    std::unique_ptr<uarm::fp32::IImplArmBLASGEMM> impl;
    if (state.range(1) == 1)
        impl = std::make_unique<uarm::fp32::ImplArmBLASGEMM_CBLAS>();
    else
        impl = std::make_unique<uarm::fp32::ImplArmBLASSingleThreadedGEMM>();
    impl->Initialize(contexts.creation, n, n, n, false, false, b.data(), n, true, bias.data(), 10, 0, 0, 0, nullptr);
    for (auto _ : state) {
        impl->Execute(contexts.execution, n, a.data(), n, c.data(), n);
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, 2.0 * n * n * n, 1);
}

// Single-thread rates on CPU time (the shared machine's load stretches wall
// time), threaded ones on wall time.
BENCHMARK(GevmPacked)->ArgNames({"shape", "threads"})->Args({0, 1})->Args({1, 1})->Args({2, 1});
BENCHMARK(GevmPacked)->ArgNames({"shape", "threads"})->Args({0, 4})->UseRealTime();
BENCHMARK(GevmInPlace)->ArgNames({"shape", "threads"})->Args({0, 1})->Args({1, 1})->Args({2, 1});
BENCHMARK(GevmInPlace)->ArgNames({"shape", "threads"})->Args({0, 4})->UseRealTime();
BENCHMARK(Gemv)->ArgNames({"threads"})->Arg(1);
BENCHMARK(Gemv)->ArgNames({"threads"})->Arg(4)->UseRealTime();
BENCHMARK(ScalarLoop)->ArgNames({"shape"})->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(GemvHalf);
BENCHMARK(SquareProduct)->ArgNames({"size", "cblas"})->Args({512, 0})->Args({512, 1})->Args({1024, 0})->Args({1024, 1});

} // namespace
} // namespace kova
