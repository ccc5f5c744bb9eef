// The channel-blocked depthwise convolution with a kernel of one row, fp32
// (blocks of 4) and fp16 (blocks of 8): a table of shapes through the
// convolution tester (the reference convolution with groups = C and kh 1,
// and the scalar chain in tap order, bit for bit), the interior forms (the
// three-tap form, the sliding window, eight columns) and the micro kernels
// called directly, threads, and the checks that end the process.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Conv2DNCScBTester.h"
#include "DNN/Reference/URefCnnActivation.h"
#include "DNN/Reference/URefCnnConv2D.h"
#include "Foundation/TensorOp/ToChannelBlocks.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv1DDw.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv1DDw.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace arm_cnn_conv1d_dw_test {

using KvFloat::Float16;
using test::Conv2DNCScBShape;
using test::Conv2DNCScBTester;
using uarm::Conv1DDwInterior;

// P<T> holds everything that differs by precision in these tests: the block width kBlock, Make and
// Value to convert to and from float/double, Bits for exact comparisons, Fma for the scalar chain,
// and the storage kind, CPU features and unit roundoff.
template<typename T>
using P = test::Conv2DNCScBPrecision<T>;
// The depthwise 1-D implementation at the block width of its precision; Inspecting lambdas cast
// the tester's BaseImpl reference down to it to read Interior, ThreadCount and the chosen kernels.
template<typename T>
using Impl = uarm::ImplArmCNNConv1D_Dw_NCScB<T, P<T>::kBlock>;
template<typename T>
using BaseImpl = uarm::ImplArmCNNConv2D_NCScB<T, P<T>::kBlock>;

// The implementation with the eight-column interior whatever the geometry.
template<typename T>
class EightColumnsOnly : public Impl<T> {
public:
    // Lets the normal Initialize choose the borders, kernels and thread count for the geometry,
    // then swaps only the interior to the eight-column form. Any difference from the
    // implementation's own choice can then come only from the interior.
    bool Initialize(uarm::CreationContext& ctx, int N, int inH, int inW, int outH, int outW, int padT, int padB,
                    int padL, int padR) override {
        Impl<T>::Initialize(ctx, N, inH, inW, outH, outW, padT, padB, padL, padR);
        this->UseEightColumnInterior();
        return true;
    }
};

// The chain of this implementation: a tap left or right of the row
// multiplies a zero vector; an output row whose input row lies in the
// vertical padding takes no tap (the bias alone).
template<typename T>
Conv2DNCScBTester<T> Tester(const Conv2DNCScBShape& s, bool eightColumnsOnly = false) {
    // A fresh implementation for each construction the tester asks for; the flag is captured by
    // value, so the lambda stays valid after Tester returns.
    Conv2DNCScBTester<T> tester("depthwise 1-D", [eightColumnsOnly]() -> std::unique_ptr<BaseImpl<T>> {
        if (eightColumnsOnly) return std::make_unique<EightColumnsOnly<T>>();
        return std::make_unique<Impl<T>>();
    });
    // Only the second argument decides whether a tap joins the chain. The other two are ignored,
    // so a tap's horizontal position never removes it; it multiplies zero instead.
    tester.Shape(s).Depthwise(s.inC, [](int, bool rowInside, bool) { return rowInside; });
    return tester;
}

// N images of C channels, H x W, a 1 x kw kernel.
Conv2DNCScBShape Row(int N, int C, int W, int kw, int sw, int dw, int padL, int padR, int H = 1, int sh = 1,
                     int padT = 0, int padB = 0) {
    // All three channel fields are C, which makes each channel its own group, and kh and dh are
    // fixed at 1. Example: Row(1, 8, 18, 3, 1, 1, 1, 1) is one 8-channel row of 18 columns under a
    // 1 x 3 kernel with one padding column on each side.
    return {N, C, C, C, H, W, 1, kw, sh, sw, 1, dw, padT, padB, padL, padR};
}

// One table entry: a shape, plus the interior form Initialize must choose for it, checked through
// Interior().
struct Case {
    const char* name;
    Conv2DNCScBShape shape;
    Conv1DDwInterior interior;
};

// Short names for the three interior forms, used by the table and by the kernel-choice test.
constexpr Conv1DDwInterior kThreeTap = Conv1DDwInterior::ThreeTap;
constexpr Conv1DDwInterior kSliding = Conv1DDwInterior::SlidingWindow;
constexpr Conv1DDwInterior kEight = Conv1DDwInterior::EightColumns;

