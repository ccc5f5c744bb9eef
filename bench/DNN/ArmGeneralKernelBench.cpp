// What the general ARM kernels add over their NEON primitives: each case
// runs once as the kernel loop runs it (the kernel's Execute on a compiled
// model's workspace) and once as the primitive called directly on the same
// tensors, at 1 and 4 threads:
//   concat of four 1x64x28x28 on axis 1 (the kernel's policy hands four
//     inputs to the reference kernel; the primitive's row copy takes them),
//   permute (0,2,3,1) of 1x64x56x56, Where over 1x12x128x128 with a
//     1x1x128x128 condition, Exp over 1x64x112x112, Add of two 1x256x56x56.
// Compare "kernel" and "primitive" rows of one case and thread count; the
// goal is a kernel layer costing under 2 %. On a loaded machine the large
// cases differ by noise alone; Exp over 16 elements shows the kernel layer's
// fixed cost per run (tensor look-ups, the execution context), which the
// large cases divide by their time.

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ArmKernelBench.h"
#include "DNN/Device/CPU/ARM/Kernels/General/KerBinary.h"
#include "DNN/Device/CPU/ARM/Kernels/General/KerConcat.h"
#include "DNN/Device/CPU/ARM/Kernels/General/KerPermute.h"
#include "DNN/Device/CPU/ARM/Kernels/General/KerUnary.h"
#include "DNN/Device/CPU/ARM/Kernels/General/KerWhere.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConcat.h"

