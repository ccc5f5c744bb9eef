// The int8 any-layout ARM kernels driven by hand (KernelRun): the reading of
// per-tensor quantisation, the activation-pass rows and refusals, the
// re-layout forms, and every int8 output within one code of the float
// reference: dequantise, compute in float (double), requantise through the
// graph's own quantise function (ties to even).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ArmS8TestCodes.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/KerActivation.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/KerElementWise.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/KerFullCon.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/KerMatMul.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/KerReLayout.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/KerSoftmax.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/S8Quantization.h"
#include "DNN/KvDnnQuantizeFunctions.h"
#include "DNN/Reference/Kernels/RefKernelRun.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvLogging.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace dnn {
namespace arm_s8_kernel_test {

using ::kova::dnn::test::KernelRun;
using ::kova::test::DequantiseOne;
using ::kova::test::MakeHalfTensor;
using ::kova::test::MakeTensorOf;
using ::kova::test::ProcessorRunsDotProd;
using ::kova::test::ProcessorRunsI8MM;
using ::kova::test::RandomCodes;
using ::kova::test::RandomFloats;
using ::kova::test::ValuesOf;
using ::kova::test::WithinOneCode;

// Drives the int8 any-layout ARM kernels and their quantisation helpers by hand, and checks them
// against plain computations. The free helpers come first: reading per-tensor parameters,
// splitting an activation into rows, and deciding whether a fused activation needs its own pass.
// Then the ReLayout, Activation, ElementWise and FullCon tests each build a KernelRun, quantise
// its operands with the local Quantise, compile, execute, and compare with codes requantised
// through QuantizePerTensor, allowing one code of difference. Refusals show as a failing Compile,
// some also as the error line ErrorLines collects while alive; MatMul and Softmax are checked only
// to refuse.
constexpr EStorageDataKind kS8 = StorageDataKindInt8;
constexpr EStorageDataKind kF32 = StorageDataKindFloat32;
// Half-precision inputs and outputs for ReLayout.
constexpr EStorageDataKind kF16 = StorageDataKindFloat16;

// Per-channel when scales has two or more entries.
void Quantise(DnnTensorParams& p, const std::vector<float>& scales, const std::vector<int8_t>& zeroPoints,
              int fullRange = 1, int bitDepth = 8) {
    p.isQuantized = 1;
    p.quantParams.range.bitDepth = bitDepth;
    p.quantParams.range.fullRange = fullRange;
    // The entry count decides per tensor (1) or per channel (more); no axis is set here.
    p.quantParams.numScaleAndZeroPoints = static_cast<int>(scales.size());
    // Scales take four bytes each and zero points one; both blocks are 64-byte aligned.
    ASSERT_TRUE(p.quantParams.scales.Create(scales.size() * sizeof(float), 64));
    ASSERT_TRUE(p.quantParams.zeroPoints.Create(zeroPoints.size(), 64));
    std::memcpy(p.quantParams.ScalesData(), scales.data(), scales.size() * sizeof(float));
    std::memcpy(p.quantParams.ZeroPointsData(), zeroPoints.data(), zeroPoints.size());
}

struct Quant {
    float scale;
    int8_t zeroPoint;
    // The defaults are the full 8-bit range.
    int qmin = -128;
    int qmax = 127;
};

// Quantises through the graph's function after narrowing to float, so rounding (ties to even) and
// clamping match the library's own. A failed call is recorded and gives code 0.
int8_t QuantiseOne(double x, const Quant& q) {
    const float f = static_cast<float>(x);
    int8_t out = 0;
    EXPECT_TRUE(QuantizePerTensor(&out, &f, 1, q.scale, q.zeroPoint, q.qmin, q.qmax));
    return out;
}

// The calling thread's ERROR lines while alive.
class ErrorLines : public KvLogging::Logger {
public:
    ErrorLines() : Logger(KvLogging::LogSeverityError) { KvLogging::SetLogger(KvLogging::LogSeverityError, this); }
    ~ErrorLines() override { KvLogging::ResetLogger(KvLogging::LogSeverityError); }
    // Appends every write; a null text adds nothing.
    void Write(const char* text, bool) override { mText += text ? text : ""; }
    void Flush() override {}
    bool Has(const std::string& s) const { return mText.find(s) != std::string::npos; }
    std::string mText;
};

// ---- Quantisation mapping and the activation-pass rule ---------------------------------

TEST(ArmS8Quantization, PerTensorParametersMapToThePrimitives) {
    DnnTensorParams p;
    // Zeroed outputs that each successful read overwrites.
    uarm::ArmPPQuantRange range{0, false};
    uarm::ArmPPAsymmQuantParam param{0.f, 0};
    // A default params object carries no quantisation.
    EXPECT_FALSE(ArmBs8::ReadPerTensorQuant(p, range, param)) << "no quantisation";
    // Seven bits, narrow range: the codes run from -(2^6 - 1) = -63 to 63, not from -64.
    Quantise(p, {0.5f}, {-3}, /*fullRange=*/0, /*bitDepth=*/7);
    ASSERT_TRUE(ArmBs8::ReadPerTensorQuant(p, range, param));
    EXPECT_EQ(range.BitDepth, 7);
    EXPECT_TRUE(range.NarrowRange) << "full-range flag 0 is the narrow range";
    EXPECT_EQ(param.Scale, 0.5f);
    EXPECT_EQ(param.ZeroPoint, -3);
    EXPECT_EQ(ArmBs8::ArmRangeQMin(range), -63);
    EXPECT_EQ(ArmBs8::ArmRangeQMax(range), 63);

    DnnTensorParams full;
    // Eight bits, full range: the lowest code is -128.
    Quantise(full, {1.f}, {0}, 1, 8);
    ASSERT_TRUE(ArmBs8::ReadPerTensorQuant(full, range, param));
    EXPECT_FALSE(range.NarrowRange);
    EXPECT_EQ(ArmBs8::ArmRangeQMin(range), -128);

    DnnTensorParams perChannel;
    // Two scales make the tensor per channel, which a per-tensor read refuses.
    Quantise(perChannel, {1.f, 2.f}, {0, 0});
    EXPECT_FALSE(ArmBs8::ReadPerTensorQuant(perChannel, range, param));

    // A pair whose blocks are too short is not read.
    DnnTensorParams shortBlocks;
    Quantise(shortBlocks, {1.f}, {0});
    // The scale block is recreated with 2 bytes, less than one float, while the count still says
    // 1.
    ASSERT_TRUE(shortBlocks.quantParams.scales.Create(2, 64));
    EXPECT_FALSE(ArmBs8::ReadPerTensorQuant(shortBlocks, range, param));
    DnnTensorParams flagOff;
    Quantise(flagOff, {1.f}, {0});
    // The blocks are valid but the quantised flag is cleared.
    flagOff.isQuantized = 0;
    EXPECT_FALSE(ArmBs8::ReadPerTensorQuant(flagOff, range, param));
}

TEST(ArmS8Quantization, ActivationRowsSplitByTheRowAxis) {
    struct Case {
        std::vector<int> shape;
        int rowAxis;
        bool ok;
        int rows, inner;
    } cases[] = {
        {{96}, 0, true, 2, 48},          {{97}, 0, true, 97, 1},  {{128}, 0, true, 2, 64},
        {{0}, 0, true, 0, 0},            {{1, 8, 8, 2, 4}, 3, true, 64, 8},
        {{1, 4, 4, 16}, 3, true, 16, 16}, {{4, 16}, 2, false, 0, 0},
    };
    // For ranked shapes, rows is the product of the dimensions before rowAxis and inner the
    // product from it on: {1, 8, 8, 2, 4} at axis 3 gives 64 and 8. Rank 1 follows the helper's
    // own split: 96 gives 2 x 48, 128 gives 2 x 64, 97 gives 97 x 1, and an empty shape gives 0 x
    // 0. Axis 2 of a rank-2 shape is refused.
    for (const Case& c : cases) {
        int rows = -1, inner = -1;
        const bool ok = ArmBs8::S8ActivationRows(c.shape.data(), int(c.shape.size()), c.rowAxis, rows, inner);
        EXPECT_EQ(ok, c.ok) << "rank " << c.shape.size() << " axis " << c.rowAxis;
        // Rows and inner are compared only where both sides report success; otherwise their values
        // are not checked.
        if (ok && c.ok) {
            EXPECT_EQ(rows, c.rows);
            EXPECT_EQ(inner, c.inner);
        }
    }
}

TEST(ArmS8Quantization, FusedActivationPassOnlyWhereTheCodesReachOutside) {
    auto act = [](int kind, float a, float b) {
        DnnOpActivationParams p{};
        p.activationKind = kind;
        p.constA = a;
        p.constB = b;
        return p;
    };
    // Eight bits, full range, for every case.
    const uarm::ArmPPQuantRange full{8, false};
    // Codes -128..127 with zero point -128: [0, 255 s].
    const uarm::ArmPPAsymmQuantParam zeroTo59{5.9f / 255.f, -128};
    // [-1, 7]: zero point chosen so code -128 stands for -1.
    const uarm::ArmPPAsymmQuantParam minus1To7{8.f / 255.f, -96};
    struct Case {
        DnnOpActivationParams activation;
        uarm::ArmPPAsymmQuantParam param;
        bool pass;
    } cases[] = {
        {act(ActivationKindNone, 0, 0), minus1To7, false},
        {act(ActivationKindClip, 0.f, 6.f), zeroTo59, false},
        {act(ActivationKindClip, 0.f, 6.f), minus1To7, true},
        {act(ActivationKindReLU, 0, 0), zeroTo59, false},
        {act(ActivationKindReLU, 0, 0), minus1To7, true},
    };
    // None never needs a pass. Clip(0, 6) and ReLU need one only on the [-1, 7] codes, whose low
    // end lies below 0. The [0, 5.9] codes stay inside both activations.
    for (const Case& c : cases) {
        EXPECT_EQ(ArmBs8::NeedsActivationPass(c.activation, full, c.param), c.pass)
            << "kind " << c.activation.activationKind << " zero point " << int(c.param.ZeroPoint);
    }
    ErrorLines errors;
    // Clip(-1, 6) includes 0, so it is accepted and logs nothing.
    EXPECT_TRUE(ArmBs8::AcceptsFusedActivation(act(ActivationKindClip, -1.f, 6.f), "FullCon"));
    EXPECT_TRUE(errors.mText.empty());
    EXPECT_FALSE(ArmBs8::AcceptsFusedActivation(act(ActivationKindClip, 0.5f, 6.f), "FullCon"))
        << "a Clip range without 0";
    EXPECT_FALSE(ArmBs8::AcceptsFusedActivation(act(ActivationKindSigmoid, 0, 0), "FullCon"));
    // Both refusals log the same FullCon line; this check follows them.
    EXPECT_TRUE(errors.Has("Quantized FullCon DOES NOT support any fused activation except ReLU and clip which has "
                           "a range including the zero point"));
}

// ---- ReLayout -----------------------------------------------------------------------

// A re-layout operator of one input and one output, layouts and kinds set.
struct ReLayoutRun {
    KernelRun run{OperatorKindReLayout};
    int in = -1;
    int out = -1;
    ReLayoutRun(const CPUTensor& value, int inLayout, const std::vector<int>& outShape, EStorageDataKind outKind,
                int outLayout, int outB = 0, int srcPattern = 0, int dstPattern = 0) {
        in = run.AddInput(value, {}, inLayout);
        out = run.AddOutput(outShape, outKind, outLayout, outB);
        // The declared layouts mirror the operands: the input's own data kind and the requested
        // output kind.
        run.Op().inLayouts = {DnnPhyscLayout(inLayout, DeviceKindCPU, value.DataKind())};
        run.Op().outLayouts = {DnnPhyscLayout(outLayout, DeviceKindCPU, outKind)};
        // srcPattern and dstPattern fill the data-kind patterns the kernel matches; both default
        // to 0.
        run.Op().params.ReLayoutParams.srcDataKind = srcPattern;
        run.Op().params.ReLayoutParams.dstDataKind = dstPattern;
    }
};

TEST(ArmS8ReLayout, Fp32NchwQuantisesIntoNhwcc4) {
    // Six channels are stored as two groups of four, eight lanes per pixel.
    const int N = 2, C = 6, H = 3, W = 5, C4 = 8;
    const Quant q{0.05f, 7};
    // The same re-layout runs once from fp32 and once from fp16 NCHW input.
    for (EStorageDataKind kind : {kF32, kF16}) {
        std::vector<float> values = RandomFloats(size_t(N * C * H * W), 11, -7.f, 7.f);
        const CPUTensor input = kind == kF32 ? MakeTensorOf<float>({N, C, H, W}, kF32, values)
                                             : MakeHalfTensor({N, C, H, W}, values);
        // For fp16, the expected codes start from the rounded half values the kernel actually
        // reads.
        if (kind == kF16) values = kova::test::HalfValuesOf(input);
        // Source pattern 1 is the fp* pattern, as marked; the destination pattern is s8.
        ReLayoutRun r(input, TensorLayoutKindNCHW, {N, H, W, C}, kS8, TensorLayoutKindNHWCc4, 4, /*fp**/ 1, kS8);
        // Only the output is quantised: scale 0.05, zero point 7, full 8-bit range.
        Quantise(r.run.RWOperand(r.out).tensorParams, {q.scale}, {q.zeroPoint});
        ASSERT_TRUE(r.run.Compile<ArmBs8::KerReLayout>()) << "kind " << kind;
        // A float-to-int8 pair with a per-tensor 8-bit output takes the kernel's own path.
        EXPECT_FALSE(r.run.KernelAs<ArmBs8::KerReLayout>().UsesReference());
        ASSERT_TRUE(r.run.Execute());
        const std::vector<int8_t> got = ValuesOf<int8_t>(r.run.Tensor(r.out));
        ASSERT_EQ(got.size(), size_t(N * H * W * C4));
        std::vector<int8_t> real, want;
        for (int n = 0; n < N; ++n)
            for (int s = 0; s < H * W; ++s)
                for (int c = 0; c < C; ++c) {
                    // Output index: pixel (n, s) times eight lanes, plus the channel; lanes 6 and
                    // 7 are padding and are skipped. The input index is NCHW: (n * C + c) * H * W
                    // + s.
                    real.push_back(got[size_t((n * H * W + s) * C4 + c)]);
                    want.push_back(QuantiseOne(values[size_t((n * C + c) * H * W + s)], q));
                }
        EXPECT_TRUE(WithinOneCode(real, want)) << "kind " << kind;
    }
}

TEST(ArmS8ReLayout, S8Nhwcc4DequantisesIntoNchw) {
    const int N = 1, C = 5, H = 2, W = 3, C4 = 8;
    const Quant q{0.125f, -4};
    // Codes fill all eight lanes, padding included; only channels 0 to 4 are read back.
    const std::vector<int8_t> codes = RandomCodes(size_t(N * H * W * C4), 5);
    // Physically [N, H, W, 2 groups, 4]; the run is given the logical shape {N, H, W, C}.
    CPUTensor input = MakeTensorOf<int8_t>({N, H, W, 2, 4}, kS8, codes);
    KernelRun run(OperatorKindReLayout);
    const int in = run.AddInput(input, {N, H, W, C}, TensorLayoutKindNHWCc4, 4);
    const int out = run.AddOutput({N, C, H, W}, kF32, TensorLayoutKindNCHW);
    run.Op().inLayouts = {DnnPhyscLayout(TensorLayoutKindNHWCc4, DeviceKindCPU, kS8)};
    run.Op().outLayouts = {DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, kF32)};
    run.Op().params.ReLayoutParams.srcDataKind = kS8;
    run.Op().params.ReLayoutParams.dstDataKind = kF32;
    // Only the int8 input carries quantisation; the float output needs none.
    Quantise(run.RWOperand(in).tensorParams, {q.scale}, {q.zeroPoint});
    ASSERT_TRUE(run.Compile<ArmBs8::KerReLayout>());
    ASSERT_TRUE(run.Execute());
    const std::vector<float> got = ValuesOf<float>(run.Tensor(out));
    ASSERT_EQ(got.size(), size_t(N * C * H * W));
    // No rounding: each value is one product of an exact difference and the scale.
    for (int c = 0; c < C; ++c)
        for (int s = 0; s < H * W; ++s) {
            float want = 0.f;
            // The expected value comes from the library's own dequantise of the same code, so
            // equality is exact. With N 1, the code sits at s * 8 + c.
            ASSERT_TRUE(DequantizePerTensor(&want, &codes[size_t(s * C4 + c)], 1, q.scale, q.zeroPoint));
            EXPECT_EQ(got[size_t(c * H * W + s)], want) << "c " << c << " s " << s;
        }
}

