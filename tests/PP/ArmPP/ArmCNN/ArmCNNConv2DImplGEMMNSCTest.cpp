// The channel-last fp32 implicit-GEMM convolution through Initialize and
// Execute, and its macro and micro kernels called directly. Every output is
// compared bit for bit with a scalar std::fma chain (the bias, then ky, kx and
// the input channel ascending over the taps inside the input, then the
// activation), whichever path computed it (in-place 8-pixel groups, border
// groups, single pixels), and with RefCnnConv2D<2, float> on the same data
// within the fp32 tolerance; outputs outside what a call owns must keep their
// sentinel.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Conv2DNSCTester.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DImplGEMMKernel.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Conv2DImplGEMM.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace arm_cnn_conv2d_impl_gemm_nsc_test {

using test::ConvNSCGeometry;
using test::SameBits;
using uarm::fp32::ImplArmCNNConv2D_ImplGEMM_NSC;

constexpr float kSentinel = -777.0f;

// A NaN matches any NaN (payloads are not specified), everything else bit
// for bit.
bool SameValue(float got, float want) {
    return SameBits(got, want) || (std::isnan(got) && std::isnan(want));
}

struct ActivationCase {
    int kind = 0;
    float alpha = 0.0f, beta = 0.0f;
};

// The scalar model of output (n, y, x, o) before the activation.
float ModelSum(const ConvNSCGeometry& s, const std::vector<float>& src, const std::vector<float>& w,
               const std::vector<float>& bias, int n, int y, int x, int o) {
    const int ic = s.icpg, oc = s.ocpg;
    float acc = bias[o];
    for (int ky = 0; ky < s.kh; ++ky) {
        const int iy = y * s.sh - s.padT + ky * s.dh;
        if (iy < 0 || iy >= s.ih) continue;
        for (int kx = 0; kx < s.kw; ++kx) {
            const int ix = x * s.sw - s.padL + kx * s.dw;
            if (ix < 0 || ix >= s.iw) continue;
            const float* in = &src[((size_t(n) * s.ih + iy) * s.iw + ix) * ic];
            for (int c = 0; c < ic; ++c) acc = std::fma(in[c], w[((size_t(ky) * s.kw + kx) * ic + c) * oc + o], acc);
        }
    }
    return acc;
}

float ModelActivate(float v, const ActivationCase& a, const std::vector<float>& slopes, int o) {
    switch (a.kind) {
    case 10:
        if (std::isnan(v)) return v;
        return v > 0.0f ? v : 0.0f;
    case 11: return v >= 0.0f ? (a.beta < v ? a.beta : v) : v * a.alpha;
    case 9: return v >= 0.0f ? v : v * (slopes.size() == 1 ? slopes[0] : slopes[o]);
    default: return v;
    }
}

struct RunResult {
    bool initialized = false;
    std::vector<float> output;
    int threads = 0, ohBlock = 0, owBlock = 0, ocBlock = 0;
};

using EditFn = std::function<void(std::vector<float>& src, std::vector<float>& weights, std::vector<float>& bias,
                                  std::vector<float>& slopes)>;

// One case: the implementation is planned for the geometry's sizes and run
// on them (or on RunInput's), every output checked against the model and
// the reference.
class ImplGEMMTester : public test::ArmPPTester<ImplGEMMTester> {
public:
    explicit ImplGEMMTester(const ConvNSCGeometry& geometry) : mGeo(geometry) {}

    ImplGEMMTester& RunInput(int N, int ih, int iw, int padT, int padB, int padL, int padR) {
        mRun = mGeo;
        mRun.N = N;
        mRun.ih = ih;
        mRun.iw = iw;
        mRun.padT = padT;
        mRun.padB = padB;
        mRun.padL = padL;
        mRun.padR = padR;
        mHasRun = true;
        return *this;
    }
    ImplGEMMTester& Bias(bool hasBias) {
        mHasBias = hasBias;
        return *this;
    }
    ImplGEMMTester& Activation(int kind, float alpha = 0.0f, float beta = 0.0f) {
        mAct = {kind, alpha, beta};
        return *this;
    }
    // PReLU slopes: none, one shared, or one per output channel, in (0, 1).
    ImplGEMMTester& Slopes(int count) {
        mSlopeCount = count;
        return *this;
    }
    // First- and second-level cache budgets in bytes (0: the default's).
    ImplGEMMTester& Budgets(uint64_t l1, uint64_t l2) {
        mL1 = l1;
        mL2 = l2;
        return *this;
    }
    ImplGEMMTester& Edit(EditFn edit) {
        mEdit = std::move(edit);
        return *this;
    }
    ImplGEMMTester& ExpectInitialize(bool ok) {
        mExpectInitialize = ok;
        return *this;
    }

