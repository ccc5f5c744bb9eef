// The channel-blocked KxK explicit-GEMM convolution: GFLOP/s and share of the
// 128-bit FMA peak at 1 and 4 threads on ResNet-style 3x3 layers (in = out
// channels), fp32 and fp16, beside the fp32 implicit GEMM forced on the same
// layers and the tests' scalar chain. fp16 is recorded too (on x86 its half
// arithmetic is emulated, so only an arm64 run says anything about it).

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "../ArmPPBench.h"
#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DExplGEMMKxK.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DExplGEMMKxK.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DImplGEMMKxK.h"

namespace kova {
namespace {

struct Layer {
    const char* name;
    int size, channels;
};
const Layer kLayers[] = {
    {"3x3 64->64 56x56", 56, 64},
    {"3x3 128->128 28x28", 28, 128},
    {"3x3 256->256 14x14", 14, 256},
    {"3x3 512->512 7x7", 7, 512},
};
constexpr int kLayerCount = int(sizeof(kLayers) / sizeof(kLayers[0]));

double Flops(const Layer& l) {
    return 2.0 * l.size * l.size * 9.0 * l.channels * l.channels;
}

template<typename T>
std::vector<T> RandomData(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<T> v(n);
    for (auto& x : v) x = T(dist(rng));
    return v;
}

// 3x3, stride 1, pads 1: the output has the input's size.
template<typename Impl, typename T, int B>
void Conv(benchmark::State& state, bench::BenchContexts& contexts) {
    const Layer l = kLayers[state.range(0)];
    const int threads = int(state.range(1));
    state.SetLabel(l.name);
    const int hw = l.size * l.size;
    const auto weights = RandomData<T>(size_t(9) * l.channels * l.channels, 1);
    const auto bias = RandomData<T>(size_t(l.channels), 2);
    const auto src = RandomData<T>(size_t(l.channels) * hw, 3);
    std::vector<T> dst(size_t(l.channels) * hw);
    Impl impl;
    impl.mIcpg = impl.mOcpg = l.channels;
    impl.mIb = impl.mOb = B;
    impl.mKh = impl.mKw = 3;
    impl.mSh = impl.mSw = impl.mDh = impl.mDw = 1;
    impl.mGroups = 1;
    impl.mpWeights = weights.data();
    impl.mHasBias = true;
    impl.mpBias = bias.data();
    impl.mActKind = 10;
    impl.Initialize(contexts.creation, 1, l.size, l.size, l.size, l.size, 1, 1, 1, 1);
    for (auto _ : state) {
        impl.Execute(contexts.execution, 1, l.size, l.size, l.size, l.size, 1, 1, 1, 1, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    state.counters["threads used"] = impl.ThreadCount();
    bench::ReportFlops(state, Flops(l), threads);
}

void ExplGEMMFp32(benchmark::State& state) {
    bench::BenchContexts contexts(int(state.range(1)));
    Conv<uarm::fp32::ImplArmCNNConv2D_ExplGEMM_KxK_NCScB, float, 4>(state, contexts);
}

void ExplGEMMFp16(benchmark::State& state) {
    bench::BenchContexts contexts(int(state.range(1)));
    if (!bench::EnableHalfArithmetic(state, contexts.creation)) return;
    Conv<uarm::fp16::ImplArmCNNConv2D_ExplGEMM_KxK_NCScB, KvFloat::Float16, 8>(state, contexts);
}

// The implicit GEMM forced on the same layers.
void ImplGEMMFp32(benchmark::State& state) {
    bench::BenchContexts contexts(int(state.range(1)));
    Conv<uarm::fp32::ImplArmCNNConv2D_ImplGEMM_KxK_NCScB, float, 4>(state, contexts);
}

// The tests' scalar chain: one std::fma chain per output in the kernels'
// order (input block, kernel row, kernel column, lane), no tiling.
void ScalarChain(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    state.SetLabel(l.name);
    const int n = l.size, C = l.channels, icb = C / 4;
    const auto w = RandomData<float>(size_t(9) * C * C, 1);
    const auto x = RandomData<float>(size_t(C) * n * n, 2);
    std::vector<float> y(size_t(C) * n * n);
    for (auto _ : state) {
        for (int oc = 0; oc < C; ++oc)
            for (int oy = 0; oy < n; ++oy)
                for (int ox = 0; ox < n; ++ox) {
                    float acc = 0.0f;
                    for (int cb = 0; cb < icb; ++cb)
                        for (int r = 0; r < 3; ++r)
                            for (int s = 0; s < 3; ++s) {
                                const int iy = oy - 1 + r, ix = ox - 1 + s;
                                if (iy < 0 || iy >= n || ix < 0 || ix >= n) continue;
                                for (int c = 0; c < 4; ++c)
                                    acc = std::fma(w[(size_t(r * 3 + s) * C + cb * 4 + c) * C + oc],
                                                   x[((size_t(cb) * n + iy) * n + ix) * 4 + c], acc);
                            }
                    y[(size_t(oc / 4) * n * n + size_t(oy) * n + ox) * 4 + oc % 4] = acc;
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

BENCHMARK(ExplGEMMFp32)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 1); });
BENCHMARK(ExplGEMMFp32)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 4); });
BENCHMARK(ImplGEMMFp32)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 1); });
BENCHMARK(ImplGEMMFp32)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 4); });
BENCHMARK(ExplGEMMFp16)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 1); });
BENCHMARK(ExplGEMMFp16)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 4); });
BENCHMARK(ScalarChain)->ArgNames({"layer", "threads"})->Args({1, 1});

} // namespace
} // namespace kova