// Each named by what it covers (channels 10 and 13 are no multiple of 4 or 8).
const Case kShapes[] = {
    {"3-tap, interior of 16 columns (two whole eights)", Row(1, 8, 18, 3, 1, 1, 1, 1), kThreeTap},
    {"3-tap, interior of 21 columns (five singles after two eights)", Row(1, 13, 23, 3, 1, 1, 1, 1), kThreeTap},
    {"3-tap without padding (interior from column 0)", Row(1, 10, 12, 3, 1, 1, 0, 0), kThreeTap},
    {"3-tap sw 2 (eight columns)", Row(1, 10, 37, 3, 2, 1, 1, 1), kEight},
    {"3-tap dw 2 (eight columns)", Row(1, 8, 30, 3, 1, 2, 2, 2), kEight},
    {"kw 9 sw = dw = 1 (sliding window, one group of eight taps)", Row(1, 8, 40, 9, 1, 1, 4, 4), kSliding},
    {"kw 9 sw 2, dw 1 (eight columns)", Row(1, 10, 50, 9, 2, 1, 4, 4), kEight},
    {"kw 9 sw 1, dw 2 (eight columns)", Row(1, 8, 40, 9, 1, 2, 8, 8), kEight},
    {"kw 17 sw = dw = 2 (sliding window, two groups; singles)", Row(1, 13, 83, 17, 2, 2, 16, 16), kSliding},
    {"kw 12 sw = dw = 1 (sliding window, three taps after the group)", Row(1, 8, 40, 12, 1, 1, 5, 6), kSliding},
    {"kw 25 sw = dw = 3 (sliding window, three groups)", Row(1, 8, 120, 25, 3, 3, 36, 36), kSliding},
    {"kw 5 (eight columns)", Row(1, 13, 29, 5, 1, 1, 2, 2), kEight},
    {"kw 1 (eight columns)", Row(1, 8, 20, 1, 1, 1, 0, 0), kEight},
    {"kernel wider than the padded row (hi <= lo)", Row(1, 8, 4, 5, 1, 1, 1, 1), kEight},
    {"left border past outW (inW 1, padL 2, padR 0)", Row(1, 8, 1, 3, 1, 1, 2, 0), kThreeTap},
    {"kw 17 wider than the row (sliding-window geometry, no interior)", Row(1, 8, 10, 17, 1, 1, 8, 8), kSliding},
    {"all taps outside on the rim (bias, activated)", Row(1, 10, 3, 3, 1, 1, 5, 5), kThreeTap},
    {"outH 3: a 1 x 5 kernel on a 2-D tensor", Row(1, 10, 20, 5, 1, 1, 2, 2, 3), kEight},
    {"outH 3, sh 2: row r from input row 2r", Row(1, 8, 20, 3, 1, 1, 1, 1, 6, 2), kThreeTap},
    {"vertical pads 1 and 1: rows of bias and activation", Row(1, 8, 20, 3, 1, 1, 1, 1, 3, 1, 1, 1), kThreeTap},
    {"vertical pads 2 and 1 with sh 2", Row(1, 10, 21, 9, 1, 1, 4, 4, 4, 2, 2, 1), kSliding},
    {"two images, 13 channels", Row(2, 13, 26, 3, 1, 1, 1, 1), kThreeTap},
    {"two images, 5 channels, kw 9 sliding", Row(2, 5, 30, 9, 1, 1, 4, 4, 2), kSliding},
};

// Each shape runs four times: no activation and ReLU (10), each with and without bias. ExactChain
// makes the tester demand bit equality with the scalar chain, and each run also checks the
// interior chosen for that shape.
template<typename T>
void RunShapeTable() {
    for (const Case& c : kShapes) {
        SCOPED_TRACE(c.name);
        for (int act : {0, 10}) {
            for (bool bias : {true, false}) {
                Tester<T>(c.shape)
                    .Bias(bias)
                    .Activation(act)
                    .PaddingLaneValue(2.5f)
                    .ExactChain()
                    .Inspecting([&](const BaseImpl<T>& impl) {
                        EXPECT_EQ(static_cast<const Impl<T>&>(impl).Interior(), c.interior);
                    })
                    .Test();
            }
        }
    }
}

TEST(ArmCNNConv1DDw, Fp32ShapesMatchReferenceAndChain) {
    RunShapeTable<float>();
}

TEST(ArmCNNConv1DDw, Fp16ShapesMatchReferenceAndChain) {
    // Only the fp16 runs depend on the processor; the fp32 test above always runs.
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunShapeTable<Float16>();
}

// A fixed seed gives the same values on every run. Values lie between -1 and 1 and pass through
// Make, so in fp16 they are already rounded to half before any kernel sees them.
template<typename T>
std::vector<T> RandomValues(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    kova::test::UniformFloat dist(-1.f, 1.f);
    std::vector<T> v(count);
    for (T& x : v) x = P<T>::Make(dist(rng));
    return v;
}

// The eight-column interior forced on the other forms' geometries gives the
// same bits: every form is the same chain.
template<typename T>
void RunForcedEightColumns() {
    for (const Case& c : kShapes) {
        // Shapes that already take the eight-column form would only compare a run with itself.
        if (c.interior == kEight) continue;
        SCOPED_TRACE(c.name);
        auto chosen = Tester<T>(c.shape);
        chosen.ExactChain().Test();
        auto forced = Tester<T>(c.shape, true);
        forced.ExactChain()
            .Inspecting(
                [](const BaseImpl<T>& impl) { EXPECT_EQ(static_cast<const Impl<T>&>(impl).Interior(), kEight); })
            .Test();
        // memcmp compares raw bits, so even a -0 against +0 or a different NaN payload fails. Both
        // runs have the same shape, so the two outputs have the same size.
        ASSERT_EQ(
            std::memcmp(chosen.LastOutput().data(), forced.LastOutput().data(), chosen.LastOutput().size() * sizeof(T)),
            0);
    }
}

TEST(ArmCNNConv1DDw, Fp32ForcedEightColumnsGiveTheSameBits) {
    RunForcedEightColumns<float>();
}

TEST(ArmCNNConv1DDw, Fp16ForcedEightColumnsGiveTheSameBits) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunForcedEightColumns<Float16>();
}

