// The image primitives nothing in the SDK calls, on one thread: NV12 and NV21
// camera frames (1920 x 1080) to RGBA, an RGBA frame to NV12 with either
// chroma sampling, RGB to BGRA (1920 x 1080), and the arg-max of a 21-channel
// 128 x 128 score map resized to 512 x 512. Each reports destination
// megapixels per second ("MPix/s"), its share of memcpy copying the bytes it
// writes ("memcpy%": 100 means as fast as copying its output), and how many
// times faster it runs than the tests' pixel-by-pixel model of the same
// formulas ("xScalar").

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../ArmPPBench.h"
// The yardstick is the tests' pixel-by-pixel model as a true scalar loop:
// at -O3 -march=x86-64-v3 GCC vectorises parts of it into 256-bit AVX2 code
// when it is inlined here (the RGB to YUV model and the arg-max resize did),
// which would make "xScalar" a comparison with AVX2 rather than with a
// scalar loop. The standard headers come first, so only the models' own
// code is built without the vectoriser (and stays out of line).
#pragma GCC push_options
#pragma GCC optimize("no-tree-vectorize")
#include "../../../../tests/PP/ArmPP/ArmDIP/ArmDIPResizeModel.h"
#include "../../../../tests/PP/ArmPP/ArmDIP/ArmDIPYUVModel.h"
#pragma GCC pop_options
#include "PP/ArmPP/ArmDIP/UArmDIPConversion.h"
#include "PP/ArmPP/ArmDIP/UArmDIPResize.h"

namespace kova {
namespace {

constexpr int kW = 1920, kH = 1080;

std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 31 + i / 4093);
    return v;
}

// MPix/s, memcpy% of the written bytes, and xScalar against `model`, timed
// once per run on the calling thread like the benchmark itself.
template<typename Model>
void Report(benchmark::State& state, double dstPixels, double dstBytes, const Model& model) {
    state.counters["MPix/s"] = benchmark::Counter(dstPixels * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
    bench::ReportTraffic(state, 2.0 * dstBytes);
    const double scalarSeconds = bench::detail::BestSeconds(3, [&] {
        model();
        benchmark::ClobberMemory();
    });
    state.counters["xScalar"] = benchmark::Counter(scalarSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

// Argument: 0 NV12, 1 NV21.
void NV12ToRGBA(benchmark::State& state) {
    const bool vFirst = state.range(0) != 0;
    bench::BenchContexts contexts(1);
    const std::vector<uint8_t> y = Bytes(size_t(kW) * kH), uv = Bytes(size_t(kW) * kH / 2);
    std::vector<uint8_t> dst(size_t(kW) * kH * 4);
    for (auto _ : state) {
        uarm::ArmDIPConvertYUV420spToRGB(contexts.execution, uarm::ArmDIPYUVMatrixKindBT601,
                                         uarm::ArmDIPYUVPixelRangeKindFull, vFirst, uarm::ArmDIPImageFormatKindRGBA,
                                         255, kW, kH, dst.data(), kW * 4, y.data(), kW, uv.data(), kW, 1);
        benchmark::ClobberMemory();
    }
    Report(state, double(kW) * kH, double(dst.size()), [&] {
        const test::ModelChroma chroma{false, vFirst, const_cast<uint8_t*>(uv.data()), kW, nullptr, 0};
        test::ModelYUV420ToRGB(chroma, 1, 255, kW, kH, dst.data(), kW * 4, y.data(), kW);
    });
}

// Argument: chroma sample kind (0 nearest, 1 bilinear).
void RGBAToNV12(benchmark::State& state) {
    const int sample = int(state.range(0));
    bench::BenchContexts contexts(1);
    const std::vector<uint8_t> src = Bytes(size_t(kW) * kH * 4);
    std::vector<uint8_t> y(size_t(kW) * kH), uv(size_t(kW) * kH / 2);
    for (auto _ : state) {
        uarm::ArmDIPConvertRGBToYUV420sp(contexts.execution, uarm::ArmDIPYUVMatrixKindBT601,
                                         uarm::ArmDIPYUVPixelRangeKindFull, uarm::EArmDIPSampleKind(sample), false,
                                         uarm::ArmDIPImageFormatKindRGBA, kW, kH, y.data(), kW, uv.data(), kW,
                                         src.data(), kW * 4, 1);
        benchmark::ClobberMemory();
    }
    Report(state, double(kW) * kH, double(y.size() + uv.size()), [&] {
        const test::ModelChroma chroma{false, false, uv.data(), kW, nullptr, 0};
        test::ModelRGBToYUV420(sample, chroma, 1, kW, kH, y.data(), kW, src.data(), kW * 4);
    });
}

void RGBToBGRA(benchmark::State& state) {
    bench::BenchContexts contexts(1);
    const std::vector<uint8_t> src = Bytes(size_t(kW) * kH * 3);
    std::vector<uint8_t> dst(size_t(kW) * kH * 4);
    for (auto _ : state) {
        uarm::ArmDIPConvertRGB(contexts.execution, uarm::ArmDIPImageFormatKindBGRA, uarm::ArmDIPImageFormatKindRGB, 255,
                               kW, kH, dst.data(), kW * 4, src.data(), kW * 3, 1);
        benchmark::ClobberMemory();
    }
    Report(state, double(kW) * kH, double(dst.size()),
           [&] { test::ModelChannelOrder(3, 0, 255, kW, kH, dst.data(), kW * 4, src.data(), kW * 3); });
}

void ArgMax21(benchmark::State& state) {
    const int sw = 128, sh = 128, dw = 512, dh = 512, c = 21;
    bench::BenchContexts contexts(1);
    std::vector<float> src(size_t(sw) * sh * c);
    for (size_t i = 0; i < src.size(); ++i) src[i] = float((i * 7919) % 1000) * 1e-3f;
    std::vector<uint8_t> dst(size_t(dw) * dh);
    for (auto _ : state) {
        uarm::ArmDIPResizeArgMax(contexts.execution, uarm::ArmDIPSampleKindBilinear, false, dw, dh, sw, sh, c,
                                 dst.data(), dw, src.data(), sw * c * 4, 1);
        benchmark::ClobberMemory();
    }
    Report(state, double(dw) * dh, double(dst.size()), [&] {
        test::ModelResizeScores(
            dw, dh, sw, sh, c, reinterpret_cast<const uint8_t*>(src.data()), sw * c * 4,
            [&](int i, int j, const float* v) { dst[size_t(i) * dw + j] = test::ModelArgMax(c, v, false); });
    });
}

void Setup(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(NV12ToRGBA)->Apply(Setup)->ArgName("vFirst")->Arg(0)->Arg(1);
BENCHMARK(RGBAToNV12)->Apply(Setup)->ArgName("bilinear")->Arg(0)->Arg(1);
BENCHMARK(RGBToBGRA)->Apply(Setup);
BENCHMARK(ArgMax21)->Apply(Setup);

} // namespace
} // namespace kova
