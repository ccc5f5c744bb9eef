// Channel-last fp32 explicit-GEMM convolution and image-to-column.
//
// ExplGEMM: layers of MobileNetV2 (1x1 56x56x24 -> 144, 14x14x96 -> 576,
// 7x7x320 -> 1280), a grouped 3x3 56x56x128 with 32 groups and a 3x3
// 64 -> 64 at 56x56 and at 128x128 (the shape the convolution front end
// gives this path when Winograd is off, algorithm flags 0xFFFB; the larger
// image shows the panel's blocking), and the U-Net's strided encoder blocks
// (3x3 stride 2 128x128x32 -> 64 and 64x64x64 -> 64, the shapes the front
// end gives this path), bias and ReLU fused, at 1 and 4
// threads: GFLOP/s (two per multiply-add) and the share of the 128-bit FMA
// peak. GemmAlone: ArmBLASGEMM<float, float> on the same (M, N, K) per group
// from a ready left-hand matrix, the yardstick of the convolution's own
// overhead (panel and groups). ScalarChain: the tests' scalar loop (bias,
// then one std::fma per tap inside the input) on one thread.
//
// Im2Col: 3x3 stride 2 224x224x3 (-> 112x112) and 3x3 56x56x64, at 1 and 4
// threads: bytes/s of the panel read and written (8 bytes an element) and
// the share of memcpy moving the same traffic; NaiveGather: the tests'
// gather loop.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "../ArmPPBench.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Conv2DExplGEMM.h"
#include "PP/ArmPP/ArmCNN/UArmCNNIm2Col2D.h"

