// Every selectable compute kind converted, run on the CoreML stand-in and
// compared with the reference kernels on the same random inputs and weights
// (fp32 tolerance): convolutions with their paddings, strides, dilations and
// groups, transposed convolutions, fully connected layers of every rank
// CoreML takes, matrix products with a constant or an input B, windowed and
// global pooling, batch and instance normalisation, each with a fused
// activation where the kind has one.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "DNN/DnnOpParams.h"
#include "DNN/DnnTestGraph.h"
#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Support/CoremlConversion/CoremlConversionTester.h"
#include "Support/KvTestRandom.h"
#include "Support/KvTestTensors.h"
#include "Vendor/Apple/CoreML/CoremlTestFolder.h"

namespace coreml_compute_values_test {

using namespace kova;
using namespace kova::dnn;
using kova::dnn::test::FilterAxis;
using kova::ucml::CoremlModelBuilder;
using kova::ucml::test::ConvertByKindRule;
using kova::ucml::test::CoremlConversionTester;
using kova::ucml::test::CoremlTestFolder;
using Strategy = DnnGraphPartitionStrategyCoreml;

// fp32 values uniform in [low, high), fixed by the seed.
CPUTensor RandomFloats(const std::vector<int>& shape, uint32_t seed, float low = -1.0f, float high = 1.0f) {
    // The generator is seeded here and nowhere else, so a given seed and shape always yield the
    // same values; the tests below give each tensor its own seed.
    std::mt19937 random(seed);
    kova::test::UniformFloat uniform(low, high);
    int64_t count = 1;
    // The element count is the product of the sizes; e.g. {8, 5} gives 40 values, and an empty
    // shape gives one.
    for (const int size : shape) count *= size;
    std::vector<float> values(static_cast<size_t>(count));
    for (float& value : values) value = uniform(random);
    return kova::test::MakeTensorOf(shape, StorageDataKindFloat32, values);
}

// Places the operator in the layout for the CPU run: the image kernels
// take their operands' layouts from the operator.
void Place(DnnOperator& op, int layoutKind) {
    // The same CPU fp32 placement in the given layout serves as the operator's own layout, its
    // single input layout and its single output layout.
    const DnnPhyscLayout placement(layoutKind, DeviceKindCPU, StorageDataKindFloat32);
    op.physcLayout = placement;
    // Assigning brace lists replaces any earlier entries, so each layout list holds exactly one
    // element afterwards.
    op.inLayouts = {placement};
    op.outLayouts = {placement};
}

// One convolution (or transposed convolution) case on an NCHW input.
struct ConvCase {
    // The label is handed to SCOPED_TRACE, so a failing comparison names its case.
    const char* what;
    bool transposed;
    // The input is read as NCHW: input[1] becomes the operator's inputC and the base of the
    // per-group weight width.
    std::vector<int> input;
    // groups divides inputC by integer division, and every case picks channel counts that divide
    // evenly, e.g. 4 / 2 or 3 / 3.
    int outputC, groups;
    // The case labels pair FilterAxis's arguments with kernel size, padding before, padding after,
    // stride and dilation, in that order; e.g. (3, 1, 2, 2, 1) is labelled a 3-tap window padded 1
    // and 2 with stride 2.
    DnnOpFilter1DParams height, width;
    // When set, a per-output-channel "b" weight follows "w" in the operator's weight list.
    bool hasBias;
    // The cases use 0 where no fused activation is named and an ActivationKind constant otherwise.
    int activation;
};

// Runs the operator through the tester, after checking that it is selected.
void ExpectSameAsCpu(CoremlConversionTester& t) {
    // Every operator in the built graph must pass the partition strategy's selection check before
    // conversion is compared; EXPECT lets Check still run after a selection failure and streams
    // the operator's name.
    const DnnGraphRef graph = t.Graph();
    for (const DnnOperator& op : graph.Operators()) EXPECT_TRUE(Strategy::CanSelectOpKind(graph, op)) << op.name;
    // Callers call this only after RunCpu has succeeded, so the reference values exist before
    // Check compares against them.
    EXPECT_TRUE(t.Check(&ConvertByKindRule));
}

TEST(CoremlComputeValues, Convolutions) {
    const ConvCase cases[] = {
        {"3x3 padded 1, bias", false, {1, 4, 6, 5}, 6, 1, FilterAxis(3, 1, 1, 1, 1), FilterAxis(3, 1, 1, 1, 1), true, 0},
        {"groups 2, stride 2, padding (1, 2) and (0, 1)",
         false,
         {1, 4, 7, 6},
         6,
         2,
         FilterAxis(3, 1, 2, 2, 1),
         FilterAxis(3, 0, 1, 2, 1),
         true,
         0},
        {"depthwise, dilation 2, no bias",
         false,
         {2, 3, 7, 7},
         3,
         3,
         FilterAxis(3, 2, 2, 1, 2),
         FilterAxis(3, 2, 2, 1, 2),
         false,
         0},
        {"SAME, stride 2, 4x3 kernel",
         false,
         {1, 2, 7, 8},
         4,
         1,
         FilterAxis(4, 0, 0, 2, 1, PaddingKindSame),
         FilterAxis(3, 0, 0, 2, 1, PaddingKindSame),
         true,
         0},
        {"1x1, fused ReLU",
         false,
         {1, 5, 3, 4},
         3,
         1,
         FilterAxis(1, 0, 0, 1, 1),
         FilterAxis(1, 0, 0, 1, 1),
         true,
         ActivationKindReLU},
        {"transposed 2x2 stride 2", true, {1, 4, 3, 3}, 3, 1, FilterAxis(2, 0, 0, 2, 1), FilterAxis(2, 0, 0, 2, 1), true, 0},
        {"transposed 3x3 stride 2, padding 1, groups 2",
         true,
         {1, 4, 3, 4},
         6,
         2,
         FilterAxis(3, 1, 1, 2, 1),
         FilterAxis(3, 1, 1, 2, 1),
         true,
         0},
        {"transposed SAME 3x3 stride 2",
         true,
         {1, 2, 3, 4},
         3,
         1,
         FilterAxis(3, 0, 0, 2, 1, PaddingKindSame),
         FilterAxis(3, 0, 0, 2, 1, PaddingKindSame),
         true,
         0},
        {"transposed 3x3, padding (0, 1), dilation 2, fused sigmoid",
         true,
         {2, 3, 4, 3},
         2,
         1,
         FilterAxis(3, 0, 1, 1, 2),
         FilterAxis(3, 1, 0, 1, 2),
         false,
         ActivationKindSigmoid},
    };
    // One counter feeds the tester and every weight in turn; the first case uses 2 for the tester,
    // 3 for "w" and 4 for "b", the second case starts at 5, and no two tensors share a seed.
    uint32_t seed = 1;
    for (const ConvCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh folder and tester, so no model or graph carries over between
        // cases.
        CoremlTestFolder folder;
        CoremlConversionTester t(folder.Path(), ++seed);
        const int inputC = c.input[1];
        const int x = t.AddInput("x", c.input);
        // E.g. the "groups 2" case: inputC 4 / 2 = 2 input channels per group.
        const int perGroupIn = inputC / c.groups;
        // The weight shape is [outputC, inputC / groups, kH, kW] for both plain and transposed
        // kinds; the depthwise case gives {3, 1, 3, 3}.
        const std::vector<int> weightShape = {c.outputC, perGroupIn, c.height.kernelSize, c.width.kernelSize};
        std::vector<int> weights = {t.AddWeight("w", RandomFloats(weightShape, ++seed))};
        if (c.hasBias) weights.push_back(t.AddWeight("b", RandomFloats({c.outputC}, ++seed)));
        const int y = t.AddOutput("y");
        // Only the operator kind differs between the two convolution families; inputs, weights and
        // parameters are filled the same way.
        DnnOperator& op =
            t.AddOperator(c.transposed ? OperatorKindConv2DTranspose : OperatorKindConv2D, "conv", {x}, {y}, weights);
        Place(op, TensorLayoutKindNCHW);
        DnnOpConv2DParams& p = op.params.Conv2DParams;
        // The two extra activation fields are zero, which is what the kinds used here are given.
        p.activation = {c.activation, 0.0f, 0.0f};
        p.filter2DParams.height = c.height;
        p.filter2DParams.width = c.width;
        // The channel counts and groups stored here must match the weight shape built above, since
        // both are derived from the same case fields.
        p.inputC = inputC;
        p.outputC = c.outputC;
        p.groups = c.groups;
        p.hasBias = c.hasBias ? 1 : 0;
        // ASSERT_TRUE returns from the whole test body, so a failed CPU run skips the remaining
        // cases rather than just this one.
        ASSERT_TRUE(t.RunCpu());
        ExpectSameAsCpu(t);
    }
}

TEST(CoremlComputeValues, Pooling) {
    struct Case {
        const char* what;
        // A PoolingKind constant, either max or average in these cases.
        int kind;
        DnnOpFilter1DParams height, width;
        bool countIncludePad;
        int activation;
    };
    // Every case pools the same {2, 3, 7, 6} input and varies only the window, the padding, the
    // kind, the padding count and the activation.
    const Case cases[] = {
        {"max 2x2 stride 2", PoolingKindMax, FilterAxis(2, 0, 0, 2, 1), FilterAxis(2, 0, 0, 2, 1), false, 0},
        {"max 3x3 stride 2, padding (1, 1) and (0, 1)", PoolingKindMax, FilterAxis(3, 1, 1, 2, 1), FilterAxis(3, 0, 1, 2, 1), false,
         0},
        {"average 3x3, padding 1, padding not counted", PoolingKindAvg, FilterAxis(3, 1, 1, 1, 1), FilterAxis(3, 1, 1, 1, 1), false,
         0},
        {"average 3x3, padding 1, padding counted", PoolingKindAvg, FilterAxis(3, 1, 1, 1, 1), FilterAxis(3, 1, 1, 1, 1), true, 0},
        {"average SAME stride 2", PoolingKindAvg, FilterAxis(3, 0, 0, 2, 1, PaddingKindSame), FilterAxis(2, 0, 0, 2, 1, PaddingKindSame), false, 0},
        {"max 2x3, fused ReLU", PoolingKindMax, FilterAxis(2, 0, 0, 1, 1), FilterAxis(3, 0, 0, 1, 1), false, ActivationKindReLU},
    };
    // The counter is bumped once per case, so the six testers get seeds 21 to 26.
    uint32_t seed = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoremlTestFolder folder;
        CoremlConversionTester t(folder.Path(), ++seed);
        const int x = t.AddInput("x", {2, 3, 7, 6});
        const int y = t.AddOutput("y");
        DnnOperator& op = t.AddOperator(OperatorKindPooling2D, "pool", {x}, {y});
        Place(op, TensorLayoutKindNCHW);
        DnnOpPooling2DParams& p = op.params.Pooling2DParams;
        p.activation = {c.activation, 0.0f, 0.0f};
        p.filter2DParams.height = c.height;
        p.filter2DParams.width = c.width;
        p.poolingKind = c.kind;
        // ceilMode stays 0 in every case, so only the floor rounding of window positions is
        // exercised.
        p.ceilMode = 0;
        // The two "average 3x3, padding 1" cases differ only in this flag, so they isolate whether
        // padded cells enter the divisor.
        p.countIncludePad = c.countIncludePad ? 1 : 0;
        ASSERT_TRUE(t.RunCpu());
        ExpectSameAsCpu(t);
    }
}

