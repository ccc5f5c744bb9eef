// Concat of four 1x64x28x28 maps along channels, and Where over 1x12x128x128
// with a 1x1x128x128 mask (attention masking), at 1 and 4 threads and through
// the reference kernels, as bytes/s and a share of memcpy moving the same
// traffic (every input read once, the output written once).

#include "../ArmPPBench.h"
#include "DNN/Reference/URefCnnConcat.h"
#include "DNN/Reference/URefCnnWhere_a.h"
#include "Foundation/KvDevice.h"
#include "Foundation/KvStorageManager.h"
#include "Foundation/KvTensor.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConcat.h"
#include "PP/ArmPP/ArmCNN/UArmCNNWhere.h"

#include <vector>

namespace {

using namespace kova;

// 28 x 28 = 784 elements per channel plane, so each concat input holds 64 x 784 = 50,176 floats.
constexpr int kPlane = 28 * 28;
constexpr int kConcatInputs = 4;
constexpr int kConcatInputCount = 64 * kPlane;

// Builds a CPU tensor on the default device by pushing each entry of dims onto its shape in order.
// An empty list gives a shape with no extents, which BM_RefWhere uses for its one-value Y.
CPUTensor Tensor(const std::vector<int>& dims, EStorageDataKind kind) {
    TensorShape shape;
    for (int e : dims) shape.PushBack(e);
    CPUTensor t;
    t.Create(KvDevice::CPUDevice::DefaultDevice(), shape, kind);
    return t;
}

// The range argument sets the thread count for both the contexts and the call. All four inputs are
// 1.0 and each contributes 64 channels, so the output holds 256 channels of 784 elements.
void BM_ArmConcat(benchmark::State& state) {
    const int threads = int(state.range(0));
    bench::BenchContexts contexts(threads);
    std::vector<std::vector<float>> inputs(kConcatInputs, std::vector<float>(kConcatInputCount, 1.0f));
    std::vector<float> out(kConcatInputs * kConcatInputCount);
    const void* pointers[kConcatInputs];
    for (int i = 0; i < kConcatInputs; ++i) pointers[i] = inputs[i].data();
    const int extents[kConcatInputs] = {64, 64, 64, 64};
    for (auto _ : state) {
        uarm::ArmCNNConcat(contexts.execution, kConcatInputs, extents, 1, kPlane, pointers, out.data(), 4, threads);
        benchmark::ClobberMemory();
    }
    // Eight bytes per element: four read from an input and four written to out. That is 8 x 4 x
    // 50,176 = 1,605,632 bytes per iteration, the same figure BM_RefConcat reports.
    bench::ReportTraffic(state, 8.0 * kConcatInputs * kConcatInputCount);
}

// The four 1x64x28x28 tensors are joined along axis 1 into a 1x256x28x28 output. The tensors are
// never filled, so only the bytes moved matter here, not their values.
void BM_RefConcat(benchmark::State& state) {
    std::vector<CPUTensor> tensors;
    for (int i = 0; i < kConcatInputs; ++i) tensors.push_back(Tensor({1, 64, 28, 28}, StorageDataKindFloat32));
    CPUTensor out = Tensor({1, 64 * kConcatInputs, 28, 28}, StorageDataKindFloat32);
    StorageManager<DeviceKindCPU> pool;
    pool.SetDevice(&KvDevice::CPUDevice::DefaultDevice());
    uref::RefCnnConcat<0> ref;
    uref::RefCnnConcat<0>::Params params;
    params.axis = 1;
    ref.Create(params);
    // Selects all four tensors, in order, as the inputs.
    const std::vector<int> indices = {0, 1, 2, 3};
    for (auto _ : state) {
        if (!ref.Execute(out, indices, tensors, 1, pool)) state.SkipWithError("the reference refused the case");
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 8.0 * kConcatInputs * kConcatInputCount);
}

// 12 x 128 x 128 = 196,608 elements of X and out, against a 128 x 128 mask of 16,384 bytes.
constexpr int kWhereCount = 12 * 128 * 128;
constexpr int kMaskCount = 128 * 128;
// Output and X full, the mask and a one-value Y.
constexpr double kWhereTraffic = 4.0 * kWhereCount * 2 + 4.0 + kMaskCount;

void BM_ArmWhere(benchmark::State& state) {
    const int threads = int(state.range(0));
    bench::BenchContexts contexts(threads);
    std::vector<unsigned char> mask(kMaskCount);
    // Row i / 128, column i % 128; the value is 1 where column <= row, which makes the mask
    // lower-triangular. For example, i = 129 (row 1, column 1) gives 1, and i = 130 (row 1, column
    // 2) gives 0.
    for (int i = 0; i < kMaskCount; ++i) mask[i] = (i % 128) <= (i / 128);
    std::vector<float> x(kWhereCount, 1.0f), out(kWhereCount);
    // Y is a single float, passed by address.
    const float y = -1e9f;
    const int maskShape[] = {1, 1, 128, 128}, xShape[] = {1, 12, 128, 128};
    uarm::ArmCNNWhere where;
    where.Create(contexts.creation);
    for (auto _ : state) {
        where.Execute(contexts.execution, 4, 4, maskShape, mask.data(), 4, xShape, x.data(), 0, nullptr, &y,
                      out.data());
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, kWhereTraffic);
}

void BM_RefWhere(benchmark::State& state) {
    CPUTensor mask = Tensor({1, 1, 128, 128}, StorageDataKindUInt8);
    CPUTensor x = Tensor({1, 12, 128, 128}, StorageDataKindFloat32);
    CPUTensor y = Tensor({}, StorageDataKindFloat32);
    CPUTensor out = Tensor({1, 12, 128, 128}, StorageDataKindFloat32);
    auto* m = static_cast<unsigned char*>(mask.Data());
    // The same lower-triangular pattern as BM_ArmWhere, so both variants see identical data.
    for (int i = 0; i < kMaskCount; ++i) m[i] = (i % 128) <= (i / 128);
    std::fill_n(static_cast<float*>(x.Data()), kWhereCount, 1.0f);
    *static_cast<float*>(y.Data()) = -1e9f;
    uref::RefCnnWhere ref;
    for (auto _ : state) {
        if (!ref.Execute(out, mask, x, y)) state.SkipWithError("the reference refused the case");
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, kWhereTraffic);
}

// One thread is timed in CPU time; four threads in wall time. The reference runs take no
// arguments.
BENCHMARK(BM_ArmConcat)->ArgName("threads")->Arg(1);
BENCHMARK(BM_ArmConcat)->ArgName("threads")->Arg(4)->UseRealTime();
BENCHMARK(BM_RefConcat);
BENCHMARK(BM_ArmWhere)->ArgName("threads")->Arg(1);
BENCHMARK(BM_ArmWhere)->ArgName("threads")->Arg(4)->UseRealTime();
BENCHMARK(BM_RefWhere);

} // namespace