namespace kova {
namespace {

struct Layer {
    int hw, inC, outC, k, s, g; // input height = width, channels, filter size, stride, groups
    int Pad() const { return k / 2; }
    int Out() const { return (hw + 2 * Pad() - k) / s + 1; }
    int M() const { return Out() * Out(); }
    int K() const { return k * k * (inC / g); }
    double Flops() const { return 2.0 * M() * double(K()) * outC; }
};
const Layer kLayers[] = {
    {56, 24, 144, 1, 1, 1},   {14, 96, 576, 1, 1, 1}, {7, 320, 1280, 1, 1, 1},
    {56, 128, 128, 3, 1, 32}, {56, 64, 64, 3, 1, 1},  {128, 64, 64, 3, 1, 1},
    {128, 32, 64, 3, 2, 1},   {64, 64, 64, 3, 2, 1},
};
const Layer kIm2ColLayers[] = {{224, 3, 32, 3, 2, 1}, {56, 64, 64, 3, 1, 1}};

std::vector<float> RandomData(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

// Arguments: layer index, threads.
void ExplGEMM(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int threads = int(state.range(1));
    bench::BenchContexts contexts(threads);
    const int o = l.Out(), p = l.Pad();
    const auto src = RandomData(size_t(l.hw) * l.hw * l.inC, 1), w = RandomData(size_t(l.K()) * l.outC, 2),
               bias = RandomData(size_t(l.outC), 3);
    std::vector<float> dst(size_t(o) * o * l.outC);
    uarm::fp32::ImplArmCNNConv2D_ExplGEMM_NSC conv;
    conv.mIcpg = l.inC / l.g;
    conv.mOcpg = l.outC / l.g;
    conv.mKh = conv.mKw = l.k;
    conv.mSh = conv.mSw = l.s;
    conv.mDh = conv.mDw = 1;
    conv.mGroups = l.g;
    conv.mpWeights = w.data();
    conv.mHasBias = true;
    conv.mpBias = bias.data();
    conv.mActivationKind = 10;
    if (!conv.Initialize(contexts.creation, 1, l.hw, l.hw, o, o, p, p, p, p)) {
        state.SkipWithError("Initialize refused");
        return;
    }
    for (auto _ : state) {
        conv.Execute(contexts.execution, 1, l.hw, l.hw, o, o, p, p, p, p, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, l.Flops(), threads);
}

// The products alone: one per group on (M, ocpg, K), A ready in memory.
void GemmAlone(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int threads = int(state.range(1));
    bench::BenchContexts contexts(threads);
    const int M = l.M(), K = l.K(), ocpg = l.outC / l.g;
    const auto a = RandomData(size_t(M) * K, 1), w = RandomData(size_t(K) * l.outC, 2),
               bias = RandomData(size_t(l.outC), 3);
    std::vector<float> c(size_t(M) * l.outC);
    std::vector<uarm::ArmBLASGEMM<float, float>> gemms(size_t(l.g));
    for (int gi = 0; gi < l.g; ++gi) {
        bool copied = false;
        gemms[size_t(gi)].Create(contexts.creation, M, ocpg, K, false, false, w.data() + gi * ocpg, l.outC, copied,
                                 true, bias.data() + gi * ocpg, 10, 0, 0, 0, nullptr, 1);
    }
    for (auto _ : state) {
        for (int gi = 0; gi < l.g; ++gi)
            gemms[size_t(gi)].Execute(contexts.execution, M, a.data(), K, c.data() + gi * ocpg, l.outC);
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, l.Flops(), threads);
}

// The tests' chain on one thread.
void ScalarChain(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int o = l.Out(), p = l.Pad(), icpg = l.inC / l.g, ocpg = l.outC / l.g;
    const auto src = RandomData(size_t(l.hw) * l.hw * l.inC, 1), w = RandomData(size_t(l.K()) * l.outC, 2),
               bias = RandomData(size_t(l.outC), 3);
    std::vector<float> dst(size_t(o) * o * l.outC);
    for (auto _ : state) {
        for (int y = 0; y < o; ++y)
            for (int x = 0; x < o; ++x)
                for (int oc = 0; oc < l.outC; ++oc) {
                    const int gi = oc / ocpg;
                    float acc = bias[size_t(oc)];
                    for (int ky = 0; ky < l.k; ++ky) {
                        const int iy = y * l.s - p + ky;
                        if (iy < 0 || iy >= l.hw) continue;
                        for (int kx = 0; kx < l.k; ++kx) {
                            const int ix = x * l.s - p + kx;
                            if (ix < 0 || ix >= l.hw) continue;
                            const float* in = &src[(size_t(iy) * l.hw + ix) * l.inC + size_t(gi) * icpg];
                            for (int ic = 0; ic < icpg; ++ic)
                                acc = std::fma(in[ic], w[((size_t(ky) * l.k + kx) * icpg + ic) * l.outC + oc], acc);
                        }
                    }
                    dst[(size_t(y) * o + x) * l.outC + oc] = acc > 0.0f ? acc : 0.0f;
                }
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, l.Flops(), 1);
}

double PanelTraffic(const Layer& l) {
    return 8.0 * l.M() * double(l.K());
}

// Arguments: layer index, threads.
void Im2Col(benchmark::State& state) {
    const Layer l = kIm2ColLayers[state.range(0)];
    const int threads = int(state.range(1));
    bench::BenchContexts contexts(threads);
    const int o = l.Out(), p = l.Pad();
    const int ldCol = uarm::fp32::ImplArmCNNConv2D_ExplGEMM_NSC::PanelRowStride(l.K());
    const auto src = RandomData(size_t(l.hw) * l.hw * l.inC, 1);
    std::vector<float> panel(size_t(l.M()) * ldCol);
    uarm::ArmCNNIm2Col2D<float, 1> im2col;
    im2col.Create(contexts.creation, 1, l.hw, l.hw, l.inC, o, o, l.k, l.k, p, p, p, p, l.s, l.s, 1, 1, l.inC, ldCol);
    for (auto _ : state) {
        im2col.Execute(contexts.execution, 1, l.hw, l.hw, o, o, p, p, p, p, src.data(), panel.data());
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, PanelTraffic(l));
}

// The tests' gather loop on one thread.
void NaiveGather(benchmark::State& state) {
    const Layer l = kIm2ColLayers[state.range(0)];
    const int o = l.Out(), p = l.Pad(), C = l.inC, K = l.K();
    const auto src = RandomData(size_t(l.hw) * l.hw * C, 1);
    std::vector<float> panel(size_t(l.M()) * K);
    for (auto _ : state) {
        for (int y = 0; y < o; ++y)
            for (int x = 0; x < o; ++x)
                for (int ky = 0; ky < l.k; ++ky)
                    for (int kx = 0; kx < l.k; ++kx)
                        for (int ch = 0; ch < C; ++ch) {
                            const int iy = y * l.s - p + ky, ix = x * l.s - p + kx;
                            const bool inside = iy >= 0 && iy < l.hw && ix >= 0 && ix < l.hw;
                            panel[(size_t(y) * o + x) * K + (size_t(ky) * l.k + kx) * C + ch] =
                                inside ? src[(size_t(iy) * l.hw + ix) * C + ch] : 0.0f;
                        }
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, PanelTraffic(l));
}

void LayerArgs(benchmark::internal::Benchmark* b, int count, int threads) {
    b->ArgNames({"layer", "threads"});
    for (int i = 0; i < count; ++i) b->Args({i, threads});
}

constexpr int kLayerCount = int(sizeof(kLayers) / sizeof(kLayers[0]));
constexpr int kIm2ColCount = int(sizeof(kIm2ColLayers) / sizeof(kIm2ColLayers[0]));

// One thread in the thread's CPU time (as the yardsticks); four in real time.
BENCHMARK(ExplGEMM)->Apply([](benchmark::internal::Benchmark* b) { LayerArgs(b, kLayerCount, 1); });
BENCHMARK(ExplGEMM)->Apply([](benchmark::internal::Benchmark* b) { LayerArgs(b, kLayerCount, 4); })->UseRealTime();
BENCHMARK(GemmAlone)->Apply([](benchmark::internal::Benchmark* b) { LayerArgs(b, kLayerCount, 1); });
BENCHMARK(GemmAlone)->Apply([](benchmark::internal::Benchmark* b) { LayerArgs(b, kLayerCount, 4); })->UseRealTime();
BENCHMARK(ScalarChain)->Apply([](benchmark::internal::Benchmark* b) { LayerArgs(b, kLayerCount, 1); });
BENCHMARK(Im2Col)->Apply([](benchmark::internal::Benchmark* b) { LayerArgs(b, kIm2ColCount, 1); });
BENCHMARK(Im2Col)->Apply([](benchmark::internal::Benchmark* b) { LayerArgs(b, kIm2ColCount, 4); })->UseRealTime();
BENCHMARK(NaiveGather)->Apply([](benchmark::internal::Benchmark* b) { LayerArgs(b, kIm2ColCount, 1); });

} // namespace
} // namespace kova
