// Every convolution of two models through the fp32 channel-blocked front end,
// with random weights: MobileNet-V2 at 224x224 and a U-Net-style text
// detector at 640x640 (layer tables below).
//
//  - Chosen/<model>/<layer>: the implementation the decision list picks on
//    this machine's configuration (named in the label), GFLOP/s and the share
//    of the measured 128-bit FMA peak (Winograd in effective terms: the
//    direct convolution's 2 * k^2 * icpg * outC * outH * outW);
//  - Forced/<model>/<layer>/<algorithm>: every other implementation that can
//    run the layer, created with CreateWith, beside it;
//  - Model/<model>: every layer (times its repeat count) in sequence, the
//    whole set's rate;
//  - ScalarModel/MobileNetV2: the tests' scalar loop (one fused multiply-add
//    chain per output over the plain layout) over the same set, once.
// Each at 1 and 4 threads (the scalar loop at 1), after one untimed run that
// grows the scratch arenas. Multi-threaded runs report wall time and their
// peak share against threads times the one-core peak.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../ArmPPBench.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NCScBf.h"

namespace kova {
namespace {

using Algorithm = uarm::ArmCNNConv2DAlgorithm_NCScB;
using FrontEnd = uarm::ArmCNNConv2D<float, 4>;

struct ConvLayer {
    const char* name;
    int count; // how often the model runs this shape
    int inC, outC, groups, H, W, k, s, pad;
    int ib; // input block: 4, or the channels of a narrow first layer

