// The fp32 channel-last convolution front end ArmCNNConv2D<float, 1>: which
// implementation each geometry gets, the activation fallback (a kind the
// implementation does not fuse runs as a stage of its own after it), and
// every path against RefCnnConv2D<2, float> on the same data (then
// RefCnnActivation for a refused kind), within a bound relative to the sum
// of |w * x| of each output: 1e-5 for the direct sums, 1e-4 for F(4x4, 3x3)
// and 1e-3 for F(6x6, 3x3) Winograd.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "Conv2DNSCTester.h"
#include "DNN/Reference/URefCnnActivation.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DWinograd.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NSCf.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace arm_cnn_conv2d_nsc_front_test {

using test::ConvNSCGeometry;
using uarm::ArmCNNConv2D;
using uarm::EArmCNNConv2DNSCAlgo;
using uarm::EArmCNNConvAlgoFlagBits;

// Fill value of the guarded output: a position Execute never writes keeps -777 and fails the bound
// check unless the reference happens to lie within the bound of it.
constexpr float kSentinel = -777.0f;
// Both flag sets feed the same geometry in the choice test, so removing Winograd alone can be seen
// to move a 3x3 case to the explicit GEMM.
const EArmCNNConvAlgoFlagBits kAll = uarm::ArmCNNConvAlgoAll;
const EArmCNNConvAlgoFlagBits kNoWinograd = uarm::ArmCNNConvAlgoAllButWinograd;

// Values come out in rng order, so the order of calls in Draw fixes which numbers land in src,
// weights and bias for a given seed.
std::vector<float> Uniform(size_t count, std::mt19937& rng) {
    kova::test::UniformFloat dist(-1.0f, 1.0f);
    std::vector<float> v(count);
    for (float& x : v) x = dist(rng);
    return v;
}

// One test convolution plus its creation options; the defaults allow every algorithm, no
// activation (kind 0), exact activation forms, no slopes, one thread and plain Neon.
struct Conv {
    ConvNSCGeometry geo;
    EArmCNNConvAlgoFlagBits flags = kAll;
    int kind = 0, exact = 1, slopes = 0, threads = 1;
    uint32_t features = uarm::CPUFeatureNeon;
};

// Channel counts become per-group counts by integer division, so callers pass multiples of groups;
// Make(1, 8, 8, 12, 12, 3, 1, 12) gives icpg 1 and ocpg 1, a depthwise case. Kernel, stride,
// dilation and pad are equal on both axes; the lambdas in the choice test change one axis
// afterwards.
Conv Make(int N, int ih, int iw, int inC, int outC, int k, int pad, int groups = 1, int stride = 1,
          int dilation = 1) {
    Conv c;
    c.geo.N = N, c.geo.ih = ih, c.geo.iw = iw, c.geo.groups = groups;
    c.geo.icpg = inC / groups, c.geo.ocpg = outC / groups;
    c.geo.kh = c.geo.kw = k;
    c.geo.sh = c.geo.sw = stride;
    c.geo.dh = c.geo.dw = dilation;
    c.geo.padT = c.geo.padB = c.geo.padL = c.geo.padR = pad;
    return c;
}

struct Data {
    std::vector<float> src, weights, bias, slopes;
};

// The caller's arrays: weights kh x kw x icpg x outC (depthwise: kh x kw x
// groups, the same layout with icpg 1).
Data Draw(const Conv& c, uint32_t seed) {
    // A fixed seed and a fixed draw order make every call with the same Conv and seed return
    // identical arrays.
    std::mt19937 rng(seed);
    const ConvNSCGeometry& g = c.geo;
    Data d;
    d.src = Uniform(size_t(g.N) * g.ih * g.iw * g.InC(), rng);
    d.weights = Uniform(size_t(g.kh) * g.kw * g.icpg * g.OutC(), rng);
    d.bias = Uniform(size_t(g.OutC()), rng);
    // Slopes cycle through 0.05 to 0.85 in steps of 0.1; for i = 10 the slope is 0.05 + 0.1 * 1 =
    // 0.15.
    for (int i = 0; i < c.slopes; ++i) d.slopes.push_back(0.05f + 0.1f * float(i % 9));
    return d;
}

