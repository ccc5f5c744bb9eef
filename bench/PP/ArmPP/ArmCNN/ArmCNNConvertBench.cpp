// Conversions on real layer shapes: fp32 -> fp16 of a 1x256x56x56 feature
// map and fp32 -> int8 of a 1x3x224x224 image, at 1 and 4 threads, against
// the library's plain conversions (KvFloat's half conversion, the graph's
// per-tensor quantisation), as bytes/s and a share of memcpy moving the same
// traffic (source read once, destination written once).

#include "../ArmPPBench.h"
#include "DNN/KvDnnQuantizeFunctions.h"
#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConvert.h"

#include <vector>

namespace {

using namespace kova;

constexpr int kHalfCount = 256 * 56 * 56;
constexpr int kImageCount = 3 * 224 * 224;

std::vector<float> Ramp(int n) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = -3.0f + 0.0013f * float(i % 4999);
    return v;
}

void BM_ArmConvertToHalf(benchmark::State& state) {
    const int threads = int(state.range(0));
    bench::BenchContexts contexts(threads);
    const auto src = Ramp(kHalfCount);
    std::vector<KvFloat::Float16> dst(kHalfCount);
    for (auto _ : state) {
        uarm::ArmCNNConvert(contexts.execution, dst.data(), src.data(), kHalfCount, threads);
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 6.0 * kHalfCount);
}

void BM_RefConvertToHalf(benchmark::State& state) {
    const auto src = Ramp(kHalfCount);
    std::vector<KvFloat::Float16> dst(kHalfCount);
    for (auto _ : state) {
        KvFloat::ConvertFloatToHalf(src.data(), dst.data(), kHalfCount);
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 6.0 * kHalfCount);
}

void BM_ArmQuantize(benchmark::State& state) {
    const int threads = int(state.range(0));
    bench::BenchContexts contexts(threads);
    const auto src = Ramp(kImageCount);
    std::vector<signed char> dst(kImageCount);
    for (auto _ : state) {
        uarm::ArmCNNConvert(contexts.execution, dst.data(), src.data(), kImageCount, {8, false}, {0.025f, 3},
                            threads);
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 5.0 * kImageCount);
}

void BM_RefQuantize(benchmark::State& state) {
    const auto src = Ramp(kImageCount);
    std::vector<int8_t> dst(kImageCount);
    for (auto _ : state) {
        dnn::QuantizePerTensor(dst.data(), src.data(), kImageCount, 0.025f, 3, -128, 127);
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 5.0 * kImageCount);
}

BENCHMARK(BM_ArmConvertToHalf)->ArgName("threads")->Arg(1);
BENCHMARK(BM_ArmConvertToHalf)->ArgName("threads")->Arg(4)->UseRealTime();
BENCHMARK(BM_RefConvertToHalf);
BENCHMARK(BM_ArmQuantize)->ArgName("threads")->Arg(1);
BENCHMARK(BM_ArmQuantize)->ArgName("threads")->Arg(4)->UseRealTime();
BENCHMARK(BM_RefQuantize);

} // namespace
