// Large fp32 broadcast Add through the reference binary operator against a
// plain loop over the same data: the reference path should stay close to
// the loop (contiguous inner runs, no per-element dispatch).

#include "DNN/Reference/URefCnnBinary_a.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

using kova::CPUTensor;
using kova::TensorShape;

CPUTensor Make(const TensorShape& shape) {
    CPUTensor t;
    t.Create(kova::KvDevice::CPUDevice::DefaultDevice(), shape, kova::StorageDataKindFloat32);
    auto* p = t.DataAs<float>();
    for (int64_t i = 0; i < t.ElementCount(); ++i) p[i] = static_cast<float>(i % 97) * 0.5f;
    return t;
}

// (rows, 1024) + (1024): the right row repeats for every row.
void BM_RefBinaryBroadcastAdd(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    CPUTensor lhs = Make(TensorShape{rows, 1024});
    CPUTensor rhs = Make(TensorShape{1024});
    CPUTensor out = Make(TensorShape{rows, 1024});
    kova::uref::RefCnnBinary<0> op;
    kova::uref::RefCnnBinary<0>::Params params;
    params.binaryKind = kova::dnn::BinaryKindAdd;
    op.Create(params);
    for (auto _ : state) {
        op.Execute(out, lhs, rhs);
        benchmark::DoNotOptimize(out.Data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(rows) * 1024 * 3 * sizeof(float));
}
BENCHMARK(BM_RefBinaryBroadcastAdd)->Arg(64)->Arg(1024);

void BM_PlainLoopBroadcastAdd(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    CPUTensor lhs = Make(TensorShape{rows, 1024});
    CPUTensor rhs = Make(TensorShape{1024});
    CPUTensor out = Make(TensorShape{rows, 1024});
    const float* a = lhs.DataAs<float>();
    const float* b = rhs.DataAs<float>();
    float* o = out.DataAs<float>();
    for (auto _ : state) {
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < 1024; ++c) o[r * 1024 + c] = a[r * 1024 + c] + b[c];
        benchmark::DoNotOptimize(o);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(rows) * 1024 * 3 * sizeof(float));
}
BENCHMARK(BM_PlainLoopBroadcastAdd)->Arg(64)->Arg(1024);

// (rows, 1) x (1, 1024): a stride-0 axis in each operand, through the
// general form.
void BM_RefBinaryTwoSidedBroadcast(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    CPUTensor lhs = Make(TensorShape{rows, 1});
    CPUTensor rhs = Make(TensorShape{1, 1024});
    CPUTensor out = Make(TensorShape{rows, 1024});
    kova::uref::RefCnnBinary<0> op;
    kova::uref::RefCnnBinary<0>::Params params;
    params.binaryKind = kova::dnn::BinaryKindMul;
    op.Create(params);
    for (auto _ : state) {
        op.Execute(out, lhs, rhs);
        benchmark::DoNotOptimize(out.Data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(rows) * 1024 * sizeof(float));
}
BENCHMARK(BM_RefBinaryTwoSidedBroadcast)->Arg(1024);

} // namespace