// The alpha 0.1 and beta 1.5 passed here are the same values the reference activation gets in
// CheckAgainstReference, and `true` marks the bias as present. The slope pointer is null whenever
// the slope count is zero, which is how the PReLU refusal test reaches the no-slope case.
bool CreateFront(ArmCNNConv2D<float, 1>& front, test::ArmPPContexts& contexts, const Conv& c, const Data& d) {
    const ConvNSCGeometry& g = c.geo;
    return front.Create(contexts.creation, c.flags, g.N, g.ih, g.iw, g.InC(), g.OutH(), g.OutW(), g.OutC(), g.kh, g.kw,
                        g.padT, g.padB, g.padL, g.padR, g.sh, g.sw, g.dh, g.dw, g.groups, d.weights.data(), true,
                        d.bias.data(), c.kind, 0.1f, 1.5f, c.slopes, c.slopes ? d.slopes.data() : nullptr, c.exact);
}

// Builds a front end only to read its choice. EXPECT_TRUE is used rather than ASSERT_TRUE because
// gtest's ASSERT macros cannot sit in a function that returns a value. On a failed Create the
// returned algorithm is whatever the empty front end reports.
EArmCNNConv2DNSCAlgo Chosen(const Conv& c) {
    test::ArmPPContexts contexts(c.threads, c.features);
    const Data d = Draw(c, 1);
    ArmCNNConv2D<float, 1> front;
    EXPECT_TRUE(CreateFront(front, contexts, c, d));
    return front.GetAlgorithm();
}

