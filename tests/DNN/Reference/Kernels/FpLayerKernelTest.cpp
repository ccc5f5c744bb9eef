// Convolution, pooling, BatchNorm, Softmax, FullyConnected and MatMul kernels
// in fp32 and fp16 against NumPy in float64, in both image layout families:
// weight positions (bias, PReLU slope after the weights, BatchNorm stats from
// inputs or weights, MatMul constant sides), weight sharing and conversion,
// the Clip-to-ReLUN rewrite of convolutions and SAME paddings recomputed on
// every run.

#include <gtest/gtest.h>

#include <vector>

#include "DNN/Device/CPU/Reference/Kernels/FP/KerBatchNorm.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerFullCon.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerLayerNorm.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerPooling.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerScale.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerSoftmax.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/NCS/KerConv2D.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/NSC/KerConv2D.h"
#include "RefKernelCases.h"

namespace kova {
namespace dnn {
namespace test {
namespace fp_layer_kernel_test {

using ::kova::test::LoadRefCases;
using ::kova::test::MakeTensor;

// Picks the kernel's element type from the storage kind. Float16 compiles
// KernelT<KvFloat::Float16>, and every other kind, fp32 included, compiles KernelT<float>. The
// caller gets whatever Compile returns, so a failed compile shows up as false in its ASSERT.
template<template<typename> class KernelT>
bool CompileOn(KernelRun& run, EStorageDataKind kind) {
    return kind == StorageDataKindFloat16 ? run.Compile<KernelT<KvFloat::Float16>>() : run.Compile<KernelT<float>>();
}

// Copies the record's k, s, p and optional d arrays into both axes of a 2D filter, always with
// explicit padding. Height takes k[0], p[0], p[1], s[0] and d[0]. Width takes k[1], p[2], p[3],
// s[1] and d[1], so p carries the two height pads before the two width pads. The vectors are
// indexed without checks, so the record must hold at least two values in k and s and four in p.
void SetFilter(DnnOpFilter2DParams& f, const RefCase& c) {
    const std::vector<int> k = c.Ints("k");
    const std::vector<int> s = c.Ints("s");
    const std::vector<int> p = c.Ints("p");
    std::vector<int> d = c.Ints("d");
    // A record without d means no dilation: 1 on both axes.
    if (d.empty()) d = {1, 1};
    f.height = {k[0], PaddingKindExplicit, p[0], p[1], s[0], d[0]};
    f.width = {k[1], PaddingKindExplicit, p[2], p[3], s[1], d[1]};
}

TEST(RefFpLayerKernels, Conv2DMatchesNumPyInBothFamilies) {
    const std::vector<RefCase> cases = LoadRefCases("conv", "fp_cases.txt");
    // An empty case list would let the loop pass without checking anything, so its absence is
    // asserted first.
    ASSERT_FALSE(cases.empty());
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A lay of 1 selects NCHW with the NCS kernel, and any other value selects NHWC with the
        // NSC kernel, so one record set covers both families.
        const int family = c.Int("lay");
        // fp32 or fp16 follows the data array, and CompileOn below picks the matching
        // instantiation.
        const EStorageDataKind kind = KindOf(c.inputs[0]);
        KernelRun run(OperatorKindConv2D, family == 1 ? TensorLayoutKindNCHW : TensorLayoutKindNHWC, kind);
        DnnOpConv2DParams& p = run.Op().params.Conv2DParams;
        p.activation = {c.Int("act"), c.Float("a"), c.Float("b")};
        SetFilter(p.filter2DParams, c);
        // Input channels come from axis 1 in NCHW and from axis 3 in NHWC. Output channels come
        // from the first axis of the filter, which is array 1.
        p.inputC = family == 1 ? c.inputs[0].shape[1] : c.inputs[0].shape[3];
        p.outputC = c.inputs[1].shape[0];
        p.groups = c.Int("g");
        p.hasBias = c.Int("bias");
        run.AddInput(ToTensor(c.inputs[0]));
        // Every array after the data becomes a weight in file order, so the filter is always
        // weight 0 and whatever follows keeps its position.
        for (size_t i = 1; i < c.inputs.size(); ++i) run.AddWeight(ToTensor(c.inputs[i]));
        // Outputs are declared from the expected arrays, and the returned indices let
        // ExpectOutputs compare each output with its array.
        const std::vector<int> outs = AddOutputsLike(run, c);
        ASSERT_TRUE(family == 1 ? CompileOn<CpuRefNCS::KerConv2D>(run, kind)
                                : CompileOn<CpuRefNSC::KerConv2D>(run, kind));
        ASSERT_TRUE(run.Execute());
        ExpectOutputs(run, outs, c, 1e-4, 2e-2);
        // Convolutions hold what they read: the model may free the weights.
        EXPECT_TRUE(run.Op().mCanReleaseWeightsData);
    }
}

// What the fused activation of a convolution becomes: a Clip whose lower
// bound is zero of either sign runs as ReLUN, every other record unchanged.
TEST(RefFpLayerKernels, ConvolutionClipFromZeroRunsAsReLUN) {
    // Holds one activation record given to ConvFusedActivation and the kind it should come back
    // with.
    struct Case {
        int kind;
        float a;
        float b;
        int expectedKind;
    };
    const Case cases[] = {
        {ActivationKindClip, 0.0f, 6.0f, ActivationKindReLUN},
        {ActivationKindClip, -0.0f, 6.0f, ActivationKindReLUN},
        {ActivationKindClip, -1.0f, 6.0f, ActivationKindClip},
        {ActivationKindReLU, 0.0f, 0.0f, ActivationKindReLU},
    };
    for (const Case& c : cases) {
        // Only the kind may change, and both constants must pass through as given, so a rewritten
        // Clip(0, 6) keeps 6 as its bound.
        const DnnOpActivationParams fused = ConvFusedActivation({c.kind, c.a, c.b});
        EXPECT_EQ(fused.activationKind, c.expectedKind) << c.kind << " " << c.a;
        // Under IEEE comparison -0.0f equals 0.0f, so this check passes for the signed-zero row
        // whichever zero the rewrite keeps.
        EXPECT_EQ(fused.constA, c.a);
        EXPECT_EQ(fused.constB, c.b);
    }
}

// Derives from the NCS fp32 kernel only to read what Compile left in its members: the weight
// tensor the convolution holds and the kind of its activation.
class ConvProbe : public CpuRefNCS::KerConv2D<float> {
public:
    const CPUTensor& Weight() const { return mConv.GetWeight(); }
    int ActivationKind() const { return mActivation.GetParams().kind; }
};
// The fp16 counterpart needs only the weight, to check its element kind and its buffer address.
class ConvProbe16 : public CpuRefNCS::KerConv2D<KvFloat::Float16> {
public:
    const CPUTensor& Weight() const { return mConv.GetWeight(); }
};

// Builds a one-channel 3x3 convolution with a fused Clip(0, 6), one pad on every side of the given
// padding kind, the given stride and no dilation. Returns the same run so calls can chain.
KernelRun& MakeConv(KernelRun& run, EStorageDataKind kind, int paddingKind, const std::vector<int>& inShape,
                    const std::vector<int>& outShape, int stride) {
    DnnOpConv2DParams& p = run.Op().params.Conv2DParams;
    p.activation = {ActivationKindClip, 0.0f, 6.0f};
    p.filter2DParams.height = {3, paddingKind, 1, 1, stride, 1};
    p.filter2DParams.width = {3, paddingKind, 1, 1, stride, 1};
    p.inputC = 1;
    p.outputC = 1;
    p.groups = 1;
    p.hasBias = 0;
    run.AddInput(MakeTensor(inShape, kind));
    // The weight is fp32 whatever the run's kind, which lets the sharing test hand an fp32 weight
    // to an fp16 kernel.
    run.AddWeight(MakeTensor({1, 1, 3, 3}, StorageDataKindFloat32));
    run.AddOutput(outShape, kind);
    return run;
}

TEST(RefFpLayerKernels, Conv2DSharesFp32WeightsAndConvertsThemForFp16) {
    KernelRun run32(OperatorKindConv2D, TensorLayoutKindNCHW, StorageDataKindFloat32);
    MakeConv(run32, StorageDataKindFloat32, PaddingKindExplicit, {1, 1, 4, 4}, {1, 1, 4, 4}, 1);
    ASSERT_TRUE(run32.Compile<ConvProbe>());
    // Pointer equality shows the fp32 kernel reads the operator's weight buffer directly instead
    // of holding its own copy.
    EXPECT_EQ(run32.KernelAs<ConvProbe>().Weight().Data(), run32.Weights()[0].data.Data());
    // MakeConv asked for Clip(0, 6), and the compiled kernel holds ReLUN, the same rewrite
    // ConvFusedActivation performs.
    EXPECT_EQ(run32.KernelAs<ConvProbe>().ActivationKind(), ActivationKindReLUN);

    KernelRun run16(OperatorKindConv2D, TensorLayoutKindNCHW, StorageDataKindFloat16);
    MakeConv(run16, StorageDataKindFloat16, PaddingKindExplicit, {1, 1, 4, 4}, {1, 1, 4, 4}, 1);
    ASSERT_TRUE(run16.Compile<ConvProbe16>());
    const CPUTensor& w = run16.KernelAs<ConvProbe16>().Weight();
    // For fp16 the kernel holds its own buffer of fp16 values, at a different address from the
    // fp32 weight it was given.
    EXPECT_EQ(w.DataKind(), StorageDataKindFloat16);
    EXPECT_NE(w.Data(), run16.Weights()[0].data.Data());
}

// SAME paddings follow each run's shapes: 224 -> 225 wide at stride 2 runs
// when the output is 113 wide (ceil(225 / 2)) and fails at 112.
TEST(RefFpLayerKernels, Conv2DSamePaddingIsRecomputedPerRun) {
    struct Case {
        int outW;
        bool runs;
    };
    for (const Case& c : {Case{113, true}, Case{112, false}}) {
        SCOPED_TRACE(c.outW);
        KernelRun run(OperatorKindConv2D, TensorLayoutKindNCHW, StorageDataKindFloat32);
        // On the first run a 4x224 input at stride 2 gives ceil(4 / 2) = 2 rows and ceil(224 / 2)
        // = 112 columns, matching the declared output.
        MakeConv(run, StorageDataKindFloat32, PaddingKindSame, {1, 1, 4, 224}, {1, 1, 2, 112}, 2);
        ASSERT_TRUE(run.Compile<CpuRefNCS::KerConv2D<float>>());
        ASSERT_TRUE(run.Execute());
        // The next run brings a wider input; the shape pass would set these.
        run.SetInput(0, MakeTensor({1, 1, 4, 225}, StorageDataKindFloat32));
        // Operand 0 is the input and operand 1 the output. Both logic shapes are rewritten along
        // with the tensors, so the next Execute works from the new width.
        std::vector<DnnReadWriteOperand>& shapes = run.Workspace().ShapeManager().mReadWriteOperands;
        shapes[0].tensorParams.logicShape = {1, 1, 4, 225};
        shapes[1].tensorParams.logicShape = {1, 1, 2, c.outW};
        // The output buffer is replaced as well, sized for the width under test, so the 113 case
        // has room for every column.
        run.Tensor(1) = MakeTensor({1, 1, 2, c.outW}, StorageDataKindFloat32);
        // ceil(225 / 2) = 113, so 113 agrees with the recomputed SAME padding and runs, while 112
        // contradicts it and Execute returns false.
        EXPECT_EQ(run.Execute(), c.runs);
    }
}

TEST(RefFpLayerKernels, PoolingMatchesNumPyInBothFamilies) {
    const std::vector<RefCase> cases = LoadRefCases("pool", "fp_cases.txt");
    ASSERT_FALSE(cases.empty());
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int family = c.Int("lay");
        const EStorageDataKind kind = KindOf(c.inputs[0]);
        KernelRun run(OperatorKindPooling2D, family == 1 ? TensorLayoutKindNCHW : TensorLayoutKindNHWC, kind);
        DnnOpPooling2DParams& p = run.Op().params.Pooling2DParams;
        // No fused activation: kind 0 with zero constants.
        p.activation = {0, 0.0f, 0.0f};
        SetFilter(p.filter2DParams, c);
        p.poolingKind = c.Int("kind");
        // Ceil mode stays off for every case, while count-include-pad comes from the record.
        p.ceilMode = 0;
        p.countIncludePad = c.Int("incl");
        run.AddInput(ToTensor(c.inputs[0]));
        const std::vector<int> outs = AddOutputsLike(run, c);
        ASSERT_TRUE(family == 1 ? CompileOn<CpuRefNCS::KerPooling2D>(run, kind)
                                : CompileOn<CpuRefNSC::KerPooling2D>(run, kind));
        ASSERT_TRUE(run.Execute());
        ExpectOutputs(run, outs, c, 1e-5, 4e-3);
        // Pooling takes no weights, so the operator must not be marked as free to release weight
        // data.
        EXPECT_FALSE(run.Op().mCanReleaseWeightsData);
    }
}

TEST(RefFpLayerKernels, GlobalPoolingMatchesNumPyInBothFamilies) {
    const std::vector<RefCase> cases = LoadRefCases("gpool", "fp_cases.txt");
    ASSERT_FALSE(cases.empty());
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int family = c.Int("lay");
        const EStorageDataKind kind = KindOf(c.inputs[0]);
        KernelRun run(OperatorKindGlobalPooling, family == 1 ? TensorLayoutKindNCHW : TensorLayoutKindNHWC, kind);
        // The aggregate holds an activation record of kind 0, then the pooling kind from the
        // record.
        run.Op().params.GlobalPoolingParams = {{0, 0.0f, 0.0f}, c.Int("kind")};
        run.AddInput(ToTensor(c.inputs[0]));
        const std::vector<int> outs = AddOutputsLike(run, c);
        ASSERT_TRUE(family == 1 ? CompileOn<CpuRefNCS::KerGlobalPooling>(run, kind)
                                : CompileOn<CpuRefNSC::KerGlobalPooling>(run, kind));
        ASSERT_TRUE(run.Execute());
        ExpectOutputs(run, outs, c, 1e-5, 4e-3);
    }
}

// The stats whose bit is set in `dyn` come as inputs after the data, the
// others as weights in the order scale, bias, mean, variance.
TEST(RefFpLayerKernels, BatchNormTakesEachStatFromInputOrWeight) {
    const std::vector<RefCase> cases = LoadRefCases("bn", "fp_cases.txt");
    ASSERT_FALSE(cases.empty());
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.name);
        const EStorageDataKind kind = KindOf(c.inputs[0]);
        const int dyn = c.Int("dyn");
        KernelRun run(OperatorKindBatchNorm, TensorLayoutKindNCHW, kind);
        DnnOpBatchNormParams& p = run.Op().params.BatchNormParams;
        // Resetting the whole record first leaves every field not set below at zero.
        p = {};
        p.axis = 1;
        p.useGlobalStats = 1;
        p.eps = c.Float("eps");
        // Bit s of dyn flags stat s: bit 0 scale, bit 1 bias, bit 2 mean and bit 3 variance. For
        // dyn = 5 (binary 0101), scale and mean are dynamic.
        p.dynamicScale = dyn & 1;
        p.dynamicBias = (dyn >> 1) & 1;
        p.dynamicMean = (dyn >> 2) & 1;
        p.dynamicVariance = (dyn >> 3) & 1;
        run.AddInput(ToTensor(c.inputs[0]));
        // Arrays 1 to 4 hold scale, bias, mean and variance. Dynamic stats are appended as inputs
        // after the data and the rest as weights, each group keeping that order. For dyn = 5 the
        // inputs are data, scale and mean, and the weights are bias and variance.
        for (int s = 0; s < 4; ++s) {
            const CPUTensor stat = ToTensor(c.inputs[1 + s]);
            if ((dyn >> s) & 1) {
                // A run-time input has the kernel's element type.
                CPUTensor typed = kind == StorageDataKindFloat16
                                      ? ::kova::test::MakeHalfTensor({3}, ::kova::test::ValuesOf<float>(stat))
                                      : stat;
                // The fp16 copy is built with shape {3}, so every record feeding this test must
                // have three channels. Weights are added exactly as loaded.
                run.AddInput(typed);
            } else {
                run.AddWeight(stat);
            }
        }
        const std::vector<int> outs = AddOutputsLike(run, c);
        ASSERT_TRUE(CompileOn<CpuRefB::KerBatchNorm>(run, kind));
        ASSERT_TRUE(run.Execute());
        ExpectOutputs(run, outs, c, 1e-5, 8e-3);
    }
}

