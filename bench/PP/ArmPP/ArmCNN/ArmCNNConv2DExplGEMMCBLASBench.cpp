// The channel-blocked explicit-GEMM convolution through the BLAS product,
// fp32, with the AMX feature bit forced so that its products go to the
// platform BLAS: GFLOP/s and share of the 128-bit FMA peak at 1 and 4
// threads on ResNet-sized layers, the share of the time spent outside the
// products (im2col, re-layouts, bias), the product ArmBLASGEMM<float, float>
// alone on the same (M, K, N), and the tests' scalar loop for comparison.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "../ArmPPBench.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DExplGEMM_CBLAS.h"

namespace kova {
namespace {

struct Layer {
    const char* name;
    int h, w, inC, outC, k, pad;
};
const Layer kLayers[] = {
    {"3x3 64->64 56x56", 56, 56, 64, 64, 3, 1},
    {"3x3 128->128 28x28", 28, 28, 128, 128, 3, 1},
    {"1x1 64->256 56x56", 56, 56, 64, 256, 1, 0},
};
constexpr int kLayerCount = int(sizeof(kLayers) / sizeof(kLayers[0]));

int OutSize(const Layer& l, int in) {
    return in + 2 * l.pad - l.k + 1;
}

double Flops(const Layer& l) {
    return 2.0 * OutSize(l, l.h) * OutSize(l, l.w) * l.k * l.k * l.inC * l.outC;
}

std::vector<float> RandomData(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

// The best of `repeats` runs: CPU time of the calling thread for one
// thread (as Google Benchmark times those cases: on a shared machine the
// time the thread waits for a core counts in neither), wall time otherwise
// (the im2col then runs on other threads too).
template<typename F>
double BestSeconds(int threads, int repeats, const F& run) {
    if (threads == 1) return bench::detail::BestSeconds(repeats, run);
    double best = 1e30;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

void ForceAMX(bench::BenchContexts& contexts) {
    contexts.creation.mDeviceConfig.mCpuFeatures |= uarm::CPUFeatureAMX;
}

// The product of the layer as the convolution runs it: M output pixels,
// K = k·k·inC, N = outC.
struct LayerGemm {
    uarm::ArmBLASGEMM<float, float> gemm;
    std::vector<float> a, c;
    int m = 0, k = 0, n = 0;

    LayerGemm(bench::BenchContexts& contexts, const Layer& l) {
        m = OutSize(l, l.h) * OutSize(l, l.w);
        k = l.k * l.k * l.inC;
        n = l.outC;
        const auto b = RandomData(size_t(k) * n, 4);
        a = RandomData(size_t(m) * k, 5);
        c.resize(size_t(m) * n);
        bool copied = false;
        gemm.Create(contexts.creation, m, n, k, false, false, b.data(), n, copied, false, nullptr, 0, 0.0f, 0.0f, 0,
                    nullptr, 1);
    }
    void Run(bench::BenchContexts& contexts) { gemm.Execute(contexts.execution, m, a.data(), k, c.data(), n); }
};

void ConvExplGEMMCBLASFp32(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int threads = int(state.range(1));
    state.SetLabel(l.name);
    bench::BenchContexts contexts(threads);
    ForceAMX(contexts);
    const int oh = OutSize(l, l.h), ow = OutSize(l, l.w);
    const auto weights = RandomData(size_t(l.k) * l.k * l.inC * l.outC, 1), bias = RandomData(size_t(l.outC), 2);
    const auto src = RandomData(size_t(l.inC) * l.h * l.w, 3);
    std::vector<float> dst(size_t(l.outC) * oh * ow);
    uarm::fp32::ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas impl;
    impl.mIcpg = l.inC;
    impl.mOcpg = l.outC;
    impl.mIb = impl.mOb = 4;
    impl.mKh = impl.mKw = l.k;
    impl.mSh = impl.mSw = 1;
    impl.mDh = impl.mDw = 1;
    impl.mGroups = 1;
    impl.mpWeights = weights.data();
    impl.mHasBias = true;
    impl.mpBias = bias.data();
    impl.mActKind = 10;
    if (!impl.Initialize(contexts.creation, 1, l.h, l.w, oh, ow, l.pad, l.pad, l.pad, l.pad)) {
        state.SkipWithError("Initialize failed");
        return;
    }
    auto runConv = [&] {
        impl.Execute(contexts.execution, 1, l.h, l.w, oh, ow, l.pad, l.pad, l.pad, l.pad, src.data(), dst.data());
    };
    runConv(); // the scratch arenas reserved, the platform BLAS started
    for (auto _ : state) {
        runConv();
        benchmark::ClobberMemory();
    }
    // The share outside the product: the whole convolution against its
    // product alone on the same shape, each the best of several runs.
    LayerGemm product(contexts, l);
    product.Run(contexts);
    const double conv = BestSeconds(threads, 7, runConv);
    const double gemm = BestSeconds(threads, 7, [&] { product.Run(contexts); });
    state.counters["outside GEMM %"] = std::max(0.0, (conv - gemm) / conv * 100.0);
    state.counters["input threads"] = impl.ThreadCount();
    bench::ReportFlops(state, Flops(l), threads);
}

// ArmBLASGEMM<float, float> alone on the layer's (M, K, N), AMX forced.
void GemmAloneFp32(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int threads = int(state.range(1));
    state.SetLabel(l.name);
    bench::BenchContexts contexts(threads);
    ForceAMX(contexts);
    LayerGemm product(contexts, l);
    product.Run(contexts);
    for (auto _ : state) {
        product.Run(contexts);
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, Flops(l), threads);
}

// The tests' scalar loop: one sum per output, input block, tap and lane in
// order, no tiling.
void ScalarLoop(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    state.SetLabel(l.name);
    const int oh = OutSize(l, l.h), ow = OutSize(l, l.w), icb = (l.inC + 3) / 4;
    const auto w = RandomData(size_t(l.k) * l.k * l.inC * l.outC, 1);
    const auto x = RandomData(size_t(icb) * 4 * l.h * l.w, 2);
    std::vector<float> y(size_t((l.outC + 3) / 4) * 4 * oh * ow);
    for (auto _ : state) {
        for (int oc = 0; oc < l.outC; ++oc)
            for (int oy = 0; oy < oh; ++oy)
                for (int ox = 0; ox < ow; ++ox) {
                    float acc = 0.0f;
                    for (int cb = 0; cb < icb; ++cb)
                        for (int r = 0; r < l.k; ++r)
                            for (int s = 0; s < l.k; ++s) {
                                const int iy = oy - l.pad + r, ix = ox - l.pad + s;
                                if (iy < 0 || iy >= l.h || ix < 0 || ix >= l.w) continue;
                                for (int c = 0; c < 4 && cb * 4 + c < l.inC; ++c)
                                    acc = std::fma(w[(size_t(r * l.k + s) * l.inC + cb * 4 + c) * l.outC + oc],
                                                   x[((size_t(cb) * l.h + iy) * l.w + ix) * 4 + c], acc);
                            }
                    y[(size_t(oc / 4) * oh * ow + size_t(oy) * ow + ox) * 4 + oc % 4] = acc;
                }
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, Flops(l), 1);
}

void Layers(benchmark::internal::Benchmark* b, int threads) {
    b->ArgNames({"layer", "threads"});
    for (int layer = 0; layer < kLayerCount; ++layer) b->Args({layer, threads});
    if (threads > 1) b->UseRealTime();
}

BENCHMARK(ConvExplGEMMCBLASFp32)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 1); });
BENCHMARK(ConvExplGEMMCBLASFp32)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 4); });
BENCHMARK(GemmAloneFp32)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 1); });
BENCHMARK(GemmAloneFp32)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 4); });
BENCHMARK(ScalarLoop)->ArgNames({"layer", "threads"})->Args({0, 1})->Args({1, 1});

} // namespace
} // namespace kova
