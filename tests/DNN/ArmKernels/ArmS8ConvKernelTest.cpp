// The int8 channel-last convolutions (Conv1D on NWCc4, Conv2D and
// Conv2DTranspose on NHWCc4) driven by hand (KernelRun) on tensors grouped
// by the library's own re-layout: every int8 output within one code of the
// float reference (dequantise, a naive convolution in double, the fused
// activation, requantise through the graph's quantise function, ties to
// even) on the primitives' paths (forced NEON, SDOT, SMMLA feature bits;
// the forced cases skip where the processor lacks the instructions), the
// activation-pass rule, the weight and bias checks and the refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ArmS8TestCodes.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/KerConvTrans.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/KerConvolution.h"
#include "DNN/KvDnnQuantizeFunctions.h"
#include "DNN/Reference/Kernels/RefKernelRun.h"
#include "Foundation/KvLogging.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace dnn {
namespace arm_s8_conv_kernel_test {

using ::kova::dnn::test::KernelRun;
using ::kova::test::DequantiseOne;
using ::kova::test::Grouped;
using ::kova::test::MakeHalfTensor;
using ::kova::test::MakeTensorOf;
using ::kova::test::ProcessorRunsDotProd;
using ::kova::test::ProcessorRunsI8MM;
using ::kova::test::RandomCodes;
using ::kova::test::RandomFloats;
using ::kova::test::Ungrouped;
using ::kova::test::ValuesOf;

// Builds int8 convolutions from random codes on the channel-grouped layouts, compiles and runs
// them with the ARM channel-last kernels, and checks each output code against a double-precision
// reference. ConvRun is the hub. Its constructor draws the input, weight, scale and bias values,
// hands them to the operator through KernelRun and keeps its own copies, so Reference and Output
// read the same data the kernel saw. A test builds a ConvRun, may then edit the operator's
// parameters or weights, and only after that compiles and executes. ErrorLines, alive around a
// compile, collects the error log so refusals can be matched by their message.
constexpr EStorageDataKind kS8 = StorageDataKindInt8;
constexpr EStorageDataKind kF32 = StorageDataKindFloat32;

struct Quant {
    float scale;
    int8_t zeroPoint;
    int fullRange = 1;
    // Full range allows code -128. The narrow range stops at -127, which is also the range the
    // weights are drawn from.
    int qmin() const { return fullRange ? -128 : -127; }
};

// Per tensor with one scale, per output channel (axis 0) with several.
void Quantise(DnnTensorParams& p, const std::vector<float>& scales, const std::vector<int8_t>& zeroPoints,
              int fullRange) {
    p.isQuantized = 1;
    p.quantParams.range.bitDepth = 8;
    p.quantParams.range.fullRange = fullRange;
    // Axis 0 is set for every tensor. For the weights, shaped [OC, icpg, kh, kw], that axis is the
    // output channel, so one scale and zero point go to each output channel.
    p.quantParams.axis = 0;
    p.quantParams.numScaleAndZeroPoints = static_cast<int>(scales.size());
    // Blocks are 64-byte aligned. The zero-point block holds one byte per entry, the scale block
    // four.
    ASSERT_TRUE(p.quantParams.scales.Create(scales.size() * sizeof(float), 64));
    ASSERT_TRUE(p.quantParams.zeroPoints.Create(zeroPoints.size(), 64));
    std::memcpy(p.quantParams.ScalesData(), scales.data(), scales.size() * sizeof(float));
    std::memcpy(p.quantParams.ZeroPointsData(), zeroPoints.data(), zeroPoints.size());
}

void Quantise(DnnTensorParams& p, const Quant& q) {
    Quantise(p, {q.scale}, {q.zeroPoint}, q.fullRange);
}

// Rounds through the graph's own quantise function, so the reference rounds (ties to even) and
// clamps to [qmin, 127] exactly as the library does. A failed call is recorded and leaves code 0.
int8_t QuantiseOne(double x, const Quant& q) {
    const float f = static_cast<float>(x);
    int8_t out = 0;
    EXPECT_TRUE(QuantizePerTensor(&out, &f, 1, q.scale, q.zeroPoint, q.qmin(), 127));
    return out;
}

::testing::AssertionResult WithinOneCode(const std::vector<int8_t>& got, const std::vector<int8_t>& want) {
    // A size mismatch fails at once. Otherwise every element is counted, and only the first
    // offender is reported. Example: got 5 against 3 differs by 2 and counts; 4 against 3 does
    // not.
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "sizes " << got.size() << " vs " << want.size();
    int bad = 0;
    std::string first;
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::abs(int(got[i]) - int(want[i])) > 1) {
            if (bad++ == 0) {
                first = "element " + std::to_string(i) + ": " + std::to_string(got[i]) + ", expected " +
                        std::to_string(want[i]);
            }
        }
    }
    if (bad == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << bad << " of " << got.size() << " off by more than one code; " << first;
}

