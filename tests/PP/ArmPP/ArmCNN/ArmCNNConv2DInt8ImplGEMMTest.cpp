// The int8 implicit-GEMM convolution on NSCc4 tensors and its macro kernels
// (SDOT, and widening multiplies for plain NEON): bit for bit against the
// scalar integer model of Conv2DInt8Model.h and the explicit KxK path, within
// one code of dequantise -> RefCnnConv2D<2, float> -> quantise, on guarded
// buffers; the packed weights against their layouts written out by hand;
// the row's column tiles as tables.
//
// The dot-product cases force the feature bits and skip where the processor
// has no SDOT (the aarch64 leg runs again on a plain ARMv8.0 core).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Conv2DInt8Model.h"
#include "Conv2DNSCTester.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DExplGEMMKxK.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DImplGEMM.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DImplGEMMMacroKernel.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DImplGEMMRowCommon.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestEmulator.h"
#include "Support/KvTestGuard.h"

namespace kova {
namespace arm_cnn_conv2d_int8_impl_gemm_test {

using test::conv_int8::ConvData;
using test::conv_int8::ConvShape;
using test::conv_int8::Describe;
using test::conv_int8::FillFields;
using test::conv_int8::MakeData;
using test::conv_int8::ModelOutput;
using test::conv_int8::Ranges;
using test::conv_int8::RangesOf;
using uarm::CPUFeatureDotProd;
using uarm::CPUFeatureI8MM;
using uarm::CPUFeatureNeon;
using uarm::s8::ByteVector;
using uarm::s8::IImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4;
using uarm::s8::ImplArmCNNConv2D_ImplGEMM_NSCc4;
template<uarm::ECPUFeature F, int Bits>
using MacroKernel = uarm::s8::ImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4<F, Bits>;

using ArmCNNConv2DInt8ImplGEMMTest = test::ArmPPFourThreadTest;

constexpr int8_t kUnwritten = 0x5A;
constexpr uint32_t kNeon = CPUFeatureNeon;
constexpr uint32_t kDot = CPUFeatureNeon | CPUFeatureDotProd;

// The feature sets this processor runs: plain NEON always, SDOT where present.
std::vector<uint32_t> RunnableFeatures() {
    std::vector<uint32_t> sets = {kNeon};
    if (test::ProcessorRunsDotProd()) sets.push_back(kDot);
    return sets;
}

struct RunSetup {
    uint32_t features = kNeon;
    int bits = 8;
    int threads = 1;
    int zIn = 3;
    int zOut = -2;
    bool hasBias = true;
};

std::string Describe(const RunSetup& r) {
    std::ostringstream os;
    os << test::FeatureName(r.features) << ", " << r.bits << " bits, " << r.threads << " thread(s), zIn " << r.zIn
       << ", zOut " << r.zOut;
    return os.str();
}

// dequantise -> RefCnnConv2D<2, float> -> quantise (nearest, ties to even).
std::vector<int> RealValuedByReference(const ConvShape& s, const ConvData& d, int bits) {
    test::ConvNSCGeometry geo;
    geo.N = s.N, geo.ih = s.ih, geo.iw = s.iw, geo.icpg = s.ic / s.g, geo.ocpg = s.oc / s.g, geo.groups = s.g;
    geo.kh = s.kh, geo.kw = s.kw, geo.sh = s.sh, geo.sw = s.sw, geo.dh = s.dh, geo.dw = s.dw;
    geo.padT = s.padT, geo.padB = s.padB, geo.padL = s.padL, geo.padR = s.padR;
    std::vector<float> src(static_cast<size_t>(s.N) * s.ih * s.iw * s.ic);
    for (size_t p = 0; p < src.size() / s.ic; ++p)
        for (int c = 0; c < s.ic; ++c)
            src[p * s.ic + c] = float(d.src[p * s.InPixel() + c] - d.inParam.ZeroPoint) * d.inParam.Scale;
    std::vector<float> w(d.weights.size());
    for (size_t i = 0; i < w.size(); ++i) w[i] = float(d.weights[i]) * d.wScales[i % s.oc].Scale;
    std::vector<float> bias(s.oc, 0.0f);
    if (d.hasBias) bias = d.bias;
    const std::vector<float> out = test::ReferenceConvNSC(geo, src, w, bias);
    std::vector<int> q(out.size());
    const double lo = bits == 7 ? -64 : -128, hi = bits == 7 ? 63 : 127;
    for (size_t i = 0; i < out.size(); ++i) {
        const double v = std::nearbyint(double(out[i]) / d.outParam.Scale) + d.outParam.ZeroPoint;
        q[i] = static_cast<int>(std::min(std::max(v, lo), hi));
    }
    return q;
}

// Runs `impl` (fields filled, initialised) on guarded buffers.
template<typename Impl>
std::vector<int8_t> RunGuarded(const Impl& impl, test::ArmPPContexts& ctx, const ConvShape& s, const ConvData& d,
                               const std::string& what) {
    test::GuardedBuffer<int8_t> src(d.src);
    test::GuardedBuffer<int8_t> dst(static_cast<size_t>(s.N) * s.OutH() * s.OutW() * s.OutPixel(), kUnwritten);
    EXPECT_TRUE(impl.Execute(ctx.execution, s.N, s.ih, s.iw, s.OutH(), s.OutW(), s.padT, s.padB, s.padL, s.padR,
                             src.data(), dst.data()))
        << what;
    EXPECT_TRUE(src.GuardsIntact("source")) << what;
    EXPECT_TRUE(dst.GuardsIntact("destination")) << what;
    return dst.values();
}

// Compares every byte with `want`; reports the first few differences.
void ExpectBytes(const std::vector<int8_t>& got, const std::vector<int8_t>& want, int outPixel,
                 const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    int reported = 0;
    for (size_t i = 0; i < want.size() && reported < 5; ++i) {
        if (got[i] != want[i]) {
            ADD_FAILURE() << "pixel " << i / outPixel << ", channel " << i % outPixel << ": got " << int(got[i])
                          << ", want " << int(want[i]) << "; " << what;
            ++reported;
        }
    }
}

// What CheckConvolution compares with besides the integer model.
struct Checks {
    bool explicitPath = false; // the explicit KxK path gives the same bytes
    bool realValued = true;    // within one code of the real-valued reference
};

// The implicit path against the integer model and the checks asked for; the
// data drawn from the ranges unless given.
void CheckConvolution(const ConvShape& s, const RunSetup& run, Checks checks, const ConvData* given = nullptr,
                      int* threadsUsed = nullptr) {
    const Ranges r = RangesOf(run.bits);
    const ConvData d =
        given ? *given : MakeData(s, r, run.zIn, run.zOut, run.hasBias, 5u * s.iw + 11u * s.oc + s.kw + run.bits);
    const std::string what = Describe(s) + "; " + Describe(run);
    test::ArmPPContexts ctx(run.threads, run.features);
    ImplArmCNNConv2D_ImplGEMM_NSCc4 impl;
    FillFields(impl, s, d, r);
    ASSERT_TRUE(impl.Initialize(ctx.creation, s.N, s.ih, s.iw, s.OutH(), s.OutW(), s.padT, s.padB, s.padL, s.padR))
        << what;
    if (threadsUsed) *threadsUsed = impl.GetThreadCount();
    const std::vector<int8_t> got = RunGuarded(impl, ctx, s, d, what);
    ExpectBytes(got, ModelOutput(s, d, run.bits), s.OutPixel(), "model; " + what);
    const std::vector<int> real = checks.realValued ? RealValuedByReference(s, d, run.bits) : std::vector<int>();
    int reported = 0;
    for (size_t p = 0; p < real.size() / s.oc && reported < 5; ++p) {
        for (int c = 0; c < s.oc; ++c) {
            const int v = got[p * s.OutPixel() + c];
            if (std::abs(v - real[p * s.oc + c]) > 1 && reported++ < 5) {
                ADD_FAILURE() << "pixel " << p << ", channel " << c << ": got " << v << ", real-valued "
                              << real[p * s.oc + c] << "; " << what;
            }
        }
    }
    if (checks.explicitPath) {
        uarm::s8::ImplArmCNNConv2D_ExplGEMMKxK_NSCc4 kxk;
        FillFields(kxk, s, d, r);
        ASSERT_TRUE(kxk.Initialize(ctx.creation, s.N, s.ih, s.iw, s.OutH(), s.OutW(), s.padT, s.padB, s.padL, s.padR))
            << what;
        ExpectBytes(got, RunGuarded(kxk, ctx, s, d, what), s.OutPixel(), "explicit KxK; " + what);
    }
}

// ---- Factory ------------------------------------------------------------------------

TEST_F(ArmCNNConv2DInt8ImplGEMMTest, FactoryChoosesByFeatureThenBits) {
    struct Case {
        uint32_t features;
        int bits;
        int feature, kernelBits; // the instance expected
    } cases[] = {
        {kDot, 8, 2, 8},
        {kNeon, 8, 1, 8},
        {kDot, 7, 2, 7},
        {kNeon, 7, 1, 7},
        {CPUFeatureDotProd, 8, 2, 8}, // the dot-product bit alone
        {CPUFeatureDotProd, 7, 2, 7},
        {kDot | CPUFeatureI8MM, 8, 2, 8},
        {CPUFeatureNeon | CPUFeatureI8MM, 7, 1, 7},
    };
    for (const Case& c : cases) {
        const auto kernel =
            IImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4::Create(static_cast<uarm::ECPUFeature>(c.features), c.bits);
        const IImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4* k = kernel.Get();
        std::pair<int, int> got{0, 0};
        if (dynamic_cast<const MacroKernel<CPUFeatureDotProd, 8>*>(k)) got = {2, 8};
        if (dynamic_cast<const MacroKernel<CPUFeatureDotProd, 7>*>(k)) got = {2, 7};
        if (dynamic_cast<const MacroKernel<CPUFeatureNeon, 8>*>(k)) got = {1, 8};
        if (dynamic_cast<const MacroKernel<CPUFeatureNeon, 7>*>(k)) got = {1, 7};
        EXPECT_EQ(got, std::make_pair(c.feature, c.kernelBits)) << test::FeatureName(c.features) << ", " << c.bits;
    }
}

// Ranges outside the bit-depth rule: Initialize refuses before building
// anything.
TEST_F(ArmCNNConv2DInt8ImplGEMMTest, RangesOutsideTheBitDepthRuleAreRefused) {
    struct Case {
        uarm::ArmPPQuantRange in, w, out;
        bool accepted;
    } cases[] = {
        {{8, false}, {8, false}, {8, false}, false},                                            // -128 x -128
        {{7, false}, {7, false}, {7, false}, false},                                            // -64 x -64
        {{8, false}, {8, true}, {8, true}, false},                                              // narrow output
        {{8, false}, {8, true}, {8, false}, true},                                              // -128 x -127
        {{8, true}, {8, false}, {8, false}, true},   {{7, false}, {7, true}, {7, false}, true}, // -64 x -63
    };
    const ConvShape s{1, 5, 5, 4, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    const ConvData d = MakeData(s, RangesOf(7), 0, 0, true, 3);
    for (const Case& c : cases) {
        test::ArmPPContexts ctx(1, kNeon);
        ImplArmCNNConv2D_ImplGEMM_NSCc4 impl;
        FillFields(impl, s, d, Ranges{c.in, c.w, c.out});
        EXPECT_EQ(impl.Initialize(ctx.creation, 1, 5, 5, 5, 5, 1, 1, 1, 1), c.accepted)
            << c.in.BitDepth << (c.in.NarrowRange ? "n" : "") << " x " << c.w.BitDepth << (c.w.NarrowRange ? "n" : "")
            << " -> " << c.out.BitDepth << (c.out.NarrowRange ? "n" : "");
        if (!c.accepted) {
            EXPECT_EQ(impl.GetMacroKernel(), nullptr);
            EXPECT_TRUE(impl.GetPackedWeights().empty() && impl.GetResScale().empty() && impl.GetOobRowSum().empty());
        }
    }
}

// ---- Packed weights ---------------------------------------------------------------------

// Weights whose value names the tap, input and output channel (wrapping in
// int8), as the front hands them over.
std::vector<int8_t> NamedWeights(int taps, int icpg, int ocTotal) {
    std::vector<int8_t> w(static_cast<size_t>(taps) * icpg * ocTotal);
    for (int t = 0; t < taps; ++t)
        for (int ic = 0; ic < icpg; ++ic)
            for (int oc = 0; oc < ocTotal; ++oc)
                w[(size_t(t) * icpg + ic) * ocTotal + oc] = static_cast<int8_t>(1 + 37 * t + 11 * ic + 3 * oc);
    return w;
}

// The dot-product panels: 32 bytes per (group, block of 8, tap, input block),
// byte 16h + 4r + t = output channel 8b + 4h + r, input channel 4j + t, zero
// past the channels.
TEST_F(ArmCNNConv2DInt8ImplGEMMTest, DotProductPanels) {
    const int g = 2, icpg = 8, ocpg = 12, kh = 2, kw = 3; // icb 2, ocb 3: blocks of 8 per group 2
    const std::vector<int8_t> weights = NamedWeights(kh * kw, icpg, g * ocpg);
    auto kernel = IImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4::Create(static_cast<uarm::ECPUFeature>(kDot), 8);
    kernel->Initialize(g, icpg, ocpg, kh, kw, 1, 1, 1, 1);
    ByteVector packed(3, 1), fused;
    kernel->PackWeight(packed, weights.data());
    kernel->PackWeightKwFused(fused, weights.data());
    EXPECT_TRUE(fused.empty()) << "the dot-product tiles read the per-tap panels";
    ASSERT_EQ(packed.size(), size_t(g) * 2 * kh * kw * 2 * 32);
    size_t at = 0;
    for (int gi = 0; gi < g; ++gi)
        for (int b = 0; b < 2; ++b)
            for (int t = 0; t < kh * kw; ++t)
                for (int j = 0; j < 2; ++j)
                    for (int byte = 0; byte < 32; ++byte, ++at) {
                        const int ocg = 8 * b + 4 * (byte / 16) + (byte % 16) / 4, ic = 4 * j + byte % 4;
                        const int want = ocg < ocpg ? weights[(size_t(t) * icpg + ic) * g * ocpg + gi * ocpg + ocg] : 0;
                        ASSERT_EQ(packed[at], want) << "group " << gi << ", block " << b << ", tap " << t
                                                    << ", input block " << j << ", byte " << byte;
                    }
}

// The widening-multiply runs: blocks of an icb-long reduction in runs of 4,
// then at most one 2 and one 1; each run four lanes of 4d input channels.
TEST_F(ArmCNNConv2DInt8ImplGEMMTest, WideningRunsPerInputBlockCount) {
    const std::vector<std::vector<int>> runs = {{1}, {2}, {2, 1}, {4}, {4, 1}, {4, 2}, {4, 2, 1}};
    for (int icb = 1; icb <= 7; ++icb) {
        const int icpg = 4 * icb, ocpg = 4, kh = 1, kw = 2;
        const std::vector<int8_t> weights = NamedWeights(kh * kw, icpg, ocpg);
        auto kernel = IImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4::Create(static_cast<uarm::ECPUFeature>(kNeon), 8);
        // dw 2: no fused copy, the per-tap runs only.
        kernel->Initialize(1, icpg, ocpg, kh, kw, 1, 1, 1, 2);
        ByteVector packed;
        kernel->PackWeight(packed, weights.data());
        std::vector<int8_t> want;
        for (int t = 0; t < kh * kw; ++t) {
            int e = 0;
            for (int d : runs[icb - 1]) {
                for (int lane = 0; lane < 4; ++lane)
                    for (int ic = 4 * e; ic < 4 * (e + d); ++ic)
                        want.push_back(weights[(size_t(t) * icpg + ic) * 4 + lane]);
                e += d;
            }
        }
        EXPECT_EQ(std::vector<int8_t>(packed.begin(), packed.end()), want) << "icb " << icb;
        EXPECT_EQ(packed.size(), size_t(kh * kw) * icb * 16) << "icb " << icb;
    }
}

// Layouts written out byte by byte: icpg 6, ocpg 3, 1x1 (one run of two
// blocks), and icpg 3, ocpg 4, a 1x3 row fused (runs of two and one blocks).
TEST_F(ArmCNNConv2DInt8ImplGEMMTest, WideningPackedBytes) {
    {
        std::vector<int8_t> w(6 * 3);
        for (int ic = 0; ic < 6; ++ic)
            for (int oc = 0; oc < 3; ++oc) w[ic * 3 + oc] = static_cast<int8_t>(10 * (oc + 1) + ic);
        auto kernel = IImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4::Create(static_cast<uarm::ECPUFeature>(kNeon), 8);
        kernel->Initialize(1, 6, 3, 1, 1, 1, 1, 1, 1);
        ByteVector packed;
        kernel->PackWeight(packed, w.data());
        const std::vector<int8_t> want = {10, 11, 12, 13, 14, 15, 0, 0, 20, 21, 22, 23, 24, 25, 0, 0,
                                          30, 31, 32, 33, 34, 35, 0, 0, 0,  0,  0,  0,  0,  0,  0, 0};
        EXPECT_EQ(std::vector<int8_t>(packed.begin(), packed.end()), want);
    }
    {
        std::vector<int8_t> w(3 * 3 * 4); // [kx][ic][oc]
        for (int kx = 0; kx < 3; ++kx)
            for (int ic = 0; ic < 3; ++ic)
                for (int oc = 0; oc < 4; ++oc)
                    w[(kx * 3 + ic) * 4 + oc] = static_cast<int8_t>(100 * kx / 4 + 10 * oc + ic + 1);
        auto at = [&](int kx, int ic, int oc) { return w[(kx * 3 + ic) * 4 + oc]; };
        auto kernel = IImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4::Create(static_cast<uarm::ECPUFeature>(kNeon), 7);
        kernel->Initialize(1, 3, 4, 1, 3, 1, 1, 1, 1);
        ByteVector fused;
        kernel->PackWeightKwFused(fused, w.data());
        std::vector<int8_t> want;
        for (int m = 0; m < 4; ++m) // run of 2 fused blocks: kx 0 and 1
            for (int kx = 0; kx < 2; ++kx) {
                for (int ic = 0; ic < 3; ++ic) want.push_back(at(kx, ic, m));
                want.push_back(0);
            }
        for (int m = 0; m < 4; ++m) { // run of 1: kx 2
            for (int ic = 0; ic < 3; ++ic) want.push_back(at(2, ic, m));
            want.push_back(0);
        }
        ASSERT_EQ(want.size(), 48u);
        EXPECT_EQ(std::vector<int8_t>(fused.begin(), fused.end()), want);
    }
}

// The fused copy exists exactly for g 1, dw 1, icpg <= 255.
TEST_F(ArmCNNConv2DInt8ImplGEMMTest, KwFusedCopyOnlyWhereTheRowIsContiguous) {
    struct Case {
        int g, icpg, dw;
        bool fused;
    } cases[] = {{1, 255, 1, true}, {1, 256, 1, false}, {1, 8, 2, false}, {2, 8, 1, false}, {1, 3, 1, true}};
    for (const Case& c : cases) {
        const std::vector<int8_t> w = NamedWeights(3, c.icpg, 4 * c.g);
        auto kernel = IImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4::Create(static_cast<uarm::ECPUFeature>(kNeon), 8);
        kernel->Initialize(c.g, c.icpg, 4, 1, 3, 1, 1, 1, c.dw);
        ByteVector fused;
        kernel->PackWeightKwFused(fused, w.data());
        EXPECT_EQ(!fused.empty(), c.fused) << "g " << c.g << ", icpg " << c.icpg << ", dw " << c.dw;
    }
}

// ---- Tables ---------------------------------------------------------------------------

// Out-of-bounds sums and constants: zIn times the row's and the tap's weight
// sums per lane, zero on padding lanes; padding lanes' bias is zOut.
TEST_F(ArmCNNConv2DInt8ImplGEMMTest, OutOfBoundsSumsAndPaddingLanes) {
    const ConvShape s{1, 4, 4, 5, 6, 2, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    for (uint32_t features : {kNeon, kDot}) {
        const int L = features == kDot ? 8 : 4, blocks = features == kDot ? 1 : 2;
        ConvData d = MakeData(s, RangesOf(8), -7, 9, true, 21);
        test::ArmPPContexts ctx(1, features);
        ImplArmCNNConv2D_ImplGEMM_NSCc4 impl;
        FillFields(impl, s, d, RangesOf(8));
        ASSERT_TRUE(impl.Initialize(ctx.creation, 1, 4, 4, 3, 4, 1, 1, 1, 1));
        ASSERT_EQ(impl.GetOobRowSum().size(), size_t(blocks) * s.kh * L);
        ASSERT_EQ(impl.GetOobTapSum().size(), size_t(blocks) * s.kh * s.kw * L);
        for (int b = 0; b < blocks; ++b)
            for (int ky = 0; ky < s.kh; ++ky)
                for (int c = 0; c < L; ++c) {
                    const int oc = b * L + c;
                    int row = 0;
                    for (int kx = 0; kx < s.kw; ++kx) {
                        int tap = 0;
                        for (int ic = 0; ic < s.ic && oc < s.oc; ++ic)
                            tap += d.weights[((size_t(ky) * s.kw + kx) * s.ic + ic) * s.oc + oc];
                        row += tap;
                        EXPECT_EQ(impl.GetOobTapSum()[((size_t(b) * s.kh + ky) * s.kw + kx) * L + c], -7 * tap)
                            << test::FeatureName(features) << ", channel " << oc << ", tap " << ky << "," << kx;
                    }
                    EXPECT_EQ(impl.GetOobRowSum()[(size_t(b) * s.kh + ky) * L + c], -7 * row)
                        << test::FeatureName(features) << ", channel " << oc << ", row " << ky;
                }
        ASSERT_EQ(impl.GetResBias().size(), 8u);
        for (int c = s.oc; c < 8; ++c) EXPECT_EQ(impl.GetResBias()[c], 9.0f) << "padding lane " << c;
    }
}

// ---- Row walk -------------------------------------------------------------------------

// The column tiles of one row as the kernels walk it: "b" a one-pixel border
// kernel, "iW" an interior tile of W columns.
template<int... Widths>
std::string RowTiles(int ow, int iw, int kw, int padL, int sw, int dw) {
    int x0 = 0, x1 = 0;
    uarm::s8::InteriorColumns(x0, x1, ow, iw, kw, padL, sw, dw);
    std::string tiles;
    uarm::s8::WalkRow<Widths...>(
        ow, x0, x1, [&](int) { tiles += "b "; },
        [&](int, auto width) { tiles += "i" + std::to_string(decltype(width)::value) + " "; });
    return tiles;
}

TEST_F(ArmCNNConv2DInt8ImplGEMMTest, RowTileTables) {
    struct Case {
        int ow, iw, kw, padL, sw, dw;
        std::string widening8, widening7, dot;
    } cases[] = {
        // x0 1, x1 5 on a row of 5.
        {5, 6, 3, 1, 1, 1, "b i4 ", "b i3 b ", "b i4 "},
        // 13 interior columns: 8 + 4 + 1 on the dot product.
        {15, 15, 3, 1, 1, 1, "b i4 i4 i4 b b ", "b i3 i3 i3 i3 b b ", "b i8 i4 b b "},
        // A dilated kernel wider than the input: x1 <= x0, no tiles.
        {3, 4, 3, 2, 1, 3, "b b b ", "b b b ", "b b b "},
        // A left pad beyond the kernel's reach: x0 >= ow.
        {4, 8, 3, 12, 1, 1, "b b b b ", "b b b b ", "b b b b "},
        // An output row shorter than the input allows: x1 limited to ow.
        {5, 20, 3, 0, 1, 1, "i4 b ", "i3 b b ", "i4 b "},
        // Stride 2: seven interior columns.
        {9, 17, 3, 1, 2, 1, "b i4 b b b b ", "b i3 i3 b b ", "b i4 b b b b "},
    };
    for (const Case& c : cases) {
        const std::string what = "ow " + std::to_string(c.ow) + ", iw " + std::to_string(c.iw);
        EXPECT_EQ(RowTiles<4>(c.ow, c.iw, c.kw, c.padL, c.sw, c.dw), c.widening8) << what;
        EXPECT_EQ(RowTiles<3>(c.ow, c.iw, c.kw, c.padL, c.sw, c.dw), c.widening7) << what;
        EXPECT_EQ((RowTiles<8, 4>(c.ow, c.iw, c.kw, c.padL, c.sw, c.dw)), c.dot) << what;
    }
}

// ---- Whole convolutions ---------------------------------------------------------------

// Small enough for the emulated leg; each names what it reaches.
const std::vector<ConvShape> kShapes = {
    // Pads on every side, ic 3 (padding input channels hold junk), oc 5.
    {1, 5, 7, 3, 5, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
    // Interior widths 13 (8 + 4 + 1) and two images.
    {2, 4, 15, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
    // Stride 2, dilation 2, uneven pads.
    {1, 9, 11, 16, 12, 3, 3, 2, 2, 2, 2, 2, 1, 2, 0},
    // Odd block count per group (ocpg 4, g 2): the staging tile; dilation 2.
    {1, 6, 14, 8, 8, 3, 3, 1, 1, 1, 2, 1, 1, 2, 2, 2},
    // Three groups of 8 in, 12 out: per-tap tiles over groups.
    {1, 5, 12, 24, 36, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 3},
    // ocpg 6 with g 1: padding channels hold zOut; icb 5 runs 4, 1.
    {1, 4, 10, 20, 6, 3, 3, 1, 1, 1, 1, 0, 2, 1, 0},
    // Rows entirely in the padding (a tall top pad), a 1x3 row kernel.
    {1, 3, 9, 4, 8, 5, 3, 1, 1, 1, 1, 4, 3, 1, 1},
    {2, 1, 10, 7, 4, 1, 3, 1, 1, 1, 1, 0, 0, 1, 1},
    // A dilated kernel wider than the input (no interior column), and a left
    // pad beyond the kernel's reach (every column a border column).
    {1, 4, 4, 4, 4, 3, 3, 1, 1, 1, 3, 1, 1, 2, 2},
    {1, 4, 4, 4, 4, 3, 3, 1, 1, 1, 1, 1, 1, 5, -3},
    // 12 interior columns (8 + 4) of kw-fused runs of 12 blocks (the 4-column
    // tile's two steps at a time, then one).
    {1, 3, 14, 16, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
    // Per-tap runs of 12 blocks (dw 2): the 7-bit tiles' odd 32-channel step
    // and a 16-channel one; 8 + 4 interior columns.
    {1, 5, 16, 48, 8, 3, 3, 1, 1, 1, 2, 1, 1, 2, 2},
    // Per-tap runs of 20 blocks: a whole 64-channel group, then 16 channels.
    {1, 2, 10, 80, 4, 1, 3, 1, 1, 1, 2, 0, 0, 2, 2},
};

TEST_F(ArmCNNConv2DInt8ImplGEMMTest, MatchesModelReferenceAndExplicitPath) {
    for (uint32_t features : RunnableFeatures()) {
        for (int bits : {8, 7}) {
            for (const ConvShape& s : kShapes) {
                RunSetup run;
                run.features = features;
                run.bits = bits;
                run.zIn = bits == 8 ? 3 : -60;
                run.zOut = bits == 8 ? -2 : 5;
                CheckConvolution(s, run, Checks{true, true});
            }
        }
    }
}

// An output row shorter than the input allows: the interior range stops at
// ow, so no tile writes past the row (the guard after the last row catches a
// stray 8-column tile).
TEST_F(ArmCNNConv2DInt8ImplGEMMTest, ShortOutputRowsStayInTheirRow) {
    const ConvShape s{1, 3, 20, 8, 8, 3, 3, 1, 1, 1, 1, 0, 0, 0, -13}; // ow 5, 18 columns would fit
    ASSERT_EQ(s.OutW(), 5);
    for (uint32_t features : RunnableFeatures()) {
        for (int bits : {8, 7}) {
            RunSetup run;
            run.features = features;
            run.bits = bits;
            CheckConvolution(s, run, Checks{});
        }
    }
}

// 1, 2 and 4 threads over enough work for the threads to pay.
TEST_F(ArmCNNConv2DInt8ImplGEMMTest, Threads) {
    const ConvShape shapes[] = {
        {1, 10, 12, 16, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {2, 13, 15, 32, 32, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 2},
    };
    for (uint32_t features : RunnableFeatures()) {
        for (int threads : {1, 2, 4}) {
            for (const ConvShape& s : shapes) {
                RunSetup run;
                run.features = features;
                run.threads = threads;
                run.bits = threads == 2 ? 7 : 8;
                int used = 0;
                CheckConvolution(s, run, Checks{threads == 4, true}, nullptr, &used);
                EXPECT_EQ(used, threads) << Describe(s);
            }
        }
    }
}

// icpg 255 takes the kw-fused tiles, 256 the per-tap ones; both match the
// model.
TEST_F(ArmCNNConv2DInt8ImplGEMMTest, KwFusedLimit) {
    for (uint32_t features : RunnableFeatures()) {
        for (int icpg : {255, 256}) {
            const ConvShape s{1, 3, 7, icpg, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
            RunSetup run;
            run.features = features;
            CheckConvolution(s, run, Checks{});
        }
    }
}

// The lowest inputs times the lowest weights over many channels, the input
// zero point equal to them (every tap, padding included, adds the same
// product): the int16 partial sums hold (two products of -128 x -127, eight
// of -64 x -63), and the result scale of 1/16384 turns an overflow of one
// lane (65536) into four codes.
TEST_F(ArmCNNConv2DInt8ImplGEMMTest, ExtremeValuesDoNotOverflowPartialSums) {
    struct Case {
        int bits, ic, kw;
    } cases[] = {{8, 4, 3}, {8, 28, 3}, {8, 64, 3}, {8, 100, 1}, {7, 64, 3}, {7, 64, 1}, {7, 48, 3}, {7, 255, 3}};
    for (uint32_t features : RunnableFeatures()) {
        for (const Case& c : cases) {
            const ConvShape s{1, 3, 8, c.ic, 8, 3, c.kw, 1, 1, 1, 1, 1, 1, 1, 1};
            const Ranges r = RangesOf(c.bits);
            const int lowIn = uarm::GetQuantMinValue(r.in), lowW = uarm::GetQuantMinValue(r.w);
            ConvData d = MakeData(s, r, lowIn, 0, false, 2);
            for (size_t i = 0; i < d.src.size(); ++i) {
                if (static_cast<int>(i % s.InPixel()) < s.ic) d.src[i] = static_cast<int8_t>(lowIn);
            }
            for (auto& v : d.weights) v = static_cast<int8_t>(lowW);
            for (auto& v : d.wScales) v.Scale = 1.0f;
            d.inParam.Scale = 1.0f;
            d.outParam.Scale = 16384.0f;
            RunSetup run;
            run.features = features;
            run.bits = c.bits;
            CheckConvolution(s, run, Checks{}, &d);
            EXPECT_EQ(ModelOutput(s, d, c.bits), std::vector<int8_t>(size_t(s.OutH()) * s.OutW() * 8, 0))
                << "the model cancels to the output zero point";
        }
    }
}

// int32 sums wrap as the model's do; the conversion of an out-of-range
// scaled value saturates.
TEST_F(ArmCNNConv2DInt8ImplGEMMTest, Int32SumsWrapAndConversionSaturates) {
    // One pixel: 3 x 3 x 14688 products of -128 x -127 make 2148913152, past
    // 2^31 - 1, in channel 0; channels 1 .. 3 (weights -1) stay below.
    const ConvShape s{1, 3, 3, 14688, 4, 3, 3};
    ConvData d = MakeData(s, RangesOf(8), 0, 0, false, 4);
    for (auto& v : d.src) v = -128;
    for (size_t i = 0; i < d.weights.size(); ++i) d.weights[i] = static_cast<int8_t>(i % 4 == 0 ? -127 : -1);
    for (auto& v : d.wScales) v.Scale = 1.0f;
    d.inParam = {1.0f, 0};
    d.outParam = {1.0f / 4096.0f, 0}; // every scaled sum far outside int32
    const std::vector<int8_t> want = ModelOutput(s, d, 8);
    EXPECT_EQ(want, (std::vector<int8_t>{-128, 127, 127, 127})) << "the wrapped sum is negative";
    for (uint32_t features : RunnableFeatures()) {
        RunSetup run;
        run.features = features;
        CheckConvolution(s, run, Checks{false, false}, &d);
    }
}

// g 1, ocpg 6: the padding channels hold zOut, clamped on the 7-bit kernels.
TEST_F(ArmCNNConv2DInt8ImplGEMMTest, PaddingChannelsHoldTheOutputZeroPoint) {
    const ConvShape s{1, 4, 9, 4, 6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    struct Case {
        int bits, zOut, want;
    } cases[] = {{8, -5, -5}, {8, 120, 120}, {7, 20, 20}, {7, 100, 63}, {7, -90, -64}};
    for (uint32_t features : RunnableFeatures()) {
        for (const Case& c : cases) {
            const ConvData d = MakeData(s, RangesOf(c.bits), 1, c.zOut, true, 8);
            test::ArmPPContexts ctx(1, features);
            ImplArmCNNConv2D_ImplGEMM_NSCc4 impl;
            FillFields(impl, s, d, RangesOf(c.bits));
            ASSERT_TRUE(impl.Initialize(ctx.creation, 1, 4, 9, 4, 9, 1, 1, 1, 1));
            const std::vector<int8_t> got = RunGuarded(impl, ctx, s, d, Describe(s));
            for (size_t p = 0; p < got.size() / 8; ++p)
                for (int ch = 6; ch < 8; ++ch)
                    ASSERT_EQ(got[p * 8 + ch], c.want)
                        << test::FeatureName(features) << ", " << c.bits << " bits, zOut " << c.zOut << ", pixel " << p;
        }
    }
}

// A pixel whose whole window lies in the padding is the requantised zero
// input: bias / sOut + zOut, rounded.
TEST_F(ArmCNNConv2DInt8ImplGEMMTest, PixelsWhollyInThePadding) {
    const ConvShape s{1, 2, 2, 8, 8, 3, 3, 1, 1, 1, 1, 4, 4, 4, 4}; // 8 x 8 out, corners all padding
    for (uint32_t features : RunnableFeatures()) {
        ConvData d = MakeData(s, RangesOf(8), 17, -3, true, 6);
        d.outParam.Scale = 0.05f; // bias / sOut within [-40, 40]
        test::ArmPPContexts ctx(1, features);
        ImplArmCNNConv2D_ImplGEMM_NSCc4 impl;
        FillFields(impl, s, d, RangesOf(8));
        ASSERT_TRUE(impl.Initialize(ctx.creation, 1, 2, 2, 8, 8, 4, 4, 4, 4));
        const std::vector<int8_t> got = RunGuarded(impl, ctx, s, d, Describe(s));
        for (int oc = 0; oc < 8; ++oc) {
            const int want = static_cast<int>(std::nearbyint(d.bias[oc] / d.outParam.Scale)) - 3;
            EXPECT_NEAR(got[oc], want, 1) << "pixel (0, 0), channel " << oc;
            EXPECT_NEAR(got[63 * 8 + oc], want, 1) << "pixel (7, 7), channel " << oc;
        }
    }
}

// No images or no rows: nothing written, true.
TEST_F(ArmCNNConv2DInt8ImplGEMMTest, EmptyRunsWriteNothing) {
    const ConvShape s{1, 4, 4, 4, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    const ConvData d = MakeData(s, RangesOf(8), 0, 0, true, 1);
    for (int threads : {1, 4}) {
        test::ArmPPContexts ctx(threads, kNeon);
        ImplArmCNNConv2D_ImplGEMM_NSCc4 impl;
        FillFields(impl, s, d, RangesOf(8));
        ASSERT_TRUE(impl.Initialize(ctx.creation, 64, 32, 32, 32, 32, 1, 1, 1, 1));
        test::GuardedBuffer<int8_t> dst(16, kUnwritten);
        EXPECT_TRUE(impl.Execute(ctx.execution, 0, 4, 4, 4, 4, 1, 1, 1, 1, d.src.data(), dst.data()));
        EXPECT_TRUE(impl.Execute(ctx.execution, 1, 4, 4, 0, 4, 1, 1, 1, 1, d.src.data(), dst.data()));
        EXPECT_EQ(dst.values(), std::vector<int8_t>(16, kUnwritten)) << threads << " thread(s)";
        EXPECT_TRUE(dst.GuardsIntact("destination"));
    }
}

// ---- Fatal checks ------------------------------------------------------------------------

class ArmCNNConv2DInt8ImplGEMMDeathTest : public test::ArmPPFourThreadTest {};

TEST_F(ArmCNNConv2DInt8ImplGEMMDeathTest, ChecksEndTheProcess) {
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto create = [](uint32_t features, int bits) {
        IImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4::Create(static_cast<uarm::ECPUFeature>(features), bits);
    };
    KV_EXPECT_CHECK_FAILURE(create(0, 8), "false");
    KV_EXPECT_CHECK_FAILURE(create(CPUFeatureI8MM | uarm::CPUFeatureFP16, 8), "false");
    KV_EXPECT_CHECK_FAILURE(create(kDot, 6), "false");
    auto grouped = [](int icpg, int ocpg) {
        auto kernel = IImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4::Create(static_cast<uarm::ECPUFeature>(kNeon), 8);
        kernel->Initialize(2, icpg, ocpg, 3, 3, 1, 1, 1, 1);
    };
    KV_EXPECT_CHECK_FAILURE(grouped(6, 8), "icpg % ib == 0 || g == 1");
    KV_EXPECT_CHECK_FAILURE(grouped(8, 6), "ocpg % ob == 0 || g == 1");
    // Execute without a successful Initialize: no macro kernel.
    auto unprepared = [] {
        test::ArmPPContexts ctx(1, kNeon);
        ImplArmCNNConv2D_ImplGEMM_NSCc4 impl;
        std::vector<int8_t> src(64), dst(64);
        impl.Execute(ctx.execution, 1, 4, 4, 4, 4, 0, 0, 0, 0, src.data(), dst.data());
    };
    KV_EXPECT_CHECK_FAILURE(unprepared(), "mPtr != nullptr");
}

} // namespace arm_cnn_conv2d_int8_impl_gemm_test
} // namespace kova
