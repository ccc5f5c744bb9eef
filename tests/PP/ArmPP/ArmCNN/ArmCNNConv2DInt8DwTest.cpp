// The int8 channel-last depthwise convolution (ImplArmCNNConv2D_Dw_NSCc4)
// and its row kernels: bit for bit against a scalar integer model, the tiled
// 3x3 kernels byte for byte against the forced generic routine, within one
// code of dequantise -> RefCnnConv2D<2, float> (groups = C) -> quantise, on
// guarded buffers; the packed weight layout written out by hand; the
// requantisation constants of special channels; the fused epilogue, its
// rounding and its saturation; the 16-bit partial sums at the range limits.
//
// The model: per channel the int32 sum over the whole window of input code
// times weight code, a tap outside the input counting as the input zero
// point; then std::fmaf(resScale, float(sum), resBias) (one rounding),
// rounded to nearest with ties to even, saturated to int16 and clamped to
// the output range. resScale and resBias are the int8 GEMM's per-column
// constants of the channel's kh * kw weights. Output padding channels hold
// the output zero point. (The GEMM-based paths multiply and add in two
// roundings; the depthwise one fuses them, so it may differ from them by
// one code on rare ties.)

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Conv2DNSCTester.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_i.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DDw.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DDwKernel.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestGuard.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace arm_cnn_conv2d_int8_dw_test {

using uarm::ArmPPAsymmQuantParam;
using uarm::ArmPPQuantRange;
using uarm::ArmPPSymmQuantParam;
using uarm::s8::ImplArmCNNConv2D_Dw_NSCc4;
using ArmCNNConv2DInt8DwTest = test::ArmPPFourThreadTest;

constexpr int8_t kUnwritten = 0x5A;

int Ru4(int x) {
    return (x + 3) / 4 * 4;
}

struct DwShape {
    const char* name;
    int N, ih, iw, C;
    int kh, kw, sh, sw, dh, dw;
    int padT, padB, padL, padR;

    int OutH() const { return (ih + padT + padB - dh * (kh - 1) - 1) / sh + 1; }
    int OutW() const { return (iw + padL + padR - dw * (kw - 1) - 1) / sw + 1; }
    int P() const { return Ru4(C); }
};

std::string Describe(const DwShape& s) {
    std::ostringstream os;
    os << s.name << ": N " << s.N << ", " << s.ih << "x" << s.iw << "x" << s.C << ", kernel " << s.kh << "x" << s.kw
       << ", stride " << s.sh << "x" << s.sw << ", dilation " << s.dh << "x" << s.dw << ", pads " << s.padT << ","
       << s.padB << "," << s.padL << "," << s.padR;
    return os.str();
}

// One operator's data. The ranges are those the kernels accept: full input,
// narrow weights, full output of the bit depth.
struct DwData {
    int bits = 8;
    ArmPPQuantRange in{8, false}, w{8, true}, out{8, false};
    std::vector<int8_t> src;     // N x ih x iw x P
    std::vector<int8_t> weights; // kh x kw x C
    std::vector<float> bias;
    std::vector<ArmPPSymmQuantParam> wScales;
    ArmPPAsymmQuantParam inParam{0.05f, 3}, outParam{0.05f, -2};
    bool hasBias = true;
};

DwData MakeData(const DwShape& s, int bits, int zIn, int zOut, uint32_t seed, bool hasBias = true) {
    DwData d;
    d.bits = bits;
    d.in = {bits, false};
    d.w = {bits, true};
    d.out = {bits, false};
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> inDist(uarm::GetQuantMinValue(d.in), uarm::GetQuantMaxValue(d.in));
    std::uniform_int_distribution<int> wDist(uarm::GetQuantMinValue(d.w), uarm::GetQuantMaxValue(d.w));
    std::uniform_int_distribution<int> junk(-128, 127);
    kova::test::UniformFloat scaleDist(0.002f, 0.02f), biasDist(-1.0f, 1.0f);
    d.src.resize(size_t(s.N) * s.ih * s.iw * s.P());
    for (size_t i = 0; i < d.src.size(); ++i) {
        // Input padding channels may hold anything.
        const bool real = int(i % s.P()) < s.C;
        d.src[i] = static_cast<int8_t>(real ? inDist(rng) : junk(rng));
    }
    d.weights.resize(size_t(s.kh) * s.kw * s.C);
    for (auto& v : d.weights) v = static_cast<int8_t>(wDist(rng));
    d.bias.resize(s.C);
    for (auto& v : d.bias) v = biasDist(rng);
    d.wScales.resize(s.C);
    for (auto& v : d.wScales) v.Scale = scaleDist(rng);
    d.inParam = {0.05f, static_cast<int8_t>(zIn)};
    // An output scale that spreads the sums over the output range.
    const double spread = std::sqrt(double(s.kh) * s.kw) * 0.05 * 0.011 * 40.0;
    d.outParam = {static_cast<float>(spread / (bits == 7 ? 32.0 : 64.0)), static_cast<int8_t>(zOut)};
    d.hasBias = hasBias;
    return d;
}

void FillFields(ImplArmCNNConv2D_Dw_NSCc4& impl, const DwShape& s, const DwData& d) {
    impl.mIcpg = 1;
    impl.mOcpg = 1;
    impl.mKh = s.kh;
    impl.mKw = s.kw;
    impl.mSh = s.sh;
    impl.mSw = s.sw;
    impl.mDh = s.dh;
    impl.mDw = s.dw;
    impl.mGroups = s.C;
    impl.mpWeights = d.weights.data();
    impl.mHasBias = d.hasBias;
    impl.mpBias = d.bias.data();
    impl.mInRange = d.in;
    impl.mOutRange = d.out;
    impl.mWRange = d.w;
    impl.mInParam = d.inParam;
    impl.mOutParam = d.outParam;
    impl.mpWParams = d.wScales.data();
}

// The epilogue of the model: one fused multiply-add, ties to even, int16
// saturation, the output clamp.
int8_t Requantize(int32_t sum, float scale, float bias, int lo, int hi) {
    const double v = std::nearbyint(double(std::fmaf(scale, float(sum), bias)));
    const double s16 = std::min(std::max(v, -32768.0), 32767.0);
    return static_cast<int8_t>(std::min(std::max(s16, double(lo)), double(hi)));
}

// The scalar integer model (see the top) for output size oh x ow.
std::vector<int8_t> Model(const DwShape& s, const DwData& d, int oh, int ow) {
    const int C = s.C, P = s.P(), taps = s.kh * s.kw;
    std::vector<float> scale(C), bias(C);
    uarm::s8::ComputeRequantization(C, taps, d.weights.data(), C, d.hasBias, d.bias.data(), d.inParam, d.wScales.data(),
                                    d.outParam, scale.data(), bias.data());
    const int lo = uarm::GetQuantMinValue(d.out), hi = uarm::GetQuantMaxValue(d.out);
    std::vector<int8_t> out(size_t(s.N) * oh * ow * P, d.outParam.ZeroPoint);
    for (int n = 0; n < s.N; ++n)
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x)
                for (int c = 0; c < C; ++c) {
                    int32_t sum = 0;
                    for (int ky = 0; ky < s.kh; ++ky)
                        for (int kx = 0; kx < s.kw; ++kx) {
                            const int iy = y * s.sh - s.padT + ky * s.dh, ix = x * s.sw - s.padL + kx * s.dw;
                            const bool inside = iy >= 0 && iy < s.ih && ix >= 0 && ix < s.iw;
                            const int v =
                                inside ? d.src[((size_t(n) * s.ih + iy) * s.iw + ix) * P + c] : d.inParam.ZeroPoint;
                            sum += v * d.weights[size_t(ky * s.kw + kx) * C + c];
                        }
                    out[((size_t(n) * oh + y) * ow + x) * P + c] = Requantize(sum, scale[c], bias[c], lo, hi);
                }
    return out;
}

