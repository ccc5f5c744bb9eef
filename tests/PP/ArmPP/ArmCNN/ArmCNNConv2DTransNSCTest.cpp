// The channel-last fp32 2-D transposed convolution (ArmCNNConv2DTrans<float,
// 1>): the depthwise scatter and the explicit GEMM against
// RefCnnConv2DTrans<2, float> followed by RefCnnActivation, over strides,
// pads, dilations, groups, one-row inputs, bias and activations; the
// planning (channel blocks, column row stride, products per group); the
// weight contract from a prepared ONNX ConvTranspose weight; the refusals
// and fatal checks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "DNN/Reference/URefCnnActivation.h"
#include "DNN/Reference/URefCnnConv2DTrans.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Conv2DTransDw.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Conv2DTransExplGEMM.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2DTrans.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestRandom.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace arm_cnn_conv2d_trans_nsc_test {

constexpr float kUnwritten = -777.0f;
using TransNSC = uarm::ArmCNNConv2DTrans<float, 1>;

struct TransCase {
    const char* name;
    int N, ih, iw, icpg, ocpg, groups;
    int kh, kw, sh, sw, dh, dw;
    int padT, padB, padL, padR;
    bool bias = true;
    int kind = 0;
    int slopes = 0; // PReLU slopes: 1 shared or outC

    int InC() const { return groups * icpg; }
    int OutC() const { return groups * ocpg; }
    int OutH() const { return sh * (ih - 1) + dh * (kh - 1) + 1 - padT - padB; }
    int OutW() const { return sw * (iw - 1) + dw * (kw - 1) + 1 - padL - padR; }
};

std::vector<float> Random(size_t count, uint32_t seed, float lo, float hi) {
    std::mt19937 rng(seed);
    kova::test::UniformFloat dist(lo, hi);
    std::vector<float> v(count);
    for (float& x : v) x = dist(rng);
    return v;
}

// RefCnnConv2DTrans<2, float> on the primitive's weights re-laid to the
// reference's (outC, icpg, kh, kw), then RefCnnActivation over the NSC rows.
std::vector<float> Reference(const TransCase& c, const std::vector<float>& src, const std::vector<float>& weights,
                             const std::vector<float>& bias, const std::vector<float>& slopes) {
    uref::RefCnnConv2DTrans<2, float>::Params p;
    p.kernelH = c.kh, p.kernelW = c.kw, p.strideH = c.sh, p.strideW = c.sw, p.dilationH = c.dh, p.dilationW = c.dw;
    p.inChannels = c.InC(), p.outChannels = c.OutC(), p.groups = c.groups, p.hasBias = true;
    const std::vector<float> b = c.bias ? bias : std::vector<float>(size_t(c.OutC()), 0.0f);
    const int taps = c.kh * c.kw;
    std::vector<float> oihw(weights.size());
    for (int t = 0; t < taps; ++t)
        for (int i = 0; i < c.icpg; ++i)
            for (int o = 0; o < c.OutC(); ++o)
                oihw[(size_t(o) * c.icpg + i) * taps + t] = weights[(size_t(t) * c.icpg + i) * c.OutC() + o];
    uref::RefCnnConv2DTrans<2, float> conv;
    EXPECT_TRUE(conv.Create(p, test::MakeTensorOf({c.OutC(), c.icpg, c.kh, c.kw}, StorageDataKindFloat32, oihw),
                            test::MakeTensorOf({c.OutC()}, StorageDataKindFloat32, b), true));
    CPUTensor out = test::MakeTensor({c.N, c.OutH(), c.OutW(), c.OutC()}, StorageDataKindFloat32);
    EXPECT_TRUE(conv.Execute(out, test::MakeTensorOf({c.N, c.ih, c.iw, c.InC()}, StorageDataKindFloat32, src), c.padT,
                             c.padL));
    if (c.kind == 0) return test::ValuesOf<float>(out);
    uref::RefCnnActivationParams a;
    a.kind = c.kind;
    CPUTensor slope;
    if (c.kind == 9) {
        std::vector<float> perChannel(size_t(c.OutC()), slopes.empty() ? 0.0f : slopes[0]);
        if (slopes.size() > 1) perChannel = slopes;
        slope = test::MakeTensorOf({c.OutC()}, StorageDataKindFloat32, perChannel);
    }
    uref::RefCnnActivation<float> act;
    EXPECT_TRUE(act.Create(a, slope, true));
    const int rows = c.N * c.OutH() * c.OutW();
    const CPUTensor rowsIn = test::MakeTensorOf({rows, c.OutC()}, StorageDataKindFloat32, test::ValuesOf<float>(out));
    CPUTensor rowsOut = test::MakeTensor({rows, c.OutC()}, StorageDataKindFloat32);
    EXPECT_TRUE(act.Execute(rowsOut, rowsIn, TensorLayoutKindNoLayout));
    return test::ValuesOf<float>(rowsOut);
}

