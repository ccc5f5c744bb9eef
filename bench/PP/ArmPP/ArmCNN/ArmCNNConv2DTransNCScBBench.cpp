// Channel-blocked (NCHWc) fp32 transposed convolutions.
//
// Trans2D: ArmCNNConv2DTrans<float, 4> with bias and ReLU, at 1 and 4
// threads: GFLOP/s (two per multiply-add) and the share of the 128-bit FMA
// peak. Layers: a 4x4 stride-2 pad-1 upsampling 32x32x256 -> 128 (explicit
// GEMM), a detector head's 2x2 stride-2 160x160x24 -> 24 and 320x320x24 -> 1
// (explicit GEMM), and a depthwise 3x3 stride-2 pad-1 on 40x40x128, which
// also reports bytes/s (input and output once) against memcpy.
// ExplGEMMStage: the 4x4 layer's inner 1x1 convolution and its
// column-to-image alone.
// Trans1D: ArmCNNConv1DTrans<float, 4>, k16 stride 8 pad 4, 512 -> 256
// channels over 128 steps (the implicit GEMM, single-threaded by design).
// ScalarScatter2D/1D: the tests' scalar loop (bias, then one std::fma per
// tap inside the output) on one thread.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "../ArmPPBench.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DTransExplGEMM.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv1DTrans.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2DTrans.h"