TEST(ArmS8ReLayout, FloatPairsConvertAndSameKindsMove) {
    // fp32 NCHW -> fp16 NHWC: the conversion's rounding, channels last.
    const int C = 3, H = 2, W = 4;
    const std::vector<float> values = RandomFloats(size_t(C * H * W), 3, -3.f, 3.f);
    // fp32 NCHW in, fp16 NHWC out, default patterns.
    ReLayoutRun r(MakeTensorOf<float>({1, C, H, W}, kF32, values), TensorLayoutKindNCHW, {1, H, W, C}, kF16,
                  TensorLayoutKindNHWC);
    ASSERT_TRUE(r.run.Compile<ArmBs8::KerReLayout>());
    ASSERT_TRUE(r.run.Execute());
    const std::vector<float> got = kova::test::HalfValuesOf(r.run.Tensor(r.out));
    for (int c = 0; c < C; ++c)
        for (int s = 0; s < H * W; ++s) {
            // Compared exactly with the library's fp16 conversion of the same float, read back as
            // float.
            EXPECT_EQ(got[size_t(s * C + c)], float(KvFloat::Float16(values[size_t(c * H * W + s)])));
        }

    // Flat fp16 -> fp32 without a layout on either side.
    const CPUTensor half = MakeHalfTensor({7}, RandomFloats(7, 4, -2.f, 2.f));
    // No layout on either side, so only the kind changes: the output equals the half values
    // widened.
    ReLayoutRun flat(half, TensorLayoutKindNoLayout, {7}, kF32, TensorLayoutKindNoLayout);
    ASSERT_TRUE(flat.run.Compile<ArmBs8::KerReLayout>());
    ASSERT_TRUE(flat.run.Execute());
    EXPECT_EQ(ValuesOf<float>(flat.run.Tensor(flat.out)), kova::test::HalfValuesOf(half));

    // s8 NCHW -> s8 NHWCc4 moves the codes unchanged.
    const std::vector<int8_t> codes = RandomCodes(size_t(C * H * W), 6);
    // Three channels fit in one group of four; the default patterns are 0.
    ReLayoutRun s8(MakeTensorOf<int8_t>({1, C, H, W}, kS8, codes), TensorLayoutKindNCHW, {1, H, W, C}, kS8,
                   TensorLayoutKindNHWCc4, 4);
    ASSERT_TRUE(s8.run.Compile<ArmBs8::KerReLayout>());
    ASSERT_TRUE(s8.run.Execute());
    const std::vector<int8_t> moved = ValuesOf<int8_t>(s8.run.Tensor(s8.out));
    // Each pixel holds four lanes, and lane 3 is padding.
    for (int c = 0; c < C; ++c)
        for (int s = 0; s < H * W; ++s) EXPECT_EQ(moved[size_t(s * 4 + c)], codes[size_t(c * H * W + s)]);
}

