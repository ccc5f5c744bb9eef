// Generic transpose: traffic against memcpy of the same bytes, single thread,
// 1024 x 1024 per element size and a 3136 x 96 fp32 feature map. The
// converting and quantising transposes on a 64 x 3136 (1x64x56x56) feature
// map, planar to channel-last, at 1 and 4 threads.

#include <benchmark/benchmark.h>

#include <vector>

#include "../ArmPPBench.h"
#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASTranspose_a.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASTranspose_h.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASTranspose_i.h"

namespace kova {
namespace {

// Arguments: M, N, element size, threads.
void Transpose(benchmark::State& state) {
    const int M = int(state.range(0)), N = int(state.range(1)), elemSize = int(state.range(2));
    const int threads = int(state.range(3));
    bench::BenchContexts contexts(threads);
    std::vector<unsigned char> a(size_t(M) * N * elemSize, 3), c(size_t(M) * N * elemSize);
    for (auto _ : state) {
        uarm::ArmBLASTransposeMatrix(contexts.execution, M, N, a.data(), N * elemSize, c.data(), M * elemSize, elemSize,
                                     threads);
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 2.0 * double(a.size()));
}

void Cases(benchmark::internal::Benchmark* b, int threads) {
    b->ArgNames({"M", "N", "elem", "threads"});
    for (int elem : {1, 2, 4, 8}) b->Args({1024, 1024, elem, threads});
    b->Args({3136, 96, 4, threads});
    b->Args({1000, 1000, 4, threads}); // strides off the power of two: cache-set conflicts
    if (threads > 1) b->UseRealTime();
}

// Arguments: threads. D from S, one 64 x 3136 matrix.
template<typename D, typename S>
void ConvertingTranspose(benchmark::State& state) {
    const int threads = int(state.range(0)), M = 64, N = 56 * 56;
    bench::BenchContexts contexts(threads);
    std::vector<S> a(size_t(M) * N);
    for (size_t i = 0; i < a.size(); ++i) a[i] = S(static_cast<signed char>(i % 97 - 48));
    std::vector<D> c(a.size());
    const uarm::ArmPPQuantRange range{8, false};
    const uarm::ArmPPAsymmQuantParam param{0.25f, 1};
    for (auto _ : state) {
        if constexpr (sizeof(D) == 1 || sizeof(S) == 1) {
            uarm::ArmBLASTransposeMatrix(contexts.execution, M, N, a.data(), N, c.data(), M, range, param, threads);
        } else {
            uarm::ArmBLASTransposeMatrix(contexts.execution, M, N, a.data(), N, c.data(), M, threads);
        }
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, double(sizeof(D) + sizeof(S)) * double(a.size()));
}

using Half = KvFloat::Float16;
#define KV_CONVERTING_TRANSPOSE(D, S)                                                                                  \
    BENCHMARK_TEMPLATE(ConvertingTranspose, D, S)->ArgName("threads")->Arg(1);                                         \
    BENCHMARK_TEMPLATE(ConvertingTranspose, D, S)->ArgName("threads")->Arg(4)->UseRealTime()
KV_CONVERTING_TRANSPOSE(Half, float);
KV_CONVERTING_TRANSPOSE(float, Half);
KV_CONVERTING_TRANSPOSE(signed char, float);
KV_CONVERTING_TRANSPOSE(float, signed char);
KV_CONVERTING_TRANSPOSE(signed char, Half);
KV_CONVERTING_TRANSPOSE(Half, signed char);

BENCHMARK(Transpose)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 1); });
BENCHMARK(Transpose)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 4); });

} // namespace
} // namespace kova