// dynamicVariance names a run-time input after the data, yet only the data is added. The three
// weights cannot stand in for it, so Compile must refuse the mismatch.
TEST(RefFpLayerKernels, BatchNormWithFewerInputsThanFlagsDoesNotCompile) {
    KernelRun run(OperatorKindBatchNorm, TensorLayoutKindNCHW, StorageDataKindFloat32);
    run.Op().params.BatchNormParams = {};
    run.Op().params.BatchNormParams.dynamicVariance = 1;
    run.AddInput(MakeTensor({1, 3, 2, 2}, StorageDataKindFloat32));
    for (int s = 0; s < 3; ++s) run.AddWeight(MakeTensor({3}, StorageDataKindFloat32));
    run.AddOutput({1, 3, 2, 2}, StorageDataKindFloat32);
    EXPECT_FALSE(run.Compile<CpuRefB::KerBatchNorm<float>>());
}

TEST(RefFpLayerKernels, SoftmaxMatchesNumPy) {
    const std::vector<RefCase> cases = LoadRefCases("softmax", "fp_cases.txt");
    ASSERT_FALSE(cases.empty());
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.name);
        const EStorageDataKind kind = KindOf(c.inputs[0]);
        KernelRun run(OperatorKindSoftmax, TensorLayoutKindNCHW, kind);
        // The axis and the log flag vary per record, and the middle value is fixed at 1.0f for
        // every case.
        run.Op().params.SoftmaxParams = {c.Int("axis"), 1.0f, c.Int("log")};
        run.AddInput(ToTensor(c.inputs[0]));
        const std::vector<int> outs = AddOutputsLike(run, c);
        ASSERT_TRUE(CompileOn<CpuRefB::KerSoftmax>(run, kind));
        ASSERT_TRUE(run.Execute());
        ExpectOutputs(run, outs, c, 1e-6, 4e-3);
    }
}