// Activation kinds with a block kernel: the act-0 kernels, then the block
// kernel once per plane (Sigmoid, Linear, PReLU with one and with
// per-channel slopes).
template<typename T>
void RunBlockActivations() {
    // Three shapes: two images of 13 channels; three rows with one padding row above and below
    // under kw 9; and stride 2 with kw 5.
    const Conv2DNCScBShape shapes[] = {Row(2, 13, 26, 3, 1, 1, 1, 1), Row(1, 10, 40, 9, 1, 1, 4, 4, 3, 1, 1, 1),
                                       Row(1, 10, 23, 5, 2, 1, 2, 2)};
    for (const Conv2DNCScBShape& s : shapes) {
        for (int kind : {13, 2}) Tester<T>(s).Activation(kind, 0.5f, -0.25f).ExactChain().Test();
        // PReLU with one shared slope and with one slope per channel (s.inC of them).
        for (int slopes : {1, s.inC}) Tester<T>(s).Activation(9, 0.f, 0.f, slopes).ExactChain().Test();
    }
}

TEST(ArmCNNConv1DDw, Fp32BlockActivationsRunOncePerPlane) {
    RunBlockActivations<float>();
}

TEST(ArmCNNConv1DDw, Fp16BlockActivationsRunOncePerPlane) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunBlockActivations<Float16>();
}

// Execute with a larger batch and row than Initialize saw.
template<typename T>
void RunLargerExecute() {
    // At stride and dilation 1, kw 3, 9 and 5 take the three-tap, sliding-window and eight-column
    // interiors. Padding kw / 2 on each side keeps 41 output columns.
    for (int kw : {3, 9, 5}) {
        const Conv2DNCScBShape s = Row(3, 13, 41, kw, 1, 1, kw / 2, kw / 2, 2);
        // The typical size handed to Initialize is one row of 9 columns, far below the 3 images of
        // two 41-column rows that are executed.
        Tester<T>(s).TypicalSize(1, 1, 9).ExactChain().Test();
    }
}

TEST(ArmCNNConv1DDw, Fp32ExecuteWithLargerNThanInitialize) {
    RunLargerExecute<float>();
}

TEST(ArmCNNConv1DDw, Fp16ExecuteWithLargerNThanInitialize) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunLargerExecute<Float16>();
}

