// Channel-blocked binary on real layer shapes: the ARM front end
// (ArmCNNBinaryLayout<4>) at 1, 2 and 4 threads, in bytes/s and as a share
// of memcpy moving the same traffic (a, b and out once each). NCHW4 fp32:
// residual adds of ResNet and MobileNetV2 layers and a squeeze-and-excitation
// channel scale; their NCHW8 fp16 twins (emulated lane by lane off arm64, so
// recorded only); and fp32 Pow by a per-channel exponent, compute-bound,
// whose yardstick BM_BlockedPowfLoop is the plain powf loop over the same
// elements.

#include "../ArmPPBench.h"
#include "DNN/DnnOpParams.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvStorageDataKind.h"
#include "PP/ArmPP/ArmCNN/UArmCNNBinary.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using namespace kova;

struct BlockedBenchCase {
    const char* name;
    int n, channelsA, channelsB, h, w;
    bool bSpatial; // b has the full H x W (else 1 x 1)
    int kind;
    EStorageDataKind dataKind;
};

const BlockedBenchCase kCases[] = {
    {"Add NCHW4 1x256x56x56 + same", 1, 256, 256, 56, 56, true, dnn::BinaryKindAdd, StorageDataKindFloat32},
    {"Add NCHW4 1x24x56x56 + same", 1, 24, 24, 56, 56, true, dnn::BinaryKindAdd, StorageDataKindFloat32},
    {"Mul NCHW4 1x72x28x28 * 1x72x1x1", 1, 72, 72, 28, 28, false, dnn::BinaryKindMul, StorageDataKindFloat32},
    {"Add NCHW8 fp16 1x256x56x56 + same", 1, 256, 256, 56, 56, true, dnn::BinaryKindAdd, StorageDataKindFloat16},
    {"Add NCHW8 fp16 1x24x56x56 + same", 1, 24, 24, 56, 56, true, dnn::BinaryKindAdd, StorageDataKindFloat16},
    {"Mul NCHW8 fp16 1x72x28x28 * 1x72x1x1", 1, 72, 72, 28, 28, false, dnn::BinaryKindMul, StorageDataKindFloat16},
    {"Pow NCHW4 1x64x56x56 ^ 1x64x1x1", 1, 64, 64, 56, 56, false, dnn::BinaryKindPow, StorageDataKindFloat32},
};
constexpr int kPowCase = 6;

struct BlockedOperands {
    std::vector<int> extentsA, extentsB;
    std::vector<uint8_t> a, b, out;
    int64_t traffic = 0;

    explicit BlockedOperands(const BlockedBenchCase& c) {
        const bool half = c.dataKind == StorageDataKindFloat16;
        const int B = half ? 8 : 4;
        const size_t bytes = half ? 2 : 4;
        const int cbA = (c.channelsA + B - 1) / B, cbB = (c.channelsB + B - 1) / B;
        extentsA = {c.n, cbA, c.h, c.w, B};
        extentsB = {c.n, cbB, c.bSpatial ? c.h : 1, c.bSpatial ? c.w : 1, B};
        const size_t countA = size_t(c.n) * cbA * c.h * c.w * B;
        const size_t countB = size_t(c.n) * cbB * extentsB[2] * extentsB[3] * B;
        a.resize(countA * bytes);
        b.resize(countB * bytes);
        out.assign(countA * bytes, 0);
        // Positive values: Pow's bases stay on its polynomial path.
        Fill(a, countA, half, 0.25f);
        Fill(b, countB, half, 1.5f);
        traffic = int64_t(a.size() + b.size() + out.size());
    }
    static void Fill(std::vector<uint8_t>& v, size_t count, bool half, float start) {
        for (size_t i = 0; i < count; ++i) {
            const float x = start + 0.001f * static_cast<float>(i % 977);
            if (half)
                reinterpret_cast<KvFloat::Float16*>(v.data())[i] = KvFloat::Float16(x);
            else
                reinterpret_cast<float*>(v.data())[i] = x;
        }
    }
};

// Arguments: case, threads.
void BM_ArmBinaryBlocked(benchmark::State& state) {
    const BlockedBenchCase& c = kCases[state.range(0)];
    const int threads = static_cast<int>(state.range(1));
    state.SetLabel(c.name);
    BlockedOperands ops(c);
    bench::BenchContexts contexts(threads);
    if (c.dataKind == StorageDataKindFloat16 && !bench::EnableHalfArithmetic(state, contexts.creation)) return;
    uarm::ArmCNNBinaryLayout<4> binary;
    binary.Create(contexts.creation, c.kind);
    for (auto _ : state) {
        const bool ok = binary.Execute(contexts.execution, c.dataKind, c.channelsA, c.channelsB, 5, ops.extentsA.data(),
                                       ops.extentsB.data(), ops.a.data(), ops.b.data(), ops.out.data());
        if (!ok) state.SkipWithError("the ARM front end refused the case");
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, static_cast<double>(ops.traffic));
}

// The yardstick of Pow: powf element by element over the same blocks, one
// thread, the exponent of each element's channel.
void BM_BlockedPowfLoop(benchmark::State& state) {
    const BlockedBenchCase& c = kCases[kPowCase];
    state.SetLabel(c.name);
    BlockedOperands ops(c);
    const float* a = reinterpret_cast<const float*>(ops.a.data());
    const float* b = reinterpret_cast<const float*>(ops.b.data());
    float* out = reinterpret_cast<float*>(ops.out.data());
    const int cb = ops.extentsA[1], hw = c.h * c.w;
    for (auto _ : state) {
        for (int k = 0; k < cb; ++k) {
            for (int p = 0; p < hw; ++p) {
                for (int l = 0; l < 4; ++l) {
                    const int64_t at = (int64_t(k) * hw + p) * 4 + l;
                    out[at] = std::pow(a[at], b[k * 4 + l]);
                }
            }
        }
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, static_cast<double>(ops.traffic));
}
BENCHMARK(BM_BlockedPowfLoop);

constexpr int kCaseCount = static_cast<int>(sizeof(kCases) / sizeof(kCases[0]));

// Single-threaded cases are timed in CPU time, as the frame's memcpy
// yardstick is; threaded ones in wall time.
void Cases(benchmark::internal::Benchmark* b, int threads) {
    b->ArgNames({"case", "threads"});
    for (int i = 0; i < kCaseCount; ++i) b->Args({i, threads});
    if (threads > 1) b->UseRealTime();
}

BENCHMARK(BM_ArmBinaryBlocked)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 1); });
BENCHMARK(BM_ArmBinaryBlocked)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 2); });
BENCHMARK(BM_ArmBinaryBlocked)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 4); });

} // namespace