// dequantise -> RefCnnConv2D<2, float> with groups = C -> quantise.
std::vector<int> RealValued(const DwShape& s, const DwData& d) {
    test::ConvNSCGeometry geo;
    geo.N = s.N, geo.ih = s.ih, geo.iw = s.iw, geo.icpg = 1, geo.ocpg = 1, geo.groups = s.C;
    geo.kh = s.kh, geo.kw = s.kw, geo.sh = s.sh, geo.sw = s.sw, geo.dh = s.dh, geo.dw = s.dw;
    geo.padT = s.padT, geo.padB = s.padB, geo.padL = s.padL, geo.padR = s.padR;
    std::vector<float> src(size_t(s.N) * s.ih * s.iw * s.C);
    for (size_t p = 0; p < src.size() / s.C; ++p)
        for (int c = 0; c < s.C; ++c)
            src[p * s.C + c] = float(d.src[p * s.P() + c] - d.inParam.ZeroPoint) * d.inParam.Scale;
    std::vector<float> w(d.weights.size());
    for (size_t i = 0; i < w.size(); ++i) w[i] = float(d.weights[i]) * d.wScales[i % s.C].Scale;
    std::vector<float> bias(s.C, 0.0f);
    if (d.hasBias) bias = d.bias;
    const std::vector<float> out = test::ReferenceConvNSC(geo, src, w, bias);
    std::vector<int> q(out.size());
    const double lo = uarm::GetQuantMinValue(d.out), hi = uarm::GetQuantMaxValue(d.out);
    for (size_t i = 0; i < out.size(); ++i) {
        const double v = std::nearbyint(double(out[i]) / d.outParam.Scale) + d.outParam.ZeroPoint;
        q[i] = static_cast<int>(std::min(std::max(v, lo), hi));
    }
    return q;
}

// Runs an initialised implementation on guarded buffers of the given output
// size.
std::vector<int8_t> RunDw(const ImplArmCNNConv2D_Dw_NSCc4& impl, test::ArmPPContexts& ctx, const DwShape& s,
                          const DwData& d, int oh, int ow, const std::string& what) {
    test::GuardedBuffer<int8_t> src(d.src);
    test::GuardedBuffer<int8_t> dst(size_t(s.N) * oh * ow * s.P(), kUnwritten);
    EXPECT_TRUE(
        impl.Execute(ctx.execution, s.N, s.ih, s.iw, oh, ow, s.padT, s.padB, s.padL, s.padR, src.data(), dst.data()))
        << what;
    EXPECT_TRUE(src.GuardsIntact("source")) << what;
    EXPECT_TRUE(dst.GuardsIntact("destination")) << what;
    return dst.values();
}