// Create, free the caller's arrays, run into a guarded buffer and compare with
// the reference convolution and activation.
void CheckAgainstReference(const Conv& c, EArmCNNConv2DNSCAlgo expected, double relative) {
    const ConvNSCGeometry& g = c.geo;
    SCOPED_TRACE(::testing::Message() << "N " << g.N << " " << g.ih << "x" << g.iw << "x" << g.InC() << " -> "
                                      << g.OutC() << " kernel " << g.kh << " stride " << g.sh << " dilation " << g.dh
                                      << " groups " << g.groups << " kind " << c.kind << " threads " << c.threads);
    const Data d = Draw(c, 9);
    // Create sees only this heap copy; `d` stays alive so the reference and the error scale use
    // the unchanged values.
    auto caller = std::make_unique<Data>(d);
    test::ArmPPContexts contexts(c.threads, c.features);
    ArmCNNConv2D<float, 1> front;
    ASSERT_TRUE(CreateFront(front, contexts, c, *caller));
    EXPECT_EQ(front.GetAlgorithm(), expected) << uarm::ArmCNNConv2DNSCAlgoName(front.GetAlgorithm());
    // Poisoning the caller's arrays with NaN and then freeing them means any result still read
    // from them would be NaN or read freed memory, and NaN fails the comparison below, so the test
    // holds only if Create copied what it needs.
    for (auto* v : {&caller->weights, &caller->bias, &caller->slopes})
        for (float& x : *v) x = std::nanf("");
    caller.reset();

    const int oh = g.OutH(), ow = g.OutW();
    // The buffer is exactly N x oh x ow x OutC. Its guards, checked after the run, catch any write
    // before the first or past the last element.
    test::GuardedBuffer<float> got(size_t(g.N) * oh * ow * g.OutC(), kSentinel);
    ASSERT_TRUE(front.Execute(contexts.execution, g.N, g.ih, g.iw, oh, ow, g.padT, g.padB, g.padL, g.padR,
                              d.src.data(), got.data()));
    EXPECT_TRUE(got.GuardsIntact("output"));

    // The reference takes the weights in the caller's layout, the same one used for the scale sum
    // below.
    std::vector<float> weights = d.weights;
    if (g.groups == g.InC() && g.groups == g.OutC()) weights = d.weights; // icpg 1: the same layout
    std::vector<float> ref = test::ReferenceConvNSC(g, d.src, weights, d.bias);
    // Kind 0 leaves the reference convolution output unchanged; any other kind runs the reference
    // activation over it in NHWC.
    if (c.kind != 0) {
        uref::RefCnnActivation<float> act;
        uref::RefCnnActivationParams p;
        p.kind = c.kind, p.alpha = 0.1f, p.beta = 1.5f;
        const CPUTensor slope = c.slopes ? test::MakeTensorOf({int(d.slopes.size())}, StorageDataKindFloat32, d.slopes)
                                         : CPUTensor();
        ASSERT_TRUE(act.Create(p, slope, true));
        const CPUTensor in = test::MakeTensorOf({g.N, oh, ow, g.OutC()}, StorageDataKindFloat32, ref);
        CPUTensor out = test::MakeTensor({g.N, oh, ow, g.OutC()}, StorageDataKindFloat32);
        ASSERT_TRUE(act.Execute(out, in, TensorLayoutKindNHWC));
        ref = test::ValuesOf<float>(out);
    }
    // Every failing output is counted, but only the first five are reported, because the
    // post-increment reports while bad is 0 through 4.
    int bad = 0;
    for (int n = 0; n < g.N; ++n)
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x)
                for (int o = 0; o < g.OutC(); ++o) {
                    // Group of output channel o; with ocpg 4, o = 9 is group 2 and reads input
                    // channels 2 * icpg to 3 * icpg - 1.
                    const int gi = o / g.ocpg;
                    // The scale is |bias| plus |x * w| over every tap that falls inside the image.
                    // Taps in the padding add nothing to the convolution and are skipped.
                    double scale = std::fabs(d.bias[o]);
                    for (int ky = 0; ky < g.kh; ++ky)
                        for (int kx = 0; kx < g.kw; ++kx) {
                            // With y = 0, padT 1, ky 0 and dh 1, iy is -1 and the tap is skipped.
                            const int iy = y * g.sh - g.padT + ky * g.dh, ix = x * g.sw - g.padL + kx * g.dw;
                            if (iy < 0 || iy >= g.ih || ix < 0 || ix >= g.iw) continue;
                            for (int i = 0; i < g.icpg; ++i)
                                scale += std::fabs(
                                    double(d.src[((size_t(n) * g.ih + iy) * g.iw + ix) * g.InC() + gi * g.icpg + i]) *
                                    d.weights[((size_t(ky) * g.kw + kx) * g.icpg + i) * g.OutC() + o]);
                        }
                    const size_t at = ((size_t(n) * oh + y) * ow + x) * g.OutC() + o;
                    // The activation's own rounding (Sigmoid and the like) adds a few ulps.
                    const double bound = relative * scale + 4e-7 * std::fabs(ref[at]) + 1e-30;
                    // The test is written as !(difference <= bound) so that a NaN in either value
                    // counts as a failure.
                    if (!(std::fabs(double(got[at]) - ref[at]) <= bound) && bad++ < 5)
                        ADD_FAILURE() << "pixel (" << n << ", " << y << ", " << x << ") channel " << o << ": want "
                                      << ref[at] << ", got " << got[at];
                }
    EXPECT_EQ(bad, 0);
}

// ---- The choice -----------------------------------------------------------