// Weight 0 the matrix, weight 1 the bias when there is one, and a fused
// PReLU's slope the weight after them.
TEST(RefFpLayerKernels, FullyConnectedMatchesNumPy) {
    const std::vector<RefCase> cases = LoadRefCases("fc", "fp_cases.txt");
    ASSERT_FALSE(cases.empty());
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.name);
        const EStorageDataKind kind = KindOf(c.inputs[0]);
        KernelRun run(OperatorKindFullyConnected, TensorLayoutKindNCHW, kind);
        DnnOpFullyConnectedParams& p = run.Op().params.FullyConnectedParams;
        p.activation = {c.Int("act"), 0.0f, 0.0f};
        // The weight's first axis gives the input count and its second the output count, so these
        // records store weight 0 as [inputs, outputs].
        p.numInputs = c.inputs[1].shape[0];
        p.numOutputs = c.inputs[1].shape[1];
        p.axis = 1;
        p.hasBias = c.Int("bias");
        run.AddInput(ToTensor(c.inputs[0]));
        for (size_t i = 1; i < c.inputs.size(); ++i) run.AddWeight(ToTensor(c.inputs[i]));
        const std::vector<int> outs = AddOutputsLike(run, c);
        ASSERT_TRUE(CompileOn<CpuRefB::KerFullCon>(run, kind));
        ASSERT_TRUE(run.Execute());
        ExpectOutputs(run, outs, c, 1e-5, 1e-2);
        // Fully connected weights are expected to be releasable after Compile, as for
        // convolutions.
        EXPECT_TRUE(run.Op().mCanReleaseWeightsData);
    }
}