TEST(CoremlComputeValues, GlobalPooling) {
    const int kinds[] = {PoolingKindAvg, PoolingKindMax};
    for (const int kind : kinds) {
        SCOPED_TRACE(GetPoolingName(kind));
        CoremlTestFolder folder;
        // The seed depends on the enum value of the kind, which keeps the two runs on different
        // seeds as long as the kinds differ.
        CoremlConversionTester t(folder.Path(), 31 + static_cast<uint32_t>(kind));
        const int x = t.AddInput("x", {2, 3, 5, 4});
        const int y = t.AddOutput("y");
        DnnOperator& op = t.AddOperator(OperatorKindGlobalPooling, "gpool", {x}, {y});
        Place(op, TensorLayoutKindNCHW);
        DnnOpGlobalPoolingParams& p = op.params.GlobalPoolingParams;
        p.activation = {ActivationKindNone, 0.0f, 0.0f};
        p.poolingKind = kind;
        ASSERT_TRUE(t.RunCpu());
        ExpectSameAsCpu(t);
    }
}

// The weight is always {8, 5}, so every case's input must have size 8 at its chosen axis: {3, 8}
// at 1, {8} at 0, {2, 3, 8} at -1, {2, 3, 8, 1, 1} at 2.
TEST(CoremlComputeValues, FullyConnected) {
    struct Case {
        const char* what;
        std::vector<int> input;
        int axis;
        bool hasBias;
        int activation;
    };
    const Case cases[] = {
        {"rank 2", {3, 8}, 1, true, 0},
        {"rank 1", {8}, 0, true, 0},
        {"rank 3, axis -1", {2, 3, 8}, -1, false, 0},
        {"rank 4 [B, C, 1, 1]: a squeeze behind", {2, 8, 1, 1}, 1, true, 0},
        {"rank 4 with a fused ReLU before the squeeze", {2, 8, 1, 1}, 1, true, ActivationKindReLU},
        {"rank 5 [S, B, C, 1, 1]", {2, 3, 8, 1, 1}, 2, false, 0},
    };
    uint32_t seed = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoremlTestFolder folder;
        CoremlConversionTester t(folder.Path(), ++seed);
        const int x = t.AddInput("x", c.input);
        std::vector<int> weights = {t.AddWeight("w", RandomFloats({8, 5}, ++seed))};
        if (c.hasBias) weights.push_back(t.AddWeight("b", RandomFloats({5}, ++seed)));
        const int y = t.AddOutput("y");
        DnnOpFullyConnectedParams& p =
            t.AddOperator(OperatorKindFullyConnected, "fc", {x}, {y}, weights, TensorLayoutKindNoLayout)
                .params.FullyConnectedParams;
        p.activation = {c.activation, 0.0f, 0.0f};
        // numInputs and numOutputs restate the two weight dimensions and must stay in step with
        // the {8, 5} shape.
        p.numInputs = 8;
        p.numOutputs = 5;
        p.axis = c.axis;
        p.hasBias = c.hasBias ? 1 : 0;
        ASSERT_TRUE(t.RunCpu());
        ExpectSameAsCpu(t);
    }
}