TEST(ArmCNNConv2DNSCFront, ChoosesByGeometryFlagsAndFeatures) {
    using uarm::ArmCNNConv2DNSCAlgoDepthwise;
    using uarm::ArmCNNConv2DNSCAlgoExplGEMM;
    using uarm::ArmCNNConv2DNSCAlgoImplGEMM;
    using uarm::ArmCNNConv2DNSCAlgoWinograd;
    struct Case {
        const char* what;
        Conv conv;
        EArmCNNConv2DNSCAlgo want;
    };
    // Each helper takes a Conv by value and uses the comma operator to return the changed copy, so
    // a single Make call can be adjusted inside the table initializer.
    auto flags = [](Conv c, EArmCNNConvAlgoFlagBits f) { return c.flags = f, c; };
    auto strides = [](Conv c, int sh, int sw) { return c.geo.sh = sh, c.geo.sw = sw, c; };
    auto kernel = [](Conv c, int kh, int kw) { return c.geo.kh = kh, c.geo.kw = kw, c; };
    auto dilations = [](Conv c, int dh, int dw) { return c.geo.dh = dh, c.geo.dw = dw, c; };
    // The helper adds AMX to the Neon feature bit rather than replacing it.
    auto amx = [](Conv c) { return c.features |= uarm::CPUFeatureAMX, c; };
    // Neighbouring rows differ in one value, so each pair pins one side of a rule. Examples are
    // 16x16 against 16x15, 9 -> 9 against 8 -> 9, 32 against 33 output channels, and with or
    // without AMX.
    const Case cases[] = {
        {"one channel, 5x5 stride 2: depthwise", Make(1, 9, 9, 1, 1, 5, 2, 1, 2), ArmCNNConv2DNSCAlgoDepthwise},
        {"depthwise 3x3", Make(1, 8, 8, 12, 12, 3, 1, 12), ArmCNNConv2DNSCAlgoDepthwise},
        {"1x1 outputC 1", Make(1, 4, 4, 16, 1, 1, 0), ArmCNNConv2DNSCAlgoExplGEMM},
        {"1x1 outputC 9", Make(1, 4, 4, 16, 9, 1, 0), ArmCNNConv2DNSCAlgoExplGEMM},
        {"1x1 outputC 2", Make(1, 4, 4, 16, 2, 1, 0), ArmCNNConv2DNSCAlgoImplGEMM},
        {"1x1 outputC 8", Make(1, 4, 4, 16, 8, 1, 0), ArmCNNConv2DNSCAlgoImplGEMM},
        {"1x1 outputC 8, two groups", Make(1, 4, 4, 16, 8, 1, 0, 2), ArmCNNConv2DNSCAlgoExplGEMM},
        {"1x1 outputC 16, padded", Make(1, 4, 4, 16, 16, 1, 1), ArmCNNConv2DNSCAlgoImplGEMM},
        {"16x16 64 -> 64, all flags", Make(1, 16, 16, 64, 64, 3, 1), ArmCNNConv2DNSCAlgoWinograd},
        {"16x16 64 -> 64, no Winograd", flags(Make(1, 16, 16, 64, 64, 3, 1), kNoWinograd),
         ArmCNNConv2DNSCAlgoExplGEMM},
        {"3x3 input 24 -> 32", Make(1, 3, 3, 24, 32, 3, 1), ArmCNNConv2DNSCAlgoWinograd},
        {"2x3 input 24 -> 32", Make(1, 2, 3, 24, 32, 3, 1), ArmCNNConv2DNSCAlgoImplGEMM},
        {"16x16 9 -> 9", Make(1, 16, 16, 9, 9, 3, 1), ArmCNNConv2DNSCAlgoWinograd},
        {"16x15 9 -> 9", Make(1, 16, 15, 9, 9, 3, 1), ArmCNNConv2DNSCAlgoImplGEMM},
        {"16x16 8 -> 9", Make(1, 16, 16, 8, 9, 3, 1), ArmCNNConv2DNSCAlgoImplGEMM},
        {"Winograd geometry, stride 2", Make(1, 16, 16, 64, 64, 3, 1, 1, 2), ArmCNNConv2DNSCAlgoExplGEMM},
        {"Winograd geometry, dilation 2", Make(1, 16, 16, 64, 64, 3, 2, 1, 1, 2), ArmCNNConv2DNSCAlgoExplGEMM},
        {"grouped 3x3", Make(1, 16, 16, 64, 64, 3, 1, 4), ArmCNNConv2DNSCAlgoExplGEMM},
        {"3x3 8 -> 32 (outputC not above 32)", Make(1, 8, 8, 8, 32, 3, 1), ArmCNNConv2DNSCAlgoImplGEMM},
        {"3x3 8 -> 33", Make(1, 2, 2, 8, 33, 3, 1), ArmCNNConv2DNSCAlgoExplGEMM},
        {"3x3 8 -> 16 with AMX", amx(Make(1, 2, 2, 8, 16, 3, 1)), ArmCNNConv2DNSCAlgoExplGEMM},
        {"2x2 16 -> 40", Make(1, 6, 6, 16, 40, 2, 0), ArmCNNConv2DNSCAlgoExplGEMM},
        {"7x7 16 -> 40", Make(1, 8, 8, 16, 40, 7, 3), ArmCNNConv2DNSCAlgoImplGEMM},
        {"3x1 16 -> 40", kernel(Make(1, 8, 8, 16, 40, 3, 1), 3, 1), ArmCNNConv2DNSCAlgoImplGEMM},
        {"unequal strides", strides(Make(1, 8, 8, 16, 40, 3, 1), 1, 2), ArmCNNConv2DNSCAlgoImplGEMM},
        {"unequal dilations", dilations(Make(1, 8, 8, 16, 40, 3, 2), 1, 2), ArmCNNConv2DNSCAlgoImplGEMM},
        {"5x5 16 -> 40", Make(1, 8, 8, 16, 40, 5, 2), ArmCNNConv2DNSCAlgoImplGEMM},
    };
    for (const Case& c : cases) EXPECT_EQ(Chosen(c.conv), c.want) << c.what;

    // Decided on the rule alone (building these would take long on the
    // emulated leg): the image-to-column matrix of 256 -> 256 at 128 x 128
    // is ~151e6 bytes, above 64e6; a 5x5 filter takes the explicit GEMM only
    // with AMX.
    using Front = ArmCNNConv2D<float, 1>;
    EXPECT_EQ(Front::ChooseAlgorithm(kNoWinograd, uarm::CPUFeatureNeon, 1, 128, 128, 256, 128, 128, 256, 3, 3, 1, 1, 1,
                                     1, 1, 1, 1, 1, 1),
              ArmCNNConv2DNSCAlgoImplGEMM);
    // The same rule at 64 x 64: 4096 pixels x 2304 column entries x 4 bytes is about 37.7e6 bytes,
    // below 64e6, so the explicit GEMM is kept.
    EXPECT_EQ(Front::ChooseAlgorithm(kNoWinograd, uarm::CPUFeatureNeon, 1, 64, 64, 256, 64, 64, 256, 3, 3, 1, 1, 1, 1,
                                     1, 1, 1, 1, 1),
              ArmCNNConv2DNSCAlgoExplGEMM);
    // The 5x5 row of the table, without AMX, chose the implicit GEMM; here AMX alone turns it to
    // the explicit GEMM.
    EXPECT_EQ(Front::ChooseAlgorithm(kAll, uarm::CPUFeatureNeon | uarm::CPUFeatureAMX, 1, 8, 8, 16, 8, 8, 40, 5, 5, 2,
                                     2, 2, 2, 1, 1, 1, 1, 1),
              ArmCNNConv2DNSCAlgoExplGEMM);
}

