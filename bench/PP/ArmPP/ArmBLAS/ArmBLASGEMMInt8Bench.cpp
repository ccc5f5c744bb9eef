// int8 blocked GEMM: GOP/s (2 per multiply-add) and share of the 128-bit FMA
// peak for each forced kernel (NEON, dot product, i8mm) at 1 and 4 threads,
// beside the fp32 driver on the same shapes and the tests' scalar loop; then
// the small-K product against the general driver on mobile 1x1 convolutions. On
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

// ---- Packers ----------------------------------------------------------------------
//
// The A packer of each kernel on an image-to-column chunk (256 rows of 576
// values, with and without the prefetch flag on a 1024-byte stride) and the B
// packer on the weights of the first shape: memory-bound, so against memcpy
// of the same bytes.

// Arguments: kernel (0 NEON, 1 dot product, 2 i8mm), prefetch micro-architecture (0 none, 1 the prefetching one).
void PackInt8A(benchmark::State& state) {
    const int m = 256, k = 576, lda = 1024;
    auto kernel =
        uarm::s8::IImplArmBLASGEMMMacroKernel::Create(static_cast<uarm::ECPUFeature>(kFeatures[state.range(0)]), 8);
    const int kp = (k + kernel->GetKb() - 1) / kernel->GetKb() * kernel->GetKb();
    const auto a = RandomBytes(size_t(m) * lda, 1, -128);
    std::vector<signed char> packed(size_t(m) * kp);
    const auto arch = static_cast<uarm::ECPUMicroArch>(state.range(1) ? 3146581 : 0);
    for (auto _ : state) {
        kernel->PackA(arch, packed.data(), a.data(), m, k, lda, 3);
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 2.0 * m * kp);
}

// Argument: kernel (0 NEON, 1 dot product, 2 i8mm).
void PackInt8B(benchmark::State& state) {
    const Shape s = kShapes[0];
    auto kernel =
        uarm::s8::IImplArmBLASGEMMMacroKernel::Create(static_cast<uarm::ECPUFeature>(kFeatures[state.range(0)]), 8);
    const int kp = (s.k + kernel->GetKb() - 1) / kernel->GetKb() * kernel->GetKb();
    const int np = (s.n + kernel->GetNb() - 1) / kernel->GetNb() * kernel->GetNb();
    const auto b = RandomBytes(size_t(s.k) * s.n, 2, -127);
    std::vector<signed char> packed(size_t(np) * kp);
    for (auto _ : state) {
        kernel->PackB(packed.data(), b.data(), s.k, s.n, s.n);
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 2.0 * np * kp);
}

BENCHMARK(PackInt8A)->ArgNames({"kernel", "prefetch"})->ArgsProduct({{0, 1, 2}, {0, 1}});
BENCHMARK(PackInt8B)->ArgName("kernel")->DenseRange(0, 2);

// ---- Small-K product -----------------------------------------------------------
//
// The int8 1x1 convolutions of a mobile CNN (56x56, 28x28 and 14x14 maps;
// narrow input channels, expansion widths), small-K against the general
// driver on the same forced features. On x86 both run the vector forms of
// the NEON header's SDOT.
const int kSmallKRows[] = {3136, 784, 196};
const int kSmallKDepths[] = {16, 24, 32, 64, 96};
const int kSmallKColumns[] = {96, 144, 192, 384};

// Arguments: rows, depth, columns (indices), kernel (0 NEON, 1 dot product),
// driver (0 small-K, 1 general), threads.
void GemmInt8SmallK(benchmark::State& state) {
    const int m = kSmallKRows[state.range(0)], k = kSmallKDepths[state.range(1)], n = kSmallKColumns[state.range(2)];
    const int threads = int(state.range(5));
    bench::BenchContexts contexts(threads);
    contexts.creation.mDeviceConfig.mCpuFeatures = kFeatures[state.range(3)];
    const auto a = RandomBytes(size_t(m) * k, 1, -128), b = RandomBytes(size_t(k) * n, 2, -127);
    std::vector<float> bias(n, 0.25f);
    std::vector<uarm::ArmPPSymmQuantParam> scales(n, {0.01f});
    std::vector<signed char> c(size_t(m) * n);
    std::unique_ptr<uarm::s8::IImplArmBLASGEMM<signed char>> gemm;
    if (state.range(4) == 0) {
        gemm.reset(new uarm::s8::ImplArmBLASGEMM_SmallK());
    } else {
        gemm.reset(new uarm::s8::ImplArmBLASGEMMi8i8());
    }
    if (!gemm->Initialize(contexts.creation, m, n, k, b.data(), n, true, bias.data(), {8, false}, {0.05f, 3}, {8, true},
                          scales.data(), {8, false}, {0.5f, -2})) {
        state.SkipWithError("the product refused the shape");
        return;
    }
    for (auto _ : state) {
        gemm->Execute(contexts.execution, m, a.data(), k, c.data(), n);
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, 2.0 * m * n * k, threads);
}

// The tests' scalar loop on the small-K shapes.
void SmallKScalarReference(benchmark::State& state) {
    const int m = kSmallKRows[state.range(0)], k = kSmallKDepths[state.range(1)], n = kSmallKColumns[state.range(2)];
    const auto a = RandomBytes(size_t(m) * k, 1, -128), b = RandomBytes(size_t(k) * n, 2, -127);
    std::vector<int> c(size_t(m) * n);
    for (auto _ : state) {
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j) {
                int64_t acc = 0;
                for (int d = 0; d < k; ++d) acc += int64_t(a[size_t(i) * k + d]) * b[size_t(d) * n + j];
                c[size_t(i) * n + j] = static_cast<int>(acc);
            }
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, 2.0 * m * n * k, 1);
}

void SmallKCases(benchmark::internal::Benchmark* b, int threads) {
    b->ArgNames({"m", "k", "n", "kernel", "smallk0_general1", "threads"});
    for (int mi = 0; mi < 3; ++mi)
        for (int ki = 0; ki < 5; ++ki)
            for (int ni = 0; ni < 4; ++ni)
                for (int kernel = 0; kernel < 2; ++kernel)
                    for (int driver = 0; driver < 2; ++driver) b->Args({mi, ki, ni, kernel, driver, threads});
    if (threads > 1) b->UseRealTime();
}

BENCHMARK(GemmInt8SmallK)->Apply([](benchmark::internal::Benchmark* b) { SmallKCases(b, 1); });
BENCHMARK(GemmInt8SmallK)->Apply([](benchmark::internal::Benchmark* b) { SmallKCases(b, 4); });
BENCHMARK(SmallKScalarReference)->ArgNames({"m", "k", "n"})->Args({2, 0, 0})->Args({2, 2, 2})->Args({2, 4, 3});

BENCHMARK(GemmInt8)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 1); });
BENCHMARK(GemmInt8)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 4); });
BENCHMARK(GemmFp32)->ArgName("shape")->DenseRange(0, 2);
BENCHMARK(ScalarReference)->ArgName("shape")->DenseRange(0, 2);

} // namespace
} // namespace kova
