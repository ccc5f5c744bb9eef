/*
 * Checks shape inference, cost counters, descriptive texts and refusals for the convolution and
 * pooling operators. Each test registers tensors in an OpHarness, with AddRW for activations and
 * AddRO for weights and bias. It wraps them in an operator with MakeLayoutOp or MakeOp and fills
 * the kind's params. It then asks Shape, DataKind or Format and compares the output shape, the
 * stats counters and any errors held by a LogCapture.
 */
#include <gtest/gtest.h>

#include "OpTestHarness.h"

namespace kova {
namespace dnn {
namespace test {
namespace conv_pool_ops_test {

// Builds square filter params: both axes get kernel k, padding pad before and after, stride s and
// dilation 1, and groups defaults to 1.
DnnOpConv2DParams Conv2D(int inC, int outC, int k, int s, int pad, int groups = 1) {
    // Value-initialised, so hasBias and the activation stay zero unless a test sets them.
    DnnOpConv2DParams p{};
    p.filter2DParams.height = FilterAxis(k, pad, pad, s, 1);
    p.filter2DParams.width = FilterAxis(k, pad, pad, s, 1);
    p.inputC = inC;
    p.outputC = outC;
    p.groups = groups;
    return p;
}

TEST(ConvolutionOps, Conv2DShapeCostAndText) {
    OpHarness h;
    const int x = h.AddRW({1, 4, 8, 8}), y = h.AddRW({});
    // Weight shape is {outC, inC/groups, k, k}, and the bias holds one value per output channel.
    const int w = h.AddRO({8, 4, 3, 3}), bias = h.AddRO({8});
    DnnOperator op = MakeLayoutOp(OperatorKindConv2D, {x}, {y}, {w, bias});
    op.params.Conv2DParams = Conv2D(4, 8, 3, 1, 1);
    op.params.Conv2DParams.hasBias = 1;
    op.params.Conv2DParams.activation.activationKind = ActivationKindReLU;
    // Output height and width are (8 + 1 + 1 - 3) / 1 + 1 = 8, so the spatial size is kept.
    ASSERT_TRUE(h.Shape(op));
    EXPECT_TRUE(h.Out(y) == Shape({1, 8, 8, 8}));
    // One MAC per output element per input channel per kernel tap: 1*8*64 outputs * 4 channels * 9
    // taps = 18432.
    EXPECT_EQ(h.stats.numMacc, 1 * 8 * 64 * 4 * 9);
    // 512 is the 1*8*8*8 output elements, one ReLU comparison each.
    EXPECT_EQ(h.stats.numComp, 512);
    // The type text packs kernel, stride and padding and appends the fused activation; the
    // description carries the channel counts.
    EXPECT_EQ(OpHarness::Format(op),
              std::make_pair(std::string("Conv2D3x3s1p1 (+) ReLU"), std::string("inC=4, outC=8")));

    // Channels-last layouts read and write through their own axes.
    OpHarness hl;
    // With NHWC the channel count 4 sits on the last axis, not axis 1.
    const int xl = hl.AddRW({1, 8, 8, 4}), yl = hl.AddRW({});
    const int wl = hl.AddRO({8, 4, 3, 3});
    DnnOperator nhwc = MakeLayoutOp(OperatorKindConv2D, {xl}, {yl}, {wl}, TensorLayoutKindNHWC);
    // Stride 2 gives (8 + 2 - 3) / 2 + 1 = 4 per spatial axis.
    nhwc.params.Conv2DParams = Conv2D(4, 8, 3, 2, 1);
    ASSERT_TRUE(hl.Shape(nhwc));
    EXPECT_TRUE(hl.Out(yl) == Shape({1, 4, 4, 8}));
}

TEST(ConvolutionOps, Conv2DRefusals) {
    struct Case {
        const char* what;
        Shape input;
        DnnOpConv2DParams params;
        Shape weight;
        const char* message;
    };
    // Each case must fail Shape with exactly this message; the weights are sized to pass the
    // earlier checks so the named fault is the one reported.
    const Case cases[] = {
        {"groups do not divide inputC",
         {1, 6, 8, 8},
         Conv2D(6, 8, 3, 1, 1, 4),
         {8, 6, 3, 3},
         "Conv2D op inputC % groups != 0"},
        {"groups do not divide outputC",
         {1, 8, 8, 8},
         Conv2D(8, 6, 3, 1, 1, 4),
         {6, 2, 3, 3},
         "Conv2D op outputC % groups != 0"},
        {"rank 5", {1, 4, 2, 8, 8}, Conv2D(4, 8, 3, 1, 1), {8, 4, 3, 3}, "Conv2D op unsupported tensor dim: 5"},
        {"channels", {1, 3, 8, 8}, Conv2D(4, 8, 3, 1, 1), {8, 4, 3, 3}, "Conv2D op illegal inputC"},
        {"short weight", {1, 4, 8, 8}, Conv2D(4, 8, 3, 1, 1), {8, 4, 3, 2}, "Conv2D op illegal weight shape"},
        {"window past the input", {1, 4, 4, 4}, Conv2D(4, 8, 7, 1, 0), {8, 4, 7, 7}, "Conv2D op illegal output size"},
        {"empty", {1, 4, 0, 8}, Conv2D(4, 8, 3, 1, 1), {8, 4, 3, 3}, "Conv2D op empty input"},
    };
    // A fresh harness per case keeps outputs and counters from leaking between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpHarness h;
        const int x = h.AddRW(c.input), y = h.AddRW({});
        const int w = h.AddRO(c.weight);
        DnnOperator op = MakeLayoutOp(OperatorKindConv2D, {x}, {y}, {w});
        op.params.Conv2DParams = c.params;
        LogCapture log;
        EXPECT_FALSE(h.Shape(op));
        EXPECT_EQ(log.SingleError(), c.message);
    }

