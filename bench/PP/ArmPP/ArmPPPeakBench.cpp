// The yardsticks of the ARM primitive benchmarks, reported on their own: the
// 128-bit FMA peak of one core and memcpy traffic at a few sizes.

#include "ArmPPBench.h"

namespace {

using namespace kova;

void Fma128Peak(benchmark::State& state) {
    const long iterations = 100'000;
    for (auto _ : state) benchmark::DoNotOptimize(bench::detail::FmaLoop(iterations));
    bench::ReportFlops(state, double(iterations) * bench::detail::kFmaChains * 8.0);
    state.counters["measured peak GFLOP/s"] = bench::Fma128PeakGflops();
}
BENCHMARK(Fma128Peak);

void Memcpy(benchmark::State& state) {
    const size_t bytes = size_t(state.range(0));
    std::vector<unsigned char> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 2.0 * double(bytes));
}
BENCHMARK(Memcpy)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);

} // namespace