    RunResult Test() const {
        const ConvNSCGeometry& run = mHasRun ? mRun : mGeo;
        const int ic = run.icpg, oc = run.ocpg, K = run.kh * run.kw * ic;
        std::ostringstream what;
        what << "implicit GEMM NSC, N " << run.N << ", " << run.ih << "x" << run.iw << "x" << ic << " -> " << oc
             << ", kernel " << run.kh << "x" << run.kw << ", stride " << run.sh << "x" << run.sw << ", dilation "
             << run.dh << "x" << run.dw << ", pads " << run.padT << "," << run.padB << "," << run.padL << ","
             << run.padR << ", kind " << mAct.kind;
        if (mL1 || mL2) what << ", budgets " << mL1 << "/" << mL2;
        if (mHasRun) what << " (planned for " << mGeo.N << "x" << mGeo.ih << "x" << mGeo.iw << ")";
        SCOPED_TRACE(CaseName(what.str()));
        RunResult result;

        std::mt19937 rng = Rng();
        std::vector<float> src = RandomValues<float>(size_t(run.N) * run.ih * run.iw * ic, rng);
        std::vector<float> weights = RandomValues<float>(size_t(K) * oc, rng);
        std::vector<float> bias = mHasBias ? RandomValues<float>(size_t(oc), rng) : std::vector<float>(oc, 0.0f);
        std::vector<float> slopes(size_t(std::max(mSlopeCount, 0)));
        kova::test::UniformFloat slope(0.05f, 0.95f);
        for (float& v : slopes) v = slope(rng);
        if (mEdit) mEdit(src, weights, bias, slopes);

        // The caller's buffers, overwritten and freed once Initialize returned.
        auto callerWeights = std::make_unique<std::vector<float>>(weights);
        auto callerBias = std::make_unique<std::vector<float>>(bias);
        auto callerSlopes = std::make_unique<std::vector<float>>(slopes);
        ImplArmCNNConv2D_ImplGEMM_NSC impl;
        test::FillBaseFields(impl, ic, oc, run.Filter(), 1, callerWeights->data(),
                             mHasBias ? callerBias->data() : nullptr, {mAct.kind, mAct.alpha, mAct.beta}, mSlopeCount,
                             callerSlopes->data());
        test::ArmPPContexts contexts = Contexts();
        if (mL1) contexts.creation.mDeviceConfig.mL1CacheBudget = mL1;
        if (mL2) contexts.creation.mDeviceConfig.mL2CacheBudget = mL2;
        result.initialized = impl.Initialize(contexts.creation, mGeo.N, mGeo.ih, mGeo.iw, mGeo.OutH(), mGeo.OutW(),
                                             mGeo.padT, mGeo.padB, mGeo.padL, mGeo.padR);
        EXPECT_EQ(result.initialized, mExpectInitialize);
        result.threads = impl.GetThreadCount();
        result.ohBlock = impl.GetOhBlock();
        result.owBlock = impl.GetOwBlock();
        result.ocBlock = impl.GetOcBlock();
        for (auto* v : {callerWeights.get(), callerBias.get(), callerSlopes.get()})
            for (float& x : *v) x = std::nanf("");
        callerWeights.reset();
        callerBias.reset();
        callerSlopes.reset();
        if (!result.initialized) return result;

        const int oh = run.OutH(), ow = run.OutW();
        const size_t outCount = size_t(run.N) * oh * ow * oc;
        test::GuardedBuffer<float> got(outCount, kSentinel);
        EXPECT_TRUE(impl.Execute(contexts.execution, run.N, run.ih, run.iw, oh, ow, run.padT, run.padB, run.padL,
                                 run.padR, src.data(), got.data()));
        EXPECT_TRUE(got.GuardsIntact("output"));
        result.output = got.values();
        if (outCount == 0) return result; // the reference refuses empty tensors

        int mismatches = 0;
        std::vector<float> model(outCount);
        for (int n = 0; n < run.N; ++n)
            for (int y = 0; y < oh; ++y)
                for (int x = 0; x < ow; ++x)
                    for (int o = 0; o < oc; ++o) {
                        const size_t i = ((size_t(n) * oh + y) * ow + x) * oc + o;
                        model[i] = ModelActivate(ModelSum(run, src, weights, bias, n, y, x, o), mAct, slopes, o);
                        if (!SameValue(result.output[i], model[i]) && mismatches++ < 5)
                            ADD_FAILURE() << "output (n " << n << ", y " << y << ", x " << x << ", oc " << o
                                          << "): want " << model[i] << ", got " << result.output[i];
                    }
        EXPECT_EQ(mismatches, 0) << "outputs differing from the scalar chain";

        // The reference sums in an order of its own: finite results within
        // the fp32 tolerance for K terms.
        const std::vector<float> reference = test::ReferenceConvNSC(run, src, weights, bias);
        std::vector<double> gotFinite, wantFinite;
        for (size_t i = 0; i < outCount; ++i) {
            const float want = ModelActivate(reference[i], mAct, slopes, int(i % size_t(oc)));
            if (!std::isfinite(want) || !std::isfinite(result.output[i])) continue;
            gotFinite.push_back(result.output[i]);
            wantFinite.push_back(want);
        }
        EXPECT_TRUE(test::ValuesMatch(
            gotFinite, wantFinite, CaseTolerance(std::max(K, 1)),
            test::CompareContext{{run.N, oh, ow, oc}, "NSC", StorageDataKindFloat32, "against RefCnnConv2D"}));
        return result;
    }

private:
    ConvNSCGeometry mGeo, mRun;
    bool mHasRun = false;
    bool mHasBias = true;
    ActivationCase mAct;
    int mSlopeCount = 0;
    uint64_t mL1 = 0, mL2 = 0;
    bool mExpectInitialize = true;
    EditFn mEdit;
};

struct Case {
    const char* name;
    int N, ih, iw, ic, oc;
    int kh, kw, sh, sw, dh, dw;
    int padT, padB, padL, padR;

    ConvNSCGeometry Geometry() const {
        ConvNSCGeometry g;
        g.N = N, g.ih = ih, g.iw = iw, g.icpg = ic, g.ocpg = oc;
        g.kh = kh, g.kw = kw, g.sh = sh, g.sw = sw, g.dh = dh, g.dw = dw;
        g.padT = padT, g.padB = padB, g.padL = padL, g.padR = padR;
        return g;
    }
};

ImplGEMMTester TesterOf(const Case& c) {
    return ImplGEMMTester(c.Geometry());
}