// The constructor installs this object as the error-severity logger and the destructor resets it,
// so only lines written while it is alive are caught. Build it before the compile whose refusal is
// checked.
class ErrorLines : public KvLogging::Logger {
public:
    ErrorLines() : Logger(KvLogging::LogSeverityError) { KvLogging::SetLogger(KvLogging::LogSeverityError, this); }
    ~ErrorLines() override { KvLogging::ResetLogger(KvLogging::LogSeverityError); }
    // Text accumulates across writes; a null text adds nothing.
    void Write(const char* text, bool) override { mText += text ? text : ""; }
    void Flush() override {}
    bool Has(const std::string& s) const { return mText.find(s) != std::string::npos; }
    std::string mText;
};

// The refusal message with the operator's name spliced in. Has finds it as a substring of
// everything collected.
std::string Refusal(const char* op) {
    return std::string("Quantized ") + op +
           " DOES NOT support any fused activation except ReLU and clip which has a range including the zero point";
}

// One convolution's geometry; H = OH = kh = 1 for Conv1D.
struct Geometry {
    int N, H, W, C;
    int OC, kh, kw, stride, dilation, padT, padB, padL, padR, groups;
    // Left false by the forward cases, whose initialisers stop at groups.
    bool transposed = false;
    // Effective kernel k = dilation * (kh - 1) + 1. Forward example: H 9, pads 2 and 1, kh 3,
    // dilation 2, stride 2 give k 5 and (9 + 3 - 5) / 2 + 1 = 4, since integer division drops the
    // remainder. Transposed example: H 3, stride 2, k 3, pads 1 and 1 give 2 * 2 + 3 - 2 = 5.
    int OH() const {
        const int k = dilation * (kh - 1) + 1;
        return transposed ? (H - 1) * stride + k - padT - padB : (H + padT + padB - k) / stride + 1;
    }
    int OW() const {
        const int k = dilation * (kw - 1) + 1;
        return transposed ? (W - 1) * stride + k - padL - padR : (W + padL + padR - k) / stride + 1;
    }
};

// For Clip, a is the lower and b the upper bound; ReLU and None ignore both.
struct Activation {
    int kind = ActivationKindNone;
    float a = 0.f;
    float b = 0.f;
};

// A quantised convolution of random codes: narrow weights (with a full-range
// input a full-range filter has no int8 product), one scale per output
// channel, an fp32 bias.
struct ConvRun {
    Geometry g;
    int kind;
    int rank; // 3 for Conv1D, 4 otherwise
    KernelRun run;
    int in = -1;
    int out = -1;
    std::vector<int8_t> x, w;
    std::vector<float> wScales, bias;
    // Every run reads its input at scale 0.05, zero point 5, full range.
    Quant qin{0.05f, 5};
    Quant qout;
    Activation act;

    // Rank 3 (Conv1D) takes the width-only grouped layout; rank 4 takes the height-and-width one.
    static int LayoutOf(int rank) { return rank == 3 ? TensorLayoutKindNWCc4 : TensorLayoutKindNHWCc4; }