TEST(RefFpLayerKernels, FullyConnectedPReLUWithoutItsSlopeDoesNotCompile) {
    KernelRun run(OperatorKindFullyConnected, TensorLayoutKindNCHW, StorageDataKindFloat32);
    // A PReLU needs its slope weight. With a bias declared, the weights are the matrix then the
    // bias, so the slope would have to be a third weight.
    run.Op().params.FullyConnectedParams = {{ActivationKindPReLU, 0.0f, 0.0f}, 4, 2, 1, 1};
    run.AddInput(MakeTensor({1, 4}, StorageDataKindFloat32));
    run.AddWeight(MakeTensor({2, 4}, StorageDataKindFloat32));
    run.AddWeight(MakeTensor({2}, StorageDataKindFloat32)); // the bias; no slope follows
    run.AddOutput({1, 2}, StorageDataKindFloat32);
    // The missing slope is caught at Compile, before any run.
    EXPECT_FALSE(run.Compile<CpuRefB::KerFullCon<float>>());
}

TEST(RefFpLayerKernels, MatMulTakesConstantSidesFromWeights) {
    const std::vector<RefCase> cases = LoadRefCases("matmul", "fp_cases.txt");
    ASSERT_FALSE(cases.empty());
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool dynA = c.Int("dyna") != 0;
        const bool dynB = c.Int("dynb") != 0;
        // The element kind is taken from the expected output instead of from an input.
        const EStorageDataKind kind = KindOf(c.outputs[0]);
        KernelRun run(OperatorKindMatMul, TensorLayoutKindNCHW, kind);
        // The activation is kind 0, followed by the flags saying which sides arrive at run time.
        run.Op().params.MatMulParams = {{0, 0.0f, 0.0f}, dynA ? 1 : 0, dynB ? 1 : 0};
        // Side 0 is A and side 1 is B. Dynamic sides become inputs in A, B order, and constant
        // sides become weights. With dyna = 0 and dynb = 1, A is weight 0 and B is input 0.
        for (int side = 0; side < 2; ++side) {
            const bool dynamic = side == 0 ? dynA : dynB;
            const CPUTensor t = ToTensor(c.inputs[side]);
            if (dynamic) {
                run.AddInput(t);
            } else {
                run.AddWeight(t);
            }
        }
        const std::vector<int> outs = AddOutputsLike(run, c);
        ASSERT_TRUE(CompileOn<CpuRefB::KerMatMul>(run, kind));
        ASSERT_TRUE(run.Execute());
        ExpectOutputs(run, outs, c, 1e-5, 1e-2);
        // Weights must be releasable after Compile even when one or both sides are constant.
        EXPECT_TRUE(run.Op().mCanReleaseWeightsData);
    }
}