// The kernel paths. Columns: 8-pixel groups inside the input horizontally
// (in place), at a border (8 x 8 micro kernel), and the last ow mod 8 pixels
// of each row block (1 x 8 kernels, interior or border; all pixels when
// ow < 8); channels in chunks of 8 with 1 to 7 left over; runs of 4, 2 and 1
// input floats; dilation 2 (one run per tap); kernel rows and whole windows
// outside the input; strided unpadded 1x1 kernels through the gathered panel
// (8-pixel tiles across output rows, single pixels at a block's end).
// Each case also runs with tiny cache budgets, which cut it into blocks of 8
// columns, 1 row and 8 channels (gathered: chunks of a few rows, blocks of 8
// pixels).
TEST(ArmCNNConv2DImplGEMMNSC, PathsMatchScalarChainAndReference) {
    // clang-format off
    const Case cases[] = {
        // name                                    N  ih  iw  ic  oc kh kw sh sw dh dw  T  B  L  R
        {"interior groups only (ow 16, no pads)",  1,  5, 18,  8, 16, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0},
        {"border groups only (ow 16, pads 1)",     1,  6, 16,  8,  8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"border, interior, 5 single pixels",      1,  5, 29,  5, 13, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"ow 6: single pixels only, oc 8 + 7",     2,  4,  6,  7, 15, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"ow 1",                                   1,  3,  1,  4,  5, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"ic 3: runs 4 4 1, channels one by one",  1,  7, 20,  3, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"ic 5: runs 4 4 4 2 1",                   1,  6, 19,  5,  8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"ic 6: runs 4 4 4 4 2",                   1,  6, 21,  6, 21, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"ic 1, 5x5",                              1,  9, 22,  1,  9, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2},
        {"dw 2: a run per tap (ic 7: 4 2 1)",      1,  9, 27,  7, 16, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2},
        {"dh 2, dw 1",                             1, 10, 20,  4,  8, 3, 3, 1, 1, 2, 1, 2, 2, 1, 1},
        {"dw 3, sw 2",                             1,  8, 40,  4, 12, 2, 3, 1, 2, 1, 3, 0, 1, 3, 3},
        {"stem 7x7 s2 (ic 3)",                     1, 21, 40,  3, 16, 7, 7, 2, 2, 1, 1, 3, 3, 3, 3},
        {"sw 3, kw 2",                             1,  5, 50,  4,  8, 1, 2, 1, 3, 1, 1, 0, 0, 1, 1},
        {"1x1",                                    1,  4, 19, 12, 24, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
        {"1x5 and wide left pad",                  1,  3, 17,  4, 16, 1, 5, 1, 1, 1, 1, 0, 0, 9, 2},
        {"kernel rows outside (pads 4 above)",     1,  3, 10,  4,  8, 3, 3, 1, 1, 1, 1, 4, 4, 1, 1},
        {"windows wholly in the padding",          1,  2,  3,  4, 11, 3, 3, 1, 1, 1, 1, 5, 5, 10, 10},
        {"oc 72: chunks past 64",                  2,  5, 13,  9, 72, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"oc 14: a chunk of 6 (4 then 2)",         1,  5, 19,  6, 14, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"oc 10: a chunk of 2",                    1,  4, 18,  5, 10, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"dh 3: rows inside from mid-kernel",      1,  9, 20,  4,  8, 3, 3, 1, 1, 3, 1, 4, 4, 1, 1},
        {"iw 6, ow 8: taps cut on both sides",     1,  4,  6,  5,  8, 3, 3, 1, 1, 1, 1, 1, 1, 2, 2},
        {"1x1 s2 gathered: 8-pixel tiles span rows", 2, 15, 13, 11, 19, 1, 1, 2, 2, 1, 1, 0, 0, 0, 0},
        {"1x1 s3 gathered: ow 6, oc 5",            2, 11, 17, 10,  5, 1, 1, 3, 3, 1, 1, 0, 0, 0, 0},
        {"1x1 sh 2, sw 1 gathered",                1,  9, 10,  9,  9, 1, 1, 2, 1, 1, 1, 0, 0, 0, 0},
        {"1x1 s2 dw 2 gathered (dilation unread)", 1,  7,  9, 13, 12, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0},
        {"1x1 s2 padded: the tap kernels",         1,  9, 11, 11, 12, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int kind : {0, 10})
            for (int threads : {1, 2}) TesterOf(c).Activation(kind).Threads(threads).Test();
        const RunResult tiny = TesterOf(c).Budgets(1024, 2048).Threads(2).Test();
        EXPECT_EQ(tiny.ohBlock, 1);
        EXPECT_EQ(tiny.owBlock, 8);
        EXPECT_EQ(tiny.ocBlock, 8);
    }
}

// A macro kernel called on one block: exactly the block's pixels and
// channels are written (5 = 4 + 1 and 7 = 4 + 2 + 1 channels of a chunk),
// every other output keeps its sentinel.
TEST(ArmCNNConv2DImplGEMMNSC, MacroKernelWritesExactlyItsBlock) {
    const Case c{"", 2, 7, 19, 5, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    const ConvNSCGeometry s = c.Geometry();
    const int oh = s.OutH(), ow = s.OutW(), oc = s.ocpg, K = s.kh * s.kw * s.icpg;
    std::mt19937 rng(5);
    kova::test::UniformFloat value(-1.0f, 1.0f);
    std::vector<float> src(size_t(s.N) * s.ih * s.iw * s.icpg), w(size_t(K) * oc), bias(static_cast<size_t>(oc));
    for (auto* v : {&src, &w, &bias})
        for (float& x : *v) x = value(rng);
    ImplArmCNNConv2D_ImplGEMM_NSC impl;
    test::FillBaseFields(impl, s.icpg, oc, s.Filter(), 1, w.data(), bias.data(), {10, 0.f, 0.f}, 0, nullptr);
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    ASSERT_TRUE(impl.Initialize(contexts.creation, s.N, s.ih, s.iw, oh, ow, 1, 1, 1, 1));
    const auto kernel = impl.GetMacroKernel();
    ASSERT_TRUE(kernel != nullptr);
    struct Block {
        int n, oy0, oy1, ox0, ox1, oc0, oc1;
    };
    // Columns [0, 11): a border group, then 3 interior single pixels;
    // [8, 19): an interior group, then 3 single pixels, the last at the right
    // border; [0, 19) both groups and the single pixels, a whole chunk.
    const Block blocks[] = {{1, 1, 4, 0, 11, 8, 13}, {0, 0, 2, 8, 19, 0, 7}, {1, 5, 7, 0, 19, 8, 16}};
    for (const Block& b : blocks) {
        SCOPED_TRACE(::testing::Message() << "block n " << b.n << ", rows " << b.oy0 << "-" << b.oy1 << ", columns "
                                          << b.ox0 << "-" << b.ox1 << ", channels " << b.oc0 << "-" << b.oc1);
        test::GuardedBuffer<float> dst(size_t(s.N) * oh * ow * oc, kSentinel);
        (impl.*kernel)(s.ih, s.iw, oh, ow, s.padT, s.padL, src.data(), dst.data(), b.n, b.oy0, b.oy1, b.ox0, b.ox1,
                       b.oc0, b.oc1);
        EXPECT_TRUE(dst.GuardsIntact("output"));
        int bad = 0;
        for (int n = 0; n < s.N; ++n)
            for (int y = 0; y < oh; ++y)
                for (int x = 0; x < ow; ++x)
                    for (int o = 0; o < oc; ++o) {
                        const bool inside =
                            n == b.n && y >= b.oy0 && y < b.oy1 && x >= b.ox0 && x < b.ox1 && o >= b.oc0 && o < b.oc1;
                        const float want =
                            inside ? ModelActivate(ModelSum(s, src, w, bias, n, y, x, o), {10, 0.f, 0.f}, {}, o)
                                   : kSentinel;
                        const float got = dst[((size_t(n) * oh + y) * ow + x) * oc + o];
                        if (!SameBits(got, want) && bad++ < 5)
                            ADD_FAILURE() << "(n " << n << ", y " << y << ", x " << x << ", oc " << o << "): want "
                                          << want << ", got " << got;
                    }
    }
}

// An output whose every kernel row lies outside the input is its bias after
// the activation; without a bias, the activation of +0.
TEST(ArmCNNConv2DImplGEMMNSC, RowsWhollyOutsideGiveTheActivatedBias) {
    const Case c{"", 1, 3, 12, 4, 11, 3, 3, 1, 1, 1, 1, 4, 4, 1, 1};
    const ConvNSCGeometry s = c.Geometry();
    const int ow = s.OutW(), oc = s.ocpg;
    std::vector<float> bias;
    const auto r = TesterOf(c)
                       .Activation(11, 0.5f, 0.25f)
                       .Edit([&bias](std::vector<float>&, std::vector<float>&, std::vector<float>& b,
                                     std::vector<float>&) { bias = b; })
                       .Test();
    for (int y : {0, 1, s.OutH() - 2, s.OutH() - 1})
        for (int x = 0; x < ow; ++x)
            for (int o = 0; o < oc; ++o) {
                const float b = bias[o];
                const float want = b >= 0.0f ? std::min(b, 0.25f) : b * 0.5f;
                EXPECT_TRUE(SameBits(r.output[(size_t(y) * ow + x) * oc + o], want)) << y << " " << x << " " << o;
            }
    const auto none = TesterOf(c).Bias(false).Activation(10).Test();
    for (int x = 0; x < ow; ++x)
        for (int o = 0; o < oc; ++o) EXPECT_TRUE(SameBits(none.output[size_t(x) * oc + o], 0.0f));
}

// The fused activations on every path (groups in place and at a border,
// single pixels, a chunk of 5 channels).
const Case kActivationShapes[] = {
    {"3x3, ow 13", 1, 6, 13, 6, 13, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
    {"dw 2, ow 19", 1, 7, 23, 5, 13, 3, 3, 1, 1, 1, 2, 1, 1, 1, 1},
    {"1x1 s2 gathered, ow 7", 1, 13, 13, 9, 13, 1, 1, 2, 2, 1, 1, 0, 0, 0, 0},
};

TEST(ArmCNNConv2DImplGEMMNSC, FusedActivations) {
    for (const Case& c : kActivationShapes) {
        SCOPED_TRACE(c.name);
        TesterOf(c).Range(-2.f, 2.f).Activation(0).Test();
        TesterOf(c).Range(-2.f, 2.f).Activation(10).Test();
        TesterOf(c).Range(-2.f, 2.f).Activation(11, 0.1f, 0.5f).Test();
        TesterOf(c).Range(-2.f, 2.f).Activation(9).Slopes(1).Test();
        TesterOf(c).Range(-2.f, 2.f).Activation(9).Slopes(c.oc).Test();
    }
}

// ReLUN with alpha 0 and beta 6 clamps to [0, 6]: large sums reach both ends.
TEST(ArmCNNConv2DImplGEMMNSC, ReLUNClampsToZeroAndSix) {
    for (const Case& c : kActivationShapes) {
        SCOPED_TRACE(c.name);
        const auto r = TesterOf(c).Range(-3.f, 3.f).Activation(11, 0.0f, 6.0f).Test();
        int zeros = 0, sixes = 0;
        for (float v : r.output) {
            EXPECT_TRUE(v >= 0.0f && v <= 6.0f) << v;
            zeros += v == 0.0f;
            sixes += v == 6.0f;
        }
        EXPECT_GT(zeros, 0);
        EXPECT_GT(sixes, 0);
    }
}

// PReLU with one slope: every negative output is that slope times the sum;
// with a slope per channel, channel o uses slope o (the model pins both, the
// slopes here differ by channel so a mix-up shows).
TEST(ArmCNNConv2DImplGEMMNSC, PReLUSlopesSharedOrPerChannel) {
    const Case c = kActivationShapes[0];
    const auto shared = TesterOf(c).Range(-2.f, 1.f).Activation(9).Slopes(1).Test();
    const auto perChannel = TesterOf(c).Range(-2.f, 1.f).Activation(9).Slopes(c.oc).Test();
    size_t differing = 0;
    for (size_t i = 0; i < shared.output.size(); ++i)
        differing += shared.output[i] < 0.0f && !SameBits(shared.output[i], perChannel.output[i]);
    EXPECT_GT(differing, 0u);
}

// ReLU keeps a NaN; a NaN input reaches every output whose window covers it
// (on all three paths), and no other.
TEST(ArmCNNConv2DImplGEMMNSC, ReLUKeepsNaN) {
    const Case c{"", 1, 4, 21, 4, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    const ConvNSCGeometry s = c.Geometry();
    // Input columns 1 (border group), 12 (interior group), 19 (single pixels).
    const auto r =
        TesterOf(c)
            .Activation(10)
            .Edit([](std::vector<float>& src, std::vector<float>&, std::vector<float>&, std::vector<float>&) {
                for (int x : {1, 12, 19}) src[(size_t(2) * 21 + x) * 4 + 3] = std::nanf("");
            })
            .Test();
    for (int y = 0; y < s.OutH(); ++y)
        for (int x = 0; x < s.OutW(); ++x) {
            const bool covers = y >= 1 && y <= 3 && (std::abs(x - 1) <= 1 || std::abs(x - 12) <= 1 || x >= 18);
            for (int o = 0; o < 8; ++o)
                EXPECT_EQ(std::isnan(r.output[(size_t(y) * s.OutW() + x) * 8 + o]), covers)
                    << "y " << y << ", x " << x << ", oc " << o;
        }
}

// Kinds the kernels do not fuse are refused after everything else was
// computed; the front end's second Initialize with kind 0 recomputes it all
// and runs.
TEST(ArmCNNConv2DImplGEMMNSC, UnfusedKindRefusedThenKindZeroRuns) {
    const Case c{"", 1, 6, 13, 6, 13, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    for (int kind : {1, 8, 12, 13, 45}) TesterOf(c).Activation(kind).ExpectInitialize(false).Test();

    const ConvNSCGeometry s = c.Geometry();
    const int K = s.kh * s.kw * s.icpg, oc = s.ocpg;
    std::mt19937 rng(9);
    kova::test::UniformFloat value(-1.0f, 1.0f);
    std::vector<float> src(size_t(s.ih) * s.iw * s.icpg), w(size_t(K) * oc), bias(static_cast<size_t>(oc));
    for (auto* v : {&src, &w, &bias})
        for (float& x : *v) x = value(rng);
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    ImplArmCNNConv2D_ImplGEMM_NSC refused, fresh;
    test::FillBaseFields(refused, s.icpg, oc, s.Filter(), 1, w.data(), bias.data(), {12, 0.f, 0.f}, 0, nullptr);
    test::FillBaseFields(fresh, s.icpg, oc, s.Filter(), 1, w.data(), bias.data(), {0, 0.f, 0.f}, 0, nullptr);
    ASSERT_TRUE(fresh.Initialize(contexts.creation, 1, s.ih, s.iw, s.OutH(), s.OutW(), 1, 1, 1, 1));
    ASSERT_FALSE(refused.Initialize(contexts.creation, 1, s.ih, s.iw, s.OutH(), s.OutW(), 1, 1, 1, 1));
    // Packed before the refusal.
    EXPECT_EQ(refused.GetPackedWeights().size(), fresh.GetPackedWeights().size());
    EXPECT_TRUE(std::equal(refused.GetPackedWeights().begin(), refused.GetPackedWeights().end(),
                           fresh.GetPackedWeights().begin(), SameBits));
    EXPECT_TRUE(refused.GetMacroKernel() == nullptr);

    // The second call, with other weights: everything follows them.
    std::vector<float> w2(w.size()), bias2(bias.size());
    for (auto* v : {&w2, &bias2})
        for (float& x : *v) x = value(rng);
    refused.mpWeights = w2.data();
    refused.mpBias = bias2.data();
    refused.mActivationKind = 0;
    ASSERT_TRUE(refused.Initialize(contexts.creation, 1, s.ih, s.iw, s.OutH(), s.OutW(), 1, 1, 1, 1));
    const size_t outCount = size_t(s.OutH()) * s.OutW() * oc;
    test::GuardedBuffer<float> dst(outCount, kSentinel);
    ASSERT_TRUE(
        refused.Execute(contexts.execution, 1, s.ih, s.iw, s.OutH(), s.OutW(), 1, 1, 1, 1, src.data(), dst.data()));
    for (int y = 0; y < s.OutH(); ++y)
        for (int x = 0; x < s.OutW(); ++x)
            for (int o = 0; o < oc; ++o)
                ASSERT_TRUE(SameBits(dst[(size_t(y) * s.OutW() + x) * oc + o], ModelSum(s, src, w2, bias2, 0, y, x, o)))
                    << y << " " << x << " " << o;
}

// PReLU without a slope is refused: the kernels would read the empty slope
// table.
TEST(ArmCNNConv2DImplGEMMNSC, PReLUWithoutSlopeRefused) {
    const Case c{"", 1, 5, 9, 4, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    TesterOf(c).Activation(9).Slopes(0).ExpectInitialize(false).Test();
}

// Execute on other sizes than Initialize planned for: the convolution of the
// new sizes with the old blocking; a batch, height or width of 0 writes
// nothing.
TEST(ArmCNNConv2DImplGEMMNSC, ExecuteSizesOtherThanPlanned) {
    struct RunCase {
        Case plan;
        int N, ih, iw, padT, padB, padL, padR;
    };
    const RunCase cases[] = {
        {{"3x3, larger run", 1, 12, 12, 6, 13, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 2, 17, 29, 0, 2, 1, 0},
        {{"3x3, smaller run", 1, 30, 30, 6, 13, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 1, 5, 7, 1, 0, 0, 1},
        {{"5x5 s2", 1, 9, 9, 3, 8, 5, 5, 2, 2, 1, 1, 2, 2, 2, 2}, 1, 20, 31, 1, 1, 3, 0},
        {{"planned for 0 columns", 1, 4, 2, 4, 8, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0}, 1, 6, 11, 1, 1, 1, 1},
        // Gathered plans: a wider run (panel rows from the run's width), and
        // runs with padding, which take the tap kernels.
        {{"1x1 s2 gathered, wider run", 1, 9, 9, 6, 13, 1, 1, 2, 2, 1, 1, 0, 0, 0, 0}, 2, 13, 41, 0, 0, 0, 0},
        {{"1x1 s2 gathered, padded run", 1, 9, 9, 6, 13, 1, 1, 2, 2, 1, 1, 0, 0, 0, 0}, 1, 10, 12, 1, 0, 0, 1},
        {{"1x1 s3 gathered, padded run", 1, 9, 9, 6, 13, 1, 1, 3, 3, 1, 1, 0, 0, 0, 0}, 2, 7, 8, 0, 1, 1, 0},
    };
    for (const RunCase& rc : cases) {
        SCOPED_TRACE(rc.plan.name);
        for (int threads : {1, 2}) {
            const auto planned = TesterOf(rc.plan).Threads(threads).Budgets(8192, 32768).Test();
            const auto run = TesterOf(rc.plan)
                                 .Threads(threads)
                                 .Budgets(8192, 32768)
                                 .RunInput(rc.N, rc.ih, rc.iw, rc.padT, rc.padB, rc.padL, rc.padR)
                                 .Test();
            EXPECT_EQ(run.threads, planned.threads);
            EXPECT_EQ(run.ohBlock, planned.ohBlock);
            EXPECT_EQ(run.owBlock, planned.owBlock);
            EXPECT_EQ(run.ocBlock, planned.ocBlock);
        }
    }
    // A batch, height or width of 0: nothing written into a buffer of the
    // planned size.
    const Case plan{"", 1, 8, 8, 4, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    const ConvNSCGeometry s = plan.Geometry();
    std::vector<float> w(size_t(9) * 4 * 8, 0.5f), src(size_t(8) * 8 * 4, 1.0f);
    for (int threads : {1, 2}) {
        ImplArmCNNConv2D_ImplGEMM_NSC impl;
        test::FillBaseFields(impl, 4, 8, s.Filter(), 1, w.data(), nullptr, {0, 0.f, 0.f}, 0, nullptr);
        test::ArmPPContexts contexts(threads, uarm::CPUFeatureNeon);
        ASSERT_TRUE(impl.Initialize(contexts.creation, 1, 8, 8, 8, 8, 1, 1, 1, 1));
        const struct { int N, oh, ow; } empties[] = {{0, 8, 8}, {1, 0, 8}, {1, 8, 0}};
        for (const auto& e : empties) {
            test::GuardedBuffer<float> dst(size_t(8) * 8 * 8, kSentinel);
            EXPECT_TRUE(impl.Execute(contexts.execution, e.N, 8, 8, e.oh, e.ow, 1, 1, 1, 1, src.data(), dst.data()));
            EXPECT_TRUE(dst.GuardsIntact("output"));
            for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst[i], kSentinel) << e.N << " " << e.oh << " " << e.ow;
        }
    }
}

// Initialize plans the gathered panel for strided unpadded 1x1 kernels
// only; a gathered run whose panel cannot be had from the scratch allocator
// returns false and writes nothing, and runs again once the scratch is back.
TEST(ArmCNNConv2DImplGEMMNSC, StridedPointwiseRunsGathered) {
    struct PlanCase {
        const char* name;
        int k, s, pad;
        bool gathered;
    };
    const PlanCase plans[] = {{"1x1 s2", 1, 2, 0, true},
                              {"1x1 s1", 1, 1, 0, false},
                              {"1x1 s2 padded", 1, 2, 1, false},
                              {"3x3 s2", 3, 2, 0, false}};
    std::vector<float> w(size_t(9) * 6 * 8, 0.25f);
    for (const PlanCase& p : plans) {
        SCOPED_TRACE(p.name);
        ImplArmCNNConv2D_ImplGEMM_NSC impl;
        test::DwGeometry filter;
        filter.kh = filter.kw = p.k;
        filter.sh = filter.sw = p.s;
        test::FillBaseFields(impl, 6, 8, filter, 1, w.data(), nullptr, {0, 0.f, 0.f}, 0, nullptr);
        test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
        ASSERT_TRUE(impl.Initialize(contexts.creation, 1, 9, 9, 5, 5, p.pad, p.pad, p.pad, p.pad));
        EXPECT_EQ(impl.GetGatheredKernel() != nullptr, p.gathered);
    }

    const Case c{"", 2, 9, 11, 6, 13, 1, 1, 2, 2, 1, 1, 0, 0, 0, 0};
    const ConvNSCGeometry s = c.Geometry();
    const int oh = s.OutH(), ow = s.OutW();
    std::vector<float> weights(size_t(6) * 13, 0.25f), src(size_t(2) * 9 * 11 * 6, 1.0f);
    ImplArmCNNConv2D_ImplGEMM_NSC impl;
    test::FillBaseFields(impl, 6, 13, s.Filter(), 1, weights.data(), nullptr, {0, 0.f, 0.f}, 0, nullptr);
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    ASSERT_TRUE(impl.Initialize(contexts.creation, 2, 9, 11, oh, ow, 0, 0, 0, 0));
    ASSERT_TRUE(impl.GetGatheredKernel() != nullptr);
    test::GuardedBuffer<float> dst(size_t(2) * oh * ow * 13, kSentinel);
    contexts.execution.mWsAllocator.SetLimit(0);
    EXPECT_FALSE(impl.Execute(contexts.execution, 2, 9, 11, oh, ow, 0, 0, 0, 0, src.data(), dst.data()));
    for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst[i], kSentinel) << i;
    contexts.execution.mWsAllocator.SetLimit(uint64_t(1) << 30);
    EXPECT_TRUE(impl.Execute(contexts.execution, 2, 9, 11, oh, ow, 0, 0, 0, 0, src.data(), dst.data()));
    EXPECT_TRUE(dst.GuardsIntact("output"));
    for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst[i], 1.5f) << i; // six inputs of 1 times 0.25
}

// Blocks of the output as Initialize plans them.
struct Plan {
    int threads, ocBlock, owBlock, ohBlock;
    int64_t blocks;
};

Plan PlanFor(int N, int oh, int ow, int ic, int oc, int k, int threads, uint64_t l1, uint64_t l2) {
    std::vector<float> w(size_t(k) * k * ic * oc, 0.5f);
    ImplArmCNNConv2D_ImplGEMM_NSC impl;
    test::DwGeometry filter;
    filter.kh = filter.kw = k;
    test::FillBaseFields(impl, ic, oc, filter, 1, w.data(), nullptr, {0, 0.f, 0.f}, 0, nullptr);
    test::ArmPPContexts contexts(threads, uarm::CPUFeatureNeon);
    contexts.creation.mDeviceConfig.mL1CacheBudget = l1;
    contexts.creation.mDeviceConfig.mL2CacheBudget = l2;
    EXPECT_TRUE(impl.Initialize(contexts.creation, N, oh + k - 1, ow + k - 1, oh, ow, 0, 0, 0, 0));
    std::atomic<int64_t> blocks{0};
    impl.ForeachBlock(N, oh, ow, [&](int, int, int, int, int, int, int) { ++blocks; });
    return {impl.GetThreadCount(), impl.GetOcBlock(), impl.GetOwBlock(), impl.GetOhBlock(), blocks.load()};
}

// The planning against the cache budgets: the worked 56x56 64 -> 64 3x3
// layer on two threads (64 KiB, 512 KiB) and on one (1 MiB); K 2304 where
// nothing fits; tall inputs whose byte counts pass 2^31 (and 2^32) at
// 56 columns; the thread cut of the first row candidate; oc and ow below 8.
TEST(ArmCNNConv2DImplGEMMNSC, BlockingForTheCacheBudgets) {
    const uint64_t KiB = 1024;
    struct BlockCase {
        const char* name;
        int N, oh, ow, ic, oc, k, threads;
        uint64_t l1, l2;
        Plan want;
    };
    const BlockCase cases[] = {
        {"worked example, 2 threads", 1, 56, 56, 64, 64, 3, 2, 64 * KiB, 512 * KiB, {2, 8, 56, 3, 152}},
        {"worked example, 1 thread", 1, 56, 56, 64, 64, 3, 1, 64 * KiB, 1024 * KiB, {1, 8, 56, 7, 64}},
        {"K 2304, nothing fits", 1, 14, 14, 256, 64, 3, 1, 64 * KiB, 128 * KiB, {1, 8, 8, 1, 14 * 2 * 8}},
        {"K 2304, first level only", 1, 14, 14, 256, 64, 3, 1, 64 * KiB, 512 * KiB, {1, 8, 8, 5, 3 * 2 * 8}},
        {"16,194 rows", 1, 16194, 56, 64, 64, 3, 1, 64 * KiB, 1024 * KiB, {1, 8, 56, 7, 2314 * 8}},
        {"40,000 rows", 1, 40000, 56, 64, 64, 3, 1, 64 * KiB, 1024 * KiB, {1, 8, 56, 7, 5715 * 8}},
        {"rows cut for 2 threads", 1, 20, 64, 4, 16, 3, 2, 64 * KiB, 512 * KiB, {2, 16, 64, 10, 2}},
        {"oc 5, ow 5", 2, 9, 5, 8, 5, 3, 1, 64 * KiB, 1024 * KiB, {1, 8, 8, 9, 2}},
        {"too little work for threads", 1, 4, 4, 4, 8, 3, 2, 64 * KiB, 512 * KiB, {1, 8, 8, 4, 1}},
    };
    for (const BlockCase& bc : cases) {
        SCOPED_TRACE(bc.name);
        const Plan p = PlanFor(bc.N, bc.oh, bc.ow, bc.ic, bc.oc, bc.k, bc.threads, bc.l1, bc.l2);
        EXPECT_EQ(p.threads, bc.want.threads);
        EXPECT_EQ(p.ocBlock, bc.want.ocBlock);
        EXPECT_EQ(p.owBlock, bc.want.owBlock);
        EXPECT_EQ(p.ohBlock, bc.want.ohBlock);
        EXPECT_EQ(p.blocks, bc.want.blocks);
    }
}

// The candidate walk, spelled out (first candidate from the top that passes
// its byte test, in 64 bits), against the plan over a grid of shapes and
// budgets.
TEST(ArmCNNConv2DImplGEMMNSC, BlockingIsTheFirstPassingCandidate) {
    const uint64_t KiB = 1024;
    for (uint64_t l1 : {8 * KiB, 64 * KiB})
        for (uint64_t l2 : {64 * KiB, 512 * KiB, 1024 * KiB})
            for (int ic : {1, 16, 64})
                for (int oc : {3, 24, 100})
                    for (int ow : {7, 30, 200})
                        for (int oh : {1, 13, 90})
                            for (int threads : {1, 2}) {
                                const int k = 3;
                                const Plan p = PlanFor(1, oh, ow, ic, oc, k, threads, l1, l2);
                                const int64_t K = int64_t(k) * k * ic;
                                int ocBlock = 8;
                                for (int c = 8 * std::max(1, oc / 8); c >= 8; c -= 8)
                                    if (l1 > uint64_t(4 * ((c + 16) * K + 16 * c))) {
                                        ocBlock = c;
                                        break;
                                    }
                                int owBlock = 8;
                                for (int c = 8 * std::max(1, ow / 8); c >= 8; c -= 8)
                                    if (l2 > uint64_t(4 * (c * K + 2 * ocBlock * K + 2 * ocBlock * c))) {
                                        owBlock = c;
                                        break;
                                    }
                                const int q = (owBlock * p.threads + ow - 1) / ow;
                                const int r0 = p.threads == 1 ? oh : (oh + q - 1) / q;
                                int ohBlock = 1;
                                for (int64_t r = r0; r >= 1; --r)
                                    if (l2 >
                                        uint64_t(4 * (r * owBlock * K + 2 * ocBlock * K + 2 * ocBlock * r * owBlock))) {
                                        ohBlock = int(r);
                                        break;
                                    }
                                ASSERT_EQ(p.ocBlock, ocBlock) << l1 << " " << l2 << " " << ic << " " << oc;
                                ASSERT_EQ(p.owBlock, owBlock) << l2 << " " << ic << " " << oc << " " << ow;
                                ASSERT_EQ(p.ohBlock, ohBlock)
                                    << l2 << " " << ic << " " << oc << " " << ow << " " << oh << " " << p.threads;
                            }
}

// On one thread the blocks come in the order n, rows, columns, channels,
// each once, and together they tile the output.
TEST(ArmCNNConv2DImplGEMMNSC, OneThreadVisitsBlocksInOrder) {
    std::vector<float> w(size_t(9) * 4 * 20, 0.5f);
    ImplArmCNNConv2D_ImplGEMM_NSC impl;
    test::DwGeometry filter;
    filter.kh = filter.kw = 3;
    test::FillBaseFields(impl, 4, 20, filter, 1, w.data(), nullptr, {0, 0.f, 0.f}, 0, nullptr);
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    contexts.creation.mDeviceConfig.mL1CacheBudget = 4096;
    contexts.creation.mDeviceConfig.mL2CacheBudget = 8192;
    ASSERT_TRUE(impl.Initialize(contexts.creation, 2, 7, 21, 5, 19, 0, 0, 0, 0));
    ASSERT_EQ(impl.GetThreadCount(), 1);
    const int N = 2, oh = 5, ow = 19, oc = 20;
    std::vector<std::array<int, 7>> seen;
    impl.ForeachBlock(N, oh, ow, [&](int n, int oy0, int oy1, int ox0, int ox1, int oc0, int oc1) {
        seen.push_back({n, oy0, oy1, ox0, ox1, oc0, oc1});
    });
    std::vector<std::array<int, 7>> want;
    for (int n = 0; n < N; ++n)
        for (int oy0 = 0; oy0 < oh; oy0 += impl.GetOhBlock())
            for (int ox0 = 0; ox0 < ow; ox0 += impl.GetOwBlock())
                for (int oc0 = 0; oc0 < oc; oc0 += impl.GetOcBlock())
                    want.push_back({n, oy0, std::min(oy0 + impl.GetOhBlock(), oh), ox0,
                                    std::min(ox0 + impl.GetOwBlock(), ow), oc0, std::min(oc0 + impl.GetOcBlock(), oc)});
    EXPECT_EQ(seen, want);
    EXPECT_GT(want.size(), size_t(N) * 2 * 2 * 2) << "budgets small enough to cut every dimension";
}

// 1, 2 and 4 threads give the same bits.
class ArmCNNConv2DImplGEMMNSCThreads : public test::ArmPPFourThreadTest {};

TEST_F(ArmCNNConv2DImplGEMMNSCThreads, SameBitsForAnyThreadCount) {
    const Case cases[] = {
        {"3x3, ow 21", 2, 20, 21, 16, 24, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"3x3 dw 2, oc 13", 1, 24, 26, 8, 13, 3, 3, 1, 1, 1, 2, 1, 1, 2, 2},
        {"7x7 s2", 1, 30, 30, 3, 16, 7, 7, 2, 2, 1, 1, 3, 3, 3, 3},
        {"1x1 s2 gathered, oc 45", 2, 33, 35, 40, 45, 1, 1, 2, 2, 1, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Small budgets: many blocks to share out.
        const auto one = TesterOf(c).Activation(10).Threads(1).Budgets(8192, 32768).Test();
        for (int threads : {2, 4}) {
            const auto many = TesterOf(c).Activation(10).Threads(threads).Budgets(8192, 32768).Test();
            EXPECT_GT(many.threads, 1);
            ASSERT_EQ(many.output.size(), one.output.size());
            size_t differing = 0;
            for (size_t i = 0; i < one.output.size(); ++i) differing += !SameBits(one.output[i], many.output[i]);
            EXPECT_EQ(differing, 0u) << threads << " threads";
        }
    }
}

using ArmCNNConv2DImplGEMMNSCDeathTest = ::testing::Test;

TEST(ArmCNNConv2DImplGEMMNSCDeathTest, GroupsOtherThanOne) {
    std::vector<float> w(9 * 4 * 8, 1.0f);
    ImplArmCNNConv2D_ImplGEMM_NSC impl;
    test::FillBaseFields(impl, 2, 4, test::DwGeometry(), 2, w.data(), nullptr, {0, 0.f, 0.f}, 0, nullptr);
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    KV_EXPECT_CHECK_FAILURE(impl.Initialize(contexts.creation, 1, 4, 4, 2, 2, 0, 0, 0, 0), "g == 1");
}

TEST(ArmCNNConv2DImplGEMMNSCDeathTest, SlopeCountOtherThanOneOrOc) {
    const Case c{"", 1, 5, 5, 4, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    KV_EXPECT_CHECK_FAILURE(TesterOf(c).Activation(9).Slopes(3).Test(), "actWeightCount == oc");
}

// A dilation-1 instance called directly with dw 2.
TEST(ArmCNNConv2DImplGEMMNSCDeathTest, DilationOneInstanceWithOtherDilation) {
    using Single = uarm::fp32::ImplArmCNNConv2DKernel_ImplGEMM_NSC_WithNeon<uarm::fp32::kConv2DImplGEMMNSCArch, 1, 8, 0,
                                                                            false, true>;
    std::vector<float> src(5 * 5 * 4, 1.0f), packed(9 * 4 * 8, 1.0f), bias(8, 0.0f), out(8);
    KV_EXPECT_CHECK_FAILURE(Single::Invoke(0, 1, 1, 0, 8, 3, 3, 8, 5, 5, 4, 3, 3, 1, 1, 1, 1, 1, 2, src.data(),
                                           packed.data(), bias.data(), 0.f, 0.f, 0, nullptr, out.data(), 8),
                            "dw == 1 || !dw_1");
}

} // namespace arm_cnn_conv2d_impl_gemm_nsc_test
} // namespace kova
