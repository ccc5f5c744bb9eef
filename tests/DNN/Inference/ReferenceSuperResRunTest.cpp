// A tiny super-resolution network (u8 image -> Cast -> Conv2D with fused
// ReLU -> Conv2DTranspose doubling height and width) written as a .kova file,
// loaded with CreateFromFile on the fp32 channel-first reference kernel set
// and run in a session: the upscaled image matches a plain double-precision
// forward pass, with explicit and with SAME paddings of the transposed
// convolution, and again after a second run on the same workspace. Its first
// convolution has fewer input channels than a channel block: the device may
// fix such convolutions to channel-last input, which the channel-first
// reference convolution cannot read, so the compilation keeps its input
// channel-first.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "DNN/GraphTrans/GtTestGraph.h"
#include "DNN/KvDnnInference.h"
#include "InferenceTestModels.h"
#include "Support/KvTestRandom.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace dnn {
namespace test {
namespace reference_super_res_run_test {

struct SrCase {
    const char* what;
    int channels;    // of the input image
    int size;        // input height and width
    int paddingKind; // of the transposed convolution (kernel 4, stride 2)
    int pad;         // its stored paddings (SAME recomputes them per run)
};

struct SrWeights {
    static constexpr int kMid = 4;
    std::vector<float> convWeight; // kMid x channels x 3 x 3
    std::vector<float> convBias;   // kMid
    std::vector<float> upWeight;   // 1 x kMid x 4 x 4 (output channels first)
    std::vector<float> upBias;     // 1
};

std::vector<float> Uniform(size_t count, float scale, std::mt19937& rng) {
    kova::test::UniformFloat u(-scale, scale);
    std::vector<float> v(count);
    for (float& x : v) x = u(rng);
    return v;
}

DnnModel BuildSuperRes(const SrCase& c, const SrWeights& w) {
    const int n = c.size;
    TestGraph g;
    const int image = g.Tensor("image", {1, c.channels, n, n}, StorageDataKindUInt8);
    const int pixels = g.Tensor("pixels", {1, c.channels, n, n});
    const int features = g.Tensor("features", {1, SrWeights::kMid, n, n});
    const int upscaled = g.Tensor("upscaled", {1, 1, 2 * n, 2 * n});
    const int cw = g.Weight("conv.weight", {SrWeights::kMid, c.channels, 3, 3}, w.convWeight);
    const int cb = g.Weight("conv.bias", {SrWeights::kMid}, w.convBias);
    const int uw = g.Weight("up.weight", {1, SrWeights::kMid, 4, 4}, w.upWeight);
    const int ub = g.Weight("up.bias", {1}, w.upBias);

    auto place = [](DnnOperator& op, int layout, int dataKind) -> DnnOperator& {
        op.physcLayout = DnnPhyscLayout(layout, DeviceKindCPU, dataKind);
        op.inLayouts = {op.physcLayout};
        op.outLayouts = {op.physcLayout};
        return op;
    };
    DnnOperator& cast = g.Op(OperatorKindCast, "cast", {image}, {pixels});
    place(cast, TensorLayoutKindNoLayout, StorageDataKindFloat32);
    cast.inLayouts = {DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindUInt8)};
    cast.params.CastParams.toDataKind = StorageDataKindFloat32;

    DnnOpConv2DParams& cp = place(g.Op(OperatorKindConv2D, "conv", {pixels}, {features}, {cw, cb}),
                                  TensorLayoutKindNCHW, StorageDataKindFloat32)
                                .params.Conv2DParams;
    cp.activation = {ActivationKindReLU, 0.0f, 0.0f};
    cp.filter2DParams.height = {3, PaddingKindExplicit, 1, 1, 1, 1};
    cp.filter2DParams.width = {3, PaddingKindExplicit, 1, 1, 1, 1};
    cp.inputC = c.channels;
    cp.outputC = SrWeights::kMid;
    cp.groups = 1;
    cp.hasBias = 1;