    ConvRun(int kind_, const Geometry& geometry, const Quant& out_, uint32_t seed, const Activation& a = {},
            bool withBias = true)
        : g(geometry), kind(kind_), rank(kind_ == OperatorKindConv1D ? 3 : 4),
          run(kind_, LayoutOf(kind_ == OperatorKindConv1D ? 3 : 4), kS8), qout(out_), act(a) {
        const int layout = LayoutOf(rank);
        const int icpg = g.C / g.groups;
        // Seeds are offset per draw (seed, +1, +2, +3), so one seed fixes input, weights, scales
        // and bias together. Equal seeds give equal runs.
        x = RandomCodes(size_t(g.N * g.H * g.W * g.C), seed);
        // Weights stay in [-127, 127], the narrow range they are quantised with below.
        w = RandomCodes(size_t(g.OC * icpg * g.kh * g.kw), seed + 1, -127, 127);
        wScales = RandomFloats(size_t(g.OC), seed + 2, 0.002f, 0.006f);
        // Without a bias the stored values are zeros, so Reference adds nothing while the operator
        // has no bias weight.
        bias = withBias ? RandomFloats(size_t(g.OC), seed + 3, -1.f, 1.f) : std::vector<float>(size_t(g.OC), 0.f);
        const std::vector<int> inShape =
            rank == 3 ? std::vector<int>{g.N, g.W, g.C} : std::vector<int>{g.N, g.H, g.W, g.C};
        const std::vector<int> outShape =
            rank == 3 ? std::vector<int>{g.N, g.OW(), g.OC} : std::vector<int>{g.N, g.OH(), g.OW(), g.OC};
        in = run.AddInput(Grouped(inShape, x), inShape, layout, 4);
        out = run.AddOutput(outShape, kS8, layout, 4);
        run.Op().inLayouts = {DnnPhyscLayout(layout, DeviceKindCPU, kS8)};
        run.Op().outLayouts = {DnnPhyscLayout(layout, DeviceKindCPU, kS8)};
        const std::vector<int> wShape =
            rank == 3 ? std::vector<int>{g.OC, icpg, g.kw} : std::vector<int>{g.OC, icpg, g.kh, g.kw};
        // The filter is weight 0 and the bias is weight 1. The weight checks and the added fp16
        // biases in the tests rely on that order.
        run.AddWeight(MakeTensorOf<int8_t>(wShape, kS8, w));
        if (withBias) run.AddWeight(MakeTensorOf<float>({g.OC}, kF32, bias));
        Quantise(run.RWOperand(in).tensorParams, qin);
        Quantise(run.RWOperand(out).tensorParams, qout);
        // One scale per output channel, all zero points 0, narrow range: the form the convolution
        // kernels accept.
        Quantise(run.Weights()[0].tensorParams, wScales, std::vector<int8_t>(size_t(g.OC), 0), 0);
        DnnOpActivationParams activation{};
        activation.activationKind = a.kind;
        activation.constA = a.a;
        activation.constB = a.b;
        if (rank == 3) {
            // Reset first, then filled. Conv1D has one filter axis, which takes kw and the width
            // paddings, since H and kh are 1.
            DnnOpConv1DParams& p = run.Op().params.Conv1DParams;
            p = DnnOpConv1DParams{};
            p.activation = activation;
            p.filter1DParams = Filter(g.kw, g.padL, g.padR);
            p.inputC = g.C;
            p.outputC = g.OC;
            p.groups = g.groups;
            p.hasBias = withBias ? 1 : 0;
        } else {
            DnnOpConv2DParams p{};
            p.activation = activation;
            p.filter2DParams.height = Filter(g.kh, g.padT, g.padB);
            p.filter2DParams.width = Filter(g.kw, g.padL, g.padR);
            p.inputC = g.C;
            p.outputC = g.OC;
            p.groups = g.groups;
            p.hasBias = withBias ? 1 : 0;
            if (kind == OperatorKindConv2DTranspose) {
                // Writes the shared Conv2D part of the transpose parameters through a base
                // reference.
                static_cast<DnnOpConv2DParams&>(run.Op().params.Conv2DTransposeParams) = p;
            } else {
                run.Op().params.Conv2DParams = p;
            }
        }
    }