TEST(ArmS8ReLayout, OtherKindPairsRunTheReference) {
    const std::vector<int32_t> values = {1, 2, 3, 4, 5, 6};
    // int32 to int32 is not a pair the kernel handles itself.
    ReLayoutRun r(MakeTensorOf<int32_t>({1, 3, 1, 2}, StorageDataKindInt32, values), TensorLayoutKindNCHW,
                  {1, 1, 2, 3}, StorageDataKindInt32, TensorLayoutKindNHWC);
    // Alive across compile and execute, to record the path taken.
    ArmKernelProbe probe;
    ASSERT_TRUE(r.run.Compile<ArmBs8::KerReLayout>());
    // Compile already reports the reference choice before anything runs.
    EXPECT_TRUE(r.run.KernelAs<ArmBs8::KerReLayout>().UsesReference());
    ASSERT_TRUE(r.run.Execute());
    EXPECT_EQ(probe.LastPathOf(0), ArmKernelPathReference);
    // NCHW {1, 3, 1, 2} holds the channel rows [1, 2], [3, 4] and [5, 6]. NHWC puts the three
    // channels of each pixel together: 1, 3, 5, then 2, 4, 6.
    EXPECT_EQ(ValuesOf<int32_t>(r.run.Tensor(r.out)), (std::vector<int32_t>{1, 3, 5, 2, 4, 6}));
}

