// The int8 explicit-GEMM convolutions on NSCc4 tensors (the 1x1 path over
// ArmBLASGEMM, the KxK path over column panels and the int8 GEMM macro
// kernels), bit for bit against the scalar integer model of
// Conv2DInt8Model.h and within one code of a real-valued convolution of the
// dequantised data.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_i.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DExplGEMM1x1.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DExplGEMMKxK.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DExplGEMMKxKMacroKernel.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Conv2DInt8Model.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestEmulator.h"
#include "Support/KvTestGuard.h"

namespace kova {
namespace arm_cnn_conv2d_int8_expl_gemm_test {

using uarm::ArmPPAsymmQuantParam;
using uarm::ArmPPQuantRange;
using uarm::ArmPPSymmQuantParam;
using uarm::CPUFeatureDotProd;
using uarm::CPUFeatureI8MM;
using uarm::CPUFeatureNeon;

using ArmCNNConv2DInt8ExplGEMMTest = test::ArmPPFourThreadTest;

using test::conv_int8::ConvData;
using test::conv_int8::ConvShape;
using test::conv_int8::Describe;
using test::conv_int8::FillFields;
using test::conv_int8::MakeData;
using test::conv_int8::ModelOutput;
using test::conv_int8::Ranges;
using test::conv_int8::RangesOf;
using test::conv_int8::RealValued;
using test::conv_int8::Ru4;

// Output and panel buffers are filled with this value before a run, so a byte the code under test
// never writes keeps it and fails the comparison unless the model expects the same value.
constexpr signed char kUnwritten = 0x5A;

// Settings of one run beside the shape: the forced feature set, the bit depth of all three ranges,
// the thread count, the input and output zero points, and whether a bias is supplied.
struct RunSetup {
    uint32_t features = CPUFeatureNeon;
    int bits = 8;
    int threads = 1;
    int zIn = 3;
    int zOut = -2;
    bool hasBias = true;
};

// Builds the run half of a failure message; the shape half comes from the conv_int8 overload of
// Describe.
std::string Describe(const RunSetup& r) {
    std::ostringstream os;
    os << test::FeatureName(r.features) << ", " << r.bits << " bits, " << r.threads << " thread(s), zIn " << r.zIn
       << ", zOut " << r.zOut << (r.hasBias ? ", bias" : ", no bias");
    return os.str();
}

// Runs one implementation on guarded buffers and checks every output byte.
template<typename Impl>
void CheckAgainstModel(const ConvShape& s, const RunSetup& run, int* threadsUsed = nullptr) {
    const Ranges r = RangesOf(run.bits);
    // The seed is derived from the shape and bit depth so each case gets its own reproducible
    // data, e.g. ih 5, oc 5, kh 3 at 8 bits gives 35 + 65 + 3 + 8 = 111.
    const ConvData d = MakeData(s, r, run.zIn, run.zOut, run.hasBias, 7u * s.ih + 13u * s.oc + s.kh + run.bits);
    const std::string what = Describe(s) + "; " + Describe(run);
    test::ArmPPContexts ctx(run.threads, run.features);
    Impl impl;
    // FillFields must come before Initialize, which builds from the shape, weights and
    // quantisation fields it sets.
    FillFields(impl, s, d, r);
    const int oh = s.OutH(), ow = s.OutW();
    ASSERT_TRUE(impl.Initialize(ctx.creation, s.N, s.ih, s.iw, oh, ow, s.padT, s.padB, s.padL, s.padR)) << what;
    // Only the KxK implementation is asked for its thread count; being a discarded if constexpr
    // branch, this call is never instantiated for the 1x1 type.
    if constexpr (std::is_same<Impl, uarm::s8::ImplArmCNNConv2D_ExplGEMMKxK_NSCc4>::value) {
        if (threadsUsed) *threadsUsed = impl.GetThreadCount();
    }
    const std::vector<int8_t> want = ModelOutput(s, d, run.bits);
    // Guarded buffers place guard bytes around the data, so reads or writes past either end show
    // up in GuardsIntact below.
    test::GuardedBuffer<int8_t> src(d.src);
    test::GuardedBuffer<int8_t> dst(want.size(), kUnwritten);
    ASSERT_TRUE(
        impl.Execute(ctx.execution, s.N, s.ih, s.iw, oh, ow, s.padT, s.padB, s.padL, s.padR, src.data(), dst.data()))
        << what;
    EXPECT_TRUE(src.GuardsIntact("source")) << what;
    EXPECT_TRUE(dst.GuardsIntact("destination")) << what;
    // One counter caps both kinds of mismatch at five messages in total, so a broken kernel does
    // not flood the log.
    int reported = 0;
    // OutPixel is the per-pixel stride of the destination, which can exceed oc (oc 5 gives 8
    // written channels), so i / outPix is the pixel and i % outPix the channel lane.
    const int outPix = s.OutPixel();
    for (size_t i = 0; i < want.size() && reported < 5; ++i) {
        if (dst[i] != want[i]) {
            ADD_FAILURE() << "pixel " << i / outPix << ", channel " << i % outPix << ": got " << int(dst[i])
                          << ", want " << int(want[i]) << "; " << what;
            ++reported;
        }
        const int oc = static_cast<int>(i % outPix);
        // Lanes past oc are padding with no real-valued counterpart; they are compared with the
        // model only.
        if (oc >= s.oc) continue;
        // Pixels run x fastest, then y, then image: with ow 6 and oh 5, p 37 gives x 1, y 1, n 1.
        const int p = static_cast<int>(i / outPix), x = p % ow, y = (p / ow) % oh, n = p / (ow * oh);
        const int real = RealValued(s, d, run.bits, n, y, x, oc);
        // A difference of one code is allowed between the integer result and the rounded
        // real-valued convolution.
        if (std::abs(real - dst[i]) > 1) {
            ADD_FAILURE() << "pixel " << p << ", channel " << oc << ": got " << int(dst[i]) << ", real-valued " << real
                          << "; " << what;
            ++reported;
        }
    }
}

// The feature sets forced on the kernels: those whose instructions this
// processor runs (a plain ARMv8.0 core faults on SDOT and SMMLA).
bool ProcessorRuns(uint32_t features) {
    // A set runs here when each optional feature it names is supported by the processor; NEON
    // alone is assumed.
    return (!(features & CPUFeatureDotProd) || test::ProcessorRunsDotProd()) &&
           (!(features & CPUFeatureI8MM) || test::ProcessorRunsI8MM());
}

std::vector<uint32_t> RunnableFeatureSets() {
    std::vector<uint32_t> sets;
    // Three nested sets, each adding one feature to the one before.
    for (uint32_t features : {uint32_t(CPUFeatureNeon), uint32_t(CPUFeatureNeon | CPUFeatureDotProd),
                              uint32_t(CPUFeatureNeon | CPUFeatureDotProd | CPUFeatureI8MM)}) {
        if (ProcessorRuns(features)) sets.push_back(features);
    }
    return sets;
}

// Evaluated once at static initialisation; tests loop over it, so kernels this processor cannot
// run are skipped without a failure.
const std::vector<uint32_t> kFeatureSets = RunnableFeatureSets();

// ---- Requantisation ---------------------------------------------------------------

TEST_F(ArmCNNConv2DInt8ExplGEMMTest, RequantisationRounding) {
    // Each case is acc * mult + off, rounded and clamped to the signed range of bits: 2.5 gives 2,
    // -2.5 gives -2 and 3.5 gives 4, so ties go to the even integer; 300 saturates to 127 at 8
    // bits and 63 at 7 bits.
    struct Case {
        int32_t acc;
        float mult, off;
        int bits, want;
    } cases[] = {
        {2, 1.0f, 0.5f, 8, 2},      {-3, 1.0f, 0.5f, 8, -2},     {3, 1.0f, 0.5f, 8, 4},
        {300, 1.0f, 0.0f, 8, 127},  {-300, 1.0f, 0.0f, 8, -128}, {300, 1.0f, 0.0f, 7, 63},
        {-300, 1.0f, 0.0f, 7, -64}, {1, 3e9f, 0.0f, 8, 127},     {1, -3e9f, 0.0f, 7, -64},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(uarm::s8::RequantizeValue(c.acc, c.mult, c.off, c.bits), c.want)
            << c.acc << " * " << c.mult << " + " << c.off << ", " << c.bits << " bits";
    }
}

// The KxK path's constants: zero input zero point without bias gives exactly
// the output zero point; weights summing to zero make the input zero point
// irrelevant; padding lanes of the last weight panel hold the output zero
// point.
TEST_F(ArmCNNConv2DInt8ExplGEMMTest, ResultBiasConstants) {
    // Fields run N, ih, iw, ic, oc, kh, kw, then strides, dilations, pads top, bottom, left, right
    // and groups; with pads of 1 this 3x3 convolution keeps the 5x5 size.
    const ConvShape s{1, 5, 5, 4, 5, 3, 3};
    for (int zIn : {0, 7, -9}) {
        for (bool hasBias : {false, true}) {
            const Ranges r = RangesOf(8);
            ConvData d = MakeData(s, r, zIn, -5, hasBias, 11);
            // Output channel 1: weights summing to zero.
            for (int k = 0; k < 9 * 4; ++k) d.weights[k * s.oc + 1] = static_cast<int8_t>(k % 2 == 0 ? 3 : -3);
            // Entry 35 held -3 and entry 34 held 3, so zeroing both keeps channel 1's sum at zero.
            d.weights[(9 * 4 - 1) * s.oc + 1] = 0;
            d.weights[(9 * 4 - 2) * s.oc + 1] = 0;
            test::ArmPPContexts ctx(1, CPUFeatureNeon);
            uarm::s8::ImplArmCNNConv2D_ExplGEMMKxK_NSCc4 impl;
            FillFields(impl, s, d, r);
            ASSERT_TRUE(impl.Initialize(ctx.creation, 1, 5, 5, 5, 5, 1, 1, 1, 1));
            // The result bias is one float per padded output channel, added after the accumulator
            // is scaled.
            const auto& bias = impl.GetResBias();
            ASSERT_EQ(bias.size(), 8u); // ocpgPad = 8 on the plain NEON kernels (Ocpgb 4)
            if (zIn == 0 && !hasBias) {
                for (int oc = 0; oc < s.oc; ++oc) EXPECT_EQ(bias[oc], -5.0f) << "channel " << oc;
            }
            // With zero-sum weights the input zero point drops out, so channel 1's constant is its
            // bias divided by the output scale plus the output zero point -5, for every zIn tried.
            const float want = hasBias ? static_cast<float>(double(d.bias[1]) / d.outParam.Scale - 5.0) : -5.0f;
            EXPECT_EQ(bias[1], want) << "zIn " << zIn;
            // Lanes 5 to 7 belong to no real channel and hold only the output zero point.
            for (int j = s.oc; j < 8; ++j) EXPECT_EQ(bias[j], -5.0f) << "padding lane " << j;
        }
    }
}

// ---- Ranges -------------------------------------------------------------------------

// Ranges whose products overflow the kernels' 16-bit partial sums are
// refused at creation, before anything is built; narrow weights pass.
TEST_F(ArmCNNConv2DInt8ExplGEMMTest, RangesOutsideTheBitDepthRuleAreRefused) {
    // Each case gives input, weight and output ranges as bit depth and narrow flag; per the table,
    // accepted cases have a narrow input or narrow weights and a full output range.
    struct Case {
        ArmPPQuantRange in, w, out;
        bool accepted;
    } cases[] = {
        {{8, false}, {8, false}, {8, false}, false},                                            // -128 x -128
        {{7, false}, {7, false}, {7, false}, false},                                            // -64 x -64
        {{8, false}, {8, true}, {8, true}, false},                                              // narrow output
        {{7, false}, {7, true}, {7, true}, false},   {{8, false}, {8, true}, {8, false}, true}, // -128 x -127
        {{8, true}, {8, false}, {8, false}, true},   {{7, false}, {7, true}, {7, false}, true}, // -64 x -63
    };
    const ConvShape kxk{1, 6, 6, 4, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    const ConvShape pw{1, 6, 6, 4, 8, 1, 1};
    for (const Case& c : cases) {
        const Ranges r{c.in, c.w, c.out};
        for (uint32_t features : kFeatureSets) {
            // Data is drawn from 7-bit ranges whatever the case, so values fit every range tried
            // and only the declared ranges decide acceptance.
            const ConvData d = MakeData(kxk, RangesOf(7), 0, 0, true, 3);
            test::ArmPPContexts ctx(1, features);
            std::ostringstream what;
            what << "in " << c.in.BitDepth << (c.in.NarrowRange ? "n" : "") << ", w " << c.w.BitDepth
                 << (c.w.NarrowRange ? "n" : "") << ", out " << c.out.BitDepth << (c.out.NarrowRange ? "n" : "") << ", "
                 << test::FeatureName(features);
            uarm::s8::ImplArmCNNConv2D_ExplGEMMKxK_NSCc4 kImpl;
            FillFields(kImpl, kxk, d, r);
            EXPECT_EQ(kImpl.Initialize(ctx.creation, 1, 6, 6, 6, 6, 1, 1, 1, 1), c.accepted) << "KxK; " << what.str();
            if (!c.accepted) {
                // A refused creation builds nothing: no result scales and a reduction length of
                // zero.
                EXPECT_TRUE(kImpl.GetResScale().empty() && kImpl.GetK() == 0) << what.str();
            }
            uarm::s8::ImplArmCNNConv2D_ExplGEMM1x1_NSCc4 pImpl;
            FillFields(pImpl, pw, d, r);
            // The 1x1 path is created with zero pads, as a pointwise convolution keeps the spatial
            // size.
            EXPECT_EQ(pImpl.Initialize(ctx.creation, 1, 6, 6, 6, 6, 0, 0, 0, 0), c.accepted) << "1x1; " << what.str();
            if (!c.accepted) {
                EXPECT_TRUE(pImpl.GetGEMMs().empty()) << what.str();
            }
        }
    }
}

// ---- Macro kernels: reduction length and panels ---------------------------------

TEST_F(ArmCNNConv2DInt8ExplGEMMTest, ReductionLengthPerKernel) {
    // Reduction length K of a 3x3 kernel per feature set and input channels per group; the values
    // agree with taps times per-tap stride rounded up to Kb, e.g. I8MM with icpg 4 gives 36
    // rounded to 40.
    struct Case {
        uint32_t features;
        int bits, icpg, K; // K 0: refused
    } cases[] = {
        {CPUFeatureNeon | CPUFeatureDotProd | CPUFeatureI8MM, 8, 4, 40},
        {CPUFeatureNeon | CPUFeatureDotProd | CPUFeatureI8MM, 8, 12, 144},
        {CPUFeatureNeon | CPUFeatureDotProd, 8, 4, 36},
        {CPUFeatureNeon | CPUFeatureDotProd, 7, 12, 108},
        {CPUFeatureNeon, 8, 4, 48},
        {CPUFeatureNeon, 8, 8, 80},
        {CPUFeatureNeon, 8, 12, 0},
        {CPUFeatureNeon, 7, 12, 0},
        {CPUFeatureNeon, 8, 20, 288},
        {CPUFeatureNeon, 8, 3, 48}, // I = 4
    };
    for (const Case& c : cases) {
        auto kernel = uarm::s8::IImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4::Create(
            static_cast<uarm::ECPUFeature>(c.features), c.bits);
        // Arguments run kh, kw, sh, sw, dh, dw, g, icpg, ocpg.
        const bool ok = kernel->Initialize(3, 3, 1, 1, 1, 1, 1, c.icpg, 8);
        EXPECT_EQ(ok, c.K != 0) << test::FeatureName(c.features) << ", icpg " << c.icpg;
        if (ok) {
            EXPECT_EQ(kernel->GetK(), c.K) << test::FeatureName(c.features) << ", icpg " << c.icpg;
        }
    }
}

// The column panels of a pixel range, computed from their layout
// description: panels of Onhwb, then 4 (when Onhwb > 4), then 1 pixel; in a
// panel of R pixels chunk after chunk, Kb bytes per pixel. Bytes of
// reduction padding are left as `unset`.
std::vector<int> ExpectedPanels(const ConvShape& s, int onhwb, int kb, int K, const std::vector<int8_t>& src, int zIn,
                                int gi, int p0, int p1, std::vector<int>* widths) {
    const int I = Ru4(s.ic / s.g), oh = s.OutH(), ow = s.OutW(), taps = s.kh * s.kw;
    const bool small = I < kb;
    const int tapStride = small ? I : (I + kb - 1) / kb * kb;
    // 1000 lies outside int8, so bytes left at it are reduction padding the caller does not
    // compare.
    std::vector<int> out(static_cast<size_t>(p1 - p0) * K, 1000);
    int p = p0;
    // Each width is used while that many pixels remain: 13 pixels with Onhwb 8 give 8, 4, 1; with
    // Onhwb 3 the second width is 1, so 7 pixels give 3, 3, 1.
    for (int R : {onhwb, onhwb > 4 ? 4 : 1, 1}) {
        while (p1 - p >= R) {
            widths->push_back(R);
            for (int m = 0; m < R; ++m) {
                const int pix = p + m, x = pix % ow, y = (pix / ow) % oh, n = pix / (ow * oh);
                for (int k = 0; k < K; ++k) {
                    const int t = k / tapStride, c = k % tapStride;
                    if (t >= taps || c >= I) continue;
                    // Input coordinates follow stride, top and left padding, and dilation of the
                    // tap's row and column.
                    const int iy = y * s.sh - s.padT + (t / s.kw) * s.dh, ix = x * s.sw - s.padL + (t % s.kw) * s.dw;
                    const bool inside = iy >= 0 && iy < s.ih && ix >= 0 && ix < s.iw;
                    const int v = inside ? src[((size_t(n) * s.ih + iy) * s.iw + ix) * (s.g * I) + gi * I + c] : zIn;
                    // A panel holds Kb bytes of each of its R pixels chunk after chunk: R 8, Kb 8,
                    // k 13, m 2 lands at 64 + 16 + 5 = 85.
                    out[static_cast<size_t>(p - p0) * K + (k / kb) * R * kb + m * kb + k % kb] = v;
                }
            }
            p += R;
        }
    }
    return out;
}

TEST_F(ArmCNNConv2DInt8ExplGEMMTest, ColumnPanels) {
    struct Case {
        uint32_t features;
        int bits;
        ConvShape s;
        int gi, p0, p1;
        std::vector<int> widths;
    } cases[] = {
        // 13 pixels on the int8 matrix-multiply kernel: 8 + 4 + 1; the
        // panels wrap from one row to the next and into the next image.
        {CPUFeatureNeon | CPUFeatureDotProd | CPUFeatureI8MM,
         8,
         {2, 3, 5, 4, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
         0,
         10,
         23,
         {8, 4, 1}},
        // 7 pixels on the 7-bit plain NEON kernel: 3 + 3 + 1.
        {CPUFeatureNeon, 7, {1, 4, 4, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 0, 2, 9, {3, 3, 1}},
        // Large channels (I 20, Kb 16), stride 2 and dilation 2.
        {CPUFeatureNeon, 8, {1, 9, 9, 20, 4, 3, 3, 2, 2, 2, 2, 1, 1, 2, 0}, 0, 0, 9, {4, 4, 1}},
        // Dot product, two groups: group 1 reads channels 8 .. 15.
        {CPUFeatureNeon | CPUFeatureDotProd,
         8,
         {2, 4, 4, 16, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2},
         1,
         0,
         32,
         {12, 12, 4, 4}},
        // Feature 4 large-channel form (I 12).
        {CPUFeatureNeon | CPUFeatureDotProd | CPUFeatureI8MM,
         7,
         {1, 5, 5, 12, 8, 3, 3, 1, 1, 1, 1, 0, 2, 1, 1},
         0,
         0,
         25,
         {8, 8, 8, 1}},
    };
    for (const Case& c : cases) {
        const std::string what = Describe(c.s) + "; " + test::FeatureName(c.features);
        auto kernel = uarm::s8::IImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4::Create(
            static_cast<uarm::ECPUFeature>(c.features), c.bits);
        ASSERT_TRUE(
            kernel->Initialize(c.s.kh, c.s.kw, c.s.sh, c.s.sw, c.s.dh, c.s.dw, c.s.g, c.s.ic / c.s.g, c.s.oc / c.s.g))
            << what;
        const int K = kernel->GetK();
        // Zero point 5 and no output offset or bias; only the input bytes matter for packing.
        const ConvData d = MakeData(c.s, RangesOf(c.bits), 5, 0, false, 17);
        const int I = Ru4(c.s.ic / c.s.g);
        const std::vector<int8_t> zeroRow(I, 5);
        std::vector<int> widths;
        const std::vector<int> want =
            ExpectedPanels(c.s, kernel->GetMaxOnhwb(), kernel->GetKb(), K, d.src, 5, c.gi, c.p0, c.p1, &widths);
        EXPECT_EQ(widths, c.widths) << what;
        test::GuardedBuffer<int8_t> src(d.src);
        test::GuardedBuffer<int8_t> panels(static_cast<size_t>(c.p1 - c.p0) * K, kUnwritten);
        kernel->PackInput(panels.data(), src.data(), c.s.padT, c.s.padL, c.s.OutH(), c.s.OutW(), c.s.ih, c.s.iw, c.gi,
                          c.p0, c.p1, zeroRow.data());
        EXPECT_TRUE(panels.GuardsIntact("panels")) << what;
        int reported = 0;
        for (size_t i = 0; i < want.size() && reported < 5; ++i) {
            // Padding bytes marked 1000 are skipped; their content is not checked.
            if (want[i] != 1000 && panels[i] != want[i]) {
                ADD_FAILURE() << "panel byte " << i << ": got " << int(panels[i]) << ", want " << want[i] << "; "
                              << what;
                ++reported;
            }
        }
    }
}

// ocpg 12 on a kernel with 8-channel weight panels: the multiplies cover the
// 12 channels, never the 16 of the padded panels.
TEST_F(ArmCNNConv2DInt8ExplGEMMTest, OutputChannelBlocksStopAtTheChannels) {
    // One group with 12 output channels and a 3x3 kernel padded by 1 on each side.
    const ConvShape s{1, 6, 6, 8, 12, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    const ConvData d = MakeData(s, RangesOf(8), 1, 2, true, 5);
    for (uint32_t features :
         {CPUFeatureNeon | CPUFeatureDotProd, CPUFeatureNeon | CPUFeatureDotProd | CPUFeatureI8MM}) {
        if (!ProcessorRuns(features)) continue;
        test::ArmPPContexts ctx(1, features);
        uarm::s8::ImplArmCNNConv2D_ExplGEMMKxK_NSCc4 impl;
        FillFields(impl, s, d, RangesOf(8));
        ASSERT_TRUE(impl.Initialize(ctx.creation, 1, 6, 6, 6, 6, 1, 1, 1, 1));
        EXPECT_EQ(impl.GetOcpgb(), 8);
        int covered = 0, last = 0;
        // Blocks must follow one another from channel 0 without gaps, so a total of 12 also means
        // the last block ends at channel 12.
        impl.ForEachOcBlock([&](int oc0, int oc1) {
            EXPECT_EQ(oc0, last);
            covered += oc1 - oc0;
            last = oc1;
        });
        EXPECT_EQ(covered, 12) << test::FeatureName(features);
    }
}

// ---- Whole convolutions --------------------------------------------------------------

const std::vector<ConvShape> kKxKShapes = {
    // g 1, ic 3, oc 5: I 4, O 8; pads on every side.
    {1, 5, 6, 3, 5, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
    // Two images, stride 2, uneven pads, panels wrapping rows and images.
    {2, 7, 5, 8, 12, 3, 3, 2, 2, 1, 1, 1, 0, 0, 1},
    // Dilation 2, large channels on the plain NEON kernels (I 20).
    {1, 7, 7, 20, 6, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2},
    // Two groups of 8 in and 8 out.
    {1, 5, 5, 16, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2},
    // A 1x1 kernel with stride 2, and a 1x3 row kernel.
    {1, 6, 6, 4, 4, 1, 1, 2, 2},
    {2, 1, 9, 8, 8, 1, 3, 1, 1, 1, 1, 0, 0, 1, 1},
    // padT 1 only.
    {1, 4, 4, 4, 4, 3, 3, 1, 1, 1, 1, 1, 0, 0, 0},
};

TEST_F(ArmCNNConv2DInt8ExplGEMMTest, KxKMatchesTheIntegerModel) {
    for (uint32_t features : kFeatureSets) {
        for (int bits : {8, 7}) {
            for (const ConvShape& s : kKxKShapes) {
                RunSetup run;
                run.features = features;
                run.bits = bits;
                // The 7-bit run uses zero points inside [-64, 63], one near the lower end to
                // stress the zero-point correction.
                run.zIn = bits == 8 ? 3 : -60;
                run.zOut = bits == 8 ? -2 : 5;
                CheckAgainstModel<uarm::s8::ImplArmCNNConv2D_ExplGEMMKxK_NSCc4>(s, run);
            }
        }
    }
}

// Enough work for the threads to pay: the parallel strategy gives the same
// bytes as the integer model at 2 and 4 threads.
TEST_F(ArmCNNConv2DInt8ExplGEMMTest, KxKThreads) {
    const ConvShape shapes[] = {
        {1, 10, 10, 16, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {2, 8, 9, 16, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2},
    };
    for (uint32_t features : kFeatureSets) {
        for (int threads : {2, 4}) {
            for (const ConvShape& s : shapes) {
                RunSetup run;
                run.features = features;
                run.threads = threads;
                // Two threads run at 8 bits and four at 7 bits, so each bit depth gets a parallel
                // run.
                run.bits = threads == 2 ? 8 : 7;
                int used = 0;
                CheckAgainstModel<uarm::s8::ImplArmCNNConv2D_ExplGEMMKxK_NSCc4>(s, run, &used);
                // The shapes are large enough that the implementation uses every thread it was
                // given.
                EXPECT_EQ(used, threads) << Describe(s);
            }
        }
    }
}

const std::vector<ConvShape> kPointwiseShapes = {
    // g 1, ic 3, oc 5: input read with stride 4, 8 output channels written.
    {1, 3, 4, 3, 5, 1, 1},
    // Two groups: group 1 reads channels 4 .. 7 and writes 8 .. 15.
    {2, 3, 3, 8, 16, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 2},
    // Deep enough for the general blocked product.
    {1, 4, 5, 40, 24, 1, 1},
};

TEST_F(ArmCNNConv2DInt8ExplGEMMTest, PointwiseMatchesTheIntegerModel) {
    for (uint32_t features : kFeatureSets) {
        for (int bits : {8, 7}) {
            for (int threads : {1, 2}) {
                for (const ConvShape& s : kPointwiseShapes) {
                    RunSetup run;
                    run.features = features;
                    run.bits = bits;
                    run.threads = threads;
                    // Bias is dropped on the two-thread runs so both the bias and no-bias paths
                    // are covered.
                    run.hasBias = threads == 1;
                    CheckAgainstModel<uarm::s8::ImplArmCNNConv2D_ExplGEMM1x1_NSCc4>(s, run);
                    // The KxK path computes the same bytes for the same shape.
                    CheckAgainstModel<uarm::s8::ImplArmCNNConv2D_ExplGEMMKxK_NSCc4>(s, run);
                }
            }
        }
    }
}

// A run whose batch differs from the typical one: M follows the actual size.
TEST_F(ArmCNNConv2DInt8ExplGEMMTest, RunsWithOtherBatch) {
    // Created for one image but executed on three; the data and the model output are built for the
    // actual batch.
    const ConvShape typical{1, 4, 4, 4, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    ConvShape actual = typical;
    actual.N = 3;
    const ConvData d = MakeData(actual, RangesOf(8), 2, 1, true, 9);
    for (uint32_t features : kFeatureSets) {
        test::ArmPPContexts ctx(1, features);
        uarm::s8::ImplArmCNNConv2D_ExplGEMMKxK_NSCc4 kxk;
        FillFields(kxk, typical, d, RangesOf(8));
        ASSERT_TRUE(kxk.Initialize(ctx.creation, 1, 4, 4, 4, 4, 1, 1, 1, 1));
        const std::vector<int8_t> want = ModelOutput(actual, d, 8);
        std::vector<int8_t> got(want.size(), kUnwritten);
        // Plain vectors here; only the output bytes are compared, as a whole.
        ASSERT_TRUE(kxk.Execute(ctx.execution, 3, 4, 4, 4, 4, 1, 1, 1, 1, d.src.data(), got.data()));
        EXPECT_EQ(got, want) << test::FeatureName(features);
    }
}

// ---- Fatal checks ------------------------------------------------------------------------

class ArmCNNConv2DInt8ExplGEMMDeathTest : public test::ArmPPFourThreadTest {};

TEST_F(ArmCNNConv2DInt8ExplGEMMDeathTest, ChecksEndTheProcess) {
    // Death tests are skipped under the emulator.
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    // The threadsafe style re-runs the test binary for each death statement instead of forking a
    // process that has worker threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ConvShape pw{1, 4, 4, 4, 4, 1, 1};
    const ConvData d = MakeData(pw, RangesOf(8), 0, 0, true, 1);
    // A creation refused without a fatal check returns quietly, so each expected failure must come
    // from a check in Initialize or Execute.
    auto pointwise = [&](ConvShape s, int runIh) {
        test::ArmPPContexts ctx(1, CPUFeatureNeon);
        uarm::s8::ImplArmCNNConv2D_ExplGEMM1x1_NSCc4 impl;
        FillFields(impl, s, d, RangesOf(8));
        if (!impl.Initialize(ctx.creation, 1, 4, 4, 4, 4, 0, 0, 0, 0)) return;
        std::vector<int8_t> out(64);
        impl.Execute(ctx.execution, 1, runIh, 4, 4, 4, 0, 0, 0, 0, d.src.data(), out.data());
    };
    ConvShape k3 = pw;
    k3.kh = 3;
    // A 3x3 kernel handed to the 1x1 implementation.
    KV_EXPECT_CHECK_FAILURE(pointwise(k3, 4), "kh == 1 && kw == 1");
    // Executed with ih 5 while the output height stays 4.
    KV_EXPECT_CHECK_FAILURE(pointwise(pw, 5), "ih == oh && iw == ow");
    // Two groups of 3 input channels, a count that is not a multiple of 4.
    ConvShape grouped{1, 4, 4, 6, 8, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 2}; // icpg 3
    KV_EXPECT_CHECK_FAILURE(pointwise(grouped, 4), "icpg % ib == 0 || g == 1");
    // Creation only; the fatal check is expected inside Initialize.
    auto kxk = [&](ConvShape s) {
        test::ArmPPContexts ctx(1, CPUFeatureNeon);
        uarm::s8::ImplArmCNNConv2D_ExplGEMMKxK_NSCc4 impl;
        FillFields(impl, s, d, RangesOf(8));
        impl.Initialize(ctx.creation, 1, 4, 4, 4, 4, 0, 0, 0, 0);
    };
    KV_EXPECT_CHECK_FAILURE(kxk(grouped), "icpg % 4 == 0 || g == 1");
    // No workspace allocator in the context.
    auto noAllocator = [&](bool onebyone) {
        test::ArmPPContexts ctx(1, CPUFeatureNeon);
        // Zero is passed for both creation and execution contexts.
        ctx.creation.mWsAllocator = KvMemory::MtWorkspaceAllocator(0);
        ctx.execution.mWsAllocator = KvMemory::MtWorkspaceAllocator(0);
        std::vector<int8_t> out(64);
        if (onebyone) {
            uarm::s8::ImplArmCNNConv2D_ExplGEMM1x1_NSCc4 impl;
            FillFields(impl, pw, d, RangesOf(8));
            impl.Initialize(ctx.creation, 1, 4, 4, 4, 4, 0, 0, 0, 0);
        } else {
            uarm::s8::ImplArmCNNConv2D_ExplGEMMKxK_NSCc4 impl;
            FillFields(impl, pw, d, RangesOf(8));
            if (impl.Initialize(ctx.creation, 1, 4, 4, 4, 4, 0, 0, 0, 0)) {
                impl.Execute(ctx.execution, 1, 4, 4, 4, 4, 0, 0, 0, 0, d.src.data(), out.data());
            }
        }
    };
    // Both paths reach the thread-index check when no workspace is available, the 1x1 path already
    // at creation and the KxK path by execution at the latest.
    KV_EXPECT_CHECK_FAILURE(noAllocator(true), "tid >= 0 && tid < GetMaxThreadCount()");
    KV_EXPECT_CHECK_FAILURE(noAllocator(false), "tid >= 0 && tid < GetMaxThreadCount()");
}

} // namespace arm_cnn_conv2d_int8_expl_gemm_test
} // namespace kova