struct TransRun {
    bool created = false;
    std::vector<float> out;
};

// Creates with the case (weights, bias and slopes freed and overwritten
// right after Create) and runs into a guarded output prefilled with
// kUnwritten. `l2Budget` replaces the context's second-level cache budget
// (the explicit GEMM's column block per thread) when not 0.
TransRun RunTrans(const TransCase& c, int threads, const std::vector<float>& src, std::vector<float> weights,
             std::vector<float> bias, std::vector<float> slopes, int exact = 1, uint64_t l2Budget = 0) {
    test::ArmPPContexts ctx(threads, uarm::CPUFeatureNeon);
    if (l2Budget > 0) ctx.creation.mDeviceConfig.mL2CacheBudget = l2Budget;
    uarm::ArmCNNConv2DTrans<float, 1> conv;
    TransRun r;
    r.created = conv.Create(ctx.creation, c.N, c.ih, c.iw, c.InC(), c.OutH(), c.OutW(), c.OutC(), c.kh, c.kw, c.padT,
                            c.padB, c.padL, c.padR, c.sh, c.sw, c.dh, c.dw, c.groups, weights.data(), c.bias,
                            c.bias ? bias.data() : nullptr, c.kind, 0.0f, 0.0f, int(slopes.size()),
                            slopes.empty() ? nullptr : slopes.data(), exact);
    EXPECT_EQ(conv.IsCreated(), r.created);
    if (!r.created) return r;
    for (auto* v : {&weights, &bias, &slopes}) std::fill(v->begin(), v->end(), std::nanf(""));
    test::GuardedBuffer<float> out(size_t(c.N) * c.OutH() * c.OutW() * c.OutC(), kUnwritten);
    EXPECT_TRUE(conv.Execute(ctx.execution, c.N, c.ih, c.iw, c.OutH(), c.OutW(), c.padT, c.padB, c.padL, c.padR,
                             src.data(), out.data()));
    EXPECT_TRUE(out.GuardsIntact("output"));
    r.out = out.values();
    return r;
}

void CheckAgainstReference(const TransCase& c, int threads, uint64_t l2Budget = 0) {
    SCOPED_TRACE(::testing::Message() << c.name << ", " << threads << " thread(s), L2 budget " << l2Budget);
    const std::vector<float> src = Random(size_t(c.N) * c.ih * c.iw * c.InC(), 1, -2.0f, 2.0f);
    const std::vector<float> weights = Random(size_t(c.kh) * c.kw * c.icpg * c.OutC(), 2, -1.0f, 1.0f);
    const std::vector<float> bias = Random(size_t(c.OutC()), 3, -1.0f, 1.0f);
    const std::vector<float> slopes = Random(size_t(c.slopes), 4, 0.05f, 0.95f);
    const TransRun r = RunTrans(c, threads, src, weights, bias, slopes, 1, l2Budget);
    ASSERT_TRUE(r.created);
    const std::vector<float> want = Reference(c, src, weights, bias, slopes);
    test::CompareContext context;
    context.shape = {c.N, c.OutH(), c.OutW(), c.OutC()};
    context.what = c.name;
    // Sums of icpg x kh x kw products of values below 2.
    const double terms = double(c.icpg) * c.kh * c.kw;
    EXPECT_TRUE(test::ValuesMatch(test::Widened(r.out), test::Widened(want),
                                  test::Tolerance::Relative(1e-5, 2e-6 * terms), context));
}