    // Stride and dilation come from the geometry and are the same on both axes.
    DnnOpFilter1DParams Filter(int k, int before, int after) const {
        DnnOpFilter1DParams f{};
        f.kernelSize = k;
        f.stride = g.stride;
        f.dilation = g.dilation;
        f.paddingBefore = before;
        f.paddingAfter = after;
        return f;
    }

    // Returns to plain channel-last order without padding lanes, the order Reference indexes.
    std::vector<int8_t> Output() { return Ungrouped(run.Tensor(out)); }

    // The naive convolution in double, the activation, requantised.
    std::vector<int8_t> Reference() const {
        // Output channel oc belongs to group oc / ocpg and reads that group's icpg input channels.
        // Example: 16 outputs and 8 inputs in 2 groups give ocpg 8 and icpg 4, so channel 11 is in
        // group 1 and reads input channels 4 to 7.
        const int OH = g.OH(), OW = g.OW(), icpg = g.C / g.groups, ocpg = g.OC / g.groups;
        std::vector<double> acc(size_t(g.N * OH * OW * g.OC), 0.0);
        for (int n = 0; n < g.N; ++n)
            for (int oc = 0; oc < g.OC; ++oc) {
                const int gi = oc / ocpg;
                // Each output of channel oc starts from its bias, so pixels no tap reaches end as
                // the bias alone.
                for (int i = 0; i < OH * OW; ++i) acc[size_t((n * OH * OW + i) * g.OC + oc)] = bias[size_t(oc)];
                // Input pixel (y, x) through tap (ky, kx) meets output pixel (oy, ox).
                for (int y = 0; y < (g.transposed ? g.H : OH); ++y)
                    for (int xx = 0; xx < (g.transposed ? g.W : OW); ++xx)
                        for (int ky = 0; ky < g.kh; ++ky)
                            for (int kx = 0; kx < g.kw; ++kx) {
                                // One formula serves both directions. The forward loop walks
                                // output pixels, and sy is the input row. The transposed loop
                                // walks input pixels, and sy is the output row. Example
                                // (transposed, stride 2, padT 1): input row 1 through tap 2 lands
                                // on output row 2 + 2 - 1 = 3.
                                const int sy = y * g.stride + ky * g.dilation - g.padT;
                                const int sx = xx * g.stride + kx * g.dilation - g.padL;
                                const int iy = g.transposed ? y : sy, ix = g.transposed ? xx : sx;
                                const int oy = g.transposed ? sy : y, ox = g.transposed ? sx : xx;
                                // Taps falling outside either tensor add nothing. This is how zero
                                // padding and the transposed crop are modelled.
                                if (iy < 0 || iy >= g.H || ix < 0 || ix >= g.W || oy < 0 || oy >= OH || ox < 0 ||
                                    ox >= OW) {
                                    continue;
                                }
                                double sum = 0;
                                for (int ic = 0; ic < icpg; ++ic) {
                                    const int8_t xv = x[size_t(((n * g.H + iy) * g.W + ix) * g.C + gi * icpg + ic)];
                                    const int8_t wv = w[size_t(((oc * icpg + ic) * g.kh + ky) * g.kw + kx)];
                                    // The input is dequantised with qin. The weight code is
                                    // multiplied by its channel's scale, since the weight zero
                                    // point is 0.
                                    sum += DequantiseOne(xv, qin) * wv * double(wScales[size_t(oc)]);
                                }
                                // Adds rather than assigns, so transposed taps that meet on one
                                // output pixel are summed.
                                acc[size_t(((n * OH + oy) * OW + ox) * g.OC + oc)] += sum;
                            }
            }
        std::vector<int8_t> out;
        // Only ReLU and Clip are applied; runs with the refused kinds are never compared.
        for (double v : acc) {
            if (act.kind == ActivationKindReLU) v = std::max(v, 0.0);
            if (act.kind == ActivationKindClip) v = std::min(std::max(v, double(act.a)), double(act.b));
            out.push_back(QuantiseOne(v, qout));
        }
        return out;
    }

