// The int8 channel-last transposed convolution (ArmCNNConv2DTrans<signed
// char, 2>): the depthwise scatter and the per-group int32 GEMM with
// column-to-image, bit for bit against a scalar integer model and within one
// code of a real-valued transposed convolution of the dequantised data; the
// planning (threads, channel blocks, routines, column row stride, products
// per group); the weight contract from a prepared ONNX ConvTranspose weight;
// the rounding mode of the scalar channels; the refusals and fatal checks.
//
// The model: per output channel, accumulators start at zIn * wSum (the
// whole kernel's zero-point share) and every tap that lands adds
// sum over icg of w * (x - zIn), exactly; then
// std::fmaf(resScale, float(acc), resBias) rounded to nearest, ties to even,
// clamped to [-2^(b-1) (+1 when narrow), 2^(b-1) - 1]. resScale =
// float(sW * sIn / sOut) and resBias = float(Sum(-zIn * resScale * wSum,
// bias / sOut, zOut)) in double, the compensated sum. Output padding
// channels hold the output zero point.
//
// The real-valued check: RefCnnConv2DTrans<2, float> on (x - zIn) * sIn and
// w * sW with the real bias, divided by sOut, rounded, plus zOut, clamped.
// The design goes through float constants, so one code is allowed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "DNN/Reference/URefCnnConv2DTrans.h"
#include "Foundation/KvMath.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Col2Im2D.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DTransDw.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DTransExplGEMM.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2DTrans.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestGuard.h"
#include "Support/KvTestRandom.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace arm_cnn_conv2d_trans_int8_test {

using uarm::ArmPPAsymmQuantParam;
using uarm::ArmPPQuantRange;
using uarm::ArmPPSymmQuantParam;
using TransInt8 = uarm::ArmCNNConv2DTrans<signed char, 2>;
using ArmCNNConv2DTransInt8Test = test::ArmPPFourThreadTest;

constexpr int8_t kUnwritten = 0x5A;

int Ru4(int x) {
    return (x + 3) / 4 * 4;
}

struct TransShape {
    const char* name;
    int N, ih, iw, icpg, ocpg, g;
    int kh, kw, sh, sw, dh, dw;
    int padT, padB, padL, padR;

    int InC() const { return g * icpg; }
    int OutC() const { return g * ocpg; }
    int OutH() const { return sh * (ih - 1) + dh * (kh - 1) + 1 - padT - padB; }
    int OutW() const { return sw * (iw - 1) + dw * (kw - 1) + 1 - padL - padR; }
    int InPixel() const { return Ru4(InC()); }
    int OutPixel() const { return Ru4(OutC()); }
};

struct Quant {
    ArmPPQuantRange in{8, false}, w{8, true}, out{8, false};
    int zIn = 3, zOut = -2;
    bool hasBias = true;
    // The output scale as a multiple of the spread of the sums: smaller
    // values make more outputs saturate.
    double outScale = 1.0;
};

std::string Describe(const Quant& q) {
    std::ostringstream os;
    os << "in " << q.in.BitDepth << (q.in.NarrowRange ? "n" : "") << ", w " << q.w.BitDepth
       << (q.w.NarrowRange ? "n" : "") << ", out " << q.out.BitDepth << (q.out.NarrowRange ? "n" : "") << ", zIn "
       << q.zIn << ", zOut " << q.zOut << (q.hasBias ? ", bias" : ", no bias");
    return os.str();
}

// The output code bounds, written out.
int LowCode(const ArmPPQuantRange& r) {
    return -(1 << (r.BitDepth - 1)) + (r.NarrowRange ? 1 : 0);
}
int HighCode(const ArmPPQuantRange& r) {
    return (1 << (r.BitDepth - 1)) - 1;
}

struct TransData {
    std::vector<int8_t> src;     // N x ih x iw x InPixel
    std::vector<int8_t> weights; // [kh][kw][icpg][g][ocpg]
    std::vector<float> bias;
    std::vector<ArmPPSymmQuantParam> wScales;
    ArmPPAsymmQuantParam inParam{}, outParam{};
};