// Kinds with a block kernel against the independent pair: RefCnnConv2D
// (groups = C, kh 1) and then RefCnnActivation on the plain tensors. fp32
// relative to sum |w * x|; fp16 against the half reference. The slopes of
// the kinds used are at most 1, so the convolution's error does not grow.
template<typename T>
void RunAgainstReferenceActivation() {
    constexpr int B = P<T>::kBlock;
    constexpr EStorageDataKind kind = P<T>::kKind;
    // Two rows, a padded row above them, kw 5 with its borders.
    const int N = 2, C = 13, H = 2, W = 30, kw = 5, padT = 1, padL = 2;
    // Worked sizes: outH = 2 + 1 = 3, where output row 0 lies in the top padding and gets the bias
    // alone; outW = (30 + 2 + 2 - 5) + 1 = 30; blocks = 4 for fp32 (13 channels, 3 spare lanes)
    // and 2 for fp16.
    const int outH = H + padT, outW = W, blocks = (C + B - 1) / B;
    const std::vector<T> weights = RandomValues<T>(static_cast<size_t>(kw) * C, 21), bias = RandomValues<T>(C, 22);
    const std::vector<T> input = RandomValues<T>(static_cast<size_t>(N) * C * H * W, 23);
    const std::vector<T> slopes = RandomValues<T>(C, 24);
    std::vector<T> refWeights(weights.size()); // (C, 1, 1, kw)
    // The implementation's weights are tap-major, [k][c], while the reference wants (C, 1, 1, kw).
    // Example with C 13 and kw 5: tap 2 of channel 5 moves from weights[2 * 13 + 5] = weights[31]
    // to refWeights[5 * 5 + 2] = refWeights[27].
    for (int c = 0; c < C; ++c)
        for (int k = 0; k < kw; ++k)
            refWeights[static_cast<size_t>(c) * kw + k] = weights[static_cast<size_t>(k) * C + c];
    struct Kind {
        int kind;
        float alpha, beta;
    };
    for (const Kind& a : {Kind{13, 0.f, 0.f}, Kind{17, 0.f, 0.f}, Kind{7, 0.1f, 0.f}, Kind{9, 0.f, 0.f}}) {
        SCOPED_TRACE(testing::Message() << "activation " << a.kind);
        uref::RefCnnConv2DParams params;
        params.kernelH = 1;
        params.kernelW = kw;
        params.strideH = params.strideW = params.dilationH = params.dilationW = 1;
        params.inChannels = params.outChannels = params.groups = C;
        params.hasBias = true;
        uref::RefCnnConv2D<1, T> conv;
        ASSERT_TRUE(conv.Create(params, test::MakeTensor({C, 1, 1, kw}, kind, refWeights.data()),
                                test::MakeTensor({C}, kind, bias.data()), 1, false));
        const CPUTensor in = test::MakeTensor({N, C, H, W}, kind, input.data());
        CPUTensor out = test::MakeTensor({N, C, outH, outW}, kind);
        // The reference gets only the top and left pads; the bottom pad is 0 and the right pad
        // equals padL in the implementation's run below.
        ASSERT_TRUE(conv.Execute(out, in, padT, padL, false));
        uref::RefCnnActivationParams actParams;
        actParams.kind = a.kind;
        actParams.alpha = a.alpha;
        actParams.beta = a.beta;
        uref::RefCnnActivation<T> activation;
        // The slopes tensor is passed for every kind; the implementation below receives slopes
        // only for kind 9.
        ASSERT_TRUE(activation.Create(actParams, test::MakeTensor({C}, kind, slopes.data()), true));
        // The activation runs in place, so want holds convolution plus activation in plain NCHW
        // order.
        ASSERT_TRUE(activation.Execute(out, out, TensorLayoutKindNoLayout));
        const std::vector<T> want = test::ValuesOf<T>(out);

        // The fields a front end would normally fill, set by hand: one input and one output
        // channel per group, C groups, and blocks of B on both sides.
        auto impl = std::make_unique<Impl<T>>();
        impl->mIcpg = impl->mOcpg = 1;
        impl->mIb = impl->mOb = B;
        impl->mKh = impl->mSh = impl->mSw = impl->mDh = impl->mDw = 1;
        impl->mKw = kw;
        impl->mGroups = C;
        impl->mpWeights = weights.data();
        impl->mHasBias = true;
        impl->mpBias = bias.data();
        impl->mActKind = a.kind;
        impl->mAlpha = P<T>::Make(a.alpha);
        impl->mBeta = P<T>::Make(a.beta);
        impl->mActWeightCount = a.kind == 9 ? C : 0;
        impl->mpActWeights = a.kind == 9 ? slopes.data() : nullptr;
        test::ArmPPContexts contexts(1, P<T>::kFeatures);
        ASSERT_TRUE(impl->Initialize(contexts.creation, N, H, W, outH, outW, padT, 0, padL, padL));
        std::vector<T> src(static_cast<size_t>(N) * blocks * H * W * B);
        // Repacks the plain input into channel blocks of B, so channel c lands in block c / B,
        // lane c % B. The buffer's spare lanes of the last block keep the zero they were created
        // with.
        ASSERT_TRUE((NCS2NCScB<T, T>(B, src.data(), input.data(), N, C, H * W)));
        std::vector<T> dst(static_cast<size_t>(N) * blocks * outH * outW * B);
        ASSERT_TRUE(
            impl->Execute(contexts.execution, N, H, W, outH, outW, padT, 0, padL, padL, src.data(), dst.data()));
        for (int n = 0; n < N; ++n)
            for (int c = 0; c < C; ++c)
                for (int r = 0; r < outH; ++r)
                    for (int ox = 0; ox < outW; ++ox) {
                        // The magnitude bounds the rounding of both sums: |bias| plus |w * x| over
                        // the taps that land inside the row. For output row 0, y is -1, the loop
                        // does not run and only the bias counts. Since r < outH = H + padT, y
                        // never reaches H.
                        double magnitude = std::fabs(P<T>::Value(bias[c]));
                        const int y = r - padT;
                        for (int k = 0; k < kw && y >= 0; ++k) {
                            const int x = ox - padL + k;
                            if (x < 0 || x >= W) continue;
                            magnitude +=
                                std::fabs(P<T>::Value(weights[static_cast<size_t>(k) * C + c]) *
                                          P<T>::Value(input[((static_cast<size_t>(n) * C + c) * H + y) * W + x]));
                        }
                        const double expected =
                            P<T>::Value(want[((static_cast<size_t>(n) * C + c) * outH + r) * outW + ox]);
                        // The same element in the blocked output: block c / B, then the pixel,
                        // then lane c % B.
                        const double got = P<T>::Value(
                            dst[((static_cast<size_t>(n) * blocks + c / B) * outH * outW + r * outW + ox) * B + c % B]);
                        // The sums' rounding (both sides), then a few units of
                        // the activation's own rounding.
                        const double u = P<T>::kUnitRoundoff;
                        // With kw 5, the sum term is 12 unit roundoffs of the magnitude, covering
                        // up to six roundings on each side. Then come 8 unit roundoffs of the
                        // expected value for the activation, and an absolute floor of 2^-20 in
                        // fp16 only.
                        const double bound =
                            2.0 * (kw + 1) * u * magnitude + 8.0 * u * std::fabs(expected) + (B == 8 ? 0x1p-20 : 1e-30);
                        ASSERT_LE(std::fabs(got - expected), bound)
                            << "image " << n << ", channel " << c << ", pixel (" << r << ", " << ox << ")";
                    }
    }
}

TEST(ArmCNNConv1DDw, Fp32BlockActivationsMatchTheReferencePair) {
    RunAgainstReferenceActivation<float>();
}

TEST(ArmCNNConv1DDw, Fp16BlockActivationsMatchTheReferencePair) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunAgainstReferenceActivation<Float16>();
}

// An implementation with the base fields of a depthwise 1-D convolution,
// after Initialize.
template<typename T>
std::unique_ptr<Impl<T>> Initialized(int C, int kw, int sw, int dw, int act, const std::vector<T>& weights,
                                     const std::vector<T>& bias, int N = 1, int outH = 1, int outW = 8,
                                     int threads = 1) {
    // The implementation keeps raw pointers into weights and bias, so both vectors must outlive
    // it; an empty bias means no bias. Initialize sees an input width of 0 and no padding; the
    // tests that use this read only the interior, the kernels and the thread count, plus an
    // Execute that passes its own widths.
    auto impl = std::make_unique<Impl<T>>();
    impl->mIcpg = impl->mOcpg = 1;
    impl->mIb = impl->mOb = P<T>::kBlock;
    impl->mKh = 1;
    impl->mKw = kw;
    impl->mSh = 1;
    impl->mSw = sw;
    impl->mDh = 1;
    impl->mDw = dw;
    impl->mGroups = C;
    impl->mpWeights = weights.data();
    impl->mHasBias = !bias.empty();
    impl->mpBias = bias.empty() ? nullptr : bias.data();
    impl->mActKind = act;
    test::ArmPPContexts contexts(threads, P<T>::kFeatures);
    EXPECT_TRUE(impl->Initialize(contexts.creation, N, 1, 0, outH, outW, 0, 0, 0, 0));
    return impl;
}