TEST(CoremlComputeValues, MatMul) {
    struct Case {
        const char* what;
        std::vector<int> a, b;
        bool bIsInput;
        int activation;
    };
    // The inner dimensions match in each case; e.g. {3, 4} times {4, 6} gives {3, 6}, and {3, 4}
    // against {2, 4, 5} relies on A being broadcast over B's two batches.
    const Case cases[] = {
        {"static B", {3, 4}, {4, 6}, false, 0},
        {"static B, batched A, fused tanh", {2, 3, 4}, {4, 5}, false, ActivationKindTanh},
        {"input B", {3, 4}, {4, 2}, true, 0},
        {"input B, A broadcast over its batches", {3, 4}, {2, 4, 5}, true, 0},
    };
    uint32_t seed = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoremlTestFolder folder;
        CoremlConversionTester t(folder.Path(), ++seed);
        const int a = t.AddInput("a", c.a);
        std::vector<int> inputs = {a};
        std::vector<int> weights;
        // B either becomes a second graph input, generated by the tester, or a seeded weight;
        // dynamicB below must agree with this choice.
        if (c.bIsInput) {
            inputs.push_back(t.AddInput("b", c.b));
        } else {
            weights.push_back(t.AddWeight("w", RandomFloats(c.b, ++seed)));
        }
        const int y = t.AddOutput("y");
        DnnOpMatMulParams& p =
            t.AddOperator(OperatorKindMatMul, "mm", inputs, {y}, weights, TensorLayoutKindNoLayout).params.MatMulParams;
        p.activation = {c.activation, 0.0f, 0.0f};
        // A is a graph input in every case, hence always dynamic.
        p.dynamicA = 1;
        p.dynamicB = c.bIsInput ? 1 : 0;
        ASSERT_TRUE(t.RunCpu());
        ExpectSameAsCpu(t);
    }
}

