// The channel-blocked depthwise 2-D convolution: GFLOP/s and share of the
// 128-bit FMA peak, with the traffic (input + output + weights) and its
// share of memcpy, at 1 and 4 threads on MobileNet-V2 and text-detector
// depthwise layers; beside it the generic kernel forced on the same 3x3
// layers and the tests' scalar chain. fp16 is recorded too (on x86 its half
// arithmetic is emulated, so only an arm64 run says anything about it).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "../ArmPPBench.h"
#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DDw.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DDw.h"

namespace kova {
namespace {

struct Layer {
    int h, w, c, k, s;
};
// MobileNet-V2: 3x3 112x112x32 s1, 112x112x96 s2, 56x56x144 s1 and s2,
// 28x28x192 s1; a text detector: 3x3 s2 on 160x160x48, 5x5 on 40x40x192 and
// 20x20x384 (s1). Padding k / 2 on every side.
const Layer kLayers[] = {{112, 112, 32, 3, 1}, {112, 112, 96, 3, 2}, {56, 56, 144, 3, 1}, {56, 56, 144, 3, 2},
                         {28, 28, 192, 3, 1},  {160, 160, 48, 3, 2}, {40, 40, 192, 5, 1}, {20, 20, 384, 5, 1}};
constexpr int kLayerCount = int(sizeof(kLayers) / sizeof(kLayers[0]));

int OutSize(int in, const Layer& l) {
    return (in + 2 * (l.k / 2) - l.k) / l.s + 1;
}

double Flops(const Layer& l) {
    return 2.0 * OutSize(l.h, l) * OutSize(l.w, l) * l.c * l.k * l.k;
}

double Traffic(const Layer& l, int elementSize) {
    return double(elementSize) * l.c * (double(l.h) * l.w + double(OutSize(l.h, l)) * OutSize(l.w, l) + l.k * l.k);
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
void Conv(benchmark::State& state, bool forceGeneric) {
    const Layer l = kLayers[state.range(0)];
    const int threads = int(state.range(1));
    bench::BenchContexts contexts(threads);
    const int oh = OutSize(l.h, l), ow = OutSize(l.w, l), pad = l.k / 2;
    const int blocks = (l.c + B - 1) / B;
    const auto weights = RandomData<T>(size_t(l.k) * l.k * l.c, 1), bias = RandomData<T>(size_t(l.c), 2);
    const auto src = RandomData<T>(size_t(blocks) * B * l.h * l.w, 3);
    std::vector<T> dst(size_t(blocks) * B * oh * ow);
    uarm::ImplArmCNNConv2D_Dw_NCScB<T, B> impl;
    impl.mIcpg = impl.mOcpg = 1;
    impl.mIb = impl.mOb = B;
    impl.mKh = impl.mKw = l.k;
    impl.mSh = impl.mSw = l.s;
    impl.mDh = impl.mDw = 1;
    impl.mGroups = l.c;
    impl.mpWeights = weights.data();
    impl.mHasBias = true;
    impl.mpBias = bias.data();
    impl.mActKind = 10;
    impl.Initialize(contexts.creation, 1, l.h, l.w, oh, ow, pad, pad, pad, pad);
    if (forceGeneric) impl.UseGenericKernel();
    for (auto _ : state) {
        impl.Execute(contexts.execution, 1, l.h, l.w, oh, ow, pad, pad, pad, pad, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    state.counters["threads used"] = impl.ThreadCount();
    bench::ReportFlops(state, Flops(l), threads);
    bench::ReportTraffic(state, Traffic(l, int(sizeof(T))));
}

void DwFp32(benchmark::State& state) {
    Conv<float, 4>(state, false);
}

void DwFp32Generic(benchmark::State& state) {
    Conv<float, 4>(state, true);
}

void DwFp16(benchmark::State& state) {
    if (!bench::HalfArithmeticAvailable(state)) return;
    Conv<KvFloat::Float16, 8>(state, false);
}

// The tests' scalar chain: one std::fma chain per output over the padded
// taps, channel-blocked data (blocks of 4), no tiling.
void ScalarChain(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int oh = OutSize(l.h, l), ow = OutSize(l.w, l), pad = l.k / 2;
    const auto w = RandomData<float>(size_t(l.k) * l.k * l.c, 1), x = RandomData<float>(size_t(l.c) * l.h * l.w, 2);
    std::vector<float> y(size_t(l.c) * oh * ow);
    for (auto _ : state) {
        for (int c = 0; c < l.c; ++c)
            for (int oy = 0; oy < oh; ++oy)
                for (int ox = 0; ox < ow; ++ox) {
                    float acc = 0.0f;
                    for (int ky = 0; ky < l.k; ++ky)
                        for (int kx = 0; kx < l.k; ++kx) {
                            const int iy = oy * l.s - pad + ky, ix = ox * l.s - pad + kx;
                            const bool in = iy >= 0 && iy < l.h && ix >= 0 && ix < l.w;
                            const float v = in ? x[((size_t(c / 4) * l.h + iy) * l.w + ix) * 4 + c % 4] : 0.f;
                            acc = std::fma(w[size_t(ky * l.k + kx) * l.c + c], v, acc);
                        }
                    y[((size_t(c / 4) * oh + oy) * ow + ox) * 4 + c % 4] = std::max(acc, 0.f);
                }
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, Flops(l), 1);
}

void Layers(benchmark::internal::Benchmark* b, int threads, bool only3x3 = false) {
    b->ArgNames({"layer", "threads"});
    for (int layer = 0; layer < kLayerCount; ++layer)
        if (!only3x3 || kLayers[layer].k == 3) b->Args({layer, threads});
    if (threads > 1) b->UseRealTime();
}

BENCHMARK(DwFp32)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 1); });
BENCHMARK(DwFp32)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 4); });
BENCHMARK(DwFp32Generic)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 1, true); });
BENCHMARK(DwFp16)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 1); });
BENCHMARK(DwFp16)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 4); });
BENCHMARK(ScalarChain)->ArgNames({"layer", "threads"})->Args({0, 1})->Args({3, 1});

} // namespace
} // namespace kova