// Execute takes exactly the run-time operands the flags name: an extra or a
// missing input fails the run instead of being ignored or read past the end.
TEST(RefFpLayerKernels, MatMulRunsOnlyWithTheInputsItsFlagsName) {
    // Holds the flags for the two sides, how many inputs are added, and whether Execute should
    // succeed.
    struct Case {
        int dynA, dynB, inputs;
        bool runs;
    };
    const Case cases[] = {
        {1, 0, 1, true}, {1, 0, 2, false}, {0, 1, 1, true}, {1, 1, 2, true}, {1, 1, 3, false}, {0, 0, 1, false},
    };
    // [[1, 2], [3, 4]] times itself is [[7, 10], [15, 22]]: 1·1 + 2·3 = 7, 1·2 + 2·4 = 10, 3·1 +
    // 4·3 = 15, 3·2 + 4·4 = 22. Every operand is this matrix, so the product is the same wherever
    // each side comes from.
    const std::vector<float> two = {1, 2, 3, 4};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dynA << c.dynB << " inputs " << c.inputs);
        KernelRun run(OperatorKindMatMul, TensorLayoutKindNoLayout, StorageDataKindFloat32);
        run.Op().params.MatMulParams = {{0, 0.0f, 0.0f}, c.dynA, c.dynB};
        for (int i = 0; i < c.inputs; ++i)
            run.AddInput(::kova::test::MakeTensorOf<float>({2, 2}, StorageDataKindFloat32, two));
        // Weights fill exactly the sides not flagged dynamic, 2 − dynA − dynB of them, so only the
        // input count can disagree with the flags. For example, {0, 0, 1} gives two weights plus
        // one input that no flag names, and that run must fail.
        for (int i = c.dynA + c.dynB; i < 2; ++i)
            run.AddWeight(::kova::test::MakeTensorOf<float>({2, 2}, StorageDataKindFloat32, two));
        const int out = run.AddOutput({2, 2}, StorageDataKindFloat32);
        // Compile accepts every row, so the count mismatch has to be caught by Execute.
        ASSERT_TRUE(run.Compile<CpuRefB::KerMatMul<float>>());
        ASSERT_EQ(run.Execute(), c.runs);
        if (c.runs) {
            EXPECT_EQ(::kova::test::ValuesOf<float>(run.Tensor(out)), (std::vector<float>{7, 10, 15, 22}));
        }
    }
}