    // Compiles and runs under the given feature bits, fails unless the primitive path ran, then
    // compares with Reference.
    template<typename K>
    ::testing::AssertionResult MatchesReference(uint32_t features = 0) {
        // The probe stays alive across Compile and Execute, so both run under the forced bits and
        // the path taken is recorded.
        ArmKernelProbe probe(features);
        if (!run.Compile<K>()) return ::testing::AssertionFailure() << "compile failed";
        if (!run.Execute()) return ::testing::AssertionFailure() << "run failed";
        if (probe.LastPathOf(0) != ArmKernelPathPrimitive) return ::testing::AssertionFailure() << "path";
        return WithinOneCode(Output(), Reference());
    }
};

// runs is false where the host cannot execute the set's instructions; the tests skip such sets.
struct Features {
    const char* name;
    uint32_t bits;
    bool runs;
};

// NEON runs on every host. SDOT and SMMLA add their bits to NEON's and run only where the
// processor reports them.
std::vector<Features> FeatureSets() {
    return {
        {"NEON", uarm::CPUFeatureNeon, true},
        {"SDOT", uarm::CPUFeatureNeon | uarm::CPUFeatureDotProd, ProcessorRunsDotProd()},
        {"SMMLA", uarm::CPUFeatureNeon | uarm::CPUFeatureDotProd | uarm::CPUFeatureI8MM, ProcessorRunsI8MM()},
    };
}

// Output scale 0.15, zero point -3, full range, shared by most runs.
const Quant kOut{0.15f, -3};

// ---- Conv2DTranspose ----------------------------------------------------------------

TEST(ArmS8ChannelLastConvTrans, MatchesTheFloatReference) {
    struct Case {
        const char* what;
        Geometry g;
    } cases[] = {
        // [kh][kw][icpg][groups][ocpg]: two groups of eight output channels pin the filter's order.
        {"groups 2, ocpg 8, 3x3 stride 2", {1, 3, 4, 8, 16, 3, 3, 2, 1, 1, 1, 1, 1, 2, true}},
        {"one group, 2x2 stride 2", {2, 3, 3, 6, 5, 2, 2, 2, 1, 0, 0, 0, 0, 1, true}},
        {"depthwise 3x3 stride 1, padding 1", {1, 4, 5, 12, 12, 3, 3, 1, 1, 1, 1, 1, 1, 12, true}},
    };
    // Each case runs on every feature set the host can execute, with the same seed, so all paths
    // see identical data. Example, first case: the output is 5 x 7, from (3 - 1) * 2 + 3 - 2 and
    // (4 - 1) * 2 + 3 - 2.
    for (const Case& c : cases) {
        for (const Features& f : FeatureSets()) {
            if (!f.runs) continue; // an ARMv8.0 core has no such instructions
            ConvRun r(OperatorKindConv2DTranspose, c.g, kOut, 40);
            EXPECT_TRUE(r.MatchesReference<ArmNSCc4s8::KerConv2DTrans>(f.bits)) << c.what << " " << f.name;
        }
    }
}

