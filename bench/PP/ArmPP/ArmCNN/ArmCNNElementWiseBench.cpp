// Element-wise Sum on real layer shapes: the fp32 residual add of two
// 1x256x56x56 maps and the int8 Sum of two 1x64x56x56 maps, at 1 and 4
// threads; the fp32 case also through the reference kernel. Bytes/s and a
// share of memcpy moving the same traffic (inputs read once, output written
// once).

#include "../ArmPPBench.h"
#include "DNN/Reference/URefCnnElementWise.h"
#include "Foundation/KvDevice.h"
#include "Foundation/KvTensor.h"
#include "PP/ArmPP/ArmCNN/UArmCNNElementWise.h"

#include <vector>

namespace {

using namespace kova;

// 256 * 56 * 56 = 802,816 floats per map, the same element count as the reference's 1x256x56x56
// tensors.
constexpr int kResidualCount = 256 * 56 * 56;
constexpr int kInt8Count = 64 * 56 * 56;

void BM_ArmSumFp32(benchmark::State& state) {
    const int threads = int(state.range(0));
    bench::BenchContexts contexts(threads);
    std::vector<float> a(kResidualCount, 0.5f), b(kResidualCount, 0.25f), out(kResidualCount);
    uarm::ArmCNNElementWise<float> sum;
    // Element-wise kind 2 over two inputs of kResidualCount elements each, the same kind the
    // reference benchmark sets in its params.
    sum.Create(contexts.creation, 2, kResidualCount, 2, false, nullptr, 0, 0, 0, 0, nullptr, 1);
    // Input pointers are passed in this order, a first and b second.
    const float* in[] = {a.data(), b.data()};
    for (auto _ : state) {
        sum.Execute(contexts.execution, kResidualCount, in, out.data());
        benchmark::ClobberMemory();
    }
    // 12 bytes per element: two 4-byte reads and one 4-byte write, so 802,816 * 12 = 9,633,792
    // bytes per iteration.
    bench::ReportTraffic(state, 12.0 * kResidualCount);
}

void BM_RefSumFp32(benchmark::State& state) {
    auto& device = KvDevice::CPUDevice::DefaultDevice();
    TensorShape shape;
    for (int e : {1, 256, 56, 56}) shape.PushBack(e);
    std::vector<CPUTensor> tensors(2);
    CPUTensor out;
    for (auto& t : tensors) t.Create(device, shape, StorageDataKindFloat32);
    out.Create(device, shape, StorageDataKindFloat32);
    // fill_n writes exactly kResidualCount floats, which matches the 1x256x56x56 shape, so it
    // stays within each tensor.
    for (auto& t : tensors) std::fill_n(static_cast<float*>(t.Data()), kResidualCount, 0.5f);
    uref::RefCnnElementWise<float> ref;
    uref::RefCnnElementWise<float>::Params params;
    params.elementWiseKind = 2;
    ref.Create(params);
    const std::vector<int32_t> indices = {0, 1};
    for (auto _ : state) {
        // If the reference rejects the case, the run is reported as an error rather than as a
        // timing.
        if (!ref.Execute(out, indices, tensors, nullptr)) state.SkipWithError("the reference refused the case");
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 12.0 * kResidualCount);
}

void BM_ArmSumInt8(benchmark::State& state) {
    const int threads = int(state.range(0));
    bench::BenchContexts contexts(threads);
    std::vector<signed char> a(kInt8Count, 5), b(kInt8Count, -7), out(kInt8Count);
    const uarm::ArmPPQuantRange ranges[2] = {{8, false}, {8, false}};
    // Each input has its own scale and zero point; the output at 453 uses scale 0.1 and zero point
    // 1.
    const uarm::ArmPPAsymmQuantParam params[2] = {{0.05f, 3}, {0.07f, -2}};
    uarm::ArmCNNElementWise<signed char> sum;
    sum.Create(contexts.creation, 2, kInt8Count, 2, false, nullptr, ranges, params, {8, false}, {0.1f, 1});
    const signed char* in[] = {a.data(), b.data()};
    for (auto _ : state) {
        sum.Execute(contexts.execution, kInt8Count, in, out.data());
        benchmark::ClobberMemory();
    }
    // 3 bytes per element for the two int8 reads and one write: 200,704 * 3 = 602,112 bytes.
    bench::ReportTraffic(state, 3.0 * kInt8Count);
}

BENCHMARK(BM_ArmSumFp32)->ArgName("threads")->Arg(1);
// Four-thread runs are timed in wall time, because CPU time would add up across the threads.
BENCHMARK(BM_ArmSumFp32)->ArgName("threads")->Arg(4)->UseRealTime();
BENCHMARK(BM_RefSumFp32);
BENCHMARK(BM_ArmSumInt8)->ArgName("threads")->Arg(1);
BENCHMARK(BM_ArmSumInt8)->ArgName("threads")->Arg(4)->UseRealTime();

} // namespace