    DnnOpConv2DTransposeParams& up = place(g.Op(OperatorKindConv2DTranspose, "up", {features}, {upscaled}, {uw, ub}),
                                           TensorLayoutKindNCHW, StorageDataKindFloat32)
                                         .params.Conv2DTransposeParams;
    up.activation = {0, 0.0f, 0.0f};
    up.filter2DParams.height = {4, c.paddingKind, c.pad, c.pad, 2, 1};
    up.filter2DParams.width = {4, c.paddingKind, c.pad, c.pad, 2, 1};
    up.inputC = SrWeights::kMid;
    up.outputC = 1;
    up.groups = 1;
    up.hasBias = 1;
    g.Link({image}, {upscaled});
    g.model.DeducePhyscLayoutsForModelInputOutputs();
    return g.model;
}

// The same network in double; `pad` is the begin padding of the transposed
// convolution (SAME with kernel 4 and stride 2 gives 1 on each side).
std::vector<double> ForwardPass(const SrCase& c, const SrWeights& w, const std::vector<uint8_t>& x) {
    const int n = c.size, C = c.channels, M = SrWeights::kMid, on = 2 * n;
    std::vector<double> f(static_cast<size_t>(M * n * n));
    for (int m = 0; m < M; ++m)
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                double s = w.convBias[m];
                for (int ci = 0; ci < C; ++ci)
                    for (int ki = 0; ki < 3; ++ki)
                        for (int kj = 0; kj < 3; ++kj) {
                            const int y = i + ki - 1, z = j + kj - 1;
                            if (y < 0 || y >= n || z < 0 || z >= n) continue;
                            s += double(x[(ci * n + y) * n + z]) * w.convWeight[((m * C + ci) * 3 + ki) * 3 + kj];
                        }
                f[(m * n + i) * n + j] = std::max(s, 0.0);
            }
    std::vector<double> out(static_cast<size_t>(on * on), double(w.upBias[0]));
    const int pad = c.paddingKind == PaddingKindSame ? 1 : c.pad;
    for (int m = 0; m < M; ++m)
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                for (int ki = 0; ki < 4; ++ki)
                    for (int kj = 0; kj < 4; ++kj) {
                        const int y = i * 2 + ki - pad, z = j * 2 + kj - pad;
                        if (y < 0 || y >= on || z < 0 || z >= on) continue;
                        out[y * on + z] += f[(m * n + i) * n + j] * w.upWeight[(m * 4 + ki) * 4 + kj];
                    }
    return out;
}

TEST(ReferenceSuperResRun, UpscaledImageMatchesAPlainForwardPass) {
    const SrCase cases[] = {
        {"grey 8x8, explicit padding 1", 1, 8, PaddingKindExplicit, 1},
        // A file keeps only the height record's padding kind: the width axis
        // runs on its stored pads, written as SAME would choose them.
        {"grey 5x5, SAME padding", 1, 5, PaddingKindSame, 1},
        {"RGB 6x6, explicit padding 1", 3, 6, PaddingKindExplicit, 1},
    };
    for (const SrCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 rng(11);
        SrWeights w;
        w.convWeight = Uniform(static_cast<size_t>(SrWeights::kMid * c.channels * 9), 0.02f, rng);
        w.convBias = Uniform(SrWeights::kMid, 0.5f, rng);
        w.upWeight = Uniform(SrWeights::kMid * 16, 0.5f, rng);
        w.upBias = Uniform(1, 0.5f, rng);
        std::vector<uint8_t> x(static_cast<size_t>(c.channels * c.size * c.size));
        for (uint8_t& v : x) v = static_cast<uint8_t>(rng() % 256);

        FileModelRun run;
        ASSERT_TRUE(run.Load(BuildSuperRes(c, w), RegisterReferenceNchw));
        DnnInferenceSession& session = run.session;
        CPUTensor image = ::kova::test::MakeTensor({1, c.channels, c.size, c.size}, StorageDataKindUInt8);
        std::copy(x.begin(), x.end(), static_cast<uint8_t*>(image.Data()));
        const std::vector<double> expected = ForwardPass(c, w, x);
        std::map<std::string, CPUTensor> outputs;
        for (int run = 0; run < 2; ++run) {
            const Status ran = session.Run({{"image", image}}, outputs, false);
            ASSERT_TRUE(ran.IsOk()) << ran.LastDesc();
            const CPUTensor& y = outputs.at("upscaled");
            ASSERT_EQ(y.ElementCount(), static_cast<int64_t>(expected.size()));
            const std::vector<float> got = ::kova::test::ValuesOf<float>(y);
            for (size_t i = 0; i < expected.size(); ++i) {
                ASSERT_NEAR(got[i], expected[i], 1e-4 * (1.0 + std::abs(expected[i])))
                    << "pixel " << i << ", run " << run;
            }
        }
    }
}

} // namespace reference_super_res_run_test
} // namespace test
} // namespace dnn
} // namespace kova
