// Channel-last fp32 3x3 convolutions through the front end ArmCNNConv2D<float,
// 1>, and the Winograd convolution with each transform.
//
// Front: ResNet 3x3 NHWC layers 56x56x64 -> 64, 28x28x128 -> 128,
// 14x14x256 -> 256 and a super-resolution 128x128x64 -> 64, bias and ReLU,
// with the algorithm flags 0xFFFF (Winograd permitted) and 0xFFFB (not), at 1
// and 4 threads; the label names the path the front end chose. GFLOP/s are
// effective: the direct convolution's 2 * 9 * ic * oc flops per pixel over
// the time, and the share of the measured 128-bit FMA peak.
// WinogradF4 / WinogradF6: the Winograd convolution with the transform forced
// (through the typical sizes it is initialised with), the same layers.
// InputTransform / OutputTransform: the transform kernels alone (one thread,
// ReLU fused into the output), on the same layers' sizes and the convolution's
// own buffer strides; bytes/s count the input read and the tile buffer
// written (or the reverse).
// ScalarChain: the tests' scalar loop (bias, one std::fma per tap inside the
// input) on 56x56x64 -> 64, one thread.
// MobileNetV2: the 52 convolutions of MobileNet-V2 at 224 x 224 through the
// front end, one after the other (the chosen path per layer is printed once).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "../ArmPPBench.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DWinTransKernel.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DWinograd.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Conv2DExplGEMM.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NSCf.h"

