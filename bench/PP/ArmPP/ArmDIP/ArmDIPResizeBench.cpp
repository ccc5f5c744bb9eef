// Bilinear image resize: an RGBA camera frame shrunk to a network input
// (1920 x 1080 -> 224 x 224), a network-sized RGBA image enlarged
// (224 x 224 -> 448 x 448), and the SDK's input chain (an RGB frame
// 1920 x 1080 resized, made planar and normalised into 3 x 224 x 224 floats),
// on 1 and 4 threads, with destination megapixels per second ("MPix/s").
//
// Yardsticks, measured in this process:
// - the shrink reads few of its source bytes, so it is held against memcpy
//   copying the whole source: "memcpy%" of 50 or more means it takes at most
//   twice as long as that copy;
// - the enlargement is held against the tests' pixel-by-pixel model of the
//   same formulas on one thread: "xScalar" is how many times faster it runs.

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
#pragma GCC pop_options
#include "DIP/UDipConversion.h"
#include "PP/ArmPP/ArmDIP/UArmDIPResize.h"

namespace kova {
namespace {

std::vector<uint8_t> Frame(int w, int h, int c) {
    std::vector<uint8_t> pixels(size_t(w) * h * c);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 31 + i / 4093);
    return pixels;
}

void ReportPixels(benchmark::State& state, double dstPixels) {
    state.counters["MPix/s"] = benchmark::Counter(dstPixels * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

// Arguments: source width, height, destination width, height, threads; RGBA.
void ResizeRGBA(benchmark::State& state) {
    const int sw = int(state.range(0)), sh = int(state.range(1)), dw = int(state.range(2)), dh = int(state.range(3));
    const int threads = int(state.range(4));
    bench::BenchContexts contexts(threads);
    const std::vector<uint8_t> src = Frame(sw, sh, 4);
    std::vector<uint8_t> dst(size_t(dw) * dh * 4);
    for (auto _ : state) {
        uarm::ArmDIPResize(contexts.execution, uarm::ArmDIPSampleKindBilinear, dw, dh, sw, sh, 4, dst.data(), dw * 4,
                           src.data(), sw * 4, threads);
        benchmark::ClobberMemory();
    }
    ReportPixels(state, double(dw) * dh);
    if (dw < sw) {
        bench::ReportTraffic(state, 2.0 * double(src.size())); // memcpy of the source bytes
    } else {
        const double scalarSeconds = bench::detail::BestSeconds(3, [&] {
            test::ModelResizeU8(dw, dh, sw, sh, 4, dst.data(), dw * 4, src.data(), sw * 4);
            benchmark::ClobberMemory();
        });
        state.counters["xScalar"] = benchmark::Counter(scalarSeconds, benchmark::Counter::kIsIterationInvariantRate);
    }
}

// Arguments: threads. RGB 1920 x 1080 bytes to 3 planes of 224 x 224 floats.
void InputChain(benchmark::State& state) {
    const int threads = int(state.range(0));
    bench::BenchContexts contexts(threads);
    std::vector<uint8_t> pixels = Frame(1920, 1080, 3);
    udip::ImageCpu<uint8_t> src;
    udip::ImageCpu<float> dst;
    src.Create(udip::ImageFormatRGB, 1920, 1080, 0, pixels.data());
    dst.Create(udip::ImageFormatRGB, 224, 224, 0, nullptr);
    const float scale[3] = {1 / 58.395f, 1 / 57.12f, 1 / 57.375f}, mean[3] = {2.1179f, 2.0357f, 1.8044f};
    for (auto _ : state) {
        if (!udip::Resize_NHWCToNCHW_Submean(dst, src, 1, udip::ResizeKindBilinear, scale, mean, threads)) {
            state.SkipWithError("the chain refused its arguments");
            break;
        }
        benchmark::ClobberMemory();
    }
    ReportPixels(state, 224.0 * 224.0);
}

// One thread is timed in CPU time like the yardsticks; more threads in real
// time (the setting holds for a whole registration, hence two each).
void Sizes(benchmark::internal::Benchmark* b, int sw, int sh, int dw, int dh, int threads) {
    b->ArgNames({"sw", "sh", "dw", "dh", "threads"});
    b->Args({sw, sh, dw, dh, threads});
    b->Unit(benchmark::kMillisecond);
    if (threads > 1) b->UseRealTime();
}
void Threads(benchmark::internal::Benchmark* b, int threads) {
    b->ArgNames({"threads"});
    b->Args({threads});
    b->Unit(benchmark::kMillisecond);
    if (threads > 1) b->UseRealTime();
}

BENCHMARK(ResizeRGBA)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, 1920, 1080, 224, 224, 1); });
BENCHMARK(ResizeRGBA)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, 1920, 1080, 224, 224, 4); });
BENCHMARK(ResizeRGBA)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, 224, 224, 448, 448, 1); });
BENCHMARK(ResizeRGBA)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, 224, 224, 448, 448, 4); });
BENCHMARK(InputChain)->Apply([](benchmark::internal::Benchmark* b) { Threads(b, 1); });
BENCHMARK(InputChain)->Apply([](benchmark::internal::Benchmark* b) { Threads(b, 4); });

} // namespace
} // namespace kova
