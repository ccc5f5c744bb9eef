// The int8 channel-last (NHWCc4) depthwise convolution on the 3x3 depthwise
// layers of MobileNetV2, padding 1, at 1 and 4 threads: GOP/s (two per
// multiply-add) and its share of the 128-bit FMA peak, bytes/s of input +
// output and its share of memcpy moving the same traffic; per routine (the
// tiled 3x3 kernels the shape selects, the generic routine forced); beside
// them, on one thread, the fp32 channel-last depthwise convolution of the
// same layer (no activation) and the tests' scalar integer loop. On x86 the
// int8 lanes run through the NEON header.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "../ArmPPBench.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DDw.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DDw.h"

namespace kova {
namespace {

struct Layer {
    int hw, g, s; // input height = width, channels, stride
};
const Layer kLayers[] = {
    {112, 32, 1}, {112, 96, 2}, {56, 144, 1}, {28, 192, 1}, {14, 576, 1}, {7, 960, 1},
};
constexpr int kLayerCount = int(sizeof(kLayers) / sizeof(kLayers[0]));

int OutSize(const Layer& l) {
    return (l.hw + 2 - 3) / l.s + 1;
}

int Ru4(int x) {
    return (x + 3) / 4 * 4;
}

std::vector<int8_t> RandomBytes(size_t n, uint32_t seed, int lo) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(lo, 127);
    std::vector<int8_t> v(n);
    for (auto& x : v) x = static_cast<int8_t>(dist(rng));
    return v;
}

std::vector<float> RandomFloats(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

// Operations and traffic of one run; `bytes` per element (1 int8, 4 fp32).
void Report(benchmark::State& state, const Layer& l, int threads, double bytes) {
    const int o = OutSize(l);
    bench::ReportFlops(state, 2.0 * o * o * l.g * 9, threads);
    const int c = bytes == 1.0 ? Ru4(l.g) : l.g;
    bench::ReportTraffic(state, bytes * (double(l.hw) * l.hw * c + double(o) * o * c));
}

// Arguments: layer, threads, routine (0 as selected: tiled, 1 generic forced).
void DepthwiseInt8(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int threads = int(state.range(1));
    const int o = OutSize(l), P = Ru4(l.g);
    bench::BenchContexts contexts(threads);
    const auto src = RandomBytes(size_t(l.hw) * l.hw * P, 1, -128);
    const auto w = RandomBytes(size_t(9) * l.g, 2, -127);
    const std::vector<float> bias(l.g, 0.25f);
    const std::vector<uarm::ArmPPSymmQuantParam> scales(l.g, {0.01f});
    std::vector<int8_t> dst(size_t(o) * o * P);
    uarm::s8::ImplArmCNNConv2D_Dw_NSCc4 conv;
    conv.mIcpg = conv.mOcpg = 1;
    conv.mKh = conv.mKw = 3;
    conv.mSh = conv.mSw = l.s;
    conv.mDh = conv.mDw = 1;
    conv.mGroups = l.g;
    conv.mpWeights = w.data();
    conv.mHasBias = true;
    conv.mpBias = bias.data();
    conv.mInRange = {8, false};
    conv.mWRange = {8, true};
    conv.mOutRange = {8, false};
    conv.mInParam = {0.05f, 3};
    conv.mOutParam = {0.1f, -2};
    conv.mpWParams = scales.data();
    if (!conv.Initialize(contexts.creation, 1, l.hw, l.hw, o, o, 1, 1, 1, 1)) {
        state.SkipWithError("Initialize refused");
        return;
    }
    if (state.range(2) == 1) conv.ForceGenericKernels();
    for (auto _ : state) {
        conv.Execute(contexts.execution, 1, l.hw, l.hw, o, o, 1, 1, 1, 1, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    Report(state, l, threads, 1.0);
    state.counters["threads used"] = conv.GetThreadCount();
}

// The fp32 channel-last depthwise convolution of the same layer, no
// activation.
void DepthwiseFp32(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int o = OutSize(l);
    bench::BenchContexts contexts(1);
    const auto src = RandomFloats(size_t(l.hw) * l.hw * l.g, 1), w = RandomFloats(size_t(9) * l.g, 2),
               bias = RandomFloats(size_t(l.g), 3);
    std::vector<float> dst(size_t(o) * o * l.g);
    uarm::fp32::ImplArmCNNConv2D_Dw_NSC conv;
    conv.mIcpg = conv.mOcpg = 1;
    conv.mKh = conv.mKw = 3;
    conv.mSh = conv.mSw = l.s;
    conv.mDh = conv.mDw = 1;
    conv.mGroups = l.g;
    conv.mpWeights = w.data();
    conv.mHasBias = true;
    conv.mpBias = bias.data();
    if (!conv.Initialize(contexts.creation, 1, l.hw, l.hw, o, o, 1, 1, 1, 1)) {
        state.SkipWithError("Initialize refused");
        return;
    }
    for (auto _ : state) {
        conv.Execute(contexts.execution, 1, l.hw, l.hw, o, o, 1, 1, 1, 1, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    Report(state, l, 1, 4.0);
}

// The tests' scalar integer loop: exact int32 sums with the input zero point
// at the padding, then std::fmaf and ties to even.
void ScalarReference(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int o = OutSize(l), P = Ru4(l.g), zIn = 3;
    const auto src = RandomBytes(size_t(l.hw) * l.hw * P, 1, -128);
    const auto w = RandomBytes(size_t(9) * l.g, 2, -127);
    std::vector<int8_t> dst(size_t(o) * o * P);
    for (auto _ : state) {
        for (int y = 0; y < o; ++y)
            for (int x = 0; x < o; ++x)
                for (int c = 0; c < l.g; ++c) {
                    int32_t sum = 0;
                    for (int ky = 0; ky < 3; ++ky)
                        for (int kx = 0; kx < 3; ++kx) {
                            const int iy = y * l.s - 1 + ky, ix = x * l.s - 1 + kx;
                            const bool inside = iy >= 0 && iy < l.hw && ix >= 0 && ix < l.hw;
                            sum += (inside ? src[(size_t(iy) * l.hw + ix) * P + c] : zIn) *
                                   w[size_t(ky * 3 + kx) * l.g + c];
                        }
                    const float v = std::nearbyint(std::fmaf(0.005f, float(sum), -2.0f));
                    dst[(size_t(y) * o + x) * P + c] = static_cast<int8_t>(std::min(std::max(v, -128.0f), 127.0f));
                }
        benchmark::ClobberMemory();
    }
    Report(state, l, 1, 1.0);
}

void Cases(benchmark::internal::Benchmark* b, int threads) {
    b->ArgNames({"layer", "threads", "generic"});
    for (int i = 0; i < kLayerCount; ++i)
        for (int generic = 0; generic < 2; ++generic) b->Args({i, threads, generic});
}

// One thread in the thread's CPU time (as the yardsticks); four in real time.
BENCHMARK(DepthwiseInt8)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 1); });
BENCHMARK(DepthwiseInt8)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 4); })->UseRealTime();
BENCHMARK(DepthwiseFp32)->DenseRange(0, kLayerCount - 1)->ArgName("layer");
BENCHMARK(ScalarReference)->DenseRange(0, kLayerCount - 1)->ArgName("layer");

} // namespace
} // namespace kova