TEST(ArmS8ChannelLastConvTrans, SamePaddingsAndRefusals) {
    // SAME 4 -> 8 with a 3x3 kernel and stride 2: total padding 1, split 0 before, 1 after.
    Geometry g{1, 4, 4, 4, 4, 3, 3, 2, 1, 0, 1, 0, 1, 1, true};
    // Reference uses the geometry's paddings of 0 before and 1 after, so it agrees only if the
    // kernel derives the same split.
    ConvRun same(OperatorKindConv2DTranspose, g, kOut, 50);
    DnnOpFilter2DParams& f = same.run.Op().params.Conv2DTransposeParams.filter2DParams;
    f.height.paddingKind = f.width.paddingKind = PaddingKindSame;
    // paddingBefore is already 0. Clearing paddingAfter leaves SAME as the only source of the
    // paddings checked below.
    f.height.paddingAfter = f.width.paddingAfter = 0;
    ASSERT_TRUE(same.run.Compile<ArmNSCc4s8::KerConv2DTrans>());
    const auto& k = same.run.KernelAs<ArmNSCc4s8::KerConv2DTrans>();
    EXPECT_EQ(k.PaddingT(), 0);
    EXPECT_EQ(k.PaddingB(), 1);
    EXPECT_EQ(k.PaddingL(), 0);
    EXPECT_EQ(k.PaddingR(), 1);
    ASSERT_TRUE(same.run.Execute());
    EXPECT_TRUE(WithinOneCode(same.Output(), same.Reference()));

    // Alive before the refused compile, so its error line is caught.
    ErrorLines errors;
    ConvRun sigmoid(OperatorKindConv2DTranspose, g, kOut, 51, {ActivationKindSigmoid});
    EXPECT_FALSE(sigmoid.run.Compile<ArmNSCc4s8::KerConv2DTrans>());
    EXPECT_TRUE(errors.Has(Refusal("Conv2DTrans")));

    // Built without a bias, then hasBias is forced on and an fp16 bias is added as the second
    // weight.
    ConvRun halfBias(OperatorKindConv2DTranspose, g, kOut, 52, {}, false);
    halfBias.run.Op().params.Conv2DTransposeParams.hasBias = 1;
    halfBias.run.AddWeight(MakeHalfTensor({4}, {0.5f, -0.5f, 0.25f, 1.f}));
    EXPECT_FALSE(halfBias.run.Compile<ArmNSCc4s8::KerConv2DTrans>()) << "a bias must be stored as fp32";

    // Three channels do not split into two groups: the primitive would stop the process.
    ConvRun groups(OperatorKindConv2DTranspose, g, kOut, 53);
    // Four input channels do not divide by 3.
    groups.run.Op().params.Conv2DTransposeParams.groups = 3;
    EXPECT_FALSE(groups.run.Compile<ArmNSCc4s8::KerConv2DTrans>());
}

// ---- Conv2D -------------------------------------------------------------------------

TEST(ArmS8ChannelLastConv2D, MatchesTheFloatReferenceOnEveryPath) {
    struct Case {
        const char* what;
        Geometry g;
    } cases[] = {
        {"3x3 stride 1 padding 1", {1, 6, 6, 8, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1}},
        {"1x1", {2, 3, 5, 12, 20, 1, 1, 1, 1, 0, 0, 0, 0, 1}},
        {"3x3 stride 2, dilation 2, uneven padding", {1, 9, 8, 6, 10, 3, 3, 2, 2, 2, 1, 1, 2, 1}},
        {"two groups of eight", {1, 5, 5, 16, 16, 3, 3, 1, 1, 1, 1, 1, 1, 2}},
        {"depthwise 3x3", {1, 6, 7, 12, 12, 3, 3, 1, 1, 1, 1, 1, 1, 12}},
    };
    for (const Case& c : cases) {
        for (const Features& f : FeatureSets()) {
            if (!f.runs) continue; // an ARMv8.0 core has no such instructions
            // Same seed on every path. Example sizes: the 1x1 case gives a 3 x 5 output; the
            // dilated case gives 4 x 4, from (9 + 3 - 5) / 2 + 1 and (8 + 3 - 5) / 2 + 1.
            ConvRun r(OperatorKindConv2D, c.g, kOut, 60);
            EXPECT_TRUE(r.MatchesReference<ArmNSCc4s8::KerConv2D>(f.bits)) << c.what << " " << f.name;
        }
    }
}

