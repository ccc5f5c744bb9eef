// The reference 2-D convolution on a 3x3, 64 -> 64 channel layer over a
// 56x56 fp32 image (pads 1, stride 1), channel-first and channel-last (the
// latter on 1 and 2 threads), and the 1x1 form of the same layer through the
// channel-last direct loops and the pointwise matrix product. Reports the
// wall time per run and GFLOP/s over wall time (two operations per
// multiply-add), so that the threaded runs compare with the others.

#include "DNN/Reference/URefCnnConv2D.h"
#include "Foundation/KvDevice.h"
#include "Foundation/KvParallel.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using namespace kova;
using namespace kova::uref;

CPUTensor Random(std::vector<int> sizes) {
    TensorShape shape;
    shape.Set(static_cast<int>(sizes.size()), sizes.data());
    CPUTensor t;
    t.Create(KvDevice::CPUDevice::DefaultDevice(), shape, StorageDataKindFloat32);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int64_t i = 0; i < t.ElementCount(); ++i) t.DataAs<float>()[i] = dist(rng);
    return t;
}

// range(0): layout (1 NCS, 2 NSC); range(1): threads; range(2): kernel size;
// range(3): allow the pointwise path.
template<int L>
void BM_Conv2D(benchmark::State& state) {
    const int n = 1, c = 64, k = 64, h = 56, w = 56;
    const int threads = static_cast<int>(state.range(0));
    const int kernel = static_cast<int>(state.range(1));
    const bool pointwise = state.range(2) != 0;
    const int pad = kernel / 2;
    KvParallel::SetMaxParallelThreadCount(threads);
    RefCnnConv2DParams p;
    p.kernelH = p.kernelW = kernel;
    p.strideH = p.strideW = p.dilationH = p.dilationW = 1;
    p.inChannels = c;
    p.outChannels = k;
    p.groups = 1;
    p.hasBias = true;
    RefCnnConv2D<L, float> conv;
    if (!conv.Create(p, Random({k, c, kernel, kernel}), Random({k}), threads, false)) {
        state.SkipWithError("Create failed");
        return;
    }
    const CPUTensor in = L == 1 ? Random({n, c, h, w}) : Random({n, h, w, c});
    CPUTensor out = L == 1 ? Random({n, k, h, w}) : Random({n, h, w, k});
    for (auto _ : state) {
        if (!conv.Execute(out, in, pad, pad, pointwise)) {
            state.SkipWithError("Execute refused");
            return;
        }
        benchmark::DoNotOptimize(out.Data());
    }
    const double flops = 2.0 * n * k * h * w * c * kernel * kernel;
    state.counters["GFLOP/s"] = benchmark::Counter(flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_TEMPLATE(BM_Conv2D, 1)
    ->ArgNames({"threads", "kernel", "pointwise"})
    ->Args({1, 3, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Conv2D, 2)
    ->ArgNames({"threads", "kernel", "pointwise"})
    ->Args({1, 3, 0})
    ->Args({2, 3, 0})
    ->Args({1, 1, 0})
    ->Args({1, 1, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