TEST(ArmS8ReLayout, CompileRefusals) {
    // Sixteen fp32 ones in NCHW. Each case changes one field of an otherwise valid NCHW to NHWCc4
    // int8 re-layout.
    const CPUTensor f32 = MakeTensorOf<float>({1, 4, 2, 2}, kF32, std::vector<float>(16, 1.f));
    struct Case {
        const char* what;
        int inLayout;
        int outLayout;
        EStorageDataKind outKind;
        int srcPattern;
        int quantOut; // 0 none, 1 per tensor, 2 per channel, 3 per tensor with 6 bits
    } cases[] = {
        {"NTHW4 input", TensorLayoutKindNTHW4, TensorLayoutKindNHWCc4, kS8, 0, 1},
        {"NCDHW input", TensorLayoutKindNCDHW, TensorLayoutKindNHWCc4, kS8, 0, 1},
        {"NDHWC output", TensorLayoutKindNCHW, TensorLayoutKindNDHWC, kS8, 0, 1},
        {"source kind s8 for fp32 data", TensorLayoutKindNCHW, TensorLayoutKindNHWCc4, kS8, kS8, 1},
        {"output without quantisation", TensorLayoutKindNCHW, TensorLayoutKindNHWCc4, kS8, 0, 0},
        {"output quantised per channel", TensorLayoutKindNCHW, TensorLayoutKindNHWCc4, kS8, 0, 2},
        // The quantising primitive has kernels for 8 and 7 bits only and stops the process otherwise.
        {"output of 6 bits", TensorLayoutKindNCHW, TensorLayoutKindNHWCc4, kS8, 0, 3},
        // The primitive has no move from a layout to none: it would stop the process.
        {"NCHW into no layout", TensorLayoutKindNCHW, TensorLayoutKindNoLayout, kS8, 0, 1},
    };
    for (const Case& c : cases) {
        // Output {1, 2, 2, 4} in groups of four; destination pattern 0.
        ReLayoutRun r(f32, c.inLayout, {1, 2, 2, 4}, c.outKind, c.outLayout, 4, c.srcPattern, 0);
        if (c.quantOut == 1) Quantise(r.run.RWOperand(r.out).tensorParams, {0.1f}, {0});
        if (c.quantOut == 2) Quantise(r.run.RWOperand(r.out).tensorParams, {0.1f, 0.2f}, {0, 0});
        if (c.quantOut == 3) Quantise(r.run.RWOperand(r.out).tensorParams, {0.1f}, {0}, 1, 6);
        // Each refusal shows only as a failed compile; the log is not read here.
        EXPECT_FALSE(r.run.Compile<ArmBs8::KerReLayout>()) << c.what;
    }
    // Patterns match through IsKindOf: "fp*" takes fp32.
    ReLayoutRun ok(f32, TensorLayoutKindNCHW, {1, 2, 2, 4}, kS8, TensorLayoutKindNHWCc4, 4, 1, kS8);
    Quantise(ok.run.RWOperand(ok.out).tensorParams, {0.1f}, {0});
    EXPECT_TRUE(ok.run.Compile<ArmBs8::KerReLayout>());
}

