// Behaviours of the convolution classes that the reference data does not
// show: the pointwise matrix-product path, the held weight order, half
// precision overflow, empty batches and refused Create calls.

#include "ConvTestSupport.h"

#include "DNN/Reference/URefCnnConv1D.h"
#include "DNN/Reference/URefCnnConv1DTrans.h"
#include "DNN/Reference/URefCnnConv2D.h"
#include "DNN/Reference/URefCnnConv2DTrans.h"
#include "DNN/Reference/URefCnnConv3D.h"

#include "Support/KvTestRandom.h"
#include "Support/KvTestTolerance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace kova {
namespace test {
namespace conv_edge_test {

using uref::RefCnnConv2D;
using uref::RefCnnConv2DParams;

// Draws `count` floats from UniformFloat between -1 and 1 with a seeded mt19937, so each seed
// gives the same vector on every run; the tests pass a different seed for each tensor so that
// input, weight and bias differ.
std::vector<float> Random(size_t count, unsigned seed) {
    std::mt19937 gen(seed);
    kova::test::UniformFloat dist(-1.0f, 1.0f);
    std::vector<float> v(count);
    for (float& x : v) x = dist(gen);
    return v;
}

// Sets unit stride and dilation on both axes; every other field of RefCnnConv2DParams keeps its
// default.
RefCnnConv2DParams Params2D(int kh, int kw, int inC, int outC, int groups, bool bias) {
    RefCnnConv2DParams p;
    p.kernelH = kh;
    p.kernelW = kw;
    p.strideH = p.strideW = p.dilationH = p.dilationW = 1;
    p.inChannels = inC;
    p.outChannels = outC;
    p.groups = groups;
    p.hasBias = bias;
    return p;
}

// The 1x1 matrix-product path gives what the direct loops give, with and
// without a bias, whatever the output held before.
TEST(RefConvEdge, PointwiseMatchesDirect) {
    // Seven input and five output channels over a 2 x 3 x 5 batch give 30 positions, enough for
    // the matrix product to cover several rows and columns.
    const int n = 2, h = 3, w = 5, inC = 7, outC = 5;
    const CPUTensor in = MakeTensor({n, h, w, inC}, Random(n * h * w * inC, 1), StorageDataKindFloat32);
    const CPUTensor weight = MakeTensor({outC, inC, 1, 1}, Random(outC * inC, 2), StorageDataKindFloat32);
    const CPUTensor bias = MakeTensor({outC}, Random(outC, 3), StorageDataKindFloat32);
    // The bias tensor is passed in both rounds, so only the hasBias flag decides whether it is
    // added.
    for (bool hasBias : {false, true}) {
        RefCnnConv2D<2, float> conv;
        // The `2` object is the channel-last class, built with one thread and without a copy
        // request.
        ASSERT_TRUE(conv.Create(Params2D(1, 1, inC, outC, 1, hasBias), weight, bias, 1, false));
        CPUTensor direct =
            MakeTensor({n, h, w, outC}, std::vector<float>(n * h * w * outC, 0.0f), StorageDataKindFloat32);
        // The pointwise output starts as NaN while the direct one starts at 0: an element the
        // matrix product skips, or adds into instead of overwriting, stays NaN and fails the
        // match.
        CPUTensor pointwise =
            MakeTensor({n, h, w, outC}, std::vector<float>(n * h * w * outC, std::nanf("")), StorageDataKindFloat32);
        ASSERT_TRUE(conv.Execute(direct, in, 0, 0, false));
        // The last Execute argument allows the matrix-product path; the first run keeps the direct
        // loops.
        ASSERT_TRUE(conv.Execute(pointwise, in, 0, 0, true));
        // A relative tolerance of 1e-5 absorbs the different summation order of the two paths.
        EXPECT_TRUE(ValuesMatch(Widened(ReadFloats(pointwise)), Widened(ReadFloats(direct)),
                                Tolerance::Relative(0, 1e-5),
                                CompareContext{{n, h, w, outC}, "NSC", StorageDataKindFloat32, "pointwise"}));
    }
}

// Only the products of the leading sizes must agree: (1, 2, 3) positions
// against (1, 3, 2).
TEST(RefConvEdge, PointwiseComparesLeadingProductsOnly) {
    // Six positions of two channels each; with weights 1 and -1 and bias 0.5, every pair (x, x +
    // 1) gives x - (x + 1) + 0.5 = -0.5, e.g. 1 - 2 + 0.5.
    const CPUTensor in = MakeTensor({1, 2, 3, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, StorageDataKindFloat32);
    const CPUTensor weight = MakeTensor({1, 1, 2, 1}, {1, -1}, StorageDataKindFloat32);
    const CPUTensor bias = MakeTensor({1}, {0.5f}, StorageDataKindFloat32);
    CPUTensor out = MakeTensor({1, 3, 2, 1}, std::vector<float>(6, 0.0f), StorageDataKindFloat32);
    ASSERT_TRUE(uref::ConvPwImplNSC<float>(out, in, weight, bias, 2, 1, true));
    EXPECT_EQ(ReadFloats(out), std::vector<float>(6, -0.5f));
    // The output's leading sizes multiply to 5 against the input's 6, so the call must fail and
    // leave the zeros untouched.
    CPUTensor shorter = MakeTensor({1, 5, 1}, std::vector<float>(5, 0.0f), StorageDataKindFloat32);
    CPUTensor in3 = MakeTensor({1, 6, 2}, std::vector<float>(12, 1.0f), StorageDataKindFloat32);
    CPUTensor w3 = MakeTensor({1, 2, 1}, {1, 1}, StorageDataKindFloat32);
    EXPECT_FALSE(uref::ConvPwImplNSC<float>(shorter, in3, w3, bias, 2, 1, false));
    EXPECT_EQ(ReadFloats(shorter), std::vector<float>(5, 0.0f));
}

// The channel-last object keeps (kernelH, kernelW, in / groups, out).
TEST(RefConvEdge, ChannelLastHoldsTheReorderedWeight) {
    // Each value equals its index, so a held element shows which given position it came from.
    std::vector<float> given(3 * 2 * 2 * 3);
    for (size_t i = 0; i < given.size(); ++i) given[i] = float(i);
    const CPUTensor weight = MakeTensor({3, 2, 2, 3}, given, StorageDataKindFloat32);
    // A half-precision object given an fp32 weight; the integers 0 to 35 are exact in half, so the
    // read-back values compare equal.
    RefCnnConv2D<2, KvFloat::Float16> conv;
    // Kernel 2 x 3, two input and three output channels, one group; the given weight is (out, in,
    // kernelH, kernelW).
    ASSERT_TRUE(conv.Create(Params2D(2, 3, 2, 3, 1, false), weight, CPUTensor(), 1, false));
    const CPUTensor& held = conv.GetWeight();
    ASSERT_EQ(held.Rank(), 4);
    EXPECT_EQ(std::vector<int>(held.Shape().Data(), held.Shape().Data() + 4), (std::vector<int>{2, 3, 2, 3}));
    const std::vector<float> v = ReadFloats(held);
    // Example: kh 0, kw 1, c 0, oc 1 is held index ((0 * 3 + 1) * 2 + 0) * 3 + 1 = 7 and given
    // index ((1 * 2 + 0) * 2 + 0) * 3 + 1 = 13, so held value 7 must be 13.
    for (int kh = 0; kh < 2; ++kh)
        for (int kw = 0; kw < 3; ++kw)
            for (int c = 0; c < 2; ++c)
                for (int oc = 0; oc < 3; ++oc)
                    EXPECT_EQ(v[((kh * 3 + kw) * 2 + c) * 3 + oc], given[((oc * 2 + c) * 2 + kh) * 3 + kw]);
}

// Copies the first Rank() sizes of the shape into a vector.
std::vector<int> SizesOfTensor(const CPUTensor& t) {
    return std::vector<int>(t.Shape().Data(), t.Shape().Data() + t.Rank());
}

// Every channel-last class keeps its weight as (kernel..., in / groups, out),
// every channel-first one as given: shared with the caller's tensor when the
// kinds agree, converted when they do not. Destroy releases both tensors and
// keeps the parameters.
template<typename Conv, typename Params>
void ExpectHeldWeight(const Params& params, const std::vector<int>& given, const std::vector<int>& held,
                      bool channelLast) {
    int64_t count = 1;
    for (int s : given) count *= s;
    std::vector<float> values(static_cast<size_t>(count));
    // Index-valued elements, as in the single-class test, so a reordering can be traced.
    for (size_t i = 0; i < values.size(); ++i) values[i] = float(i);
    const CPUTensor weight = MakeTensor(given, values, StorageDataKindFloat32);
    // One bias element per output channel, sized by the weight's first dimension.
    const CPUTensor bias = MakeTensor({given[0]}, std::vector<float>(given[0], 1.0f), StorageDataKindFloat32);
    Conv conv;
    ASSERT_TRUE(conv.Create(params, weight, bias, false));
    EXPECT_EQ(SizesOfTensor(conv.GetWeight()), held);
    // The held buffer must be the caller's exactly when no reordering is done, since Create is
    // called without a copy request and the element kinds agree.
    EXPECT_EQ(conv.GetWeight().Data() == weight.Data(), !channelLast) << "shared only when kept as given";
    // The bias is shared in every class.
    EXPECT_EQ(conv.GetBias().Data(), bias.Data());
    if (channelLast) {
        // held[.., c, oc] == given[oc, c, ..]
        const std::vector<float> v = ReadFloats(conv.GetWeight());
        const int rank = static_cast<int>(given.size());
        // The kernel positions per (out, in) pair: for the 3-D weight (3, 2, 2, 1, 3), 36 / (3 *
        // 2) = 6 taps.
        const int64_t taps = count / (given[0] * given[1]);
        // Held index (tap * in + c) * out + oc against given index (oc * in + c) * taps + tap, the
        // rank-independent form of the 2-D check.
        for (int64_t tap = 0; tap < taps; ++tap)
            for (int c = 0; c < given[1]; ++c)
                for (int oc = 0; oc < given[0]; ++oc)
                    ASSERT_EQ(v[(tap * given[1] + c) * given[0] + oc],
                              values[(int64_t(oc) * given[1] + c) * taps + tap])
                        << "rank " << rank;
    }
    // Destroy must leave both tensors uncreated but keep the parameters readable.
    conv.Destroy();
    EXPECT_FALSE(conv.GetWeight().IsCreated());
    EXPECT_FALSE(conv.GetBias().IsCreated());
    EXPECT_EQ(conv.GetParams().inChannels, params.inChannels);
}

TEST(RefConvEdge, HeldWeightOfEveryClass) {
    // Four input channels in two groups, so each weight holds 4 / 2 = 2 input channels per output;
    // kernel 2 x 3.
    RefCnnConv2DParams p2 = Params2D(2, 3, 4, 3, 2, true);
    uref::RefCnnConv1DParams p1;
    p1.kernelSize = 3;
    p1.stride = p1.dilation = 1;
    p1.inChannels = 4;
    p1.outChannels = 3;
    p1.groups = 2;
    p1.hasBias = true;
    uref::RefCnnConv3DParams p3;
    p3.kernelD = 2;
    p3.kernelH = 1;
    p3.kernelW = 3;
    p3.strideD = p3.strideH = p3.strideW = p3.dilationD = p3.dilationH = p3.dilationW = 1;
    p3.inChannels = 2;
    p3.outChannels = 3;
    p3.groups = 1;
    p3.hasBias = true;
    // The transposed classes fill their parameters from the operator's record.
    dnn::DnnOpConv2DTransposeParams op2{};
    // The geometry record takes kernel first and stride and dilation last, as DnnOpFilter1DParams
    // is filled in the reference test: kernel 2 here, with stride and dilation 1.
    op2.filter2DParams.height = {2, 0, 0, 0, 1, 1};
    op2.filter2DParams.width = {3, 0, 0, 0, 1, 1};
    op2.inputC = 4;
    op2.outputC = 3;
    op2.groups = 2;
    op2.hasBias = 1;
    dnn::DnnOpConv1DTransposeParams op1{};
    op1.filter1DParams = {3, 0, 0, 0, 1, 1};
    op1.inputC = 4;
    op1.outputC = 3;
    op1.groups = 2;
    op1.hasBias = 1;

    // The 2-D class takes a thread count as well.
    struct Conv2D1 : RefCnnConv2D<1, float> {
        bool Create(const RefCnnConv2DParams& p, const CPUTensor& w, const CPUTensor& b, bool copy) {
            return RefCnnConv2D<1, float>::Create(p, w, b, 1, copy);
        }
    };
    struct Conv2D2 : RefCnnConv2D<2, float> {
        bool Create(const RefCnnConv2DParams& p, const CPUTensor& w, const CPUTensor& b, bool copy) {
            return RefCnnConv2D<2, float>::Create(p, w, b, 1, copy);
        }
    };
    ExpectHeldWeight<Conv2D1>(p2, {3, 2, 2, 3}, {3, 2, 2, 3}, false);
    // Channel-last 2-D: (kernelH 2, kernelW 3, in / groups 2, out 3).
    ExpectHeldWeight<Conv2D2>(p2, {3, 2, 2, 3}, {2, 3, 2, 3}, true);
    ExpectHeldWeight<uref::RefCnnConv1D<1, float>>(p1, {3, 2, 3}, {3, 2, 3}, false);
    // The channel-last 1-D shape (kernel 3, in 2, out 3) has the same sizes as the given (out 3,
    // in 2, kernel 3), so only the sharing check and the value loop tell the orders apart.
    ExpectHeldWeight<uref::RefCnnConv1D<2, float>>(p1, {3, 2, 3}, {3, 2, 3}, true);
    ExpectHeldWeight<uref::RefCnnConv3D<1, float>>(p3, {3, 2, 2, 1, 3}, {3, 2, 2, 1, 3}, false);
    // Channel-last 3-D: kernel (2, 1, 3), then two input and three output channels.
    ExpectHeldWeight<uref::RefCnnConv3D<2, float>>(p3, {3, 2, 2, 1, 3}, {2, 1, 3, 2, 3}, true);
    using Trans2D1 = uref::RefCnnConv2DTrans<1, float>;
    using Trans2D2 = uref::RefCnnConv2DTrans<2, float>;
    using Trans1D1 = uref::RefCnnConv1DTrans<1, float>;
    using Trans1D2 = uref::RefCnnConv1DTrans<2, float>;
    // Params builds each transposed class's parameters from its operator record.
    ExpectHeldWeight<Trans2D1>(Trans2D1::Params(op2), {3, 2, 2, 3}, {3, 2, 2, 3}, false);
    ExpectHeldWeight<Trans2D2>(Trans2D2::Params(op2), {3, 2, 2, 3}, {2, 3, 2, 3}, true);
    ExpectHeldWeight<Trans1D1>(Trans1D1::Params(op1), {3, 2, 3}, {3, 2, 3}, false);
    ExpectHeldWeight<Trans1D2>(Trans1D2::Params(op1), {3, 2, 3}, {3, 2, 3}, true);
}

// An fp16 weight given to an fp32 object is converted into an owned copy.
TEST(RefConvEdge, HalfWeightConvertedForSingleObject) {
    // 0.5 and -3 are exact in half, so the converted values can be compared for equality.
    const CPUTensor weight = MakeTensor({2, 1, 1, 1}, {0.5f, -3.0f}, StorageDataKindFloat16);
    RefCnnConv2D<1, float> conv;
    ASSERT_TRUE(conv.Create(Params2D(1, 1, 1, 2, 1, false), weight, CPUTensor(), 1, false));
    // The held kind is fp32 although no copy was requested: the object must own a converted
    // tensor.
    EXPECT_EQ(conv.GetWeight().DataKind(), StorageDataKindFloat32);
    EXPECT_EQ(ReadFloats(conv.GetWeight()), (std::vector<float>{0.5f, -3.0f}));
}

// Every form sums in half precision when its elements are half: 3000 input
// channels of ones meet in one output element, and a half sum of ones stops
// growing at 2048 (2049 is not representable, and 2048 + 1 rounds back to
// 2048 under round-to-nearest-even). In fp32 the sum is 3000.
TEST(RefConvEdge, HalfSumsStopAt2048) {
    const int channels = 3000;
    for (bool transposed : {false, true}) {
        for (int rank : {1, 2, 3}) {
            // There is no 3-D transposed class.
            if (transposed && rank == 3) continue;
            ConvSpec s;
            s.transposed = transposed;
            s.rank = rank;
            s.kernel = s.stride = s.dilation = std::vector<int>(rank, 1);
            s.inChannels = channels;
            s.outChannels = 1;
            // Every spatial size is 1, so the lone output element sums all 3000 channel products.
            std::vector<int> inSizes{1, channels}, outSizes{1, 1}, wSizes{1, channels};
            for (int a = 0; a < rank; ++a) {
                inSizes.push_back(1);
                outSizes.push_back(1);
                wSizes.push_back(1);
            }
            for (int layout : {1, 2}) {
                for (EStorageDataKind kind : {StorageDataKindFloat16, StorageDataKindFloat32}) {
                    SCOPED_TRACE("rank " + std::to_string(rank) + (transposed ? " transposed" : "") +
                                 (layout == 1 ? " NCS" : " NSC"));
                    // With spatial sizes of 1, moving the channel axis to the end leaves the
                    // values in the same order, so one vector serves both layouts.
                    const CPUTensor in = MakeTensor(layout == 1 ? inSizes : ChannelLastSizes(inSizes),
                                                    std::vector<float>(channels, 1.0f), kind);
                    const CPUTensor weight = MakeTensor(wSizes, std::vector<float>(channels, 1.0f), kind);
                    CPUTensor out = MakeTensor(outSizes, {0.0f}, kind);
                    // Zero begin pads on every axis.
                    ASSERT_EQ(RunConv(s, layout, kind, out, in, weight, CPUTensor(), std::vector<int>(rank, 0)),
                              RunResult::Ran);
                    EXPECT_EQ(ReadFloats(out)[0], kind == StorageDataKindFloat16 ? 2048.0f : 3000.0f);
                }
            }
        }
    }
}

// Half precision throughout: a window sum that passes 65504 is infinite even
// though the later taps would bring it back into range.
TEST(RefConvEdge, HalfAccumulatorOverflows) {
    for (int layout : {1, 2}) {
        // The three taps lie on the width axis, last in NCS and before the single channel in NSC.
        const std::vector<int> inSizes = layout == 1 ? std::vector<int>{1, 1, 1, 3} : std::vector<int>{1, 1, 3, 1};
        // Each 60000 fits in half, whose largest finite value is 65504, but 60000 + 60000 = 120000
        // does not; the running sum turns infinite at the second tap and stays so after
        // subtracting 60000.
        const CPUTensor in = MakeTensor(inSizes, {60000.0f, 60000.0f, -60000.0f}, StorageDataKindFloat16);
        const CPUTensor weight = MakeTensor({1, 1, 1, 3}, {1, 1, 1}, StorageDataKindFloat16);
        CPUTensor out = MakeTensor({1, 1, 1, 1}, {0.0f}, StorageDataKindFloat16);
        ConvSpec s;
        s.rank = 2;
        s.kernel = {1, 3};
        s.stride = s.dilation = {1, 1};
        s.inChannels = s.outChannels = 1;
        ASSERT_EQ(RunConv(s, layout, StorageDataKindFloat16, out, in, weight, CPUTensor(), {0, 0}), RunResult::Ran);
        EXPECT_TRUE(std::isinf(ReadFloats(out)[0])) << "layout " << layout;
    }
}

// Small single-channel examples worked by hand; with one channel the NCS and
// NSC tensors hold the same values.
TEST(RefConvEdge, WorkedExamples) {
    // pads holds the begin pad per axis; inSpatial and outSpatial are the spatial sizes only, with
    // batch and channel of 1 added later.
    struct Example {
        const char* name;
        bool transposed;
        std::vector<int> kernel, stride, dilation, pads;
        std::vector<int> inSpatial, outSpatial;
        std::vector<float> in, weight, expected;
    };
    // First example traced: output 0 reads pad, 1, 2 = 3; output 3 reads 3, 4, pad = 7. In the
    // first transposed one, input 1 feeds positions 0 to 2 and input 2 positions 2 to 4, giving 1,
    // 1, 3, 2, 2.
    const std::vector<Example> examples = {
        {"window loses a tap to the padding at each end",
         false,
         {3},
         {1},
         {1},
         {1},
         {4},
         {4},
         {1, 2, 3, 4},
         {1, 1, 1},
         {3, 6, 9, 7}},
        {"dilated taps at o - 2, o, o + 2", false, {3}, {1}, {2}, {2}, {4}, {4}, {1, 2, 3, 4}, {1, 1, 1}, {4, 6, 4, 6}},
        {"stride 2 never reads the last element",
         false,
         {2},
         {2},
         {1},
         {0},
         {5},
         {2},
         {1, 2, 3, 4, 100},
         {1, 1},
         {3, 7}},
        {"transposed: position 2 takes a tap of both inputs",
         true,
         {3},
         {2},
         {1},
         {0},
         {2},
         {5},
         {1, 2},
         {1, 1, 1},
         {1, 1, 3, 2, 2}},
        {"transposed with pad 1", true, {3}, {2}, {1}, {1}, {2}, {3}, {1, 2}, {1, 1, 1}, {1, 3, 2}},
        {"transposed dilated", true, {2}, {1}, {2}, {0}, {3}, {5}, {1, 2, 3}, {1, 1}, {1, 2, 4, 2, 3}},
        {"transposed 2-D stride 2",
         true,
         {3, 3},
         {2, 2},
         {1, 1},
         {0, 0},
         {2, 2},
         {5, 5},
         {1, 1, 1, 1},
         std::vector<float>(9, 1.0f),
         {1, 1, 2, 1, 1, 1, 1, 2, 1, 1, 2, 2, 4, 2, 2, 1, 1, 2, 1, 1, 1, 1, 2, 1, 1}},
        {"transposed 2-D stride 2, pads 1: the centre of the unpadded result",
         true,
         {3, 3},
         {2, 2},
         {1, 1},
         {1, 1},
         {2, 2},
         {3, 3},
         {1, 1, 1, 1},
         std::vector<float>(9, 1.0f),
         {1, 2, 1, 2, 4, 2, 1, 2, 1}},
    };
    for (const Example& e : examples) {
        ConvSpec s;
        s.transposed = e.transposed;
        s.rank = static_cast<int>(e.kernel.size());
        s.kernel = e.kernel;
        s.stride = e.stride;
        s.dilation = e.dilation;
        s.inChannels = s.outChannels = 1;
        // Batch and channel of 1 lead every shape; the weight is (1, 1, kernel...).
        std::vector<int> inSizes{1, 1}, outSizes{1, 1}, wSizes{1, 1};
        inSizes.insert(inSizes.end(), e.inSpatial.begin(), e.inSpatial.end());
        outSizes.insert(outSizes.end(), e.outSpatial.begin(), e.outSpatial.end());
        wSizes.insert(wSizes.end(), e.kernel.begin(), e.kernel.end());
        // The values are small integers, exact in half, so both kinds must match the expected
        // values exactly.
        for (EStorageDataKind kind : {StorageDataKindFloat32, StorageDataKindFloat16}) {
            for (int layout : {1, 2}) {
                SCOPED_TRACE(std::string(e.name) + (layout == 1 ? " NCS" : " NSC"));
                const CPUTensor in = MakeTensor(layout == 1 ? inSizes : ChannelLastSizes(inSizes), e.in, kind);
                const CPUTensor weight = MakeTensor(wSizes, e.weight, kind);
                // Every output element starts at -99, so one the run skips fails the exact
                // comparison.
                CPUTensor out = MakeTensor(layout == 1 ? outSizes : ChannelLastSizes(outSizes),
                                           std::vector<float>(e.expected.size(), -99.0f), kind);
                ASSERT_EQ(RunConv(s, layout, kind, out, in, weight, CPUTensor(), e.pads), RunResult::Ran);
                EXPECT_EQ(ReadFloats(out), e.expected);
            }
        }
    }
}

// The 1-D channel-last fp32 class hands a 1-tap convolution to the matrix
// product when allowed; both paths agree.
TEST(RefConvEdge, Conv1DPointwiseMatchesDirect) {
    const int n = 2, len = 9, inC = 6, outC = 4;
    const CPUTensor in = MakeTensor({n, len, inC}, Random(n * len * inC, 4), StorageDataKindFloat32);
    const CPUTensor weight = MakeTensor({outC, inC, 1}, Random(outC * inC, 5), StorageDataKindFloat32);
    const CPUTensor bias = MakeTensor({outC}, Random(outC, 6), StorageDataKindFloat32);
    ConvSpec s;
    s.rank = 1;
    // A 1-tap kernel with unit stride and dilation is what lets the 1-D class use the matrix
    // product.
    s.kernel = s.stride = s.dilation = {1};
    s.inChannels = inC;
    s.outChannels = outC;
    s.hasBias = true;
    CPUTensor direct = MakeTensor({n, len, outC}, std::vector<float>(n * len * outC, 0.0f), StorageDataKindFloat32);
    CPUTensor pointwise =
        MakeTensor({n, len, outC}, std::vector<float>(n * len * outC, std::nanf("")), StorageDataKindFloat32);
    // The trailing arguments are one thread and whether the matrix product is allowed.
    ASSERT_EQ(RunConv(s, 2, StorageDataKindFloat32, direct, in, weight, bias, {0}, 1, false), RunResult::Ran);
    ASSERT_EQ(RunConv(s, 2, StorageDataKindFloat32, pointwise, in, weight, bias, {0}, 1, true), RunResult::Ran);
    EXPECT_TRUE(ValuesMatch(Widened(ReadFloats(pointwise)), Widened(ReadFloats(direct)), Tolerance::Relative(0, 1e-5),
                            CompareContext{{n, len, outC}, "NSC", StorageDataKindFloat32, "pointwise"}));
}

// A batch of 0 (tensors that keep their memory) runs and writes nothing.
TEST(RefConvEdge, EmptyBatchWritesNothing) {
    for (int layout : {1, 2}) {
        const CPUTensor weight = MakeTensor({2, 1, 1, 1}, {1, 2}, StorageDataKindFloat32);
        CPUTensor in = MakeTensor({1, 1, 2, 2}, {1, 2, 3, 4}, StorageDataKindFloat32);
        CPUTensor out = MakeTensor({1, 2, 2, 2}, std::vector<float>(8, 9.0f), StorageDataKindFloat32);
        // Layout 2 re-labels the same buffers with channel-last shapes of the same element counts.
        if (layout == 2) {
            in.Shape() = TensorShape{1, 2, 2, 1};
            out.Shape() = TensorShape{1, 2, 2, 2};
        }
        // Only the shapes' batch drops to 0; the buffers and their values stay, and UpdateStrides
        // must accept the new sizes.
        in.Shape()[0] = 0;
        out.Shape()[0] = 0;
        ASSERT_TRUE(in.UpdateStrides() && out.UpdateStrides());
        RefCnnConv2D<1, float> ncs;
        RefCnnConv2D<2, float> nsc;
        const RefCnnConv2DParams p = Params2D(1, 1, 1, 2, 1, false);
        ASSERT_TRUE(ncs.Create(p, weight, CPUTensor(), 1, false));
        // The channel-last object is created with two threads.
        ASSERT_TRUE(nsc.Create(p, weight, CPUTensor(), 2, false));
        // Only the channel-last run allows the matrix product, so the empty batch is met on both
        // paths.
        EXPECT_TRUE(layout == 1 ? ncs.Execute(out, in, 0, 0, false) : nsc.Execute(out, in, 0, 0, true));
        // Restoring batch 1 lets ReadFloats see all eight elements, which must still hold 9.
        out.Shape()[0] = 1;
        EXPECT_EQ(ReadFloats(out), std::vector<float>(8, 9.0f));
    }
}

// A refused Create (an integer weight) keeps the parameters of the last one
// that succeeded.
TEST(RefConvEdge, RefusedCreateKeepsParameters) {
    RefCnnConv2D<2, float> conv;
    const CPUTensor weight = MakeTensor({2, 1, 3, 3}, std::vector<float>(18, 1.0f), StorageDataKindFloat32);
    ASSERT_TRUE(conv.Create(Params2D(3, 3, 1, 2, 1, false), weight, CPUTensor(), 1, false));
    CPUTensor ints;
    // An int32 weight of the right sizes on the default CPU device, which Create must refuse.
    ASSERT_TRUE(ints.Create(KvDevice::CPUDevice::DefaultDevice(), TensorShape{2, 1, 1, 1}, StorageDataKindInt32));
    EXPECT_FALSE(conv.Create(Params2D(1, 1, 1, 2, 1, false), ints, CPUTensor(), 1, false));
    // The refused call asked for kernel 1, so kernelH staying 3 shows it changed no parameter.
    EXPECT_EQ(conv.GetParams().kernelH, 3);
}

} // namespace conv_edge_test
} // namespace test
} // namespace kova