// The kernel choice: geometry and activation kind.
template<typename T>
void RunKernelChoice() {
    using I = Impl<T>;
    // Ones for up to 25 taps of 8 channels, enough for the widest kernel in the table.
    std::vector<T> weights(25 * 8, P<T>::Make(1.f));
    struct Choice {
        int kw, sw, dw;
        Conv1DDwInterior interior;
    };
    // The rule these rows pin down: three-tap only for kw 3 at sw = dw = 1, and the sliding window
    // when sw equals dw and kw is 9 or more (kw 8 and kw 3 at sw = dw = 2 still take eight
    // columns). Everything else takes eight columns.
    const Choice choices[] = {{3, 1, 1, kThreeTap}, {3, 2, 1, kEight},    {3, 1, 2, kEight},   {3, 2, 2, kEight},
                              {5, 1, 1, kEight},    {8, 1, 1, kEight},    {9, 1, 1, kSliding}, {9, 2, 1, kEight},
                              {17, 2, 2, kSliding}, {25, 3, 3, kSliding}, {1, 1, 1, kEight}};
    for (const Choice& c : choices) {
        for (int act : {0, 10, 13, 9}) {
            SCOPED_TRACE(testing::Message() << "kw " << c.kw << " sw " << c.sw << " dw " << c.dw << " act " << act);
            auto impl = Initialized<T>(8, c.kw, c.sw, c.dw, act, weights, {});
            EXPECT_EQ(impl->Interior(), c.interior);
            const bool relu = act == 10;
            typename I::MacroKernelFunction want = nullptr;
            // Only kinds 0 and 10 have their own macro kernels. Kinds 13 and 9 expect the act-0
            // macro kernel, and their activation comes from the separate block kernel checked
            // next.
            if (c.interior == kThreeTap)
                want = relu ? &I::template InvokeMacroKernel<10, 3, 1, 1> : &I::template InvokeMacroKernel<0, 3, 1, 1>;
            else
                want = relu ? &I::template InvokeMacroKernel<10, 0, 0, 0> : &I::template InvokeMacroKernel<0, 0, 0, 0>;
            EXPECT_TRUE(impl->MacroKernel() == want);
            // Kind 0 and ReLU make no block-kernel call.
            EXPECT_EQ(impl->BlockKernel() == nullptr, act == 0 || act == 10);
        }
    }
}

TEST(ArmCNNConv1DDw, Fp32KernelChoiceByGeometryAndActivation) {
    RunKernelChoice<float>();
}

TEST(ArmCNNConv1DDw, Fp16KernelChoiceByGeometryAndActivation) {
    // No FP16 skip here: RunKernelChoice only initializes and compares pointers, and executes no
    // half arithmetic.
    RunKernelChoice<Float16>();
}

// The micro kernels of one precision and activation, as the tests call them.
template<typename T, int Act>
struct MicroKernels {
    using Function = void (*)(int, int, int, int, int, int&, int, const T*, const T*, const T*, T*);
    using Checked = uarm::ImplArmCNNConv1DMicroKernel_Dw_NCScB_WithBoundsChecking<T, Act>;
    using ThreeTap = uarm::ImplArmCNNConv1DMicroKernel_Dw_NCScB_WithoutBoundsChecking<T, Act, 3, 1, 1>;
    using Generic = uarm::ImplArmCNNConv1DMicroKernel_Dw_NCScB_WithoutBoundsChecking<T, Act, 0, 0, 0>;
    // The flags limit where a kernel may run: the three-tap form only at kw 3 with sw = dw = 1,
    // the sliding window only when sw equals dw, and only the bounds-checked form may cover border
    // columns.
    struct Named {
        const char* name;
        Function function;
        bool threeTapOnly, slidingOnly, checked;
    };
    static std::vector<Named> All() {
        return {{"bounds-checked", &Checked::Invoke, false, false, true},
                {"three-tap", &ThreeTap::Invoke, true, false, false},
                {"generic", &Generic::Invoke, false, false, false},
                {"sliding window", &Generic::SlidingWindow, false, true, false},
                {"eight columns", &Generic::EightColumns, false, false, false}};
    }
};