// Depthwise (groups == C) and explicit GEMM (everything else) against the
// reference: strides with padding, dilation, grouped channels, a one-row
// (1-D) input, no bias with gaps no tap reaches, fused kinds.
TEST(ArmCNNConv2DTransNSC, MatchesReference) {
    // clang-format off
    const TransCase cases[] = {
        // name                         N ih iw icpg ocpg g  kh kw sh sw dh dw  T  B  L  R  bias  kind slopes
        {"dw C 40, 3x3 s2 p1",          1, 6, 5,  1,  1, 40, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, true, 0, 0},
        {"dw C 7, 4x4 s2 p1, ReLU",     2, 4, 3,  1,  1,  7, 4, 4, 2, 2, 1, 1, 1, 1, 1, 1, true, 10, 0},
        {"dw C 6, no bias, PReLU x6",   1, 3, 4,  1,  1,  6, 2, 2, 3, 3, 1, 1, 0, 0, 0, 0, false, 9, 6},
        {"4x4 s2 p1 8->6",              1, 4, 5,  8,  6,  1, 4, 4, 2, 2, 1, 1, 1, 1, 1, 1, true, 0, 0},
        {"2x2 s2 5->3",                 2, 3, 4,  5,  3,  1, 2, 2, 2, 2, 1, 1, 0, 0, 0, 0, true, 10, 0},
        {"2x2 s2 4->1",                 1, 4, 4,  4,  1,  1, 2, 2, 2, 2, 1, 1, 0, 0, 0, 0, true, 0, 0},
        {"g2 icpg3 ocpg5 3x3",          1, 4, 4,  3,  5,  2, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, true, 0, 0},
        {"g2 3x3 s2 d2, PReLU x10",     1, 3, 4,  3,  5,  2, 3, 3, 2, 2, 2, 2, 1, 0, 2, 1, true, 9, 10},
        {"g2 ocpg1, PReLU x2",          1, 3, 3,  2,  1,  2, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, true, 9, 2},
        {"g2 PReLU shared",             1, 3, 3,  2,  3,  2, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, true, 9, 1},
        {"no bias, k2 s3 gaps, sigmoid",1, 3, 3,  3,  4,  1, 2, 2, 3, 3, 1, 1, 0, 0, 0, 0, false, 13, 0},
        {"one row (1-D) k5 s2",         2, 1, 7,  3,  4,  1, 1, 5, 1, 2, 1, 1, 0, 0, 2, 1, true, 0, 0},
        {"one input pixel",             1, 1, 1,  3,  4,  1, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, true, 0, 0},
    };
    // clang-format on
    for (const TransCase& c : cases)
        for (int threads : {1, 2}) CheckAgainstReference(c, threads);
}

// Column blocks: with a budget of one byte every band is one input row of
// one image, with a few KiB a few rows, with more some whole images; every
// block size gives the reference's result, padding rows, dilation, groups
// and activations included.
TEST(ArmCNNConv2DTransNSC, ExplicitGemmInColumnBlocks) {
    // clang-format off
    const TransCase cases[] = {
        // name                         N  ih iw icpg ocpg g  kh kw sh sw dh dw  T  B  L  R  bias  kind slopes
        {"3 images 4x4 s2 p1, ReLU",    3, 23, 9,  8,  6, 1, 4, 4, 2, 2, 1, 1, 1, 1, 1, 1, true, 10, 0},
        {"5x3 s1 d3 p(4,5), PReLU x7",  1, 17, 6,  5,  7, 1, 5, 3, 1, 1, 3, 1, 4, 5, 1, 1, true, 9, 7},
        {"g2 3x3 s2 d2, PReLU x10",     2, 11, 4,  3,  5, 2, 3, 3, 2, 2, 2, 2, 1, 0, 2, 1, true, 9, 10},
        {"2x2 s2 4->1",                 2, 12, 7,  4,  1, 1, 2, 2, 2, 2, 1, 1, 0, 0, 0, 0, true, 0, 0},
        {"no bias, k2 s3 gaps, sigmoid",1, 9,  5,  3,  4, 1, 2, 2, 3, 3, 1, 1, 0, 0, 0, 0, false, 13, 0},
        {"one row (1-D) k5 s2",         3, 1,  7,  3,  4, 1, 1, 5, 1, 2, 1, 1, 0, 0, 2, 1, true, 0, 0},
    };
    // clang-format on
    for (const TransCase& c : cases)
        for (const uint64_t budget : {uint64_t(1), uint64_t(2048), uint64_t(20000), uint64_t(0)})
            for (int threads : {1, 2}) CheckAgainstReference(c, threads, budget);
}