namespace kova {
namespace {

struct Layer {
    int hw, inC, outC, k, s, pad, g; // input height = width, channels, filter, stride, pads, groups
    int Out() const { return s * (hw - 1) + k - 2 * pad; }
    int Icpg() const { return inC / g; }
    double Flops() const { return 2.0 * hw * hw * double(Icpg()) * k * k * outC; }
    double Traffic() const { return 4.0 * (double(hw) * hw * inC + double(Out()) * Out() * outC); }
};
const Layer kLayers[] = {
    {32, 256, 128, 4, 2, 1, 1},
    {160, 24, 24, 2, 2, 0, 1},
    {320, 24, 1, 2, 2, 0, 1},
    {40, 128, 128, 3, 2, 1, 128},
};

// The 1-D layer: 128 input steps.
constexpr int kSteps = 128, kInC1D = 512, kOutC1D = 256, kK1D = 16, kS1D = 8, kPad1D = 4;
constexpr int kOut1D = kS1D * (kSteps - 1) + kK1D - 2 * kPad1D;
constexpr double kFlops1D = 2.0 * kSteps * double(kInC1D) * kK1D * kOutC1D;

std::vector<float> RandomData(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

size_t Blocked(int channels) {
    return size_t((channels + 3) / 4) * 4;
}

// Arguments: layer index, threads.
void Trans2D(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int threads = int(state.range(1));
    bench::BenchContexts contexts(threads);
    const int o = l.Out(), p = l.pad;
    const auto src = RandomData(size_t(l.hw) * l.hw * Blocked(l.inC), 1),
               w = RandomData(size_t(l.k) * l.k * l.Icpg() * l.outC, 2), bias = RandomData(size_t(l.outC), 3);
    std::vector<float> dst(size_t(o) * o * Blocked(l.outC));
    uarm::ArmCNNConv2DTrans<float, 4> conv;
    if (!conv.Create(contexts.creation, 1, l.hw, l.hw, l.inC, 4, o, o, l.outC, 4, l.k, l.k, p, p, p, p, l.s, l.s, 1, 1,
                     l.g, w.data(), true, bias.data(), 10, 0.0f, 0.0f, 0, nullptr, 1)) {
        state.SkipWithError("Create refused");
        return;
    }
    for (auto _ : state) {
        conv.Execute(contexts.execution, 1, l.hw, l.hw, o, o, p, p, p, p, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, l.Flops(), threads);
    if (l.g == l.inC) bench::ReportTraffic(state, l.Traffic());
}

// The two stages of the explicit GEMM on one layer: Stage 0 the inner 1x1
// convolution alone (GFLOP/s of the whole layer), stage 1 column-to-image
// alone (bytes/s: columns read, output written). Arguments: layer, stage,
// threads.
void ExplGEMMStage(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int stage = int(state.range(1)), threads = int(state.range(2));
    bench::BenchContexts contexts(threads);
    const int o = l.Out(), p = l.pad;
    const auto src = RandomData(size_t(l.hw) * l.hw * Blocked(l.inC), 1),
               w = RandomData(size_t(l.k) * l.k * l.Icpg() * l.outC, 2), bias = RandomData(size_t(l.outC), 3);
    std::vector<float> dst(size_t(o) * o * Blocked(l.outC));
    uarm::ArmCNNConv2DTrans<float, 4> conv;
    conv.Create(contexts.creation, 1, l.hw, l.hw, l.inC, 4, o, o, l.outC, 4, l.k, l.k, p, p, p, p, l.s, l.s, 1, 1, l.g,
                w.data(), true, bias.data(), 10, 0.0f, 0.0f, 0, nullptr, 1);
    const auto* gemm = dynamic_cast<const uarm::fp32::ImplArmCNNConv2DTrans_ExplGEMM_NCScB*>(conv.GetImplementation());
    if (gemm == nullptr) {
        state.SkipWithError("not the explicit GEMM");
        return;
    }
    std::vector<float> columns(size_t(gemm->ColumnValues(1, l.hw, l.hw)));
    for (auto _ : state) {
        if (stage == 0)
            gemm->mConv.Execute(contexts.execution, 1, l.hw, l.hw, l.hw, l.hw, 0, 0, 0, 0, src.data(), columns.data());
        else
            gemm->mCol2Im.Execute(contexts.execution, 1, l.hw, l.hw, o, o, p, p, p, p, columns.data(), dst.data());
        benchmark::ClobberMemory();
    }
    if (stage == 0)
        bench::ReportFlops(state, l.Flops(), threads);
    else
        bench::ReportTraffic(state, 4.0 * (double(columns.size()) + double(dst.size())));
}

void Trans1D(benchmark::State& state) {
    bench::BenchContexts contexts(1);
    const auto src = RandomData(size_t(kSteps) * kInC1D, 1), w = RandomData(size_t(kK1D) * kInC1D * kOutC1D, 2),
               bias = RandomData(size_t(kOutC1D), 3);
    std::vector<float> dst(size_t(kOut1D) * kOutC1D);
    uarm::ArmCNNConv1DTrans<float, 4> conv;
    if (!conv.Create(contexts.creation, 1, kSteps, kInC1D, 4, kOut1D, kOutC1D, 4, kK1D, kPad1D, kPad1D, kS1D, 1, 1,
                     w.data(), true, bias.data(), 10, 0.0f, 0.0f, 0, nullptr, 1) ||
        !conv.UsesImplicitGEMM()) {
        state.SkipWithError("Create refused or chose the general path");
        return;
    }
    for (auto _ : state) {
        conv.Execute(contexts.execution, 1, kSteps, kOut1D, kPad1D, kPad1D, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, kFlops1D, 1);
}

// The tests' scatter on one thread over plain NCHW: bias, then input x
// weight added per tap inside the output, then ReLU.
void ScalarScatter2D(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int o = l.Out(), p = l.pad, icpg = l.Icpg(), ocpg = l.outC / l.g;
    const auto src = RandomData(size_t(l.hw) * l.hw * l.inC, 1),
               w = RandomData(size_t(l.k) * l.k * icpg * l.outC, 2), bias = RandomData(size_t(l.outC), 3);
    std::vector<float> dst(size_t(o) * o * l.outC);
    const size_t plane = size_t(o) * o;
    for (auto _ : state) {
        for (int c = 0; c < l.outC; ++c)
            for (size_t q = 0; q < plane; ++q) dst[c * plane + q] = bias[size_t(c)];
        for (int g = 0; g < l.g; ++g)
            for (int i = 0; i < icpg; ++i)
                for (int m = 0; m < ocpg; ++m) {
                    const int ic = g * icpg + i, oc = g * ocpg + m;
                    for (int ky = 0; ky < l.k; ++ky)
                        for (int kx = 0; kx < l.k; ++kx) {
                            const float wv = w[((size_t(ky) * l.k + kx) * icpg + i) * l.outC + oc];
                            for (int iy = 0; iy < l.hw; ++iy) {
                                const int oy = iy * l.s - p + ky;
                                if (oy < 0 || oy >= o) continue;
                                for (int ix = 0; ix < l.hw; ++ix) {
                                    const int ox = ix * l.s - p + kx;
                                    if (ox < 0 || ox >= o) continue;
                                    float& out = dst[oc * plane + size_t(oy) * o + ox];
                                    out = std::fma(src[(size_t(ic) * l.hw + iy) * l.hw + ix], wv, out);
                                }
                            }
                        }
                }
        for (float& v : dst) v = v > 0.0f ? v : 0.0f;
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, l.Flops(), 1);
}

void ScalarScatter1D(benchmark::State& state) {
    const auto src = RandomData(size_t(kSteps) * kInC1D, 1), w = RandomData(size_t(kK1D) * kInC1D * kOutC1D, 2),
               bias = RandomData(size_t(kOutC1D), 3);
    std::vector<float> dst(size_t(kOut1D) * kOutC1D);
    for (auto _ : state) {
        for (int c = 0; c < kOutC1D; ++c)
            for (int x = 0; x < kOut1D; ++x) dst[size_t(c) * kOut1D + x] = bias[size_t(c)];
        for (int i = 0; i < kInC1D; ++i)
            for (int oc = 0; oc < kOutC1D; ++oc)
                for (int kx = 0; kx < kK1D; ++kx) {
                    const float wv = w[(size_t(kx) * kInC1D + i) * kOutC1D + oc];
                    for (int ix = 0; ix < kSteps; ++ix) {
                        const int ox = ix * kS1D - kPad1D + kx;
                        if (ox < 0 || ox >= kOut1D) continue;
                        float& out = dst[size_t(oc) * kOut1D + ox];
                        out = std::fma(src[size_t(i) * kSteps + ix], wv, out);
                    }
                }
        for (float& v : dst) v = v > 0.0f ? v : 0.0f;
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, kFlops1D, 1);
}

void LayerArgs(benchmark::internal::Benchmark* b, int threads) {
    b->ArgNames({"layer", "threads"});
    for (int i = 0; i < int(sizeof(kLayers) / sizeof(kLayers[0])); ++i) b->Args({i, threads});
}

// One thread in the thread's CPU time; four in real time.
BENCHMARK(Trans2D)->Apply([](benchmark::internal::Benchmark* b) { LayerArgs(b, 1); });
BENCHMARK(Trans2D)->Apply([](benchmark::internal::Benchmark* b) { LayerArgs(b, 4); })->UseRealTime();
BENCHMARK(ExplGEMMStage)->ArgNames({"layer", "stage", "threads"})->Args({0, 0, 1})->Args({0, 1, 1});
BENCHMARK(ExplGEMMStage)->ArgNames({"layer", "stage", "threads"})->Args({0, 0, 4})->Args({0, 1, 4})->UseRealTime();
BENCHMARK(Trans1D);
BENCHMARK(ScalarScatter2D)->ArgNames({"layer"})->Arg(0);
BENCHMARK(ScalarScatter1D);

} // namespace
} // namespace kova
