// Channel-last fp32 transposed convolution and column-to-image.
//
// Trans: ArmCNNConv2DTrans<float, 1> on NHWC layers, bias and ReLU, at 1 and
// 4 threads: GFLOP/s (two per multiply-add) and the share of the 128-bit FMA
// peak. Layers: a 4x4 stride-2 pad-1 upsampling 32x32x256 -> 128 (explicit
// GEMM), a text detector's head 2x2 stride 2 160x160x24 -> 24 and
// 320x320x24 -> 1, and a depthwise 3x3 stride-2 pad-1 on 40x40x128.
// ScalarScatter: the tests' scalar loop (bias, then one std::fma per tap
// inside the output) on one thread.
//
// Col2Im: the channel-last column-to-image of the 4x4 layer alone (columns
// ready), at 1 and 4 threads: bytes/s counted as 8 bytes per column value
// and the share of memcpy moving the same traffic; NaiveCol2Im: the tests'
// scatter loop on one thread.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "../ArmPPBench.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Conv2DTransExplGEMM.h"
#include "PP/ArmPP/ArmCNN/UArmCNNCol2Im2D.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2DTrans.h"

namespace kova {
namespace {

struct Layer {
    int hw, inC, outC, k, s, pad, g; // input height = width, channels, filter, stride, pads, groups
    int Out() const { return s * (hw - 1) + k - 2 * pad; }
    int Icpg() const { return inC / g; }
    int Ocpg() const { return outC / g; }
    double Flops() const { return 2.0 * hw * hw * double(Icpg()) * k * k * outC; }
    double ColumnValues() const { return double(hw) * hw * k * k * Ocpg(); }
};
const Layer kLayers[] = {
    {32, 256, 128, 4, 2, 1, 1},
    {160, 24, 24, 2, 2, 0, 1},
    {320, 24, 1, 2, 2, 0, 1},
    {40, 128, 128, 3, 2, 1, 128},
};

std::vector<float> RandomData(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

// Arguments: layer index, threads.
void Trans(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int threads = int(state.range(1));
    bench::BenchContexts contexts(threads);
    const int o = l.Out(), p = l.pad;
    const auto src = RandomData(size_t(l.hw) * l.hw * l.inC, 1),
               w = RandomData(size_t(l.k) * l.k * l.Icpg() * l.outC, 2), bias = RandomData(size_t(l.outC), 3);
    std::vector<float> dst(size_t(o) * o * l.outC);
    uarm::ArmCNNConv2DTrans<float, 1> conv;
    if (!conv.Create(contexts.creation, 1, l.hw, l.hw, l.inC, o, o, l.outC, l.k, l.k, p, p, p, p, l.s, l.s, 1, 1, l.g,
                     w.data(), true, bias.data(), 10, 0.0f, 0.0f, 0, nullptr, 1)) {
        state.SkipWithError("Create refused");
        return;
    }
    for (auto _ : state) {
        conv.Execute(contexts.execution, 1, l.hw, l.hw, o, o, p, p, p, p, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, l.Flops(), threads);
}

// The tests' scatter on one thread: bias, then input x weight added per tap.
void ScalarScatter(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int o = l.Out(), p = l.pad, icpg = l.Icpg(), ocpg = l.Ocpg();
    const auto src = RandomData(size_t(l.hw) * l.hw * l.inC, 1),
               w = RandomData(size_t(l.k) * l.k * icpg * l.outC, 2), bias = RandomData(size_t(l.outC), 3);
    std::vector<float> dst(size_t(o) * o * l.outC);
    for (auto _ : state) {
        for (size_t q = 0; q < size_t(o) * o; ++q)
            for (int c = 0; c < l.outC; ++c) dst[q * l.outC + c] = bias[size_t(c)];
        for (int iy = 0; iy < l.hw; ++iy)
            for (int ix = 0; ix < l.hw; ++ix)
                for (int ky = 0; ky < l.k; ++ky)
                    for (int kx = 0; kx < l.k; ++kx) {
                        const int oy = iy * l.s - p + ky, ox = ix * l.s - p + kx;
                        if (oy < 0 || oy >= o || ox < 0 || ox >= o) continue;
                        float* out = &dst[(size_t(oy) * o + ox) * l.outC];
                        const float* in = &src[(size_t(iy) * l.hw + ix) * l.inC];
                        for (int g = 0; g < l.g; ++g)
                            for (int i = 0; i < icpg; ++i)
                                for (int m = 0; m < ocpg; ++m) {
                                    const int oc = g * ocpg + m;
                                    out[oc] = std::fma(in[g * icpg + i],
                                                       w[((size_t(ky) * l.k + kx) * icpg + i) * l.outC + oc], out[oc]);
                                }
                    }
        for (float& v : dst) v = v > 0.0f ? v : 0.0f;
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, l.Flops(), 1);
}

// Arguments: layer index, threads.
void Col2Im(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int threads = int(state.range(1));
    bench::BenchContexts contexts(threads);
    const int o = l.Out(), p = l.pad, ocpg = l.Ocpg();
    const int ldCols = uarm::fp32::ImplArmCNNConv2DTrans_ExplGEMM_NSC::ColumnRowStride(l.k * l.k * ocpg);
    const auto cols = RandomData(size_t(l.hw) * l.hw * ldCols, 4), bias = RandomData(size_t(ocpg), 3);
    std::vector<float> dst(size_t(o) * o * ocpg);
    uarm::ArmCNNCol2Im2D<float, 1> col2im;
    col2im.Create(contexts.creation, 1, l.hw, l.hw, ocpg, o, o, l.k, l.k, p, p, p, p, l.s, l.s, 1, 1, ldCols, ocpg,
                  true, bias.data(), 0, 0.0f, 0.0f, 0, nullptr, 1);
    for (auto _ : state) {
        col2im.Execute(contexts.execution, 1, l.hw, l.hw, o, o, p, p, p, p, cols.data(), dst.data());
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 8.0 * l.ColumnValues());
}

// The tests' scatter loop on one thread.
void NaiveCol2Im(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int o = l.Out(), p = l.pad, ocpg = l.Ocpg(), K = l.k * l.k * ocpg;
    const auto cols = RandomData(size_t(l.hw) * l.hw * K, 4), bias = RandomData(size_t(ocpg), 3);
    std::vector<float> dst(size_t(o) * o * ocpg);
    for (auto _ : state) {
        for (size_t q = 0; q < size_t(o) * o; ++q)
            for (int c = 0; c < ocpg; ++c) dst[q * ocpg + c] = bias[size_t(c)];
        for (int iy = 0; iy < l.hw; ++iy)
            for (int ix = 0; ix < l.hw; ++ix)
                for (int ky = 0; ky < l.k; ++ky)
                    for (int kx = 0; kx < l.k; ++kx) {
                        const int oy = iy * l.s - p + ky, ox = ix * l.s - p + kx;
                        if (oy < 0 || oy >= o || ox < 0 || ox >= o) continue;
                        const float* col = &cols[(size_t(iy) * l.hw + ix) * K + (size_t(ky) * l.k + kx) * ocpg];
                        float* out = &dst[(size_t(oy) * o + ox) * ocpg];
                        for (int c = 0; c < ocpg; ++c) out[c] += col[c];
                    }
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 8.0 * l.ColumnValues());
}

void LayerArgs(benchmark::internal::Benchmark* b, int threads) {
    b->ArgNames({"layer", "threads"});
    for (int i = 0; i < int(sizeof(kLayers) / sizeof(kLayers[0])); ++i) b->Args({i, threads});
}

// One thread in the thread's CPU time; four in real time.
BENCHMARK(Trans)->Apply([](benchmark::internal::Benchmark* b) { LayerArgs(b, 1); });
BENCHMARK(Trans)->Apply([](benchmark::internal::Benchmark* b) { LayerArgs(b, 4); })->UseRealTime();
BENCHMARK(ScalarScatter)->Apply([](benchmark::internal::Benchmark* b) { LayerArgs(b, 1); });
BENCHMARK(Col2Im)->ArgNames({"layer", "threads"})->Args({0, 1});
BENCHMARK(Col2Im)->ArgNames({"layer", "threads"})->Args({0, 4})->UseRealTime();
BENCHMARK(NaiveCol2Im)->ArgNames({"layer", "threads"})->Args({0, 1});

} // namespace
} // namespace kova