// The column buffer is one block of about the planned budget, never less than
// one input row: whole images while they fit, else bands of rows; a run holds
// that block (and the product's packing), not the whole column matrix.
TEST(ArmCNNConv2DTransNSC, ColumnBlockSizes) {
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    ctx.creation.mDeviceConfig.mL2CacheBudget = 65536;
    const std::vector<float> w(4096, 0.25f), bias(8, 0.0f);
    uarm::ArmCNNConv2DTrans<float, 1> conv;
    // 2x2 taps, 8 output channels: 32 values, 128 bytes, per input pixel.
    ASSERT_TRUE(conv.Create(ctx.creation, 1, 64, 64, 8, 128, 128, 8, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 1, w.data(), true,
                            bias.data(), 0, 0.f, 0.f, 0, nullptr, 1));
    const auto* gemm = dynamic_cast<const uarm::fp32::ImplArmCNNConv2DTrans_ExplGEMM_NSC*>(conv.GetImplementation());
    ASSERT_NE(gemm, nullptr);
    ASSERT_EQ(gemm->GetLdCols(), 32);
    EXPECT_EQ(gemm->GetColumnBlockBytes(), 65536);
    // 512 pixels fit: 15-pixel images, 34 of them; 64 x 64 images in bands of
    // 8 rows; a row of 1024 pixels is above the budget: one row.
    EXPECT_EQ(gemm->BlockPixels(2, 3, 5), 30);
    EXPECT_EQ(gemm->BlockPixels(100, 3, 5), 34 * 15);
    EXPECT_EQ(gemm->BlockPixels(1, 64, 64), 8 * 64);
    EXPECT_EQ(gemm->BlockPixels(4, 40, 1024), 1024);
    EXPECT_EQ(gemm->GetTypicalM(), 8 * 64);

    const std::vector<float> src(size_t(64) * 64 * 8, 0.5f);
    std::vector<float> dst(size_t(128) * 128 * 8);
    const auto& arena = ctx.execution.mWsAllocator[0].GeneralArena();
    ASSERT_TRUE(conv.Execute(ctx.execution, 1, 64, 64, 128, 128, 0, 0, 0, 0, src.data(), dst.data()));
    // The block and the product's own packing, far below the 512 KiB of the
    // whole column matrix.
    EXPECT_GE(arena.GetPeakUsedSize(), size_t(65536));
    EXPECT_LE(arena.GetPeakUsedSize(), size_t(2 * 65536));
    // Every output value is the bias plus one tap of 8 products of 0.5 x 0.25.
    for (const float v : dst) ASSERT_EQ(v, 1.0f);
}

// Kind 13 with exact 0 runs the fast sigmoid: within a few thousandths of the
// reference, not
// to fp32 rounding.
TEST(ArmCNNConv2DTransNSC, FastSigmoidWithExactZero) {
    const TransCase c{"fast sigmoid", 1, 3, 3, 3, 4, 1, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, true, 13, 0};
    const std::vector<float> src = Random(size_t(c.ih) * c.iw * c.InC(), 5, -2.0f, 2.0f);
    const std::vector<float> w = Random(size_t(c.kh) * c.kw * c.icpg * c.OutC(), 6, -1.0f, 1.0f);
    const std::vector<float> bias = Random(size_t(c.OutC()), 7, -1.0f, 1.0f);
    const TransRun r = RunTrans(c, 1, src, w, bias, {}, /*exact=*/0);
    ASSERT_TRUE(r.created);
    const std::vector<float> want = Reference(c, src, w, bias, {});
    test::CompareContext context;
    EXPECT_TRUE(test::ValuesMatch(test::Widened(r.out), test::Widened(want), test::Tolerance::Relative(0.0, 3e-3),
                                  context));
}

// The column row stride: whole cache lines, and 16 more for powers of two
// from 128 up.
TEST(ArmCNNConv2DTransNSC, ColumnRowStride) {
    const struct {
        int columns, want;
    } cases[] = {{96, 96}, {100, 112}, {120, 144}, {128, 144}, {200, 208}, {256, 272}, {45, 48}};
    for (const auto& c : cases)
        EXPECT_EQ(uarm::fp32::ImplArmCNNConv2DTrans_ExplGEMM_NSC::ColumnRowStride(c.columns), c.want) << c.columns;
}

