// The channel-blocked 1x1 implicit-GEMM convolution: GFLOP/s and share of
// the 128-bit FMA peak (and bytes of input and output against memcpy) at 1
// and 4 threads on MobileNet-V2, text-detector and mask-head pointwise
// layers, beside the fp32 blocked GEMM on the same (M, K, N) =
// (pixels, input channels, output channels) and the tests' scalar chain.
// fp16 is recorded too (on x86 its half arithmetic is emulated, so only an
// arm64 run says anything about it).

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "../ArmPPBench.h"
#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DImplGEMM1x1.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DImplGEMM1x1.h"

namespace kova {
namespace {

struct Layer {
    int h, w, inC, outC;
};
// MobileNet-V2: 56x56 24->144 and 144->24, 28x28 32->192, 14x14 96->576,
// 7x7 320->1280; a text detector: 40x40 192->192, 20x20 384->384; 56x56
// 64->256; a mask head of one output channel, 256x256 16->1 (memory-bound:
// judged by its share of memcpy); the end-to-end MobileNet-style model's
// 112x112 16->64 and 64->16, whose pixel ranges fall unevenly on 4 threads
// unless the blocking evens them out.
const Layer kLayers[] = {{56, 56, 24, 144},  {56, 56, 144, 24},  {28, 28, 32, 192},  {14, 14, 96, 576},
                         {7, 7, 320, 1280},  {40, 40, 192, 192}, {20, 20, 384, 384}, {56, 56, 64, 256},
                         {256, 256, 16, 1}, {112, 112, 16, 64}, {112, 112, 64, 16}};
constexpr int kLayerCount = int(sizeof(kLayers) / sizeof(kLayers[0]));

double Flops(const Layer& l) {
    return 2.0 * l.h * l.w * l.inC * l.outC;
}

template<typename T>
std::vector<T> RandomData(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<T> v(n);
    for (auto& x : v) x = T(dist(rng));
    return v;
}

template<typename Impl, typename T, int B>
void Conv(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int threads = int(state.range(1));
    bench::BenchContexts contexts(threads);
    const int hw = l.h * l.w;
    const auto weights = RandomData<T>(size_t(l.inC) * l.outC, 1), bias = RandomData<T>(size_t(l.outC), 2);
    const auto src = RandomData<T>(size_t((l.inC + B - 1) / B) * B * hw, 3);
    std::vector<T> dst(size_t((l.outC + B - 1) / B) * B * hw);
    Impl impl;
    impl.mIcpg = l.inC;
    impl.mOcpg = l.outC;
    impl.mIb = impl.mOb = B;
    impl.mKh = impl.mKw = impl.mSh = impl.mSw = impl.mDh = impl.mDw = 1;
    impl.mGroups = 1;
    impl.mpWeights = weights.data();
    impl.mHasBias = true;
    impl.mpBias = bias.data();
    impl.mActKind = 10;
    impl.Initialize(contexts.creation, 1, l.h, l.w, l.h, l.w, 0, 0, 0, 0);
    for (auto _ : state) {
        impl.Execute(contexts.execution, 1, l.h, l.w, l.h, l.w, 0, 0, 0, 0, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    state.counters["threads used"] = impl.ThreadCount();
    bench::ReportFlops(state, Flops(l), threads);
    bench::ReportTraffic(state, double(src.size() + dst.size()) * sizeof(T));
}

void Conv1x1Fp32(benchmark::State& state) {
    Conv<uarm::fp32::ImplArmCNNConv2D_ImplGEMM_1x1_NCScB, float, 4>(state);
}

void Conv1x1Fp16(benchmark::State& state) {
    if (!bench::HalfArithmeticAvailable(state)) return;
    Conv<uarm::fp16::ImplArmCNNConv2D_ImplGEMM_1x1_NCScB, KvFloat::Float16, 8>(state);
}

// The landed fp32 GEMM on (M, K, N) = (pixels, inC, outC), bias and ReLU in
// its epilogue as in the convolution.
void Gemm(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int threads = int(state.range(1));
    bench::BenchContexts contexts(threads);
    const int m = l.h * l.w, k = l.inC, n = l.outC;
    const auto a = RandomData<float>(size_t(m) * k, 1), b = RandomData<float>(size_t(k) * n, 2),
               bias = RandomData<float>(size_t(n), 3);
    std::vector<float> c(size_t(m) * n);
    std::unique_ptr<uarm::fp32::IImplArmBLASGEMM> gemm;
    if (threads > 1)
        gemm = std::make_unique<uarm::fp32::ImplArmBLASMultiThreadedGEMM>();
    else
        gemm = std::make_unique<uarm::fp32::ImplArmBLASSingleThreadedGEMM>();
    gemm->Initialize(contexts.creation, m, n, k, false, false, b.data(), n, true, bias.data(), 10, 0, 0, 0, nullptr);
    for (auto _ : state) {
        gemm->Execute(contexts.execution, m, a.data(), k, c.data(), n);
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, Flops(l), threads);
}

// The tests' scalar chain: one std::fma chain per output, channel-blocked
// input (blocks of 4), no tiling.
void ScalarChain(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int hw = l.h * l.w;
    const auto w = RandomData<float>(size_t(l.inC) * l.outC, 1), x = RandomData<float>(size_t(l.inC) * hw, 2);
    std::vector<float> y(size_t(l.outC) * hw);
    for (auto _ : state) {
        for (int oc = 0; oc < l.outC; ++oc)
            for (int p = 0; p < hw; ++p) {
                float acc = 0.0f;
                for (int ic = 0; ic < l.inC; ++ic)
                    acc = std::fma(w[size_t(ic) * l.outC + oc], x[(size_t(ic / 4) * hw + p) * 4 + ic % 4], acc);
                y[(size_t(oc / 4) * hw + p) * 4 + oc % 4] = acc;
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

BENCHMARK(Conv1x1Fp32)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 1); });
BENCHMARK(Conv1x1Fp32)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 4); });
BENCHMARK(Gemm)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 1); });
BENCHMARK(Gemm)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 4); });
BENCHMARK(Conv1x1Fp16)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 1); });
BENCHMARK(ScalarChain)->ArgNames({"layer", "threads"})->Args({2, 1})->Args({7, 1});

} // namespace
} // namespace kova