// ---- Activation ---------------------------------------------------------------------

double ActivateRef(int kind, double x, double slope) {
    // Double-precision ReLU, PReLU (negatives times the slope) and sigmoid. Any other kind records
    // a test failure and returns 0.
    switch (kind) {
    case ActivationKindReLU: return x > 0 ? x : 0;
    case ActivationKindPReLU: return x >= 0 ? x : x * slope;
    case ActivationKindSigmoid: return 1.0 / (1.0 + std::exp(-x));
    default: ADD_FAILURE() << "kind " << kind; return 0;
    }
}

TEST(ArmS8Activation, RowsAndValuesOnAnyLayout) {
    const Quant qin{0.04f, 3}, qout{0.03f, -20};
    struct Case {
        int count, rows, inner;
    } cases[] = {{96, 2, 48}, {97, 97, 1}, {128, 2, 64}};
    // The counts and expected rows are the same as in the row-split test: 96 gives 2 x 48 and 97
    // gives 97 x 1.
    for (const Case& c : cases) {
        const std::vector<int8_t> codes = RandomCodes(size_t(c.count), uint32_t(c.count));
        KernelRun run(OperatorKindActivation);
        // No layout is set on this rank-1 input, and the expected row axis is 0.
        const int in = run.AddInput(MakeTensorOf<int8_t>({c.count}, kS8, codes));
        const int out = run.AddOutput({c.count}, kS8);
        run.Op().params.ActivationParams.activationKind = ActivationKindReLU;
        Quantise(run.RWOperand(in).tensorParams, {qin.scale}, {qin.zeroPoint});
        Quantise(run.RWOperand(out).tensorParams, {qout.scale}, {qout.zeroPoint});
        ASSERT_TRUE(run.Compile<ArmBs8::KerActivation>()) << c.count;
        const auto& k = run.KernelAs<ArmBs8::KerActivation>();
        EXPECT_EQ(k.RowAxis(), 0);
        EXPECT_EQ(k.CreatedRows(), c.rows) << c.count;
        EXPECT_EQ(k.CreatedInner(), c.inner) << c.count;
        ASSERT_TRUE(run.Execute());
        std::vector<int8_t> want;
        // Dequantise, apply ReLU in double, then requantise at the output's parameters.
        for (int8_t v : codes) want.push_back(QuantiseOne(ActivateRef(ActivationKindReLU, DequantiseOne(v, qin), 0), qout));
        EXPECT_TRUE(WithinOneCode(ValuesOf<int8_t>(run.Tensor(out)), want)) << c.count;
    }
}

// PReLU needs rows whose inner positions are channels: the any-layout
// kernel has none (the channel-grouped kernel's rows are tested with the
// NHWCc4 kernels).
TEST(ArmS8Activation, PReLUOnAnyLayoutFailsToCompile) {
    const Quant q{0.05f, 0};
    const std::vector<int> shape = {1, 8, 8, 8};
    KernelRun any(OperatorKindActivation);
    const int in = any.AddInput(MakeTensorOf<int8_t>(shape, kS8, RandomCodes(512, 9)));
    const int out = any.AddOutput(shape, kS8);
    // One slope for each of the 8 input channels.
    any.AddWeight(MakeTensorOf<float>({8}, kF32, RandomFloats(8, 10, 0.f, 0.5f)));
    any.Op().params.ActivationParams.activationKind = ActivationKindPReLU;
    Quantise(any.RWOperand(in).tensorParams, {q.scale}, {q.zeroPoint});
    Quantise(any.RWOperand(out).tensorParams, {q.scale}, {q.zeroPoint});
    // Refused even with the slopes present.
    EXPECT_FALSE(any.Compile<ArmBs8::KerActivation>());
}

TEST(ArmS8Activation, OperandsMustBeQuantisedPerTensor) {
    struct Case {
        const char* what;
        std::vector<float> inScales;
        bool kindNone;
    } cases[] = {
        {"input without quantisation", {}, false},
        {"input quantised per channel", {0.1f, 0.2f}, false},
        // The primitive has no identity kernel; it would stop the process.
        {"kind None", {0.1f}, true},
    };
    for (const Case& c : cases) {
        KernelRun run(OperatorKindActivation);
        const int in = run.AddInput(MakeTensorOf<int8_t>({2, 2}, kS8, RandomCodes(4, 1)));
        const int out = run.AddOutput({2, 2}, kS8);
        run.Op().params.ActivationParams.activationKind = c.kindNone ? ActivationKindNone : ActivationKindReLU;
        // An empty scale list leaves the input unquantised.
        if (!c.inScales.empty()) {
            Quantise(run.RWOperand(in).tensorParams, c.inScales, std::vector<int8_t>(c.inScales.size(), 0));
        }
        // The output is valid per tensor in every case, so each refusal comes from the input or
        // the kind.
        Quantise(run.RWOperand(out).tensorParams, {0.1f}, {0});
        EXPECT_FALSE(run.Compile<ArmBs8::KerActivation>()) << c.what;
    }
}