void ExpectBytes(const std::vector<int8_t>& got, const std::vector<int8_t>& want, int P, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    int reported = 0;
    for (size_t i = 0; i < want.size() && reported < 5; ++i) {
        if (got[i] != want[i]) {
            ADD_FAILURE() << "pixel " << i / P << ", channel " << i % P << ": got " << int(got[i]) << ", want "
                          << int(want[i]) << "; " << what;
            ++reported;
        }
    }
}

struct RunSetup {
    int bits = 8;
    int threads = 1;
    int zIn = 3;
    int zOut = -2;
    bool hasBias = true;
};

std::string Describe(const RunSetup& r) {
    std::ostringstream os;
    os << r.bits << " bits, " << r.threads << " thread(s), zIn " << r.zIn << ", zOut " << r.zOut
       << (r.hasBias ? "" : ", no bias");
    return os.str();
}

// The routine Initialize chose against the model, the forced generic
// routine, and the real-valued reference.
void CheckShape(const DwShape& s, const RunSetup& run, bool expectTiled) {
    const std::string what = Describe(s) + "; " + Describe(run);
    const DwData d = MakeData(s, run.bits, run.zIn, run.zOut, 7u * s.iw + 13u * s.C + s.kh + run.bits, run.hasBias);
    test::ArmPPContexts ctx(run.threads, uarm::CPUFeatureNeon);
    ImplArmCNNConv2D_Dw_NSCc4 impl;
    FillFields(impl, s, d);
    ASSERT_TRUE(impl.Initialize(ctx.creation, s.N, s.ih, s.iw, s.OutH(), s.OutW(), s.padT, s.padB, s.padL, s.padR))
        << what;
    EXPECT_EQ(impl.UsesTiledKernels(), expectTiled) << what;
    const std::vector<int8_t> got = RunDw(impl, ctx, s, d, s.OutH(), s.OutW(), what);
    ExpectBytes(got, Model(s, d, s.OutH(), s.OutW()), s.P(), "model; " + what);

    ImplArmCNNConv2D_Dw_NSCc4 generic;
    FillFields(generic, s, d);
    ASSERT_TRUE(generic.Initialize(ctx.creation, s.N, s.ih, s.iw, s.OutH(), s.OutW(), s.padT, s.padB, s.padL, s.padR));
    generic.ForceGenericKernels();
    EXPECT_FALSE(generic.UsesTiledKernels());
    ExpectBytes(got, RunDw(generic, ctx, s, d, s.OutH(), s.OutW(), what), s.P(), "generic routine; " + what);

    const std::vector<int> real = RealValued(s, d);
    int reported = 0;
    for (size_t p = 0; p < real.size() / s.C && reported < 5; ++p)
        for (int c = 0; c < s.C; ++c) {
            const int v = got[p * s.P() + c];
            if (std::abs(v - real[p * s.C + c]) > 1 && reported++ < 5)
                ADD_FAILURE() << "pixel " << p << ", channel " << c << ": got " << v << ", real-valued "
                              << real[p * s.C + c] << "; " << what;
        }
}

// ---- Routines and walk against the model ------------------------------------------------

