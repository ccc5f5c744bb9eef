// int8 explicit-GEMM convolutions on NSCc4 tensors: GOP/s (2 per
// multiply-add) and share of the 128-bit FMA peak, per forced kernel (NEON,
// dot product, i8mm) at 1 and 4 threads, on the 3x3 layers of ResNet-18
// (KxK path) and two MobileNetV2 1x1 layers (1x1 path), beside the tests'
// scalar integer loop. On x86 the SDOT and SMMLA instructions run as vector
// forms of the NEON header.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "../ArmPPBench.h"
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

std::vector<int8_t> RandomBytes(size_t n, uint32_t seed, int lo) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(lo, 127);
    std::vector<int8_t> v(n);
    for (auto& x : v) x = static_cast<int8_t>(dist(rng));
    return v;
}

double MacsOf(const Layer& l) {
    return double(l.hw) * l.hw * l.k * l.k * l.ic * l.oc;
}

template<typename Impl>
void Fill(Impl& impl, const Layer& l, const std::vector<int8_t>& w, const std::vector<float>& bias,
          const std::vector<uarm::ArmPPSymmQuantParam>& scales) {
    impl.mIcpg = l.ic;
    impl.mOcpg = l.oc;
    impl.mKh = impl.mKw = l.k;
    impl.mSh = impl.mSw = impl.mDh = impl.mDw = 1;
    impl.mGroups = 1;
    impl.mpWeights = w.data();
    impl.mHasBias = true;
    impl.mpBias = bias.data();
    impl.mInRange = {8, false};
    impl.mWRange = {8, true};
    impl.mOutRange = {8, false};
    impl.mInParam = {0.05f, 3};
    impl.mOutParam = {0.5f, -2};
    impl.mpWParams = scales.data();
}

// Arguments: layer, kernel (0 NEON, 1 dot product, 2 i8mm), threads.
void ConvInt8(benchmark::State& state) {
    const Layer l = kLayers[state.range(0)];
    const int threads = int(state.range(2));
    bench::BenchContexts contexts(threads);
    contexts.creation.mDeviceConfig.mCpuFeatures = kFeatures[state.range(1)];
    const auto src = RandomBytes(size_t(l.hw) * l.hw * l.ic, 1, -128);
    const auto w = RandomBytes(size_t(l.k) * l.k * l.ic * l.oc, 2, -127);
    std::vector<float> bias(l.oc, 0.25f);
    std::vector<uarm::ArmPPSymmQuantParam> scales(l.oc, {0.01f});
    std::vector<int8_t> dst(size_t(l.hw) * l.hw * l.oc);
    const int pad = l.k / 2;
    auto run = [&](auto& impl) {
        Fill(impl, l, w, bias, scales);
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
    const auto src = RandomBytes(size_t(l.hw) * l.hw * l.ic, 1, -128);
    const auto w = RandomBytes(size_t(l.k) * l.k * l.ic * l.oc, 2, -127);
    std::vector<int> acc(size_t(l.hw) * l.hw * l.oc);
    const int pad = l.k / 2, zIn = 3;
    for (auto _ : state) {
        for (int y = 0; y < l.hw; ++y)
            for (int x = 0; x < l.hw; ++x)
                for (int oc = 0; oc < l.oc; ++oc) {
                    int32_t sum = 0;
                    for (int r = 0; r < l.k; ++r)
                        for (int s = 0; s < l.k; ++s) {
                            const int iy = y - pad + r, ix = x - pad + s;
                            const bool inside = iy >= 0 && iy < l.hw && ix >= 0 && ix < l.hw;
                            for (int ic = 0; ic < l.ic; ++ic) {
                                const int v = inside ? src[(size_t(iy) * l.hw + ix) * l.ic + ic] : zIn;
                                sum += v * w[((size_t(r) * l.k + s) * l.ic + ic) * l.oc + oc];
                            }
                        }
                    acc[(size_t(y) * l.hw + x) * l.oc + oc] = sum;
                }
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
