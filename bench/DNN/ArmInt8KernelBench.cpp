// The int8 any-layout ARM kernels against their fp32 counterparts, at 1 and
// 4 threads (wall-clock times: the kernels spread their work over threads):
//   FullyConnected 1x1024 -> 1000 and 64x1024 -> 1000, int8 (ArmBs8) beside
//     fp32 (ArmB): multiply-accumulates per second ("GMAC/s") and their share
//     of the measured 128-bit FMA peak counted in lanes of the data type
//     ("lane-peak%": 4 fp32 or 16 int8 products per 128-bit instruction).
//     The goal on arm64 hardware: int8 at 1.5 times the fp32 kernel's rate
//     or more; x86 runs the dot-product instructions through the NEON shim;
//   ReLayout fp32 NCHW -> s8 NHWCc4 of 1x64x112x112 (the quantising
//     re-layout the kernel calls, on the same buffers), as bytes per second
//     and a share of memcpy moving the same traffic.

#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ArmKernelBench.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/KerFullCon.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/KerFullCon.h"
#include "PP/ArmPP/ArmCNN/UArmCNNReLayout.h"

namespace {

using namespace kova;
using namespace kova::dnn;

using bench::CompiledOne;
using bench::Filled;

void Quantise(DnnTensorParams& p, int count, float scale, int fullRange = 1) {
    p.isQuantized = 1;
    p.quantParams.range = {8, fullRange};
    p.quantParams.numScaleAndZeroPoints = count;
    p.quantParams.scales.Create(size_t(count) * sizeof(float), 64);
    p.quantParams.zeroPoints.Create(size_t(count), 64);
    for (int i = 0; i < count; ++i) p.quantParams.ScalesData()[i] = scale;
    std::memset(p.quantParams.ZeroPointsData(), 0, size_t(count));
}

// Multiply-accumulates per second and their share of the FMA peak in lanes
// of `lanes` per 128-bit instruction (the measured peak counts 4 fp32 FMAs).
void ReportMacs(benchmark::State& state, double macs, int threads, int lanes) {
    const double peakMacs = bench::Fma128PeakGflops() * 1e9 / 2.0 * (lanes / 4.0) * threads;
    state.counters["GMAC/s"] = benchmark::Counter(macs * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["lane-peak%"] =
        benchmark::Counter(macs / peakMacs * 100.0, benchmark::Counter::kIsIterationInvariantRate);
}

// Arguments: rows, threads, 1 int8 / 0 fp32.
void BM_FullyConnected(benchmark::State& state) {
    const int rows = int(state.range(0));
    const int threads = int(state.range(1));
    const bool int8 = state.range(2) != 0;
    const int K = 1024, N = 1000;
    CompiledOne m;
    bool made = false;
    if (int8) {
        state.SetLabel("int8");
        made = m.Make<ArmBs8::KerFullCon>(
            OperatorKindFullyConnected, {Filled({rows, K}, StorageDataKindInt8, 97)},
            {Filled({K, N}, StorageDataKindInt8, 89), Filled({N}, StorageDataKindFloat32, 83)}, StorageDataKindInt8,
            threads, [=](DnnOperator& op, DnnModel& model) {
                op.params.FullyConnectedParams = {{0, 0.f, 0.f}, K, N, -1, 1};
                // An int8 operator keeps its int8 weights through the compilation.
                op.physcLayout.dataKind = StorageDataKindInt8;
                Quantise(model.readWriteOperands[0].tensorParams, 1, 0.02f);
                Quantise(model.readWriteOperands[1].tensorParams, 1, 0.5f);
                Quantise(model.readOnlyOperands[0].tensorParams, N, 0.004f, /*narrow*/ 0);
            });
    } else {
        state.SetLabel("fp32");
        made = m.Make<ArmB::KerFullCon<float>>(
            OperatorKindFullyConnected, {Filled({rows, K}, StorageDataKindFloat32, 97)},
            {Filled({K, N}, StorageDataKindFloat32, 89), Filled({N}, StorageDataKindFloat32, 83)},
            StorageDataKindFloat32, threads, [=](DnnOperator& op, DnnModel&) {
                op.params.FullyConnectedParams = {{0, 0.f, 0.f}, K, N, -1, 1};
            });
    }
    if (!made) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        if (!m.RunKernel()) {
            state.SkipWithError("run failed");
            return;
        }
    }
    ReportMacs(state, double(rows) * N * K, threads, int8 ? 16 : 4);
}

// Arguments: threads.
void BM_ReLayoutQuantise(benchmark::State& state) {
    const int threads = int(state.range(0));
    const int N = 1, C = 64, S = 112 * 112;
    bench::BenchContexts contexts(threads);
    const CPUTensor src = Filled({N, C, 112, 112}, StorageDataKindFloat32, 251);
    std::vector<signed char> dst(size_t(N) * S * C);
    const uarm::ArmPPQuantRange range{8, false};
    const uarm::ArmPPAsymmQuantParam param{0.01f, 3};
    for (auto _ : state) {
        uarm::ArmCNNReLayout2D(contexts.execution, dst.data(), uarm::ArmCNNLayoutKindNSCc4, src.DataAs<const float>(),
                               uarm::ArmCNNLayoutKindNCS, N, S, C, range, param, threads);
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, double(N) * S * C * (sizeof(float) + 1));
}

BENCHMARK(BM_FullyConnected)
    ->ArgNames({"rows", "threads", "int8"})
    ->ArgsProduct({{1, 64}, {1, 4}, {0, 1}})
    ->UseRealTime();
BENCHMARK(BM_ReLayoutQuantise)->ArgNames({"threads"})->Arg(1)->Arg(4)->UseRealTime();

} // namespace
