// The channel-blocked KxK implicit-GEMM convolution, fp32 and fp16: GFLOP/s
// and share of the 128-bit fp32 FMA peak at 1 and 4 threads on full-block
// 3x3 layers (ResNet/MobileNet widths), stride-2 layers (3x3 and a 1x1
// shortcut), a 1x3 over one row, and narrow-input stems (ImageNet 3x3 s2
// and 7x7 s2, a text detector's 640x640 3x3 s2, a one-channel 3x3 on a
// text recogniser's 32x128 line image), beside the tests' scalar
// chain. fp16 runs the same layers with blocks of 8 (the full layers' input
// blocks too; the stems stay narrow, 3 lanes): a 128-bit half FMA does 16
// flops, so its peak share can reach 200 %. On x86 its half arithmetic is
// emulated lane by lane, so only an arm64 run says anything about it.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "../ArmPPBench.h"
#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DImplGEMMKxK.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DImplGEMMKxK.h"

namespace kova {
namespace {

struct Layer {
    const char* name;
    int h, w, inC, outC, kh, kw, stride, padH, padW, ib;
};
const Layer kLayers[] = {
    {"3x3 32->32 112x112", 112, 112, 32, 32, 3, 3, 1, 1, 1, 4},
    {"3x3 64->64 56x56", 56, 56, 64, 64, 3, 3, 1, 1, 1, 4},
    {"3x3 128->128 28x28", 28, 28, 128, 128, 3, 3, 1, 1, 1, 4},
    {"stem 224x224 3->32 3x3 s2", 224, 224, 3, 32, 3, 3, 2, 1, 1, 3},
    {"text detector 640x640 3->16 3x3 s2", 640, 640, 3, 16, 3, 3, 2, 1, 1, 3},
    {"stem 224x224 3->64 7x7 s2", 224, 224, 3, 64, 7, 7, 2, 3, 3, 3},
    // The stride-2 layers the front end gives this algorithm (a text
    // detector's first reduction, a ResNet shortcut), and a 1x3 over one
    // row (a recogniser's sequence of features).
    {"3x3 s2 16->32 320x320", 320, 320, 16, 32, 3, 3, 2, 1, 1, 4},
    {"1x1 s2 64->128 56x56", 56, 56, 64, 128, 1, 1, 2, 0, 0, 4},
    {"1x3 64->64 1x80", 1, 80, 64, 64, 1, 3, 1, 0, 1, 4},
    // A one-channel input (a text recogniser's grey line image): nine
    // multiply-adds per output.
    {"grey 32x128 1->16 3x3", 32, 128, 1, 16, 3, 3, 1, 1, 1, 1},
};
constexpr int kLayerCount = int(sizeof(kLayers) / sizeof(kLayers[0]));

int OutH(const Layer& l) {
    return (l.h + 2 * l.padH - l.kh) / l.stride + 1;
}
int OutW(const Layer& l) {
    return (l.w + 2 * l.padW - l.kw) / l.stride + 1;
}

double Flops(const Layer& l) {
    return 2.0 * OutH(l) * OutW(l) * l.kh * l.kw * l.inC * l.outC;
}

template<typename T = float>
std::vector<T> RandomData(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<T> v(n);
    for (auto& x : v) x = T(dist(rng));
    return v;
}

// Blocks of B; a layer's full input block (ib 4 in the table) is B wide.
template<typename Impl, typename T, int B>
void Conv(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int threads = int(state.range(1));
    const int ib = l.ib == 4 ? B : l.ib;
    state.SetLabel(l.name);
    bench::BenchContexts contexts(threads);
    const int oh = OutH(l), ow = OutW(l);
    const auto weights = RandomData<T>(size_t(l.kh) * l.kw * l.inC * l.outC, 1),
               bias = RandomData<T>(size_t(l.outC), 2);
    const auto src = RandomData<T>(size_t((l.inC + ib - 1) / ib) * ib * l.h * l.w, 3);
    std::vector<T> dst(size_t((l.outC + B - 1) / B) * B * oh * ow);
    Impl impl;
    impl.mIcpg = l.inC;
    impl.mOcpg = l.outC;
    impl.mIb = ib;
    impl.mOb = B;
    impl.mKh = l.kh;
    impl.mKw = l.kw;
    impl.mSh = impl.mSw = l.stride;
    impl.mDh = impl.mDw = 1;
    impl.mGroups = 1;
    impl.mpWeights = weights.data();
    impl.mHasBias = true;
    impl.mpBias = bias.data();
    impl.mActKind = 10;
    impl.Initialize(contexts.creation, 1, l.h, l.w, oh, ow, l.padH, l.padH, l.padW, l.padW);
    for (auto _ : state) {
        impl.Execute(contexts.execution, 1, l.h, l.w, oh, ow, l.padH, l.padH, l.padW, l.padW, src.data(),
                     dst.data());
        benchmark::ClobberMemory();
    }
    state.counters["threads used"] = impl.ThreadCount();
    bench::ReportFlops(state, Flops(l), threads);
}

void ConvKxKFp32(benchmark::State& state) {
    Conv<uarm::fp32::ImplArmCNNConv2D_ImplGEMM_KxK_NCScB, float, 4>(state);
}

void ConvKxKFp16(benchmark::State& state) {
    if (!bench::HalfArithmeticAvailable(state)) return;
    Conv<uarm::fp16::ImplArmCNNConv2D_ImplGEMM_KxK_NCScB, KvFloat::Float16, 8>(state);
}

// The tests' scalar chain: one std::fma chain per output in the kernels'
// order (input block, kernel row, kernel column, lane), no tiling.
void ScalarChain(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    state.SetLabel(l.name);
    const int oh = OutH(l), ow = OutW(l), icb = (l.inC + l.ib - 1) / l.ib;
    const auto w = RandomData(size_t(l.kh) * l.kw * l.inC * l.outC, 1);
    const auto x = RandomData(size_t(icb) * l.ib * l.h * l.w, 2);
    std::vector<float> y(size_t((l.outC + 3) / 4) * 4 * oh * ow);
    for (auto _ : state) {
        for (int oc = 0; oc < l.outC; ++oc)
            for (int oy = 0; oy < oh; ++oy)
                for (int ox = 0; ox < ow; ++ox) {
                    float acc = 0.0f;
                    for (int cb = 0; cb < icb; ++cb)
                        for (int r = 0; r < l.kh; ++r)
                            for (int s = 0; s < l.kw; ++s) {
                                const int iy = oy * l.stride - l.padH + r, ix = ox * l.stride - l.padW + s;
                                if (iy < 0 || iy >= l.h || ix < 0 || ix >= l.w) continue;
                                for (int c = 0; c < l.ib && cb * l.ib + c < l.inC; ++c)
                                    acc = std::fma(w[(size_t(r * l.kw + s) * l.inC + cb * l.ib + c) * l.outC + oc],
                                                   x[((size_t(cb) * l.h + iy) * l.w + ix) * l.ib + c], acc);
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

BENCHMARK(ConvKxKFp32)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 1); });
BENCHMARK(ConvKxKFp32)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 4); });
BENCHMARK(ConvKxKFp16)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 1); });
BENCHMARK(ConvKxKFp16)->Apply([](benchmark::internal::Benchmark* b) { Layers(b, 4); });
BENCHMARK(ScalarChain)->ArgNames({"layer", "threads"})->Args({1, 1})->Args({3, 1});

} // namespace
} // namespace kova
