// Arg-max on NEON against the reference kernel: one 1x1000 row (the
// contiguous path, a classifier's output) and per pixel of a 1x21x512x512
// map (the strided path, a segmentation head), fp32 and fp16. Compare the
// times of the two names with the same arguments for the speed-up.

#include <random>
#include <vector>

#include "../ArmPPBench.h"
#include "DNN/Reference/URefCnnArgMaxMin.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvStorageDataKind.h"
#include "PP/ArmPP/ArmCNN/UArmCNNArgMaxMin.h"

namespace {

using namespace kova;

struct Shape {
    int outer, axis, inner;
};
const Shape kShapes[] = {{1, 1000, 1}, {1, 21, 512 * 512}};

// Random values as fp32 or as fp16 bits, in a byte vector.
std::vector<uint8_t> RandomData(size_t n, bool half) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-6.f, 6.f);
    std::vector<uint8_t> bytes(n * (half ? 2 : 4));
    for (size_t i = 0; i < n; ++i) {
        const float v = dist(rng);
        if (half) {
            reinterpret_cast<uint16_t*>(bytes.data())[i] = KvFloat::Float16(v).Bits();
        } else {
            reinterpret_cast<float*>(bytes.data())[i] = v;
        }
    }
    return bytes;
}

// Arguments: shape index, half (0 fp32, 1 fp16).
void ArgMax(benchmark::State& state) {
    const Shape s = kShapes[state.range(0)];
    const bool half = state.range(1) != 0;
    bench::BenchContexts contexts(1);
    const std::vector<uint8_t> data = RandomData(size_t(s.outer) * s.axis * s.inner, half);
    std::vector<int64_t> out(size_t(s.outer) * s.inner);
    uarm::ArmCNNArgMaxMin op;
    op.Create(contexts.creation, true, false);
    const int kind = half ? StorageDataKindFloat16 : StorageDataKindFloat32;
    for (auto _ : state) {
        op.Execute(contexts.execution, s.outer, s.axis, s.inner, data.data(), kind, out.data());
        benchmark::ClobberMemory();
    }
}

void Reference(benchmark::State& state) {
    const Shape s = kShapes[state.range(0)];
    const bool half = state.range(1) != 0;
    const std::vector<uint8_t> data = RandomData(size_t(s.outer) * s.axis * s.inner, half);
    std::vector<int64_t> out(size_t(s.outer) * s.inner);
    for (auto _ : state) {
        if (half) {
            uref::GeneralArgMaxMinImpl<KvFloat::NativeFloat16>(out.data(), data.data(), s.outer, s.axis, s.inner, true,
                                                               false);
        } else {
            uref::GeneralArgMaxMinImpl<float>(out.data(), data.data(), s.outer, s.axis, s.inner, true, false);
        }
        benchmark::ClobberMemory();
    }
}

void Cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"shape", "half"});
    for (int shape = 0; shape < 2; ++shape) {
        for (int half = 0; half < 2; ++half) b->Args({shape, half});
    }
}

BENCHMARK(ArgMax)->Apply(Cases);
BENCHMARK(Reference)->Apply(Cases);

} // namespace
