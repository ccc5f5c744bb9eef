#pragma once

// The checks of the channel-blocked transposed convolutions
// (ArmCNNConv2DTrans<T, 4>, ArmCNNConv1DTrans<T, 4>) against the reference:
//
//  - the weights start as an ONNX ConvTranspose weight W (inC, outC / groups,
//    k...), prepared as the importer does to (outC, inC / groups, k...) with
//    element (g * ocpg + m, i, k...) = W(g * icpg + i, m, k...) for the
//    reference, and re-laid (2, 3, 1, 0) (1-D: (2, 1, 0)) to the primitive's
//    [kh][kw][icpg][groups][ocpg];
//  - the reference is RefCnnConv2DTrans<1, T> (RefCnnConv1DTrans<1, T>) on
//    the plain NCHW tensors, then RefCnnActivation<T>; the primitive runs on
//    their channel-blocked twins (ToChannelBlocks) into a guarded output
//    prefilled with NaN, with the caller's weights, bias and slopes
//    overwritten right after Create;
//  - every output is within a tolerance of the reference relative to the
//    magnitude sum |bias| + sum |w * x| of its contributions (the same
//    reference run on absolute values): fp32 1e-5, fp16 (2 + sqrt(terms))
//    half units, since the fp16 kernels round every multiply-add to half;
//    two units of the output's own rounding; approximate activation kinds
//    add the case's absolute tolerance;
//  - for kinds 0 and 10 the output's padding lanes are exactly 0 (zero
//    weights, zero bias).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "DNN/Reference/URefCnnActivation.h"
#include "DNN/Reference/URefCnnConv1DTrans.h"
#include "DNN/Reference/URefCnnConv2DTrans.h"
#include "Foundation/KvFloat.h"
#include "Foundation/TensorOp/ToChannelBlocks.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv1DTrans.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2DTrans.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestGuard.h"
#include "Support/KvTestRandom.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace test {

template<typename T>
struct ConvTransPrecision;

template<>
struct ConvTransPrecision<float> {
    static constexpr int kBlock = 4;
    static constexpr EStorageDataKind kKind = StorageDataKindFloat32;
    static constexpr uint32_t kFeatures = uarm::CPUFeatureNeon;
    static double Tolerance(double) { return 1e-5; }
    static constexpr double kUnitRoundoff = 0x1p-24;
    static double Value(float v) { return v; }
};

template<>
struct ConvTransPrecision<KvFloat::Float16> {
    static constexpr int kBlock = 8;
    static constexpr EStorageDataKind kKind = StorageDataKindFloat16;
    static constexpr uint32_t kFeatures = uarm::CPUFeatureNeon | uarm::CPUFeatureFP16;
    static double Tolerance(double terms) { return (2.0 + std::sqrt(terms)) * 0x1p-11; }
    static constexpr double kUnitRoundoff = 0x1p-11;
    static double Value(KvFloat::Float16 v) { return v.ToDouble(); }
};

// One case. PerBlock: inC and outC are given for blocks of 4 and scale with
// the precision's block (x2 for fp16), so grouped cases keep whole blocks.
struct ConvTransNCScBCase {
    const char* name;
    int N, ih, iw, inC, outC, groups;
    int kh, kw, sh, sw, dh, dw;
    int padT, padB, padL, padR;
    bool bias = true;
    int kind = 0;
    int slopes = 0; // PReLU slopes: 1 shared, or outC (-1: outC whatever the scale)
    bool perBlock = false;
    double extra = 0.0; // absolute tolerance added for approximate kinds
    int outPadH = 0, outPadW = 0; // rows and columns added below and right of the reach

    int Scale(int block) const { return perBlock ? block / 4 : 1; }
    int OutH() const { return sh * (ih - 1) + dh * (kh - 1) + 1 - padT - padB + outPadH; }
    int OutW() const { return sw * (iw - 1) + dw * (kw - 1) + 1 - padL - padR + outPadW; }
};

// The front end's result, its output (NCScB) and the plain output.
template<typename T>
struct ConvTransRun {
    bool created = false;
    bool implicitGEMM = false; // 1-D only
    std::vector<T> blocked;
};

template<typename T>
class ConvTransNCScBTester {
public:
    using P = ConvTransPrecision<T>;
    static constexpr int B = P::kBlock;

    // Two-dimensional (ArmCNNConv2DTrans) or one-dimensional
    // (ArmCNNConv1DTrans: ih, kh, sh, dh 1 and padT, padB 0 in the case).
    explicit ConvTransNCScBTester(bool oneD) : mOneD(oneD) {}