// ---- ElementWise --------------------------------------------------------------------

struct ElementWiseRun {
    KernelRun run{OperatorKindElementWise};
    std::vector<int> ins;
    int out = -1;
    ElementWiseRun(const std::vector<std::vector<int8_t>>& inputs, const std::vector<std::vector<int>>& shapes,
                   const std::vector<int>& outShape, const std::vector<Quant>& qs, const Quant& qout, int kind) {
        // Input i is quantised per tensor with qs[i]; qs and shapes need an entry for every input.
        for (size_t i = 0; i < inputs.size(); ++i) {
            ins.push_back(run.AddInput(MakeTensorOf<int8_t>(shapes[i], kS8, inputs[i])));
            Quantise(run.RWOperand(ins.back()).tensorParams, {qs[i].scale}, {qs[i].zeroPoint});
        }
        out = run.AddOutput(outShape, kS8);
        Quantise(run.RWOperand(out).tensorParams, {qout.scale}, {qout.zeroPoint});
        // The activation stays None unless a test sets it afterwards.
        run.Op().params.ElementWiseParams.elementWiseKind = kind;
    }
};

TEST(ArmS8ElementWise, SumWithFusedActivations) {
    // 256 codes per input: 16 channels on 4 x 4 pixels.
    const std::vector<int> shape = {1, 4, 4, 16};
    const std::vector<Quant> qs = {{0.02f, 4}, {0.03f, -9}};
    const Quant qout{0.04f, -2};
    const std::vector<std::vector<int8_t>> inputs = {RandomCodes(256, 21), RandomCodes(256, 22)};
    struct Case {
        int kind;
        int layout;
        bool pass;
        int passRows, passInner;
    } cases[] = {
        {ActivationKindNone, TensorLayoutKindNoLayout, false, 0, 0},
        {ActivationKindReLU, TensorLayoutKindNoLayout, false, 0, 0},
        {ActivationKindSigmoid, TensorLayoutKindNHWC, true, 16, 16},
        {ActivationKindSigmoid, TensorLayoutKindNoLayout, true, 4, 64},
    };
    // None and ReLU compile without a pass. Sigmoid needs one, and its rows follow the layout:
    // NHWC gives 16 pixels of 16 channels, while no layout gives 4 rows of 64.
    for (const Case& c : cases) {
        ElementWiseRun e(inputs, {shape, shape}, shape, qs, qout, ElementWiseKindSum);
        e.run.Op().params.ElementWiseParams.activation.activationKind = c.kind;
        if (c.layout != TensorLayoutKindNoLayout) {
            // Only the input layouts are declared; the no-layout cases leave them empty.
            e.run.Op().inLayouts = {DnnPhyscLayout(c.layout, DeviceKindCPU, kS8)};
        }
        // Compile must succeed for every kind here; the pass check follows.
        ASSERT_TRUE(e.run.Compile<ArmBs8::KerElementWise>()) << c.kind;
        const auto& k = e.run.KernelAs<ArmBs8::KerElementWise>();
        EXPECT_EQ(k.HasActivationPass(), c.pass) << c.kind;
        if (c.pass) {
            EXPECT_EQ(k.PassRows(), c.passRows);
            EXPECT_EQ(k.PassInner(), c.passInner);
        }
        ASSERT_TRUE(e.run.Execute());
        // The sum is requantised, then (with a pass) activated from its codes.
        std::vector<int8_t> want;
        for (size_t i = 0; i < 256; ++i) {
            // Two roundings, as the expected codes are built here. The sum is requantised first;
            // with a pass, the activation reads back that code and requantises again. Without a
            // pass, the expected codes are the sum alone.
            int8_t sum = QuantiseOne(DequantiseOne(inputs[0][i], qs[0]) + DequantiseOne(inputs[1][i], qs[1]), qout);
            if (c.pass) sum = QuantiseOne(ActivateRef(c.kind, DequantiseOne(sum, qout), 0), qout);
            want.push_back(sum);
        }
        EXPECT_TRUE(WithinOneCode(ValuesOf<int8_t>(e.run.Tensor(e.out)), want)) << c.kind;
    }
}

TEST(ArmS8ElementWise, RefusalsAndUnequalInputs) {
    const Quant q{0.1f, 0};
    // 12 and 16 elements: compiled for the output's 16, refused at run time.
    ElementWiseRun unequal({RandomCodes(12, 1), RandomCodes(16, 2)}, {{12}, {16}}, {16}, {q, q}, q,
                           ElementWiseKindMax);
    // Compile is expected to succeed even though the inputs hold 12 and 16 elements.
    ASSERT_TRUE(unequal.run.Compile<ArmBs8::KerElementWise>());
    EXPECT_FALSE(unequal.run.Execute());

    ElementWiseRun prelu({RandomCodes(8, 1), RandomCodes(8, 2)}, {{8}, {8}}, {8}, {q, q}, q, ElementWiseKindSum);
    prelu.run.Op().params.ElementWiseParams.activation.activationKind = ActivationKindPReLU;
    // A one-element slope weight for PReLU.
    prelu.run.AddWeight(MakeTensorOf<float>({1}, kF32, std::vector<float>{0.25f}));
    EXPECT_FALSE(prelu.run.Compile<ArmBs8::KerElementWise>()) << "PReLU pass on any layout";

    ElementWiseRun perChannel({RandomCodes(8, 1), RandomCodes(8, 2)}, {{8}, {8}}, {8}, {q, q}, q, ElementWiseKindSum);
    // Only the second input is made per channel; the first input and the output stay per tensor.
    Quantise(perChannel.run.RWOperand(perChannel.ins[1]).tensorParams, {0.1f, 0.2f}, {0, 0});
    EXPECT_FALSE(perChannel.run.Compile<ArmBs8::KerElementWise>()) << "an input quantised per channel";
}