TransData MakeData(const TransShape& s, const Quant& q, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> inDist(LowCode(q.in), HighCode(q.in));
    std::uniform_int_distribution<int> wDist(LowCode(q.w), HighCode(q.w));
    std::uniform_int_distribution<int> junk(-128, 127);
    kova::test::UniformFloat scaleDist(0.002f, 0.02f), biasDist(-2.0f, 2.0f);
    TransData d;
    d.src.resize(size_t(s.N) * s.ih * s.iw * s.InPixel());
    for (size_t i = 0; i < d.src.size(); ++i) {
        // Padding channels of an input pixel may hold anything.
        const bool real = int(i % s.InPixel()) < s.InC();
        d.src[i] = static_cast<int8_t>(real ? inDist(rng) : junk(rng));
    }
    d.weights.resize(size_t(s.kh) * s.kw * s.icpg * s.OutC());
    for (auto& v : d.weights) v = static_cast<int8_t>(wDist(rng));
    d.bias.resize(size_t(s.OutC()));
    for (auto& v : d.bias) v = biasDist(rng);
    d.wScales.resize(size_t(s.OutC()));
    for (auto& v : d.wScales) v.Scale = scaleDist(rng);
    d.inParam = {0.05f, static_cast<int8_t>(q.zIn)};
    // Sums of about taps / (stride area) * icpg products reach an output.
    const double landing = double(s.kh) * s.kw / (double(s.sh) * s.sw);
    const double spread = std::sqrt(std::max(landing, 1.0) * s.icpg) * 0.05 * 0.011 * 40.0;
    const double levels = q.out.BitDepth == 7 ? 32.0 : 64.0;
    d.outParam = {static_cast<float>(spread / levels * q.outScale), static_cast<int8_t>(q.zOut)};
    return d;
}

// Weight (ky, kx, icg, oc) with oc = gi * ocpg + ocg.
using WeightAt = std::function<int(int ky, int kx, int icg, int oc)>;

WeightAt PrimitiveWeights(const TransShape& s, const TransData& d) {
    return [&s, &d](int ky, int kx, int icg, int oc) {
        return int(d.weights[((size_t(ky) * s.kw + kx) * s.icpg + icg) * s.OutC() + oc]);
    };
}

// Ties to even whatever the rounding mode: floor and the fraction are exact.
float RoundHalfEven(float v) {
    const float whole = std::floor(v), fraction = v - whole;
    if (fraction > 0.5f || (fraction == 0.5f && std::fmod(whole, 2.0f) != 0.0f)) return whole + 1.0f;
    return whole;
}

// The scalar integer model (see the top). Channels from `currentModeFrom`
// on round in the thread's rounding mode (nearbyint), the others ties to
// even.
std::vector<int8_t> ModelOutput(const TransShape& s, const TransData& d, const Quant& q, const WeightAt& w,
                                int currentModeFrom = 1 << 30) {
    const int oh = s.OutH(), ow = s.OutW(), outC = s.OutC(), outPix = s.OutPixel(), inPix = s.InPixel();
    const int zIn = d.inParam.ZeroPoint;
    std::vector<float> resScale(outC), resBias(outC);
    std::vector<int64_t> start(outC);
    for (int oc = 0; oc < outC; ++oc) {
        int64_t wSum = 0;
        for (int ky = 0; ky < s.kh; ++ky)
            for (int kx = 0; kx < s.kw; ++kx)
                for (int icg = 0; icg < s.icpg; ++icg) wSum += w(ky, kx, icg, oc);
        const double scale = (double(d.wScales[oc].Scale) * d.inParam.Scale) / double(d.outParam.Scale);
        resScale[oc] = float(scale);
        resBias[oc] = float(KvHPMath::Sum<double>((scale * double(wSum)) * double(-zIn),
                                                  q.hasBias ? double(d.bias[oc]) / double(d.outParam.Scale) : 0.0,
                                                  double(d.outParam.ZeroPoint)));
        start[oc] = int64_t(zIn) * wSum;
    }
    std::vector<int64_t> acc(size_t(s.N) * oh * ow * outC);
    for (size_t i = 0; i < acc.size(); ++i) acc[i] = start[i % outC];
    for (int n = 0; n < s.N; ++n)
        for (int y = 0; y < s.ih; ++y)
            for (int x = 0; x < s.iw; ++x)
                for (int ky = 0; ky < s.kh; ++ky)
                    for (int kx = 0; kx < s.kw; ++kx) {
                        const int oy = s.sh * y + s.dh * ky - s.padT, ox = s.sw * x + s.dw * kx - s.padL;
                        if (oy < 0 || oy >= oh || ox < 0 || ox >= ow) continue;
                        const int8_t* in = d.src.data() + ((size_t(n) * s.ih + y) * s.iw + x) * inPix;
                        int64_t* out = acc.data() + ((size_t(n) * oh + oy) * ow + ox) * outC;
                        for (int oc = 0; oc < outC; ++oc) {
                            const int gi = oc / s.ocpg;
                            for (int icg = 0; icg < s.icpg; ++icg)
                                out[oc] += int64_t(w(ky, kx, icg, oc)) * (in[gi * s.icpg + icg] - zIn);
                        }
                    }
    std::vector<int8_t> result(size_t(s.N) * oh * ow * outPix, d.outParam.ZeroPoint);
    for (size_t p = 0; p < size_t(s.N) * oh * ow; ++p)
        for (int oc = 0; oc < outC; ++oc) {
            const float v = std::fmaf(resScale[oc], float(int32_t(acc[p * outC + oc])), resBias[oc]);
            const float r = oc >= currentModeFrom ? std::nearbyint(v) : RoundHalfEven(v);
            result[p * outPix + oc] =
                int8_t(std::min(std::max(double(r), double(LowCode(q.out))), double(HighCode(q.out))));
        }
    return result;
}