TEST(CoremlComputeValues, BatchNorm) {
    struct Case {
        const char* what;
        std::vector<int> input;
        int axis;
    };
    // Each input has 4 at the normalised axis, matching the four per-channel weights: axis 1 of
    // {2, 4, 3, 5}, axis -3 of {1, 4, 2, 3}, which is index 1, and axis 2 of {2, 2, 4, 3, 3}.
    const Case cases[] = {
        {"NCHW, axis 1", {2, 4, 3, 5}, 1},
        {"NCHW, axis -3", {1, 4, 2, 3}, -3},
        {"rank 5, axis 2", {2, 2, 4, 3, 3}, 2},
    };
    uint32_t seed = 80;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoremlTestFolder folder;
        CoremlConversionTester t(folder.Path(), ++seed);
        const int x = t.AddInput("x", c.input);
        const int channels = 4;
        // The weights are added in the order scale, bias, mean, variance; scale is drawn from
        // [0.5, 2) and variance from [0.25, 2), so both stay positive and the variance plus eps is
        // never zero or negative.
        const std::vector<int> weights = {t.AddWeight("scale", RandomFloats({channels}, ++seed, 0.5f, 2.0f)),
                                          t.AddWeight("bias", RandomFloats({channels}, ++seed)),
                                          t.AddWeight("mean", RandomFloats({channels}, ++seed)),
                                          t.AddWeight("var", RandomFloats({channels}, ++seed, 0.25f, 2.0f))};
        const int y = t.AddOutput("y");
        DnnOpBatchNormParams& p =
            t.AddOperator(OperatorKindBatchNorm, "bn", {x}, {y}, weights, TensorLayoutKindNoLayout)
                .params.BatchNormParams;
        p.axis = c.axis;
        p.useGlobalStats = 1;
        p.eps = 1e-3f;
        ASSERT_TRUE(t.RunCpu());
        ExpectSameAsCpu(t);
    }
}