TEST(ArmS8ChannelLastConv2D, FusedActivationsAndTheirPass) {
    // Stride 1 with padding 1 around a 3x3 filter keeps the 8 x 8 size.
    const Geometry g{1, 8, 8, 6, 10, 3, 3, 1, 1, 1, 1, 1, 1, 1};
    struct Case {
        const char* what;
        Activation act;
        Quant q;
        bool pass;
    } cases[] = {
        {"ReLU at scale 0.05, zero point -128", {ActivationKindReLU}, {0.05f, -128}, false},
        {"ReLU at zero point 0", {ActivationKindReLU}, {0.05f, 0}, true},
        {"Clip(0, 6) at 6/255, -128", {ActivationKindClip, 0.f, 6.f}, {6.f / 255.f, -128}, false},
        {"Clip(-1, 2) at zero point 3", {ActivationKindClip, -1.f, 2.f}, {0.03f, 3}, true},
    };
    // In these cases a pass is expected where the output codes can stand for values outside the
    // activation's range. With ReLU at zero point -128, code -128 stands for 0, so no code is
    // negative; at zero point 0, the codes below 0 are negative. Clip(0, 6) at 6/255, -128 spans
    // exactly 0 to 6. Clip(-1, 2) at 0.03, 3 reaches (-128 - 3) * 0.03, about -3.9.
    for (const Case& c : cases) {
        // 10 output channels on 8 x 8 pixels: the pass runs 64 rows of 12
        // (the padding lanes included); a pass over 10 values a row would
        // leave the last pixels' channels untouched.
        ConvRun r(OperatorKindConv2D, g, c.q, 70, c.act);
        ASSERT_TRUE(r.run.Compile<ArmNSCc4s8::KerConv2D>()) << c.what;
        EXPECT_EQ(r.run.KernelAs<ArmNSCc4s8::KerConv2D>().HasActivationPass(), c.pass) << c.what;
        ASSERT_TRUE(r.run.Execute()) << c.what;
        const TensorShape& shape = r.run.Tensor(r.out).Shape();
        // Dimension 3 of the grouped output counts channel groups of four: 10 channels need 3.
        EXPECT_EQ(shape[3], 3);
        EXPECT_TRUE(WithinOneCode(r.Output(), r.Reference())) << c.what;
    }
    ErrorLines errors;
    // Clip(0.5, 6) has no 0 in its range, and Sigmoid is neither ReLU nor Clip. Both refusals log
    // the Conv2D message, which is checked once after the loop.
    for (Activation a : {Activation{ActivationKindClip, 0.5f, 6.f}, Activation{ActivationKindSigmoid}}) {
        ConvRun r(OperatorKindConv2D, g, kOut, 71, a);
        EXPECT_FALSE(r.run.Compile<ArmNSCc4s8::KerConv2D>()) << a.kind;
    }
    EXPECT_TRUE(errors.Has(Refusal("Conv2D")));
}

