// The int8 channel-last transposed convolution (NHWCc4) at 1 and 4 threads
// on three layers: a decoder's 4x4 stride-2 pad-1 64x64x64 -> 32, a UNet's
// 2x2 stride-2 128 -> 64 at 64x64, and a depthwise 3x3 stride-2 pad-1 with
// 128 channels at 40x40. Whole layers and the GEMM path's product report
// GOP/s (2 per multiply-add) as a share of the 128-bit FMA peak; the
// column-to-image stage, timed apart on the product's columns, reports
// bytes/s of its column reads plus output writes as a share of memcpy; the
// tests' scalar loop (exact int32 scatter) gives the speed-up of the
// primitive.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "../ArmPPBench.h"
#include "ArmCNNInt8BenchData.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DTransExplGEMM.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2DTrans.h"

namespace kova {
namespace {

// One square layer: input height and width `hw`, channels `ic` and `oc`, groups `g`, filter `k`,
// stride `s` and a `pad` used on all four sides.
struct Layer {
    const char* name;
    int hw, ic, oc, g, k, s, pad;
    // Transposed output side is s*(hw-1)+k-2*pad. For the decoder that is 2*63+4-2 = 128, for the
    // UNet layer 2*63+2 = 128, and for the depthwise layer 2*39+3-2 = 79.
    int Out() const { return s * (hw - 1) + k - 2 * pad; }
    int Icpg() const { return ic / g; }
    int Ocpg() const { return oc / g; }
};
const Layer kLayers[] = {
    {"decoder 4x4 s2 p1 64->32", 64, 64, 32, 1, 4, 2, 1},
    {"UNet 2x2 s2 128->64", 64, 128, 64, 1, 2, 2, 0},
    {"depthwise 3x3 s2 p1 C128", 40, 128, 128, 128, 3, 2, 1},
};

// Every input pixel meets k*k taps, each with Icpg input channels times oc outputs. For the
// decoder that is 4096*16*64*32 = 134,217,728; for the depthwise layer it is 1600*9*1*128 =
// 1,843,200.
double MacsOf(const Layer& l) {
    return double(l.hw) * l.hw * l.k * l.k * l.Icpg() * l.oc;
}

// Holds an NHWC int8 source of hw*hw*ic bytes and weights of k*k*Icpg*oc bytes. It also holds a
// bias of 0.25 and a scale of 0.01 for every output channel.
struct Operands {
    std::vector<int8_t> src, weights;
    std::vector<float> bias;
    std::vector<uarm::ArmPPSymmQuantParam> scales;
    explicit Operands(const Layer& l)
        : src(bench::ArmCNNRandomBytes(size_t(l.hw) * l.hw * l.ic, 1, -128)),
          weights(bench::ArmCNNRandomBytes(size_t(l.k) * l.k * l.Icpg() * l.oc, 2, -127)), bias(size_t(l.oc), 0.25f),
          scales(size_t(l.oc), {0.01f}) {}
};

// Both benchmarks go through this one call, so the stage benchmark inspects the same configuration
// that the whole-layer benchmark times. It uses batch 1, equal pads on all sides, stride s on both
// axes, dilation 1 and g groups.
bool Create(uarm::ArmCNNConv2DTrans<signed char, 2>& conv, bench::BenchContexts& ctx, const Layer& l,
            const Operands& o) {
    const int out = l.Out();
    return conv.Create(ctx.creation, 1, l.hw, l.hw, l.ic, out, out, l.oc, l.k, l.k, l.pad, l.pad, l.pad, l.pad, l.s,
                       l.s, 1, 1, l.g, o.weights.data(), true, o.bias.data(), {8, false}, {0.05f, 3}, {8, false},
                       {0.5f, -2}, {8, true}, o.scales.data());
}

// Arguments: layer, threads.
void TransInt8(benchmark::State& state) {
    // `range(0)` indexes `kLayers`, and the registrations below keep it within 0..2.
    const Layer& l = kLayers[state.range(0)];
    const int threads = int(state.range(1));
    bench::BenchContexts ctx(threads);
    const Operands o(l);
    uarm::ArmCNNConv2DTrans<signed char, 2> conv;
    // A refused layer is skipped, so `Execute` never runs on an object that was not created.
    if (!Create(conv, ctx, l, o)) {
        state.SkipWithError("Create refused the layer");
        return;
    }
    const int out = l.Out();
    // The int8 NHWC output; for the decoder it is 128*128*32 = 524,288 bytes.
    std::vector<int8_t> dst(size_t(out) * out * l.oc);
    for (auto _ : state) {
        conv.Execute(ctx.execution, 1, l.hw, l.hw, out, out, l.pad, l.pad, l.pad, l.pad, o.src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(l.name);
    bench::ReportFlops(state, 2.0 * MacsOf(l), threads);
}

// The GEMM path's two stages apart. Arguments: layer (GEMM layers only),
// stage (0 product, 1 column-to-image), threads.
void TransInt8Stage(benchmark::State& state) {
    const Layer& l = kLayers[state.range(0)];
    const int stage = int(state.range(1));
    const int threads = int(state.range(2));
    bench::BenchContexts ctx(threads);
    const Operands o(l);
    uarm::ArmCNNConv2DTrans<signed char, 2> conv;
    if (!Create(conv, ctx, l, o)) {
        state.SkipWithError("Create refused the layer");
        return;
    }
    // Only the explicit-GEMM NSCc4 implementation exposes separate product and column-to-image
    // stages. Any other implementation gives null, and the run is skipped.
    const auto* impl = dynamic_cast<const uarm::s8::ImplArmCNNConv2DTrans_ExplGEMM_NSCc4*>(conv.GetImplementation());
    if (impl == nullptr) {
        state.SkipWithError("not the GEMM path");
        return;
    }
    // `M` is the number of input pixels, which is the number of rows of the product (4096 for both
    // GEMM layers). `ldc` is the implementation's row stride for the int32 columns.
    const int out = l.Out(), M = l.hw * l.hw, ldc = impl->GetLdc();
    std::vector<int32_t> columns(size_t(M) * ldc);
    std::vector<int8_t> dst(size_t(out) * out * l.oc);
    const auto& gemm = impl->GetGemms()[0];
    const auto& col2im = impl->GetCol2Ims()[0];
    // This product runs once before timing, so a column-to-image run (stage 1) reads columns the
    // GEMM actually produced rather than zeros.
    gemm.Execute(ctx.execution, M, reinterpret_cast<const signed char*>(o.src.data()), l.ic, columns.data(), ldc);
    for (auto _ : state) {
        if (stage == 0)
            gemm.Execute(ctx.execution, M, reinterpret_cast<const signed char*>(o.src.data()), l.ic, columns.data(),
                         ldc);
        else
            col2im.Execute(ctx.execution, 1, l.hw, l.hw, out, out, l.pad, l.pad, l.pad, l.pad, columns.data(),
                           dst.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(l.name);
    if (stage == 0) {
        bench::ReportFlops(state, 2.0 * MacsOf(l), threads);
    } else {
        // Column reads are counted as M*k*k rows of padded per-group output channels at 4 bytes
        // per int32. The output writes add out*out*oc int8 bytes, which is 524,288 for the
        // decoder.
        const double columnBytes = double(M) * l.k * l.k * impl->GetPaddedOcpg() * 4.0;
        bench::ReportTraffic(state, columnBytes + double(out) * out * l.oc);
    }
}

// The tests' scalar loop: exact int32 scatter of input x weight.
void ScalarReference(benchmark::State& state) {
    const Layer& l = kLayers[state.range(0)];
    const Operands o(l);
    const int out = l.Out(), icpg = l.Icpg(), ocpg = l.Ocpg();
    std::vector<int32_t> acc(size_t(out) * out * l.oc);
    for (auto _ : state) {
        // The scatter only adds into `acc`, so it is zeroed on every iteration.
        std::fill(acc.begin(), acc.end(), 0);
        for (int y = 0; y < l.hw; ++y)
            for (int x = 0; x < l.hw; ++x)
                for (int ky = 0; ky < l.k; ++ky)
                    for (int kx = 0; kx < l.k; ++kx) {
                        // Input pixel y with tap ky lands on output row s*y+ky-pad. In the
                        // decoder, y=0 with ky=0 gives -1 and is skipped, while ky=1 gives row 0.
                        const int oy = l.s * y + ky - l.pad, ox = l.s * x + kx - l.pad;
                        if (oy < 0 || oy >= out || ox < 0 || ox >= out) continue;
                        const int8_t* in = o.src.data() + (size_t(y) * l.hw + x) * l.ic;
                        int32_t* a = acc.data() + (size_t(oy) * out + ox) * l.oc;
                        for (int oc = 0; oc < l.oc; ++oc) {
                            // `gi` is the group of output channel `oc`. In the depthwise layer
                            // ocpg is 1, so gi equals oc and each output reads only its own input
                            // channel.
                            const int gi = oc / ocpg;
                            // Weights are laid out as [ky][kx][icg][oc]. Each input byte has 3
                            // subtracted before the exact int32 product.
                            for (int icg = 0; icg < icpg; ++icg)
                                a[oc] += (in[gi * icpg + icg] - 3) *
                                         o.weights[((size_t(ky) * l.k + kx) * icpg + icg) * l.oc + oc];
                        }
                    }
        benchmark::ClobberMemory();
    }
    state.SetLabel(l.name);
    bench::ReportFlops(state, 2.0 * MacsOf(l), 1);
}

void Layers(benchmark::internal::Benchmark* b) {
    b->ArgNames({"layer", "threads"});
    // Each of the three layers runs at 1 and 4 threads, six runs in all. Real time makes the
    // 4-thread runs count wall time.
    for (int threads : {1, 4})
        for (int layer = 0; layer < 3; ++layer) b->Args({layer, threads});
    b->UseRealTime();
}

void Stages(benchmark::internal::Benchmark* b) {
    // Layer indices stop at 2, so the depthwise layer is never split into stages. Each GEMM layer
    // runs both stages at 1 and 4 threads, eight runs in all.
    b->ArgNames({"layer", "stage", "threads"});
    for (int threads : {1, 4})
        for (int layer = 0; layer < 2; ++layer)
            for (int stage = 0; stage < 2; ++stage) b->Args({layer, stage, threads});
    b->UseRealTime();
}

BENCHMARK(TransInt8)->Apply(Layers);
BENCHMARK(TransInt8Stage)->Apply(Stages);
// Only the decoder and the depthwise layer run here, each for a single iteration.
BENCHMARK(ScalarReference)->ArgName("layer")->Arg(0)->Arg(2)->Iterations(1);

} // namespace
} // namespace kova