namespace kova {
namespace {

struct Layer {
    int hw, ic, oc;
    double Flops() const { return 2.0 * 9.0 * double(hw) * hw * ic * oc; }
};
const Layer kLayers[] = {{56, 64, 64}, {28, 128, 128}, {14, 256, 256}, {128, 64, 64}};
constexpr int kLayerCount = int(sizeof(kLayers) / sizeof(kLayers[0]));

std::vector<float> RandomData(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

// Arguments: layer, flags (1: 0xFFFF, 0: 0xFFFB), threads.
void Front(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const auto flags = state.range(1) ? uarm::ArmCNNConvAlgoAll : uarm::ArmCNNConvAlgoAllButWinograd;
    const int threads = int(state.range(2));
    bench::BenchContexts contexts(threads);
    const auto src = RandomData(size_t(l.hw) * l.hw * l.ic, 1), w = RandomData(size_t(9) * l.ic * l.oc, 2),
               bias = RandomData(size_t(l.oc), 3);
    std::vector<float> dst(size_t(l.hw) * l.hw * l.oc);
    uarm::ArmCNNConv2D<float, 1> conv;
    if (!conv.Create(contexts.creation, flags, 1, l.hw, l.hw, l.ic, l.hw, l.hw, l.oc, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                     w.data(), true, bias.data(), 10, 0.f, 0.f, 0, nullptr, 1)) {
        state.SkipWithError("Create refused");
        return;
    }
    std::string label = uarm::ArmCNNConv2DNSCAlgoName(conv.GetAlgorithm());
    if (auto* wino = dynamic_cast<const uarm::fp32::ImplArmCNNConv2D_Winograd_NSC*>(conv.GetImplementation()))
        label += wino->GetTileH() == 6 ? " F6" : " F4";
    state.SetLabel(label);
    for (auto _ : state) {
        conv.Execute(contexts.execution, 1, l.hw, l.hw, l.hw, l.hw, 1, 1, 1, 1, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, l.Flops(), threads);
}

// Arguments: layer, threads. The transform is chosen from one image's typical
// output: 42 x 42 or more gives F(6x6, 3x3), at most 24 x 24 F(4x4, 3x3); the
// typical batch keeps the products' planned row count near the real one.
template<int tile>
void Winograd(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int threads = int(state.range(1));
    bench::BenchContexts contexts(threads);
    const auto src = RandomData(size_t(l.hw) * l.hw * l.ic, 1), w = RandomData(size_t(9) * l.ic * l.oc, 2),
               bias = RandomData(size_t(l.oc), 3);
    std::vector<float> dst(size_t(l.hw) * l.hw * l.oc);
    uarm::fp32::ImplArmCNNConv2D_Winograd_NSC conv;
    conv.mIcpg = l.ic;
    conv.mOcpg = l.oc;
    conv.mKh = conv.mKw = 3;
    conv.mSh = conv.mSw = conv.mDh = conv.mDw = 1;
    conv.mGroups = 1;
    conv.mpWeights = w.data();
    conv.mHasBias = true;
    conv.mpBias = bias.data();
    conv.mActivationKind = 10;
    int typicalN = 1, typicalHw = l.hw;
    if (tile == 6 && typicalHw < 42) typicalHw = 42;
    if (tile == 4 && typicalHw > 24) {
        typicalHw = 24;
        const int realTiles = ((l.hw + 3) / 4) * ((l.hw + 3) / 4);
        typicalN = (realTiles + 35) / 36;
    }
    if (!conv.Initialize(contexts.creation, typicalN, typicalHw, typicalHw, typicalHw, typicalHw, 1, 1, 1, 1) ||
        conv.GetTileH() != tile) {
        state.SkipWithError("Initialize refused or chose the other transform");
        return;
    }
    for (auto _ : state) {
        conv.Execute(contexts.execution, 1, l.hw, l.hw, l.hw, l.hw, 1, 1, 1, 1, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, l.Flops(), threads);
}

// The buffers of one layer's transforms as the convolution lays them out:
// E = (tile + 2)^2 matrices of T tile rows, lda (ldc) floats per row, a skew
// between matrices.
template<int tile>
struct TransformBuffers {
    static constexpr int kE = (tile + 2) * (tile + 2);
    int tiles, T, ld, stride;
    std::vector<float> image, points;

    TransformBuffers(const Layer& l, int channels, int padded) {
        tiles = (l.hw + tile - 1) / tile;
        T = tiles * tiles;
        ld = uarm::fp32::ImplArmCNNConv2D_ExplGEMM_NSC::PanelRowStride(padded);
        stride = T * ld + uarm::fp32::ImplArmCNNConv2D_Winograd_NSC::kSkew;
        image = RandomData(size_t(l.hw) * l.hw * channels, 1);
        points = RandomData(size_t(kE) * stride, 2);
    }
    double Traffic(int channels) const {
        return double(sizeof(float)) * (double(image.size()) + double(kE) * T * channels);
    }
};

// Arguments: layer.
template<int tile>
void InputTransform(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int icPadded = (l.ic + 3) / 4 * 4;
    TransformBuffers<tile> b(l, l.ic, icPadded);
    bench::BenchContexts contexts(1);
    uarm::fp32::ImplArmCNNConv2DKernel_WinogradTransform_3x3<tile> transform;
    if (!transform.Initialize(contexts.creation.mDeviceConfig, 0)) {
        state.SkipWithError("Initialize refused");
        return;
    }
    for (auto _ : state) {
        transform.TransformInput(1, 1, b.image.data(), 1, l.hw, l.hw, l.ic, b.tiles, b.tiles, icPadded / 4, 4,
                                 b.points.data(), b.ld, b.stride);
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, b.Traffic(icPadded));
}

// Arguments: layer.
template<int tile>
void OutputTransform(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int ocPadded = (l.oc + 7) / 8 * 8;
    TransformBuffers<tile> b(l, l.oc, ocPadded);
    const auto bias = RandomData(size_t(ocPadded), 3);
    bench::BenchContexts contexts(1);
    uarm::fp32::ImplArmCNNConv2DKernel_WinogradTransform_3x3<tile> transform;
    if (!transform.Initialize(contexts.creation.mDeviceConfig, 10)) {
        state.SkipWithError("Initialize refused");
        return;
    }
    for (auto _ : state) {
        transform.TransformOutput(bias.data(), 0.f, 0.f, 0, nullptr, b.image.data(), 1, l.hw, l.hw, l.oc, b.tiles,
                                  b.tiles, ocPadded / 8, 8, b.points.data(), b.ld, b.stride);
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, b.Traffic(l.oc));
}

void ScalarChain(benchmark::State& state) {
    const Layer l = kLayers[0];
    const int hw = l.hw, ic = l.ic, oc = l.oc;
    const auto src = RandomData(size_t(hw) * hw * ic, 1), w = RandomData(size_t(9) * ic * oc, 2),
               bias = RandomData(size_t(oc), 3);
    std::vector<float> dst(size_t(hw) * hw * oc);
    for (auto _ : state) {
        for (int y = 0; y < hw; ++y)
            for (int x = 0; x < hw; ++x)
                for (int o = 0; o < oc; ++o) {
                    float acc = bias[size_t(o)];
                    for (int ky = 0; ky < 3; ++ky) {
                        const int iy = y - 1 + ky;
                        if (iy < 0 || iy >= hw) continue;
                        for (int kx = 0; kx < 3; ++kx) {
                            const int ix = x - 1 + kx;
                            if (ix < 0 || ix >= hw) continue;
                            const float* in = &src[(size_t(iy) * hw + ix) * ic];
                            for (int c = 0; c < ic; ++c)
                                acc = std::fma(in[c], w[((size_t(ky) * 3 + kx) * ic + c) * oc + o], acc);
                        }
                    }
                    dst[(size_t(y) * hw + x) * oc + o] = acc > 0.0f ? acc : 0.0f;
                }
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, l.Flops(), 1);
}

// One convolution of MobileNet-V2 (224 x 224 input, width 1.0).
struct NetLayer {
    int hw, ic, oc, k, s, groups;
    int Out() const { return (hw + 2 * (k / 2) - k) / s + 1; }
    double Flops() const { return 2.0 * Out() * Out() * double(k) * k * (ic / groups) * oc; }
};

std::vector<NetLayer> MobileNetV2() {
    std::vector<NetLayer> net;
    int hw = 224, c = 32;
    net.push_back({hw, 3, c, 3, 2, 1});
    hw = 112;
    // (expansion, output channels, repeats, first stride)
    const int blocks[7][4] = {{1, 16, 1, 1}, {6, 24, 2, 2}, {6, 32, 3, 2}, {6, 64, 4, 2},
                              {6, 96, 3, 1}, {6, 160, 3, 2}, {6, 320, 1, 1}};
    for (const auto& b : blocks)
        for (int r = 0; r < b[2]; ++r) {
            const int s = r == 0 ? b[3] : 1, hidden = c * b[0];
            if (b[0] != 1) net.push_back({hw, c, hidden, 1, 1, 1});
            net.push_back({hw, hidden, hidden, 3, s, hidden});
            hw = (hw + 2 - 3) / s + 1;
            net.push_back({hw, hidden, b[1], 1, 1, 1});
            c = b[1];
        }
    net.push_back({hw, c, 1280, 1, 1, 1});
    return net;
}

// Arguments: flags (1: 0xFFFF, 0: 0xFFFB), threads.
void MobileNetV2Front(benchmark::State& state) {
    const auto flags = state.range(0) ? uarm::ArmCNNConvAlgoAll : uarm::ArmCNNConvAlgoAllButWinograd;
    const int threads = int(state.range(1));
    bench::BenchContexts contexts(threads);
    const std::vector<NetLayer> net = MobileNetV2();
    std::vector<std::unique_ptr<uarm::ArmCNNConv2D<float, 1>>> convs;
    std::vector<std::vector<float>> inputs, outputs;
    double flops = 0.0;
    static bool printed = false;
    for (size_t i = 0; i < net.size(); ++i) {
        const NetLayer& l = net[i];
        const int o = l.Out(), p = l.k / 2;
        const auto w = RandomData(size_t(l.k) * l.k * (l.ic / l.groups) * l.oc, uint32_t(2 + i));
        const auto bias = RandomData(size_t(l.oc), uint32_t(100 + i));
        convs.emplace_back(new uarm::ArmCNNConv2D<float, 1>());
        if (!convs.back()->Create(contexts.creation, flags, 1, l.hw, l.hw, l.ic, o, o, l.oc, l.k, l.k, p, p, p, p, l.s,
                                  l.s, 1, 1, l.groups, w.data(), true, bias.data(), 11, 0.f, 6.f, 0, nullptr, 1)) {
            state.SkipWithError("Create refused");
            return;
        }
        if (!printed && threads == 1 && state.range(0))
            std::fprintf(stderr, "MobileNetV2 layer %2zu: %3dx%-3d %4d -> %4d k%d s%d g%-4d %s\n", i, l.hw, l.hw, l.ic,
                         l.oc, l.k, l.s, l.groups, uarm::ArmCNNConv2DNSCAlgoName(convs.back()->GetAlgorithm()));
        inputs.push_back(RandomData(size_t(l.hw) * l.hw * l.ic, uint32_t(200 + i)));
        outputs.emplace_back(size_t(o) * o * l.oc);
        flops += l.Flops();
    }
    if (threads == 1 && state.range(0)) printed = true;
    for (auto _ : state) {
        for (size_t i = 0; i < net.size(); ++i) {
            const NetLayer& l = net[i];
            const int o = l.Out(), p = l.k / 2;
            convs[i]->Execute(contexts.execution, 1, l.hw, l.hw, o, o, p, p, p, p, inputs[i].data(),
                              outputs[i].data());
        }
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, flops, threads);
}

void FrontArgs(benchmark::internal::Benchmark* b, int threads) {
    b->ArgNames({"layer", "winograd", "threads"});
    for (int i = 0; i < kLayerCount; ++i)
        for (int f : {1, 0}) b->Args({i, f, threads});
}

void LayerArgs(benchmark::internal::Benchmark* b, int threads) {
    b->ArgNames({"layer", "threads"});
    for (int i = 0; i < kLayerCount; ++i) b->Args({i, threads});
}

// One thread in the thread's CPU time; four in real time.
BENCHMARK(Front)->Apply([](benchmark::internal::Benchmark* b) { FrontArgs(b, 1); });
BENCHMARK(Front)->Apply([](benchmark::internal::Benchmark* b) { FrontArgs(b, 4); })->UseRealTime();
BENCHMARK_TEMPLATE(Winograd, 4)->Apply([](benchmark::internal::Benchmark* b) { LayerArgs(b, 1); });
BENCHMARK_TEMPLATE(Winograd, 4)->Apply([](benchmark::internal::Benchmark* b) { LayerArgs(b, 4); })->UseRealTime();
BENCHMARK_TEMPLATE(Winograd, 6)->Apply([](benchmark::internal::Benchmark* b) { LayerArgs(b, 1); });
BENCHMARK_TEMPLATE(Winograd, 6)->Apply([](benchmark::internal::Benchmark* b) { LayerArgs(b, 4); })->UseRealTime();
BENCHMARK_TEMPLATE(InputTransform, 4)->ArgName("layer")->DenseRange(0, kLayerCount - 1);
BENCHMARK_TEMPLATE(OutputTransform, 4)->ArgName("layer")->DenseRange(0, kLayerCount - 1);
BENCHMARK_TEMPLATE(InputTransform, 6)->ArgName("layer")->DenseRange(0, kLayerCount - 1);
BENCHMARK_TEMPLATE(OutputTransform, 6)->ArgName("layer")->DenseRange(0, kLayerCount - 1);
BENCHMARK(ScalarChain);
BENCHMARK(MobileNetV2Front)->ArgNames({"winograd", "threads"})->Args({1, 1})->Args({0, 1});
BENCHMARK(MobileNetV2Front)->ArgNames({"winograd", "threads"})->Args({1, 4})->Args({0, 4})->UseRealTime();

} // namespace
} // namespace kova