// The real-valued transposed convolution of the dequantised data, quantised
// once, for every real output channel (N x oh x ow x outC).
std::vector<int> RealValued(const TransShape& s, const TransData& d, const Quant& q, const WeightAt& w) {
    const int outC = s.OutC(), inC = s.InC(), taps = s.kh * s.kw;
    uref::RefCnnConv2DTrans<2, float>::Params p;
    p.kernelH = s.kh, p.kernelW = s.kw, p.strideH = s.sh, p.strideW = s.sw, p.dilationH = s.dh, p.dilationW = s.dw;
    p.inChannels = inC, p.outChannels = outC, p.groups = s.g, p.hasBias = true;
    std::vector<float> oihw(size_t(outC) * s.icpg * taps), bias(size_t(outC), 0.0f);
    for (int oc = 0; oc < outC; ++oc)
        for (int icg = 0; icg < s.icpg; ++icg)
            for (int ky = 0; ky < s.kh; ++ky)
                for (int kx = 0; kx < s.kw; ++kx)
                    oihw[(size_t(oc) * s.icpg + icg) * taps + ky * s.kw + kx] =
                        float(w(ky, kx, icg, oc)) * d.wScales[oc].Scale;
    if (q.hasBias) bias = d.bias;
    std::vector<float> in(size_t(s.N) * s.ih * s.iw * inC);
    for (size_t px = 0; px < size_t(s.N) * s.ih * s.iw; ++px)
        for (int c = 0; c < inC; ++c)
            in[px * inC + c] = float(d.src[px * s.InPixel() + c] - d.inParam.ZeroPoint) * d.inParam.Scale;
    uref::RefCnnConv2DTrans<2, float> conv;
    EXPECT_TRUE(conv.Create(p, test::MakeTensorOf({outC, s.icpg, s.kh, s.kw}, StorageDataKindFloat32, oihw),
                            test::MakeTensorOf({outC}, StorageDataKindFloat32, bias), true));
    CPUTensor out = test::MakeTensor({s.N, s.OutH(), s.OutW(), outC}, StorageDataKindFloat32);
    EXPECT_TRUE(conv.Execute(out, test::MakeTensorOf({s.N, s.ih, s.iw, inC}, StorageDataKindFloat32, in), s.padT,
                             s.padL));
    std::vector<int> codes;
    for (float y : test::ValuesOf<float>(out)) {
        const double c = std::nearbyint(double(y) / d.outParam.Scale) + d.outParam.ZeroPoint;
        codes.push_back(int(std::min(std::max(c, double(LowCode(q.out))), double(HighCode(q.out)))));
    }
    return codes;
}