// What Create plans: the depthwise channel blocks (C 40 on two threads:
// items of 32 and 8 channels), one product of K icpg and N kh * kw * ocpg
// per group with one column-to-image each, and a typical M of 2 for a
// single input pixel.
TEST(ArmCNNConv2DTransNSC, Planning) {
    const std::vector<float> w(4000, 0.5f), bias(40, 0.0f);
    {
        test::ArmPPContexts ctx(2, uarm::CPUFeatureNeon);
        uarm::ArmCNNConv2DTrans<float, 1> conv;
        ASSERT_TRUE(conv.Create(ctx.creation, 1, 8, 8, 40, 16, 16, 40, 3, 3, 1, 0, 1, 0, 2, 2, 1, 1, 40, w.data(),
                                true, bias.data(), 0, 0.0f, 0.0f, 0, nullptr, 1));
        const auto* dw = dynamic_cast<const uarm::fp32::ImplArmCNNConv2DTrans_Dw_NSC*>(conv.GetImplementation());
        ASSERT_NE(dw, nullptr);
        EXPECT_EQ(dw->GetThreadCount(), 2);
        EXPECT_EQ(dw->GetBlockC(), 32);
    }
    for (int pixels : {16, 1}) {
        const int side = pixels == 1 ? 1 : 4;
        test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
        uarm::ArmCNNConv2DTrans<float, 1> conv;
        ASSERT_TRUE(conv.Create(ctx.creation, 1, side, side, 6, side + 2, side + 2, 10, 3, 3, 0, 0, 0, 0, 1, 1, 1, 1, 2,
                                w.data(), true, bias.data(), 0, 0.0f, 0.0f, 0, nullptr, 1));
        const auto* gemm =
            dynamic_cast<const uarm::fp32::ImplArmCNNConv2DTrans_ExplGEMM_NSC*>(conv.GetImplementation());
        ASSERT_NE(gemm, nullptr);
        ASSERT_EQ(gemm->GetGemms().size(), 2u);
        ASSERT_EQ(gemm->GetCol2Ims().size(), 2u);
        EXPECT_EQ(gemm->GetTypicalM(), pixels == 1 ? 2 : 16);
        EXPECT_EQ(gemm->GetLdCols(), 48);
        for (const auto& product : gemm->GetGemms()) {
            int n = 0, k = 0;
            product.GetImplementation()->GetParameters(n, k);
            EXPECT_EQ(n, 45);
            EXPECT_EQ(k, 3);
        }
    }
}

