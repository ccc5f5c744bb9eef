// Channel-last fp32 depthwise convolution on the depthwise layers of
// MobileNetV2 (3x3) and MobileNetV3 (5x5), NHWC, bias and ReLU fused (and
// without activation on one thread), at 1 and 4 threads: GFLOP/s (two per
// multiply-add) and its share of the 128-bit FMA peak, bytes/s of input +
// output + weights and its share of memcpy moving the same traffic; beside
// it the tests' scalar std::fma loop on one thread. The 112x112x96 stride-2
// layer also runs on a batch of 8, whose 38 MB of input no longer stay in the
// caches between iterations.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "../ArmPPBench.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DDw.h"

namespace kova {
namespace {

struct Layer {
    int hw, g, k, s; // input height = width, channels, filter size, stride
};
const Layer kLayers[] = {
    {112, 32, 3, 1}, {112, 96, 3, 2}, {56, 144, 3, 1}, {28, 192, 3, 1},
    {14, 576, 3, 1}, {7, 960, 3, 1},  {56, 72, 5, 2},  {14, 672, 5, 1},
};

int OutSize(const Layer& l) {
    const int pad = l.k / 2;
    return (l.hw + 2 * pad - l.k) / l.s + 1;
}

std::vector<float> RandomData(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

void Report(benchmark::State& state, const Layer& l, int threads, int N = 1) {
    const int o = OutSize(l);
    const double flops = 2.0 * N * o * o * l.g * l.k * l.k;
    bench::ReportFlops(state, flops, threads);
    const double traffic = 4.0 * (N * (double(l.hw) * l.hw * l.g + double(o) * o * l.g) + double(l.k) * l.k * l.g);
    bench::ReportTraffic(state, traffic);
}

// Arguments: layer index, threads, activation kind (10 ReLU, 0 none), batch.
void DepthwiseNSC(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int threads = int(state.range(1));
    const int kind = int(state.range(2));
    const int N = state.range(3);
    const int pad = l.k / 2, o = OutSize(l);
    bench::BenchContexts contexts(threads);
    const auto src = RandomData(size_t(N) * l.hw * l.hw * l.g, 1), w = RandomData(size_t(l.k) * l.k * l.g, 2),
               bias = RandomData(size_t(l.g), 3);
    std::vector<float> dst(size_t(N) * o * o * l.g);
    uarm::fp32::ImplArmCNNConv2D_Dw_NSC conv;
    conv.mIcpg = conv.mOcpg = 1;
    conv.mKh = conv.mKw = l.k;
    conv.mSh = conv.mSw = l.s;
    conv.mDh = conv.mDw = 1;
    conv.mGroups = l.g;
    conv.mpWeights = w.data();
    conv.mHasBias = true;
    conv.mpBias = bias.data();
    conv.mActivationKind = kind;
    if (!conv.Initialize(contexts.creation, N, l.hw, l.hw, o, o, pad, pad, pad, pad)) {
        state.SkipWithError("Initialize refused");
        return;
    }
    for (auto _ : state) {
        conv.Execute(contexts.execution, N, l.hw, l.hw, o, o, pad, pad, pad, pad, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    Report(state, l, threads, N);
    state.counters["threads used"] = conv.GetThreadCount();
}

// The tests' scalar model: the bias, then the inside taps row by row, one
// std::fma each, then ReLU.
void ScalarReference(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int pad = l.k / 2, o = OutSize(l);
    const auto src = RandomData(size_t(l.hw) * l.hw * l.g, 1), w = RandomData(size_t(l.k) * l.k * l.g, 2),
               bias = RandomData(size_t(l.g), 3);
    std::vector<float> dst(size_t(o) * o * l.g);
    for (auto _ : state) {
        for (int y = 0; y < o; ++y)
            for (int x = 0; x < o; ++x)
                for (int c = 0; c < l.g; ++c) {
                    float acc = bias[c];
                    for (int ky = 0; ky < l.k; ++ky) {
                        const int iy = y * l.s - pad + ky;
                        if (iy < 0 || iy >= l.hw) continue;
                        for (int kx = 0; kx < l.k; ++kx) {
                            const int ix = x * l.s - pad + kx;
                            if (ix < 0 || ix >= l.hw) continue;
                            acc = std::fma(w[(size_t(ky) * l.k + kx) * l.g + c],
                                           src[(size_t(iy) * l.hw + ix) * l.g + c], acc);
                        }
                    }
                    dst[(size_t(y) * o + x) * l.g + c] = acc > 0.0f ? acc : 0.0f;
                }
        benchmark::ClobberMemory();
    }
    Report(state, l, 1);
}

void LayerArgs(benchmark::internal::Benchmark* b, int threads, int kind) {
    b->ArgNames({"layer", "threads", "kind", "N"});
    for (int i = 0; i < int(sizeof(kLayers) / sizeof(kLayers[0])); ++i) b->Args({i, threads, kind, 1});
    b->Args({1, threads, kind, 8});
}

// One thread in the thread's CPU time (as the yardsticks); four in real time.
// Without activation beside ReLU: on x86 the NEON header's FMAX (NaN and
// signed-zero rules) takes about nine instructions, on arm64 one.
BENCHMARK(DepthwiseNSC)->Apply([](benchmark::internal::Benchmark* b) { LayerArgs(b, 1, 10); });
BENCHMARK(DepthwiseNSC)->Apply([](benchmark::internal::Benchmark* b) { LayerArgs(b, 1, 0); });
BENCHMARK(DepthwiseNSC)->Apply([](benchmark::internal::Benchmark* b) { LayerArgs(b, 4, 10); })->UseRealTime();
BENCHMARK(ScalarReference)->Apply([](benchmark::internal::Benchmark* b) {
    b->ArgNames({"layer"});
    for (int i = 0; i < int(sizeof(kLayers) / sizeof(kLayers[0])); ++i) b->Args({i});
});

} // namespace
} // namespace kova