// Creates the front end (the caller's arrays overwritten right after Create,
// which must have copied what it needs) and runs it on guarded buffers.
std::vector<int8_t> RunTrans(const TransShape& s, const TransData& d, const Quant& q, int threads,
                             std::vector<int8_t> weights, const std::function<void(const TransInt8&)>& inspect = {}) {
    test::ArmPPContexts ctx(threads, uarm::CPUFeatureNeon);
    TransInt8 conv;
    std::vector<float> bias = d.bias;
    std::vector<ArmPPSymmQuantParam> scales = d.wScales;
    const bool created =
        conv.Create(ctx.creation, s.N, s.ih, s.iw, s.InC(), s.OutH(), s.OutW(), s.OutC(), s.kh, s.kw, s.padT, s.padB,
                    s.padL, s.padR, s.sh, s.sw, s.dh, s.dw, s.g, weights.data(), q.hasBias,
                    q.hasBias ? bias.data() : nullptr, q.in, d.inParam, q.out, d.outParam, q.w, scales.data());
    EXPECT_TRUE(created) << s.name;
    if (!created) return {};
    if (inspect) inspect(conv);
    std::fill(weights.begin(), weights.end(), int8_t(0x7F));
    std::fill(bias.begin(), bias.end(), std::nanf(""));
    std::fill(scales.begin(), scales.end(), ArmPPSymmQuantParam{std::nanf("")});
    test::GuardedBuffer<int8_t> src(d.src);
    test::GuardedBuffer<int8_t> dst(size_t(s.N) * s.OutH() * s.OutW() * s.OutPixel(), kUnwritten);
    EXPECT_TRUE(conv.Execute(ctx.execution, s.N, s.ih, s.iw, s.OutH(), s.OutW(), s.padT, s.padB, s.padL, s.padR,
                             src.data(), dst.data()))
        << s.name;
    EXPECT_TRUE(src.GuardsIntact("source")) << s.name;
    EXPECT_TRUE(dst.GuardsIntact("destination")) << s.name;
    return std::vector<int8_t>(dst.data(), dst.data() + dst.size());
}

// Every output byte against the model, every real channel within one code of
// the real-valued result.
void CheckOutput(const TransShape& s, const TransData& d, const Quant& q, const WeightAt& w,
                 const std::vector<int8_t>& got, const std::string& what) {
    const std::vector<int8_t> want = ModelOutput(s, d, q, w);
    const std::vector<int> real = RealValued(s, d, q, w);
    ASSERT_EQ(got.size(), want.size()) << what;
    const int outPix = s.OutPixel(), outC = s.OutC();
    int reported = 0;
    for (size_t i = 0; i < want.size() && reported < 5; ++i) {
        const size_t p = i / outPix;
        const int c = int(i % outPix);
        if (got[i] != want[i]) {
            ADD_FAILURE() << "pixel " << p << ", channel " << c << ": got " << int(got[i]) << ", model "
                          << int(want[i]) << "; " << what;
            ++reported;
        }
        if (c < outC && std::abs(real[p * outC + c] - got[i]) > 1) {
            ADD_FAILURE() << "pixel " << p << ", channel " << c << ": got " << int(got[i]) << ", real-valued "
                          << real[p * outC + c] << "; " << what;
            ++reported;
        }
    }
}

void CheckCase(const TransShape& s, const Quant& q, int threads) {
    const TransData d = MakeData(s, q, 17u * s.ih + 5u * s.OutC() + s.kw);
    const std::string what = std::string(s.name) + "; " + Describe(q) + "; " + std::to_string(threads) + " thread(s)";
    const std::vector<int8_t> got = RunTrans(s, d, q, threads, d.weights);
    if (got.empty()) return;
    CheckOutput(s, d, q, PrimitiveWeights(s, d), got, what);
}

// ---- Results ---------------------------------------------------------------------