// Scale per channel of [2, 3, 2] data, against a naive loop in double: with
// one input the scale is weight 0 and the bias weight 1; with the scale as a
// second input the bias is weight 0.
TEST(RefFpLayerKernels, ScaleTakesItsBiasFromTheNextWeight) {
    // The data has shape [2, 3, 2] flattened: two elements per channel and three channels per
    // outer index.
    const std::vector<float> x = {1, -2, 3, 0.5f, -1, 4, 2, 2, -3, 1, 0, -0.25f};
    const std::vector<float> scale = {0.5f, -2, 1.5f};
    const std::vector<float> bias = {1, 0.25f, -3};
    std::vector<float> expected(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        // The channel of flat index i: i = 5 gives (5 / 2) % 3 = 2, so 4 × 1.5 − 3 = 3.
        const size_t c = (i / 2) % 3;
        // Each value is computed in double and rounded once to float, and the kernel's result is
        // compared exactly against it.
        expected[i] = static_cast<float>(double(x[i]) * scale[c] + bias[c]);
    }
    for (bool scaleIsInput : {false, true}) {
        SCOPED_TRACE(scaleIsInput ? "scale input" : "scale weight");
        KernelRun run(OperatorKindScale, TensorLayoutKindNCHW, StorageDataKindFloat32);
        run.Op().params.ScaleParams = {1, 1, 1};
        run.AddInput(::kova::test::MakeTensorOf<float>({2, 3, 2}, StorageDataKindFloat32, x));
        const CPUTensor s = ::kova::test::MakeTensorOf<float>({3}, StorageDataKindFloat32, scale);
        if (scaleIsInput) {
            run.AddInput(s);
        } else {
            run.AddWeight(s);
        }
        // The bias always comes last as a weight: weight 1 after a scale weight, or weight 0 when
        // the scale is an input.
        run.AddWeight(::kova::test::MakeTensorOf<float>({3}, StorageDataKindFloat32, bias));
        const int out = run.AddOutput({2, 3, 2}, StorageDataKindFloat32);
        ASSERT_TRUE(run.Compile<CpuRefB::KerScale<float>>());
        ASSERT_TRUE(run.Execute());
        EXPECT_EQ(::kova::test::ValuesOf<float>(run.Tensor(out)), expected);
    }
}

