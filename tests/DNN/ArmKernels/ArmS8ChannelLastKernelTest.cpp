// The int8 NHWCc4 pooling, resize, shuffle, activation and binary kernels
// driven by hand (KernelRun) on tensors grouped by the library's own
// re-layout (NSC -> NSCcB with blocks of 4): every int8 output within one
// code of the float reference (dequantise, compute in double, requantise
// through the graph's quantise function, ties to even), the activation-pass
// rule, SAME paddings and the refusals with their ERROR lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ArmS8TestCodes.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/KerActivation.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/KerBinary.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/KerPooling.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/KerResizeShuffle.h"
#include "DNN/KvDnnQuantizeFunctions.h"
#include "DNN/Reference/Kernels/RefKernelRun.h"
#include "Foundation/KvLogging.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace dnn {
namespace arm_s8_channel_last_kernel_test {

using ::kova::dnn::test::KernelRun;
using ::kova::test::DequantiseOne;
using ::kova::test::Grouped;
using ::kova::test::MakeTensorOf;
using ::kova::test::RandomCodes;
using ::kova::test::Ungrouped;
using ::kova::test::ValuesOf;
using ::kova::test::WithinOneCode;

constexpr EStorageDataKind kS8 = StorageDataKindInt8;
constexpr int kNHWCc4 = TensorLayoutKindNHWCc4;

// Quantisation of one test operand. fullRange picks the lowest code: -128 on the full range, -127
// on the narrow one. The highest code stays 127 in both.
struct Quant {
    float scale;
    int8_t zeroPoint;
    int fullRange = 1;
    int qmin() const { return fullRange ? -128 : -127; }
};

// Writes one per-tensor scale and zero point into the operand's params, with 8-bit depth and the
// range flag taken from q. Because ASSERT_TRUE sits in a void helper, a failed Create returns from
// this helper only. The caller goes on, and gtest still marks the test failed.
void Quantise(DnnTensorParams& p, const Quant& q) {
    p.isQuantized = 1;
    p.quantParams.range.bitDepth = 8;
    p.quantParams.range.fullRange = q.fullRange;
    p.quantParams.numScaleAndZeroPoints = 1;
    ASSERT_TRUE(p.quantParams.scales.Create(sizeof(float), 64));
    ASSERT_TRUE(p.quantParams.zeroPoints.Create(1, 64));
    *p.quantParams.ScalesData() = q.scale;
    *p.quantParams.ZeroPointsData() = q.zeroPoint;
}

// Requantises a reference value through the graph's own QuantizePerTensor, clamped to [qmin, 127]
// like the operand. The double is narrowed to float first. EXPECT rather than ASSERT lets the
// helper return a value; a failed call leaves 0 and fails the test.
int8_t QuantiseOne(double x, const Quant& q) {
    const float f = static_cast<float>(x);
    int8_t out = 0;
    EXPECT_TRUE(QuantizePerTensor(&out, &f, 1, q.scale, q.zeroPoint, q.qmin(), 127));
    return out;
}

// The calling thread's ERROR lines while alive.
class ErrorLines : public KvLogging::Logger {
public:
    // The logger is installed at construction, so only lines logged after the object is declared
    // are captured. The refusal tests declare it after their earlier blocks, so those blocks'
    // lines stay out of the counts.
    ErrorLines() : Logger(KvLogging::LogSeverityError) { KvLogging::SetLogger(KvLogging::LogSeverityError, this); }
    ~ErrorLines() override { KvLogging::ResetLogger(KvLogging::LogSeverityError); }
    // A null text pointer is appended as nothing.
    void Write(const char* text, bool) override { mText += text ? text : ""; }
    void Flush() override {}
    int Count(const std::string& s) const {
        int n = 0;
        // The search resumes one character past each match, so overlapping matches count: "aa" in
        // "aaa" counts 2.
        for (size_t at = mText.find(s); at != std::string::npos; at = mText.find(s, at + 1)) ++n;
        return n;
    }
    std::string mText;
};

// Count matches it as a substring, so it still counts if the logged line carries more text around
// it.
const char* const kPoolRefusal =
    "Quantized Pool2D DOES NOT support any fused activation except ReLU and clip which has a range including the zero "
    "point";

// The int8 NHWCc4 CPU layout that GroupedRun sets as the operator's only input and output layout.
DnnPhyscLayout Grouping() {
    return DnnPhyscLayout(kNHWCc4, DeviceKindCPU, kS8);
}

// One int8 NHWCc4 operator over an NHWC input of the given codes.
struct GroupedRun {
    KernelRun run;
    // Operand indices; they stay -1 until the constructor has added both operands.
    int in = -1;
    int out = -1;
    GroupedRun(int kind, const std::vector<int>& inShape, const std::vector<int8_t>& codes,
               const std::vector<int>& outShape, const Quant& qin, const Quant& qout)
        : run(kind, kNHWCc4, kS8) {
        in = run.AddInput(Grouped(inShape, codes), inShape, kNHWCc4, 4);
        out = run.AddOutput(outShape, kS8, kNHWCc4, 4);
        run.Op().inLayouts = {Grouping()};
        run.Op().outLayouts = {Grouping()};
        // Both sides get quantisation after the operands exist. The kernels compare input and
        // output params at compile, as the refusal cases show.
        Quantise(run.RWOperand(in).tensorParams, qin);
        Quantise(run.RWOperand(out).tensorParams, qout);
    }
    // Ungroups back to NHWC, so the references can index codes as ((n*H + y)*W + x)*C + c.
    std::vector<int8_t> Output() { return Ungrouped(run.Tensor(out)); }
};

// Float reference activation. Only Clip reads a and b, as its lower and upper bounds. Any kind not
// listed fails the test and yields 0.
double ActivateRef(int kind, double x, double a, double b) {
    switch (kind) {
    case ActivationKindNone: return x;
    case ActivationKindReLU: return std::max(x, 0.0);
    case ActivationKindClip: return std::min(std::max(x, a), b);
    case ActivationKindSigmoid: return 1.0 / (1.0 + std::exp(-x));
    default: ADD_FAILURE() << "kind " << kind; return 0;
    }
}

// ---- Binary -------------------------------------------------------------------------

TEST(ArmS8ChannelLastBinary, TwoInputsCompileAndEveryRunFails) {
    const std::vector<int> shape = {1, 2, 2, 4};
    KernelRun run(OperatorKindBinary, kNHWCc4, kS8);
    for (int i = 0; i < 2; ++i) run.AddInput(Grouped(shape, RandomCodes(16, uint32_t(i))), shape, kNHWCc4, 4);
    run.AddOutput(shape, kS8, kNHWCc4, 4);
    // An arbitrary kind. Compile is only expected to keep it, as BinaryKind() checks next.
    run.Op().params.BinaryParams.binaryKind = 3;
    // Declared after setup, so it sees exactly the Compile and the two Execute calls.
    ErrorLines errors;
    ASSERT_TRUE(run.Compile<ArmNSCc4s8::KerBinary>());
    EXPECT_EQ(run.KernelAs<ArmNSCc4s8::KerBinary>().BinaryKind(), 3);
    // A two-input compile logs nothing at error level.
    EXPECT_TRUE(errors.mText.empty());
    EXPECT_FALSE(run.Execute());
    EXPECT_FALSE(run.Execute());
    // Each failing Execute logs the line once. Two runs give 2, so the count also shows a run does
    // not log it twice.
    EXPECT_EQ(errors.Count("TODO: Implement ArmNSCc4s8 KerBinary::Execute()"), 2) << "one line per run";
}

TEST(ArmS8ChannelLastBinary, ThreeInputsFailToCompile) {
    const std::vector<int> shape = {1, 2, 2, 4};
    KernelRun run(OperatorKindBinary, kNHWCc4, kS8);
    for (int i = 0; i < 3; ++i) run.AddInput(Grouped(shape, RandomCodes(16, uint32_t(i))), shape, kNHWCc4, 4);
    run.AddOutput(shape, kS8, kNHWCc4, 4);
    ErrorLines errors;
    EXPECT_FALSE(run.Compile<ArmNSCc4s8::KerBinary>());
    // A third input is refused at compile with a single error line.
    EXPECT_EQ(errors.Count("ArmNSCc4s8 KerBinary support 2 inputs only"), 1);
}

// ---- Global pooling -----------------------------------------------------------------

TEST(ArmS8ChannelLastGlobalPooling, AverageAndMaxMatchTheFloatReference) {
    // C = 10 is not a multiple of 4, so the last group of four holds two padding lanes. H * W = 15
    // positions are pooled per channel.
    const int N = 2, H = 3, W = 5, C = 10;
    const Quant q{0.05f, -7};
    const std::vector<int8_t> codes = RandomCodes(size_t(N * H * W * C), 3);
    struct Case {
        int poolingKind;
        int activation;
        Quant q;
        bool pass;
    } cases[] = {
        {PoolingKindAvg, ActivationKindNone, q, false},
        {PoolingKindMax, ActivationKindNone, q, false},
        // Codes from -7 up stand for negatives: ReLU needs its pass.
        {PoolingKindAvg, ActivationKindReLU, q, true},
        {PoolingKindMax, ActivationKindReLU, Quant{0.05f, -128}, false},
    };
    for (const Case& c : cases) {
        // Input and output share quantisation, because differing scales are refused at compile, as
        // the next test shows.
        GroupedRun g(OperatorKindGlobalPooling, {N, H, W, C}, codes, {N, 1, 1, C}, c.q, c.q);
        g.run.Op().params.GlobalPoolingParams.poolingKind = c.poolingKind;
        g.run.Op().params.GlobalPoolingParams.activation.activationKind = c.activation;
        ASSERT_TRUE(g.run.Compile<ArmNSCc4s8::KerGlobalPooling2D>()) << c.poolingKind;
        EXPECT_EQ(g.run.KernelAs<ArmNSCc4s8::KerGlobalPooling2D>().HasActivationPass(), c.pass);
        ASSERT_TRUE(g.run.Execute());
        std::vector<int8_t> want;
        for (int n = 0; n < N; ++n)
            for (int ch = 0; ch < C; ++ch) {
                // The max starts at -1e300, so the first dequantised value always replaces it.
                double acc = c.poolingKind == PoolingKindMax ? -1e300 : 0.0;
                for (int s = 0; s < H * W; ++s) {
                    // Position s of image n: the pixel index n*H*W + s, times C, plus the channel.
                    const double x = DequantiseOne(codes[size_t((n * H * W + s) * C + ch)], c.q);
                    acc = c.poolingKind == PoolingKindMax ? std::max(acc, x) : acc + x;
                }
                // The average is over all 15 positions. Global pooling has no padding to exclude.
                if (c.poolingKind == PoolingKindAvg) acc /= H * W;
                // The activation is applied in float before requantising; the 0, 0 bounds are
                // unused for None and ReLU.
                want.push_back(QuantiseOne(ActivateRef(c.activation, acc, 0, 0), c.q));
            }
        // Allows a difference of at most one code per output against the float reference.
        EXPECT_TRUE(WithinOneCode(g.Output(), want)) << c.poolingKind << " " << c.activation;
    }
}

TEST(ArmS8ChannelLastGlobalPooling, CompileRefusals) {
    const std::vector<int8_t> codes = RandomCodes(36, 1);
    const Quant q{0.05f, 0};
    {
        // The output scale 0.06 differs from the input's 0.05.
        GroupedRun g(OperatorKindGlobalPooling, {1, 3, 3, 4}, codes, {1, 1, 1, 4}, q, Quant{0.06f, 0});
        EXPECT_FALSE(g.run.Compile<ArmNSCc4s8::KerGlobalPooling2D>()) << "input and output scales differ";
    }
    {
        GroupedRun g(OperatorKindGlobalPooling, {1, 3, 3, 4}, codes, {1, 1, 1, 4}, q, q);
        // Clears the flag that Quantise set in the constructor, leaving only the input without
        // quantisation.
        g.run.RWOperand(g.in).tensorParams.isQuantized = 0;
        EXPECT_FALSE(g.run.Compile<ArmNSCc4s8::KerGlobalPooling2D>()) << "input without quantisation";
    }
    {
        // The primitive would stop the process at its first run.
        GroupedRun g(OperatorKindGlobalPooling, {1, 3, 3, 4}, codes, {1, 1, 1, 4}, q, q);
        g.run.Op().params.GlobalPoolingParams.poolingKind = PoolingKindCount;
        EXPECT_FALSE(g.run.Compile<ArmNSCc4s8::KerGlobalPooling2D>()) << "a pooling kind of neither kind";
    }
    // Declared after the three scoped refusals, so only the Sigmoid refusal below is counted.
    ErrorLines errors;
    GroupedRun g(OperatorKindGlobalPooling, {1, 3, 3, 4}, codes, {1, 1, 1, 4}, q, q);
    g.run.Op().params.GlobalPoolingParams.activation.activationKind = ActivationKindSigmoid;
    // Sigmoid is neither ReLU nor Clip, so compile refuses with one kPoolRefusal line.
    EXPECT_FALSE(g.run.Compile<ArmNSCc4s8::KerGlobalPooling2D>());
    EXPECT_EQ(errors.Count(kPoolRefusal), 1);
}

// ---- Pooling2D ----------------------------------------------------------------------

DnnOpPooling2DParams Pool(int kind, int k, int s, int padKind, int pad, bool countPad = false) {
    // Height and width get the same window, stride and padding, with dilation 1. countIncludePad
    // defaults off, matching PoolReference, which divides only by the taps inside the input.
    DnnOpPooling2DParams p{};
    p.poolingKind = kind;
    p.countIncludePad = countPad ? 1 : 0;
    for (DnnOpFilter1DParams* f : {&p.filter2DParams.height, &p.filter2DParams.width}) {
        f->kernelSize = k;
        f->stride = s;
        f->dilation = 1;
        f->paddingKind = padKind;
        f->paddingBefore = pad;
        f->paddingAfter = pad;
    }
    return p;
}

// Naive pooling of dequantised NHWC values, padding outside the input.
std::vector<int8_t> PoolReference(const std::vector<int8_t>& codes, int N, int H, int W, int C, int OH, int OW,
                                  const DnnOpPooling2DParams& p, int padT, int padL, const Quant& q) {
    // Only the height parameters are read, since Pool sets both axes alike.
    const int k = p.filter2DParams.height.kernelSize, s = p.filter2DParams.height.stride;
    std::vector<int8_t> out;
    for (int n = 0; n < N; ++n)
        for (int oy = 0; oy < OH; ++oy)
            for (int ox = 0; ox < OW; ++ox)
                for (int c = 0; c < C; ++c) {
                    double acc = p.poolingKind == PoolingKindMax ? -1e300 : 0.0;
                    int taps = 0;
                    for (int ky = 0; ky < k; ++ky)
                        for (int kx = 0; kx < k; ++kx) {
                            const int y = oy * s + ky - padT, x = ox * s + kx - padL;
                            // Taps in the padding are skipped. Max ignores them, and the average
                            // divides by in-input taps only. In the cases used, each window
                            // overlaps the input, so taps is never 0 at the division.
                            if (y < 0 || y >= H || x < 0 || x >= W) continue;
                            const double v = DequantiseOne(codes[size_t(((n * H + y) * W + x) * C + c)], q);
                            acc = p.poolingKind == PoolingKindMax ? std::max(acc, v) : acc + v;
                            ++taps;
                        }
                    if (p.poolingKind == PoolingKindAvg) acc /= taps;
                    // The activation constants come from p, so Clip's bounds here are the ones
                    // given to the kernel.
                    out.push_back(QuantiseOne(
                        ActivateRef(p.activation.activationKind, acc, p.activation.constA, p.activation.constB), q));
                }
    return out;
}

TEST(ArmS8ChannelLastPooling2D, WindowsPaddingsAndActivationPasses) {
    const int N = 1, C = 6;
    struct Case {
        const char* what;
        int H, W, OH, OW;
        DnnOpPooling2DParams p;
        int activation;
        Quant q;
        bool pass;
        int pad; // the paddings the kernel holds after Compile
    } cases[] = {
        {"SAME 7 -> 4, 3x3 stride 2, max",
         7,
         7,
         4,
         4,
         Pool(PoolingKindMax, 3, 2, PaddingKindSame, 0),
         ActivationKindNone,
         {0.04f, 3},
         false,
         1},
        {"SAME 7 -> 4, 3x3 stride 2, average",
         7,
         7,
         4,
         4,
         Pool(PoolingKindAvg, 3, 2, PaddingKindSame, 0),
         ActivationKindNone,
         {0.04f, 3},
         false,
         1},
        {"2x2 stride 2 max, ReLU at the lowest zero point",
         6,
         8,
         3,
         4,
         Pool(PoolingKindMax, 2, 2, 0, 0),
         ActivationKindReLU,
         {0.03f, -128},
         false,
         0},
        // The narrow range's lowest code, -127, stands for 0 as well.
        {"2x2 stride 2 max, ReLU on a narrow range at -127",
         6,
         8,
         3,
         4,
         Pool(PoolingKindMax, 2, 2, 0, 0),
         ActivationKindReLU,
         {0.03f, -127, 0},
         false,
         0},
        {"2x2 stride 2 max, ReLU with negatives",
         6,
         8,
         3,
         4,
         Pool(PoolingKindMax, 2, 2, 0, 0),
         ActivationKindReLU,
         {0.03f, 0},
         true,
         0},
        {"3x3 stride 1 average, explicit padding 1, Clip(-1, 2)",
         5,
         6,
         5,
         6,
         Pool(PoolingKindAvg, 3, 1, 0, 1),
         ActivationKindClip,
         {0.05f, 10},
         true,
         1},
    };
    for (const Case& c : cases) {
        // The seed is H*W, so the three 6x8 cases share the same codes (seed 48) and the others
        // differ.
        const std::vector<int8_t> codes = RandomCodes(size_t(N * c.H * c.W * C), uint32_t(c.H * c.W));
        GroupedRun g(OperatorKindPooling2D, {N, c.H, c.W, C}, codes, {N, c.OH, c.OW, C}, c.q, c.q);
        DnnOpPooling2DParams p = c.p;
        p.activation.activationKind = c.activation;
        // Set on every case, but only the Clip case reads the bounds in the reference.
        p.activation.constA = -1.f;
        p.activation.constB = 2.f;
        g.run.Op().params.Pooling2DParams = p;
        ASSERT_TRUE(g.run.Compile<ArmNSCc4s8::KerPooling2D>()) << c.what;
        const auto& k = g.run.KernelAs<ArmNSCc4s8::KerPooling2D>();
        EXPECT_EQ(k.HasActivationPass(), c.pass) << c.what;
        // SAME 7 -> 4 with a 3x3 window at stride 2 needs (4-1)*2 + 3 - 7 = 2 padding rows, held
        // as 1 before and 1 after. The explicit case keeps its 1, and the unpadded ones 0.
        EXPECT_EQ(k.PaddingT(), c.pad) << c.what;
        EXPECT_EQ(k.PaddingB(), c.pad) << c.what;
        EXPECT_EQ(k.PaddingL(), c.pad) << c.what;
        EXPECT_EQ(k.PaddingR(), c.pad) << c.what;
        ASSERT_TRUE(g.run.Execute()) << c.what;
        // The reference takes the same padding before on both axes that the kernel reported.
        EXPECT_TRUE(WithinOneCode(g.Output(), PoolReference(codes, N, c.H, c.W, C, c.OH, c.OW, p, c.pad, c.pad, c.q)))
            << c.what;
    }
}

TEST(ArmS8ChannelLastPooling2D, CompileRefusals) {
    const std::vector<int8_t> codes = RandomCodes(64, 5);
    const Quant q{0.05f, 0};
    {
        // The zero points 0 and 1 differ while the scales match.
        GroupedRun g(OperatorKindPooling2D, {1, 4, 4, 4}, codes, {1, 2, 2, 4}, q, Quant{0.05f, 1});
        g.run.Op().params.Pooling2DParams = Pool(PoolingKindMax, 2, 2, 0, 0);
        EXPECT_FALSE(g.run.Compile<ArmNSCc4s8::KerPooling2D>()) << "zero points differ";
    }
    {
        GroupedRun g(OperatorKindPooling2D, {1, 4, 4, 4}, codes, {1, 2, 2, 4}, q, q);
        g.run.Op().params.Pooling2DParams = Pool(PoolingKindMax, 2, 2, PaddingKindSame, 0);
        g.run.Op().params.Pooling2DParams.filter2DParams.height.stride = 1;
        // SAME at stride 1 keeps the height at 4 (ceil(4/1)), which disagrees with the declared
        // output height of 2.
        EXPECT_FALSE(g.run.Compile<ArmNSCc4s8::KerPooling2D>()) << "SAME sizes that break the rule";
    }
    {
        GroupedRun g(OperatorKindPooling2D, {1, 4, 4, 4}, codes, {1, 2, 2, 4}, q, q);
        g.run.Op().params.Pooling2DParams = Pool(PoolingKindCount, 2, 2, 0, 0);
        EXPECT_FALSE(g.run.Compile<ArmNSCc4s8::KerPooling2D>()) << "a pooling kind of neither kind";
    }
    // Declared after the three scoped refusals, so only the two activation refusals in the loop
    // are counted.
    ErrorLines errors;
    for (float alpha : {0.5f, 0.f}) {
        GroupedRun g(OperatorKindPooling2D, {1, 4, 4, 4}, codes, {1, 2, 2, 4}, q, q);
        g.run.Op().params.Pooling2DParams = Pool(PoolingKindMax, 2, 2, 0, 0);
        DnnOpActivationParams& a = g.run.Op().params.Pooling2DParams.activation;
        // alpha 0.5 gives Clip(0.5, 6), whose range leaves out zero. alpha 0 gives Sigmoid. Both
        // are refused with the same line, hence the count of 2.
        a.activationKind = alpha > 0 ? ActivationKindClip : ActivationKindSigmoid;
        a.constA = alpha;
        a.constB = 6.f;
        EXPECT_FALSE(g.run.Compile<ArmNSCc4s8::KerPooling2D>()) << alpha;
    }
    EXPECT_EQ(errors.Count(kPoolRefusal), 2);
}

// ---- Resize2D -----------------------------------------------------------------------

// Half-pixel bilinear coordinates of output position i: the lower source
// index and the weight of the upper one, clamped into the input.
void Bilinear(int i, int in, int out, int& lo, double& w) {
    // The half-pixel source coordinate. For in 3, out 6 and i 0 it is 0.5*3/6 - 0.5 = -0.25,
    // clamped to 0, giving lo 0 and w 0.
    double x = (i + 0.5) * in / out - 0.5;
    if (x < 0) x = 0;
    lo = std::min(static_cast<int>(std::floor(x)), in - 1);
    w = x - lo;
    // A coordinate on or past the last index moves lo down one and gives the upper row full
    // weight, so lo + 1 stays in range. For i 5: 2.25 floors to 2 = in-1, giving lo 1 and w 1,
    // which is all of row 2.
    if (lo >= in - 1) {
        lo = std::max(in - 2, 0);
        w = in > 1 ? 1.0 : 0.0;
    }
}

TEST(ArmS8ChannelLastResize2D, NearestAndBilinearMatchTheFloatReference) {
    // Both axes scale by exactly 2 (3 -> 6 and 4 -> 8). C = 7 leaves one padding lane.
    const int N = 1, H = 3, W = 4, C = 7, OH = 6, OW = 8;
    const Quant q{0.05f, 4};
    const std::vector<int8_t> codes = RandomCodes(size_t(N * H * W * C), 12);
    auto at = [&](int y, int x, int c) { return DequantiseOne(codes[size_t((y * W + x) * C + c)], q); };
    for (int kind : {ResizeKindNearest, ResizeKindBilinear}) {
        GroupedRun g(OperatorKindResize2D, {N, H, W, C}, codes, {N, OH, OW, C}, q, q);
        DnnOpResize2DParams& p = g.run.Op().params.Resize2DParams;
        p.resizeKind = kind;
        p.outH = OH;
        p.outW = OW;
        // Both kinds' references below use half-pixel centres.
        p.halfPixel = 1;
        ASSERT_TRUE(g.run.Compile<ArmNSCc4s8::KerResize2D>()) << kind;
        ASSERT_TRUE(g.run.Execute()) << kind;
        std::vector<int8_t> want;
        for (int oy = 0; oy < OH; ++oy)
            for (int ox = 0; ox < OW; ++ox)
                for (int c = 0; c < C; ++c) {
                    double v = 0;
                    if (kind == ResizeKindNearest) {
                        // Exact factor 2 with half-pixel centres: floor((i + 0.5) / 2).
                        v = at(std::min(int((oy + 0.5) / 2), H - 1), std::min(int((ox + 0.5) / 2), W - 1), c);
                    } else {
                        int y0, x0;
                        double wy, wx;
                        Bilinear(oy, H, OH, y0, wy);
                        Bilinear(ox, W, OW, x0, wx);
                        // Interpolates along x within rows y0 and y0 + 1, then along y between
                        // those two results.
                        const double top = at(y0, x0, c) + (at(y0, x0 + 1, c) - at(y0, x0, c)) * wx;
                        const double bottom = at(y0 + 1, x0, c) + (at(y0 + 1, x0 + 1, c) - at(y0 + 1, x0, c)) * wx;
                        v = top + (bottom - top) * wy;
                    }
                    want.push_back(QuantiseOne(v, q));
                }
        EXPECT_TRUE(WithinOneCode(g.Output(), want)) << "kind " << kind;
    }
}

TEST(ArmS8ChannelLastResize2D, FourDimensionalTensorsFailTheRun) {
    KernelRun run(OperatorKindResize2D, kNHWCc4, kS8);
    // Built with MakeTensorOf and added without regrouping, block size or quantisation. Compile
    // still accepts it, and only Execute returns false.
    run.AddInput(MakeTensorOf<int8_t>({1, 2, 2, 4}, kS8, RandomCodes(16, 1)));
    run.AddOutput({1, 4, 4, 4}, kS8);
    run.Op().params.Resize2DParams.resizeKind = ResizeKindNearest;
    ASSERT_TRUE(run.Compile<ArmNSCc4s8::KerResize2D>());
    EXPECT_FALSE(run.Execute());
}

// ---- ShuffleChannel -----------------------------------------------------------------

TEST(ArmS8ChannelLastShuffleCh, TenChannelsInThreeGroupsOfFour) {
    // Workspace tensor [1, 4, 4, 3, 4] with 10 channels: N 1, S 16, C 10.
    const int H = 4, W = 4, C = 10;
    const Quant q{0.1f, 0};
    const std::vector<int8_t> codes = RandomCodes(size_t(H * W * C), 14);
    // 2 and 5 both divide 10. The 3-group case is checked after the loop.
    for (int groups : {2, 5}) {
        GroupedRun g(OperatorKindShuffleChannel, {1, H, W, C}, codes, {1, H, W, C}, q, q);
        g.run.Op().params.ShuffleChannelParams.groups = groups;
        ASSERT_TRUE(g.run.Compile<ArmNSCc4s8::KerShuffleCh>());
        ASSERT_TRUE(g.run.Execute());
        // The stored input has rank 5: [1, 4, 4, 3, 4].
        ASSERT_EQ(g.run.Tensor(g.in).Rank(), 5);
        // ONNX: the channels seen as [groups, C / groups], transposed.
        std::vector<int8_t> want;
        const int per = C / groups;
        for (int s = 0; s < H * W; ++s)
            for (int c = 0; c < C; ++c) want.push_back(codes[size_t(s * C + (c % groups) * per + c / groups)]);
        // Exact equality, since shuffling only moves codes and never requantises.
        EXPECT_EQ(g.Output(), want) << groups << " groups";
    }
    GroupedRun odd(OperatorKindShuffleChannel, {1, H, W, C}, codes, {1, H, W, C}, q, q);
    odd.run.Op().params.ShuffleChannelParams.groups = 3;
    EXPECT_FALSE(odd.run.Compile<ArmNSCc4s8::KerShuffleCh>()) << "3 groups do not divide 10 channels";
}

// ---- Activation ---------------------------------------------------------------------

TEST(ArmS8ChannelLastActivation, TheAnyLayoutKernelOnTheGroupedLayout) {
    const int H = 8, W = 8, C = 10;
    // Input and output quantisations differ, so every kind requantises.
    const Quant qin{0.04f, 3}, qout{0.01f, -128};
    const std::vector<int8_t> codes = RandomCodes(size_t(H * W * C), 16);
    const float slope = 0.25f;
    for (int kind : {ActivationKindReLU, ActivationKindSigmoid, ActivationKindPReLU}) {
        GroupedRun g(OperatorKindActivation, {1, H, W, C}, codes, {1, H, W, C}, qin, qout);
        g.run.Op().params.ActivationParams.activationKind = kind;
        // One slope shared by every channel.
        if (kind == ActivationKindPReLU) g.run.AddWeight(MakeTensorOf<float>({1}, StorageDataKindFloat32, {slope}));
        // PReLU, which the any-layout kernel refuses on NoLayout, compiles:
        // the rows are the pixels of the stored form [1, H, W, 3, 4].
        ASSERT_TRUE(g.run.Compile<ArmNSCc4s8::KerActivation>()) << kind;
        // The compiled kernel is read through ArmBs8::KerActivation's accessors.
        const auto& k = g.run.KernelAs<ArmBs8::KerActivation>();
        EXPECT_EQ(k.RowAxis(), 3);
        EXPECT_EQ(k.CreatedRows(), H * W);
        // Three groups of four give 12 stored values per pixel, counting the two padding lanes.
        // The 64 pixels are the rows.
        EXPECT_EQ(k.CreatedInner(), 12) << "ten channels in three groups of four";
        ASSERT_TRUE(g.run.Execute());
        std::vector<int8_t> want;
        for (int8_t v : codes) {
            const double x = DequantiseOne(v, qin);
            want.push_back(
                QuantiseOne(kind == ActivationKindPReLU ? (x >= 0 ? x : x * slope) : ActivateRef(kind, x, 0, 0), qout));
        }
        EXPECT_TRUE(WithinOneCode(g.Output(), want)) << kind;
    }
}

// Per-channel slopes on a real NHWCc4 operand (logical [1, H, W, C], stored
// [1, H, W, ceil(C / 4), 4]): one slope per channel, against the float
// computation. With C = 10 the padding lanes take slope 0.
TEST(ArmS8ChannelLastActivation, PerChannelPReLUSlopes) {
    const int H = 8, W = 8;
    const Quant qin{0.05f, -3}, qout{0.04f, 5};
    // 8 fills two groups exactly; 10 leaves two padding lanes in the third.
    for (int C : {8, 10}) {
        SCOPED_TRACE(C);
        const std::vector<int8_t> codes = RandomCodes(size_t(H * W * C), 17);
        // The range includes negative slopes as well as ones below 1.
        const std::vector<float> slopes = ::kova::test::RandomFloats(size_t(C), 18, -0.5f, 0.9f);
        GroupedRun g(OperatorKindActivation, {1, H, W, C}, codes, {1, H, W, C}, qin, qout);
        g.run.Op().params.ActivationParams.activationKind = ActivationKindPReLU;
        g.run.AddWeight(MakeTensorOf<float>({C}, StorageDataKindFloat32, slopes));
        ASSERT_TRUE(g.run.Compile<ArmNSCc4s8::KerActivation>());
        ASSERT_TRUE(g.run.Execute());
        std::vector<int8_t> want;
        for (size_t i = 0; i < codes.size(); ++i) {
            const double x = DequantiseOne(codes[i], qin);
            // The codes are in NHWC order with the channel innermost, so i % C is the channel.
            want.push_back(QuantiseOne(x >= 0 ? x : x * slopes[i % size_t(C)], qout));
        }
        EXPECT_TRUE(WithinOneCode(g.Output(), want));
    }
    // A slope count that is neither 1 nor C does not compile.
    GroupedRun g(OperatorKindActivation, {1, H, W, 8}, RandomCodes(size_t(H * W * 8), 19), {1, H, W, 8}, qin, qout);
    g.run.Op().params.ActivationParams.activationKind = ActivationKindPReLU;
    // W * 8 = 64 slopes against C = 8: neither 1 nor C.
    g.run.AddWeight(MakeTensorOf<float>({W * 8}, StorageDataKindFloat32, std::vector<float>(size_t(W * 8), 0.5f)));
    EXPECT_FALSE(g.run.Compile<ArmNSCc4s8::KerActivation>());
}

} // namespace arm_s8_channel_last_kernel_test
} // namespace dnn
} // namespace kova
