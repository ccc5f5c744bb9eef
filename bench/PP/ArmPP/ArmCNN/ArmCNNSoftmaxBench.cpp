// Softmax and layer normalisation. Softmax over rows of 128 (12x128x128,
// the attention scores of one layer), one row of 1000 (a classifier) and
// 16800 rows of 2 (detector scores), with the fast and the precise
// exponential; fp32 against the scalar row loop with expf (scalar x: that
// loop's time over the primitive's) and memcpy of the traffic; fp16 and int8
// recorded. Layer norm over 128x768 and 1024x768 rows and a strided
// 1x96x(56x56) map, fp32 and fp16, against memcpy of the traffic.
// Single-threaded: every case runs on one thread.

#include <random>
#include <vector>

#include "../ArmPPBench.h"
#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/Softmax.h"
#include "PP/ArmPP/ArmCNN/UArmCNNLayerNorm.h"
#include "PP/ArmPP/ArmCNN/UArmCNNSoftmax.h"

namespace {

using namespace kova;

struct SoftmaxShape {
    int outer, axis;
};
const SoftmaxShape kSoftmaxShapes[] = {{12 * 128, 128}, {1, 1000}, {16800, 2}};

struct NormShape {
    int outer, n, inner;
};
const NormShape kNormShapes[] = {{128, 768, 1}, {1024, 768, 1}, {1, 96, 56 * 56}};

std::vector<float> RandomData(size_t n, float lo = -6.f, float hi = 6.f) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(lo, hi);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

// The scalar row loop (maximum, expf, sum, one division, products) over
// every row: seconds per pass, measured once per shape.
double ScalarLoopSeconds(const SoftmaxShape& shape, const std::vector<float>& src, std::vector<float>& dst) {
    return bench::detail::BestSeconds(5, [&] {
        for (int o = 0; o < shape.outer; ++o) {
            const size_t at = size_t(o) * size_t(shape.axis);
            uarm::fp32::SoftmaxRowScalar(src.data() + at, dst.data() + at, shape.axis, 1, 1.0f, false);
        }
        benchmark::ClobberMemory();
    });
}

// Arguments: shape, precise.
void Softmax(benchmark::State& state) {
    const SoftmaxShape shape = kSoftmaxShapes[state.range(0)];
    const int precise = int(state.range(1));
    bench::BenchContexts contexts(1);
    const size_t n = size_t(shape.outer) * size_t(shape.axis);
    const std::vector<float> src = RandomData(n);
    std::vector<float> dst(n);
    const double scalar = ScalarLoopSeconds(shape, src, dst);
    uarm::ArmCNNSoftmax<float> softmax;
    softmax.Create(contexts.creation, shape.outer, shape.axis, 1, 1.0f, false, precise);
    for (auto _ : state) {
        softmax.Execute(contexts.execution, shape.outer, shape.axis, 1, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 8.0 * double(n));
    state.counters["scalar x"] = benchmark::Counter(scalar, benchmark::Counter::kIsIterationInvariantRate);
}

void SoftmaxHalf(benchmark::State& state) {
    const SoftmaxShape shape = kSoftmaxShapes[state.range(0)];
    const int precise = int(state.range(1));
    bench::BenchContexts contexts(1);
    const size_t n = size_t(shape.outer) * size_t(shape.axis);
    const std::vector<float> values = RandomData(n);
    std::vector<KvFloat::Float16> src(n), dst(n);
    KvFloat::ConvertFloatToHalf(values.data(), src.data(), n);
    uarm::ArmCNNSoftmax<KvFloat::Float16> softmax;
    softmax.Create(contexts.creation, shape.outer, shape.axis, 1, KvFloat::Float16(1.0f), false, precise);
    for (auto _ : state) {
        softmax.Execute(contexts.execution, shape.outer, shape.axis, 1, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 4.0 * double(n));
}

void SoftmaxInt8(benchmark::State& state) {
    const SoftmaxShape shape = kSoftmaxShapes[state.range(0)];
    const int precise = int(state.range(1));
    bench::BenchContexts contexts(1);
    const size_t n = size_t(shape.outer) * size_t(shape.axis);
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> dist(-128, 127);
    std::vector<signed char> src(n), dst(n);
    for (auto& q : src) q = static_cast<signed char>(dist(rng));
    const uarm::ArmPPAsymmQuantParam in{0.05f, 0}, out{1.0f / 256, -128};
    uarm::ArmCNNSoftmax<signed char> softmax;
    softmax.Create(contexts.creation, shape.outer, shape.axis, 1, 1.0f, false, {8, false}, in, {8, false}, out,
                   precise);
    for (auto _ : state) {
        softmax.Execute(contexts.execution, shape.outer, shape.axis, 1, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 2.0 * double(n));
}

void SoftmaxCases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"shape", "precise"});
    for (int shape = 0; shape < 3; ++shape) {
        for (int precise = 0; precise < 2; ++precise) b->Args({shape, precise});
    }
}

// Arguments: shape, affine.
template<typename T>
void LayerNorm(benchmark::State& state) {
    const NormShape shape = kNormShapes[state.range(0)];
    const bool affine = state.range(1) != 0;
    bench::BenchContexts contexts(1);
    const size_t count = size_t(shape.outer) * size_t(shape.n) * size_t(shape.inner);
    const std::vector<float> values = RandomData(count, -3.f, 3.f);
    const std::vector<float> params = RandomData(size_t(shape.n), 0.5f, 1.5f);
    std::vector<T> src(values.begin(), values.end()), dst(count), scale(params.begin(), params.end()),
        bias(params.begin(), params.end());
    uarm::ArmCNNLayerNorm<T> norm;
    norm.Create(contexts.creation, 1e-5f, int(count), int(count));
    for (auto _ : state) {
        norm.Execute(contexts.execution, shape.outer, shape.n, shape.inner, affine ? scale.data() : nullptr,
                     affine ? bias.data() : nullptr, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 2.0 * sizeof(T) * double(count));
}

void NormCases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"shape", "affine"});
    for (int shape = 0; shape < 3; ++shape) {
        for (int affine = 0; affine < 2; ++affine) b->Args({shape, affine});
    }
}

BENCHMARK(Softmax)->Apply(SoftmaxCases);
BENCHMARK(SoftmaxHalf)->Apply(SoftmaxCases);
BENCHMARK(SoftmaxInt8)->Apply(SoftmaxCases);
BENCHMARK_TEMPLATE(LayerNorm, float)->Apply(NormCases);
BENCHMARK_TEMPLATE(LayerNorm, KvFloat::Float16)->Apply(NormCases);

} // namespace