    ConvTransNCScBTester& Threads(int threads) {
        mThreads = threads;
        return *this;
    }
    ConvTransNCScBTester& Exact(int exact) {
        mExact = exact;
        return *this;
    }
    // The second-level cache budget of the creation context (0: the
    // default): the 2-D explicit GEMM works in column blocks of that size,
    // whole images or bands of input rows.
    ConvTransNCScBTester& L2Budget(uint64_t bytes) {
        mL2Budget = bytes;
        return *this;
    }
    // The 1-D front end's choice the case must lead to.
    ConvTransNCScBTester& ExpectImplicitGEMM(bool expect) {
        mExpectImplicit = expect ? 1 : 0;
        return *this;
    }

    void Check(const ConvTransNCScBCase& c) {
        SCOPED_TRACE(::testing::Message() << c.name << (B == 4 ? ", fp32, " : ", fp16, ") << mThreads
                                          << " thread(s), exact " << mExact << ", L2 budget " << mL2Budget);
        const int scale = c.Scale(B);
        const int inC = c.inC * scale, outC = c.outC * scale, groups = c.groups;
        const int icpg = inC / groups, ocpg = outC / groups;
        const int oh = c.OutH(), ow = c.OutW(), taps = c.kh * c.kw;
        ASSERT_TRUE(oh > 0 && ow > 0);
        std::mt19937 rng(0x7a3u + uint32_t(inC * 131 + outC * 17 + taps));
        kova::test::UniformFloat dist(-1.0f, 1.0f);
        const auto random = [&](size_t n, float lo, float hi) {
            std::vector<float> v(n);
            for (float& x : v) x = Rounded(lo + (hi - lo) * (dist(rng) + 1.0f) * 0.5f);
            return v;
        };
        const std::vector<float> input = random(size_t(c.N) * inC * c.ih * c.iw, -2.0f, 2.0f);
        const std::vector<float> onnx = random(size_t(inC) * ocpg * taps, -1.0f, 1.0f);
        const std::vector<float> bias = random(size_t(outC), -1.0f, 1.0f);
        const int slopeCount = c.slopes < 0 ? outC : c.slopes;
        const std::vector<float> slopes = random(size_t(slopeCount), 0.05f, 0.95f);

        // The prepared weight (outC, icpg, taps) and the primitive's
        // [taps][icpg][outC].
        std::vector<float> prepared(onnx.size()), primitive(onnx.size());
        for (int g = 0; g < groups; ++g)
            for (int m = 0; m < ocpg; ++m)
                for (int i = 0; i < icpg; ++i)
                    for (int t = 0; t < taps; ++t)
                        prepared[((size_t(g) * ocpg + m) * icpg + i) * taps + t] =
                            onnx[((size_t(g) * icpg + i) * ocpg + m) * taps + t];
        for (int o = 0; o < outC; ++o)
            for (int i = 0; i < icpg; ++i)
                for (int t = 0; t < taps; ++t)
                    primitive[(size_t(t) * icpg + i) * outC + o] = prepared[(size_t(o) * icpg + i) * taps + t];

        const ConvTransRun<T> run = RunPrimitive(c, inC, outC, input, primitive, bias, slopes);
        ASSERT_TRUE(run.created);
        if (mExpectImplicit >= 0) {
            EXPECT_EQ(run.implicitGEMM, mExpectImplicit == 1);
        }

        const std::vector<double> want = Reference(c, inC, outC, input, prepared, bias, slopes, false);
        const std::vector<double> magnitude = Reference(c, inC, outC, input, prepared, bias, slopes, true);
        double slopeBound = 1.0;
        for (float s : slopes) slopeBound = std::max(slopeBound, double(std::fabs(s)));

        const int blocks = (outC + B - 1) / B;
        const int64_t pixels = int64_t(oh) * ow;
        int failures = 0;
        const double tolerance = P::Tolerance(double(icpg) * taps);
        for (int n = 0; n < c.N && failures < 5; ++n)
            for (int o = 0; o < blocks * B && failures < 5; ++o)
                for (int64_t p = 0; p < pixels && failures < 5; ++p) {
                    const double got =
                        P::Value(run.blocked[((int64_t(n) * blocks + o / B) * pixels + p) * B + o % B]);
                    if (o >= outC) {
                        if ((c.kind == 0 || c.kind == 10) && got != 0.0) {
                            ++failures;
                            ADD_FAILURE() << "image " << n << ", padding lane " << o << ", pixel " << p << ": "
                                          << got;
                        }
                        continue;
                    }
                    const size_t at = (size_t(n) * outC + o) * pixels + p;
                    // The activation's own rounding of the output adds to the sum's.
                    const double bound = tolerance * slopeBound * magnitude[at] +
                                         2 * P::kUnitRoundoff * std::fabs(want[at]) + c.extra + 1e-30;
                    if (!(std::fabs(got - want[at]) <= bound)) {
                        ++failures;
                        ADD_FAILURE() << "image " << n << ", channel " << o << ", pixel (" << p / ow << ", "
                                      << p % ow << "): reference " << want[at] << ", got " << got << ", bound "
                                      << bound;
                    }
                }
    }

private:
    static float Rounded(float v) { return float(P::Value(T(v))); }