// ---- FullCon ------------------------------------------------------------------------

struct FullConRun {
    KernelRun run{OperatorKindFullyConnected};
    int in = -1, out = -1;
    // a holds [M, K] row-major codes and w holds [K, N]; each output n has its own weight scale.
    std::vector<int8_t> a, w;
    std::vector<float> wScales, bias;
    Quant qin{0.05f, 5}, qout;
    FullConRun(const std::vector<int>& inShape, const std::vector<int>& outShape, int K, int N, const Quant& out_,
               uint32_t seed, int activationKind = ActivationKindNone, float lo = 0.f, float hi = 0.f)
        : qout(out_) {
        // The element count is taken in 64 bits before narrowing to size_t.
        int64_t count = 1;
        for (int e : inShape) count *= e;
        a = RandomCodes(size_t(count), seed);
        // Weights in [-127, 127] match the narrow range they get below.
        w = RandomCodes(size_t(K * N), seed + 1, -127, 127);
        wScales = RandomFloats(size_t(N), seed + 2, 0.002f, 0.006f);
        bias = RandomFloats(size_t(N), seed + 3, -1.f, 1.f);
        in = run.AddInput(MakeTensorOf<int8_t>(inShape, kS8, a));
        out = run.AddOutput(outShape, kS8);
        // Weight 0 is the [K, N] filter and weight 1 the fp32 bias; the checks below reach the
        // filter by index 0.
        run.AddWeight(MakeTensorOf<int8_t>({K, N}, kS8, w));
        run.AddWeight(MakeTensorOf<float>({N}, kF32, bias));
        Quantise(run.RWOperand(in).tensorParams, {qin.scale}, {qin.zeroPoint});
        Quantise(run.RWOperand(out).tensorParams, {qout.scale}, {qout.zeroPoint});
        // Narrow weights: with both input and weights full range the int8
        // kernels' pair sums could overflow, and the GEMM refuses.
        Quantise(run.Weights()[0].tensorParams, wScales, std::vector<int8_t>(size_t(N), 0), /*fullRange=*/0);
        DnnOpFullyConnectedParams& p = run.Op().params.FullyConnectedParams;
        p.numInputs = K;
        p.numOutputs = N;
        p.axis = -1;
        p.hasBias = 1;
        p.activation.activationKind = activationKind;
        p.activation.constA = lo;
        p.activation.constB = hi;
    }
    // M must be the number of input rows, the input element count divided by K. Each output is the
    // bias plus the dequantised inputs times the weight codes times that output's scale; then Clip
    // or ReLU is applied and the result is requantised.
    std::vector<int8_t> Reference(int M, int K, int N, int activationKind, float lo, float hi) const {
        std::vector<int8_t> c;
        for (int m = 0; m < M; ++m)
            for (int n = 0; n < N; ++n) {
                double acc = bias[size_t(n)];
                for (int k = 0; k < K; ++k) {
                    acc += DequantiseOne(a[size_t(m * K + k)], qin) * double(w[size_t(k * N + n)]) * wScales[size_t(n)];
                }
                if (activationKind == ActivationKindReLU) acc = std::max(acc, 0.0);
                if (activationKind == ActivationKindClip) acc = std::min(std::max(acc, double(lo)), double(hi));
                c.push_back(QuantiseOne(acc, qout));
            }
        return c;
    }
};

TEST(ArmS8FullCon, MatchesTheFloatReferenceOnEveryGemmPath) {
    const int M = 3, K = 40, N = 20;
    struct Features {
        const char* name;
        uint32_t bits;
        bool runs;
    } features[] = {
        {"NEON", uarm::CPUFeatureNeon, true},
        {"SDOT", uarm::CPUFeatureNeon | uarm::CPUFeatureDotProd, ProcessorRunsDotProd()},
        {"SMMLA", uarm::CPUFeatureNeon | uarm::CPUFeatureDotProd | uarm::CPUFeatureI8MM, ProcessorRunsI8MM()},
    };
    for (const Features& f : features) {
        if (!f.runs) continue; // an ARMv8.0 core has no such instructions
        // A fresh run per feature set, seed 31, output at scale 0.03, zero point -3.
        FullConRun fc({M, K}, {M, N}, K, N, Quant{0.03f, -3}, 31);
        ArmKernelProbe probe(f.bits);
        // Compile and execute both happen while the probe holds the forced bits.
        ASSERT_TRUE(fc.run.Compile<ArmBs8::KerFullCon>()) << f.name;
        ASSERT_TRUE(fc.run.Execute()) << f.name;
        // The GEMM primitive itself ran, not the reference path.
        EXPECT_EQ(probe.LastPathOf(0), ArmKernelPathPrimitive);
        EXPECT_TRUE(WithinOneCode(ValuesOf<int8_t>(fc.run.Tensor(fc.out)), fc.Reference(M, K, N, 0, 0, 0))) << f.name;
    }
}