// Each micro kernel on one row of one block: [position, end) against the
// scalar chain, nothing outside it written; at or past end nothing written
// and position unchanged.
template<typename T, int Act>
void RunMicroKernels() {
    constexpr int B = P<T>::kBlock;
    struct Geometry {
        int kw, sw, dw, inW, padL, outW;
    };
    const Geometry geometries[] = {{3, 1, 1, 30, 1, 30},
                                   {9, 1, 1, 40, 4, 40},
                                   {17, 2, 2, 83, 16, 42},
                                   {9, 2, 1, 40, 4, 20},
                                   {12, 1, 1, 41, 5, 41}};
    for (const Geometry& g : geometries) {
        const std::vector<T> weights = RandomValues<T>(static_cast<size_t>(g.kw) * B, 1);
        const std::vector<T> bias = RandomValues<T>(B, 2);
        const std::vector<T> src = RandomValues<T>(static_cast<size_t>(g.inW) * B, 3);
        // lo is the first column whose first tap is inside the row, and hi is one past the last
        // column whose last tap is inside. Example kw 17, sw = dw = 2, inW 83, padL 16: lo = 17 /
        // 2 = 8, and hi = (2 + 16 + 83 - 32 - 1) / 2 = 34. Column 33 reads up to x = 66 - 16 + 32
        // = 82, the last pixel.
        int lo = (g.padL + g.sw - 1) / g.sw;
        int hi = (g.sw + g.padL + g.inW - (g.kw - 1) * g.dw - 1) / g.sw;
        // The scalar chain of every column, taps outside the row multiplying zero.
        std::vector<T> want(static_cast<size_t>(g.outW) * B);
        for (int ox = 0; ox < g.outW; ++ox)
            for (int l = 0; l < B; ++l) {
                T acc = bias[l];
                for (int k = 0; k < g.kw; ++k) {
                    const int x = ox * g.sw - g.padL + k * g.dw;
                    // A tap outside the row multiplies a zero, so the product is still in the
                    // chain, matching the kernels bit for bit.
                    const T v = x >= 0 && x < g.inW ? src[static_cast<size_t>(x) * B + l] : P<T>::Make(0.f);
                    acc = P<T>::Fma(weights[static_cast<size_t>(k) * B + l], v, acc);
                }
                // Written as !(acc > 0) so that a -0 sum is also stored as +0.
                if (Act == 10 && !(P<T>::Value(acc) > 0)) acc = P<T>::Make(0.f);
                want[static_cast<size_t>(ox) * B + l] = acc;
            }
        for (const auto& m : MicroKernels<T, Act>::All()) {
            if (m.threeTapOnly && !(g.kw == 3 && g.sw == 1 && g.dw == 1)) continue;
            if (m.slidingOnly && g.sw != g.dw) continue;
            // Ranges inside the interior (any kernel) or anywhere (checked).
            const int first = m.checked ? 0 : lo, last = m.checked ? g.outW : hi;
            // The whole range, a range trimmed at both ends, eight columns starting three in, and
            // the first seven. Example kw 9, sw 2, padL 4, inW 40: lo 2 and hi 18 give {2, 18},
            // {3, 16}, {5, 13} and {2, 9}.
            const int ranges[][2] = {{first, last}, {first + 1, last - 2}, {first + 3, first + 11}, {first, first + 7}};
            for (const auto& range : ranges) {
                SCOPED_TRACE(testing::Message() << m.name << ", kw " << g.kw << " sw " << g.sw << " dw " << g.dw
                                                << ", columns " << range[0] << " to " << range[1] << ", act " << Act);
                // Guards the ranges built from first + 11 against running past the columns the
                // kernel is allowed to cover.
                ASSERT_LE(range[1], last);
                // 777 marks every column the kernel must not write.
                std::vector<T> dst(want.size(), P<T>::Make(777.f));
                int position = range[0];
                m.function(g.kw, g.sw, g.dw, g.inW, g.padL, position, range[1], bias.data(), weights.data(), src.data(),
                           dst.data());
                // On return, the kernel's position has been advanced exactly to the end column.
                EXPECT_EQ(position, range[1]);
                for (int ox = 0; ox < g.outW; ++ox)
                    for (int l = 0; l < B; ++l) {
                        const size_t at = static_cast<size_t>(ox) * B + l;
                        const bool inside = ox >= range[0] && ox < range[1];
                        ASSERT_EQ(P<T>::Bits(dst[at]), P<T>::Bits(inside ? want[at] : P<T>::Make(777.f)))
                            << "column " << ox << " lane " << l;
                    }
            }
            for (int past : {0, 1, 5}) {
                SCOPED_TRACE(testing::Message() << m.name << ": position " << past << " past end");
                std::vector<T> dst(want.size(), P<T>::Make(777.f));
                // end sits inside the interior for every geometry, since lo + 2 < hi in each case.
                const int end = lo + 2;
                int position = end + past;
                m.function(g.kw, g.sw, g.dw, g.inW, g.padL, position, end, bias.data(), weights.data(), src.data(),
                           dst.data());
                EXPECT_EQ(position, end + past);
                for (const T& v : dst) ASSERT_EQ(P<T>::Value(v), 777.0);
            }
        }
    }
}

TEST(ArmCNNConv1DDw, Fp32MicroKernelsComputeTheirColumnsOnly) {
    RunMicroKernels<float, 0>();
    RunMicroKernels<float, 10>();
}

TEST(ArmCNNConv1DDw, Fp16MicroKernelsComputeTheirColumnsOnly) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunMicroKernels<Float16, 0>();
    RunMicroKernels<Float16, 10>();
}

// Fused ReLU: a sum of -0 (bias -0, products -0) is stored as +0, a NaN
// sum stays NaN; without an activation the -0 is kept. Every interior form
// and the borders.
template<typename T>
void RunReLUSigns() {
    constexpr int B = P<T>::kBlock;
    for (int kw : {3, 5, 9})
        for (int act : {0, 10}) {
            SCOPED_TRACE(testing::Message() << "kw " << kw << " act " << act);
            // With weights -1, zero inputs and bias -0, each fused step adds -1 * 0 = -0 to -0, so
            // every sum is -0. Padding taps read a zero and give the same.
            const std::vector<T> weights(static_cast<size_t>(kw) * B, P<T>::Make(-1.f));
            const std::vector<T> bias(B, P<T>::Make(-0.f));
            const int W = 30, pad = kw / 2;
            auto impl = Initialized<T>(B, kw, 1, 1, act, weights, bias);
            std::vector<T> src(static_cast<size_t>(W) * B, P<T>::Make(0.f));
            // A single NaN, in lane 0 of column 15; all other lanes and columns stay finite.
            src[static_cast<size_t>(W / 2) * B] = P<T>::Make(std::numeric_limits<float>::quiet_NaN());
            std::vector<T> dst(static_cast<size_t>(W) * B, P<T>::Make(777.f));
            test::ArmPPContexts contexts(1, P<T>::kFeatures);
            // Execute gets pad columns on both sides although Initialize saw none, so the borders
            // run too.
            ASSERT_TRUE(impl->Execute(contexts.execution, 1, 1, W, 1, W, 0, 0, pad, pad, src.data(), dst.data()));
            for (int ox = 0; ox < W; ++ox)
                for (int l = 0; l < B; ++l) {
                    const T v = dst[static_cast<size_t>(ox) * B + l];
                    // Example kw 3, pad 1: columns 14, 15 and 16 give d = 2, 1 and 0, the three
                    // outputs whose taps reach column 15.
                    const int d = W / 2 - (ox - pad); // the tap of the NaN pixel
                    if (l == 0 && d >= 0 && d < kw)
                        ASSERT_TRUE(std::isnan(P<T>::Value(v))) << ox;
                    else
                        ASSERT_EQ(P<T>::Bits(v), P<T>::Bits(P<T>::Make(act == 10 ? 0.f : -0.f))) << ox << " lane " << l;
                }
        }
}

