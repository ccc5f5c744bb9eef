// Broadcast binary on real layer shapes: the ARM front end at 1, 2 and 4
// threads and the reference kernel, in bytes/s and as a share of memcpy
// moving the same traffic (a, b and out once each). fp32 arithmetic, an fp32
// comparison writing u8 flags, u8 And, int32 and int8 arithmetic, and fp32
// Pow, which is compute-bound:
// BM_PowfLoop times the plain powf loop over the same elements as its
// yardstick. The fp16 cases run the half kernels (emulated lane by lane off
// arm64; their Pow groups are fp32 math between F16C conversions there), with
// BM_HalfPowfLoop, widening, powf and narrowing per element, as the yardstick
// of the fp16 Pow groups.

#include "../ArmPPBench.h"
#include "DNN/DnnOpParams.h"
#include "DNN/Reference/URefCnnBinary_a.h"
#include "Foundation/KvDevice.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvParallel.h"
#include "Foundation/KvTensor.h"
#include "PP/ArmPP/ArmCNN/UArmCNNBinary.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace kova;

struct BinaryBenchCase {
    const char* name;
    std::vector<int> a, b;
    int kind;
    EStorageDataKind dataKind = StorageDataKindFloat32;
    float bStart = 1.5f; // b's first value (the rest climb by 0.001)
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
    // Detection-head post-processing: scores against a threshold, mask And.
    {"Greater 1x25200x85 > scalar", {1, 25200, 85}, {}, dnn::BinaryKindGreater},
    {"And u8 1x25200 & 1x25200", {1, 25200}, {1, 25200}, dnn::BinaryKindAnd, StorageDataKindUInt8},
    // A per-channel exponent: the 5-D shape, b one value per row of 3,136.
    {"Pow 1x64x56x56 ^ 1x64x1x1", {1, 64, 56, 56}, {1, 64, 1, 1}, dnn::BinaryKindPow},
    // fp16: layer-norm steps over tokens, attention mask, channel scale.
    {"fp16 Sub 1x128x768 - 1x128x1", {1, 128, 768}, {1, 128, 1}, dnn::BinaryKindSub, StorageDataKindFloat16},
    {"fp16 Div 1x128x768 / 1x128x1", {1, 128, 768}, {1, 128, 1}, dnn::BinaryKindDiv, StorageDataKindFloat16},
    {"fp16 Pow 1x128x768 ^ 2", {1, 128, 768}, {}, dnn::BinaryKindPow, StorageDataKindFloat16, 2.0f},
    {"fp16 Pow 1x128x768 ^ 1x128x1", {1, 128, 768}, {1, 128, 1}, dnn::BinaryKindPow, StorageDataKindFloat16},
    {"fp16 Mul 1x128x768 * 768", {1, 128, 768}, {768}, dnn::BinaryKindMul, StorageDataKindFloat16},
    {"fp16 Add 1x128x768 + 768", {1, 128, 768}, {768}, dnn::BinaryKindAdd, StorageDataKindFloat16},
    {"fp16 Add 1x12x128x128 + 1x1x1x128",
     {1, 12, 128, 128},
     {1, 1, 1, 128},
     dnn::BinaryKindAdd,
     StorageDataKindFloat16},
    {"fp16 Mul 1x64x56x56 * 1x64x1x1", {1, 64, 56, 56}, {1, 64, 1, 1}, dnn::BinaryKindMul, StorageDataKindFloat16},
    // Integer arithmetic: an int32 tensor against one value and against a
    // channel-last bias of 64 (the repeated block), and two int8 tensors.
    {"Add s32 1x64x112x112 + scalar", {1, 64, 112, 112}, {}, dnn::BinaryKindAdd, StorageDataKindInt32},
    {"Max s32 1x64x112x112 max scalar", {1, 64, 112, 112}, {}, dnn::BinaryKindMax, StorageDataKindInt32},
    {"Add s32 1x112x112x64 + 64", {1, 112, 112, 64}, {64}, dnn::BinaryKindAdd, StorageDataKindInt32},
    {"Max s32 1x112x112x64 max 64", {1, 112, 112, 64}, {64}, dnn::BinaryKindMax, StorageDataKindInt32},
    {"Add s8 1x64x112x112 + same", {1, 64, 112, 112}, {1, 64, 112, 112}, dnn::BinaryKindAdd, StorageDataKindInt8},
};

constexpr int kPowCase = 9;
constexpr int kHalfPowCase = 13;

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

bool IsCompare(int kind) {
    return kind >= dnn::BinaryKindEqual && kind <= dnn::BinaryKindLessEqual;
}

struct Operands {
    CPUTensor a, b, out;
    int64_t traffic = 0;

