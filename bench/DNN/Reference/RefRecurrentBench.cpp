// The reference LSTM at hidden size 128 over 100 steps (batch 1, input 128),
// one direction and bidirectional, fp32 and fp16.

#include "DNN/Reference/URefCnnLstm.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using namespace kova;
using namespace kova::uref;

// Builds a tensor of the given sizes filled from a fixed seed (3), so equal sizes always give
// equal values in [-0.1, 0.1). An fp16 tensor stores each draw converted to Float16; any other
// kind is written as float.
CPUTensor Random(std::vector<int> sizes, EStorageDataKind kind) {
    TensorShape shape;
    shape.Set(static_cast<int>(sizes.size()), sizes.data());
    CPUTensor t;
    t.Create(KvDevice::CPUDevice::DefaultDevice(), shape, kind);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-0.1f, 0.1f);
    for (int64_t i = 0; i < t.ElementCount(); ++i) {
        if (kind == StorageDataKindFloat16)
            t.DataAs<KvFloat::Float16>()[i] = KvFloat::Float16(dist(rng));
        else
            t.DataAs<float>()[i] = dist(rng);
    }
    return t;
}

template<typename T>
void BM_Lstm(benchmark::State& state) {
    constexpr EStorageDataKind kind = StorageDataKindOf<T>::value;
    const int T_ = 100, N = 1, I = 128, H = 128;
    // D is the number of directions: argument 2 gives 2 (bidirectional) and any other value gives
    // 1. It sizes the first axis of the weights, bias and outputs; for argument 2, wx is {2, 512,
    // 128}, since 4 * H = 512.
    const int D = state.range(0) == 2 ? 2 : 1;
    RefCnnLstmParams params;
    params.hiddenSize = H;
    params.hasBias = true;
    params.direction = static_cast<int>(state.range(0));
    RefCnnLstm<T> lstm;
    const CPUTensor wx = Random({D, 4 * H, I}, kind), wh = Random({D, 4 * H, H}, kind);
    lstm.Create(params, wx, wh, CPUTensor(), false);
    const CPUTensor x = Random({T_, N, I}, kind), b = Random({D, 4 * H}, kind);
    CPUTensor y = Random({T_, D, N, H}, kind), yh = Random({D, N, H}, kind), yc, none;
    StorageManager<DeviceKindCPU> pool;
    pool.SetDevice(&KvDevice::CPUDevice::DefaultDevice());
    for (auto _ : state) {
        // A false return from Execute reports the case as an error ("refused") instead of a
        // timing.
        if (!lstm.Execute(y, yh, yc, x, b, none, none, none, pool)) state.SkipWithError("refused");
        benchmark::DoNotOptimize(y.Data());
    }
}
// Argument 0 is one direction and argument 2 is both; each case runs 100 steps, so times are in
// milliseconds.
BENCHMARK_TEMPLATE(BM_Lstm, float)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
// The fp16 case runs in one direction only.
BENCHMARK_TEMPLATE(BM_Lstm, KvFloat::Float16)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace
