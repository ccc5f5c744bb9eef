// int8 explicit-GEMM convolutions on NSCc4 tensors: GOP/s (2 per
// multiply-add) and share of the 128-bit FMA peak, per forced kernel (NEON,
// dot product, i8mm) at 1 and 4 threads, on the 3x3 layers of ResNet-18
// (KxK path) and two MobileNetV2 1x1 layers (1x1 path), beside the tests'
// scalar integer loop. On x86 the SDOT and SMMLA instructions run as vector
// forms of the NEON header.

#include <benchmark/benchmark.h>

#include <vector>

#include "../ArmPPBench.h"
#include "ArmCNNInt8BenchData.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DExplGEMM1x1.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DExplGEMMKxK.h"

namespace kova {
namespace {

struct Layer {
    int hw, ic, oc, k; // square map, kernel k x k, stride 1, SAME padding
};
const Layer kLayers[] = {
    {56, 64, 64, 3}, {28, 128, 128, 3}, {14, 256, 256, 3}, {7, 512, 512, 3}, // ResNet-18
    {56, 24, 144, 1}, {14, 96, 576, 1},                                       // MobileNetV2 1x1
};
const uint32_t kFeatures[] = {uarm::CPUFeatureNeon, uarm::CPUFeatureNeon | uarm::CPUFeatureDotProd,
                              uarm::CPUFeatureNeon | uarm::CPUFeatureDotProd | uarm::CPUFeatureI8MM};

double MacsOf(const Layer& l) {
    return double(l.hw) * l.hw * l.k * l.k * l.ic * l.oc;
}

// Arguments: layer, kernel (0 NEON, 1 dot product, 2 i8mm), threads.
void ConvInt8(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int threads = int(state.range(2));
    bench::BenchContexts contexts(threads);
    contexts.creation.mDeviceConfig.mCpuFeatures = kFeatures[state.range(1)];
    const auto src = bench::ArmCNNRandomBytes(size_t(l.hw) * l.hw * l.ic, 1, -128);
    const auto w = bench::ArmCNNRandomBytes(size_t(l.k) * l.k * l.ic * l.oc, 2, -127);
    std::vector<float> bias(l.oc, 0.25f);
    std::vector<uarm::ArmPPSymmQuantParam> scales(l.oc, {0.01f});
    std::vector<int8_t> dst(size_t(l.hw) * l.hw * l.oc);
    const int pad = l.k / 2;
    auto run = [&](auto& impl) {
        bench::ArmCNNFillInt8Conv(impl, l.ic, l.oc, l.k, 1, w, bias, scales);
        if (!impl.Initialize(contexts.creation, 1, l.hw, l.hw, l.hw, l.hw, pad, pad, pad, pad)) {
            state.SkipWithError("the convolution refused the shape");
            return;
        }
        for (auto _ : state) {
            impl.Execute(contexts.execution, 1, l.hw, l.hw, l.hw, l.hw, pad, pad, pad, pad, src.data(), dst.data());
            benchmark::ClobberMemory();
        }
        bench::ReportFlops(state, 2.0 * MacsOf(l), threads);
    };
    if (l.k == 1) {
        uarm::s8::ImplArmCNNConv2D_ExplGEMM1x1_NSCc4 impl;
        run(impl);
    } else {
        uarm::s8::ImplArmCNNConv2D_ExplGEMMKxK_NSCc4 impl;
        run(impl);
    }
}

// The tests' scalar integer loop (exact sums, zero point at the padding).
void ScalarReference(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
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
    b->ArgNames({"layer", "kernel", "threads"});
    for (int layer = 0; layer < 6; ++layer)
        for (int kernel = 0; kernel < 3; ++kernel) b->Args({layer, kernel, threads});
    if (threads > 1) b->UseRealTime();
}

BENCHMARK(ConvInt8)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 1); });
BENCHMARK(ConvInt8)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 4); });
BENCHMARK(ScalarReference)->ArgName("layer")->Arg(3)->Arg(5)->Iterations(1);

} // namespace
} // namespace kova