TEST(ArmCNNConv1DDw, Fp32ReLUTurnsMinusZeroToPlusZeroAndKeepsNaN) {
    RunReLUSigns<float>();
}

TEST(ArmCNNConv1DDw, Fp16ReLUTurnsMinusZeroToPlusZeroAndKeepsNaN) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunReLUSigns<Float16>();
}

// Execute takes no scratch: a context without allocators gives the same
// bits; N 0 writes nothing.
template<typename T>
void RunWithoutScratch() {
    constexpr int B = P<T>::kBlock;
    // 2B + 3 channels span three blocks with spare lanes in the last: 11 channels in fp32 (1
    // spare) and 19 in fp16 (5 spare). kw 9 at stride 1 takes the sliding window, with ReLU.
    const int C = 2 * B + 3, W = 37, kw = 9;
    const std::vector<T> weights = RandomValues<T>(static_cast<size_t>(kw) * C, 4), bias = RandomValues<T>(C, 5);
    auto impl = Initialized<T>(C, kw, 1, 1, 10, weights, bias);
    const int blocks = impl->ChannelBlocks();
    // Random values fill the spare lanes too, and the two runs must still agree.
    const std::vector<T> src = RandomValues<T>(static_cast<size_t>(2) * blocks * W * B, 6);
    std::vector<T> withScratch(src.size()), without(src.size());
    test::ArmPPContexts contexts(1, P<T>::kFeatures);
    ASSERT_TRUE(impl->Execute(contexts.execution, 2, 1, W, 1, W, 0, 0, 4, 4, src.data(), withScratch.data()));
    // A default ExecutionContext has no workspace allocator, so any scratch request inside Execute
    // would differ from the first run.
    uarm::ExecutionContext bare;
    ASSERT_TRUE(impl->Execute(bare, 2, 1, W, 1, W, 0, 0, 4, 4, src.data(), without.data()));
    ASSERT_EQ(std::memcmp(withScratch.data(), without.data(), src.size() * sizeof(T)), 0);
    T dummy = P<T>::Make(3.f);
    // With N 0, the one-element dummy serves as both input and output, and its value must survive.
    ASSERT_TRUE(impl->Execute(bare, 0, 1, W, 1, W, 0, 0, 4, 4, &dummy, &dummy));
    EXPECT_EQ(P<T>::Value(dummy), 3.0);
}

TEST(ArmCNNConv1DDw, Fp32ExecuteNeedsNoScratchAndEmptyBatchWritesNothing) {
    RunWithoutScratch<float>();
}

TEST(ArmCNNConv1DDw, Fp16ExecuteNeedsNoScratchAndEmptyBatchWritesNothing) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunWithoutScratch<Float16>();
}

// Threads: the memory-bound test on 8 (fp32) or 4 (fp16) bytes per tap
// decides; any thread count gives the same bits.
class ArmCNNConv1DDwThreads : public test::ArmPPFourThreadTest {};

template<typename T>
void RunThreads() {
    // Channel counts around block edges (5B - 1, and 21) with the three-tap, sliding-window and
    // stride-2 sliding-window interiors. Each shape's first run at 1 thread is the bitwise
    // reference for 2 and 4.
    const Conv2DNCScBShape shapes[] = {Row(3, 5 * P<T>::kBlock - 1, 300, 3, 1, 1, 1, 1),
                                       Row(2, 21, 200, 9, 1, 1, 4, 4, 2), Row(2, 21, 260, 17, 2, 2, 16, 16)};
    for (const Conv2DNCScBShape& s : shapes) {
        std::vector<T> first;
        for (int threads : {1, 2, 4}) {
            auto tester = Tester<T>(s);
            tester.Threads(threads).ExactChain().Inspecting(
                [&](const BaseImpl<T>& impl) { EXPECT_EQ(static_cast<const Impl<T>&>(impl).ThreadCount(), threads); });
            tester.Test();
            if (first.empty())
                first = tester.LastOutput();
            else
                ASSERT_EQ(std::memcmp(first.data(), tester.LastOutput().data(), first.size() * sizeof(T)), 0);
        }
    }
    // Below the memory-bound threshold (a few kilobytes at the typical size)
    // one thread, though the run itself is larger.
    for (int threads : {2, 4}) {
        // Three full blocks, kw 5 and a typical size of one row of 16 columns. The thread count is
        // decided from that typical size, not from the 2 x 120 columns executed.
        auto tester = Tester<T>(Row(2, 3 * P<T>::kBlock, 120, 5, 1, 1, 2, 2));
        tester.TypicalSize(1, 1, 16).Threads(threads).ExactChain().Inspecting(
            [](const BaseImpl<T>& impl) { EXPECT_EQ(static_cast<const Impl<T>&>(impl).ThreadCount(), 1); });
        tester.Test();
    }
}

