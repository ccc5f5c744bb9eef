// Reference softmax and reductions on shapes from classification and
// attention models: a 1000-class softmax, attention rows of 128 and 1024,
// and the spatial mean of a 7x7 feature map. Bytes/s counts input + output.

#include <benchmark/benchmark.h>

#include <vector>

#include "DNN/Reference/URefCnnReduce.h"
#include "DNN/Reference/URefCnnSoftmax.h"
#include "Foundation/KvDevice.h"
#include "Foundation/KvStorageManager.h"

namespace {

using namespace kova;

CPUTensor Filled(const std::vector<int>& shape) {
    CPUTensor t;
    TensorShape s;
    for (int d : shape) s.PushBack(d);
    t.Create(KvDevice::CPUDevice::DefaultDevice(), s, StorageDataKindFloat32, PackingInfo(), 64);
    float* p = t.DataAs<float>();
    for (int64_t i = 0; i < t.ElementCount(); ++i) p[i] = float(i % 17) * 0.25f - 2;
    return t;
}

// Arguments: rows, row length.
void BM_SoftmaxLastAxis(benchmark::State& state) {
    const int rows = int(state.range(0)), n = int(state.range(1));
    CPUTensor in = Filled({rows, n}), out = Filled({rows, n});
    StorageManager<DeviceKindCPU> pool;
    pool.SetDevice(&KvDevice::CPUDevice::DefaultDevice());
    uref::RefCnnSoftmax<float>::Params p;
    p.axis = -1;
    p.beta = 1;
    uref::RefCnnSoftmax<float> sm;
    sm.Create(p);
    for (auto _ : state) benchmark::DoNotOptimize(sm.Execute(out, in, &pool));
    state.SetBytesProcessed(state.iterations() * int64_t(rows) * n * 8);
}
BENCHMARK(BM_SoftmaxLastAxis)->Args({1, 1000})->Args({12 * 128, 128})->Args({1024, 1024});

// Mean over H and W of [1, C, 7, 7]: two passes, one scratch buffer.
void BM_ReduceMeanHW(benchmark::State& state) {
    const int c = int(state.range(0));
    CPUTensor in = Filled({1, c, 7, 7}), out = Filled({1, c, 1, 1});
    StorageManager<DeviceKindCPU> pool;
    pool.SetDevice(&KvDevice::CPUDevice::DefaultDevice());
    uref::RefCnnReduce<0>::Params p;
    p.reduceKind = 5;
    p.axes.PushBack(2);
    p.axes.PushBack(3);
    uref::RefCnnReduce<0> r;
    r.Create(p);
    for (auto _ : state) benchmark::DoNotOptimize(r.Execute(out, in, pool));
    state.SetBytesProcessed(state.iterations() * int64_t(c) * 50 * 4);
}
BENCHMARK(BM_ReduceMeanHW)->Arg(512)->Arg(2048);

} // namespace