// Small shapes (the aarch64 leg runs under qemu).
const DwShape kTiledShapes[] = {
    // name, N, ih, iw, C, kh, kw, sh, sw, dh, dw, padT, padB, padL, padR
    {"3x3 s1 pad 1, C 12 = 8 + 4, odd oh", 1, 7, 9, 12, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
    {"3x3 s1 no pad, C 4 only", 2, 6, 8, 4, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0},
    {"3x3 s1 uneven pads, C 19", 1, 8, 10, 19, 3, 3, 1, 1, 1, 1, 0, 2, 2, 0},
    {"3x3 s2 pad 1, C 20", 2, 9, 11, 20, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1},
    {"3x3 s2 pad (0, 1), C 8", 1, 10, 12, 8, 3, 3, 2, 2, 1, 1, 0, 1, 0, 1},
    {"3x3 s2, C 65 (one row per item)", 1, 7, 7, 65, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1},
    {"3x3 s2, C 64 (two rows per item)", 1, 7, 7, 64, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1},
    {"3x3 s1, inner tile of 5 columns", 1, 5, 7, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
    {"3x3 s1, inner tile of 1 column", 1, 5, 3, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
    {"3x3 s1, inner tile of 2 columns", 1, 4, 4, 12, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
    {"3x3 s2, inner tile of 4 columns", 1, 6, 10, 12, 3, 3, 2, 2, 1, 1, 1, 1, 1, 0},
    // The tiled routine, but no window wholly inside the input.
    {"input narrower than the kernel (ow1 < ow0)", 1, 5, 1, 12, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
    {"input lower than the kernel", 1, 1, 6, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
};

const DwShape kGenericShapes[] = {
    {"stride (1, 2)", 1, 7, 9, 12, 3, 3, 1, 2, 1, 1, 1, 1, 1, 1},
    {"stride (2, 1)", 1, 9, 7, 12, 3, 3, 2, 1, 1, 1, 1, 1, 1, 1},
    {"dilation 2", 1, 9, 9, 12, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2},
    {"5x5 pad 2", 2, 7, 8, 20, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2},
    {"1x1", 1, 4, 5, 6, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
    {"2x3 stride 3", 1, 8, 9, 8, 2, 3, 3, 3, 1, 1, 0, 1, 1, 0},
    {"3x3 s3", 1, 9, 9, 8, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1},
};

TEST_F(ArmCNNConv2DInt8DwTest, TiledShapesMatchModelAndGenericRoutine) {
    for (const DwShape& s : kTiledShapes)
        for (int bits : {8, 7})
            for (int threads : {1, 4}) CheckShape(s, {bits, threads}, true);
}

TEST_F(ArmCNNConv2DInt8DwTest, GenericShapesMatchModel) {
    for (const DwShape& s : kGenericShapes)
        for (int bits : {8, 7})
            for (int threads : {1, 3}) CheckShape(s, {bits, threads}, false);
}

TEST_F(ArmCNNConv2DInt8DwTest, ZeroPointsAndBiasVariants) {
    const DwShape s = {"3x3 s1 pad 1", 1, 6, 7, 12, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    const RunSetup runs[] = {
        {8, 1, 0, 0, false},   {8, 1, -128, 127, true}, {8, 2, 127, -128, true},
        {7, 1, -64, 63, true}, {7, 2, 63, -64, false},
    };
    for (const RunSetup& r : runs) CheckShape(s, r, true);
}

// Left padding wider than the whole output row (ow0 >= ow: every column a
// left-border column), and actual sizes other than the typical ones.
TEST_F(ArmCNNConv2DInt8DwTest, RunSizesDifferFromTypicalOnes) {
    const DwShape typical = {"typical", 1, 8, 8, 12, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    const DwData d0 = MakeData(typical, 8, 3, -2, 31u);
    test::ArmPPContexts ctx(2, uarm::CPUFeatureNeon);
    ImplArmCNNConv2D_Dw_NSCc4 impl;
    FillFields(impl, typical, d0);
    ASSERT_TRUE(impl.Initialize(ctx.creation, 1, 8, 8, 8, 8, 1, 1, 1, 1));
    const DwShape runs[] = {
        {"another batch and size", 3, 5, 11, 12, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"left pad 5 over a 4-wide output row", 1, 4, 3, 12, 3, 3, 1, 1, 1, 1, 1, 1, 5, -2},
        {"top pad 4", 1, 3, 6, 12, 3, 3, 1, 1, 1, 1, 4, 0, 1, 1},
    };
    for (const DwShape& s : runs) {
        DwData d = MakeData(s, 8, 3, -2, 17u);
        d.weights = d0.weights, d.bias = d0.bias, d.wScales = d0.wScales;
        d.inParam = d0.inParam, d.outParam = d0.outParam;
        const std::string what = Describe(s);
        ExpectBytes(RunDw(impl, ctx, s, d, s.OutH(), s.OutW(), what), Model(s, d, s.OutH(), s.OutW()), s.P(), what);
    }
}

TEST_F(ArmCNNConv2DInt8DwTest, NothingToComputeLeavesOutputUntouched) {
    const DwShape s = {"3x3", 1, 4, 4, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    const DwData d = MakeData(s, 8, 3, -2, 3u);
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    ImplArmCNNConv2D_Dw_NSCc4 impl;
    FillFields(impl, s, d);
    ASSERT_TRUE(impl.Initialize(ctx.creation, 1, 4, 4, 4, 4, 1, 1, 1, 1));
    test::GuardedBuffer<int8_t> src(d.src);
    test::GuardedBuffer<int8_t> dst(size_t(4) * 4 * 8, kUnwritten);
    const struct { int N, oh, ow; } cases[] = {{0, 4, 4}, {1, 0, 4}, {1, 4, 0}};
    for (const auto& c : cases) {
        EXPECT_TRUE(impl.Execute(ctx.execution, c.N, 4, 4, c.oh, c.ow, 1, 1, 1, 1, src.data(), dst.data()));
        for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst[i], kUnwritten) << "N " << c.N << ", oh " << c.oh;
        EXPECT_TRUE(dst.GuardsIntact());
    }
}

// ---- Plan --------------------------------------------------------------------------------

TEST_F(ArmCNNConv2DInt8DwTest, RoutineRowsAndThreadsFollowTheShape) {
    struct Case {
        DwShape s;
        int bits;
        bool tiled;
        int rows;
    } cases[] = {
        {{"3x3 s1", 1, 8, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 8, true, 2},
        {{"3x3 s2", 1, 8, 8, 8, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, 7, true, 2},
        {{"3x3 s2 g 65", 1, 8, 8, 65, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, 8, true, 1},
        {{"3x3 s2 g 64", 1, 8, 8, 64, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, 8, true, 2},
        {{"3x3 s1 g 65", 1, 8, 8, 65, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 8, true, 2},
        {{"5x5 s2 g 65", 1, 8, 8, 65, 5, 5, 2, 2, 1, 1, 2, 2, 2, 2}, 8, false, 1},
        {{"3x3 stride (1, 2)", 1, 8, 8, 8, 3, 3, 1, 2, 1, 1, 1, 1, 1, 1}, 8, false, 2},
        {{"3x3 dilation 2", 1, 8, 8, 8, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2}, 8, false, 2},
        {{"3x3 dilation (1, 2)", 1, 8, 8, 8, 3, 3, 1, 1, 1, 2, 2, 2, 2, 2}, 8, false, 2},
    };
    for (const Case& c : cases) {
        const DwData d = MakeData(c.s, c.bits, 0, 0, 1u);
        test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
        ImplArmCNNConv2D_Dw_NSCc4 impl;
        FillFields(impl, c.s, d);
        ASSERT_TRUE(impl.Initialize(ctx.creation, 1, 8, 8, c.s.OutH(), c.s.OutW(), 1, 1, 1, 1)) << c.s.name;
        EXPECT_EQ(impl.UsesTiledKernels(), c.tiled) << c.s.name;
        EXPECT_EQ(impl.GetRowsPerItem(), c.rows) << c.s.name;
        EXPECT_EQ(impl.GetBitDepth(), c.bits) << c.s.name;
        EXPECT_EQ(impl.GetPaddedC(), Ru4(c.s.C)) << c.s.name;
    }

    // Threads: the device's count only when the memory-bound test says they
    // pay, from 2 * oh * N * ow * kh * kw * g.
    const DwShape small = {"small", 1, 8, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    const DwShape large = {"large", 1, 112, 112, 32, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    for (const DwShape& s : {small, large}) {
        const DwData d = MakeData(s, 8, 0, 0, 1u);
        test::ArmPPContexts ctx(4, uarm::CPUFeatureNeon);
        ImplArmCNNConv2D_Dw_NSCc4 impl;
        FillFields(impl, s, d);
        ASSERT_TRUE(impl.Initialize(ctx.creation, s.N, s.ih, s.iw, s.OutH(), s.OutW(), 1, 1, 1, 1));
        const bool pays =
            uarm::WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(2.0 * s.OutH() * s.N * s.OutW() * 9 * s.C);
        EXPECT_EQ(impl.GetThreadCount(), pays ? 4 : 1) << s.name;
    }
}

TEST_F(ArmCNNConv2DInt8DwTest, RangesWithoutKernelBitDepthAreRefused) {
    const DwShape s = {"3x3", 1, 4, 4, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    const struct {
        ArmPPQuantRange in, w, out;
    } cases[] = {
        {{8, false}, {8, false}, {8, false}}, // -128 x -128 = 16384
        {{8, false}, {8, true}, {8, true}},   // narrow output
        {{7, false}, {7, false}, {7, false}}, // -64 x -64 = 4096
    };
    for (const auto& c : cases) {
        DwData d = MakeData(s, 8, 0, 0, 1u);
        d.in = c.in, d.w = c.w, d.out = c.out;
        test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
        ImplArmCNNConv2D_Dw_NSCc4 impl;
        FillFields(impl, s, d);
        EXPECT_FALSE(impl.Initialize(ctx.creation, 1, 4, 4, 4, 4, 1, 1, 1, 1));
        EXPECT_TRUE(impl.GetPackedWeights().empty());
    }
}

// ---- Packed weights and constants ------------------------------------------------------

TEST_F(ArmCNNConv2DInt8DwTest, PackedWeightsAreChannelBlocksTapAfterTap) {
    struct Case {
        int C, kh, kw;
        std::vector<int> blocks; // channel count of each block
    } cases[] = {
        {12, 3, 3, {8, 4}},    // the 4-block's taps at byte 72
        {6, 3, 3, {8}},        // channels 6 and 7 zero
        {4, 2, 5, {4}},        //
        {21, 1, 3, {8, 8, 8}}, // paddedC 24, channels 21 .. 23 zero
        {20, 3, 3, {8, 8, 4}}, //
    };
    for (const Case& c : cases) {
        const DwShape s = {"pack", 1, 5, 5, c.C, c.kh, c.kw, 1, 1, 1, 1, 0, 0, 0, 0};
        const DwData d = MakeData(s, 8, 0, 0, 9u);
        test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
        ImplArmCNNConv2D_Dw_NSCc4 impl;
        FillFields(impl, s, d);
        ASSERT_TRUE(impl.Initialize(ctx.creation, 1, 5, 5, s.OutH(), s.OutW(), 0, 0, 0, 0));
        const int taps = c.kh * c.kw, P = Ru4(c.C);
        std::vector<int8_t> want;
        int c0 = 0;
        for (int lanes : c.blocks) {
            EXPECT_EQ(int(want.size()), c0 * taps) << "block at channel " << c0;
            for (int t = 0; t < taps; ++t)
                for (int k = c0; k < c0 + lanes; ++k) want.push_back(k < c.C ? d.weights[size_t(t) * c.C + k] : 0);
            c0 += lanes;
        }
        // C 12, 3x3: the 4-channel block starts at byte 72.
        if (c.C == 12 && taps == 9) {
            EXPECT_EQ(impl.GetPackedWeights()[72], d.weights[8]);
        }
        ASSERT_EQ(int(want.size()), P * taps);
        const uarm::s8::ByteVector& got = impl.GetPackedWeights();
        EXPECT_EQ(std::vector<int8_t>(got.begin(), got.end()), want) << "C " << c.C;
    }
}

TEST_F(ArmCNNConv2DInt8DwTest, ConstantsOfSpecialChannels) {
    // Channel 0: weights summing to zero; channel 1: any weights; C 2 pads
    // to 4 channels.
    const DwShape s = {"constants", 1, 3, 3, 2, 1, 2, 1, 1, 1, 1, 0, 0, 0, 0};
    DwData d = MakeData(s, 8, 0, 0, 5u);
    d.weights = {5, 7, -5, 9}; // tap-major: channel 0 {5, -5}, channel 1 {7, 9}
    d.wScales = {{0.01f}, {0.02f}};
    d.bias = {0.3f, -0.7f};
    d.outParam = {0.1f, -9};
    struct Case {
        int zIn;
        bool hasBias;
    } cases[] = {{0, false}, {17, false}, {-23, true}};
    for (const Case& c : cases) {
        d.inParam = {0.05f, static_cast<int8_t>(c.zIn)};
        d.hasBias = c.hasBias;
        test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
        ImplArmCNNConv2D_Dw_NSCc4 impl;
        FillFields(impl, s, d);
        ASSERT_TRUE(impl.Initialize(ctx.creation, 1, 3, 3, 3, 2, 0, 0, 0, 0));
        const auto& scale = impl.GetResScale();
        const auto& bias = impl.GetResBias();
        ASSERT_EQ(scale.size(), 4u);
        ASSERT_EQ(bias.size(), 4u);
        EXPECT_EQ(scale[1], float(double(0.02f) * 0.05f / 0.1f));
        // A zero weight sum leaves bias / sOut + zOut whatever zIn is.
        EXPECT_EQ(bias[0], float(c.hasBias ? double(0.3f) / 0.1f - 9.0 : -9.0)) << c.zIn;
        // zIn = 0 and no bias: exactly zOut.
        if (c.zIn == 0 && !c.hasBias) {
            EXPECT_EQ(bias[1], -9.0f);
        }
        // Padding channels: the output zero point.
        EXPECT_EQ(bias[2], -9.0f);
        EXPECT_EQ(bias[3], -9.0f);
    }
}

// ---- Epilogue ------------------------------------------------------------------------------

// A one-channel-block image whose window sums are set by hand: a 3x3 input
// and one output pixel, through the tiled and the generic routine.
struct HandCase {
    const char* name;
    int bits;
    std::vector<int> window;  // 9 input codes of channel 0
    std::vector<int> weights; // 9 weight codes of channel 0
    float sW;                 // sIn = sOut = 1, zIn = zOut = 0
    float bias;
    int want;
};

void CheckHandCase(const HandCase& h) {
    const DwShape s = {h.name, 1, 3, 3, 4, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0};
    DwData d = MakeData(s, h.bits, 0, 0, 1u);
    d.in = {h.bits, false};
    d.w = {h.bits, true};
    d.out = {h.bits, false};
    for (int t = 0; t < 9; ++t) {
        d.src[size_t(t) * 4] = static_cast<int8_t>(h.window[t]);
        for (int c = 1; c < 4; ++c) d.weights[size_t(t) * 4 + c] = 0;
        d.weights[size_t(t) * 4] = static_cast<int8_t>(h.weights[t]);
    }
    d.wScales = {{h.sW}, {1.0f}, {1.0f}, {1.0f}};
    d.bias = {h.bias, 0.0f, 0.0f, 0.0f};
    d.hasBias = true;
    d.inParam = {1.0f, 0};
    d.outParam = {1.0f, 0};
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    for (bool forceGeneric : {false, true}) {
        ImplArmCNNConv2D_Dw_NSCc4 impl;
        FillFields(impl, s, d);
        ASSERT_TRUE(impl.Initialize(ctx.creation, 1, 3, 3, 1, 1, 0, 0, 0, 0)) << h.name;
        if (forceGeneric) impl.ForceGenericKernels();
        const std::string what = std::string(h.name) + (forceGeneric ? ", generic" : ", tiled");
        const std::vector<int8_t> got = RunDw(impl, ctx, s, d, 1, 1, what);
        EXPECT_EQ(int(got[0]), h.want) << what;
        EXPECT_EQ(got, Model(s, d, 1, 1)) << what;
    }
}

TEST_F(ArmCNNConv2DInt8DwTest, EpilogueRoundsTiesToEvenAndSaturates) {
    const std::vector<int> one = {0, 0, 0, 0, 1, 0, 0, 0, 0};
    const HandCase cases[] = {
        {"2 + 0.5 -> 2", 8, {0, 0, 0, 0, 2, 0, 0, 0, 0}, one, 1.0f, 0.5f, 2},
        {"3 + 0.5 -> 4", 8, {0, 0, 0, 0, 3, 0, 0, 0, 0}, one, 1.0f, 0.5f, 4},
        {"-3 + 0.5 -> -2", 8, {0, 0, 0, 0, -3, 0, 0, 0, 0}, one, 1.0f, 0.5f, -2},
        {"-2 - 0.5 -> -2", 7, {0, 0, 0, 0, -2, 0, 0, 0, 0}, one, 1.0f, -0.5f, -2},
        {"300 -> 127", 8, {0, 0, 0, 0, 100, 0, 0, 0, 0}, one, 3.0f, 0.0f, 127},
        {"-300 -> -128", 8, {0, 0, 0, 0, -100, 0, 0, 0, 0}, one, 3.0f, 0.0f, -128},
        {"300 -> 63", 7, {0, 0, 0, 0, 50, 0, 0, 0, 0}, one, 6.0f, 0.0f, 63},
        {"-300 -> -64", 7, {0, 0, 0, 0, -50, 0, 0, 0, 0}, one, 6.0f, 0.0f, -64},
        {"1e6 saturates int16 first", 8, {0, 0, 0, 0, 100, 0, 0, 0, 0}, one, 1e4f, 0.0f, 127},
        // 4097 * (1 + 2^-13) = 4097.5 + 2^-13; rounded first it would be
        // the tie 4097.5, and 4097.5 - 4097 = 0.5 would go to 0. The fused
        // multiply-add keeps the 2^-13 and gives 1.
        {"fused multiply-add",
         8,
         {127, 127, 127, 127, 127, 127, 127, 127, 33},
         {4, 4, 4, 4, 4, 4, 4, 4, 1},
         1.0f + 1.0f / 8192.0f,
         -4097.0f,
         1},
        {"fused multiply-add, 7 bits",
         7,
         {63, 63, 63, 63, 63, 63, 63, 63, 13},
         {8, 8, 8, 8, 8, 8, 8, 8, 5},
         1.0f + 1.0f / 8192.0f,
         -4097.0f,
         1},
    };
    for (const HandCase& h : cases) CheckHandCase(h);
}

// Every tap at the product the bit-depth rule allows at most: nine times
// -128 x -127 (8 bits) or -64 x -63 (7 bits), and the opposite sign.
TEST_F(ArmCNNConv2DInt8DwTest, SixteenBitPartialSumsHoldAtTheRangeLimits) {
    const HandCase cases[] = {
        {"8 bits, 9 x 16256", 8, std::vector<int>(9, -128), std::vector<int>(9, -127), 1.0f / 2048.0f, 0.0f, 71},
        {"8 bits, 9 x -16256", 8, std::vector<int>(9, -128), std::vector<int>(9, 127), 1.0f / 2048.0f, 0.0f, -71},
        {"8 bits, 9 x 16129", 8, std::vector<int>(9, 127), std::vector<int>(9, 127), 1.0f / 2048.0f, 0.0f, 71},
        {"7 bits, 9 x 4032", 7, std::vector<int>(9, -64), std::vector<int>(9, -63), 1.0f / 1024.0f, 0.0f, 35},
        {"7 bits, 9 x -4032", 7, std::vector<int>(9, -64), std::vector<int>(9, 63), 1.0f / 1024.0f, 0.0f, -35},
    };
    for (const HandCase& h : cases) CheckHandCase(h);
}

// The whole image at the range limits through the tiled kernels, two rows
// at a time, against the generic routine.
TEST_F(ArmCNNConv2DInt8DwTest, TiledKernelsAtRangeLimitsOverWholeImages) {
    for (int bits : {8, 7})
        for (int stride : {1, 2}) {
            const DwShape s = {"limits", 1, 9, 10, 12, 3, 3, stride, stride, 1, 1, 1, 1, 1, 1};
            DwData d = MakeData(s, bits, 0, 0, 2u);
            const int lo = -(1 << (bits - 1));
            for (size_t i = 0; i < d.src.size(); ++i) d.src[i] = static_cast<int8_t>(i % 3 == 0 ? lo : -lo - 1);
            for (size_t i = 0; i < d.weights.size(); ++i)
                d.weights[i] = static_cast<int8_t>(i % 5 == 0 ? lo + 1 : -lo - 1);
            d.outParam.Scale =
                static_cast<float>(0.05 * 0.011 * 9 * (bits == 8 ? 16256 : 4032) / (bits == 8 ? 96 : 48));
            test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
            ImplArmCNNConv2D_Dw_NSCc4 tiled, generic;
            FillFields(tiled, s, d);
            FillFields(generic, s, d);
            ASSERT_TRUE(tiled.Initialize(ctx.creation, 1, 9, 10, s.OutH(), s.OutW(), 1, 1, 1, 1));
            ASSERT_TRUE(generic.Initialize(ctx.creation, 1, 9, 10, s.OutH(), s.OutW(), 1, 1, 1, 1));
            ASSERT_TRUE(tiled.UsesTiledKernels());
            generic.ForceGenericKernels();
            const std::string what = std::to_string(bits) + " bits, stride " + std::to_string(stride);
            const std::vector<int8_t> got = RunDw(tiled, ctx, s, d, s.OutH(), s.OutW(), what);
            ExpectBytes(got, Model(s, d, s.OutH(), s.OutW()), s.P(), "model; " + what);
            ExpectBytes(got, RunDw(generic, ctx, s, d, s.OutH(), s.OutW(), what), s.P(), "generic; " + what);
        }
}

// ---- Row kernels -----------------------------------------------------------------------------

// An empty column range writes nothing, in every kernel.
TEST_F(ArmCNNConv2DInt8DwTest, EmptyColumnRangeWritesNothing) {
    const std::vector<int8_t> src(5 * 5 * 8, 1), weights(9 * 8, 1);
    const std::vector<float> scale(8, 1.0f), bias(8, 0.0f);
    std::vector<int8_t> dst(3 * 3 * 8, kUnwritten);
    const struct { int begin, end; } ranges[] = {{0, 0}, {2, 2}, {2, 1}};
    for (const auto& r : ranges) {
        uarm::s8::ImplArmCNNConv2DDwKernel_NSCc4_Generic<2, false, false>::Invoke(
            3, 3, 1, 1, 1, 1, 8, 5, 5, 3, 3, 0, 0, 0, 0, r.begin, r.end, weights.data(), scale.data(), bias.data(), 0,
            -128, 127, dst.data(), src.data());
        uarm::s8::ImplArmCNNConv2DDwKernel_NSCc4_Tiled<8, 2, 3, 3, 1, 1, 1, 1>::Invoke(
            3, 3, 1, 1, 1, 1, 8, 5, 5, 3, 3, 0, 0, 0, 0, r.begin, r.end, weights.data(), scale.data(), bias.data(), 0,
            -128, 127, dst.data(), src.data());
    }
    for (int8_t v : dst) EXPECT_EQ(v, kUnwritten);
}

// A tiled call on the inner columns [1, ow - 1) of R rows writes exactly
// those pixels, every channel of them (blocks of 8 and a last block of 4,
// whose two rows share one vector), with the bytes of the generic kernel on
// the same window; every other byte of the image keeps its value. Inputs
// and weights span the ranges the bit depth admits (inputs from -128 or -64,
// weights symmetric), where the 16-bit partial sums cannot overflow.
template<int Bits, int R, int S>
void CheckTiledRowsAndColumns(int C4) {
    SCOPED_TRACE(testing::Message() << Bits << " bits, " << R << " rows, stride " << S << ", C4 " << C4);
    const int oh = R + 2, ow = 7, ih = (oh - 1) * S + 3, iw = (ow - 1) * S + 3, ohs = 1;
    std::mt19937 rng(static_cast<uint32_t>(C4 * 10 + R * 3 + S));
    const int top = Bits == 8 ? 127 : 63;
    std::uniform_int_distribution<int> input(-top - 1, top), weight(-top, top);
    std::vector<int8_t> src(static_cast<size_t>(ih) * iw * C4), weights(static_cast<size_t>(9) * C4);
    for (int8_t& v : src) v = static_cast<int8_t>(input(rng));
    for (int8_t& v : weights) v = static_cast<int8_t>(weight(rng));
    std::vector<float> scale(C4), bias(C4);
    for (int c = 0; c < C4; ++c) {
        scale[c] = 0.0007f + 0.0001f * static_cast<float>(c % 5);
        bias[c] = static_cast<float>(c % 7) - 3.5f;
    }
    const int outMin = Bits == 8 ? -128 : -64, outMax = Bits == 8 ? 127 : 63;
    std::vector<int8_t> tiled(static_cast<size_t>(oh) * ow * C4, kUnwritten), generic = tiled;
    uarm::s8::ImplArmCNNConv2DDwKernel_NSCc4_Tiled<Bits, R, 3, 3, S, S, 1, 1>::Invoke(
        3, 3, S, S, 1, 1, C4, ih, iw, oh, ow, 0, 0, 0, ohs, 1, ow - 1, weights.data(), scale.data(), bias.data(), 0,
        outMin, outMax, tiled.data(), src.data());
    uarm::s8::ImplArmCNNConv2DDwKernel_NSCc4_Generic<R, true, true>::Invoke(
        3, 3, S, S, 1, 1, C4, ih, iw, oh, ow, 0, 0, 0, ohs, 1, ow - 1, weights.data(), scale.data(), bias.data(), 0,
        outMin, outMax, generic.data(), src.data());
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x)
            for (int c = 0; c < C4; ++c) {
                const size_t at = (static_cast<size_t>(y) * ow + x) * C4 + c;
                const bool written = y >= ohs && y < ohs + R && x >= 1 && x < ow - 1;
                if (written)
                    ASSERT_EQ(tiled[at], generic[at]) << "row " << y << ", column " << x << ", channel " << c;
                else
                    ASSERT_EQ(tiled[at], kUnwritten) << "row " << y << ", column " << x << ", channel " << c;
            }
}

TEST_F(ArmCNNConv2DInt8DwTest, TiledKernelsWriteTheirRowsAndColumnsOnly) {
    for (int C4 : {4, 12}) {
        CheckTiledRowsAndColumns<8, 2, 1>(C4);
        CheckTiledRowsAndColumns<8, 2, 2>(C4);
        CheckTiledRowsAndColumns<8, 1, 1>(C4);
        CheckTiledRowsAndColumns<7, 2, 1>(C4);
        CheckTiledRowsAndColumns<7, 2, 2>(C4);
        CheckTiledRowsAndColumns<7, 1, 2>(C4);
    }
}

using ArmCNNConv2DInt8DwDeathTest = ArmCNNConv2DInt8DwTest;

TEST_F(ArmCNNConv2DInt8DwDeathTest, MoreThanOneChannelPerGroupIsFatal) {
    const DwShape s = {"3x3", 1, 4, 4, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    const DwData d = MakeData(s, 8, 0, 0, 1u);
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    ImplArmCNNConv2D_Dw_NSCc4 impl;
    FillFields(impl, s, d);
    impl.mOcpg = 2;
    KV_EXPECT_CHECK_FAILURE(impl.Initialize(ctx.creation, 1, 4, 4, 4, 4, 1, 1, 1, 1), "icpg == ocpg && icpg == 1");
}

} // namespace arm_cnn_conv2d_int8_dw_test
} // namespace kova