TEST_F(ArmCNNConv1DDwThreads, Fp32SameBitsForAnyThreadCount) {
    RunThreads<float>();
}

TEST_F(ArmCNNConv1DDwThreads, Fp16SameBitsForAnyThreadCount) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    RunThreads<Float16>();
}

// The memory-bound threshold in bytes: 8 per tap in fp32, 4 in fp16, from
// Initialize's N, outH and outW.
TEST(ArmCNNConv1DDw, ThreadCountFollowsTheBytesPerTap) {
    std::vector<float> w32(9 * 8, 1.f);
    std::vector<Float16> w16(9 * 8, Float16(1.f));
    // 8 channels, kw 9, one row of outW columns: 576 * outW fp32 bytes,
    // 288 * outW fp16 bytes; threads pay from about 72 kB.
    EXPECT_EQ(Initialized<float>(8, 9, 1, 1, 0, w32, {}, 1, 1, 100, 4)->ThreadCount(), 1);
    EXPECT_EQ(Initialized<float>(8, 9, 1, 1, 0, w32, {}, 1, 1, 200, 4)->ThreadCount(), 4);
    EXPECT_EQ(Initialized<float>(8, 9, 1, 1, 0, w32, {}, 2, 1, 100, 4)->ThreadCount(), 4);
    // fp16 at 4 bytes per tap: 288 bytes per column. 200 columns give 57,600 bytes, one thread;
    // 400 columns, or 2 rows of 200, give 115,200 bytes, four threads. The threshold lies between
    // the two totals in both precisions.
    EXPECT_EQ(Initialized<Float16>(8, 9, 1, 1, 0, w16, {}, 1, 1, 200, 4)->ThreadCount(), 1);
    EXPECT_EQ(Initialized<Float16>(8, 9, 1, 1, 0, w16, {}, 1, 1, 400, 4)->ThreadCount(), 4);
    EXPECT_EQ(Initialized<Float16>(8, 9, 1, 1, 0, w16, {}, 1, 2, 200, 4)->ThreadCount(), 4);
}

// The checks that end the process, with the texts a user sees.
template<typename T>
void InitializeWith(int icpg, int ocpg, int ib, int ob, int kh, int act) {
    // A bare implementation with only the fields the checks read. The weights live until
    // Initialize returns, which is all it needs here.
    Impl<T> impl;
    std::vector<T> weights(9 * 8, P<T>::Make(1.f));
    impl.mIcpg = icpg;
    impl.mOcpg = ocpg;
    impl.mIb = ib;
    impl.mOb = ob;
    impl.mKh = kh;
    impl.mKw = 3;
    impl.mSh = impl.mSw = impl.mDh = impl.mDw = 1;
    impl.mGroups = 8;
    impl.mpWeights = weights.data();
    impl.mActKind = act;
    test::ArmPPContexts contexts(1, P<T>::kFeatures);
    // In the failing cases Initialize ends the process before returning, so its result is not
    // read.
    impl.Initialize(contexts.creation, 1, 1, 4, 1, 4, 0, 0, 1, 1);
}

TEST(ArmCNNConv1DDwDeathTest, Fp32ChecksEndTheProcess) {
    KV_EXPECT_CHECK_FAILURE(InitializeWith<float>(2, 2, 4, 4, 1, 0), "icpg == ocpg && icpg == 1");
    KV_EXPECT_CHECK_FAILURE(InitializeWith<float>(1, 2, 4, 4, 1, 0), "icpg == ocpg && icpg == 1");
    // The block must equal the lane count: 4 for fp32, so blocks of 8, or mismatched blocks of 4
    // and 8, are refused.
    KV_EXPECT_CHECK_FAILURE(InitializeWith<float>(1, 1, 8, 8, 1, 0), "ib == ob && ib == neonDlp");
    KV_EXPECT_CHECK_FAILURE(InitializeWith<float>(1, 1, 4, 8, 1, 0), "ib == ob && ib == neonDlp");
    KV_EXPECT_CHECK_FAILURE(InitializeWith<float>(1, 1, 4, 4, 3, 0), "kh == 1");
    // Kind 21 has no block kernel for this implementation, so the check that fails is a plain
    // false.
    KV_EXPECT_CHECK_FAILURE(InitializeWith<float>(1, 1, 4, 4, 1, 21), "false");
}

TEST(ArmCNNConv1DDwDeathTest, Fp16ChecksEndTheProcess) {
    KV_EXPECT_CHECK_FAILURE(InitializeWith<Float16>(2, 2, 8, 8, 1, 0), "icpg == ocpg && icpg == 1");
    // In fp16 the lane count is 8, so blocks of 4 are the ones refused.
    KV_EXPECT_CHECK_FAILURE(InitializeWith<Float16>(1, 1, 4, 4, 1, 0), "ib == ob && ib == neonDlp");
    KV_EXPECT_CHECK_FAILURE(InitializeWith<Float16>(1, 1, 8, 8, 2, 0), "kh == 1");
    // Kind 47 has no block kernel here either.
    KV_EXPECT_CHECK_FAILURE(InitializeWith<Float16>(1, 1, 8, 8, 1, 47), "false");
}

} // namespace arm_cnn_conv1d_dw_test
} // namespace kova