namespace {

using namespace kova;
using namespace kova::dnn;
using namespace kova::bench;

void BM_Concat4(benchmark::State& state) {
    const int threads = int(state.range(0));
    std::vector<CPUTensor> values;
    for (int i = 0; i < 4; ++i) values.push_back(Filled({1, 64, 28, 28}, StorageDataKindFloat32, 97 + i));
    CompiledOne m;
    if (!m.Make<ArmB::KerConcat>(OperatorKindConcat, values, StorageDataKindFloat32, threads,
                                 [](DnnOperator& op) { op.params.ConcatParams.axis = 1; })) {
        state.SkipWithError("set-up failed");
        return;
    }
    bench::BenchContexts contexts(threads);
    const void* pointers[4];
    for (size_t k = 0; k < 4; ++k) pointers[k] = m.In(k).Data();
    const int extents[4] = {64, 64, 64, 64};
    void* out = m.Out().Data();
    Loop(
        state, m,
        [&] {
            return uarm::ArmCNNConcat(contexts.execution, 4, extents, 1, 28 * 28, pointers, out, 4, threads);
        },
        int64_t(2) * 4 * 64 * 28 * 28 * 4);
}

void BM_Permute(benchmark::State& state) {
    const int threads = int(state.range(0));
    CompiledOne m;
    const std::vector<int> order = {0, 2, 3, 1};
    if (!m.Make<ArmB::KerPermute>(OperatorKindPermute, {Filled({1, 64, 56, 56}, StorageDataKindFloat32, 101)},
                                  StorageDataKindFloat32, threads, [&](DnnOperator& op) {
                                      op.params.PermuteParams.orders.Set(4, order.data());
                                  })) {
        state.SkipWithError("set-up failed");
        return;
    }
    bench::BenchContexts contexts(threads);
    uarm::ArmCNNPermute permute;
    permute.Create(contexts.creation, 4, order.data());
    const CPUTensor& in = m.In(0);
    void* out = m.Out().Data();
    Loop(
        state, m, [&] { return permute.Execute(contexts.execution, 4, 4, in.Shape().Data(), out, in.Data()); },
        int64_t(2) * 64 * 56 * 56 * 4);
}

void BM_Where(benchmark::State& state) {
    const int threads = int(state.range(0));
    CompiledOne m;
    if (!m.Make<ArmB::KerWhere>(OperatorKindWhere,
                                {Filled({1, 1, 128, 128}, StorageDataKindUInt8, 3),
                                 Filled({1, 12, 128, 128}, StorageDataKindFloat32, 103),
                                 Filled({1, 12, 128, 128}, StorageDataKindFloat32, 107)},
                                StorageDataKindFloat32, threads, [](DnnOperator&) {})) {
        state.SkipWithError("set-up failed");
        return;
    }
    bench::BenchContexts contexts(threads);
    uarm::ArmCNNWhere where;
    where.Create(contexts.creation);
    const CPUTensor &c = m.In(0), &x = m.In(1), &y = m.In(2);
    void* out = m.Out().Data();
    Loop(
        state, m,
        [&] {
            return where.Execute(contexts.execution, 4, 4, c.Shape().Data(), c.DataAs<const unsigned char>(), 4,
                                 x.Shape().Data(), x.Data(), 4, y.Shape().Data(), y.Data(), out);
        },
        int64_t(12) * 128 * 128 * 4 * 3 + 128 * 128);
}

void ExpOver(benchmark::State& state, int channels, int side) {
    const int threads = int(state.range(0));
    CompiledOne m;
    if (!m.Make<ArmB::KerUnary>(OperatorKindUnary, {Filled({1, channels, side, side}, StorageDataKindFloat32, 109)},
                                StorageDataKindFloat32, threads,
                                [](DnnOperator& op) { op.params.UnaryParams.unaryKind = UnaryKindExp; })) {
        state.SkipWithError("set-up failed");
        return;
    }
    bench::BenchContexts contexts(threads);
    uarm::ArmCNNUnary unary;
    unary.Create(contexts.creation, UnaryKindExp);
    const CPUTensor& in = m.In(0);
    void* out = m.Out().Data();
    const int count = channels * side * side;
    Loop(
        state, m, [&] { return unary.Execute(contexts.execution, StorageDataKindFloat32, count, in.Data(), out); },
        int64_t(2) * count * 4);
}

void BM_Exp(benchmark::State& state) {
    ExpOver(state, 64, 112);
}
void BM_ExpOf16(benchmark::State& state) {
    ExpOver(state, 1, 4);
}

void BM_Add(benchmark::State& state) {
    const int threads = int(state.range(0));
    CompiledOne m;
    if (!m.Make<ArmB::KerBinary>(OperatorKindBinary,
                                 {Filled({1, 256, 56, 56}, StorageDataKindFloat32, 113),
                                  Filled({1, 256, 56, 56}, StorageDataKindFloat32, 127)},
                                 StorageDataKindFloat32, threads,
                                 [](DnnOperator& op) { op.params.BinaryParams.binaryKind = BinaryKindAdd; })) {
        state.SkipWithError("set-up failed");
        return;
    }
    bench::BenchContexts contexts(threads);
    uarm::ArmCNNBinaryBfr add;
    add.Create(contexts.creation, BinaryKindAdd);
    const CPUTensor &a = m.In(0), &b = m.In(1);
    void* out = m.Out().Data();
    Loop(
        state, m,
        [&] {
            return add.Execute(contexts.execution, StorageDataKindFloat32, 4, a.Shape().Data(), 4, b.Shape().Data(),
                               a.Data(), b.Data(), out);
        },
        int64_t(3) * 256 * 56 * 56 * 4);
}

BENCHMARK(BM_Concat4)->Apply(Args1);
BENCHMARK(BM_Concat4)->Apply(Args4);
BENCHMARK(BM_Permute)->Apply(Args1);
BENCHMARK(BM_Permute)->Apply(Args4);
BENCHMARK(BM_Where)->Apply(Args1);
BENCHMARK(BM_Where)->Apply(Args4);
BENCHMARK(BM_Exp)->Apply(Args1);
BENCHMARK(BM_Exp)->Apply(Args4);
BENCHMARK(BM_ExpOf16)->Apply(Args1);
BENCHMARK(BM_Add)->Apply(Args1);
BENCHMARK(BM_Add)->Apply(Args4);

} // namespace
