// The fp32 convolution kernels over the channel-last primitive: 3x3 pad 1 and
// 1x1, 56 x 56 x 64 -> 64, and a residual stage's 1x1 stride-2 shortcut at
// two depths (56 x 56 x 64 -> 28 x 28 x 128 and 14 x 14 x 256 -> 7 x 7 x 512,
// the ResNet-style model's last); 1 and 4 threads, in GFLOP/s and share of
// the measured 128-bit FMA peak ("peak%"):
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

// A layer on a size x size x inC input, padded by k / 2.
struct Layer {
    int size, inC, k, stride, outC;
};

const Layer kLayers[] = {{56, 64, 3, 1, 64}, {56, 64, 1, 1, 64}, {56, 64, 1, 2, 128}, {14, 256, 1, 2, 512}};

int OutSize(const Layer& l) {
    const int pad = l.k / 2;
    return (l.size + 2 * pad - l.k) / l.stride + 1;
}

std::vector<float> Values(int64_t n, int modulus) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) v[size_t(i)] = float(i % modulus) * 0.01f - 0.3f;
    return v;
}

CPUTensor Filled(const std::vector<int>& dims, int modulus) {
    return bench::Filled(dims, StorageDataKindFloat32, modulus);
}

DnnOpConv2DParams ConvParams(const Layer& l) {
    const int pad = l.k / 2;
    const DnnOpFilter1DParams axis = {l.k, PaddingKindExplicit, pad, pad, l.stride, 1};
    return {{ActivationKindNone, 0.f, 0.f}, {axis, axis}, l.inC, l.outC, 1, 1};
}

// One Conv2D with kernel K alone registered under `layout`, compiled and run
// once so the workspace holds its tensors; RunKernel then runs its Execute.
template<typename K>
bool MakeConv(bench::CompiledOne& m, int layout, const Layer& l, int threads) {
    const bool nchw = layout == TensorLayoutKindNCHW;
    const int o = OutSize(l);
    const std::vector<int> in =
        nchw ? std::vector<int>{1, l.inC, l.size, l.size} : std::vector<int>{1, l.size, l.size, l.inC};
    const std::vector<int> out = nchw ? std::vector<int>{1, l.outC, o, o} : std::vector<int>{1, o, o, l.outC};
    return m.Make<K>(
        OperatorKindConv2D, {Filled(in, 97)}, {Filled({l.outC, l.inC, l.k, l.k}, 89), Filled({l.outC}, 83)},
        StorageDataKindFloat32, threads, [l](DnnOperator& op, DnnModel&) { op.params.Conv2DParams = ConvParams(l); },
        DnnPhyscLayout(layout, DeviceKindCPU, StorageDataKindFloat32), out);
}

double Flops(const Layer& l) {
    return 2.0 * OutSize(l) * OutSize(l) * l.inC * l.outC * l.k * l.k;
}

// Arguments: layer (kLayers), threads, what runs (0 primitive, 1 NHWC kernel,
// 2 NCHW kernel).
void BM_ChannelLastConv(benchmark::State& state) {
    const Layer& l = kLayers[state.range(0)];
    const int k = l.k, o = OutSize(l);
    const int threads = int(state.range(1));
    const int what = int(state.range(2));
    if (what == 0) {
        bench::BenchContexts contexts(threads);
        const std::vector<float> in = Values(int64_t(l.size) * l.size * l.inC, 97);
        // The held weight of the kernels: kh x kw x inputC x outputC.
        const std::vector<float> w = Values(int64_t(k) * k * l.inC * l.outC, 89);
        const std::vector<float> b = Values(l.outC, 83);
        std::vector<float> out(size_t(o) * o * l.outC);
        uarm::ArmCNNConv2D<float, 1> conv;
        const int pad = k / 2;
        if (!conv.Create(contexts.creation, uarm::ArmCNNConvAlgoAll, 1, l.size, l.size, l.inC, o, o, l.outC, k, k, pad,
                         pad, pad, pad, l.stride, l.stride, 1, 1, 1, w.data(), true, b.data(), 0, 0.f, 0.f, 0, nullptr,
                         1)) {
            state.SkipWithError("set-up failed");
            return;
        }
        state.SetLabel(std::string("primitive, ") + uarm::ArmCNNConv2DNSCAlgoName(conv.GetAlgorithm()));
        for (auto _ : state) {
            if (!conv.Execute(contexts.execution, 1, l.size, l.size, o, o, pad, pad, pad, pad, in.data(), out.data())) {
                state.SkipWithError("run failed");
                return;
            }
            benchmark::ClobberMemory();
        }
        bench::ReportFlops(state, Flops(l), threads);
        return;
    }
    bench::CompiledOne m;
    const bool made = what == 1 ? MakeConv<ArmNSC::KerConv2D>(m, TensorLayoutKindNHWC, l, threads)
                                : MakeConv<ArmNCS::KerConv2D>(m, TensorLayoutKindNCHW, l, threads);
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
    bench::ReportFlops(state, Flops(l), threads);
}

// One thread in the thread's CPU time (as the yardstick peak is measured),
// four threads in wall-clock time.
constexpr int kLayerCount = int(sizeof(kLayers) / sizeof(kLayers[0]));

void Args1(benchmark::internal::Benchmark* b) {
    b->ArgNames({"layer", "threads", "what"});
    for (int layer = 0; layer < kLayerCount; ++layer) {
        for (int what : {0, 1, 2}) b->Args({layer, 1, what});
    }
}
void Args4(benchmark::internal::Benchmark* b) {
    b->ArgNames({"layer", "threads", "what"});
    for (int layer = 0; layer < kLayerCount; ++layer) {
        for (int what : {0, 1, 2}) b->Args({layer, 4, what});
    }
    b->UseRealTime();
}

BENCHMARK(BM_ChannelLastConv)->Apply(Args1);
BENCHMARK(BM_ChannelLastConv)->Apply(Args4);

} // namespace