TEST(RefFpLayerKernels, BiasFromWeightOrInput) {
    const std::vector<float> x = {1, -2, 3, 0.5f, -1, 4};
    const std::vector<float> bias = {0.5f, -1, 2};
    for (bool biasIsInput : {false, true}) {
        SCOPED_TRACE(biasIsInput ? "bias input" : "bias weight");
        KernelRun run(OperatorKindBias, TensorLayoutKindNCHW, StorageDataKindFloat32);
        run.Op().params.BiasParams = {1, 1};
        run.AddInput(::kova::test::MakeTensorOf<float>({2, 3}, StorageDataKindFloat32, x));
        const CPUTensor b = ::kova::test::MakeTensorOf<float>({3}, StorageDataKindFloat32, bias);
        if (biasIsInput) {
            run.AddInput(b);
        } else {
            run.AddWeight(b);
        }
        const int out = run.AddOutput({2, 3}, StorageDataKindFloat32);
        ASSERT_TRUE(run.Compile<CpuRefB::KerBias<float>>());
        ASSERT_TRUE(run.Execute());
        const std::vector<float> got = ::kova::test::ValuesOf<float>(run.Tensor(out));
        // Each element takes one float addition, so exact equality is expected. i % 3 is the
        // channel of the [2, 3] data.
        for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(got[i], x[i] + bias[i % 3]) << i;
    }
}