    int OutH() const { return (H + 2 * pad - k) / s + 1; }
    int OutW() const { return (W + 2 * pad - k) / s + 1; }
    double Flops() const { return 2.0 * k * k * (inC / groups) * double(outC) * OutH() * OutW(); }
};

// MobileNet-V2 (width 1.0) at 224x224: the first convolution, then the
// inverted residual blocks (1x1 expansion, 3x3 depthwise, 1x1 projection),
// then the last 1x1.
const ConvLayer kMobileNetV2[] = {
    {"conv0 3x3s2 3->32 224", 1, 3, 32, 1, 224, 224, 3, 2, 1, 3},
    {"dw 3x3 32 112", 1, 32, 32, 32, 112, 112, 3, 1, 1, 4},
    {"pw 32->16 112", 1, 32, 16, 1, 112, 112, 1, 1, 0, 4},
    {"pw 16->96 112", 1, 16, 96, 1, 112, 112, 1, 1, 0, 4},
    {"dw 3x3s2 96 112", 1, 96, 96, 96, 112, 112, 3, 2, 1, 4},
    {"pw 96->24 56", 1, 96, 24, 1, 56, 56, 1, 1, 0, 4},
    {"pw 24->144 56", 2, 24, 144, 1, 56, 56, 1, 1, 0, 4},
    {"dw 3x3 144 56", 1, 144, 144, 144, 56, 56, 3, 1, 1, 4},
    {"pw 144->24 56", 1, 144, 24, 1, 56, 56, 1, 1, 0, 4},
    {"dw 3x3s2 144 56", 1, 144, 144, 144, 56, 56, 3, 2, 1, 4},
    {"pw 144->32 28", 1, 144, 32, 1, 28, 28, 1, 1, 0, 4},
    {"pw 32->192 28", 3, 32, 192, 1, 28, 28, 1, 1, 0, 4},
    {"dw 3x3 192 28", 2, 192, 192, 192, 28, 28, 3, 1, 1, 4},
    {"pw 192->32 28", 2, 192, 32, 1, 28, 28, 1, 1, 0, 4},
    {"dw 3x3s2 192 28", 1, 192, 192, 192, 28, 28, 3, 2, 1, 4},
    {"pw 192->64 14", 1, 192, 64, 1, 14, 14, 1, 1, 0, 4},
    {"pw 64->384 14", 4, 64, 384, 1, 14, 14, 1, 1, 0, 4},
    {"dw 3x3 384 14", 4, 384, 384, 384, 14, 14, 3, 1, 1, 4},
    {"pw 384->64 14", 3, 384, 64, 1, 14, 14, 1, 1, 0, 4},
    {"pw 384->96 14", 1, 384, 96, 1, 14, 14, 1, 1, 0, 4},
    {"pw 96->576 14", 3, 96, 576, 1, 14, 14, 1, 1, 0, 4},
    {"dw 3x3 576 14", 2, 576, 576, 576, 14, 14, 3, 1, 1, 4},
    {"pw 576->96 14", 2, 576, 96, 1, 14, 14, 1, 1, 0, 4},
    {"dw 3x3s2 576 14", 1, 576, 576, 576, 14, 14, 3, 2, 1, 4},
    {"pw 576->160 7", 1, 576, 160, 1, 7, 7, 1, 1, 0, 4},
    {"pw 160->960 7", 3, 160, 960, 1, 7, 7, 1, 1, 0, 4},
    {"dw 3x3 960 7", 3, 960, 960, 960, 7, 7, 3, 1, 1, 4},
    {"pw 960->160 7", 2, 960, 160, 1, 7, 7, 1, 1, 0, 4},
    {"pw 960->320 7", 1, 960, 320, 1, 7, 7, 1, 1, 0, 4},
    {"pw 320->1280 7", 1, 320, 1280, 1, 7, 7, 1, 1, 0, 4},
};

// A U-Net-style text detector at 640x640: an encoder of 3x3 pairs halving
// the size with stride-2 convolutions (16 to 256 channels), a decoder that
// joins each upsampled level with the skip connection (a 1x1 over the
// concatenation, then a 3x3), and a 1x1 head of two maps (text, border).
const ConvLayer kTextDetector[] = {
    {"enc0a 3x3 3->16 640", 1, 3, 16, 1, 640, 640, 3, 1, 1, 3},
    {"enc0b 3x3 16->16 640", 1, 16, 16, 1, 640, 640, 3, 1, 1, 4},
    {"down1 3x3s2 16->32 640", 1, 16, 32, 1, 640, 640, 3, 2, 1, 4},
    {"enc1 3x3 32->32 320", 1, 32, 32, 1, 320, 320, 3, 1, 1, 4},
    {"down2 3x3s2 32->64 320", 1, 32, 64, 1, 320, 320, 3, 2, 1, 4},
    {"enc2 3x3 64->64 160", 1, 64, 64, 1, 160, 160, 3, 1, 1, 4},
    {"down3 3x3s2 64->128 160", 1, 64, 128, 1, 160, 160, 3, 2, 1, 4},
    {"enc3 3x3 128->128 80", 1, 128, 128, 1, 80, 80, 3, 1, 1, 4},
    {"down4 3x3s2 128->256 80", 1, 128, 256, 1, 80, 80, 3, 2, 1, 4},
    {"enc4 3x3 256->256 40", 1, 256, 256, 1, 40, 40, 3, 1, 1, 4},
    {"join3 1x1 384->128 80", 1, 384, 128, 1, 80, 80, 1, 1, 0, 4},
    {"dec3 3x3 128->128 80", 1, 128, 128, 1, 80, 80, 3, 1, 1, 4},
    {"join2 1x1 192->64 160", 1, 192, 64, 1, 160, 160, 1, 1, 0, 4},
    {"dec2 3x3 64->64 160", 1, 64, 64, 1, 160, 160, 3, 1, 1, 4},
    {"join1 1x1 96->32 320", 1, 96, 32, 1, 320, 320, 1, 1, 0, 4},
    {"dec1 3x3 32->32 320", 1, 32, 32, 1, 320, 320, 3, 1, 1, 4},
    {"join0 1x1 48->16 640", 1, 48, 16, 1, 640, 640, 1, 1, 0, 4},
    {"dec0 3x3 16->16 640", 1, 16, 16, 1, 640, 640, 3, 1, 1, 4},
    {"head 1x1 16->2 640", 1, 16, 2, 1, 640, 640, 1, 1, 0, 4},
};

struct Model {
    const char* name;
    const ConvLayer* layers;
    int count;
};
const Model kModels[] = {
    {"MobileNetV2", kMobileNetV2, int(sizeof(kMobileNetV2) / sizeof(kMobileNetV2[0]))},
    {"TextDetector", kTextDetector, int(sizeof(kTextDetector) / sizeof(kTextDetector[0]))},
};

std::vector<float> RandomData(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

uarm::ArmCNNConv2DGeometry_NCScB GeometryOf(const ConvLayer& l) {
    uarm::ArmCNNConv2DGeometry_NCScB g;
    g.N = 1, g.inH = l.H, g.inW = l.W, g.inC = l.inC, g.ib = l.ib, g.outH = l.OutH(), g.outW = l.OutW();
    g.outC = l.outC, g.ob = 4, g.kh = g.kw = l.k, g.padT = g.padB = g.padL = g.padR = l.pad;
    g.sh = g.sw = l.s, g.dh = g.dw = 1, g.groups = l.groups;
    return g;
}

// One layer's data and front end, created by the decision list (None) or
// with a forced algorithm; ReLU fused.
struct PreparedLayer {
    ConvLayer layer;
    std::vector<float> weights, bias, src, dst;
    FrontEnd conv;

    bool Create(uarm::CreationContext& ctx, Algorithm forced) {
        const ConvLayer& l = layer;
        weights = RandomData(size_t(l.k) * l.k * (l.inC / l.groups) * l.outC, 1);
        bias = RandomData(size_t(l.outC), 2);
        src = RandomData(size_t((l.inC + l.ib - 1) / l.ib) * l.ib * l.H * l.W, 3);
        dst.assign(size_t((l.outC + 3) / 4) * 4 * l.OutH() * l.OutW(), 0.f);
        const auto g = GeometryOf(l);
        if (forced == Algorithm::None)
            return conv.Create(ctx, static_cast<uarm::EArmCNNConvAlgoFlagBits>(0xFFFF), 1, g.inH, g.inW, g.inC, g.ib,
                               g.outH, g.outW, g.outC, g.ob, g.kh, g.kw, g.padT, g.padB, g.padL, g.padR, g.sh, g.sw,
                               g.dh, g.dw, g.groups, weights.data(), true, bias.data(), 10, 0.f, 0.f, 0, nullptr, 1);
        return conv.CreateWith(forced, ctx, 1, g.inH, g.inW, g.inC, g.ib, g.outH, g.outW, g.outC, g.ob, g.kh, g.kw,
                               g.padT, g.padB, g.padL, g.padR, g.sh, g.sw, g.dh, g.dw, g.groups, weights.data(), true,
                               bias.data(), 10, 0.f, 0.f, 0, nullptr, 1);
    }
    bool Run(uarm::ExecutionContext& ctx) {
        const ConvLayer& l = layer;
        return conv.Execute(ctx, 1, l.H, l.W, l.OutH(), l.OutW(), l.pad, l.pad, l.pad, l.pad, src.data(), dst.data());
    }
};

void RunLayer(benchmark::State& state, ConvLayer layer, Algorithm forced, int threads) {
    bench::BenchContexts contexts(threads);
    PreparedLayer p{layer, {}, {}, {}, {}, {}};
    if (!p.Create(contexts.creation, forced)) {
        state.SkipWithError("Create failed");
        return;
    }
    state.SetLabel(std::string(layer.name) + ": " + uarm::ArmCNNConv2DAlgorithmName(p.conv.ChosenAlgorithm()));
    // Warm-up: the first run grows the scratch arenas and touches their pages.
    if (!p.Run(contexts.execution)) {
        state.SkipWithError("Execute failed");
        return;
    }
    for (auto _ : state) {
        if (!p.Run(contexts.execution)) {
            state.SkipWithError("Execute failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, layer.Flops(), threads);
}

void RunModel(benchmark::State& state, const Model& model, int threads) {
    bench::BenchContexts contexts(threads);
    std::vector<std::unique_ptr<PreparedLayer>> layers;
    double flops = 0;
    for (int i = 0; i < model.count; ++i) {
        layers.emplace_back(new PreparedLayer{model.layers[i], {}, {}, {}, {}, {}});
        if (!layers.back()->Create(contexts.creation, Algorithm::None)) {
            state.SkipWithError("Create failed");
            return;
        }
        flops += model.layers[i].Flops() * model.layers[i].count;
    }
    for (auto& p : layers) p->Run(contexts.execution); // warm-up, as in RunLayer
    for (auto _ : state) {
        for (auto& p : layers)
            for (int r = 0; r < p->layer.count; ++r) p->Run(contexts.execution);
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, flops, threads);
}

// The scalar loop of the tests over the plain (NCHW) layout: per output the
// bias, then one std::fma per tap and input channel of its group, then ReLU.
void ScalarConv(const ConvLayer& l, const float* w, const float* b, const float* x, float* y) {
    const int icpg = l.inC / l.groups, ocpg = l.outC / l.groups, oh = l.OutH(), ow = l.OutW();
    for (int oc = 0; oc < l.outC; ++oc) {
        const int g = oc / ocpg;
        for (int oy = 0; oy < oh; ++oy)
            for (int ox = 0; ox < ow; ++ox) {
                float acc = b[oc];
                for (int ic = 0; ic < icpg; ++ic)
                    for (int r = 0; r < l.k; ++r)
                        for (int s = 0; s < l.k; ++s) {
                            const int iy = oy * l.s - l.pad + r, ix = ox * l.s - l.pad + s;
                            if (iy < 0 || iy >= l.H || ix < 0 || ix >= l.W) continue;
                            acc = std::fma(w[(size_t(r * l.k + s) * icpg + ic) * l.outC + oc],
                                           x[(size_t(g * icpg + ic) * l.H + iy) * l.W + ix], acc);
                        }
                y[(size_t(oc) * oh + oy) * ow + ox] = std::max(acc, 0.f);
            }
    }
}

void RunScalarModel(benchmark::State& state, const Model& model) {
    struct Plain {
        std::vector<float> w, b, x, y;
    };
    std::vector<Plain> data;
    double flops = 0;
    for (int i = 0; i < model.count; ++i) {
        const ConvLayer& l = model.layers[i];
        data.push_back({RandomData(size_t(l.k) * l.k * (l.inC / l.groups) * l.outC, 1), RandomData(size_t(l.outC), 2),
                        RandomData(size_t(l.inC) * l.H * l.W, 3),
                        std::vector<float>(size_t(l.outC) * l.OutH() * l.OutW())});
        flops += l.Flops() * l.count;
    }
    for (auto _ : state) {
        for (int i = 0; i < model.count; ++i)
            for (int r = 0; r < model.layers[i].count; ++r)
                ScalarConv(model.layers[i], data[i].w.data(), data[i].b.data(), data[i].x.data(), data[i].y.data());
        benchmark::ClobberMemory();
    }
    bench::ReportFlops(state, flops, 1);
}

const Algorithm kAlgorithms[] = {Algorithm::Dw1D,          Algorithm::Dw2D,     Algorithm::ImplGEMM1x1,
                                 Algorithm::ExplGEMMCBlas, Algorithm::Winograd, Algorithm::ImplGEMMKxK,
                                 Algorithm::ExplGEMMKxK};

int RegisterAll() {
    // The decision list reads only the feature bits of the configuration.
    uarm::DeviceConfiguration device;
    device.mCpuFeatures = static_cast<uint32_t>(uarm::GetCPUFeatures());
    for (int threads : {1, 4}) {
        const std::string suffix = "/threads:" + std::to_string(threads);
        for (const Model& model : kModels) {
            for (int i = 0; i < model.count; ++i) {
                const ConvLayer l = model.layers[i];
                const auto g = GeometryOf(l);
                const Algorithm chosen =
                    FrontEnd::Choose(device, static_cast<uarm::EArmCNNConvAlgoFlagBits>(0xFFFF), g);
                auto* b = benchmark::RegisterBenchmark(
                    (std::string("Chosen/") + model.name + "/" + l.name + suffix).c_str(),
                    [l, threads](benchmark::State& s) { RunLayer(s, l, Algorithm::None, threads); });
                if (threads > 1) b->UseRealTime();
                for (Algorithm a : kAlgorithms) {
                    if (a == chosen || !FrontEnd::CanRun(a, g)) continue;
                    auto* f = benchmark::RegisterBenchmark(
                        (std::string("Forced/") + model.name + "/" + l.name + "/" + uarm::ArmCNNConv2DAlgorithmName(a) +
                         suffix)
                            .c_str(),
                        [l, a, threads](benchmark::State& s) { RunLayer(s, l, a, threads); });
                    if (threads > 1) f->UseRealTime();
                }
            }
            auto* m = benchmark::RegisterBenchmark((std::string("Model/") + model.name + suffix).c_str(),
                                                   [&model, threads](benchmark::State& s) { RunModel(s, model, threads); });
            if (threads > 1) m->UseRealTime();
        }
    }
    benchmark::RegisterBenchmark("ScalarModel/MobileNetV2",
                                 [](benchmark::State& s) { RunScalarModel(s, kModels[0]); })
        ->Iterations(1);
    return 0;
}

const int kRegistered = RegisterAll();

} // namespace
} // namespace kova