    explicit Operands(const BinaryBenchCase& c) {
        auto& device = KvDevice::CPUDevice::DefaultDevice();
        const EStorageDataKind outKind = IsCompare(c.kind) ? StorageDataKindUInt8 : c.dataKind;
        a.Create(device, ShapeOf(c.a), c.dataKind);
        b.Create(device, ShapeOf(c.b), c.dataKind);
        out.Create(device, ShapeOf(Broadcast(c.a, c.b)), outKind);
        // Positive values: Pow's bases stay on its polynomial path.
        Fill(a, 0.25f);
        Fill(b, c.bStart);
        std::memset(out.Data(), 0, Bytes(out));
        traffic = Bytes(a) + Bytes(b) + Bytes(out);
    }
    static int64_t Bytes(const CPUTensor& t) {
        const EStorageDataKind kind = t.DataKind();
        const bool byte = kind == StorageDataKindUInt8 || kind == StorageDataKindInt8;
        return t.ElementCount() * (byte ? 1 : kind == StorageDataKindFloat16 ? 2 : 4);
    }
    static void Fill(CPUTensor& t, float start) {
        if (t.DataKind() == StorageDataKindUInt8 || t.DataKind() == StorageDataKindInt8) {
            uint8_t* p = static_cast<uint8_t*>(t.Data());
            for (int64_t i = 0; i < t.ElementCount(); ++i) p[i] = static_cast<uint8_t>(i * 7 + 1);
            return;
        }
        if (t.DataKind() == StorageDataKindFloat16) {
            KvFloat::Float16* p = static_cast<KvFloat::Float16*>(t.Data());
            for (int64_t i = 0; i < t.ElementCount(); ++i)
                p[i] = KvFloat::Float16(start + 0.001f * static_cast<float>(i % 977));
            return;
        }
        if (t.DataKind() == StorageDataKindInt32) {
            int32_t* p = static_cast<int32_t*>(t.Data());
            for (int64_t i = 0; i < t.ElementCount(); ++i) p[i] = static_cast<int32_t>(i % 977) - 400;
            return;
        }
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
    if (c.dataKind == StorageDataKindFloat16 && !bench::EnableHalfArithmetic(state, contexts.creation)) return;
    uarm::ArmCNNBinaryBfr binary;
    binary.Create(contexts.creation, c.kind);
    for (auto _ : state) {
        const bool ok =
            binary.Execute(contexts.execution, c.dataKind, static_cast<int>(c.a.size()), c.a.data(),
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

// The yardstick of Pow: powf element by element over the same operands,
// one thread.
void BM_PowfLoop(benchmark::State& state) {
    const BinaryBenchCase& c = kCases[kPowCase];
    state.SetLabel(c.name);
    Operands ops(c);
    const float* a = static_cast<const float*>(ops.a.Data());
    const float* b = static_cast<const float*>(ops.b.Data());
    float* out = static_cast<float*>(ops.out.Data());
    const int64_t rows = ops.b.ElementCount();
    const int64_t row = ops.a.ElementCount() / rows;
    for (auto _ : state) {
        for (int64_t r = 0; r < rows; ++r) {
            for (int64_t j = 0; j < row; ++j) out[r * row + j] = std::pow(a[r * row + j], b[r]);
        }
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, static_cast<double>(ops.traffic));
}
BENCHMARK(BM_PowfLoop);

// The fp16 Pow yardstick: each element widened, powf, narrowed.
void BM_HalfPowfLoop(benchmark::State& state) {
    const BinaryBenchCase& c = kCases[kHalfPowCase];
    state.SetLabel(c.name);
    Operands ops(c);
    const KvFloat::Float16* a = static_cast<const KvFloat::Float16*>(ops.a.Data());
    const KvFloat::Float16* b = static_cast<const KvFloat::Float16*>(ops.b.Data());
    KvFloat::Float16* out = static_cast<KvFloat::Float16*>(ops.out.Data());
    const int64_t rows = ops.b.ElementCount();
    const int64_t row = ops.a.ElementCount() / rows;
    for (auto _ : state) {
        for (int64_t r = 0; r < rows; ++r) {
            const float y = KvFloat::HalfBitsToFloat(b[r].Bits());
            for (int64_t j = 0; j < row; ++j) {
                out[r * row + j] = KvFloat::Float16(std::pow(KvFloat::HalfBitsToFloat(a[r * row + j].Bits()), y));
            }
        }
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, static_cast<double>(ops.traffic));
}
BENCHMARK(BM_HalfPowfLoop);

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
BENCHMARK(BM_ArmBinary)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 4); });
BENCHMARK(BM_RefBinary)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 1); });

} // namespace
