// The ARM matrix-product kernels, each run as the kernel loop runs it (the
// kernel's Execute on a compiled model's workspace), at 1 and 4 threads,
// reported as GFLOP/s and share of the measured 128-bit FMA peak:
//   MatMul (1,128,768) x constant (768,768), beside the fp32 GEMM front end
//     called directly at the same shape ("front end" rows): the goal is the
//     kernel within 10 % of the front end's share;
//   FullyConnected 1x1024 -> 1000 and 64x1024 -> 1000;
//   attention-style MatMul (8,128,64) x run-time (8,64,128): the GEMMs are
//     made again from B at every run; "recreate%" is the share of a run spent
//     making them (their creation timed alone, as the kernel spreads it over
//     the threads), the goal under 10 %.
// Wall-clock times: the kernels spread their work over threads.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ArmKernelBench.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/KerFullCon.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/KerMatMul.h"

namespace {

using namespace kova;
using namespace kova::dnn;

std::vector<float> Values(int64_t n, int modulus) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) v[size_t(i)] = float(i % modulus) * 0.01f - 0.3f;
    return v;
}

using bench::CompiledOne;

CPUTensor Filled(const std::vector<int>& dims, int modulus) {
    return bench::Filled(dims, StorageDataKindFloat32, modulus);
}

// An fp32 operator with kernel K alone registered; RunKernel then runs what
// the kernel loop runs for it (Reshape when shapes changed, which they do not
// here, and Execute).
template<typename K>
bool MakeFloat(CompiledOne& m, int kind, const std::vector<CPUTensor>& values, const std::vector<CPUTensor>& weights,
               int threads, const std::function<void(DnnOperator&)>& params) {
    return m.Make<K>(kind, values, weights, StorageDataKindFloat32, threads,
                     [&](DnnOperator& op, DnnModel&) { params(op); });
}

void RunLoop(benchmark::State& state, CompiledOne& m, double flops, int threads) {
    for (auto _ : state) {
        if (!m.RunKernel()) {
            state.SkipWithError("run failed");
            return;
        }
    }
    bench::ReportFlops(state, flops, threads);
}

// Arguments: threads, 0 kernel / 1 front end.
void BM_MatMulConstantB(benchmark::State& state) {
    const int threads = int(state.range(0));
    const int M = 128, K = 768, N = 768;
    const double flops = 2.0 * M * N * K;
    if (state.range(1) != 0) {
        state.SetLabel("front end");
        bench::BenchContexts contexts(threads);
        const std::vector<float> a = Values(int64_t(M) * K, 97), b = Values(int64_t(K) * N, 89);
        std::vector<float> c(size_t(M) * N);
        uarm::ArmBLASGEMM<float, float> gemm;
        bool copied = false;
        if (!gemm.Create(contexts.creation, M, N, K, false, false, b.data(), N, copied, false, nullptr, 0, 0.f, 0.f, 0,
                         nullptr, 1)) {
            state.SkipWithError("set-up failed");
            return;
        }
        for (auto _ : state) {
            gemm.Execute(contexts.execution, M, a.data(), K, c.data(), N);
            benchmark::ClobberMemory();
        }
        bench::ReportFlops(state, flops, threads);
        return;
    }
    state.SetLabel("kernel");
    CompiledOne m;
    if (!MakeFloat<ArmB::KerMatMul<float>>(m, OperatorKindMatMul, {Filled({1, M, K}, 97)}, {Filled({K, N}, 89)},
                                           threads, [](DnnOperator& op) {
                                               op.params.MatMulParams = {{0, 0.f, 0.f}, 1, 0};
                                           })) {
        state.SkipWithError("set-up failed");
        return;
    }
    RunLoop(state, m, flops, threads);
}

// Arguments: rows, threads.
void BM_FullyConnected(benchmark::State& state) {
    const int rows = int(state.range(0));
    const int threads = int(state.range(1));
    const int K = 1024, N = 1000;
    CompiledOne m;
    if (!MakeFloat<ArmB::KerFullCon<float>>(m, OperatorKindFullyConnected, {Filled({rows, K}, 97)},
                                            {Filled({K, N}, 89), Filled({N}, 83)}, threads, [=](DnnOperator& op) {
                                                op.params.FullyConnectedParams = {{0, 0.f, 0.f}, K, N, -1, 1};
                                            })) {
        state.SkipWithError("set-up failed");
        return;
    }
    RunLoop(state, m, 2.0 * rows * N * K, threads);
}

// Arguments: threads.
void BM_AttentionRunTimeB(benchmark::State& state) {
    const int threads = int(state.range(0));
    const int batch = 8, M = 128, K = 64, N = 128;
    CompiledOne m;
    if (!MakeFloat<ArmB::KerMatMul<float>>(m, OperatorKindMatMul,
                                           {Filled({batch, M, K}, 97), Filled({batch, K, N}, 89)}, {}, threads,
                                           [](DnnOperator& op) {
                                               op.params.MatMulParams = {{0, 0.f, 0.f}, 1, 1};
                                           })) {
        state.SkipWithError("set-up failed");
        return;
    }
    // What a run spends making its GEMMs: the same creations on one thread,
    // divided over the threads the kernel spreads them on.
    bench::BenchContexts contexts(threads);
    const std::vector<uarm::CreationContext> single = contexts.creation.AsSingleThreadedContexts();
    const std::vector<float> b = Values(int64_t(batch) * K * N, 89);
    std::vector<uarm::ArmBLASGEMM<float, float>> gemms(batch);
    const double create =
        bench::detail::BestSeconds(5,
                                   [&] {
                                       uarm::CreationContext context = single[0];
                                       for (int j = 0; j < batch; ++j) {
                                           bool copied = false;
                                           gemms[size_t(j)].Create(context, M, N, K, false, false,
                                                                   b.data() + size_t(j) * K * N, N, copied, false,
                                                                   nullptr, 0, 0.f, 0.f, 0, nullptr, 1);
                                       }
                                   }) /
        double(std::min(threads, batch));
    const auto wall = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    double best = 1e30;
    for (int r = 0; r < 5; ++r) {
        const double t0 = wall();
        m.RunKernel();
        best = std::min(best, wall() - t0);
    }
    RunLoop(state, m, 2.0 * batch * M * N * K, threads);
    state.counters["recreate%"] = create / best * 100.0;
}

BENCHMARK(BM_MatMulConstantB)->ArgsProduct({{1, 4}, {0, 1}})->UseRealTime()->MinTime(0.3);
BENCHMARK(BM_FullyConnected)->ArgsProduct({{1, 64}, {1, 4}})->UseRealTime()->MinTime(0.3);
BENCHMARK(BM_AttentionRunTimeB)->Arg(1)->Arg(4)->UseRealTime()->MinTime(0.3);

} // namespace
