// Generic transpose: traffic against memcpy of the same bytes, single thread,
// 1024 x 1024 per element size and a 3136 x 96 fp32 feature map.

#include <benchmark/benchmark.h>

#include <vector>

#include "../ArmPPBench.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASTranspose_a.h"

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

BENCHMARK(Transpose)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 1); });
BENCHMARK(Transpose)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 4); });

} // namespace
} // namespace kova