TEST(ArmS8FullCon, ClipPassOnlyWhereTheOutputReachesOutside) {
    const int K = 16, N = 8;
    struct Case {
        const char* what;
        Quant qout;
        std::vector<int> outShape;
        bool compiles;
        bool pass;
    } cases[] = {
        {"codes over [0, 5.9]", {5.9f / 255.f, -128}, {1, 2, N}, true, false},
        {"codes over [-1, 7]", {8.f / 255.f, -96}, {1, 2, N}, true, true},
        {"codes over [-1, 7] on a 2-D output", {8.f / 255.f, -96}, {2, N}, false, false},
    };
    // Codes over [0, 5.9] stay inside Clip(0, 6), so no pass is needed. Codes over [-1, 7] reach
    // outside at both ends and need one, which compiles on a 3-D output but is refused on a 2-D
    // one.
    for (const Case& c : cases) {
        // The input rank follows the output's. Both forms hold 2 rows of K, which Reference takes
        // as M = 2.
        const std::vector<int> inShape = c.outShape.size() == 3 ? std::vector<int>{1, 2, K} : std::vector<int>{2, K};
        FullConRun fc(inShape, c.outShape, K, N, c.qout, 41, ActivationKindClip, 0.f, 6.f);
        const bool compiled = fc.run.Compile<ArmBs8::KerFullCon>();
        EXPECT_EQ(compiled, c.compiles) << c.what;
        // When compile fails as expected, only the refusal is checked.
        if (!compiled) continue;
        EXPECT_EQ(fc.run.KernelAs<ArmBs8::KerFullCon>().HasActivationPass(), c.pass) << c.what;
        ASSERT_TRUE(fc.run.Execute());
        EXPECT_TRUE(WithinOneCode(ValuesOf<int8_t>(fc.run.Tensor(fc.out)),
                                  fc.Reference(2, K, N, ActivationKindClip, 0.f, 6.f)))
            << c.what;
    }
}

TEST(ArmS8FullCon, RefusalsAndWeightShares) {
    const Quant q{0.05f, 0};
    {
        // The logger is alive only in this block, around the Sigmoid refusal.
        ErrorLines errors;
        FullConRun fc({1, 16}, {1, 8}, 16, 8, q, 1, ActivationKindSigmoid);
        EXPECT_FALSE(fc.run.Compile<ArmBs8::KerFullCon>());
        EXPECT_TRUE(errors.Has("Quantized FullCon DOES NOT support any fused activation except ReLU and clip which "
                               "has a range including the zero point"));
    }
    {
        FullConRun fc({1, 16}, {1, 8}, 16, 8, q, 1);
        // Output 3's weight zero point is set to 1.
        fc.run.Weights()[0].tensorParams.quantParams.ZeroPointsData()[3] = 1;
        EXPECT_FALSE(fc.run.Compile<ArmBs8::KerFullCon>()) << "a nonzero weight zero point";
    }
    {
        FullConRun fc({1, 16}, {1, 8}, 16, 8, q, 1);
        // The eight per-output scales are replaced by one.
        Quantise(fc.run.Weights()[0].tensorParams, {0.01f}, {0}, 0);
        EXPECT_FALSE(fc.run.Compile<ArmBs8::KerFullCon>()) << "one weight scale for eight outputs";
    }
    {
        FullConRun fc({1, 16}, {1, 8}, 16, 8, q, 1);
        fc.run.RWOperand(fc.in).tensorParams.isQuantized = 0;
        EXPECT_FALSE(fc.run.Compile<ArmBs8::KerFullCon>()) << "input without quantisation";
    }
    struct Share {
        int M;
        bool keeps;
    } shares[] = {{1, true}, {4, false}};
    // K 512, N 16. With one row the kernel holds the weights and with four rows it does not; the
    // fp32 bias is held in neither case. Results must match the reference either way.
    for (const Share& s : shares) {
        FullConRun fc({s.M, 512}, {s.M, 16}, 512, 16, q, 7);
        ASSERT_TRUE(fc.run.Compile<ArmBs8::KerFullCon>());
        EXPECT_EQ(fc.run.KernelAs<ArmBs8::KerFullCon>().HoldsWeight(), s.keeps) << "M " << s.M;
        EXPECT_FALSE(fc.run.KernelAs<ArmBs8::KerFullCon>().HoldsBias());
        ASSERT_TRUE(fc.run.Execute());
        EXPECT_TRUE(WithinOneCode(ValuesOf<int8_t>(fc.run.Tensor(fc.out)), fc.Reference(s.M, 512, 16, 0, 0, 0)));
    }
}

// ---- Placeholders -------------------------------------------------------------------

TEST(ArmS8Placeholders, MatMulAndSoftmaxDoNotCompile) {
    // One logger spans both compiles, so the MatMul check on an empty log must come before Softmax
    // adds its line.
    ErrorLines errors;
    KernelRun matmul(OperatorKindMatMul);
    matmul.AddInput(MakeTensorOf<int8_t>({2, 2}, kS8, RandomCodes(4, 1)));
    matmul.AddInput(MakeTensorOf<int8_t>({2, 2}, kS8, RandomCodes(4, 2)));
    matmul.AddOutput({2, 2}, kS8);
    EXPECT_FALSE(matmul.Compile<ArmBs8::KerMatMul>());
    EXPECT_TRUE(errors.mText.empty()) << "MatMul fails silently";

    KernelRun softmax(OperatorKindSoftmax);
    softmax.AddInput(MakeTensorOf<int8_t>({2, 2}, kS8, RandomCodes(4, 1)));
    softmax.AddOutput({2, 2}, kS8);
    EXPECT_FALSE(softmax.Compile<ArmBs8::KerSoftmax>());
    EXPECT_TRUE(errors.Has("TODO: Implement ArmBs8 KerSoftmax::Compile()"));
}

} // namespace arm_s8_kernel_test
} // namespace dnn
} // namespace kova
