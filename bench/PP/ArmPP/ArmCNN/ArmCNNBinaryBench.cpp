// fp32 broadcast binary on real layer shapes: the ARM front end at 1 and 2
// threads and the reference kernel, in bytes/s and as a share of memcpy
// moving the same traffic (a, b and out once each).

#include "../ArmPPBench.h"
#include "DNN/DnnOpParams.h"
#include "DNN/Reference/URefCnnBinary_a.h"
#include "Foundation/KvDevice.h"
#include "Foundation/KvParallel.h"
#include "Foundation/KvTensor.h"
#include "PP/ArmPP/ArmCNN/UArmCNNBinary.h"

#include <cstring>
#include <vector>

namespace {

using namespace kova;

struct BinaryBenchCase {
    const char* name;
    std::vector<int> a, b;
    int kind;
};

// Equal shapes form one row, which the kernels never split: one thread by
// design. The others reach the 5-D shape (per-channel scale), the repeated
// block (bias over tokens, attention mask over rows) and the one value.
const BinaryBenchCase kCases[] = {
    {"Add 1x64x112x112 + same", {1, 64, 112, 112}, {1, 64, 112, 112}, dnn::BinaryKindAdd},
    {"Mul 1x64x112x112 * same", {1, 64, 112, 112}, {1, 64, 112, 112}, dnn::BinaryKindMul},
    {"Mul 1x64x112x112 * 1x64x1x1", {1, 64, 112, 112}, {1, 64, 1, 1}, dnn::BinaryKindMul},
    {"Add 1x128x768 + 768", {1, 128, 768}, {768}, dnn::BinaryKindAdd},
    {"Add 1x12x128x128 + 1x1x1x128", {1, 12, 128, 128}, {1, 1, 1, 128}, dnn::BinaryKindAdd},
    {"Mul 1x64x112x112 * scalar", {1, 64, 112, 112}, {}, dnn::BinaryKindMul},
    {"Add 1x64x112x112 + scalar", {1, 64, 112, 112}, {}, dnn::BinaryKindAdd},
};

TensorShape ShapeOf(const std::vector<int>& v) {
    TensorShape s;
    for (int e : v) s.PushBack(e);
    return s;
}

std::vector<int> Broadcast(const std::vector<int>& a, const std::vector<int>& b) {
    const size_t r = a.size() > b.size() ? a.size() : b.size();
    std::vector<int> out(r);
    for (size_t j = 0; j < r; ++j) {
        const int ea = j + a.size() >= r ? a[j + a.size() - r] : 1;
        const int eb = j + b.size() >= r ? b[j + b.size() - r] : 1;
        out[j] = ea == 1 ? eb : ea;
    }
    return out;
}

struct Operands {
    CPUTensor a, b, out;
    int64_t traffic = 0;

    explicit Operands(const BinaryBenchCase& c) {
        auto& device = KvDevice::CPUDevice::DefaultDevice();
        a.Create(device, ShapeOf(c.a), StorageDataKindFloat32);
        b.Create(device, ShapeOf(c.b), StorageDataKindFloat32);
        out.Create(device, ShapeOf(Broadcast(c.a, c.b)), StorageDataKindFloat32);
        Fill(a, 0.25f);
        Fill(b, 1.5f);
        std::memset(out.Data(), 0, sizeof(float) * out.ElementCount());
        traffic = static_cast<int64_t>(sizeof(float)) * (a.ElementCount() + b.ElementCount() + out.ElementCount());
    }
    static void Fill(CPUTensor& t, float start) {
        float* p = static_cast<float*>(t.Data());
        for (int64_t i = 0; i < t.ElementCount(); ++i) p[i] = start + 0.001f * static_cast<float>(i % 977);
    }
};

// Arguments: case, threads.
void BM_ArmBinary(benchmark::State& state) {
    const BinaryBenchCase& c = kCases[state.range(0)];
    const int threads = static_cast<int>(state.range(1));
    state.SetLabel(c.name);
    Operands ops(c);
    bench::BenchContexts contexts(threads);
    uarm::ArmCNNBinaryBfr binary;
    binary.Create(contexts.creation, c.kind);
    for (auto _ : state) {
        const bool ok =
            binary.Execute(contexts.execution, StorageDataKindFloat32, static_cast<int>(c.a.size()), c.a.data(),
                           static_cast<int>(c.b.size()), c.b.data(), ops.a.Data(), ops.b.Data(), ops.out.Data());
        if (!ok) state.SkipWithError("the ARM front end refused the case");
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, static_cast<double>(ops.traffic));
}

void BM_RefBinary(benchmark::State& state) {
    const BinaryBenchCase& c = kCases[state.range(0)];
    state.SetLabel(c.name);
    Operands ops(c);
    uref::RefCnnBinary<0> ref;
    uref::RefCnnBinary<0>::Params params;
    params.binaryKind = c.kind;
    ref.Create(params);
    for (auto _ : state) {
        if (!ref.Execute(ops.out, ops.a, ops.b)) state.SkipWithError("the reference refused the case");
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, static_cast<double>(ops.traffic));
}

constexpr int kCaseCount = static_cast<int>(sizeof(kCases) / sizeof(kCases[0]));

// Single-threaded cases are timed in CPU time, as the frame's memcpy
// yardstick is; threaded ones in wall time.
void Cases(benchmark::internal::Benchmark* b, int threads) {
    b->ArgNames({"case", "threads"});
    for (int i = 0; i < kCaseCount; ++i) b->Args({i, threads});
    if (threads > 1) b->UseRealTime();
}

BENCHMARK(BM_ArmBinary)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 1); });
BENCHMARK(BM_ArmBinary)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 2); });
BENCHMARK(BM_RefBinary)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 1); });

} // namespace
