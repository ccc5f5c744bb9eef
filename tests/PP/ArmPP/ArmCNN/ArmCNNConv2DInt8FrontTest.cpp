// The int8 channel-last convolution front end (ArmCNNConv2D<signed char,
// 2>): the routing table through ChooseAlgorithm and through Create (the
// path it reports and the implementation it built, algorithm flags 0 and
// 0xFFFF alike); every route run against the scalar integer model of
// Conv2DInt8Model.h (the depthwise one with its fused epilogue) and within
// one code of the real-valued convolution, on guarded buffers; the
// refusals, which leave the front end empty; the fatal checks.
//
// Cases that force the dot-product or int8 matrix-multiply bits skip where
// the processor lacks them (the aarch64 leg runs again on a plain ARMv8.0
// core).

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "Conv2DInt8Model.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DDw.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DExplGEMM1x1.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DExplGEMMKxK.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DImplGEMM.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestGuard.h"

namespace kova {
namespace arm_cnn_conv2d_int8_front_test {

using test::conv_int8::ConvData;
using test::conv_int8::ConvShape;
using test::conv_int8::Describe;
using test::conv_int8::MakeData;
using test::conv_int8::ModelOutput;
using test::conv_int8::Ranges;
using test::conv_int8::RangesOf;
using test::conv_int8::RealValued;
using uarm::ArmCNNConvAlgoAll;
using uarm::CPUFeatureDotProd;
using uarm::CPUFeatureI8MM;
using uarm::CPUFeatureNeon;
using Front = uarm::ArmCNNConv2D<signed char, 2>;
using Algo = uarm::EArmCNNConv2DNSCc4Algo;
using ArmCNNConv2DInt8FrontTest = test::ArmPPFourThreadTest;

// The four int8 NSCc4 paths that ChooseAlgorithm reports, GetAlgorithm returns and BuiltPath
// identifies from the built object.
constexpr Algo kDw = uarm::ArmCNNConv2DNSCc4AlgoDepthwise;
constexpr Algo k1x1 = uarm::ArmCNNConv2DNSCc4AlgoExplGEMM1x1;
constexpr Algo kExpl = uarm::ArmCNNConv2DNSCc4AlgoExplGEMMKxK;
constexpr Algo kImpl = uarm::ArmCNNConv2DNSCc4AlgoImplGEMM;
// Each feature set adds bits to the one before, so kMM also carries the dot-product bit and
// ProcessorRuns checks both for it.
constexpr uint32_t kNeon = CPUFeatureNeon;
constexpr uint32_t kDot = CPUFeatureNeon | CPUFeatureDotProd;
constexpr uint32_t kMM = CPUFeatureNeon | CPUFeatureDotProd | CPUFeatureI8MM;
// Fill byte for the destination, so output bytes that Execute leaves untouched show up as
// mismatches against the model.
constexpr int8_t kUnwritten = 0x5A;

// Reports false when the set asks for i8mm or dot product and the running processor lacks it; the
// plain Neon set always passes, so those cases run on every core.
bool ProcessorRuns(uint32_t features) {
    if ((features & CPUFeatureI8MM) && !test::ProcessorRunsI8MM()) return false;
    if ((features & CPUFeatureDotProd) && !test::ProcessorRunsDotProd()) return false;
    return true;
}

// Create with the shape's typical sizes and the data's parameters.
bool CreateFront(Front& front, test::ArmPPContexts& ctx, uarm::EArmCNNConvAlgoFlagBits flags, const ConvShape& s,
                 const ConvData& d, const Ranges& r) {
    // Output height and width come from the shape's OutH and OutW, and the remaining arguments
    // follow Create's order: geometry, pads, strides, dilations, groups, weights and bias, then
    // the input, output and weight ranges with their parameters and per-channel scales.
    return front.Create(ctx.creation, flags, s.N, s.ih, s.iw, s.ic, s.OutH(), s.OutW(), s.oc, s.kh, s.kw, s.padT,
                        s.padB, s.padL, s.padR, s.sh, s.sw, s.dh, s.dw, s.g, d.weights.data(), d.hasBias, d.bias.data(),
                        r.in, d.inParam, r.out, d.outParam, r.w, d.wScales.data());
}

// The implementation class that belongs to a path.
Algo BuiltPath(const Front& front) {
    // Identifies the object Create built by its class instead of trusting GetAlgorithm, so the
    // tests can check that the two agree; a null implementation fails every cast and yields None.
    const uarm::s8::ImplArmCNNConv2D_NSCc4* impl = front.GetImplementation();
    if (dynamic_cast<const uarm::s8::ImplArmCNNConv2D_Dw_NSCc4*>(impl)) return kDw;
    if (dynamic_cast<const uarm::s8::ImplArmCNNConv2D_ExplGEMM1x1_NSCc4*>(impl)) return k1x1;
    if (dynamic_cast<const uarm::s8::ImplArmCNNConv2D_ExplGEMMKxK_NSCc4*>(impl)) return kExpl;
    if (dynamic_cast<const uarm::s8::ImplArmCNNConv2D_ImplGEMM_NSCc4*>(impl)) return kImpl;
    return uarm::ArmCNNConv2DNSCc4AlgoNone;
}

// Groups are set after the aggregate initialisation so the default of 1 applies unless a case asks
// otherwise.
ConvShape Shape(int N, int ih, int iw, int ic, int oc, int kh, int kw, int g = 1) {
    ConvShape s{N, ih, iw, ic, oc, kh, kw};
    s.g = g;
    return s;
}

// ---- Routing -------------------------------------------------------------------------

struct RouteCase {
    const char* name;
    ConvShape s;
    uint32_t features;
    // The path that both ChooseAlgorithm and Create must pick for this shape and feature set.
    Algo want;
};

std::vector<RouteCase> RouteCases() {
    // Each case reassigns s from Shape, so stride, pad and dilation tweaks made for one case never
    // carry into the next.
    std::vector<RouteCase> cases;
    auto add = [&](const char* name, ConvShape s, uint32_t features, Algo want) {
        cases.push_back({name, s, features, want});
    };
    // With one channel and one group the shape also fits the depthwise rule, so this case checks
    // that pointwise wins.
    ConvShape s = Shape(1, 6, 6, 1, 1, 1, 1);
    add("ic = oc = g = 1, 1x1: pointwise, not depthwise", s, kNeon, k1x1);
    s = Shape(1, 6, 6, 8, 8, 1, 1, 8);
    add("g = ic = oc = 8, 1x1: depthwise, not pointwise", s, kNeon, kDw);
    s = Shape(1, 9, 9, 12, 12, 5, 5, 12);
    // The comma operator sets three fields in one statement; only the height stride, width
    // dilation and top pad differ from Shape's values.
    s.sh = 2, s.dw = 2, s.padT = 3;
    add("depthwise whatever the kernel, stride or dilation", s, kDot, kDw);
    s = Shape(1, 6, 6, 8, 12, 1, 1);
    s.dh = s.dw = 2;
    add("1x1 dilation 2: pointwise", s, kNeon, k1x1);
    s = Shape(2, 6, 6, 8, 8, 1, 1, 2);
    add("1x1 with two groups: pointwise", s, kNeon, k1x1);
    s = Shape(1, 6, 6, 8, 32, 1, 1);
    s.sh = s.sw = 2;
    add("1x1 stride 2: the KxK choice (dot product, O 32: explicit)", s, kDot, kExpl);
    s = Shape(1, 6, 6, 8, 8, 1, 1);
    s.padL = 1;
    add("1x1 with a pad: the KxK choice (O 8, waste 50 %: implicit)", s, kNeon, kImpl);
    s = Shape(1, 8, 8, 8, 32, 3, 3);
    add("dot product, O 32: explicit", s, kDot, kExpl);
    s = Shape(1, 8, 8, 8, 24, 3, 3);
    add("dot product, O 24: implicit", s, kDot, kImpl);
    s = Shape(1, 8, 8, 4, 24, 3, 3);
    add("i8mm, O 24, waste exactly 10 % (K 40): explicit", s, kMM, kExpl);
    s = Shape(1, 8, 8, 4, 24, 1, 3);
    add("i8mm, O 24, waste 25 %: implicit", s, kMM, kImpl);
    s = Shape(1, 8, 8, 4, 20, 3, 3);
    add("i8mm, O 20: implicit", s, kMM, kImpl);
    s = Shape(1, 8, 8, 4, 28, 1, 3);
    add("i8mm, O 28 whatever the waste: explicit", s, kMM, kExpl);
    s = Shape(1, 4, 24, 4, 8, 1, 19);
    add("plain, O 8, waste exactly 5 % (K 80): implicit", s, kNeon, kImpl);
    s = Shape(1, 4, 8, 4, 8, 1, 4);
    add("plain, O 8, no waste: explicit", s, kNeon, kExpl);
    s = Shape(1, 6, 6, 12, 68, 3, 3);
    add("plain, I 12 (the macro kernel refuses): implicit even at O 68", s, kNeon, kImpl);
    s = Shape(1, 6, 6, 4, 12, 3, 3);
    add("plain, O 12, I 4: explicit", s, kNeon, kExpl);
    s = Shape(1, 6, 6, 32, 12, 3, 3);
    add("plain, O 12, I 32, no waste: explicit", s, kNeon, kExpl);
    s = Shape(1, 6, 6, 20, 12, 3, 3);
    add("plain, O 12, I 20 (waste 37.5 %): implicit", s, kNeon, kImpl);
    s = Shape(1, 6, 6, 20, 68, 3, 3);
    add("plain, O 68, I 20: explicit", s, kNeon, kExpl);
    return cases;
}

TEST_F(ArmCNNConv2DInt8FrontTest, CreateRoutesByTheTable) {
    // For every case: first the static ChooseAlgorithm, then Create under both flag values,
    // checking the reported path and the built class.
    for (const RouteCase& c : RouteCases()) {
        // Cases whose feature set the processor cannot run are skipped rather than failed.
        if (!ProcessorRuns(c.features)) continue;
        const std::string what = std::string(c.name) + "; " + Describe(c.s) + "; " + test::FeatureName(c.features);
        const Ranges r = RangesOf(8);
        const ConvData d = MakeData(c.s, r, 3, -2, true, 5u);
        // The bit depth of 8 matches RangesOf(8) above, so the static choice sees the same inputs
        // that Create derives from the ranges.
        EXPECT_EQ(Front::ChooseAlgorithm(c.features, 8, c.s.N, c.s.ic, c.s.OutH(), c.s.OutW(), c.s.oc, c.s.kh, c.s.kw,
                                         c.s.padT, c.s.padB, c.s.padL, c.s.padR, c.s.sh, c.s.sw, c.s.dh, c.s.dw, c.s.g),
                  c.want)
            << what;
        // Flag 0 and ArmCNNConvAlgoAll must both give the table's path, so the routing does not
        // depend on the flag word.
        for (uarm::EArmCNNConvAlgoFlagBits flags : {uarm::EArmCNNConvAlgoFlagBits(0), ArmCNNConvAlgoAll}) {
            // The context carries the case's feature mask, so Create chooses with the same
            // features that were passed to ChooseAlgorithm.
            test::ArmPPContexts ctx(1, c.features);
            Front front;
            ASSERT_TRUE(CreateFront(front, ctx, flags, c.s, d, r)) << what;
            EXPECT_TRUE(front.IsCreated());
            EXPECT_EQ(front.GetAlgorithm(), c.want)
                << what << ", flags " << flags << ": " << uarm::ArmCNNConv2DNSCc4AlgoName(front.GetAlgorithm());
            EXPECT_EQ(BuiltPath(front), c.want) << what;
        }
    }
}

// The column-matrix size M = N * kh * oh * ow * kw * icpg in millions:
// exactly 64.0 is not above the threshold.
TEST_F(ArmCNNConv2DInt8FrontTest, ColumnMatrixOfExactly64MillionIsNotAbove) {
    // The factors are multiplied in the order the size formula uses, and the assert confirms the
    // floating-point result is exactly 64.0, so the boundary is tested on the exact value rather
    // than on a rounded one.
    const double M = ((1 * 1e-6 * 1) * (1000.0 * 1000 * 1)) * 64;
    ASSERT_EQ(M, 64.0);
    // 1x1 stride 2 on 1999 x 1999 gives 1000 x 1000; I = O = 64: explicit.
    EXPECT_EQ(Front::ChooseAlgorithm(kNeon, 8, 1, 64, 1000, 1000, 64, 1, 1, 0, 0, 0, 0, 2, 2, 1, 1, 1), kExpl);
    // Output width 1001 gives 1000 * 1001 * 64 = 64.064 million, just above the threshold, so the
    // path turns implicit.
    EXPECT_EQ(Front::ChooseAlgorithm(kNeon, 8, 1, 64, 1000, 1001, 64, 1, 1, 0, 0, 0, 0, 2, 2, 1, 1, 1), kImpl);
    // Batch 2 doubles the size to 128 million, which is above the threshold.
    EXPECT_EQ(Front::ChooseAlgorithm(kNeon, 8, 2, 64, 1000, 1000, 64, 1, 1, 0, 0, 0, 0, 2, 2, 1, 1, 1), kImpl);
    // The bit depth picks the macro kernel, not the path: 7 bits alike.
    EXPECT_EQ(Front::ChooseAlgorithm(kNeon, 7, 1, 64, 1000, 1000, 64, 1, 1, 0, 0, 0, 0, 2, 2, 1, 1, 1), kExpl);
}

// ---- Every route against the model ---------------------------------------------------

TEST_F(ArmCNNConv2DInt8FrontTest, EveryRouteMatchesTheModel) {
    // The expected path under plain Neon only; every route here is reachable without dot product,
    // so the test runs on any core.
    struct Case {
        const char* name;
        ConvShape s;
        Algo want;
    };
    std::vector<Case> cases;
    ConvShape s = Shape(2, 6, 7, 12, 12, 3, 3, 12);
    s.padT = s.padB = s.padL = s.padR = 1;
    cases.push_back({"depthwise 3x3 pad 1", s, kDw});
    s = Shape(1, 7, 6, 8, 8, 5, 3, 8);
    s.sh = 2, s.padT = 2, s.padL = 1;
    cases.push_back({"depthwise 5x3 stride (2, 1)", s, kDw});
    s = Shape(2, 5, 6, 6, 10, 1, 1);
    cases.push_back({"pointwise", s, k1x1});
    s = Shape(1, 6, 7, 4, 12, 3, 3);
    s.padT = s.padB = s.padL = s.padR = 1;
    cases.push_back({"explicit KxK", s, kExpl});
    s = Shape(1, 6, 7, 8, 8, 3, 3);
    s.padT = s.padB = s.padL = s.padR = 1;
    cases.push_back({"implicit", s, kImpl});
    s = Shape(1, 6, 6, 8, 8, 3, 3, 2);
    s.sh = s.sw = 2, s.padT = s.padL = 1;
    cases.push_back({"two groups of 4 (O 4, waste 25 %: implicit)", s, kImpl});
    s = Shape(1, 6, 6, 8, 24, 3, 3, 2);
    s.sh = s.sw = 2, s.padB = s.padR = 1;
    cases.push_back({"two groups, 4 in, 12 out (I 4: explicit)", s, kExpl});
    // Each case runs at 8 and 7 bits and with one and four threads, so both macro-kernel depths
    // and the threaded split are covered.
    for (const Case& c : cases)
        for (int bits : {8, 7})
            for (int threads : {1, 4}) {
                const std::string what = std::string(c.name) + "; " + Describe(c.s) + "; " + std::to_string(bits) +
                                         " bits, " + std::to_string(threads) + " thread(s)";
                const Ranges r = RangesOf(bits);
                const ConvData d = MakeData(c.s, r, 5, -3, true, 11u * c.s.oc + bits);
                test::ArmPPContexts ctx(threads, kNeon);
                Front front;
                ASSERT_TRUE(CreateFront(front, ctx, ArmCNNConvAlgoAll, c.s, d, r)) << what;
                // Asserted rather than expected, because the model call below chooses the
                // depthwise epilogue from c.want.
                ASSERT_EQ(front.GetAlgorithm(), c.want) << what;
                const int oh = c.s.OutH(), ow = c.s.OutW();
                // The source is copied into a guarded buffer; its guards are checked after
                // Execute, alongside those of the destination.
                test::GuardedBuffer<int8_t> src(d.src);
                // Sized with OutPixel as the per-pixel stride, which the indexing below also uses,
                // while the per-channel loop only runs to oc.
                test::GuardedBuffer<int8_t> dst(size_t(c.s.N) * oh * ow * c.s.OutPixel(), kUnwritten);
                ASSERT_TRUE(front.Execute(ctx.execution, c.s.N, c.s.ih, c.s.iw, oh, ow, c.s.padT, c.s.padB, c.s.padL,
                                          c.s.padR, src.data(), dst.data()))
                    << what;
                EXPECT_TRUE(src.GuardsIntact("source")) << what;
                EXPECT_TRUE(dst.GuardsIntact("destination")) << what;
                const std::vector<int8_t> got = dst.values();
                // The last argument selects the depthwise model with its fused epilogue for the
                // depthwise route.
                const std::vector<int8_t> want = ModelOutput(c.s, d, bits, c.want == kDw);
                // One counter caps both the byte comparison and the real-valued comparison at five
                // failures in total, and the outer loops stop once it reaches five.
                int reported = 0;
                for (size_t i = 0; i < want.size() && reported < 5; ++i)
                    if (got[i] != want[i] && reported++ < 5)
                        ADD_FAILURE() << "byte " << i << ": got " << int(got[i]) << ", model " << int(want[i]) << "; "
                                      << what;
                for (int n = 0; n < c.s.N && reported < 5; ++n)
                    for (int y = 0; y < oh; ++y)
                        for (int x = 0; x < ow; ++x)
                            for (int oc = 0; oc < c.s.oc; ++oc) {
                                // NHWC indexing: ((n * oh + y) * ow + x) * OutPixel + oc.
                                const int v = got[((size_t(n) * oh + y) * ow + x) * c.s.OutPixel() + oc];
                                const int real = RealValued(c.s, d, bits, n, y, x, oc);
                                // One code of tolerance: with a real-valued result of 17, an
                                // output of 18 passes and 19 fails.
                                if (std::abs(v - real) > 1 && reported++ < 5)
                                    ADD_FAILURE() << "(" << n << ", " << y << ", " << x << ", " << oc << "): got " << v
                                                  << ", real-valued " << real << "; " << what;
                            }
            }
}

// ---- Refusals ------------------------------------------------------------------------

TEST_F(ArmCNNConv2DInt8FrontTest, RefusalsLeaveTheFrontEndEmpty) {
    // Each refusal case carries its own ranges, so range refusals and shape refusals share the
    // same loop.
    struct Case {
        const char* name;
        ConvShape s;
        Ranges r;
    };
    const Ranges ok = RangesOf(8);
    ConvShape plain = Shape(1, 6, 6, 8, 8, 3, 3);
    ConvShape zeroStride = plain;
    zeroStride.sw = 0;
    ConvShape zeroDilation = plain;
    zeroDilation.dh = 0;
    const Case cases[] = {
        {"full 8-bit input and weights (-128 x -128)", plain, {{8, false}, {8, false}, {8, false}}},
        {"narrow output range", plain, {{8, false}, {8, true}, {8, true}}},
        {"full 7-bit input and weights (-64 x -64)", plain, {{7, false}, {7, false}, {7, false}}},
        {"narrow 7-bit output range", plain, {{7, false}, {7, true}, {7, true}}},
        {"depthwise with a full 8-bit range", Shape(1, 6, 6, 8, 8, 3, 3, 8), {{8, false}, {8, false}, {8, false}}},
        {"two groups of 2 input channels", Shape(1, 6, 6, 4, 8, 3, 3, 2), ok},
        {"two groups of 6 output channels", Shape(1, 6, 6, 8, 12, 3, 3, 2), ok},
        {"depthwise channel multiplier 2 (oc = 2 ic = 2 g)", Shape(1, 6, 6, 4, 8, 3, 3, 4), ok},
        {"stride 0", zeroStride, ok},
        {"dilation 0", zeroDilation, ok},
    };
    for (const Case& c : cases) {
        test::ArmPPContexts ctx(1, kNeon);
        // A front end that held an implementation gives it up.
        Front front;
        // The front end is first created on a valid plain shape, so each refusal must also drop an
        // implementation it already holds.
        const ConvData good = MakeData(plain, ok, 0, 0, true, 1u);
        ASSERT_TRUE(CreateFront(front, ctx, ArmCNNConvAlgoAll, plain, good, ok));
        ConvShape s = c.s;
        // The data of a valid shape with the same element counts.
        ConvShape valid = s;
        // Stride and dilation are reset to 1 only for generating data, so the zero-stride and
        // zero-dilation cases still get weights and bias of the right sizes.
        valid.sh = valid.sw = valid.dh = valid.dw = 1;
        const ConvData d = MakeData(valid, ok, 0, 0, true, 2u);
        // The output is fixed at 4 x 4 with no padding, which matches plain 6 x 6 under a 3 x 3
        // kernel ((6 - 3) / 1 + 1 = 4), so only the case's own field or range makes the call
        // invalid.
        EXPECT_FALSE(front.Create(ctx.creation, ArmCNNConvAlgoAll, s.N, s.ih, s.iw, s.ic, 4, 4, s.oc, s.kh, s.kw, 0, 0,
                                  0, 0, s.sh, s.sw, s.dh, s.dw, s.g, d.weights.data(), true, d.bias.data(), c.r.in,
                                  d.inParam, c.r.out, d.outParam, c.r.w, d.wScales.data()))
            << c.name;
        EXPECT_FALSE(front.IsCreated()) << c.name;
        EXPECT_EQ(front.GetAlgorithm(), uarm::ArmCNNConv2DNSCc4AlgoNone) << c.name;
    }
    // Groups below 1 divide nothing.
    test::ArmPPContexts ctx(1, kNeon);
    // A front end that was never created, so this checks a refusal on an empty one, with groups
    // passed as 0.
    Front front;
    const ConvData d = MakeData(plain, ok, 0, 0, true, 1u);
    EXPECT_FALSE(front.Create(ctx.creation, ArmCNNConvAlgoAll, 1, 6, 6, 8, 4, 4, 8, 3, 3, 0, 0, 0, 0, 1, 1, 1, 1, 0,
                              d.weights.data(), true, d.bias.data(), ok.in, d.inParam, ok.out, d.outParam, ok.w,
                              d.wScales.data()));
    EXPECT_FALSE(front.IsCreated());
}

// Creating a second time replaces the depthwise implementation with the pointwise one, and Destroy
// returns the front end to its empty state.
TEST_F(ArmCNNConv2DInt8FrontTest, CreateAgainReplacesAndDestroyEmpties) {
    test::ArmPPContexts ctx(1, kNeon);
    const Ranges r = RangesOf(8);
    const ConvShape dw = Shape(1, 6, 6, 8, 8, 3, 3, 8);
    const ConvShape pw = Shape(1, 6, 6, 8, 8, 1, 1);
    const ConvData dwData = MakeData(dw, r, 1, 2, true, 3u);
    const ConvData pwData = MakeData(pw, r, 1, 2, true, 4u);
    Front front;
    EXPECT_FALSE(front.IsCreated());
    ASSERT_TRUE(CreateFront(front, ctx, ArmCNNConvAlgoAll, dw, dwData, r));
    EXPECT_EQ(front.GetAlgorithm(), kDw);
    // BuiltPath confirms that the object itself was replaced, not only the reported algorithm.
    ASSERT_TRUE(CreateFront(front, ctx, ArmCNNConvAlgoAll, pw, pwData, r));
    EXPECT_EQ(front.GetAlgorithm(), k1x1);
    EXPECT_EQ(BuiltPath(front), k1x1);
    front.Destroy();
    EXPECT_FALSE(front.IsCreated());
    EXPECT_EQ(front.GetAlgorithm(), uarm::ArmCNNConv2DNSCc4AlgoNone);
}

using ArmCNNConv2DInt8FrontDeathTest = ArmCNNConv2DInt8FrontTest;

// Input 8 divides by 4 groups but output 6 leaves 2, which trips a fatal check rather than a
// refusal; the refusal table's two groups of 6 output channels divide evenly.
TEST_F(ArmCNNConv2DInt8FrontDeathTest, ChannelsNotDivisibleByGroupsAreFatal) {
    test::ArmPPContexts ctx(1, kNeon);
    const Ranges r = RangesOf(8);
    const ConvShape s = Shape(1, 6, 6, 8, 8, 3, 3);
    const ConvData d = MakeData(s, r, 0, 0, true, 1u);
    Front front;
    KV_EXPECT_CHECK_FAILURE(front.Create(ctx.creation, ArmCNNConvAlgoAll, 1, 6, 6, 8, 4, 4, 6, 3, 3, 0, 0, 0, 0, 1, 1,
                                         1, 1, 4, d.weights.data(), true, d.bias.data(), r.in, d.inParam, r.out,
                                         d.outParam, r.w, d.wScales.data()),
                            "inputC % groups == 0 && outputC % groups == 0");
}

TEST_F(ArmCNNConv2DInt8FrontDeathTest, ExecuteOnAnEmptyFrontEndIsFatal) {
    test::ArmPPContexts ctx(1, kNeon);
    const Front front;
    // The call must hit the check before it reads or writes these buffers.
    std::vector<int8_t> src(64), dst(64);
    KV_EXPECT_CHECK_FAILURE(front.Execute(ctx.execution, 1, 4, 4, 4, 4, 0, 0, 0, 0, src.data(), dst.data()),
                            "mPtr != nullptr");
}

} // namespace arm_cnn_conv2d_int8_front_test
} // namespace kova
