// What the channel-blocked fp32 pooling, resize, activation and element-wise
// kernels add over their NEON primitives, on a 1x64x56x56 map in blocks of 4
// (NCHWcB [1, 16, 56, 56, 4]), at 1 and 4 threads:
//   max and average pooling 3x3 stride 2 (pad 1), global average pooling,
//   bilinear resize x2, Swish (approximate, as the default options allow),
//   Sum of two with a fused ReLU.
// Each case runs once as the kernel loop runs it (Execute on a compiled
// model's workspace, "kernel") and once as the primitive called directly on
// the same tensors ("primitive"); every row reports bytes/s of the tensors
// read and written and its share of memcpy moving the same traffic. The goal
// is a kernel layer costing under 2 %.

#include <benchmark/benchmark.h>

#include <vector>

#include "ArmKernelBench.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NCScB/KerActivation.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NCScB/KerElementWise.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NCScB/KerPooling.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NCScB/KerResizeShuffle.h"

namespace {

using namespace kova;
using namespace kova::dnn;
using namespace kova::bench;

constexpr EStorageDataKind kF32 = StorageDataKindFloat32;
constexpr int kSize = 56;
constexpr int kChannels = 64;
// 64 / 4 = 16 blocks of 4, so no block is partly filled.
constexpr int kBlocks = kChannels / 4;
constexpr int kLayout = TensorLayoutKindNCHWcB;
// Bytes of one fp32 map: 4 * 56 * 56 * 64 = 802816, the unit for every traffic figure below.
constexpr int64_t kMapBytes = int64_t(4) * kSize * kSize * kChannels;

// The map in blocks of 4, all 64 channels real.
CPUTensor BlockedMap(int modulus) {
    CPUTensor t = Filled({1, kBlocks, kSize, kSize, 4}, kF32, modulus);
    PackingInfo packing;
    packing.channels = kChannels;
    // The packing records the real channel count. With 64 channels every lane of every block holds
    // data.
    t.SetPacking(packing);
    return t;
}

// Builds the compiled pooling kernel and an ArmCNNPool2D primitive with the same 3x3 stride-2
// geometry, on the same input and output tensors. The kind argument selects max or average in
// both.
void Pool(benchmark::State& state, int kind) {
    const int threads = int(state.range(0));
    CompiledOne m;
    // Window 3, explicit padding of 1 on each side, stride 2.
    const DnnOpFilter1DParams axis = {3, PaddingKindExplicit, 1, 1, 2, 1};
    // (56 + 2*1 - 3) / 2 + 1 = 28, which equals kSize / 2.
    const int out = kSize / 2;
    if (!m.Make<ArmNCScB::KerPooling2D<float>>(
            OperatorKindPooling2D, {BlockedMap(97)}, kF32, threads,
            [&](DnnOperator& op) {
                op.params.Pooling2DParams = {{ActivationKindNone, 0.f, 0.f}, {axis, axis}, kind, 0, 0};
            },
            kLayout, {1, kChannels, out, out})) {
        state.SkipWithError("set-up failed");
        return;
    }
    BenchContexts contexts(threads);
    uarm::ArmCNNPool2D<float, 4> pool;
    if (!pool.Create(contexts.creation, kind, false, 1, kChannels, 4, kSize, kSize, out, out, 3, 3, 1, 1, 1, 1, 2, 2, 1,
                     1, 0, 0.f, 0.f, 0, nullptr, 1)) {
        state.SkipWithError("primitive set-up failed");
        return;
    }
    // The primitive reads and writes the workspace tensors of the compiled model, so both runs
    // touch the same memory.
    const float* in = m.In(0).DataAs<float>();
    float* dst = m.Out().DataAs<float>();
    Loop(
        state, m,
        [&] { return pool.Execute(contexts.execution, 1, kChannels, 4, kSize, kSize, out, out, 1, 1, 1, 1, in, dst); },
        kMapBytes + kMapBytes / 4);
}

void BM_MaxPool3x3s2(benchmark::State& state) {
    Pool(state, PoolingKindMax);
}
void BM_AvgPool3x3s2(benchmark::State& state) {
    Pool(state, PoolingKindAvg);
}

void BM_GlobalAvgPool(benchmark::State& state) {
    const int threads = int(state.range(0));
    CompiledOne m;
    if (!m.Make<ArmNCScB::KerGlobalPooling<float>>(
            OperatorKindGlobalPooling, {BlockedMap(97)}, kF32, threads,
            [](DnnOperator& op) {
                op.params.GlobalPoolingParams = {{ActivationKindNone, 0.f, 0.f}, PoolingKindAvg};
            },
            kLayout, {1, kChannels, 1, 1})) {
        state.SkipWithError("set-up failed");
        return;
    }
    BenchContexts contexts(threads);
    uarm::ArmCNNGPool<float, 4> pool;
    // The map is treated as 56 * 56 = 3136 positions per channel, averaged down to one value each.
    if (!pool.Create(contexts.creation, PoolingKindAvg, 1, kSize * kSize, kChannels, 4, 0, 0.f, 0.f, 0, nullptr, 1)) {
        state.SkipWithError("primitive set-up failed");
        return;
    }
    const float* in = m.In(0).DataAs<float>();
    float* dst = m.Out().DataAs<float>();
    Loop(
        state, m, [&] { return pool.Execute(contexts.execution, 1, kSize * kSize, kChannels, 4, in, dst); },
        kMapBytes + 4 * kChannels);
}

void BM_BilinearResizeX2(benchmark::State& state) {
    const int threads = int(state.range(0));
    CompiledOne m;
    // Doubles each side: 56 -> 112.
    const int out = 2 * kSize;
    if (!m.Make<ArmNCScB::KerResize2D<float>>(
            OperatorKindResize2D, {BlockedMap(97)}, kF32, threads,
            [&](DnnOperator& op) { op.params.Resize2DParams = {ResizeKindBilinear, out, out, 0, 0, -1.f, -1.f}; },
            kLayout, {1, kChannels, out, out})) {
        state.SkipWithError("set-up failed");
        return;
    }
    BenchContexts contexts(threads);
    uarm::ArmCNNResize2D<float, 4> resize;
    if (!resize.Create(contexts.creation, ResizeKindBilinear, false, false, 1, kSize, kSize, kChannels, 4, out, out)) {
        state.SkipWithError("primitive set-up failed");
        return;
    }
    const float* in = m.In(0).DataAs<float>();
    float* dst = m.Out().DataAs<float>();
    Loop(
        state, m, [&] { return resize.Execute(contexts.execution, 1, kSize, kSize, out, out, in, dst); },
        kMapBytes * 5);
}

void BM_Swish(benchmark::State& state) {
    const int threads = int(state.range(0));
    CompiledOne m;
    if (!m.Make<ArmNCScB::KerActivation<float>>(OperatorKindActivation, {BlockedMap(211)}, kF32, threads,
                                                [](DnnOperator& op) {
                                                    op.params.ActivationParams = {ActivationKindSwish, 0.f, 0.f};
                                                },
                                                kLayout, {1, kChannels, kSize, kSize})) {
        state.SkipWithError("set-up failed");
        return;
    }
    BenchContexts contexts(threads);
    uarm::ArmCNNActivation<float, 4> activation;
    // The default options allow approximate activations: exact 0.
    if (!activation.Create(contexts.creation, 1, kSize * kSize, kChannels, 4, ActivationKindSwish, 0.f, 0.f, 0, nullptr,
                           0)) {
        state.SkipWithError("primitive set-up failed");
        return;
    }
    const float* in = m.In(0).DataAs<float>();
    float* dst = m.Out().DataAs<float>();
    Loop(
        state, m, [&] { return activation.Execute(contexts.execution, 1, kSize * kSize, kChannels, 4, in, dst); },
        kMapBytes * 2);
}

void BM_SumReLU(benchmark::State& state) {
    const int threads = int(state.range(0));
    CompiledOne m;
    if (!m.Make<ArmNCScB::KerElementWise<float>>(
            OperatorKindElementWise, {BlockedMap(211), BlockedMap(97)}, kF32, threads,
            [](DnnOperator& op) {
                op.params.ElementWiseParams.activation = {ActivationKindReLU, 0.f, 0.f};
                op.params.ElementWiseParams.elementWiseKind = ElementWiseKindSum;
            },
            kLayout, {1, kChannels, kSize, kSize})) {
        state.SkipWithError("set-up failed");
        return;
    }
    BenchContexts contexts(threads);
    uarm::ArmCNNElementWise<float> sum;
    // 56 * 56 * 64 = 200704 floats. The sum can walk the buffers flat because both inputs and the
    // output share the blocked layout and every lane is real.
    const int count = kSize * kSize * kChannels;
    if (!sum.Create(contexts.creation, ElementWiseKindSum, count, 2, false, nullptr, ActivationKindReLU, 0.f, 0.f, 0,
                    nullptr, 0)) {
        state.SkipWithError("primitive set-up failed");
        return;
    }
    // Two input pointers, matching the input count of 2 given to Create.
    const float* inputs[2] = {m.In(0).DataAs<float>(), m.In(1).DataAs<float>()};
    float* dst = m.Out().DataAs<float>();
    Loop(
        state, m, [&] { return sum.Execute(contexts.execution, count, inputs, dst); }, kMapBytes * 3);
}

// Each case is registered twice; range(0) is the thread count each function reads, from Args1 or
// Args4.
BENCHMARK(BM_MaxPool3x3s2)->Apply(Args1);
BENCHMARK(BM_MaxPool3x3s2)->Apply(Args4);
BENCHMARK(BM_AvgPool3x3s2)->Apply(Args1);
BENCHMARK(BM_AvgPool3x3s2)->Apply(Args4);
BENCHMARK(BM_GlobalAvgPool)->Apply(Args1);
BENCHMARK(BM_GlobalAvgPool)->Apply(Args4);
BENCHMARK(BM_BilinearResizeX2)->Apply(Args1);
BENCHMARK(BM_BilinearResizeX2)->Apply(Args4);
BENCHMARK(BM_Swish)->Apply(Args1);
BENCHMARK(BM_Swish)->Apply(Args4);
BENCHMARK(BM_SumReLU)->Apply(Args1);
BENCHMARK(BM_SumReLU)->Apply(Args4);

} // namespace
