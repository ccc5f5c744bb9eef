// Image normalisation: an RGBA camera frame to RGB float (1920 x 1080) and a
// gray frame to float (640 x 480), on 1 and 4 threads, as traffic against
// memcpy moving the same bytes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "../ArmPPBench.h"
#include "PP/ArmPP/ArmDIP/UArmDIPConversion.h"

namespace kova {
namespace {

// Arguments: width, height, threads.
void RGBAToRGBFloat(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1)), threads = int(state.range(2));
    bench::BenchContexts contexts(threads);
    std::vector<uint8_t> src(size_t(w) * h * 4, 77);
    std::vector<float> dst(size_t(w) * h * 3);
    for (auto _ : state) {
        uarm::ArmDIPConvertRGB(contexts.execution, uarm::ArmDIPImageFormatKindRGB, uarm::ArmDIPImageFormatKindRGBA,
                               123.675f, 116.28f, 103.53f, 1 / 58.395f, 1 / 57.12f, 1 / 57.375f, w, h, dst.data(),
                               w * 12, src.data(), w * 4, threads);
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, double(src.size()) + double(dst.size()) * sizeof(float));
}

void GrayToFloat(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1)), threads = int(state.range(2));
    bench::BenchContexts contexts(threads);
    std::vector<uint8_t> src(size_t(w) * h, 77);
    std::vector<float> dst(size_t(w) * h);
    for (auto _ : state) {
        uarm::ArmDIPConvertGray(contexts.execution, 0.449f * 255, 1 / (0.226f * 255), w, h, dst.data(), w * 4,
                                src.data(), w, threads);
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, double(src.size()) + double(dst.size()) * sizeof(float));
}

// One thread is timed in CPU time like memcpy's yardstick; more threads in
// real time (the setting holds for a whole registration, hence two each).
void Cases(benchmark::internal::Benchmark* b, int w, int h, int threads) {
    b->ArgNames({"w", "h", "threads"});
    b->Args({w, h, threads});
    if (threads > 1) b->UseRealTime();
}

BENCHMARK(RGBAToRGBFloat)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 1920, 1080, 1); });
BENCHMARK(RGBAToRGBFloat)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 1920, 1080, 4); });
BENCHMARK(GrayToFloat)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 640, 480, 1); });
BENCHMARK(GrayToFloat)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 640, 480, 4); });

} // namespace
} // namespace kova