// ---- Against the reference ------------------------------------------------

class ArmCNNConv2DNSCFrontRun : public test::ArmPPFourThreadTest {};

TEST_F(ArmCNNConv2DNSCFrontRun, EveryPathMatchesReference) {
    using uarm::ArmCNNConv2DNSCAlgoDepthwise;
    using uarm::ArmCNNConv2DNSCAlgoExplGEMM;
    using uarm::ArmCNNConv2DNSCAlgoImplGEMM;
    using uarm::ArmCNNConv2DNSCAlgoWinograd;
    // The helper sets activation kind, slope count and thread count on a copy of the Conv.
    auto with = [](Conv c, int kind, int slopes, int threads) {
        c.kind = kind, c.slopes = slopes, c.threads = threads;
        return c;
    };
    // A six-channel depthwise convolution with kind 10; the next line checks that a single channel
    // with one group also takes the depthwise path.
    CheckAgainstReference(with(Make(1, 7, 6, 6, 6, 3, 1, 6), 10, 0, 1), ArmCNNConv2DNSCAlgoDepthwise, 1e-5);
    CheckAgainstReference(with(Make(1, 6, 5, 1, 1, 3, 1), 0, 0, 1), ArmCNNConv2DNSCAlgoDepthwise, 1e-5);
    CheckAgainstReference(with(Make(2, 4, 5, 12, 10, 1, 0), 11, 0, 2), ArmCNNConv2DNSCAlgoExplGEMM, 1e-5);
    // PReLU here gets 40 slopes for 40 output channels; the implicit-GEMM case below gets a single
    // slope for 7 channels.
    CheckAgainstReference(with(Make(1, 6, 6, 8, 40, 3, 1), 9, 40, 1), ArmCNNConv2DNSCAlgoExplGEMM, 1e-5);
    CheckAgainstReference(with(Make(1, 7, 7, 12, 12, 3, 1, 3), 10, 0, 3), ArmCNNConv2DNSCAlgoExplGEMM, 1e-5);
    CheckAgainstReference(with(Make(1, 5, 7, 5, 7, 3, 1), 9, 1, 2), ArmCNNConv2DNSCAlgoImplGEMM, 1e-5);
    CheckAgainstReference(with(Make(1, 9, 9, 6, 5, 5, 2, 1, 2), 0, 0, 1), ArmCNNConv2DNSCAlgoImplGEMM, 1e-5);
    CheckAgainstReference(with(Make(1, 16, 16, 9, 11, 3, 1), 11, 0, 4), ArmCNNConv2DNSCAlgoWinograd, 1e-4);
    CheckAgainstReference(with(Make(2, 3, 4, 24, 32, 3, 1), 10, 0, 2), ArmCNNConv2DNSCAlgoWinograd, 1e-4);
    // The 42 x 43 image is held to 1e-3, the bound given above for F(6x6, 3x3), while the smaller
    // Winograd cases above meet 1e-4.
    CheckAgainstReference(with(Make(1, 42, 43, 9, 10, 3, 1), 9, 10, 2), ArmCNNConv2DNSCAlgoWinograd, 1e-3);
}