// Depthwise (groups == inputC == outputC, one channel included) and the GEMM
// path (everything else): the routines by (kw, sw, dw), channel counts that
// split into eight-channel vector runs and a scalar rest, padding channels,
// pads that cut taps, strides that leave outputs no tap reaches, dilations,
// batches, a one-row input, a single input pixel, several groups, several
// threads and channel blocks.
TEST_F(ArmCNNConv2DTransInt8Test, MatchesModelAndRealValued) {
    // clang-format off
    const TransShape cases[] = {
        // name                               N ih iw icpg ocpg g   kh kw sh sw dh dw  T  B  L  R
        {"dw C 1, 3x3 s2 p1",                 1, 4, 5,  1,  1,  1,  3, 3, 2, 2, 1, 1, 1, 1, 1, 1},
        {"dw C 6, 4x4 s2 p1",                 2, 3, 4,  1,  1,  6,  4, 4, 2, 2, 1, 1, 1, 1, 1, 1},
        {"dw C 12, 1x3 s2",                   1, 3, 5,  1,  1, 12,  1, 3, 2, 2, 1, 1, 0, 0, 1, 0},
        {"dw C 20, 2x2 s2",                   1, 4, 3,  1,  1, 20,  2, 2, 2, 2, 1, 1, 0, 0, 0, 0},
        {"dw C 8, 3x3 s1 d2",                 1, 4, 4,  1,  1,  8,  3, 3, 1, 1, 2, 2, 1, 2, 2, 1},
        {"dw C 72, 3x3 s2 p1 (two blocks)",   1, 8, 8,  1,  1, 72,  3, 3, 2, 2, 1, 1, 1, 1, 1, 1},
        {"dw C 5, 2x2 s3x2, gap rows",        1, 3, 3,  1,  1,  5,  2, 2, 3, 2, 1, 1, 0, 0, 0, 0},
        {"gemm 5->6, 4x4 s2 p1",              1, 4, 4,  5,  6,  1,  4, 4, 2, 2, 1, 1, 1, 1, 1, 1},
        {"gemm g2 4->8, 3x3 s2 p1",           1, 3, 4,  4,  8,  2,  3, 3, 2, 2, 1, 1, 1, 1, 1, 1},
        {"gemm g3 4->4, 2x2 s2",              2, 3, 3,  4,  4,  3,  2, 2, 2, 2, 1, 1, 0, 0, 0, 0},
        {"gemm 4->12, 3x3 s1 p1",             1, 4, 3,  4, 12,  1,  3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
        {"gemm 3->4, k2 s3, gaps",            1, 3, 3,  3,  4,  1,  2, 2, 3, 3, 1, 1, 0, 0, 0, 0},
        {"gemm 6->3, 3x3 s2 d2",              1, 3, 4,  6,  3,  1,  3, 3, 2, 2, 2, 2, 1, 0, 2, 1},
        {"gemm one row, 1x5 s2",              2, 1, 7,  3,  4,  1,  1, 5, 1, 2, 1, 1, 0, 0, 2, 1},
        {"gemm one input pixel",              1, 1, 1,  3,  5,  1,  3, 3, 1, 1, 1, 1, 0, 0, 0, 0},
        {"gemm N2 8->32, 4x4 s2 p1",          2, 10, 10, 8, 32, 1,  4, 4, 2, 2, 1, 1, 1, 1, 1, 1},
    };
    // clang-format on
    for (const TransShape& s : cases)
        for (int threads : {1, 4}) CheckCase(s, Quant(), threads);
}

// No bias with a non-zero output zero point: every output carries zOut and
// the input zero-point compensation, also where no tap lands. 7-bit data,
// and input codes at both ends of the range.
TEST_F(ArmCNNConv2DTransInt8Test, ZeroPointsWithoutBias) {
    const TransShape shapes[] = {
        {"dw C 12, 3x3 s2 p1, gaps", 1, 3, 3, 1, 1, 12, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1},
        {"gemm 4->6, 2x2 s3, gaps", 1, 3, 3, 4, 6, 1, 2, 2, 3, 3, 1, 1, 0, 0, 0, 0},
    };
    Quant noBias;
    noBias.hasBias = false;
    noBias.zIn = -7;
    noBias.zOut = 5;
    Quant sevenBits = noBias;
    sevenBits.in = {7, false};
    sevenBits.w = {7, true};
    sevenBits.out = {7, false};
    sevenBits.zIn = 60;
    sevenBits.zOut = -60;
    for (const TransShape& s : shapes)
        for (const Quant& q : {noBias, sevenBits}) CheckCase(s, q, 1);
}

// The output range is applied as given: 8 bits [-128, 127], narrow
// [-127, 127], 7 bits [-64, 63], narrow [-63, 63]. The scale is small enough
// that both bounds are reached.
TEST_F(ArmCNNConv2DTransInt8Test, OutputRangesClampBothEnds) {
    const TransShape shapes[] = {
        {"dw C 12, 4x4 s2 p1", 1, 4, 4, 1, 1, 12, 4, 4, 2, 2, 1, 1, 1, 1, 1, 1},
        {"gemm 8->12, 4x4 s2 p1", 1, 4, 4, 8, 12, 1, 4, 4, 2, 2, 1, 1, 1, 1, 1, 1},
    };
    for (const TransShape& s : shapes)
        for (ArmPPQuantRange out : {ArmPPQuantRange{8, false}, ArmPPQuantRange{8, true}, ArmPPQuantRange{7, false},
                                    ArmPPQuantRange{7, true}}) {
            Quant q;
            q.out = out;
            q.zOut = 0;
            q.outScale = 0.05;
            const TransData d = MakeData(s, q, 99);
            const std::string what = std::string(s.name) + "; " + Describe(q);
            const std::vector<int8_t> got = RunTrans(s, d, q, 1, d.weights);
            CheckOutput(s, d, q, PrimitiveWeights(s, d), got, what);
            int lo = 127, hi = -128;
            for (size_t i = 0; i < got.size(); ++i) {
                if (int(i % s.OutPixel()) >= s.OutC()) continue;
                lo = std::min(lo, int(got[i]));
                hi = std::max(hi, int(got[i]));
            }
            EXPECT_EQ(lo, LowCode(out)) << what;
            EXPECT_EQ(hi, HighCode(out)) << what;
        }
}

// The channels past the last whole eight of a block are computed one at a
// time and round in the thread's rounding mode; the vector channels always
// round to nearest, ties to even. Both sums and the fused multiply-add run
// in the mode too, as in the model.
TEST_F(ArmCNNConv2DTransInt8Test, ScalarChannelsRoundInTheCurrentMode) {
    const TransShape s{"dw C 12, 3x3 s2 p1", 1, 4, 4, 1, 1, 12, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1};
    Quant q;
    q.outScale = 0.5;
    const TransData d = MakeData(s, q, 5);
    const int saved = std::fegetround();
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
    const std::vector<int8_t> got = RunTrans(s, d, q, 1, d.weights);
    const std::vector<int8_t> mixed = ModelOutput(s, d, q, PrimitiveWeights(s, d), 8);
    const std::vector<int8_t> nearest = ModelOutput(s, d, q, PrimitiveWeights(s, d));
    std::fesetround(saved);
    ASSERT_EQ(got.size(), mixed.size());
    int upward = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(int(got[i]), int(mixed[i])) << "pixel " << i / 12 << ", channel " << i % 12;
        if (mixed[i] != nearest[i]) ++upward;
    }
    // The data must tell the two roundings apart.
    EXPECT_GT(upward, 0);
}