    // A bias flag without a bias of outputC values.
    OpHarness h;
    const int x = h.AddRW({1, 4, 8, 8}), y = h.AddRW({});
    // Four bias values against outputC = 8.
    const int w = h.AddRO({8, 4, 3, 3}), bias = h.AddRO({4});
    DnnOperator op = MakeLayoutOp(OperatorKindConv2D, {x}, {y}, {w});
    op.params.Conv2DParams = Conv2D(4, 8, 3, 1, 1);
    op.params.Conv2DParams.hasBias = 1;
    LogCapture log;
    // The first call has no bias operand at all, and the second has one of the wrong length. Both
    // log the same message, so two equal errors are expected.
    EXPECT_FALSE(h.Shape(op));
    op.weights = {w, bias};
    EXPECT_FALSE(h.Shape(op));
    EXPECT_EQ(log.Errors(), std::vector<std::string>(2, "Conv2D op illegal bias shape"));
}

TEST(ConvolutionOps, TransposedCostsOnInputSpatialSize) {
    OpHarness h;
    const int x = h.AddRW({1, 8, 4, 4}), y = h.AddRW({});
    // The transposed weight swaps the leading axes: {inC, outC/groups, k, k}.
    const int w = h.AddRO({8, 16, 3, 3});
    DnnOperator op = MakeLayoutOp(OperatorKindConv2DTranspose, {x}, {y}, {w});
    op.params.Conv2DTransposeParams.filter2DParams.height = FilterAxis(3, 0, 0, 2, 1);
    op.params.Conv2DTransposeParams.filter2DParams.width = FilterAxis(3, 0, 0, 2, 1);
    op.params.Conv2DTransposeParams.inputC = 8;
    op.params.Conv2DTransposeParams.outputC = 16;
    op.params.Conv2DTransposeParams.groups = 1;
    ASSERT_TRUE(h.Shape(op));
    EXPECT_TRUE(h.Out(y) == Shape({1, 16, 9, 9})); // ONNX ConvTranspose: (4 - 1) * 2 + 3
    // The cost walks the 4x4 input, not the 9x9 output: 1*16 outC * 16 input positions * 8 inC * 9
    // taps.
    EXPECT_EQ(h.stats.numMacc, 1 * 16 * 16 * 8 * 9);
    EXPECT_EQ(OpHarness::Format(op).first, "Conv2DTranspose3x3s2p0");
}

TEST(ConvolutionOps, TypeStrings) {
    DnnOperator dw1 = MakeOp(OperatorKindConv1D, {0}, {1});
    DnnOpConv1DParams& c1 = dw1.params.Conv1DParams;
    // With SAME padding the pads are not printed as numbers; the description shows p('SAME')
    // instead.
    c1.filter1DParams = FilterAxis(5, 0, 0, 2, 1, PaddingKindSame);
    c1.inputC = 8;
    c1.outputC = 16;
    // groups equal to inputC makes this depthwise, which adds the Dw prefix and m2, the multiplier
    // outC/inC = 16/8.
    c1.groups = 8;
    EXPECT_EQ(OpHarness::Format(dw1),
              std::make_pair(std::string("DwConv1Dk5s2d1m2"), std::string("p('SAME'), inC=8, outC=16")));

    DnnOperator one = MakeOp(OperatorKindConv2D, {0}, {1});
    one.params.Conv2DParams = Conv2D(1, 4, 3, 1, 0, 1); // one input channel is not depthwise
    EXPECT_EQ(OpHarness::Format(one).first, "Conv2D3x3s1p0");

    // When an axis differs, the type text keeps only kernel and group (g4). Stride, padding and
    // dilation move to the description as s(H,W), p(T,B,L,R) and d(H,W).
    DnnOperator mixed = MakeOp(OperatorKindConv2D, {0}, {1});
    DnnOpConv2DParams& c2 = mixed.params.Conv2DParams;
    c2 = Conv2D(16, 32, 3, 1, 1, 4);
    c2.filter2DParams.width.stride = 2;
    c2.filter2DParams.width.paddingAfter = 2;
    c2.filter2DParams.height.dilation = 2;
    EXPECT_EQ(
        OpHarness::Format(mixed),
        std::make_pair(std::string("Conv2D3x3g4"), std::string("s(1,2), p(T=1,B=1,L=1,R=2), d(2,1), inC=16, outC=32")));

    DnnOperator c3 = MakeOp(OperatorKindConv3D, {0}, {1});
    DnnOpConv3DParams& p3 = c3.params.Conv3DParams;
    p3.filter3DParams.width = FilterAxis(3, 1, 1, 1, 2);
    p3.filter3DParams.height = FilterAxis(3, 1, 1, 1, 2);
    // Same field order as FilterAxis: kernel 3, pads 1 and 1, stride 1, dilation 2. All three axes
    // agree, so one s1p1d2 suffix covers them.
    p3.filter3DParams.depth = {3, 1, 1, 1, 2};
    p3.inputC = 2;
    p3.outputC = 2;
    p3.groups = 1;
    EXPECT_EQ(OpHarness::Format(c3).first, "Conv3D3x3x3s1p1d2");
}

TEST(PoolingOps, Pooling2DShapesCostsAndText) {
    OpHarness h;
    const int x = h.AddRW({1, 3, 8, 8}), y = h.AddRW({});
    DnnOperator op = MakeLayoutOp(OperatorKindPooling2D, {x}, {y});
    DnnOpPooling2DParams& p = op.params.Pooling2DParams;
    // A 2x2 window at stride 2 without padding halves 8 to (8 - 2) / 2 + 1 = 4.
    p.filter2DParams.height = FilterAxis(2, 0, 0, 2, 1);
    p.filter2DParams.width = FilterAxis(2, 0, 0, 2, 1);
    p.poolingKind = PoolingKindMax;
    ASSERT_TRUE(h.Shape(op));
    EXPECT_TRUE(h.Out(y) == Shape({1, 3, 4, 4}));
    // 48 outputs times 4 window elements; the windows tile without overlap, so this also equals
    // the 3*8*8 inputs.
    EXPECT_EQ(h.stats.numComp, 192);
    EXPECT_EQ(OpHarness::Format(op), std::make_pair(std::string("Pooling2DMax_2x2s2p0d1"), std::string()));

    p.poolingKind = PoolingKindAvg;
    // SAME padding drops p from the type text and moves it to the description, which then begins
    // with ", ".
    p.filter2DParams.height = FilterAxis(3, 1, 1, 1, 1, PaddingKindSame);
    p.filter2DParams.width = FilterAxis(3, 1, 1, 1, 1, PaddingKindSame);
    EXPECT_EQ(OpHarness::Format(op), std::make_pair(std::string("Pooling2DAvg_3x3s1d1"), std::string(", p('SAME')")));

    // A window wider than the padded input leaves no output.
    p.filter2DParams.height = FilterAxis(9, 0, 0, 1, 1);
    // (8 - 9) / 1 + 1 = 0 output positions.
    p.filter2DParams.width = FilterAxis(9, 0, 0, 1, 1);
    LogCapture log;
    EXPECT_FALSE(h.Shape(op));
    EXPECT_EQ(log.SingleError(), "Pooling2D op illegal output size");
}

TEST(PoolingOps, GlobalAndOneDimensional) {
    OpHarness h;
    // six is a rank-6 operand kept only to trigger the rank refusal.
    const int x = h.AddRW({1, 8, 5, 7}), y = h.AddRW({}), six = h.AddRW({1, 1, 1, 1, 1, 1});
    DnnOperator op = MakeLayoutOp(OperatorKindGlobalPooling, {x}, {y});
    op.params.GlobalPoolingParams.poolingKind = PoolingKindAvg;
    ASSERT_TRUE(h.Shape(op));
    EXPECT_TRUE(h.Out(y) == Shape({1, 8, 1, 1}));
    // One addition per input element: 8*5*7 = 280.
    EXPECT_EQ(h.stats.numAdd, 280);
    EXPECT_EQ(OpHarness::Format(op).first, "GlobalPoolingAvg");
    LogCapture log;
    op.inputs = {six};
    EXPECT_FALSE(h.Shape(op));
    EXPECT_EQ(log.SingleError(), "GlobalPooling op unsupported tensor dim: 6");

    // Clearing lets SingleError see only the next refusal.
    log.Clear();
    // An NCW Pooling1D expects rank 3, so the rank-4 x is refused. Format reads only the params,
    // so it still works; the unequal pads print as p(L=0,R=1).
    DnnOperator p1 = MakeLayoutOp(OperatorKindPooling1D, {x}, {y}, {}, TensorLayoutKindNCW);
    p1.params.Pooling1DParams.filter1DParams = FilterAxis(2, 0, 1, 2, 1);
    EXPECT_FALSE(h.Shape(p1));
    EXPECT_EQ(log.SingleError(), "Pooling1D op unsupported tensor dim: 4");
    EXPECT_EQ(OpHarness::Format(p1), std::make_pair(std::string("Pooling1DAvg_2s2d1"), std::string(", p(L=0,R=1)")));

    // DataKind checks the input count first, so two inputs are refused before any shape is read.
    DnnOperator p3 = MakeOp(OperatorKindPooling3D, {x, x}, {y});
    int kind = 0;
    log.Clear();
    EXPECT_FALSE(h.DataKind(p3, kind));
    EXPECT_EQ(log.SingleError(), "Pooling3D op #inputs != 1");
}

} // namespace conv_pool_ops_test
} // namespace test
} // namespace dnn
} // namespace kova