TEST(CoremlComputeValues, InstanceNorm) {
    // One rank 3 and one rank 4 input, each with its channel count at index 1.
    const std::vector<std::vector<int>> inputs = {{1, 6, 10}, {2, 3, 4, 5}};
    uint32_t seed = 100;
    for (const std::vector<int>& shape : inputs) {
        // The trace shows the rank, since that is what separates the two runs.
        SCOPED_TRACE(shape.size());
        CoremlTestFolder folder;
        CoremlConversionTester t(folder.Path(), ++seed);
        // Unlike the other inputs here, this one passes an explicit data kind and the bounds -2
        // and 3 to AddInput.
        const int x = t.AddInput("x", shape, StorageDataKindFloat32, -2.0f, 3.0f);
        // Scale and bias have one entry per channel, shape[1], with the scale kept in [0.5, 2).
        const std::vector<int> weights = {t.AddWeight("scale", RandomFloats({shape[1]}, ++seed, 0.5f, 2.0f)),
                                          t.AddWeight("bias", RandomFloats({shape[1]}, ++seed))};
        const int y = t.AddOutput("y");
        DnnOperator& op = t.AddOperator(OperatorKindInstanceNorm, "in", {x}, {y}, weights);
        // The layout follows the rank: NCW for the three-dimensional input, NCHW for the
        // four-dimensional one.
        Place(op, shape.size() == 3 ? TensorLayoutKindNCW : TensorLayoutKindNCHW);
        DnnOpInstanceNormParams& p = op.params.InstanceNormParams;
        p.eps = 1e-5f;
        p.hasScaleBias = 1;
        ASSERT_TRUE(t.RunCpu());
        ExpectSameAsCpu(t);
    }
}

