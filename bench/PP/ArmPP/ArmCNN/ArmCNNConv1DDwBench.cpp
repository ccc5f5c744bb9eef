// The channel-blocked depthwise convolution with a kernel of one row:
// GFLOP/s and share of the 128-bit FMA peak, with the traffic (input +
// output + weights) and its share of memcpy, at 1 and 4 threads, on a
// sequence model's 1-D depthwise layers (kw 3, 5 and 9 over 256 channels x
// 512 steps), a 1x7 depthwise on 28x28x192 and kw 17 with stride and
// dilation 2 over 128 channels x 2048 steps; beside it the eight-column
// interior forced on the sliding-window layers, and the tests' scalar chain.
// Batch 4 of the kw-3 layer shows the thread scaling. fp16 is recorded too
// (on x86 its half arithmetic is emulated, so only an arm64 run says
// anything about it).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "../ArmPPBench.h"
#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv1DDw.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv1DDw.h"

namespace kova {
namespace {

struct Layer {
    int h, w, c, k, s, d;
};
// Padding (k - 1) * d / 2 on the left and right, none above or below.
const Layer kLayers[] = {{1, 512, 256, 3, 1, 1},
                         {1, 512, 256, 5, 1, 1},
                         {1, 512, 256, 9, 1, 1},
                         {28, 28, 192, 7, 1, 1},
                         {1, 2048, 128, 17, 2, 2}};
constexpr int kLayerCount = int(sizeof(kLayers) / sizeof(kLayers[0]));

int Pad(const Layer& l) {
    return (l.k - 1) * l.d / 2;
}

int OutW(const Layer& l) {
    return (l.w + 2 * Pad(l) - l.d * (l.k - 1) - 1) / l.s + 1;
}

double Flops(const Layer& l, int n) {
    return 2.0 * n * l.h * OutW(l) * l.c * l.k;
}

double Traffic(const Layer& l, int n, int elementSize) {
    return double(elementSize) * l.c * (double(n) * l.h * (l.w + OutW(l)) + l.k);
}

template<typename T>
std::vector<T> RandomData(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<T> v(n);
    for (auto& x : v) x = T(dist(rng));
    return v;
}

template<typename T, int B>
void Conv(benchmark::State& state, bool eightColumns) {
    const Layer l = kLayers[state.range(0)];
    const int threads = int(state.range(1)), n = int(state.range(2));
    bench::BenchContexts contexts(threads);
    const int ow = OutW(l), pad = Pad(l);
    const int blocks = (l.c + B - 1) / B;
    const auto weights = RandomData<T>(size_t(l.k) * l.c, 1), bias = RandomData<T>(size_t(l.c), 2);
    const auto src = RandomData<T>(size_t(n) * blocks * B * l.h * l.w, 3);
    std::vector<T> dst(size_t(n) * blocks * B * l.h * ow);
    uarm::ImplArmCNNConv1D_Dw_NCScB<T, B> impl;
    impl.mIcpg = impl.mOcpg = 1;
    impl.mIb = impl.mOb = B;
    impl.mKh = 1;
    impl.mKw = l.k;
    impl.mSh = 1;
    impl.mSw = l.s;
    impl.mDh = 1;
    impl.mDw = l.d;
    impl.mGroups = l.c;
    impl.mpWeights = weights.data();
    impl.mHasBias = true;
    impl.mpBias = bias.data();
    impl.mActKind = 10;
    impl.Initialize(contexts.creation, n, l.h, l.w, l.h, ow, 0, 0, pad, pad);
    if (eightColumns) impl.UseEightColumnInterior();
    for (auto _ : state) {
        impl.Execute(contexts.execution, n, l.h, l.w, l.h, ow, 0, 0, pad, pad, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    state.counters["threads used"] = impl.ThreadCount();
    bench::ReportFlops(state, Flops(l, n), threads);
    bench::ReportTraffic(state, Traffic(l, n, int(sizeof(T))));
}

void Dw1DFp32(benchmark::State& state) {
    Conv<float, 4>(state, false);
}

void Dw1DFp32EightColumns(benchmark::State& state) {
    Conv<float, 4>(state, true);
}

void Dw1DFp16(benchmark::State& state) {
    if (!bench::HalfArithmeticAvailable(state)) return;
    Conv<KvFloat::Float16, 8>(state, false);
}

// The tests' scalar chain: one std::fma chain per output over the taps,
// channel-blocked data (blocks of 4), no tiling.
void Dw1DScalarChain(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int ow = OutW(l), pad = Pad(l);
    const auto w = RandomData<float>(size_t(l.k) * l.c, 1), x = RandomData<float>(size_t(l.c) * l.h * l.w, 2);
    std::vector<float> y(size_t(l.c) * l.h * ow);
    for (auto _ : state) {
        for (int c = 0; c < l.c; ++c)
            for (int r = 0; r < l.h; ++r)
                for (int ox = 0; ox < ow; ++ox) {
                    float acc = 0.0f;
                    for (int k = 0; k < l.k; ++k) {
                        const int ix = ox * l.s - pad + k * l.d;
                        const float v =
                            ix >= 0 && ix < l.w ? x[((size_t(c / 4) * l.h + r) * l.w + ix) * 4 + c % 4] : 0.f;
                        acc = std::fma(w[size_t(k) * l.c + c], v, acc);
                    }
                    y[((size_t(c / 4) * l.h + r) * ow + ox) * 4 + c % 4] = std::max(acc, 0.f);
                }
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, Flops(l, 1), 1);
}

void Layers(benchmark::internal::Benchmark* b, int threads) {
    b->ArgNames({"layer", "threads", "N"});
    for (int layer = 0; layer < kLayerCount; ++layer) b->Args({layer, threads, 1});
    b->Args({0, threads, 4}); // 4 images of 256 x 512: the thread scaling
    if (threads > 1) b->UseRealTime();
}

BENCHMARK(Dw1DFp32)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 1); });
BENCHMARK(Dw1DFp32)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 4); });
// The sliding-window layers (kw 9, kw 17) with the eight-column interior.
BENCHMARK(Dw1DFp32EightColumns)->ArgNames({"layer", "threads", "N"})->Args({2, 1, 1})->Args({4, 1, 1});
BENCHMARK(Dw1DFp16)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 1); });
BENCHMARK(Dw1DFp16)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 4); });
BENCHMARK(Dw1DScalarChain)->ArgNames({"layer"})->Arg(0)->Arg(4);

} // namespace
} // namespace kova
