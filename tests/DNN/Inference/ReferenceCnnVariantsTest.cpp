// A small CNN (Conv2D, BatchNorm, ReLU, MaxPool, Conv2D followed by Clip
// 0..6, GlobalAveragePool, FullyConnected, Softmax) written channel-first as
// a .kova file and run end to end on the reference kernel sets, against a
// plain double-precision forward pass:
//   - through CreateFromFile with the float layout left to the model
//     (channel-first set) or asked channel-last (channel-last set), in fp32
//     and in fp16 compute, each run again on a new batch size;
//   - through a compilation with graph optimisation on (BatchNorm merged into
//     the convolution, the activations fused) and off: both agree.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "DNN/Device/CPU/Reference/DnnImplCPURef.h"
#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
#include "DNN/GraphTrans/GtTestGraph.h"
#include "DNN/KvDnnExecution.h"
#include "DNN/KvDnnInference.h"
#include "InferenceTestModels.h"
#include "Support/KvTestRandom.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace dnn {
namespace test {
namespace reference_cnn_variants_test {

using kova::test::MakeTensorOf;
using kova::test::ValuesOf;

// kSize is even, so the 2x2 pool gives exactly 5x5. The padded 3x3 conv2 keeps 5x5.
constexpr int kIn = 3, kMid = 6, kClasses = 5, kSize = 10;

struct Weights {
    std::vector<float> conv1, conv1Bias;       // kMid x kIn x 3 x 3
    std::vector<float> scale, bias, mean, var; // BatchNorm, per channel
    std::vector<float> conv2, conv2Bias;       // kMid x kMid x 3 x 3
    std::vector<float> fc, fcBias;             // kMid x kClasses
};

std::vector<float> Uniform(size_t count, float lo, float hi, std::mt19937& rng) {
    kova::test::UniformFloat u(lo, hi);
    std::vector<float> v(count);
    for (float& x : v) x = u(rng);
    return v;
}

// The fixed seed gives both tests the same weights. The variance is drawn from [0.3, 2.0], so the
// BatchNorm square root is of a positive value. The scale is drawn from [0.5, 1.5].
Weights MakeWeights() {
    std::mt19937 rng(28);
    Weights w;
    w.conv1 = Uniform(kMid * kIn * 9, -0.5f, 0.5f, rng);
    w.conv1Bias = Uniform(kMid, -0.2f, 0.2f, rng);
    w.scale = Uniform(kMid, 0.5f, 1.5f, rng);
    w.bias = Uniform(kMid, -0.3f, 0.3f, rng);
    w.mean = Uniform(kMid, -0.3f, 0.3f, rng);
    w.var = Uniform(kMid, 0.3f, 2.0f, rng);
    w.conv2 = Uniform(kMid * kMid * 9, -0.4f, 0.4f, rng);
    w.conv2Bias = Uniform(kMid, -0.2f, 0.2f, rng);
    w.fc = Uniform(kMid * kClasses, -1.0f, 1.0f, rng);
    w.fcBias = Uniform(kClasses, -0.1f, 0.1f, rng);
    return w;
}

// Only the batch dimension depends on the argument. Every tensor is "any float", so the
// compilation picks fp32 or fp16 compute.
DnnModel BuildCnn(const Weights& w, int batch) {
    const int pooled = kSize / 2;
    TestGraph g;
    const int image = g.Tensor("image", {batch, kIn, kSize, kSize}, StorageDataKindAnyFloat);
    const int c1 = g.Tensor("conv1", {batch, kMid, kSize, kSize}, StorageDataKindAnyFloat);
    const int bn = g.Tensor("bn", {batch, kMid, kSize, kSize}, StorageDataKindAnyFloat);
    const int relu = g.Tensor("relu", {batch, kMid, kSize, kSize}, StorageDataKindAnyFloat);
    const int pool = g.Tensor("pool", {batch, kMid, pooled, pooled}, StorageDataKindAnyFloat);
    const int c2 = g.Tensor("conv2", {batch, kMid, pooled, pooled}, StorageDataKindAnyFloat);
    const int clip = g.Tensor("clip", {batch, kMid, pooled, pooled}, StorageDataKindAnyFloat);
    const int gap = g.Tensor("gap", {batch, kMid, 1, 1}, StorageDataKindAnyFloat);
    const int logits = g.Tensor("logits", {batch, kClasses}, StorageDataKindAnyFloat);
    const int probabilities = g.Tensor("probabilities", {batch, kClasses}, StorageDataKindAnyFloat);
    const int w1 = g.Weight("conv1.weight", {kMid, kIn, 3, 3}, w.conv1);
    const int b1 = g.Weight("conv1.bias", {kMid}, w.conv1Bias);
    const int s = g.Weight("bn.scale", {kMid}, w.scale);
    const int b = g.Weight("bn.bias", {kMid}, w.bias);
    const int m = g.Weight("bn.mean", {kMid}, w.mean);
    const int v = g.Weight("bn.var", {kMid}, w.var);
    const int w2 = g.Weight("conv2.weight", {kMid, kMid, 3, 3}, w.conv2);
    const int b2 = g.Weight("conv2.bias", {kMid}, w.conv2Bias);
    const int fw = g.Weight("fc.weight", {kMid, kClasses}, w.fc);
    const int fb = g.Weight("fc.bias", {kClasses}, w.fcBias);

    // Tensors and operators are "fp*": the compilation's compute kind.
    auto place = [](DnnOperator& op, int layout) -> DnnOperator& {
        op.physcLayout = DnnPhyscLayout(layout, DeviceKindCPU, StorageDataKindAnyFloat);
        op.inLayouts = {op.physcLayout};
        op.outLayouts = {op.physcLayout};
        return op;
    };
    // Both convolutions are 3x3, stride 1, padding 1, with kMid outputs. Only the input channel
    // count differs: kIn for conv1 and kMid for conv2.
    auto conv = [&](const char* name, int in, int out, int weight, int bias, int inC) {
        DnnOpConv2DParams& p = place(g.Op(OperatorKindConv2D, name, {in}, {out}, {weight, bias}), TensorLayoutKindNCHW)
                                   .params.Conv2DParams;
        p.filter2DParams.height = {3, PaddingKindExplicit, 1, 1, 1, 1};
        p.filter2DParams.width = {3, PaddingKindExplicit, 1, 1, 1, 1};
        p.inputC = inC;
        p.outputC = kMid;
        p.groups = 1;
        p.hasBias = 1;
    };
    conv("conv1", image, c1, w1, b1, kIn);
    DnnOpBatchNormParams& bp =
        place(g.Op(OperatorKindBatchNorm, "bn", {c1}, {bn}, {s, b, m, v}), TensorLayoutKindNCHW).params.BatchNormParams;
    // Clears every field, so ones not set below are zero.
    bp = {};
    bp.axis = 1;
    // Uses the stored mean and variance with eps 1e-3, which is the formula ForwardPass applies.
    bp.useGlobalStats = 1;
    bp.eps = 1e-3f;
    place(g.Op(OperatorKindActivation, "relu", {bn}, {relu}), TensorLayoutKindNCHW).params.ActivationParams = {
        ActivationKindReLU, 0.0f, 0.0f};
    DnnOpPooling2DParams& pp =
        place(g.Op(OperatorKindPooling2D, "pool", {relu}, {pool}), TensorLayoutKindNCHW).params.Pooling2DParams;
    pp.filter2DParams.height = {2, PaddingKindExplicit, 0, 0, 2, 1};
    pp.filter2DParams.width = {2, PaddingKindExplicit, 0, 0, 2, 1};
    pp.poolingKind = PoolingKindMax;
    conv("conv2", pool, c2, w2, b2, kMid);
    // Clip bounds 0 and 6, matched by the min/max in ForwardPass.
    place(g.Op(OperatorKindActivation, "clip", {c2}, {clip}), TensorLayoutKindNCHW).params.ActivationParams = {
        ActivationKindClip, 0.0f, 6.0f};
    place(g.Op(OperatorKindGlobalPooling, "gap", {clip}, {gap}), TensorLayoutKindNCHW)
        .params.GlobalPoolingParams.poolingKind = PoolingKindAvg;
    DnnOpFullyConnectedParams& fp =
        place(g.Op(OperatorKindFullyConnected, "fc", {gap}, {logits}, {fw, fb}), TensorLayoutKindNoLayout)
            .params.FullyConnectedParams;
    fp.numInputs = kMid;
    fp.numOutputs = kClasses;
    fp.axis = 1;
    fp.hasBias = 1;
    DnnOpSoftmaxParams& sp =
        place(g.Op(OperatorKindSoftmax, "softmax", {logits}, {probabilities}), TensorLayoutKindNoLayout)
            .params.SoftmaxParams;
    sp.axis = 1;
    sp.beta = 1.0f;
    g.Link({image}, {probabilities});
    g.model.DeducePhyscLayoutsForModelInputOutputs();
    return g.model;
}

// 3x3 convolution with padding 1 of [C][n][n] into [M][n][n], in double.
std::vector<double> Conv3x3(const std::vector<double>& x, int C, int n, const std::vector<float>& w,
                            const std::vector<float>& bias, int M) {
    // The result is laid out [o][i][j]. Each output starts from its bias.
    std::vector<double> y(static_cast<size_t>(M * n * n));
    for (int o = 0; o < M; ++o)
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                double s = bias[o];
                for (int c = 0; c < C; ++c)
                    for (int ki = 0; ki < 3; ++ki)
                        for (int kj = 0; kj < 3; ++kj) {
                            // The -1 offset is the padding. Taps outside [0, n) are skipped as
                            // zeros, so the output stays n x n.
                            const int r = i + ki - 1, q = j + kj - 1;
                            if (r < 0 || r >= n || q < 0 || q >= n) continue;
                            s += x[(c * n + r) * n + q] * w[((o * C + c) * 3 + ki) * 3 + kj];
                        }
                y[(o * n + i) * n + j] = s;
            }
    return y;
}

// The probabilities of one image ([kIn][kSize][kSize]).
std::vector<double> ForwardPass(const Weights& w, const float* image) {
    // h = 5, the size after pooling.
    const int n = kSize, h = kSize / 2;
    std::vector<double> x(image, image + kIn * n * n);
    std::vector<double> a = Conv3x3(x, kIn, n, w.conv1, w.conv1Bias, kMid);
    for (int c = 0; c < kMid; ++c)
        for (int k = 0; k < n * n; ++k) {
            double& v = a[c * n * n + k];
            // BatchNorm with the stored statistics. eps is taken as double(1e-3f) so that it
            // equals the float the model stores. ReLU follows on the next line.
            v = (v - w.mean[c]) * w.scale[c] / std::sqrt(double(w.var[c]) + double(1e-3f)) + w.bias[c];
            v = std::max(v, 0.0);
        }
    std::vector<double> p(static_cast<size_t>(kMid * h * h));
    for (int c = 0; c < kMid; ++c)
        for (int i = 0; i < h; ++i)
            for (int j = 0; j < h; ++j) {
                // Starts from the window's top-left element; k = 1..3 visits the other three.
                double m = a[(c * n + 2 * i) * n + 2 * j];
                for (int k = 1; k < 4; ++k) m = std::max(m, a[(c * n + 2 * i + k / 2) * n + 2 * j + k % 2]);
                p[(c * h + i) * h + j] = m;
            }
    std::vector<double> b = Conv3x3(p, kMid, h, w.conv2, w.conv2Bias, kMid);
    std::vector<double> logits(kClasses);
    for (int k = 0; k < kClasses; ++k) logits[k] = w.fcBias[k];
    for (int c = 0; c < kMid; ++c) {
        double mean = 0.0;
        // Clip to [0, 6], then average over the 25 positions. Each channel's mean feeds the logits
        // directly.
        for (int k = 0; k < h * h; ++k) mean += std::min(std::max(b[c * h * h + k], 0.0), 6.0);
        mean /= h * h;
        for (int k = 0; k < kClasses; ++k) logits[k] += mean * w.fc[c * kClasses + k];
    }
    // Stable softmax: the maximum is subtracted before exp.
    const double top = *std::max_element(logits.begin(), logits.end());
    double sum = 0.0;
    for (double& v : logits) sum += v = std::exp(v - top);
    for (double& v : logits) v /= sum;
    return logits;
}

// The seed fixes the images. The batch test passes the batch size as the seed, so both batch-1
// runs see the same images.
CPUTensor Images(int batch, unsigned seed) {
    std::mt19937 rng(seed);
    return MakeTensorOf<float>({batch, kIn, kSize, kSize}, StorageDataKindFloat32,
                               Uniform(static_cast<size_t>(batch * kIn * kSize * kSize), -1.0f, 1.0f, rng));
}

// `got` is [batch][kClasses], and image n starts at n * kIn * kSize * kSize. Each row is checked
// against that image's own pass, so rows mixed across the batch fail.
void ExpectProbabilities(const CPUTensor& got, const Weights& w, const CPUTensor& images, double tolerance) {
    const int batch = images.Shape()[0];
    ASSERT_EQ(got.ElementCount(), batch * kClasses);
    const std::vector<float> p = ValuesOf<float>(got);
    for (int n = 0; n < batch; ++n) {
        const std::vector<double> expected = ForwardPass(w, images.DataAs<float>() + n * kIn * kSize * kSize);
        for (int k = 0; k < kClasses; ++k) {
            EXPECT_NEAR(p[n * kClasses + k], expected[k], tolerance) << "image " << n << ", class " << k;
        }
    }
}

// Registers the reference kernels of `Layout` and element type `T`. Only NHWC is reported as the
// float layout; otherwise NoLayout leaves the model's channel-first layout in place. fp16 is
// reported when T is two bytes wide, and the int8 layout is left untouched.
template<ETensorLayoutKind Layout, typename T>
bool RegisterSet(DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind& floatLayout, bool& fp16) {
    DnnFpKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, Layout, T>::Register(device);
    floatLayout = Layout == TensorLayoutKindNHWC ? TensorLayoutKindNHWC : TensorLayoutKindNoLayout;
    fp16 = sizeof(T) == 2;
    return true;
}

TEST(ReferenceCnnVariants, FileModelRunsInEveryFloatLayoutAndPrecisionAndOnANewBatch) {
    struct Case {
        const char* what;
        DnnKernelRegistrar registrar;
        int convLayout;
        int computeKind;
        double tolerance;
    };
    // The expected convolution layout follows the registered set. fp16 compute is checked at
    // 1.5e-2 rather than 2e-6.
    const Case cases[] = {
        {"float layout NoLayout, fp32", &RegisterSet<TensorLayoutKindNCHW, float>, TensorLayoutKindNCHW,
         StorageDataKindFloat32, 2e-6},
        {"float layout NHWC, fp32", &RegisterSet<TensorLayoutKindNHWC, float>, TensorLayoutKindNHWC,
         StorageDataKindFloat32, 2e-6},
        {"float layout NoLayout, fp16 compute", &RegisterSet<TensorLayoutKindNCHW, KvFloat::Float16>,
         TensorLayoutKindNCHW, StorageDataKindFloat16, 1.5e-2},
        {"float layout NHWC, fp16 compute", &RegisterSet<TensorLayoutKindNHWC, KvFloat::Float16>, TensorLayoutKindNHWC,
         StorageDataKindFloat16, 1.5e-2},
    };
    const Weights w = MakeWeights();
    // Built at batch 1; the later runs at batch 3 change the batch at run time.
    const DnnModel cnn = BuildCnn(w, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileModelRun run;
        ASSERT_TRUE(run.Load(cnn, c.registrar));
        // Inspects the compiled model: every Conv2D must carry the case's layout and compute kind.
        // These were settled by the compilation, since the file stores channel-first "any float".
        for (const DnnOperator& op : run.model.GetImpl()->mCompilation.Model().operators) {
            if (op.kind != OperatorKindConv2D) continue;
            EXPECT_EQ(op.physcLayout.layoutKind, c.convLayout) << op.name;
            EXPECT_EQ(op.physcLayout.dataKind, c.computeKind) << op.name;
        }
        DnnInferenceSession& session = run.session;
        // 1, 3, then 1 again: a run at the stored size after a larger one.
        for (int batch : {1, 3, 1}) {
            SCOPED_TRACE(batch);
            const CPUTensor images = Images(batch, static_cast<unsigned>(batch));
            std::map<std::string, CPUTensor> outputs;
            const Status ran = session.Run({{"image", images}}, outputs, false);
            ASSERT_TRUE(ran.IsOk()) << ran.FullDesc();
            ExpectProbabilities(outputs.at("probabilities"), w, images, c.tolerance);
        }
    }
}

// Compiles the model on the fp32 channel-first reference set and runs it.
std::vector<float> CompileAndRun(const DnnModel& model, bool optimise, const CPUTensor& images) {
    // Compiles directly on its own device, without the file, using the fp32 channel-first
    // reference set. Only graph optimisation differs between the two calls.
    DnnCpuDevice device;
    device.SetCpuImpl(new DnnDeviceImplRef(device), DnnImplKindReference);
    EXPECT_TRUE(device.GetCpuImpl()->Initialize());
    DnnFpKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, TensorLayoutKindNCHW, float>::Register(device);
    DnnCompilationOptions options;
    options.enableAutoLayouts = true;
    options.enableGraphOptimizations = optimise;
    options.enableMemoryPlanning = true;
    const DnnLayoutRequirements requirements(
        DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindFloat32),
        DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindAny),
        DnnPhyscLayout(TensorLayoutKindNHWCc4, DeviceKindCPU, StorageDataKindInt8), {});
    DnnCompilation compilation(device);
    const Status compiled = compilation.Create(model, requirements, options, KvMemory::MtWorkspaceAllocator());
    EXPECT_TRUE(compiled.IsOk()) << compiled.FullDesc();
    // A failed compilation returns an empty vector, which the caller's size check then rejects.
    if (!compiled.IsOk()) return {};
    if (optimise) {
        // The BatchNorm went into the first convolution.
        for (const DnnOperator& op : compilation.Model().operators) EXPECT_NE(op.kind, OperatorKindBatchNorm);
    }
    DnnExecution execution;
    EXPECT_TRUE(execution.Create(compilation, DnnExecutionOptions(), KvMemory::MtWorkspaceAllocator()).IsOk());
    // The model has one input and one output, so index 0 is `image` on the way in and
    // `probabilities` on the way out.
    const int input = execution.InputOperands().at(0);
    EXPECT_TRUE(execution.Workspace().ShareInputTensor(static_cast<uint64_t>(input), images));
    EXPECT_TRUE(execution.Start(true, DnnExecuteHook::NoHook()).IsOk());
    // The result is read only after both Submit and Wait succeed.
    EXPECT_TRUE(execution.Submit() && execution.Wait());
    return ValuesOf<float>(execution.Workspace().CpuTensorB(execution.OutputOperands().at(0)));
}

TEST(ReferenceCnnVariants, GraphOptimisationOnAndOffAgree) {
    const Weights w = MakeWeights();
    const CPUTensor images = Images(2, 5);
    const DnnModel model = BuildCnn(w, 2);
    // Both compilations run on the same two images, seeded with 5.
    const std::vector<float> plain = CompileAndRun(model, false, images);
    const std::vector<float> optimised = CompileAndRun(model, true, images);
    ASSERT_EQ(plain.size(), static_cast<size_t>(2 * kClasses));
    ASSERT_EQ(optimised.size(), plain.size());
    // The two runs must first agree with each other; the optimised one is then checked against the
    // double pass.
    for (size_t i = 0; i < plain.size(); ++i) EXPECT_NEAR(optimised[i], plain[i], 2e-6) << i;
    CPUTensor probabilities = MakeTensorOf<float>({2, kClasses}, StorageDataKindFloat32, optimised);
    ExpectProbabilities(probabilities, w, images, 2e-6);
}

} // namespace reference_cnn_variants_test
} // namespace test
} // namespace dnn
} // namespace kova
