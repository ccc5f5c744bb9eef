// The int8 channel-last convolution kernel (ArmNSCc4s8::KerConv2D on NHWCc4)
// against the fp32 channel-last one (ArmNSC::KerConv2D on NHWC), 3x3 pad 1
// and 1x1 at 56 x 56 x 64 -> 64, 1 and 4 threads, each run as a compiled
// model's kernel on its workspace. Reported: multiply-accumulates per second
// ("GMAC/s") and their share of the measured 128-bit FMA peak counted in
// lanes of the data type ("lane-peak%": 4 fp32 or 16 int8 products per
// 128-bit instruction, so the int8 share is against the peak x 4). The int8
// kernel runs with the processor's feature bits and with the dot-product bit
// forced ("dot"); x86 runs the dot-product instructions through the NEON
// shim. The goal on arm64 hardware: int8 with dot product at 1.5 times the
// fp32 kernel's rate or more.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "ArmKernelBench.h"
#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NSC/KerConvolution.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/KerConvolution.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"

namespace {

using namespace kova;
using namespace kova::dnn;

using bench::CompiledOne;
using bench::Filled;

constexpr int kSize = 56;
constexpr int kChannels = 64;

void Quantise(DnnTensorParams& p, int count, float scale, int8_t zeroPoint, int fullRange = 1) {
    p.isQuantized = 1;
    p.quantParams.range = {8, fullRange};
    p.quantParams.axis = 0;
    p.quantParams.numScaleAndZeroPoints = count;
    p.quantParams.scales.Create(size_t(count) * sizeof(float), 64);
    p.quantParams.zeroPoints.Create(size_t(count), 64);
    for (int i = 0; i < count; ++i) p.quantParams.ScalesData()[i] = scale;
    std::memset(p.quantParams.ZeroPointsData(), zeroPoint, size_t(count));
}

DnnOpConv2DParams ConvParams(int k) {
    const int pad = k / 2;
    const DnnOpFilter1DParams axis = {k, PaddingKindExplicit, pad, pad, 1, 1};
    return {{ActivationKindNone, 0.f, 0.f}, {axis, axis}, kChannels, kChannels, 1, 1};
}

void ReportMacs(benchmark::State& state, double macs, int threads, int lanes) {
    const double peakMacs = bench::Fma128PeakGflops() * 1e9 / 2.0 * (lanes / 4.0) * threads;
    state.counters["GMAC/s"] = benchmark::Counter(macs * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["lane-peak%"] =
        benchmark::Counter(macs / peakMacs * 100.0, benchmark::Counter::kIsIterationInvariantRate);
}

// An int8 NHWCc4 convolution compiled with the feature bits `features` (0:
// the processor's).
bool MakeInt8(CompiledOne& m, int k, int threads, uint32_t features) {
    const std::vector<int> logical = {1, kSize, kSize, kChannels};
    CPUTensor input = Filled({1, kSize, kSize, kChannels / 4, 4}, StorageDataKindInt8, 97);
    input.SetPacking(PackingInfo{0, 0, kChannels});
    const DnnPhyscLayout placement(TensorLayoutKindNHWCc4, DeviceKindCPU, StorageDataKindInt8);
    ArmKernelProbe probe(features);
    return m.Make<ArmNSCc4s8::KerConv2D>(
        OperatorKindConv2D, {input},
        {Filled({kChannels, kChannels, k, k}, StorageDataKindInt8, 89),
         Filled({kChannels}, StorageDataKindFloat32, 83)},
        StorageDataKindInt8, threads,
        [&](DnnOperator& op, DnnModel& model) {
            op.params.Conv2DParams = ConvParams(k);
            DnnReadWriteOperand& in = model.readWriteOperands[0];
            in.tensorParams.logicShape.Set(4, logical.data());
            in.physcLayout = placement;
            in.B = 4;
            model.inLayouts = {placement};
            Quantise(in.tensorParams, 1, 0.02f, 0);
            Quantise(model.readWriteOperands[1].tensorParams, 1, 0.5f, 0);
            model.readWriteOperands[1].physcLayout = placement;
            model.readWriteOperands[1].B = 4;
            Quantise(model.readOnlyOperands[0].tensorParams, kChannels, 0.004f, 0, /*narrow*/ 0);
        },
        placement, logical);
}

bool MakeFloat(CompiledOne& m, int k, int threads) {
    const std::vector<int> shape = {1, kSize, kSize, kChannels};
    return m.Make<ArmNSC::KerConv2D>(
        OperatorKindConv2D, {Filled(shape, StorageDataKindFloat32, 97)},
        {Filled({kChannels, kChannels, k, k}, StorageDataKindFloat32, 89),
         Filled({kChannels}, StorageDataKindFloat32, 83)},
        StorageDataKindFloat32, threads, [k](DnnOperator& op, DnnModel&) { op.params.Conv2DParams = ConvParams(k); },
        DnnPhyscLayout(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat32), shape);
}

// Arguments: kernel size, threads, what runs (0 fp32, 1 int8, 2 int8 with dot product forced).
void BM_Int8Conv(benchmark::State& state) {
    const int k = int(state.range(0));
    const int threads = int(state.range(1));
    const int what = int(state.range(2));
    CompiledOne m;
    const uint32_t dot = uarm::CPUFeatureNeon | uarm::CPUFeatureDotProd;
    const bool made = what == 0 ? MakeFloat(m, k, threads) : MakeInt8(m, k, threads, what == 2 ? dot : 0);
    if (!made) {
        state.SkipWithError("set-up failed");
        return;
    }
    const char* labels[] = {"fp32 NHWC", "int8 NHWCc4", "int8 NHWCc4, dot"};
    state.SetLabel(labels[what]);
    for (auto _ : state) {
        if (!m.RunKernel()) {
            state.SkipWithError("run failed");
            return;
        }
    }
    ReportMacs(state, double(kSize) * kSize * kChannels * kChannels * k * k, threads, what == 0 ? 4 : 16);
}

void Args1(benchmark::internal::Benchmark* b) {
    b->ArgNames({"k", "threads", "what"});
    for (int k : {3, 1}) {
        for (int what : {0, 1, 2}) b->Args({k, 1, what});
    }
}
void Args4(benchmark::internal::Benchmark* b) {
    b->ArgNames({"k", "threads", "what"});
    for (int k : {3, 1}) {
        for (int what : {0, 1, 2}) b->Args({k, 4, what});
    }
    b->UseRealTime();
}

BENCHMARK(BM_Int8Conv)->Apply(Args1);
BENCHMARK(BM_Int8Conv)->Apply(Args4);

} // namespace
