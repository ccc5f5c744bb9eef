// Float <-> half conversion: element by element through Float16 against the
// bulk conversions (8 values per F16C instruction on x86, 4 per NEON one).
#include <benchmark/benchmark.h>

#include <vector>

#include "Foundation/KvFloat.h"

namespace {

using kova::KvFloat::Float16;

// Values step by 0.37 from -300 and repeat every 2048 elements, so they stay within [-300,
// 457.39]. For example, i = 2047 gives 2047 * 0.37 - 300 = 457.39.
std::vector<float> Inputs(size_t count) {
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i) {
        values[i] = static_cast<float>(i % 2048) * 0.37f - 300.0f;
    }
    return values;
}

void BM_NarrowElementwise(benchmark::State& state) {
    const std::vector<float> src = Inputs(static_cast<size_t>(state.range(0)));
    std::vector<Float16> dst(src.size());
    for (auto _ : state) {
        for (size_t i = 0; i < src.size(); ++i) {
            // One constructor call per value is the baseline that the bulk conversion is measured
            // against.
            dst[i] = Float16(src[i]);
        }
        benchmark::DoNotOptimize(dst.data());
    }
    // Each element counts 6 bytes: a 4-byte float read and a 2-byte half written. At 4096
    // elements, one iteration counts 24576 bytes.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(src.size() * 6));
}

void BM_NarrowBulk(benchmark::State& state) {
    const std::vector<float> src = Inputs(static_cast<size_t>(state.range(0)));
    std::vector<Float16> dst(src.size());
    for (auto _ : state) {
        kova::KvFloat::ConvertFloatToHalf(src.data(), dst.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(src.size() * 6));
}

void BM_WidenBulk(benchmark::State& state) {
    const std::vector<float> values = Inputs(static_cast<size_t>(state.range(0)));
    std::vector<Float16> src(values.size());
    // The halves are made once, before the timed loop, so only the widening is timed.
    kova::KvFloat::ConvertFloatToHalf(values.data(), src.data(), values.size());
    std::vector<float> dst(src.size());
    for (auto _ : state) {
        kova::KvFloat::ConvertHalfToFloat(src.data(), dst.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
    // Each element still counts 6 bytes, here a 2-byte read and a 4-byte write.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(src.size() * 6));
}

// 4096 elements is 16 KiB of floats and 1 << 20 is 4 MiB, giving one small and one large working
// set for each conversion.
BENCHMARK(BM_NarrowElementwise)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_NarrowBulk)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_WidenBulk)->Arg(4096)->Arg(1 << 20);

} // namespace
