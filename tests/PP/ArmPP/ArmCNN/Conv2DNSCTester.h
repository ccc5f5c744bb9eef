#pragma once

// Conv2DNSCTester: runs a channel-last fp32 convolution implementation
// (derived from ImplArmCNNConv2D_NSC; the depthwise one so far, the other
// implementations reuse FillBaseFields, the guarded run and the reference
// comparison with a model of their own) on one case and checks every output
// twice:
//  - bit for bit against a scalar std::fma model in the implementation's
//    summation order (DepthwiseModel below for the depthwise convolution);
//  - against the reference convolution RefCnnConv2D<2, float> on the same
//    data, with the activation applied after it, within the fp32 tolerance
//    for kh * kw terms (finite results only).
// The base fields are filled as the front end fills them, from buffers that
// are overwritten with NaN and freed once Initialize returned; the output is a
// guarded buffer prefilled with a sentinel. Execute may run on other sizes
// than Initialize planned for (RunInput / RunPads).
//
//   Conv2DNSCTester().Input(1, 9, 11).Channels(6).Kernel(3, 3).Pads(1, 1, 1, 1).Activation(10).Threads(2).Test();

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DNN/Reference/URefCnnConv2D.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DDw.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestRandom.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace test {

// The geometry of one channel-last depthwise run: N x ih x iw x g in, the
// output size following from the pads.
struct DwGeometry {
    int N = 1, ih = 1, iw = 1, g = 4;
    int kh = 3, kw = 3, sh = 1, sw = 1, dh = 1, dw = 1;
    int padT = 0, padB = 0, padL = 0, padR = 0;

    int OutH() const { return (ih + padT + padB - dh * (kh - 1) - 1) / sh + 1; }
    int OutW() const { return (iw + padL + padR - dw * (kw - 1) - 1) / sw + 1; }
    // The 3x3 tiled kernels take the shape (they sum kx outer, ky inner and
    // multiply outside taps by zero).
    bool Tiled() const { return kh == 3 && kw == 3 && dh == 1 && dw == 1 && sh == sw && (sh == 1 || sh == 2); }
    // Channels past the last whole group of four go to the scalar kernel.
    bool ScalarChannel(int c) const { return c >= g - g % 4; }
};

// The depthwise convolution's activations, applied as the kernels do.
struct DwActivationCase {
    int kind = 0;
    float constA = 0.0f, constB = 0.0f;
};

// The scalar model of one depthwise output before its activation: the bias,
// then the taps in one std::fma each, in the tiled kernels' order (kx outer,
// ky inner, outside taps times +0) or in the generic and scalar kernels'
// (ky outer, kx inner, outside taps skipped). Weights are the caller's
// kh x kw x g layout.
inline float DepthwiseModelSum(const DwGeometry& s, const std::vector<float>& src, const std::vector<float>& w,
                               const std::vector<float>& bias, int n, int y, int x, int c, bool tiledOrder) {
    float acc = bias[c];
    auto input = [&](int iy, int ix, bool& inside) {
        inside = iy >= 0 && iy < s.ih && ix >= 0 && ix < s.iw;
        return inside ? src[((size_t(n) * s.ih + iy) * s.iw + ix) * s.g + c] : 0.0f;
    };
    auto weight = [&](int ky, int kx) { return w[(size_t(ky) * s.kw + kx) * s.g + c]; };
    bool inside = false;
    if (tiledOrder) {
        for (int kx = 0; kx < 3; ++kx)
            for (int ky = 0; ky < 3; ++ky) {
                const float v = input(y * s.sh - s.padT + ky, x * s.sw - s.padL + kx, inside);
                acc = std::fma(weight(ky, kx), v, acc); // outside: times +0
            }
        return acc;
    }
    for (int ky = 0; ky < s.kh; ++ky)
        for (int kx = 0; kx < s.kw; ++kx) {
            const float v = input(y * s.sh - s.padT + ky * s.dh, x * s.sw - s.padL + kx * s.dw, inside);
            if (inside) acc = std::fma(weight(ky, kx), v, acc);
        }
    return acc;
}

// The fused activation of channel c: ReLU as the vector maximum takes it
// (-0 gives +0, NaN stays NaN), in the vector channels and the scalar tail.
inline float DepthwiseModelActivate(float v, const DwActivationCase& a, const std::vector<float>& slopes, int c) {
    switch (a.kind) {
    case 10:
        if (std::isnan(v)) return v;
        return v > 0.0f ? v : 0.0f;
    case 11: return v >= 0.0f ? (a.constB < v ? a.constB : v) : a.constA * v;
    case 9: return v >= 0.0f ? v : (slopes.size() == 1 ? slopes[0] : slopes[c]) * v;
    default: return v;
    }
}

// The base fields in the front end's order, for any channel-last
// implementation; null bias without one, null slopes without any.
inline void FillBaseFields(uarm::fp32::ImplArmCNNConv2D_NSC& impl, int icpg, int ocpg, const DwGeometry& s, int groups,
                           const float* weights, const float* bias, const DwActivationCase& act, int actWeightCount,
                           const float* actWeight) {
    impl.mIcpg = icpg;
    impl.mOcpg = ocpg;
    impl.mKh = s.kh;
    impl.mKw = s.kw;
    impl.mSh = s.sh;
    impl.mSw = s.sw;
    impl.mDh = s.dh;
    impl.mDw = s.dw;
    impl.mGroups = groups;
    impl.mpWeights = weights;
    impl.mHasBias = bias != nullptr;
    impl.mpBias = bias;
    impl.mActivationKind = act.kind;
    impl.mConstA = act.constA;
    impl.mConstB = act.constB;
    impl.mActWeightCount = actWeightCount;
    impl.mpActWeight = actWeightCount > 0 ? actWeight : nullptr;
}

// The geometry of a dense or grouped channel-last convolution: N x ih x iw x
// (groups * icpg) in, N x OutH() x OutW() x (groups * ocpg) out.
struct ConvNSCGeometry {
    int N = 1, ih = 1, iw = 1, icpg = 1, ocpg = 1, groups = 1;
    int kh = 3, kw = 3, sh = 1, sw = 1, dh = 1, dw = 1;
    int padT = 0, padB = 0, padL = 0, padR = 0;

    int InC() const { return groups * icpg; }
    int OutC() const { return groups * ocpg; }
    int OutH() const { return (ih + padT + padB - dh * (kh - 1) - 1) / sh + 1; }
    int OutW() const { return (iw + padL + padR - dw * (kw - 1) - 1) / sw + 1; }
    int K() const { return kh * kw * icpg; }
    // The filter fields, as FillBaseFields takes them.
    DwGeometry Filter() const {
        DwGeometry f;
        f.kh = kh, f.kw = kw, f.sh = sh, f.sw = sw, f.dh = dh, f.dw = dw;
        return f;
    }
};

// RefCnnConv2D<2, float> on channel-last data, with the implementations'
// weight layout (kh x kw x icpg x outC, output channel fastest) and outC bias
// values; the activation is left to the caller.
inline std::vector<float> ReferenceConvNSC(const ConvNSCGeometry& s, const std::vector<float>& src,
                                           const std::vector<float>& weights, const std::vector<float>& bias) {
    uref::RefCnnConv2DParams p;
    p.kernelH = s.kh;
    p.kernelW = s.kw;
    p.strideH = s.sh;
    p.strideW = s.sw;
    p.dilationH = s.dh;
    p.dilationW = s.dw;
    p.inChannels = s.InC();
    p.outChannels = s.OutC();
    p.groups = s.groups;
    p.hasBias = true;
    // The reference takes (outC, icpg, kh, kw).
    std::vector<float> oihw(weights.size());
    for (int t = 0; t < s.kh * s.kw; ++t)
        for (int i = 0; i < s.icpg; ++i)
            for (int o = 0; o < s.OutC(); ++o)
                oihw[(size_t(o) * s.icpg + i) * s.kh * s.kw + t] = weights[(size_t(t) * s.icpg + i) * s.OutC() + o];
    const CPUTensor w = MakeTensorOf({s.OutC(), s.icpg, s.kh, s.kw}, StorageDataKindFloat32, oihw);
    const CPUTensor b = MakeTensorOf({s.OutC()}, StorageDataKindFloat32, bias);
    const CPUTensor in = MakeTensorOf({s.N, s.ih, s.iw, s.InC()}, StorageDataKindFloat32, src);
    CPUTensor out = MakeTensor({s.N, s.OutH(), s.OutW(), s.OutC()}, StorageDataKindFloat32);
    uref::RefCnnConv2D<2, float> conv;
    EXPECT_TRUE(conv.Create(p, w, b, 1, false));
    EXPECT_TRUE(conv.Execute(out, in, s.padT, s.padL, false));
    return ValuesOf<float>(out);
}

// What one run produced, with what the implementation planned.
struct DwRunResult {
    bool initialized = false;
    std::vector<float> output;
    int threads = 0, blockH = 0, blockW = 0, blockC = 0;
    std::array<int, 7> macroKernel{};
};

class Conv2DNSCTester : public ArmPPTester<Conv2DNSCTester> {
public:
    // Sizes Initialize plans with (and Execute runs on, unless RunInput).
    Conv2DNSCTester& Input(int N, int ih, int iw) {
        mGeo.N = N;
        mGeo.ih = ih;
        mGeo.iw = iw;
        return *this;
    }
    Conv2DNSCTester& Channels(int g) {
        mGeo.g = g;
        return *this;
    }
    Conv2DNSCTester& Kernel(int kh, int kw) {
        mGeo.kh = kh;
        mGeo.kw = kw;
        return *this;
    }
    Conv2DNSCTester& Stride(int sh, int sw) {
        mGeo.sh = sh;
        mGeo.sw = sw;
        return *this;
    }
    Conv2DNSCTester& Dilation(int dh, int dw) {
        mGeo.dh = dh;
        mGeo.dw = dw;
        return *this;
    }
    Conv2DNSCTester& Pads(int padT, int padB, int padL, int padR) {
        mGeo.padT = padT;
        mGeo.padB = padB;
        mGeo.padL = padL;
        mGeo.padR = padR;
        return *this;
    }
    // Execute on other sizes and pads than Initialize planned for.
    Conv2DNSCTester& RunInput(int N, int ih, int iw, int padT, int padB, int padL, int padR) {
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
    Conv2DNSCTester& Bias(bool hasBias) {
        mHasBias = hasBias;
        return *this;
    }
    Conv2DNSCTester& Activation(int kind, float constA = 0.0f, float constB = 0.0f) {
        mAct = {kind, constA, constB};
        return *this;
    }
    // PReLU slopes: none, one shared, or one per channel (drawn in (0, 1)).
    Conv2DNSCTester& Slopes(int count) {
        mSlopeCount = count;
        return *this;
    }
    // Changes the drawn data before the run (say, a NaN weight).
    Conv2DNSCTester& Edit(std::function<void(std::vector<float>& src, std::vector<float>& weights,
                                             std::vector<float>& bias, std::vector<float>& slopes)>
                              edit) {
        mEdit = std::move(edit);
        return *this;
    }
    // What Initialize must answer (true unless the case is refused).
    Conv2DNSCTester& ExpectInitialize(bool ok) {
        mExpectInitialize = ok;
        return *this;
    }

    const DwGeometry& Geometry() const { return mGeo; }

    // Runs the depthwise convolution and checks it; returns what it produced.
    DwRunResult Test() const {
        const DwGeometry& run = mHasRun ? mRun : mGeo;
        std::ostringstream what;
        what << "depthwise NSC, N " << run.N << ", " << run.ih << "x" << run.iw << "x" << run.g << ", kernel " << run.kh
             << "x" << run.kw << ", stride " << run.sh << "x" << run.sw << ", dilation " << run.dh << "x" << run.dw
             << ", pads " << run.padT << "," << run.padB << "," << run.padL << "," << run.padR << ", kind "
             << mAct.kind;
        if (mHasRun) what << " (planned for " << mGeo.N << "x" << mGeo.ih << "x" << mGeo.iw << ")";
        SCOPED_TRACE(CaseName(what.str()));
        DwRunResult result;

        std::mt19937 rng = Rng();
        std::vector<float> src = RandomValues<float>(size_t(run.N) * run.ih * run.iw * run.g, rng);
        std::vector<float> weights = RandomValues<float>(size_t(run.kh) * run.kw * run.g, rng);
        std::vector<float> bias = mHasBias ? RandomValues<float>(size_t(run.g), rng) : std::vector<float>(run.g, 0.f);
        std::vector<float> slopes(size_t(std::max(mSlopeCount, 0)));
        kova::test::UniformFloat slope(0.05f, 0.95f);
        for (float& v : slopes) v = slope(rng);
        if (mEdit) mEdit(src, weights, bias, slopes);

        // The caller's buffers, freed after Initialize.
        auto callerWeights = std::make_unique<std::vector<float>>(weights);
        auto callerBias = std::make_unique<std::vector<float>>(bias);
        auto callerSlopes = std::make_unique<std::vector<float>>(slopes);
        uarm::fp32::ImplArmCNNConv2D_Dw_NSC impl;
        FillBaseFields(impl, 1, 1, run, run.g, callerWeights->data(), mHasBias ? callerBias->data() : nullptr, mAct,
                       mSlopeCount, callerSlopes->data());
        ArmPPContexts contexts = Contexts();
        result.initialized = impl.Initialize(contexts.creation, mGeo.N, mGeo.ih, mGeo.iw, mGeo.OutH(), mGeo.OutW(),
                                             mGeo.padT, mGeo.padB, mGeo.padL, mGeo.padR);
        EXPECT_EQ(result.initialized, mExpectInitialize);
        result.threads = impl.GetThreadCount();
        result.blockH = impl.GetBlockH();
        result.blockW = impl.GetBlockW();
        result.blockC = impl.GetBlockC();
        result.macroKernel = impl.GetMacroKernelArguments();
        for (auto* v : {callerWeights.get(), callerBias.get(), callerSlopes.get()})
            for (float& x : *v) x = std::nanf("");
        callerWeights.reset();
        callerBias.reset();
        callerSlopes.reset();
        if (!result.initialized) return result;

        const int oh = run.OutH(), ow = run.OutW();
        const size_t outCount = size_t(run.N) * oh * ow * run.g;
        GuardedBuffer<float> got(outCount, kSentinel);
        EXPECT_TRUE(impl.Execute(contexts.execution, run.N, run.ih, run.iw, oh, ow, run.padT, run.padB, run.padL,
                                 run.padR, src.data(), got.data()));
        EXPECT_TRUE(got.GuardsIntact("output"));
        result.output = got.values();
        if (outCount == 0) return result; // nothing to compare (the reference refuses empty tensors)

        // Bit for bit against the model in the kernels' orders.
        int mismatches = 0;
        for (int n = 0; n < run.N; ++n)
            for (int y = 0; y < oh; ++y)
                for (int x = 0; x < ow; ++x)
                    for (int c = 0; c < run.g; ++c) {
                        const bool tiled = run.Tiled() && !run.ScalarChannel(c);
                        const float sum = DepthwiseModelSum(run, src, weights, bias, n, y, x, c, tiled);
                        const float want = DepthwiseModelActivate(sum, mAct, slopes, c);
                        const float value = result.output[((size_t(n) * oh + y) * ow + x) * run.g + c];
                        if (!SameBits(value, want) && mismatches++ < 5)
                            ADD_FAILURE()
                                << "output (n " << n << ", y " << y << ", x " << x << ", c " << c << "): want " << want
                                << ", got " << value << (run.ScalarChannel(c) ? " (scalar channel)" : "");
                    }
        EXPECT_EQ(mismatches, 0) << "outputs differing from the model";

        // Against the reference convolution, activation applied after it, on
        // finite results: the reference skips outside taps, where the tiled
        // kernels multiply them by zero by design (an infinite or NaN weight
        // there gives NaN; the model above pins that).
        const std::vector<float> reference = ReferenceOutput(run, src, weights, bias);
        std::vector<double> gotFinite, wantFinite;
        for (size_t i = 0; i < outCount; ++i) {
            const int c = int(i % size_t(run.g));
            const float want = DepthwiseModelActivate(reference[i], mAct, slopes, c);
            if (!std::isfinite(want) || !std::isfinite(result.output[i])) continue;
            gotFinite.push_back(result.output[i]);
            wantFinite.push_back(want);
        }
        EXPECT_TRUE(
            ValuesMatch(gotFinite, wantFinite, CaseTolerance(double(run.kh) * run.kw),
                        CompareContext{{run.N, oh, ow, run.g}, "NSC", StorageDataKindFloat32, "against RefCnnConv2D"}));
        return result;
    }

    // The sentinel the output holds before the run.
    static constexpr float kSentinel = -777.0f;

private:
    static std::vector<float> ReferenceOutput(const DwGeometry& s, const std::vector<float>& src,
                                              const std::vector<float>& weights, const std::vector<float>& bias) {
        uref::RefCnnConv2DParams p;
        p.kernelH = s.kh;
        p.kernelW = s.kw;
        p.strideH = s.sh;
        p.strideW = s.sw;
        p.dilationH = s.dh;
        p.dilationW = s.dw;
        p.inChannels = p.outChannels = p.groups = s.g;
        p.hasBias = true;
        // The reference takes (outC, icpg, kh, kw).
        std::vector<float> oihw(weights.size());
        for (int c = 0; c < s.g; ++c)
            for (int t = 0; t < s.kh * s.kw; ++t) oihw[size_t(c) * s.kh * s.kw + t] = weights[size_t(t) * s.g + c];
        const CPUTensor w = MakeTensorOf({s.g, 1, s.kh, s.kw}, StorageDataKindFloat32, oihw);
        const CPUTensor b = MakeTensorOf({s.g}, StorageDataKindFloat32, bias);
        const CPUTensor in = MakeTensorOf({s.N, s.ih, s.iw, s.g}, StorageDataKindFloat32, src);
        CPUTensor out = MakeTensor({s.N, s.OutH(), s.OutW(), s.g}, StorageDataKindFloat32);
        uref::RefCnnConv2D<2, float> conv;
        EXPECT_TRUE(conv.Create(p, w, b, 1, false));
        EXPECT_TRUE(conv.Execute(out, in, s.padT, s.padL, false));
        return ValuesOf<float>(out);
    }

    DwGeometry mGeo;
    DwGeometry mRun;
    bool mHasRun = false;
    bool mHasBias = true;
    DwActivationCase mAct;
    int mSlopeCount = 0;
    bool mExpectInitialize = true;
    std::function<void(std::vector<float>&, std::vector<float>&, std::vector<float>&, std::vector<float>&)> mEdit;
};

} // namespace test
} // namespace kova