// ---- Planning ---------------------------------------------------------------------

// The depthwise plan: padded channels, routine by (kw, sw, dw), and on four
// threads channel blocks of whole 64-channel lines.
TEST_F(ArmCNNConv2DTransInt8Test, DepthwisePlan) {
    const struct {
        int C, ih, kw, sw, dw, threads;
        int paddedC, routineKw, threadCount, channelBlock;
    } cases[] = {
        {1, 4, 3, 2, 1, 1, 4, 3, 1, 4},     {6, 4, 4, 2, 1, 1, 8, 4, 1, 8},
        {12, 4, 2, 2, 1, 1, 12, 2, 1, 12},  {12, 4, 3, 1, 1, 1, 12, 0, 1, 12},
        {12, 4, 4, 2, 2, 1, 12, 0, 1, 12},  {128, 40, 3, 2, 1, 4, 128, 3, 4, 64},
        {72, 8, 3, 2, 1, 4, 72, 3, 4, 64},  {128, 40, 3, 2, 1, 1, 128, 3, 1, 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "C " << c.C << ", kw " << c.kw << " sw " << c.sw << " dw " << c.dw << ", "
                                          << c.threads << " thread(s)");
        const TransShape s{"plan", 1, c.ih, c.ih, 1, 1, c.C, 3, c.kw, 2, c.sw, 1, c.dw, 1, 1, 1, 1};
        const TransData d = MakeData(s, Quant(), 1);
        test::ArmPPContexts ctx(c.threads, uarm::CPUFeatureNeon);
        TransInt8 conv;
        ASSERT_TRUE(conv.Create(ctx.creation, 1, s.ih, s.iw, c.C, s.OutH(), s.OutW(), c.C, s.kh, s.kw, 1, 1, 1, 1,
                                s.sh, s.sw, s.dh, s.dw, c.C, d.weights.data(), true, d.bias.data(), {8, false},
                                d.inParam, {8, false}, d.outParam, {8, true}, d.wScales.data()));
        const auto* dw = dynamic_cast<const uarm::s8::ImplArmCNNConv2DTrans_Dw_NSCc4*>(conv.GetImplementation());
        ASSERT_NE(dw, nullptr);
        EXPECT_EQ(dw->GetPaddedC(), c.paddedC);
        EXPECT_EQ(dw->GetRoutineKw(), c.routineKw);
        EXPECT_EQ(dw->GetThreadCount(), c.threadCount);
        EXPECT_EQ(dw->GetChannelBlock(), c.channelBlock);
    }
}