    static std::vector<T> Converted(const std::vector<float>& v) { return std::vector<T>(v.begin(), v.end()); }

    ConvTransRun<T> RunPrimitive(const ConvTransNCScBCase& c, int inC, int outC, const std::vector<float>& input,
                                 const std::vector<float>& weights, const std::vector<float>& bias,
                                 const std::vector<float>& slopes) const {
        ConvTransRun<T> r;
        const int oh = c.OutH(), ow = c.OutW();
        const int inBlocks = (inC + B - 1) / B, outBlocks = (outC + B - 1) / B;
        const std::vector<T> plain = Converted(input);
        std::vector<T> src(size_t(c.N) * inBlocks * B * c.ih * c.iw);
        EXPECT_TRUE((NCS2NCScB<T, T>(B, src.data(), plain.data(), c.N, inC, c.ih * c.iw)));
        std::vector<T> w = Converted(weights), b = Converted(bias), s = Converted(slopes);
        ArmPPContexts ctx(mThreads, P::kFeatures);
        if (mL2Budget > 0) ctx.creation.mDeviceConfig.mL2CacheBudget = mL2Budget;
        GuardedBuffer<T> out(size_t(c.N) * outBlocks * B * oh * ow, T(std::numeric_limits<float>::quiet_NaN()));
        const T zero = T(0.0f);
        if (mOneD) {
            uarm::ArmCNNConv1DTrans<T, 4> conv;
            r.created = conv.Create(ctx.creation, c.N, c.iw, inC, B, ow, outC, B, c.kw, c.padL, c.padR, c.sw, c.dw,
                                    c.groups, w.data(), c.bias, c.bias ? b.data() : nullptr, c.kind, zero, zero,
                                    int(s.size()), s.empty() ? nullptr : s.data(), mExact);
            EXPECT_EQ(conv.IsCreated(), r.created);
            if (!r.created) return r;
            r.implicitGEMM = conv.UsesImplicitGEMM();
            Scribble(w, b, s);
            EXPECT_TRUE(conv.Execute(ctx.execution, c.N, c.iw, ow, c.padL, c.padR, src.data(), out.data()));
        } else {
            uarm::ArmCNNConv2DTrans<T, 4> conv;
            r.created = conv.Create(ctx.creation, c.N, c.ih, c.iw, inC, B, oh, ow, outC, B, c.kh, c.kw, c.padT, c.padB,
                                    c.padL, c.padR, c.sh, c.sw, c.dh, c.dw, c.groups, w.data(), c.bias,
                                    c.bias ? b.data() : nullptr, c.kind, zero, zero, int(s.size()),
                                    s.empty() ? nullptr : s.data(), mExact);
            EXPECT_EQ(conv.IsCreated(), r.created);
            if (!r.created) return r;
            Scribble(w, b, s);
            EXPECT_TRUE(conv.Execute(ctx.execution, c.N, c.ih, c.iw, oh, ow, c.padT, c.padB, c.padL, c.padR,
                                     src.data(), out.data()));
        }
        EXPECT_TRUE(out.GuardsIntact("output"));
        r.blocked = out.values();
        return r;
    }

    // The caller's arrays are not read after Create.
    static void Scribble(std::vector<T>& w, std::vector<T>& b, std::vector<T>& s) {
        const T nan = T(std::numeric_limits<float>::quiet_NaN());
        for (auto* v : {&w, &b, &s}) std::fill(v->begin(), v->end(), nan);
    }