TEST(RefFpLayerKernels, LayerNormAndLpNormMatchNumPy) {
    for (const char* family : {"layernorm", "lpnorm"}) {
        const std::vector<RefCase> cases = LoadRefCases(family, "fp_cases.txt");
        ASSERT_FALSE(cases.empty());
        for (const RefCase& c : cases) {
            SCOPED_TRACE(c.name);
            const EStorageDataKind kind = KindOf(c.inputs[0]);
            // The family comes from the case itself, so each record is configured for the kernel
            // it belongs to.
            const bool layer = c.family == "layernorm";
            KernelRun run(layer ? OperatorKindLayerNorm : OperatorKindLpNorm, TensorLayoutKindNCHW, kind);
            if (layer) {
                // Epsilon is fixed at 1e-5 for every layer-norm record, and the range of
                // normalized axes comes from begin and end.
                run.Op().params.LayerNormParams = {1e-5f, c.Int("begin"), c.Int("end")};
            } else {
                run.Op().params.LpNormParams = {c.Int("axis"), c.Int("p")};
            }
            // Every array of the record, data first, is a run-time input; no weights are used
            // here.
            for (const NpyArray& in : c.inputs) run.AddInput(ToTensor(in));
            const std::vector<int> outs = AddOutputsLike(run, c);
            ASSERT_TRUE(layer ? CompileOn<CpuRefB::KerLayerNorm>(run, kind) : CompileOn<CpuRefB::KerLpNorm>(run, kind));
            ASSERT_TRUE(run.Execute());
            ExpectOutputs(run, outs, c, 1e-5, 8e-3);
        }
    }
}

} // namespace fp_layer_kernel_test
} // namespace test
} // namespace dnn
} // namespace kova