// The GEMM plan: one product per group with K = icpg and N = kh * kw *
// paddedOcpg, planned for at least two rows; the column row stride; one
// column-to-image per group over the padded group.
TEST_F(ArmCNNConv2DTransInt8Test, GemmPlan) {
    const struct {
        int N, side, icpg, ocpg, g, k;
        int paddedOcpg, ldc, typicalM;
    } cases[] = {
        {1, 4, 8, 8, 1, 4, 8, 144, 16},  {1, 3, 4, 4, 1, 3, 4, 48, 9},    {2, 2, 4, 64, 1, 2, 64, 272, 8},
        {1, 1, 5, 6, 1, 3, 8, 80, 2},    {1, 3, 4, 8, 2, 3, 8, 80, 9},    {1, 2, 3, 3, 1, 3, 4, 48, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "icpg " << c.icpg << ", ocpg " << c.ocpg << ", g " << c.g << ", k "
                                          << c.k);
        const TransShape s{"plan", c.N, c.side, c.side, c.icpg, c.ocpg, c.g, c.k, c.k, 2, 2, 1, 1, 0, 0, 0, 0};
        const TransData d = MakeData(s, Quant(), 2);
        const std::vector<int8_t> got = RunTrans(s, d, Quant(), 1, d.weights, [&](const TransInt8& conv) {
            const auto* gemm =
                dynamic_cast<const uarm::s8::ImplArmCNNConv2DTrans_ExplGEMM_NSCc4*>(conv.GetImplementation());
            ASSERT_NE(gemm, nullptr);
            EXPECT_EQ(gemm->GetPaddedOcpg(), c.paddedOcpg);
            EXPECT_EQ(gemm->GetLdc(), c.ldc);
            EXPECT_EQ(gemm->GetTypicalM(), c.typicalM);
            ASSERT_EQ(gemm->GetGemms().size(), size_t(c.g));
            ASSERT_EQ(gemm->GetCol2Ims().size(), size_t(c.g));
            for (const auto& product : gemm->GetGemms()) EXPECT_TRUE(product.IsCreated());
            for (const auto& col2im : gemm->GetCol2Ims()) {
                ASSERT_TRUE(col2im.IsCreated());
                EXPECT_EQ(col2im.GetImplementation()->GetRoutineKw(), c.k <= 4 && c.k >= 2 ? c.k : 0);
            }
        });
        CheckOutput(s, d, Quant(), PrimitiveWeights(s, d), got, "plan");
    }
}

// ---- The weight contract ------------------------------------------------------------

// ONNX's ConvTranspose weight W is (C, M / group, kh, kw); the model
// preparation stores it as (M, C / group, kh, kw) with element (g * M / group
// + m, i, ky, kx) = W(g * C / group + i, m, ky, kx), its first axis the
// output channel that the weight scales follow. Re-laid by (2, 3, 1, 0) to
// (kh, kw, C / group, M) it is the primitive's [kh][kw][icpg][groups][ocpg].
// Checked against the model and the real-valued result written on W itself.
TEST_F(ArmCNNConv2DTransInt8Test, PreparedOnnxWeightContract) {
    const TransShape s{"onnx g2 icpg4 ocpg8, 3x3 s2 p1", 1, 3, 3, 4, 8, 2, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1};
    const int C = s.InC(), Mg = s.ocpg, M = s.OutC(), taps = s.kh * s.kw;
    const Quant q;
    const TransData d = MakeData(s, q, 23);
    // W drawn in ONNX's order.
    std::vector<int8_t> W(size_t(C) * Mg * taps);
    std::mt19937 rng(24);
    std::uniform_int_distribution<int> wDist(-127, 127);
    for (auto& v : W) v = int8_t(wDist(rng));
    const auto onnxW = [&](int i, int m, int ky, int kx) {
        return int(W[((size_t(i) * Mg + m) * s.kh + ky) * s.kw + kx]);
    };
    std::vector<int8_t> stored(W.size());
    for (int g = 0; g < s.g; ++g)
        for (int m = 0; m < Mg; ++m)
            for (int i = 0; i < s.icpg; ++i)
                for (int t = 0; t < taps; ++t)
                    stored[((size_t(g) * Mg + m) * s.icpg + i) * taps + t] =
                        int8_t(onnxW(g * s.icpg + i, m, t / s.kw, t % s.kw));
    std::vector<int8_t> relaid(W.size());
    for (int o = 0; o < M; ++o)
        for (int i = 0; i < s.icpg; ++i)
            for (int t = 0; t < taps; ++t)
                relaid[(size_t(t) * s.icpg + i) * M + o] = stored[(size_t(o) * s.icpg + i) * taps + t];
    // ONNX's definition: output channel g * M / group + m takes input channel
    // g * C / group + i through W(g * C / group + i, m).
    const WeightAt fromW = [&](int ky, int kx, int icg, int oc) {
        const int g = oc / Mg, m = oc % Mg;
        return onnxW(g * s.icpg + icg, m, ky, kx);
    };
    const std::vector<int8_t> got = RunTrans(s, d, q, 1, relaid);
    CheckOutput(s, d, q, fromW, got, s.name);
}