    // The reference output (plain NCHW) as doubles; with `absolute`, the
    // magnitude of each output's contributions in fp32 (no activation).
    std::vector<double> Reference(const ConvTransNCScBCase& c, int inC, int outC, const std::vector<float>& input,
                                  const std::vector<float>& prepared, const std::vector<float>& bias,
                                  const std::vector<float>& slopes, bool absolute) const {
        if (absolute) {
            const auto abs = [](std::vector<float> v) {
                for (float& x : v) x = std::fabs(x);
                return v;
            };
            const std::vector<float> out =
                RunReference<float>(c, inC, outC, abs(input), abs(prepared), c.bias ? abs(bias) : bias);
            return std::vector<double>(out.begin(), out.end());
        }
        CPUTensor out = RunReferenceTensor<T>(c, inC, outC, input, prepared, bias);
        if (c.kind != 0) {
            uref::RefCnnActivationParams a;
            a.kind = c.kind;
            CPUTensor slope;
            if (c.kind == 9) {
                std::vector<float> perChannel(size_t(outC), slopes.empty() ? 0.0f : slopes[0]);
                if (slopes.size() > 1) perChannel = slopes;
                slope = MakeTensorOf({outC}, P::kKind, Converted(perChannel));
            }
            uref::RefCnnActivation<T> act;
            EXPECT_TRUE(act.Create(a, slope, true));
            EXPECT_TRUE(act.Execute(out, out, TensorLayoutKindNoLayout));
        }
        const std::vector<T> values = ValuesOf<T>(out);
        std::vector<double> result(values.size());
        for (size_t i = 0; i < values.size(); ++i) result[i] = P::Value(values[i]);
        return result;
    }

    template<typename E>
    std::vector<float> RunReference(const ConvTransNCScBCase& c, int inC, int outC, const std::vector<float>& input,
                                    const std::vector<float>& prepared, const std::vector<float>& bias) const {
        const std::vector<E> values = ValuesOf<E>(RunReferenceTensor<E>(c, inC, outC, input, prepared, bias));
        std::vector<float> out(values.size());
        for (size_t i = 0; i < values.size(); ++i) out[i] = float(ConvTransPrecision<E>::Value(values[i]));
        return out;
    }

    template<typename E>
    CPUTensor RunReferenceTensor(const ConvTransNCScBCase& c, int inC, int outC, const std::vector<float>& input,
                                 const std::vector<float>& prepared, const std::vector<float>& bias) const {
        constexpr EStorageDataKind kind = ConvTransPrecision<E>::kKind;
        const int icpg = inC / c.groups;
        const std::vector<float> b = c.bias ? bias : std::vector<float>(size_t(outC), 0.0f);
        const std::vector<E> inE(input.begin(), input.end()), wE(prepared.begin(), prepared.end()),
            bE(b.begin(), b.end());
        if (mOneD) {
            typename uref::RefCnnConv1DTrans<1, E>::Params p;
            p.kernelSize = c.kw, p.stride = c.sw, p.dilation = c.dw;
            p.inChannels = inC, p.outChannels = outC, p.groups = c.groups, p.hasBias = true;
            uref::RefCnnConv1DTrans<1, E> conv;
            const CPUTensor weight = MakeTensorOf({outC, icpg, c.kw}, kind, wE);
            EXPECT_TRUE(conv.Create(p, weight, MakeTensorOf({outC}, kind, bE), true));
            CPUTensor out = MakeTensor({c.N, outC, c.OutW()}, kind);
            EXPECT_TRUE(conv.Execute(out, MakeTensorOf({c.N, inC, c.iw}, kind, inE), c.padL));
            return out;
        }
        typename uref::RefCnnConv2DTrans<1, E>::Params p;
        p.kernelH = c.kh, p.kernelW = c.kw, p.strideH = c.sh, p.strideW = c.sw, p.dilationH = c.dh,
        p.dilationW = c.dw;
        p.inChannels = inC, p.outChannels = outC, p.groups = c.groups, p.hasBias = true;
        uref::RefCnnConv2DTrans<1, E> conv;
        const CPUTensor weight = MakeTensorOf({outC, icpg, c.kh, c.kw}, kind, wE);
        EXPECT_TRUE(conv.Create(p, weight, MakeTensorOf({outC}, kind, bE), true));
        CPUTensor out = MakeTensor({c.N, outC, c.OutH(), c.OutW()}, kind);
        EXPECT_TRUE(conv.Execute(out, MakeTensorOf({c.N, inC, c.ih, c.iw}, kind, inE), c.padT, c.padL));
        return out;
    }

    bool mOneD = false;
    int mThreads = 1;
    int mExact = 1;
    int mExpectImplicit = -1;
    uint64_t mL2Budget = 0;
};

} // namespace test
} // namespace kova
