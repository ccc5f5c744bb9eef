// int8 dot products on the host: the header's vector vdotq_s32 against a
// plain loop the compiler vectorises, and (on x86) SIMDe's own lane loop.
#include "Foundation/Platform/ARM/KvNeon.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// DotRow steps 16 lanes per load, so kLength must stay a multiple of 16: 4096 / 16 = 256 dot steps
// per row.
constexpr int kLength = 4096; // int8 elements per row: 4 KiB, stays in L1

// Both rows are filled from a fixed seed, so each benchmark times the same operands; each 32-bit
// draw is narrowed to int8.
struct Rows {
    std::vector<int8_t> a, b;
    Rows() : a(kLength), b(kLength) {
        std::mt19937 rng(1);
        for (int i = 0; i < kLength; ++i) {
            a[i] = int8_t(rng());
            b[i] = int8_t(rng());
        }
    }
};

// The dot callable is passed as a lambda, so one loop times the header's vdotq_s32 and SIMDe's
// lane loop alike; the four int32 lanes are summed across by vaddvq_s32 at the end.
template<class Dot>
int32_t DotRow(const Rows& rows, Dot dot) {
    int32x4_t acc = vdupq_n_s32(0);
    for (int i = 0; i < kLength; i += 16) acc = dot(acc, vld1q_s8(&rows.a[i]), vld1q_s8(&rows.b[i]));
    return vaddvq_s32(acc);
}

void VectorDot(benchmark::State& state) {
    const Rows rows;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            DotRow(rows, [](int32x4_t r, int8x16_t a, int8x16_t b) { return vdotq_s32(r, a, b); }));
    }
    // The byte count per iteration covers both rows: 2 × 4096 = 8192 int8 bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kLength);
}
BENCHMARK(VectorDot);

void PlainLoop(benchmark::State& state) {
    const Rows rows;
    for (auto _ : state) {
        int32_t sum = 0;
        // Each product is widened to int32: the largest is −128 × −128 = 16384, and 4096 of them
        // total 67108864, well below 2^31.
        for (int i = 0; i < kLength; ++i) sum += int32_t(rows.a[i]) * rows.b[i];
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kLength);
}
BENCHMARK(PlainLoop);

#if !KOVA_NEON_NATIVE
// Registered only when KOVA_NEON_NATIVE is false, where simde_vdotq_s32 is the lane loop the
// header's vector form is compared against.
void SimdeLaneLoopDot(benchmark::State& state) {
    const Rows rows;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            DotRow(rows, [](int32x4_t r, int8x16_t a, int8x16_t b) { return simde_vdotq_s32(r, a, b); }));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kLength);
}
BENCHMARK(SimdeLaneLoopDot);
#endif

} // namespace
