// A small CNN (Conv2D with bias, ReLU, Pooling2D, GlobalPooling,
// FullyConnected, Softmax) written as a .kova file in channel-first layout,
// loaded with CreateFromFile on the fp32 channel-last reference kernel set
// and run in a session: the compilation converts the layouts and the
// probabilities match a plain double-precision forward pass.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
namespace reference_cnn_run_test {

using kova::test::MakeTensorOf;

// One network shape per case. The convolution is always 3x3 with padding 1, so `size` and `stride`
// fix every spatial size through (size + 2 - 3) / stride + 1.
struct CnnCase {
    const char* what;
    int size;   // input height and width
    int stride; // of the convolution (3x3, padding 1)
    int poolingKind;
};

// Channel counts and float parameters shared by BuildCnn, which stores them in the model, and
// ForwardPass, which reads them directly, so both compute with the same values.
struct CnnWeights {
    static constexpr int kIn = 3, kMid = 8, kClasses = 10;
    std::vector<float> convWeight; // O, I, kH, kW
    std::vector<float> convBias;
    std::vector<float> fcWeight; // inputs x outputs
    std::vector<float> fcBias;
};

// Draws `count` values in [-scale, scale] from `rng` in order. All parameters share one generator,
// so the order of calls in the test decides which values each parameter gets.
std::vector<float> Uniform(size_t count, float scale, std::mt19937& rng) {
    kova::test::UniformFloat u(-scale, scale);
    std::vector<float> v(count);
    for (float& x : v) x = u(rng);
    return v;
}

DnnModel BuildCnn(const CnnCase& c, const CnnWeights& w) {
    // The 16x16 case at stride 1 gives (16 + 2 - 3) / 1 + 1 = 16 and a pool of 8. The 11x11 case
    // at stride 2 gives 10 / 2 + 1 = 6 and a pool of 3. Both sizes are even, so the 2x2 stride-2
    // pooling covers every row.
    const int convSize = (c.size + 2 - 3) / c.stride + 1;
    const int poolSize = convSize / 2;
    TestGraph g;
    const int image = g.Tensor("image", {1, CnnWeights::kIn, c.size, c.size});
    const int conv = g.Tensor("conv", {1, CnnWeights::kMid, convSize, convSize});
    const int relu = g.Tensor("relu", {1, CnnWeights::kMid, convSize, convSize});
    const int pool = g.Tensor("pool", {1, CnnWeights::kMid, poolSize, poolSize});
    const int gap = g.Tensor("gap", {1, CnnWeights::kMid, 1, 1});
    const int logits = g.Tensor("logits", {1, CnnWeights::kClasses});
    const int probabilities = g.Tensor("probabilities", {1, CnnWeights::kClasses});
    const int cw = g.Weight("conv.weight", {CnnWeights::kMid, CnnWeights::kIn, 3, 3}, w.convWeight);
    const int cb = g.Weight("conv.bias", {CnnWeights::kMid}, w.convBias);
    const int fw = g.Weight("fc.weight", {CnnWeights::kMid, CnnWeights::kClasses}, w.fcWeight);
    const int fb = g.Weight("fc.bias", {CnnWeights::kClasses}, w.fcBias);

    // Pins the operator's own layout, its input and its output to one CPU fp32 layout. The image
    // operators are channel-first and the classifier is NoLayout, so a channel-last kernel set
    // makes the compilation convert the layouts.
    auto place = [](DnnOperator& op, int layout) -> DnnOperator& {
        op.physcLayout = DnnPhyscLayout(layout, DeviceKindCPU, StorageDataKindFloat32);
        op.inLayouts = {op.physcLayout};
        op.outLayouts = {op.physcLayout};
        return op;
    };
    DnnOpConv2DParams& cp =
        place(g.Op(OperatorKindConv2D, "conv", {image}, {conv}, {cw, cb}), TensorLayoutKindNCHW).params.Conv2DParams;
    // A 3x3 kernel with one explicit padding row on each side, at the case's stride. This matches
    // the -1 offset and the bounds check in ForwardPass.
    cp.filter2DParams.height = {3, PaddingKindExplicit, 1, 1, c.stride, 1};
    cp.filter2DParams.width = {3, PaddingKindExplicit, 1, 1, c.stride, 1};
    cp.inputC = CnnWeights::kIn;
    cp.outputC = CnnWeights::kMid;
    cp.groups = 1;
    cp.hasBias = 1;
    place(g.Op(OperatorKindActivation, "relu", {conv}, {relu}), TensorLayoutKindNCHW)
        .params.ActivationParams.activationKind = ActivationKindReLU;
    DnnOpPooling2DParams& pp =
        place(g.Op(OperatorKindPooling2D, "pool", {relu}, {pool}), TensorLayoutKindNCHW).params.Pooling2DParams;
    pp.filter2DParams.height = {2, PaddingKindExplicit, 0, 0, 2, 1};
    pp.filter2DParams.width = {2, PaddingKindExplicit, 0, 0, 2, 1};
    pp.poolingKind = c.poolingKind;
    // Averages each of the kMid channels to one value, so the fully connected layer sees exactly
    // kMid inputs.
    place(g.Op(OperatorKindGlobalPooling, "gap", {pool}, {gap}), TensorLayoutKindNCHW)
        .params.GlobalPoolingParams.poolingKind = PoolingKindAvg;
    DnnOpFullyConnectedParams& fp =
        place(g.Op(OperatorKindFullyConnected, "fc", {gap}, {logits}, {fw, fb}), TensorLayoutKindNoLayout)
            .params.FullyConnectedParams;
    fp.numInputs = CnnWeights::kMid;
    fp.numOutputs = CnnWeights::kClasses;
    // Axis 1 with numInputs kMid reads the [1, kMid, 1, 1] gap output as kMid features.
    fp.axis = 1;
    fp.hasBias = 1;
    DnnOpSoftmaxParams& sp =
        place(g.Op(OperatorKindSoftmax, "softmax", {logits}, {probabilities}), TensorLayoutKindNoLayout)
            .params.SoftmaxParams;
    sp.axis = 1;
    sp.beta = 1.0f;
    // `image` is the only model input and `probabilities` the only output, which are the names the
    // session run uses.
    g.Link({image}, {probabilities});
    g.model.DeducePhyscLayoutsForModelInputOutputs();
    return g.model;
}

// The same network, one loop per layer, in double.
std::vector<double> ForwardPass(const CnnCase& c, const CnnWeights& w, const std::vector<float>& x) {
    // `x` is one image read as [ci][y][z]. This is the channel-first order of the batch-1 tensor
    // the test builds.
    const int n = c.size, C = CnnWeights::kIn, M = CnnWeights::kMid;
    const int convSize = (n + 2 - 3) / c.stride + 1;
    const int poolSize = convSize / 2;
    std::vector<double> act(static_cast<size_t>(M * convSize * convSize));
    for (int o = 0; o < M; ++o)
        for (int i = 0; i < convSize; ++i)
            for (int j = 0; j < convSize; ++j) {
                double s = w.convBias[o];
                for (int ci = 0; ci < C; ++ci)
                    for (int ki = 0; ki < 3; ++ki)
                        for (int kj = 0; kj < 3; ++kj) {
                            // Input row and column for output (i, j) and tap (ki, kj). Taps that
                            // fall outside are skipped, acting as zero padding. For example, at
                            // stride 2 with i = 0 and ki = 0, y = -1 is skipped.
                            const int y = i * c.stride + ki - 1, z = j * c.stride + kj - 1;
                            if (y < 0 || y >= n || z < 0 || z >= n) continue;
                            s += double(x[(ci * n + y) * n + z]) * w.convWeight[((o * C + ci) * 3 + ki) * 3 + kj];
                        }
                // ReLU is applied as the convolution result is stored.
                act[(o * convSize + i) * convSize + j] = std::max(s, 0.0);
            }
    std::vector<double> features(M, 0.0);
    for (int o = 0; o < M; ++o) {
        for (int i = 0; i < poolSize; ++i)
            for (int j = 0; j < poolSize; ++j) {
                double v[4];
                // k / 2 and k % 2 walk the 2x2 window in the order (0,0), (0,1), (1,0), (1,1).
                for (int k = 0; k < 4; ++k) v[k] = act[(o * convSize + 2 * i + k / 2) * convSize + 2 * j + k % 2];
                // Pooled values are summed per channel and divided by poolSize * poolSize below.
                // This is the global average; in the 16x16 case that is 64 windows.
                features[o] +=
                    c.poolingKind == PoolingKindMax ? *std::max_element(v, v + 4) : (v[0] + v[1] + v[2] + v[3]) / 4.0;
            }
        features[o] /= poolSize * poolSize;
    }
    std::vector<double> p(CnnWeights::kClasses);
    for (int k = 0; k < CnnWeights::kClasses; ++k) {
        p[k] = w.fcBias[k];
        for (int o = 0; o < M; ++o) p[k] += features[o] * w.fcWeight[o * CnnWeights::kClasses + k];
    }
    // Subtracting the largest logit before exp keeps every exponent at or below zero, so nothing
    // overflows. The sum is built while each value is replaced.
    const double top = *std::max_element(p.begin(), p.end());
    double sum = 0.0;
    for (double& v : p) sum += v = std::exp(v - top);
    for (double& v : p) v /= sum;
    return p;
}

TEST(ReferenceCnnRun, ProbabilitiesMatchAPlainForwardPass) {
    const CnnCase cases[] = {
        {"16x16, stride 1, max pooling", 16, 1, PoolingKindMax},
        {"11x11, stride 2, average pooling", 11, 2, PoolingKindAvg},
    };
    for (const CnnCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Reseeded per case. The draws come in the order conv weights, conv bias, fc weights, fc
        // bias, image.
        std::mt19937 rng(7);
        CnnWeights w;
        w.convWeight = Uniform(CnnWeights::kMid * CnnWeights::kIn * 9, 0.5f, rng);
        w.convBias = Uniform(CnnWeights::kMid, 0.1f, rng);
        w.fcWeight = Uniform(CnnWeights::kMid * CnnWeights::kClasses, 1.0f, rng);
        w.fcBias = Uniform(CnnWeights::kClasses, 0.1f, rng);
        const std::vector<float> x = Uniform(static_cast<size_t>(CnnWeights::kIn * c.size * c.size), 1.0f, rng);

        FileModelRun run;
        // The model is stored channel-first but loaded on the channel-last fp32 reference set.
        ASSERT_TRUE(run.Load(BuildCnn(c, w), RegisterReferenceNhwc));
        DnnInferenceSession& session = run.session;
        std::map<std::string, CPUTensor> outputs;
        // Built from the same `x` that ForwardPass reads, in NCHW order.
        const CPUTensor image = MakeTensorOf<float>({1, CnnWeights::kIn, c.size, c.size}, StorageDataKindFloat32, x);
        // The second run reuses the planned workspace: it must give the same answer.
        for (int run = 0; run < 2; ++run) {
            ASSERT_TRUE(session.Run({{"image", image}}, outputs, false).IsOk());
            const CPUTensor& p = outputs.at("probabilities");
            ASSERT_EQ(p.ElementCount(), CnnWeights::kClasses);
            const std::vector<double> expected = ForwardPass(c, w, x);
            for (int k = 0; k < CnnWeights::kClasses; ++k) {
                // fp32 kernels against a double pass, with a tolerance of 2e-6 absolute per
                // probability.
                EXPECT_NEAR(p.DataAs<float>()[k], expected[k], 2e-6) << "class " << k << ", run " << run;
            }
        }
    }
}

} // namespace reference_cnn_run_test
} // namespace test
} // namespace dnn
} // namespace kova
