// The channel-blocked Winograd convolution, 3x3 stride 1 with ReLU:
// effective GFLOP/s (2 * 9 * Cin * Cout * H * W per run, the direct
// convolution's count) and its share of the 128-bit FMA peak, with F(6x6)
// and F(4x4) forced, at 1 and 4 threads; the KxK implicit GEMM on the same
// layers beside it, the tests' scalar loop on two layers, and fp16 (emulated
// on x86: correctness speed, not the device's).

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "../ArmPPBench.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DWinograd.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DImplGEMMKxK.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DWinograd.h"

namespace kova {
namespace {

// A 3x3 stride-1 layer with input size h by w and inC to outC channels. With one pixel of padding
// on each side, the output size equals the input size.
struct Layer {
    const char* name;
    int h, w, inC, outC;
};
const Layer kLayers[] = {
    {"56x56 64->64", 56, 56, 64, 64},
    {"28x28 128->128", 28, 28, 128, 128},
    {"14x14 256->256", 14, 14, 256, 256},
    {"text detector 160x160 96->24", 160, 160, 96, 24},
    {"text detector 80x80 96->24", 80, 80, 96, 24},
};
constexpr int kLayerCount = int(sizeof(kLayers) / sizeof(kLayers[0]));

// Uses the direct convolution's count, so Winograd reports effective rather than executed
// operations. For 56x56 64->64 that is 2*9*64*64*3136 = 231,211,008.
double Flops(const Layer& l) {
    return 2.0 * 9 * l.inC * l.outC * l.h * l.w;
}

// Fixed seeds make every run see the same data. Floats drawn in [-1, 1) are converted to T, so
// fp16 gets the same sequence, rounded.
template<typename T>
std::vector<T> RandomData(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<T> v(n);
    for (auto& x : v) x = T(dist(rng));
    return v;
}

// Fills the implementation's fields directly. It sets a single group, a 3x3 filter, stride and
// dilation 1, and block B for both input and output. Weights and bias are passed as pointers cast
// to the element type, so the caller's buffers must outlive the runs.
template<typename Impl, int B>
void Setup(Impl& impl, const Layer& l, const void* weights, const void* bias) {
    using T = typename Impl::Element;
    impl.mIcpg = l.inC;
    impl.mOcpg = l.outC;
    impl.mIb = B;
    impl.mOb = B;
    impl.mKh = impl.mKw = 3;
    impl.mSh = impl.mSw = impl.mDh = impl.mDw = 1;
    impl.mGroups = 1;
    impl.mpWeights = static_cast<const T*>(weights);
    impl.mHasBias = true;
    impl.mpBias = static_cast<const T*>(bias);
    impl.mActKind = 10;
}

// range(0): layer, range(1): threads, range(2): tile (6 or 4).
template<typename T, typename Impl, int B>
void RunWinograd(benchmark::State& state, bool half) {
    const Layer l = kLayers[state.range(0)];
    const int threads = int(state.range(1)), tile = int(state.range(2));
    state.SetLabel(l.name);
    bench::BenchContexts contexts(threads);
    // When half arithmetic cannot be enabled, the benchmark returns without running.
    if (half && !bench::EnableHalfArithmetic(state, contexts.creation)) return;
    const auto weights = RandomData<T>(size_t(9) * l.inC * l.outC, 1), bias = RandomData<T>(size_t(l.outC), 2);
    // Channels are rounded up to whole blocks: (inC+B-1)/B*B. For example, 24 outputs with B=8
    // stay at 24, while 3 channels would become 4 with B=4.
    const auto src = RandomData<T>(size_t((l.inC + B - 1) / B) * B * l.h * l.w, 3);
    std::vector<T> dst(size_t((l.outC + B - 1) / B) * B * l.h * l.w);
    Impl impl;
    Setup<Impl, B>(impl, l, weights.data(), bias.data());
    // The tile preference is set before `Initialize`, which receives batch 1, equal input and
    // output sizes, and pads of 1.
    impl.PreferOutputTile(tile);
    if (!impl.Initialize(contexts.creation, 1, l.h, l.w, l.h, l.w, 1, 1, 1, 1)) {
        state.SkipWithError("Initialize failed");
        return;
    }
    for (auto _ : state) {
        impl.Execute(contexts.execution, 1, l.h, l.w, l.h, l.w, 1, 1, 1, 1, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    // Reports the tile the implementation says it used, next to the requested tile argument.
    state.counters["tile"] = impl.OutputTile();
    bench::ReportFlops(state, Flops(l), threads);
}

void WinogradFp32(benchmark::State& state) {
    RunWinograd<float, uarm::fp32::ImplArmCNNConv2D_Winograd_NCScB, 4>(state, false);
}

void WinogradFp16(benchmark::State& state) {
    RunWinograd<KvFloat::Float16, uarm::fp16::ImplArmCNNConv2D_Winograd_NCScB, 8>(state, true);
}

// The direct KxK implicit GEMM on the same layer.
void ImplGEMMKxKFp32(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int threads = int(state.range(1));
    state.SetLabel(l.name);
    bench::BenchContexts contexts(threads);
    const auto weights = RandomData<float>(size_t(9) * l.inC * l.outC, 1), bias = RandomData<float>(size_t(l.outC), 2);
    const auto src = RandomData<float>(size_t((l.inC + 3) / 4) * 4 * l.h * l.w, 3);
    std::vector<float> dst(size_t((l.outC + 3) / 4) * 4 * l.h * l.w);
    // The same 3x3 setup with block 4, run through the direct implicit GEMM for comparison.
    uarm::fp32::ImplArmCNNConv2D_ImplGEMM_KxK_NCScB impl;
    Setup<uarm::fp32::ImplArmCNNConv2D_ImplGEMM_KxK_NCScB, 4>(impl, l, weights.data(), bias.data());
    impl.Initialize(contexts.creation, 1, l.h, l.w, l.h, l.w, 1, 1, 1, 1);
    for (auto _ : state) {
        impl.Execute(contexts.execution, 1, l.h, l.w, l.h, l.w, 1, 1, 1, 1, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, Flops(l), threads);
}

// A scalar direct convolution loop (one std::fma chain per output).
void ScalarLoop(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    state.SetLabel(l.name);
    const auto w = RandomData<float>(size_t(9) * l.inC * l.outC, 1);
    const auto x = RandomData<float>(size_t(l.inC) * l.h * l.w, 2);
    std::vector<float> y(size_t(l.outC) * l.h * l.w);
    // Plain NCHW with no bias or ReLU. Padding is handled by skipping taps that fall outside the
    // input.
    for (auto _ : state) {
        for (int oc = 0; oc < l.outC; ++oc)
            for (int oy = 0; oy < l.h; ++oy)
                for (int ox = 0; ox < l.w; ++ox) {
                    float acc = 0.0f;
                    for (int ic = 0; ic < l.inC; ++ic)
                        for (int r = 0; r < 3; ++r)
                            for (int s = 0; s < 3; ++s) {
                                // At oy=0, r=0 gives iy=-1, which is skipped, so the border
                                // outputs accumulate fewer than 9*inC terms.
                                const int iy = oy - 1 + r, ix = ox - 1 + s;
                                if (iy < 0 || iy >= l.h || ix < 0 || ix >= l.w) continue;
                                // Weights are laid out as [r*3+s][ic][oc], the same layout the
                                // other benchmarks receive.
                                acc = std::fma(w[(size_t(r * 3 + s) * l.inC + ic) * l.outC + oc],
                                               x[(size_t(ic) * l.h + iy) * l.w + ix], acc);
                            }
                    y[(size_t(oc) * l.h + oy) * l.w + ox] = acc;
                }
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, Flops(l), 1);
}

void WinogradLayers(benchmark::internal::Benchmark* b, int threads) {
    b->ArgNames({"layer", "threads", "tile"});
    // Five layers times tiles {6, 4} gives ten runs per thread count. Real time is used only for
    // multi-threaded runs.
    for (int layer = 0; layer < kLayerCount; ++layer)
        for (int tile : {6, 4}) b->Args({layer, threads, tile});
    if (threads > 1) b->UseRealTime();
}

void Layers(benchmark::internal::Benchmark* b, int threads) {
    b->ArgNames({"layer", "threads"});
    for (int layer = 0; layer < kLayerCount; ++layer) b->Args({layer, threads});
    if (threads > 1) b->UseRealTime();
}

BENCHMARK(WinogradFp32)->Apply([](benchmark::internal::Benchmark* b) { WinogradLayers(b, 1); });
BENCHMARK(WinogradFp32)->Apply([](benchmark::internal::Benchmark* b) { WinogradLayers(b, 4); });
BENCHMARK(ImplGEMMKxKFp32)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 1); });
BENCHMARK(ImplGEMMKxKFp32)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 4); });
// fp16 runs only the first layer with both tiles, plus the second layer with tile 6, all
// single-threaded.
BENCHMARK(WinogradFp16)->ArgNames({"layer", "threads", "tile"})->Args({0, 1, 6})->Args({0, 1, 4})->Args({1, 1, 6});
// The scalar loop runs on the first two layers only.
BENCHMARK(ScalarLoop)->ArgNames({"layer"})->Arg(0)->Arg(1);

} // namespace
} // namespace kova