// A refused kind runs after the convolution as a stage of its own (Sigmoid
// exact, LeakyReLU); with exact 0 Sigmoid becomes its fast form 45. The
// explicit GEMM hands any kind to its products and never needs the stage.
TEST_F(ArmCNNConv2DNSCFrontRun, RefusedActivationRunsAsStage) {
    using uarm::ArmCNNConv2DNSCAlgoDepthwise;
    using uarm::ArmCNNConv2DNSCAlgoExplGEMM;
    using uarm::ArmCNNConv2DNSCAlgoImplGEMM;
    using uarm::ArmCNNConv2DNSCAlgoWinograd;
    struct Case {
        Conv conv;
        EArmCNNConv2DNSCAlgo algo;
        double relative;
    };
    const Case cases[] = {
        {Make(1, 6, 6, 5, 5, 3, 1, 5), ArmCNNConv2DNSCAlgoDepthwise, 1e-5},
        {Make(1, 5, 5, 4, 6, 3, 1), ArmCNNConv2DNSCAlgoImplGEMM, 1e-5},
        {Make(1, 16, 16, 9, 9, 3, 1), ArmCNNConv2DNSCAlgoWinograd, 1e-4},
        {Make(1, 4, 4, 8, 12, 1, 0), ArmCNNConv2DNSCAlgoExplGEMM, 1e-5},
    };
    // Each refused kind is first checked numerically against the reference and then rebuilt with
    // exact 1 and 0 to inspect where the activation went.
    for (int kind : {13, 7})
        for (const Case& c : cases) {
            Conv conv = c.conv;
            conv.kind = kind;
            CheckAgainstReference(conv, c.algo, c.relative);
            // One context serves both builds in the exact loop, each with its own front end.
            test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
            const Data d = Draw(conv, 2);
            for (int exact : {1, 0}) {
                conv.exact = exact;
                ArmCNNConv2D<float, 1> front;
                ASSERT_TRUE(CreateFront(front, contexts, conv, d));
                // A stage is expected on every path except the explicit GEMM.
                const bool stage = c.algo != ArmCNNConv2DNSCAlgoExplGEMM;
                ASSERT_EQ(front.GetActivationStage().IsCreated(), stage) << "kind " << kind;
                if (stage) {
                    EXPECT_EQ(front.GetActivationStage().GetActivationKind(), kind == 13 && exact == 0 ? 45 : kind);
                }
                // The implementation carries kind 0 when the stage holds the activation, otherwise
                // the kind after remapping; for kind 13 with exact 0 on the explicit GEMM that is
                // 45.
                EXPECT_EQ(front.GetImplementation()->mActivationKind, stage ? 0 : (kind == 13 && !exact ? 45 : kind));
            }
        }
}

