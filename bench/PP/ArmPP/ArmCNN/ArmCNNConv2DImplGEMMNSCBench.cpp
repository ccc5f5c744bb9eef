// The channel-last fp32 implicit-GEMM convolution, created directly: GFLOP/s
// (two per multiply-add) and its share of the 128-bit FMA peak at 1 and 4
// threads on the ResNet 3x3 NHWC layers (56x56x64, 28x28x128, 14x14x256,
// same width out, pads 1) and the ImageNet stem (224x224x3 -> 64, 7x7 stride
// 2, pads 3), bias and ReLU fused; beside it the tests' scalar std::fma chain
// on one thread.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "../ArmPPBench.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Conv2DImplGEMM.h"

namespace kova {
namespace {

// A square layer: hw is both input height and width, k the kernel's side, and pad is applied to
// all four borders.
struct Layer {
    const char* name;
    int hw, inC, outC, k, stride, pad;
};
const Layer kLayers[] = {
    {"3x3 64->64 56x56", 56, 64, 64, 3, 1, 1},
    {"3x3 128->128 28x28", 28, 128, 128, 3, 1, 1},
    {"3x3 256->256 14x14", 14, 256, 256, 3, 1, 1},
    {"stem 224x224 3->64 7x7 s2", 224, 3, 64, 7, 2, 3},
};
constexpr int kLayerCount = int(sizeof(kLayers) / sizeof(kLayers[0]));

// Output side for both axes, e.g. the stem gives (224 + 6 - 7) / 2 + 1 = 112 and the 56x56 3x3
// pad-1 layer stays at 56.
int OutSize(const Layer& l) {
    return (l.hw + 2 * l.pad - l.k) / l.stride + 1;
}

// Two flops per multiply-add over every output and tap, padding included; the 56x56 64->64 3x3
// layer gives 2 * 3136 * 9 * 64 * 64 = 231,211,008.
double Flops(const Layer& l) {
    const double o = OutSize(l);
    return 2.0 * o * o * l.k * l.k * l.inC * l.outC;
}

// Fixed seeds make each run reproducible, and both benchmarks draw weights, bias and input from
// seeds 1, 2 and 3, so they see the same values.
std::vector<float> RandomData(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

// Arguments: layer index, threads.
void ImplGEMMNSC(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int threads = int(state.range(1));
    state.SetLabel(l.name);
    bench::BenchContexts contexts(threads);
    const int o = OutSize(l);
    // Weights are laid out as ky, kx, input channel, output channel, the order ScalarChain indexes
    // them in.
    const auto weights = RandomData(size_t(l.k) * l.k * l.inC * l.outC, 1), bias = RandomData(size_t(l.outC), 2);
    const auto src = RandomData(size_t(l.hw) * l.hw * l.inC, 3);
    // The output is channel-last with no padding of the channel count.
    std::vector<float> dst(size_t(o) * o * l.outC);
    uarm::fp32::ImplArmCNNConv2D_ImplGEMM_NSC impl;
    impl.mIcpg = l.inC;
    impl.mOcpg = l.outC;
    impl.mKh = impl.mKw = l.k;
    impl.mSh = impl.mSw = l.stride;
    impl.mDh = impl.mDw = 1;
    impl.mGroups = 1;
    impl.mpWeights = weights.data();
    impl.mHasBias = true;
    impl.mpBias = bias.data();
    impl.mActivationKind = 10;
    // A refused shape is reported as an error, and Execute is never reached on an uninitialised
    // implementation.
    if (!impl.Initialize(contexts.creation, 1, l.hw, l.hw, o, o, l.pad, l.pad, l.pad, l.pad)) {
        state.SkipWithError("Initialize refused the layer");
        return;
    }
    for (auto _ : state) {
        impl.Execute(contexts.execution, 1, l.hw, l.hw, o, o, l.pad, l.pad, l.pad, l.pad, src.data(), dst.data());
        // Keeps the compiler from dropping the writes to dst as unused.
        benchmark::ClobberMemory();
    }
    // Read after the loop, these report the thread count and tiling that Initialize settled on.
    state.counters["threads used"] = impl.GetThreadCount();
    state.counters["ohBlock"] = impl.GetOhBlock();
    state.counters["owBlock"] = impl.GetOwBlock();
    state.counters["ocBlock"] = impl.GetOcBlock();
    // The peak share is taken against the requested thread count, not the count actually used.
    bench::ReportFlops(state, Flops(l), threads);
}

// The tests' scalar chain: per output the bias, then one std::fma per tap
// inside the input (ky, kx, input channel), no tiling.
void ScalarChain(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    state.SetLabel(l.name);
    const int o = OutSize(l);
    const auto w = RandomData(size_t(l.k) * l.k * l.inC * l.outC, 1), bias = RandomData(size_t(l.outC), 2);
    const auto x = RandomData(size_t(l.hw) * l.hw * l.inC, 3);
    std::vector<float> y(size_t(o) * o * l.outC);
    for (auto _ : state) {
        for (int oy = 0; oy < o; ++oy)
            for (int ox = 0; ox < o; ++ox)
                for (int oc = 0; oc < l.outC; ++oc) {
                    // Each output starts from its bias, and no activation is applied afterwards.
                    float acc = bias[oc];
                    for (int ky = 0; ky < l.k; ++ky) {
                        const int iy = oy * l.stride - l.pad + ky;
                        // Skipping taps outside the input has the same effect as zero padding.
                        if (iy < 0 || iy >= l.hw) continue;
                        for (int kx = 0; kx < l.k; ++kx) {
                            const int ix = ox * l.stride - l.pad + kx;
                            if (ix < 0 || ix >= l.hw) continue;
                            // In the channel-last input, one pixel's channels are contiguous.
                            const float* in = &x[(size_t(iy) * l.hw + ix) * l.inC];
                            for (int c = 0; c < l.inC; ++c)
                                acc = std::fma(in[c], w[((size_t(ky) * l.k + kx) * l.inC + c) * l.outC + oc], acc);
                        }
                    }
                    y[(size_t(oy) * o + ox) * l.outC + oc] = acc;
                }
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, Flops(l), 1);
}

// Registers every layer at one thread count; multi-threaded runs use wall time, because CPU time
// would add up all threads.
void Layers(benchmark::internal::Benchmark* b, int threads) {
    b->ArgNames({"layer", "threads"});
    for (int layer = 0; layer < kLayerCount; ++layer) b->Args({layer, threads});
    if (threads > 1) b->UseRealTime();
}

BENCHMARK(ImplGEMMNSC)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 1); });
BENCHMARK(ImplGEMMNSC)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 4); });
// Only layers 0 and 3 run, the 56x56 3x3 and the stem; the threads argument is only a label, and
// the rate is reported for one thread.
BENCHMARK(ScalarChain)->ArgNames({"layer", "threads"})->Args({0, 1})->Args({3, 1});

} // namespace
} // namespace kova
