// The int8 implicit-GEMM convolution on NSCc4 tensors: GOP/s (2 per
// multiply-add) and share of the 128-bit FMA peak, per forced kernel (plain
// NEON widening multiplies, dot product) at 1 and 4 threads, on the 3x3
// layers of ResNet-18, the int8 stem (3x3 stride 2, 224 x 224 x 3 -> 32) and
// a layer at the front's selection boundary (explicit-column element count
// near 64 million, 24 output channels) where the explicit KxK path runs
// beside it; and the tests' scalar integer loop. On x86 SDOT runs as a
// vector form of the NEON header.

#include <benchmark/benchmark.h>

#include <vector>

#include "../ArmPPBench.h"
#include "ArmCNNInt8BenchData.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DExplGEMMKxK.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DImplGEMM.h"

namespace kova {
namespace {

struct Layer {
    int hw, ic, oc, k, stride; // square input, kernel k x k, SAME padding
    int OutHw() const { return (hw + stride - 1) / stride; }
};
const Layer kLayers[] = {
    {56, 64, 64, 3, 1},   {28, 128, 128, 3, 1}, {14, 256, 256, 3, 1}, {7, 512, 512, 3, 1}, // ResNet-18
    {224, 3, 32, 3, 2},                                                                    // int8 stem
    {160, 280, 24, 3, 1},                                                                  // M 64.5, O 24
};
const uint32_t kFeatures[] = {uarm::CPUFeatureNeon, uarm::CPUFeatureNeon | uarm::CPUFeatureDotProd};

int Ru4(int x) {
    return (x + 3) / 4 * 4;
}

double MacsOf(const Layer& l) {
    return double(l.OutHw()) * l.OutHw() * l.k * l.k * l.ic * l.oc;
}

// Arguments: layer, kernel (0 NEON, 1 dot product), threads, path (0
// implicit, 1 explicit).
void ConvInt8(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int threads = int(state.range(2));
    bench::BenchContexts contexts(threads);
    contexts.creation.mDeviceConfig.mCpuFeatures = kFeatures[state.range(1)];
    const int oh = l.OutHw(), pad = l.k / 2;
    // SAME padding: the extra row and column of an even split go below and right.
    const int padEnd = (oh - 1) * l.stride + l.k - l.hw - pad;
    const auto src = bench::ArmCNNRandomBytes(size_t(l.hw) * l.hw * Ru4(l.ic), 1, -128);
    const auto w = bench::ArmCNNRandomBytes(size_t(l.k) * l.k * l.ic * l.oc, 2, -127);
    std::vector<float> bias(l.oc, 0.25f);
    std::vector<uarm::ArmPPSymmQuantParam> scales(l.oc, {0.01f});
    std::vector<int8_t> dst(size_t(oh) * oh * Ru4(l.oc));
    auto run = [&](auto& impl) {
        bench::ArmCNNFillInt8Conv(impl, l.ic, l.oc, l.k, l.stride, w, bias, scales);
        if (!impl.Initialize(contexts.creation, 1, l.hw, l.hw, oh, oh, pad, padEnd, pad, padEnd)) {
            state.SkipWithError("the convolution refused the shape");
            return;
        }
        for (auto _ : state) {
            impl.Execute(contexts.execution, 1, l.hw, l.hw, oh, oh, pad, padEnd, pad, padEnd, src.data(), dst.data());
            benchmark::ClobberMemory();
        }
        bench::ReportFlops(state, 2.0 * MacsOf(l), threads);
    };
    if (state.range(3) == 0) {
        uarm::s8::ImplArmCNNConv2D_ImplGEMM_NSCc4 impl;
        run(impl);
    } else {
        uarm::s8::ImplArmCNNConv2D_ExplGEMMKxK_NSCc4 impl;
        run(impl);
    }
}

// The tests' scalar integer loop (exact sums, zero point at the padding) on
// the 7 x 7 x 512 layer.
void ScalarReference(benchmark::State& state) {
    const Layer l = kLayers[3];
    const auto src = bench::ArmCNNRandomBytes(size_t(l.hw) * l.hw * l.ic, 1, -128);
    const auto w = bench::ArmCNNRandomBytes(size_t(l.k) * l.k * l.ic * l.oc, 2, -127);
    std::vector<int> acc(size_t(l.hw) * l.hw * l.oc);
    for (auto _ : state) {
        bench::ArmCNNScalarConvInt8(src, w, l.hw, l.ic, l.oc, l.k, acc);
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, 2.0 * MacsOf(l), 1);
}

void Cases(benchmark::internal::Benchmark* b, int threads) {
    b->ArgNames({"layer", "kernel", "threads", "explicit"});
    for (int layer = 0; layer < 6; ++layer)
        for (int kernel = 0; kernel < 2; ++kernel) {
            b->Args({layer, kernel, threads, 0});
            if (layer == 5) b->Args({layer, kernel, threads, 1});
        }
    b->Unit(benchmark::kMillisecond);
    if (threads > 1) b->UseRealTime();
}

BENCHMARK(ConvInt8)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 1); });
BENCHMARK(ConvInt8)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 4); });
BENCHMARK(ScalarReference)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kova