TEST(ArmCNNConv2DNSCFront, FusedKindsNeverMakeTheStage) {
    // These are the same four geometries as the refused-kind cases, which map to depthwise,
    // implicit GEMM, Winograd and explicit GEMM.
    const Conv convs[] = {Make(1, 6, 6, 5, 5, 3, 1, 5), Make(1, 5, 5, 4, 6, 3, 1), Make(1, 16, 16, 9, 9, 3, 1),
                          Make(1, 4, 4, 8, 12, 1, 0)};
    for (Conv c : convs)
        for (int kind : {0, 9, 10, 11}) {
            c.kind = kind;
            // Kind 9 gets one slope, because without one Create refuses it, as the PReLU test
            // below shows.
            c.slopes = kind == 9 ? 1 : 0;
            test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
            const Data d = Draw(c, 3);
            ArmCNNConv2D<float, 1> front;
            ASSERT_TRUE(CreateFront(front, contexts, c, d));
            EXPECT_FALSE(front.GetActivationStage().IsCreated())
                << uarm::ArmCNNConv2DNSCAlgoName(front.GetAlgorithm()) << " kind " << kind;
            EXPECT_EQ(front.GetImplementation()->mActivationKind, kind);
        }
}

TEST(ArmCNNConv2DNSCFront, RemapsFastKindsOnlyWhenNotExact) {
    // The table is read pairwise with `fast`. Without exact, 12 maps to 44 and 13 maps to 45, for
    // example. Kinds 15, 18, 19, 11 and 21 stay as they are, and 44 maps to itself. With exact 1,
    // every listed kind is returned unchanged.
    const int from[] = {12, 13, 14, 15, 16, 17, 18, 19, 20, 11, 21, 44};
    const int fast[] = {44, 45, 46, 15, 48, 49, 18, 19, 52, 11, 21, 44};
    using Front = ArmCNNConv2D<float, 1>;
    for (size_t i = 0; i < sizeof(from) / sizeof(from[0]); ++i) {
        EXPECT_EQ(Front::RemapActivationKind(from[i], 0), fast[i]) << from[i];
        EXPECT_EQ(Front::RemapActivationKind(from[i], 1), from[i]) << from[i];
    }
}

