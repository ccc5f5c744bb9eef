// The plain-layout fp32 activation against memcpy of the same traffic and
// against the reference activation: ReLUN(0, 6), HSwish, Sigmoid, Swish and
// GELU (exact forms) over a feature map of 1x96x112x112 and a 128x3072
// matrix, on 1 and 4 threads; the fp16 instance on the same cases (on x86
// its FP16 feature bit is forced and the NEON header runs half arithmetic
// as lane loops: those figures are recorded, not judged).

#include <random>
#include <vector>

#include "../ArmPPBench.h"
#include "DNN/Reference/URefCnnActivation.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvTensor.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"

namespace {

using namespace kova;

struct Shape {
    int rows;
    int inner;
};
const Shape kShapes[] = {{96 * 112, 112}, {128, 3072}};

std::vector<float> RandomData(size_t n) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-6.f, 6.f);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

// Arguments: kind, alpha, beta, shape index, threads.
void Activation(benchmark::State& state) {
    const int kind = int(state.range(0));
    const float alpha = float(state.range(1)), beta = float(state.range(2));
    const Shape shape = kShapes[state.range(3)];
    const int threads = int(state.range(4));
    bench::BenchContexts contexts(threads);
    const size_t n = size_t(shape.rows) * size_t(shape.inner);
    const std::vector<float> src = RandomData(n);
    std::vector<float> dst(n);
    uarm::ArmCNNActivation<float, 0> activation;
    activation.Create(contexts.creation, shape.rows, shape.inner, kind, alpha, beta, 0, nullptr, 1);
    for (auto _ : state) {
        activation.Execute(contexts.execution, shape.rows, shape.inner, shape.inner, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 8.0 * double(n));
}

void ActivationHalf(benchmark::State& state) {
    const int kind = int(state.range(0));
    const KvFloat::Float16 alpha(float(state.range(1))), beta(float(state.range(2)));
    const Shape shape = kShapes[state.range(3)];
    const int threads = int(state.range(4));
    bench::BenchContexts contexts(threads);
    if (!bench::EnableHalfArithmetic(state, contexts.creation)) return;
    const size_t n = size_t(shape.rows) * size_t(shape.inner);
    const std::vector<float> values = RandomData(n);
    std::vector<KvFloat::Float16> src(n), dst(n);
    KvFloat::ConvertFloatToHalf(values.data(), src.data(), n);
    uarm::ArmCNNActivation<KvFloat::Float16, 0> activation;
    activation.Create(contexts.creation, shape.rows, shape.inner, kind, alpha, beta, 0, nullptr, 1);
    for (auto _ : state) {
        activation.Execute(contexts.execution, shape.rows, shape.inner, shape.inner, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 4.0 * double(n));
}

void Reference(benchmark::State& state) {
    const int kind = int(state.range(0));
    const Shape shape = kShapes[state.range(3)];
    const size_t n = size_t(shape.rows) * size_t(shape.inner);
    const std::vector<float> values = RandomData(n);
    CPUTensor in, out;
    for (CPUTensor* t : {&in, &out})
        t->Create(KvDevice::CPUDevice::DefaultDevice(), TensorShape({shape.rows, shape.inner}), StorageDataKindFloat32);
    std::memcpy(in.Data(), values.data(), n * sizeof(float));
    uref::RefCnnActivation<float> reference;
    reference.Create(uref::RefCnnActivationParams{kind, float(state.range(1)), float(state.range(2))}, CPUTensor(),
                     false);
    for (auto _ : state) {
        reference.Execute(out, in, TensorLayoutKindNoLayout);
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 8.0 * double(n));
}

// Single-threaded cases are timed in CPU time, as the yardsticks are;
// threaded ones in wall time.
void Cases(benchmark::internal::Benchmark* b, int threads) {
    b->ArgNames({"kind", "alpha", "beta", "shape", "threads"});
    for (int shape = 0; shape < 2; ++shape) {
        b->Args({11, 0, 6, shape, threads}); // ReLUN(0, 6)
        b->Args({6, 0, 0, shape, threads});  // HSwish
        b->Args({13, 0, 0, shape, threads}); // Sigmoid
        b->Args({16, 1, 0, shape, threads}); // Swish
        b->Args({20, 0, 0, shape, threads}); // GELU
    }
    if (threads > 1) b->UseRealTime();
}

BENCHMARK(Activation)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 1); });
BENCHMARK(Activation)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 4); });
BENCHMARK(ActivationHalf)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 1); });
BENCHMARK(ActivationHalf)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 4); });
BENCHMARK(Reference)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 1); });

} // namespace
