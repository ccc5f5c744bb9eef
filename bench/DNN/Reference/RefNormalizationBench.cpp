// Group, instance and layer normalisation of one feature map per layout.
// All read each element twice (statistics, then output); the figures show
// what the layout's walk costs: channel-first runs are contiguous, the
// channel-last instance normalisation strides by C, the gathered forms
// (channel-last and channel-blocked group normalisation, layer normalisation
// over a middle axis) sum many groups at once in scratch.

#include <benchmark/benchmark.h>

#include "DNN/Reference/URefCnnGroupNorm.h"
#include "DNN/Reference/URefCnnInstNorm.h"
#include "DNN/Reference/URefCnnLayerNorm.h"
#include "Foundation/KvStorageManager.h"

namespace {

using kova::CPUTensor;
using kova::TensorShape;

constexpr int kC = 64, kH = 56, kW = 56, kLanes = 4;

CPUTensor Make(const TensorShape& shape, int channels = 0) {
    kova::PackingInfo packing;
    packing.channels = channels;
    CPUTensor t;
    t.Create(kova::KvDevice::CPUDevice::DefaultDevice(), shape, kova::StorageDataKindFloat32, packing);
    auto* p = t.DataAs<float>();
    for (int64_t i = 0; i < t.ElementCount(); ++i) p[i] = static_cast<float>(i % 97) * 0.25f - 6.0f;
    return t;
}

TensorShape ShapeOf(int layout) {
    if (layout == 2) return TensorShape{1, kH, kW, kC};
    if (layout == 7) return TensorShape{1, kC / kLanes, kH, kW, kLanes};
    return TensorShape{1, kC, kH, kW};
}

struct Pool {
    kova::StorageManager<kova::DeviceKindCPU> manager;
    Pool() { manager.SetDevice(&kova::KvDevice::CPUDevice::DefaultDevice()); }
};

template<int L>
void BM_GroupNorm(benchmark::State& state) {
    CPUTensor in = Make(ShapeOf(L), L == 7 ? kC : 0), out = Make(ShapeOf(L), L == 7 ? kC : 0);
    typename kova::uref::RefCnnGroupNorm<L, float>::Params p;
    p.groups = static_cast<int>(state.range(0));
    kova::uref::RefCnnGroupNorm<L, float> norm;
    norm.Create(p, CPUTensor(), CPUTensor(), false);
    Pool pool;
    for (auto _ : state) {
        norm.Execute(out, in, pool.manager);
        benchmark::DoNotOptimize(out.Data());
    }
    state.SetBytesProcessed(state.iterations() * in.ElementCount() * 2 * int64_t(sizeof(float)));
}
BENCHMARK_TEMPLATE(BM_GroupNorm, 1)->Arg(8)->Arg(32);
BENCHMARK_TEMPLATE(BM_GroupNorm, 2)->Arg(8)->Arg(32);
BENCHMARK_TEMPLATE(BM_GroupNorm, 7)->Arg(8)->Arg(32);

template<int L>
void BM_InstNorm(benchmark::State& state) {
    CPUTensor in = Make(ShapeOf(L), L == 7 ? kC : 0), out = Make(ShapeOf(L), L == 7 ? kC : 0);
    typename kova::uref::RefCnnInstNorm<L, float>::Params p;
    p.affine = false;
    kova::uref::RefCnnInstNorm<L, float> norm;
    norm.Create(p, CPUTensor(), CPUTensor(), false);
    for (auto _ : state) {
        norm.Execute(out, in);
        benchmark::DoNotOptimize(out.Data());
    }
    state.SetBytesProcessed(state.iterations() * in.ElementCount() * 2 * int64_t(sizeof(float)));
}
BENCHMARK_TEMPLATE(BM_InstNorm, 1);
BENCHMARK_TEMPLATE(BM_InstNorm, 2);
BENCHMARK_TEMPLATE(BM_InstNorm, 7);

// (256, 768) rows as in a transformer block: the last axis (no scratch), or
// the first axis of the transposed (768, 256) tensor (gathered in scratch).
void BM_LayerNorm(benchmark::State& state) {
    const bool lastAxis = state.range(0) != 0;
    const TensorShape shape = lastAxis ? TensorShape{256, 768} : TensorShape{768, 256};
    CPUTensor in = Make(shape), out = Make(shape), gamma = Make(TensorShape{768}), beta = Make(TensorShape{768});
    kova::uref::RefCnnLayerNorm<float>::Params p;
    p.startAxis = lastAxis ? 1 : 0;
    p.endAxis = lastAxis ? 2 : 1;
    kova::uref::RefCnnLayerNorm<float> norm;
    norm.Create(p);
    Pool pool;
    for (auto _ : state) {
        norm.Execute(out, in, gamma, beta, pool.manager);
        benchmark::DoNotOptimize(out.Data());
    }
    state.SetBytesProcessed(state.iterations() * in.ElementCount() * 2 * int64_t(sizeof(float)));
}
BENCHMARK(BM_LayerNorm)->Arg(1)->Arg(0);

} // namespace