// A second Create replaces the implementation and clears the old stage;
// a run on other sizes than created for convolves those sizes.
TEST_F(ArmCNNConv2DNSCFrontRun, SecondCreateReplacesAndRunsOnOtherSizes) {
    test::ArmPPContexts contexts(2, uarm::CPUFeatureNeon);
    Conv first = Make(1, 16, 16, 9, 9, 3, 1);
    // Kind 13 is refused by Winograd, so the first Create builds a stage.
    first.kind = 13;
    const Data d1 = Draw(first, 4);
    ArmCNNConv2D<float, 1> front;
    ASSERT_TRUE(CreateFront(front, contexts, first, d1));
    EXPECT_EQ(front.GetAlgorithm(), uarm::ArmCNNConv2DNSCAlgoWinograd);
    EXPECT_TRUE(front.GetActivationStage().IsCreated());

    Conv second = Make(1, 8, 8, 4, 6, 3, 1);
    // Kind 10 is fused, so after the second Create no stage is left from the first.
    second.kind = 10;
    const Data d2 = Draw(second, 5);
    ASSERT_TRUE(CreateFront(front, contexts, second, d2));
    EXPECT_EQ(front.GetAlgorithm(), uarm::ArmCNNConv2DNSCAlgoImplGEMM);
    EXPECT_FALSE(front.GetActivationStage().IsCreated());

    // Run 2 x 5 x 11 with other pads.
    Conv run = second;
    // The run changes the batch, the image size and the top and bottom pads from what the second
    // Create was given; the reference is computed on this same geometry with the second weights.
    run.geo.N = 2, run.geo.ih = 5, run.geo.iw = 11, run.geo.padT = 0, run.geo.padB = 2;
    const Data dr = Draw(run, 6);
    const int oh = run.geo.OutH(), ow = run.geo.OutW();
    std::vector<float> got(size_t(2) * oh * ow * 6, kSentinel);
    ASSERT_TRUE(front.Execute(contexts.execution, 2, 5, 11, oh, ow, 0, 2, 1, 1, dr.src.data(), got.data()));
    std::vector<float> ref = test::ReferenceConvNSC(run.geo, dr.src, d2.weights, d2.bias);
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], std::max(ref[i], 0.0f), 1e-5f * 40) << "element " << i;

    // Destroy empties the front end, and the algorithm reads None again.
    front.Destroy();
    EXPECT_FALSE(front.IsCreated());
    EXPECT_EQ(front.GetAlgorithm(), uarm::ArmCNNConv2DNSCAlgoNone);
}

// PReLU without a slope is refused by the front end (the fused kernels would
// read a null pointer, the stage would fail at the first run), whatever the
// implementation, and nothing stays created.
TEST(ArmCNNConv2DNSCFront, PReluWithoutSlopeIsRefused) {
    const Conv convs[] = {Make(1, 6, 6, 5, 5, 3, 1, 5), Make(1, 5, 5, 4, 6, 3, 1), Make(1, 16, 16, 9, 9, 3, 1),
                          Make(1, 4, 4, 8, 12, 1, 0)};
    for (Conv c : convs) {
        // Kind 9 with the default slope count 0 passes a null slope pointer.
        c.kind = 9;
        test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
        const Data d = Draw(c, 3);
        ArmCNNConv2D<float, 1> front;
        EXPECT_FALSE(CreateFront(front, contexts, c, d));
        EXPECT_FALSE(front.IsCreated());
        EXPECT_FALSE(front.GetActivationStage().IsCreated());
    }
}

using ArmCNNConv2DNSCFrontDeathTest = ::testing::Test;

TEST(ArmCNNConv2DNSCFrontDeathTest, ChannelsNotAMultipleOfGroups) {
    // Make's channels are multiples of 4, but the Create call below passes inputC 10, and 10 % 4
    // fails the check named in the message.
    Conv c = Make(1, 4, 4, 8, 8, 3, 1, 4);
    const Data d = Draw(c, 1);
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    ArmCNNConv2D<float, 1> front;
    KV_EXPECT_CHECK_FAILURE(front.Create(contexts.creation, kAll, 1, 4, 4, 10, 4, 4, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1,
                                         4, d.weights.data(), true, d.bias.data(), 0, 0.f, 0.f, 0, nullptr, 1),
                            "inputC % groups == 0 && outputC % groups == 0");
}

TEST(ArmCNNConv2DNSCFrontDeathTest, ExecuteWithoutImplementation) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    ArmCNNConv2D<float, 1> front;
    // The front end was never created, so Execute trips the null-implementation check before it
    // touches the buffers.
    std::vector<float> src(16, 0.f), dst(16, 0.f);
    KV_EXPECT_CHECK_FAILURE(front.Execute(contexts.execution, 1, 2, 2, 2, 2, 1, 1, 1, 1, src.data(), dst.data()),
                            "mPtr != nullptr");
}

} // namespace arm_cnn_conv2d_nsc_front_test
} // namespace kova