TEST(ArmS8ChannelLastConv2D, WeightAndBiasChecks) {
    // Each block rebuilds the same valid run (seed 80) and changes one thing, so a refusal points
    // at that change.
    const Geometry g{1, 4, 4, 4, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1};
    {
        ConvRun r(OperatorKindConv2D, g, kOut, 80);
        // Replaces the eight per-channel scales with a single one.
        Quantise(r.run.Weights()[0].tensorParams, {0.004f}, {0}, 0);
        EXPECT_FALSE(r.run.Compile<ArmNSCc4s8::KerConv2D>()) << "one weight scale for eight output channels";
    }
    {
        ConvRun r(OperatorKindConv2D, g, kOut, 80);
        // Output channel 2's weight zero point becomes 1.
        r.run.Weights()[0].tensorParams.quantParams.ZeroPointsData()[2] = 1;
        EXPECT_FALSE(r.run.Compile<ArmNSCc4s8::KerConv2D>()) << "a weight zero point other than 0";
    }
    {
        ConvRun r(OperatorKindConv2D, g, kOut, 80);
        r.run.Weights()[0].tensorParams.quantParams.axis = 1;
        EXPECT_FALSE(r.run.Compile<ArmNSCc4s8::KerConv2D>()) << "scales along the input channels";
    }
    {
        ConvRun r(OperatorKindConv2D, g, kOut, 80);
        // Counted from the end of the rank-4 weight, -4 names the same axis as 0.
        r.run.Weights()[0].tensorParams.quantParams.axis = -4;
        EXPECT_TRUE(r.run.Compile<ArmNSCc4s8::KerConv2D>()) << "axis -4 is axis 0";
    }
    {
        ConvRun r(OperatorKindConv2D, g, kOut, 80);
        // The weight tensor is still 3 wide.
        r.run.Op().params.Conv2DParams.filter2DParams.width.kernelSize = 2;
        EXPECT_FALSE(r.run.Compile<ArmNSCc4s8::KerConv2D>()) << "a filter smaller than the operator's";
    }
    {
        ConvRun r(OperatorKindConv2D, g, kOut, 80);
        r.run.RWOperand(r.out).tensorParams.isQuantized = 0;
        EXPECT_FALSE(r.run.Compile<ArmNSCc4s8::KerConv2D>()) << "output without quantisation";
    }
    // An fp16 bias: Conv2D converts it.
    ConvRun half(OperatorKindConv2D, g, kOut, 81, {}, false);
    half.run.Op().params.Conv2DParams.hasBias = 1;
    // Set on the run so Reference adds these values. Each value is exact in fp16, so the
    // conversion loses nothing.
    half.bias = {0.5f, -0.5f, 0.25f, 1.f, -1.f, 0.125f, 0.75f, -0.25f};
    half.run.AddWeight(MakeHalfTensor({8}, half.bias));
    EXPECT_TRUE(half.MatchesReference<ArmNSCc4s8::KerConv2D>());
}

// ---- Conv1D -------------------------------------------------------------------------

TEST(ArmS8ChannelLastConv1D, MatchesTheFloatReferenceAndTakesAnFp32BiasAlone) {
    // Width 9, padding 1 on each side, kernel 3, stride 2: OW = (9 + 2 - 3) / 2 + 1 = 5.
    const Geometry g{2, 1, 9, 6, 10, 1, 3, 2, 1, 0, 0, 1, 1, 1};
    for (const Features& f : FeatureSets()) {
        if (!f.runs) continue;
        ConvRun r(OperatorKindConv1D, g, kOut, 90);
        EXPECT_TRUE(r.MatchesReference<ArmNSCc4s8::KerConv1D>(f.bits)) << f.name;
    }
    // Zero point 0 leaves codes below the ReLU floor, so a pass is expected.
    ConvRun relu(OperatorKindConv1D, g, Quant{0.05f, 0}, 91, {ActivationKindReLU});
    ASSERT_TRUE(relu.run.Compile<ArmNSCc4s8::KerConv1D>());
    EXPECT_TRUE(relu.run.KernelAs<ArmNSCc4s8::KerConv1D>().HasActivationPass());
    ASSERT_TRUE(relu.run.Execute());
    EXPECT_TRUE(WithinOneCode(relu.Output(), relu.Reference()));

    ConvRun half(OperatorKindConv1D, g, kOut, 92, {}, false);
    half.run.Op().params.Conv1DParams.hasBias = 1;
    // Same construction as the Conv2D fp16-bias case, which Conv2D accepts.
    half.run.AddWeight(MakeHalfTensor({10}, RandomFloats(10, 1, -1.f, 1.f)));
    EXPECT_FALSE(half.run.Compile<ArmNSCc4s8::KerConv1D>()) << "Conv1D takes an fp32 bias alone";

    ErrorLines errors;
    // The Conv1D message is checked while the logger above is still alive.
    ConvRun sigmoid(OperatorKindConv1D, g, kOut, 93, {ActivationKindSigmoid});
    EXPECT_FALSE(sigmoid.run.Compile<ArmNSCc4s8::KerConv1D>());
    EXPECT_TRUE(errors.Has(Refusal("Conv1D")));
}

} // namespace arm_s8_conv_kernel_test
} // namespace dnn
} // namespace kova