// The weight contract from a prepared ONNX ConvTranspose weight. ONNX's W is
// (C, M / group, kh, kw); the model preparation stores it as (M, C / group,
// kh, kw) with element (g * M / group + m, i, ky, kx) = W(g * C / group + i,
// m, ky, kx), the layout RefCnnConv2DTrans<1, float> reads. Re-laid by
// (2, 3, 1, 0) to (kh, kw, C / group, M) it is the primitive's
// [kh][kw][icpg][groups][ocpg]. Checked against the channel-first reference
// on the stored tensor and against ONNX's definition on W itself.
TEST(ArmCNNConv2DTransNSC, PreparedOnnxWeightContract) {
    const struct {
        const char* name;
        int C, Mg, groups, kh, kw, ih, iw;
    } cases[] = {
        {"the preparation's 4x3x2x2, group 2", 4, 3, 2, 2, 2, 3, 3},
        {"groups 2, icpg 3, ocpg 5", 6, 5, 2, 3, 3, 4, 3},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const int icpg = k.C / k.groups, M = k.Mg * k.groups, taps = k.kh * k.kw;
        const int oh = k.ih + k.kh - 1, ow = k.iw + k.kw - 1;
        const std::vector<float> W = Random(size_t(k.C) * k.Mg * taps, 8, -1.0f, 1.0f);
        // The preparation's stored tensor (M, icpg, kh, kw).
        std::vector<float> stored(W.size());
        for (int g = 0; g < k.groups; ++g)
            for (int m = 0; m < k.Mg; ++m)
                for (int i = 0; i < icpg; ++i)
                    for (int t = 0; t < taps; ++t)
                        stored[((size_t(g) * k.Mg + m) * icpg + i) * taps + t] =
                            W[((size_t(g) * icpg + i) * k.Mg + m) * taps + t];
        // (2, 3, 1, 0): (kh, kw, icpg, M).
        std::vector<float> relaid(W.size());
        for (int o = 0; o < M; ++o)
            for (int i = 0; i < icpg; ++i)
                for (int t = 0; t < taps; ++t)
                    relaid[(size_t(t) * icpg + i) * M + o] = stored[(size_t(o) * icpg + i) * taps + t];
        const std::vector<float> x = Random(size_t(k.C) * k.ih * k.iw, 9, -2.0f, 2.0f); // NCHW
        const std::vector<float> bias = Random(size_t(M), 10, -1.0f, 1.0f);

        // The primitive on NHWC.
        std::vector<float> xNhwc(x.size());
        for (int c = 0; c < k.C; ++c)
            for (int p = 0; p < k.ih * k.iw; ++p) xNhwc[size_t(p) * k.C + c] = x[size_t(c) * k.ih * k.iw + p];
        test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
        uarm::ArmCNNConv2DTrans<float, 1> conv;
        ASSERT_TRUE(conv.Create(ctx.creation, 1, k.ih, k.iw, k.C, oh, ow, M, k.kh, k.kw, 0, 0, 0, 0, 1, 1, 1, 1,
                                k.groups, relaid.data(), true, bias.data(), 0, 0.0f, 0.0f, 0, nullptr, 1));
        std::vector<float> got(size_t(oh) * ow * M, kUnwritten);
        ASSERT_TRUE(conv.Execute(ctx.execution, 1, k.ih, k.iw, oh, ow, 0, 0, 0, 0, xNhwc.data(), got.data()));

        // The channel-first reference on the stored tensor.
        uref::RefCnnConv2DTrans<1, float>::Params p;
        p.kernelH = k.kh, p.kernelW = k.kw, p.strideH = p.strideW = p.dilationH = p.dilationW = 1;
        p.inChannels = k.C, p.outChannels = M, p.groups = k.groups, p.hasBias = true;
        uref::RefCnnConv2DTrans<1, float> ref;
        ASSERT_TRUE(ref.Create(p, test::MakeTensorOf({M, icpg, k.kh, k.kw}, StorageDataKindFloat32, stored),
                               test::MakeTensorOf({M}, StorageDataKindFloat32, bias), true));
        CPUTensor refOut = test::MakeTensor({1, M, oh, ow}, StorageDataKindFloat32);
        ASSERT_TRUE(ref.Execute(refOut, test::MakeTensorOf({1, k.C, k.ih, k.iw}, StorageDataKindFloat32, x), 0, 0));
        const std::vector<float> refNchw = test::ValuesOf<float>(refOut);

        // ONNX's definition on W: y[g*Mg + m] += x[g*icpg + i] * W[g*icpg + i, m].
        std::vector<double> onnx(size_t(M) * oh * ow);
        for (int o = 0; o < M; ++o)
            for (int q = 0; q < oh * ow; ++q) onnx[size_t(o) * oh * ow + q] = bias[size_t(o)];
        for (int g = 0; g < k.groups; ++g)
            for (int i = 0; i < icpg; ++i)
                for (int m = 0; m < k.Mg; ++m)
                    for (int iy = 0; iy < k.ih; ++iy)
                        for (int ix = 0; ix < k.iw; ++ix)
                            for (int ky = 0; ky < k.kh; ++ky)
                                for (int kx = 0; kx < k.kw; ++kx)
                                    onnx[(size_t(g * k.Mg + m) * oh + iy + ky) * ow + ix + kx] +=
                                        double(x[(size_t(g * icpg + i) * k.ih + iy) * k.iw + ix]) *
                                        double(W[((size_t(g * icpg + i) * k.Mg + m) * k.kh + ky) * k.kw + kx]);

        std::vector<double> gotNchw(got.size()), refWant(refNchw.begin(), refNchw.end());
        for (int o = 0; o < M; ++o)
            for (int q = 0; q < oh * ow; ++q) gotNchw[size_t(o) * oh * ow + q] = got[size_t(q) * M + o];
        test::CompareContext context;
        context.shape = {1, M, oh, ow};
        context.layout = "NCHW";
        const test::Tolerance tol = test::Tolerance::Relative(1e-5, 1e-5 * icpg * taps);
        EXPECT_TRUE(test::ValuesMatch(gotNchw, refWant, tol, context));
        EXPECT_TRUE(test::ValuesMatch(gotNchw, onnx, tol, context));
    }
}

