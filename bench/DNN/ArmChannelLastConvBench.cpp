// The fp32 convolution kernels over the channel-last primitive, at
// 56 x 56 x 64 -> 64 (3x3 pad 1 and 1x1), 1 and 4 threads, in GFLOP/s and
// share of the measured 128-bit FMA peak ("peak%"):
//   "primitive"     ArmCNNConv2D<float, 1> created and run directly on NHWC
//                   buffers: the yardstick of the NHWC kernel;
//   "NHWC kernel"   ArmNSC::KerConv2D's Execute on a compiled model's
//                   workspace: the goal is within 5 % of the primitive's share;
//   "NCHW kernel"   ArmNCS::KerConv2D (input turned channel-last, convolved,
//                   turned back, scratch from the workspace): the goal is
//                   within 1.3x of the NHWC kernel's time.
// One thread in CPU time, four in wall-clock time (the kernels spread their
// work over the threads).

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ArmKernelBench.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NCS/KerConvolution.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NSC/KerConvolution.h"

namespace {

using namespace kova;
using namespace kova::dnn;

constexpr int kSize = 56;
constexpr int kChannels = 64;

std::vector<float> Values(int64_t n, int modulus) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) v[size_t(i)] = float(i % modulus) * 0.01f - 0.3f;
    return v;
}

CPUTensor Filled(const std::vector<int>& dims, int modulus) {
    return bench::Filled(dims, StorageDataKindFloat32, modulus);
}

DnnOpConv2DParams ConvParams(int k) {
    const int pad = k / 2;
    const DnnOpFilter1DParams axis = {k, PaddingKindExplicit, pad, pad, 1, 1};
    return {{ActivationKindNone, 0.f, 0.f}, {axis, axis}, kChannels, kChannels, 1, 1};
}

// One Conv2D with kernel K alone registered under `layout`, compiled and run
// once so the workspace holds its tensors; RunKernel then runs its Execute.
template<typename K>
bool MakeConv(bench::CompiledOne& m, int layout, int k, int threads) {
    const std::vector<int> shape = layout == TensorLayoutKindNCHW ? std::vector<int>{1, kChannels, kSize, kSize}
                                                                  : std::vector<int>{1, kSize, kSize, kChannels};
    return m.Make<K>(
        OperatorKindConv2D, {Filled(shape, 97)}, {Filled({kChannels, kChannels, k, k}, 89), Filled({kChannels}, 83)},
        StorageDataKindFloat32, threads, [k](DnnOperator& op, DnnModel&) { op.params.Conv2DParams = ConvParams(k); },
        DnnPhyscLayout(layout, DeviceKindCPU, StorageDataKindFloat32), shape);
}

double Flops(int k) {
    return 2.0 * kSize * kSize * kChannels * kChannels * k * k;
}

// Arguments: kernel size, threads, what runs (0 primitive, 1 NHWC kernel, 2 NCHW kernel).
void BM_ChannelLastConv(benchmark::State& state) {
    const int k = int(state.range(0));
    const int threads = int(state.range(1));
    const int what = int(state.range(2));
    if (what == 0) {
        bench::BenchContexts contexts(threads);
        const std::vector<float> in = Values(int64_t(kSize) * kSize * kChannels, 97);
        // The held weight of the kernels: kh x kw x inputC x outputC.
        const std::vector<float> w = Values(int64_t(k) * k * kChannels * kChannels, 89);
        const std::vector<float> b = Values(kChannels, 83);
        std::vector<float> out(in.size());
        uarm::ArmCNNConv2D<float, 1> conv;
        const int pad = k / 2;
        if (!conv.Create(contexts.creation, uarm::ArmCNNConvAlgoAll, 1, kSize, kSize, kChannels, kSize, kSize,
                         kChannels, k, k, pad, pad, pad, pad, 1, 1, 1, 1, 1, w.data(), true, b.data(), 0, 0.f, 0.f, 0,
                         nullptr, 1)) {
            state.SkipWithError("set-up failed");
            return;
        }
        state.SetLabel(std::string("primitive, ") + uarm::ArmCNNConv2DNSCAlgoName(conv.GetAlgorithm()));
        for (auto _ : state) {
            if (!conv.Execute(contexts.execution, 1, kSize, kSize, kSize, kSize, pad, pad, pad, pad, in.data(),
                              out.data())) {
                state.SkipWithError("run failed");
                return;
            }
            benchmark::ClobberMemory();
        }
        bench::ReportFlops(state, Flops(k), threads);
        return;
    }
    bench::CompiledOne m;
    const bool made = what == 1 ? MakeConv<ArmNSC::KerConv2D>(m, TensorLayoutKindNHWC, k, threads)
                                : MakeConv<ArmNCS::KerConv2D>(m, TensorLayoutKindNCHW, k, threads);
    if (!made) {
        state.SkipWithError("set-up failed");
        return;
    }
    state.SetLabel(what == 1 ? "NHWC kernel" : "NCHW kernel");
    for (auto _ : state) {
        if (!m.RunKernel()) {
            state.SkipWithError("run failed");
            return;
        }
    }
    bench::ReportFlops(state, Flops(k), threads);
}

// One thread in the thread's CPU time (as the yardstick peak is measured),
// four threads in wall-clock time.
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

BENCHMARK(BM_ChannelLastConv)->Apply(Args1);
BENCHMARK(BM_ChannelLastConv)->Apply(Args4);

} // namespace
