// The fp32 channel-last pooling, resize, shuffle and crop-and-resize kernels
// on a 1 x 56 x 56 x 64 NHWC map, 1 and 4 threads:
//   max and average pooling 3x3 stride 2 (pad 1), global average pooling,
//   bilinear resize x2, channel shuffle in 4 groups: bytes/s of the tensors
//   read and written, with their share of memcpy moving the same traffic
//   ("memcpy%"), run as the kernel ("kernel": Execute on a compiled model's
//   workspace) and as the primitive called directly on the same tensors
//   ("primitive"); the goal is a kernel layer under 2 %.
//   crop-and-resize of 100 boxes to 7 x 7 x 256 from a 1 x 38 x 50 x 256 map:
//   time per run in steady state, and the heap allocations of the timed runs
//   ("allocs/run", goal 0).
// One thread in CPU time, four in wall-clock time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "ArmKernelBench.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NSC/KerCropAndResize.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NSC/KerPooling.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NSC/KerResizeShuffle.h"

namespace {

using namespace kova;
using namespace kova::dnn;

// Measures fp32 NHWC pooling, global pooling, resize, shuffle and crop-and-resize kernels. Every
// case compiles a one-operator model through MakeNHWC on a filled 56x56x64 input and stops with an
// error if that fails. All cases except crop-and-resize then create the matching uarm primitive on
// their own BenchContexts. They hand Loop the model, a lambda calling that primitive on the
// model's own input and output tensors, and the bytes one run moves. Args1 and Args4 pass a thread
// count and a second argument named direct; the functions here read only the thread count.
constexpr int kSize = 56;
constexpr int kChannels = 64;

using bench::CompiledOne;
using bench::Filled;
using bench::Loop;

// An fp32 NHWC operator with kernel K alone registered there.
template<typename K>
bool MakeNHWC(CompiledOne& m, int kind, const std::vector<CPUTensor>& values, const std::vector<int>& outShape,
              int threads, const std::function<void(DnnOperator&)>& params) {
    // No read-only operands are given, and the callback ignores the model, so params may only
    // touch the operator; the NHWC fp32 layout and outShape fix the output tensor.
    return m.Make<K>(
        kind, values, {}, StorageDataKindFloat32, threads, [&](DnnOperator& op, DnnModel&) { params(op); },
        DnnPhyscLayout(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat32), outShape);
}

// In and Out hand back the compiled model's workspace tensors, so the primitive reads and writes
// the same memory the kernel does.
const float* In(CompiledOne& m) {
    return m.In(0).DataAs<const float>();
}
float* Out(CompiledOne& m) {
    return m.Out().DataAs<float>();
}

// One fp32 map is 4 * 56 * 56 * 64 = 802816 bytes, the unit each case scales for its traffic.
constexpr double kMapBytes = 4.0 * kSize * kSize * kChannels;

void Pool(benchmark::State& state, int kind) {
    const int threads = int(state.range(0));
    CompiledOne m;
    // The same filter description serves both spatial axes.
    const DnnOpFilter1DParams axis = {3, PaddingKindExplicit, 1, 1, 2, 1};
    // With window 3, pad 1 and stride 2: (56 + 2 - 3) / 2 + 1 = 28, which equals kSize / 2.
    const int out = kSize / 2;
    if (!MakeNHWC<ArmNSC::KerPooling2D>(
            m, OperatorKindPooling2D, {Filled({1, kSize, kSize, kChannels}, StorageDataKindFloat32, 97)},
            {1, out, out, kChannels}, threads, [&](DnnOperator& op) {
                op.params.Pooling2DParams = {{ActivationKindNone, 0.f, 0.f}, {axis, axis}, kind, 0, 0};
            })) {
        state.SkipWithError("set-up failed");
        return;
    }
    bench::BenchContexts contexts(threads);
    uarm::ArmCNNPool2D<float, 1> pool;
    // The primitive is created with the same batch, channels and sizes (56x56 in, 28x28 out), so
    // its run matches the kernel's work.
    if (!pool.Create(contexts.creation, kind, false, 1, kChannels, kSize, kSize, out, out, 3, 3, 1, 1, 1, 1, 2, 2, 1, 1,
                     0, 0.f, 0.f, 0, nullptr, 1)) {
        state.SkipWithError("primitive set-up failed");
        return;
    }
    // Traffic is 1.25 maps: the whole input is read, and the 28x28 output is a quarter of a 56x56
    // map.
    Loop(
        state, m,
        [&] {
            return pool.Execute(contexts.execution, 1, kChannels, kSize, kSize, out, out, 1, 1, 1, 1, In(m), Out(m));
        },
        kMapBytes * 1.25);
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
    if (!MakeNHWC<ArmNSC::KerGlobalPooling>(
            m, OperatorKindGlobalPooling, {Filled({1, kSize, kSize, kChannels}, StorageDataKindFloat32, 97)},
            {1, 1, 1, kChannels}, threads, [](DnnOperator& op) {
                op.params.GlobalPoolingParams = {{ActivationKindNone, 0.f, 0.f}, PoolingKindAvg};
            })) {
        state.SkipWithError("set-up failed");
        return;
    }
    bench::BenchContexts contexts(threads);
    uarm::ArmCNNGPool<float, 1> pool;
    // The plane is passed as 56 * 56 = 3136 positions of 64 channels, so the primitive averages
    // over positions per channel.
    if (!pool.Create(contexts.creation, PoolingKindAvg, 1, kSize * kSize, kChannels, 0, 0.f, 0.f, 0, nullptr, 1)) {
        state.SkipWithError("primitive set-up failed");
        return;
    }
    // Traffic is one map read plus 64 floats written.
    Loop(
        state, m, [&] { return pool.Execute(contexts.execution, 1, kSize * kSize, kChannels, In(m), Out(m)); },
        kMapBytes + 4.0 * kChannels);
}

void BM_BilinearResizeX2(benchmark::State& state) {
    const int threads = int(state.range(0));
    CompiledOne m;
    // Doubling each side gives 112x112, four times the input's positions.
    const int out = 2 * kSize;
    if (!MakeNHWC<ArmNSC::KerResize2D>(
            m, OperatorKindResize2D, {Filled({1, kSize, kSize, kChannels}, StorageDataKindFloat32, 97)},
            {1, out, out, kChannels}, threads,
            [&](DnnOperator& op) { op.params.Resize2DParams = {ResizeKindBilinear, out, out, 0, 0, -1.f, -1.f}; })) {
        state.SkipWithError("set-up failed");
        return;
    }
    bench::BenchContexts contexts(threads);
    uarm::ArmCNNResize2D<float, 1> resize;
    if (!resize.Create(contexts.creation, ResizeKindBilinear, false, false, 1, kSize, kSize, kChannels, out, out)) {
        state.SkipWithError("primitive set-up failed");
        return;
    }
    // Traffic is 5 maps: one read, four written.
    Loop(
        state, m, [&] { return resize.Execute(contexts.execution, 1, kSize, kSize, out, out, In(m), Out(m)); },
        kMapBytes * 5.0);
}

void BM_ShuffleChannel4(benchmark::State& state) {
    const int threads = int(state.range(0));
    CompiledOne m;
    if (!MakeNHWC<ArmNSC::KerShuffleCh>(m, OperatorKindShuffleChannel,
                                        {Filled({1, kSize, kSize, kChannels}, StorageDataKindFloat32, 97)},
                                        {1, kSize, kSize, kChannels}, threads,
                                        [](DnnOperator& op) { op.params.ShuffleChannelParams.groups = 4; })) {
        state.SkipWithError("set-up failed");
        return;
    }
    bench::BenchContexts contexts(threads);
    uarm::ArmCNNShuffleCh<float, 1> shuffle;
    // The shuffle sees 3136 positions of 64 channels in 4 groups, matching the operator's groups =
    // 4.
    if (!shuffle.Create(contexts.creation, 1, kSize * kSize, kChannels, 4)) {
        state.SkipWithError("primitive set-up failed");
        return;
    }
    // Input and output are the same size, so traffic is two maps.
    Loop(
        state, m, [&] { return shuffle.Execute(contexts.execution, 1, kSize * kSize, kChannels, Out(m), In(m)); },
        kMapBytes * 2.0);
}

// 100 boxes spread over the map, some reaching past its edge.
void BM_CropAndResize100(benchmark::State& state) {
    const int threads = int(state.range(0));
    constexpr int kBoxes = 100, kCrop = 7, kDepth = 256;
    // The fill is overwritten below; only the shape and data kind of this tensor matter.
    CPUTensor boxes = Filled({kBoxes, 4}, StorageDataKindFloat32, 1);
    // Boxes are laid out on a 10 x 10 grid at 0.09 steps. For b = 0 the first coordinate is -0.05,
    // before the edge. For b = 98 the second coordinate is 0.81 and the fourth is 0.81 + 0.15 + 2
    // * 0.05 = 1.06, past the edge.
    for (int b = 0; b < kBoxes; ++b) {
        float* box = boxes.DataAs<float>() + 4 * b;
        box[0] = float(b % 10) * 0.09f - 0.05f;
        box[1] = float(b / 10) * 0.09f;
        box[2] = box[0] + 0.2f + float(b % 3) * 0.05f;
        box[3] = box[1] + 0.15f + float(b % 4) * 0.05f;
    }
    CompiledOne m;
    if (!MakeNHWC<ArmNSC::KerCropAndResize2D>(
            m, OperatorKindCropAndResize,
            {Filled({1, 38, 50, kDepth}, StorageDataKindFloat32, 97), boxes, Filled({kBoxes}, StorageDataKindInt32, 1)},
            {kBoxes, kCrop, kCrop, kDepth}, threads, [](DnnOperator& op) {
                op.params.CropAndResizeParams = {ResizeKindBilinear, 0, kCrop, kCrop, 0.f};
                // Boxes and indices are plain arrays.
                const DnnPhyscLayout placement(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat32);
                // Only the feature map gets the NHWC placement; boxes and indices keep default
                // layouts.
                op.inLayouts = {placement, DnnPhyscLayout(), DnnPhyscLayout()};
            })) {
        state.SkipWithError("set-up failed");
        return;
    }
    // There is no primitive to compare here, so only the kernel runs.
    state.SetLabel("kernel, bilinear");
    // The count is taken after set-up, so only allocations made during the timed runs are counted.
    const long long before = kova_bench::AllocationCount();
    for (auto _ : state) {
        if (!m.RunKernel()) {
            state.SkipWithError("run failed");
            return;
        }
    }
    // Dividing by at least one iteration keeps the per-run figure finite when no iteration ran.
    state.counters["allocs/run"] = benchmark::Counter(double(kova_bench::AllocationCount() - before) /
                                                      double(std::max<int64_t>(state.iterations(), 1)));
}

void Args1(benchmark::internal::Benchmark* b) {
    b->ArgNames({"threads", "direct"})->Args({1, 0})->Args({1, 1});
}
// Four threads report wall-clock time, since CPU time would add up the time of all four threads.
void Args4(benchmark::internal::Benchmark* b) {
    b->ArgNames({"threads", "direct"})->Args({4, 0})->Args({4, 1})->UseRealTime();
}

BENCHMARK(BM_MaxPool3x3s2)->Apply(Args1);
BENCHMARK(BM_MaxPool3x3s2)->Apply(Args4);
BENCHMARK(BM_AvgPool3x3s2)->Apply(Args1);
BENCHMARK(BM_AvgPool3x3s2)->Apply(Args4);
BENCHMARK(BM_GlobalAvgPool)->Apply(Args1);
BENCHMARK(BM_GlobalAvgPool)->Apply(Args4);
BENCHMARK(BM_BilinearResizeX2)->Apply(Args1);
BENCHMARK(BM_BilinearResizeX2)->Apply(Args4);
BENCHMARK(BM_ShuffleChannel4)->Apply(Args1);
BENCHMARK(BM_ShuffleChannel4)->Apply(Args4);
// Crop-and-resize has no direct variant, so it takes only the thread count. It reports
// milliseconds because one run of 100 boxes is far longer than the other cases.
BENCHMARK(BM_CropAndResize100)->ArgName("threads")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CropAndResize100)->ArgName("threads")->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