// The chain the offload runs end to end: convolution, batch normalisation,
// ReLU, pooling, fully connected and softmax in one model.
TEST(CoremlComputeValues, ConvolutionNetworkAsOneModel) {
    CoremlTestFolder folder;
    // The tester takes seed 120 and the eight weights take the fixed seeds 121 to 128, so no two
    // tensors share a seed.
    CoremlConversionTester t(folder.Path(), 120);
    const int x = t.AddInput("x", {1, 3, 8, 8});
    // Every tensor between operators is created through AddOutput; SetModelOutputs below leaves
    // only the softmax result as a model output.
    const int conv = t.AddOutput("conv");
    const int norm = t.AddOutput("norm");
    const int relu = t.AddOutput("relu");
    const int pool = t.AddOutput("pool");
    const int dense = t.AddOutput("dense");
    const int prob = t.AddOutput("prob");
    // The convolution maps 3 channels to 4 with 3x3 kernels, padded 1 with stride 1 by the same
    // FilterAxis values as the first convolution case.
    const std::vector<int> convWeights = {t.AddWeight("cw", RandomFloats({4, 3, 3, 3}, 121)),
                                          t.AddWeight("cb", RandomFloats({4}, 122))};
    const std::vector<int> normWeights = {
        t.AddWeight("s", RandomFloats({4}, 123, 0.5f, 2.0f)), t.AddWeight("o", RandomFloats({4}, 124)),
        t.AddWeight("m", RandomFloats({4}, 125)), t.AddWeight("v", RandomFloats({4}, 126, 0.25f, 2.0f))};
    // The fw weight has shape {4, 10}: four pooled channels in, ten values out, matching numInputs
    // and numOutputs below.
    const std::vector<int> denseWeights = {t.AddWeight("fw", RandomFloats({4, 10}, 127)),
                                           t.AddWeight("fb", RandomFloats({10}, 128))};
    {
        DnnOperator& op = t.AddOperator(OperatorKindConv2D, "conv", {x}, {conv}, convWeights);
        Place(op, TensorLayoutKindNCHW);
        DnnOpConv2DParams& c = op.params.Conv2DParams;
        c.activation = {ActivationKindNone, 0.0f, 0.0f};
        c.filter2DParams.height = FilterAxis(3, 1, 1, 1, 1);
        c.filter2DParams.width = FilterAxis(3, 1, 1, 1, 1);
        c.inputC = 3;
        c.outputC = 4;
        c.groups = 1;
        c.hasBias = 1;
    }
    {
        DnnOperator& op = t.AddOperator(OperatorKindBatchNorm, "bn", {conv}, {norm}, normWeights);
        Place(op, TensorLayoutKindNCHW);
        DnnOpBatchNormParams& b = op.params.BatchNormParams;
        b.axis = 1;
        b.useGlobalStats = 1;
        b.eps = 1e-5f;
    }
    {
        DnnOperator& op = t.AddOperator(OperatorKindActivation, "relu", {norm}, {relu});
        Place(op, TensorLayoutKindNCHW);
        op.params.ActivationParams = {ActivationKindReLU, 0.0f, 0.0f};
    }
    {
        DnnOperator& op = t.AddOperator(OperatorKindPooling2D, "pool", {relu}, {pool});
        Place(op, TensorLayoutKindNCHW);
        DnnOpPooling2DParams& p = op.params.Pooling2DParams;
        p.activation = {ActivationKindNone, 0.0f, 0.0f};
        // An 8-wide window with stride 8 and no padding fits once along each side of the 8x8 map,
        // leaving one averaged value per channel for the fully connected layer.
        p.filter2DParams.height = FilterAxis(8, 0, 0, 8, 1);
        p.filter2DParams.width = FilterAxis(8, 0, 0, 8, 1);
        p.poolingKind = PoolingKindAvg;
    }
    {
        DnnOpFullyConnectedParams& f =
            t.AddOperator(OperatorKindFullyConnected, "fc", {pool}, {dense}, denseWeights, TensorLayoutKindNoLayout)
                .params.FullyConnectedParams;
        f.activation = {ActivationKindNone, 0.0f, 0.0f};
        f.numInputs = 4;
        f.numOutputs = 10;
        // Axis 1 is the channel axis of the pooled tensor, where the 4 inputs sit.
        f.axis = 1;
        f.hasBias = 1;
    }
    {
        DnnOpSoftmaxParams& s =
            t.AddOperator(OperatorKindSoftmax, "softmax", {dense}, {prob}, {}, TensorLayoutKindNoLayout)
                .params.SoftmaxParams;
        // The softmax runs over axis 1, the ten outputs of the fully connected layer, with beta 1.
        s.axis = 1;
        s.beta = 1.0f;
    }
    // Only prob is declared a model output, though every intermediate tensor was created with
    // AddOutput.
    t.SetModelOutputs({prob});
    EXPECT_TRUE(t.Check(&ConvertByKindRule));
}

} // namespace coreml_compute_values_test