// ---- Refusals and fatal checks ---------------------------------------------------------

// Refused before anything is built, leaving the front end empty (also after
// an earlier Create): grouped shapes the GEMM path cannot split into groups
// of four, input and weight ranges whose lowest codes multiply to 16384 or
// more on the GEMM path, no groups at all, and a product that cannot be
// made (no input channels), which leaves nothing half-built attached. The
// depthwise path takes any ranges.
TEST_F(ArmCNNConv2DTransInt8Test, RefusalsLeaveNothingCreated) {
    const std::vector<int8_t> w(4096, 3);
    const std::vector<float> bias(64, 0.5f);
    const std::vector<ArmPPSymmQuantParam> scales(64, {0.01f});
    const ArmPPAsymmQuantParam inParam{0.05f, 1}, outParam{0.1f, 0};
    const struct {
        const char* name;
        int inC, outC, g;
        ArmPPQuantRange in, w;
        bool created;
    } cases[] = {
        {"g 2, icpg 2, ocpg 4", 4, 8, 2, {8, false}, {8, true}, false},
        {"g 2, icpg 4, ocpg 6", 8, 12, 2, {8, false}, {8, true}, false},
        {"g 4, inC 8, outC 8", 8, 8, 4, {8, false}, {8, true}, false},
        {"full 8-bit input and weights", 4, 4, 1, {8, false}, {8, false}, false},
        {"no groups", 4, 4, 0, {8, false}, {8, true}, false},
        {"no input channels", 0, 4, 1, {8, false}, {8, true}, false},
        {"full 7-bit input and weights", 4, 4, 1, {7, false}, {7, false}, true},
        {"narrow input, full weights", 4, 4, 1, {8, true}, {8, false}, true},
        {"g 1, icpg 3, ocpg 5", 3, 5, 1, {8, false}, {8, true}, true},
        {"depthwise, full 8-bit", 4, 4, 4, {8, false}, {8, false}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
        TransInt8 conv;
        ASSERT_TRUE(conv.Create(ctx.creation, 1, 3, 3, 8, 6, 6, 8, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 2, w.data(), true,
                                bias.data(), {8, false}, inParam, {8, false}, outParam, {8, true}, scales.data()));
        EXPECT_EQ(conv.Create(ctx.creation, 1, 3, 3, c.inC, 6, 6, c.outC, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, c.g, w.data(),
                              true, bias.data(), c.in, inParam, {8, false}, outParam, c.w, scales.data()),
                  c.created);
        EXPECT_EQ(conv.IsCreated(), c.created);
    }
}

TEST(ArmCNNConv2DTransInt8DeathTest, ChannelsNotDividedByGroups) {
    const std::vector<int8_t> w(256, 1);
    const std::vector<float> bias(8, 0.0f);
    const std::vector<ArmPPSymmQuantParam> scales(8, {0.01f});
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    KV_EXPECT_CHECK_FAILURE(TransInt8().Create(ctx.creation, 1, 2, 2, 5, 4, 4, 8, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 2,
                                               w.data(), true, bias.data(), {8, false}, {0.1f, 0}, {8, false},
                                               {0.1f, 0}, {8, true}, scales.data()),
                            "inputC % groups == 0 && outputC % groups == 0");
}

TEST(ArmCNNConv2DTransInt8DeathTest, ExecuteOnEmptyFrontEnd) {
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    int8_t v = 0;
    KV_EXPECT_CHECK_FAILURE(TransInt8().Execute(ctx.execution, 1, 1, 1, 1, 1, 0, 0, 0, 0, &v, &v), "mPtr != nullptr");
}

} // namespace arm_cnn_conv2d_trans_int8_test
} // namespace kova