// Refused with nothing created: channels that are not multiples of the
// groups, PReLU without slopes, a slope count that is neither 1 nor outC.
// A refused Create also drops what an earlier Create built.
TEST(ArmCNNConv2DTransNSC, RefusalsLeaveNothingCreated) {
    const std::vector<float> w(1000, 0.25f), bias(16, 0.0f), slopes(16, 0.5f);
    const struct {
        const char* name;
        int inC, outC, groups, kind, slopeCount;
    } cases[] = {
        {"inputC 5, groups 2", 5, 4, 2, 0, 0},     {"outputC 5, groups 2", 4, 5, 2, 0, 0},
        {"groups 0", 4, 4, 0, 0, 0},               {"PReLU without slopes", 4, 6, 1, 9, 0},
        {"depthwise PReLU without", 4, 4, 4, 9, 0}, {"3 slopes for outC 6", 4, 6, 2, 9, 3},
        {"2 slopes, depthwise 4", 4, 4, 4, 9, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
        uarm::ArmCNNConv2DTrans<float, 1> conv;
        ASSERT_TRUE(conv.Create(ctx.creation, 1, 3, 3, 4, 5, 5, 6, 3, 3, 0, 0, 0, 0, 1, 1, 1, 1, 2, w.data(), true,
                                bias.data(), 0, 0.0f, 0.0f, 0, nullptr, 1));
        EXPECT_FALSE(conv.Create(ctx.creation, 1, 3, 3, c.inC, 5, 5, c.outC, 3, 3, 0, 0, 0, 0, 1, 1, 1, 1, c.groups,
                                 w.data(), true, bias.data(), c.kind, 0.0f, 0.0f, c.slopeCount,
                                 c.slopeCount > 0 ? slopes.data() : nullptr, 1));
        EXPECT_FALSE(conv.IsCreated());
    }
}

// The explicit GEMM returns its column buffer on every run: the scratch
// allocator serves the same address again, run after run.
TEST(ArmCNNConv2DTransNSC, RepeatedRunsGiveTheSameResult) {
    const TransCase c{"repeat", 1, 3, 4, 3, 5, 2, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, true, 10, 0};
    const std::vector<float> src = Random(size_t(c.ih) * c.iw * c.InC(), 11, -2.0f, 2.0f);
    const std::vector<float> w = Random(size_t(c.kh) * c.kw * c.icpg * c.OutC(), 12, -1.0f, 1.0f);
    const std::vector<float> bias = Random(size_t(c.OutC()), 13, -1.0f, 1.0f);
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    uarm::ArmCNNConv2DTrans<float, 1> conv;
    ASSERT_TRUE(conv.Create(ctx.creation, c.N, c.ih, c.iw, c.InC(), c.OutH(), c.OutW(), c.OutC(), c.kh, c.kw, c.padT,
                            c.padB, c.padL, c.padR, c.sh, c.sw, c.dh, c.dw, c.groups, w.data(), true, bias.data(),
                            c.kind, 0.0f, 0.0f, 0, nullptr, 1));
    std::vector<float> first(size_t(c.OutH()) * c.OutW() * c.OutC()), again(first.size());
    ASSERT_TRUE(conv.Execute(ctx.execution, c.N, c.ih, c.iw, c.OutH(), c.OutW(), c.padT, c.padB, c.padL, c.padR,
                             src.data(), first.data()));
    for (int run = 0; run < 3; ++run) {
        ASSERT_TRUE(conv.Execute(ctx.execution, c.N, c.ih, c.iw, c.OutH(), c.OutW(), c.padT, c.padB, c.padL, c.padR,
                                 src.data(), again.data()));
        for (size_t i = 0; i < first.size(); ++i) ASSERT_TRUE(test::SameBits(again[i], first[i])) << i;
    }
}

TEST(ArmCNNConv2DTransNSCDeathTest, ExecuteOnEmptyFrontEnd) {
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    float v = 0.0f;
    KV_EXPECT_CHECK_FAILURE(TransNSC().Execute(ctx.execution, 1, 1, 1, 1, 1, 0, 0, 0, 0, &v, &v), "mPtr != nullptr");
}

} // namespace arm_cnn_conv2d_trans_nsc_test
} // namespace kova
