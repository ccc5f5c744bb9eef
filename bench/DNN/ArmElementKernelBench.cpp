// What the ARM activation, element-wise, softmax and layer-norm kernels add
// over their NEON primitives: each case runs once as the kernel loop runs it
// (the kernel's Execute on a compiled model's workspace) and once as the
// primitive called directly on the same tensors, at 1 and 4 threads:
//   ReLU and Sigmoid over 1x96x112x112 (Sigmoid in its approximate form, as
//     the default compilation options allow), Sum of two 1x256x56x56,
//   Softmax of 64 rows of 1000, LayerNorm of 128 rows of 768.
// Every row reports bytes/s and its share of memcpy moving the same traffic;
// compare "kernel" and "primitive" rows of one case and thread count: the
// goal is a kernel layer costing under 2 %.

#include <benchmark/benchmark.h>

#include <vector>

#include "ArmKernelBench.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/KerActivation.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/KerElementWise.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/KerLayerNorm.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/KerSoftmax.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/ArmCNN/UArmCNNElementWise.h"
#include "PP/ArmPP/ArmCNN/UArmCNNLayerNorm.h"
#include "PP/ArmPP/ArmCNN/UArmCNNSoftmax.h"

namespace {

using namespace kova;
using namespace kova::dnn;
using namespace kova::bench;

constexpr EStorageDataKind kF32 = StorageDataKindFloat32;

void ActivationOver(benchmark::State& state, int kind) {
    const int threads = int(state.range(0));
    const std::vector<int> dims = {1, 96, 112, 112};
    CompiledOne m;
    if (!m.Make<ArmB::KerActivation<float>>(OperatorKindActivation, {Filled(dims, kF32, 211)}, kF32, threads,
                                            [kind](DnnOperator& op) { op.params.ActivationParams = {kind, 0, 0}; })) {
        state.SkipWithError("set-up failed");
        return;
    }
    BenchContexts contexts(threads);
    ArmB::ActivationRows split;
    ArmB::SplitActivationRows(dims.data(), 4, 0, split);
    uarm::ArmCNNActivation<float, 0> activation;
    // The default options allow approximate activations: exact 0.
    activation.Create(contexts.creation, split.rows, split.inner, kind, 0.f, 0.f, 0, nullptr, 0);
    const float* in = m.In(0).DataAs<float>();
    float* out = m.Out().DataAs<float>();
    Loop(
        state, m,
        [&] { return activation.Execute(contexts.execution, split.rows, split.inner, split.inner, in, out); },
        int64_t(2) * split.rows * split.inner * 4);
}

void BM_ReLU(benchmark::State& state) {
    ActivationOver(state, ActivationKindReLU);
}
void BM_Sigmoid(benchmark::State& state) {
    ActivationOver(state, ActivationKindSigmoid);
}

void BM_Sum(benchmark::State& state) {
    const int threads = int(state.range(0));
    const std::vector<int> dims = {1, 256, 56, 56};
    CompiledOne m;
    if (!m.Make<ArmB::KerElementWise<float>>(OperatorKindElementWise, {Filled(dims, kF32, 223), Filled(dims, kF32, 227)},
                                             kF32, threads, [](DnnOperator& op) {
                                                 op.params.ElementWiseParams.elementWiseKind = ElementWiseKindSum;
                                             })) {
        state.SkipWithError("set-up failed");
        return;
    }
    BenchContexts contexts(threads);
    const int count = 256 * 56 * 56;
    uarm::ArmCNNElementWise<float> sum;
    sum.Create(contexts.creation, uarm::ArmCNNElementWiseSum, count, 2, false, nullptr, 0, 0.f, 0.f, 0, nullptr, 0);
    const float* inputs[2] = {m.In(0).DataAs<float>(), m.In(1).DataAs<float>()};
    float* out = m.Out().DataAs<float>();
    Loop(
        state, m, [&] { return sum.Execute(contexts.execution, count, inputs, out); }, int64_t(3) * count * 4);
}

void BM_Softmax(benchmark::State& state) {
    const int threads = int(state.range(0));
    CompiledOne m;
    if (!m.Make<ArmB::KerSoftmax<float>>(OperatorKindSoftmax, {Filled({64, 1000}, kF32, 229)}, kF32, threads,
                                         [](DnnOperator& op) { op.params.SoftmaxParams = {-1, 1.f, 0}; })) {
        state.SkipWithError("set-up failed");
        return;
    }
    BenchContexts contexts(threads);
    uarm::ArmCNNSoftmax<float> softmax;
    softmax.Create(contexts.creation, 64, 1000, 1, 1.f, false, 0);
    const float* in = m.In(0).DataAs<float>();
    float* out = m.Out().DataAs<float>();
    Loop(
        state, m, [&] { return softmax.Execute(contexts.execution, 64, 1000, 1, in, out); },
        int64_t(2) * 64 * 1000 * 4);
}

void BM_LayerNorm(benchmark::State& state) {
    const int threads = int(state.range(0));
    CompiledOne m;
    if (!m.Make<ArmB::KerLayerNorm<float>>(OperatorKindLayerNorm, {Filled({128, 768}, kF32, 233)}, kF32, threads,
                                           [](DnnOperator& op) { op.params.LayerNormParams = {1e-5f, -1, 2}; })) {
        state.SkipWithError("set-up failed");
        return;
    }
    BenchContexts contexts(threads);
    uarm::ArmCNNLayerNorm<float> norm;
    norm.Create(contexts.creation, 1e-5f, 128 * 768, 128 * 768);
    const float* in = m.In(0).DataAs<float>();
    float* out = m.Out().DataAs<float>();
    Loop(
        state, m, [&] { return norm.Execute(contexts.execution, 128, 768, 1, nullptr, nullptr, in, out); },
        int64_t(2) * 128 * 768 * 4);
}

BENCHMARK(BM_ReLU)->Apply(Args1);
BENCHMARK(BM_ReLU)->Apply(Args4);
BENCHMARK(BM_Sigmoid)->Apply(Args1);
BENCHMARK(BM_Sigmoid)->Apply(Args4);
BENCHMARK(BM_Sum)->Apply(Args1);
BENCHMARK(BM_Sum)->Apply(Args4);
BENCHMARK(BM_Softmax)->Apply(Args1);
BENCHMARK(BM_Softmax)->Apply(Args4);
BENCHMARK(BM_LayerNorm)->Apply(Args1);
BENCHMARK(BM_LayerNorm)->Apply(Args4);

} // namespace
