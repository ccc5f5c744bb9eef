// The float convolution kernels of channel-blocked tensors (Conv1D, Conv2D
// and both transposed, fp32 in blocks of 4 and fp16 in blocks of 8). Each is
// held against the reference channel-first convolution on the same data (the
// input turned into blocks with ToChannelBlocks, the output turned back),
// against NumPy's float64 convolutions and against imported ONNX
// ConvTranspose models; its own duties are driven by hand: what reaches the
// primitive, SAME paddings at compile time and on every run, the
// configurations and runs it refuses, and what it drops after Compile. fp16
// cases skip where the processor has no half-precision arithmetic.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ArmConvKernelCase.h"
#include "ArmKernelTester.h"
#include "DNN/Device/CPU/ARM/DnnKernelArmPads.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NCScB/KerConvolution.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerConvTrans.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerConvolution.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/NCS/KerConv2D.h"
#include "DNN/DnnTestLog.h"
#include "DNN/Reference/Kernels/RefKernelRun.h"
#include "Foundation/KvParallel.h"
#include "Foundation/TensorOp/ToChannelBlocks.h"
#include "Foundation/TensorOp/TransposeCastHelper.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestNpy.h"
#include "Tools/OnnxToKova/OnnxToKova.h"

namespace kova {
namespace dnn {
namespace test {
namespace arm_blocked_conv_kernel_test {

using ::kova::test::Act;
using ::kova::test::MakeTensor;
using ::kova::test::MakeTensorOf;
using ::kova::test::RandomTensor;
using ::kova::test::ValuesOf;
using KvFloat::Float16;

constexpr EStorageDataKind kF32 = StorageDataKindFloat32;
constexpr EStorageDataKind kF16 = StorageDataKindFloat16;

// Gives each element type its storage kind, its channels per block and its name for traces. fp32
// packs 4 channels per block and Float16 packs 8.
template<typename T>
struct Precision {
    static constexpr EStorageDataKind kKind = kF32;
    static constexpr int kBlock = 4;
    static constexpr const char* kName = "fp32";
};
template<>
struct Precision<Float16> {
    static constexpr EStorageDataKind kKind = kF16;
    static constexpr int kBlock = 8;
    static constexpr const char* kName = "fp16";
};

// One convolution operator; `in` is channel-first: N, C, (H,) W.
struct Conv : ArmConvGeometry {
    // When set, BuildBlocked feeds the input as NWC or NHWC values while the output stays blocked.
    // The transposed kernels refuse this placement, as the duty rows check.
    bool channelLastInput = false; // NWC / NHWC input into a blocked output
};

bool Is1D(int kind) {
    return IsConv1DKind(kind);
}
bool IsTransposed(int kind) {
    return IsConvTransposedKind(kind);
}

// Builds [N, outC, spatial...], taking each spatial size from ConvOutSize with that axis's kernel,
// stride, dilation and pads. 1-D kinds read the width from in[2]; 2-D kinds read the height from
// in[2] and the width from in[3]. The transposed flag selects the transposed formula.
std::vector<int> OutShape(const Conv& c) {
    const bool t = IsTransposed(c.kind);
    if (Is1D(c.kind)) return {c.in[0], c.outC, ConvOutSize(c.in[2], c.kw, c.sw, c.dw, c.pl, c.pr, c.same, t)};
    return {c.in[0], c.outC, ConvOutSize(c.in[2], c.kh, c.sh, c.dh, c.pt, c.pb, c.same, t),
            ConvOutSize(c.in[3], c.kw, c.sw, c.dw, c.pl, c.pr, c.same, t)};
}

// Computes in 64 bits. An empty shape gives 1, so a rank-0 slope still counts as one value.
int64_t Prod(const std::vector<int>& v) {
    int64_t p = 1;
    for (int e : v) p *= e;
    return p;
}

// Gives the values per channel of an N, C, S... shape. For example, {2, 16, 4, 5} holds 640
// values, and 640 / (2 * 16) = 20.
int Spatial(const std::vector<int>& ncs) {
    return int(Prod(ncs) / (int64_t(ncs[0]) * ncs[1]));
}

// Passes the total input channel count c.in[1]; the groups travel inside `c`.
void SetParams(DnnOperator& op, const Conv& c) {
    SetConvParams(op, c, c.in[1]);
}

// Rounds through Float16 and back, so the result is representable in both precisions.
float ToHalfValue(float v) {
    return float(Float16(v));
}

// The case's values, all ones half precision holds, so that the fp32
// reference sees exactly what an fp16 kernel reads.
struct ConvData {
    std::vector<float> x, w, b, slope;
    std::vector<int> wShape;
};

// Draws n values from `seed` in the lo..hi range through RandomTensor, then rounds each one to
// half precision.
std::vector<float> HalfRandom(int64_t n, uint32_t seed, float lo, float hi) {
    const CPUTensor t = RandomTensor({int(n)}, kF32, seed, lo, hi);
    std::vector<float> v = ValuesOf<float>(t);
    for (float& e : v) e = ToHalfValue(e);
    return v;
}

// Each tensor uses its own offset from the case's seed, so x, w, b and the slope differ from each
// other while every run of a case sees the same values. The filter is [outC, in channels per
// group, (kh,) kw] for every kind.
ConvData DataOf(const Conv& c) {
    ConvData d;
    d.wShape = {c.outC, c.in[1] / c.groups};
    if (!Is1D(c.kind)) d.wShape.push_back(c.kh);
    d.wShape.push_back(c.kw);
    d.x = HalfRandom(Prod(c.in), c.seed, -1.f, 1.f);
    d.w = HalfRandom(Prod(d.wShape), c.seed + 1, -1.f, 1.f);
    if (c.bias) d.b = HalfRandom(c.outC, c.seed + 2, -1.f, 1.f);
    // The slope is shaped by c.slope; an empty shape still gives one value.
    if (c.act.activationKind == ActivationKindPReLU) d.slope = HalfRandom(Prod(c.slope), c.seed + 3, 0.f, 0.5f);
    return d;
}

// The weights of the operator in `kind`: filter, bias, PReLU slope.
std::vector<CPUTensor> WeightsOf(const Conv& c, const ConvData& d, EStorageDataKind kind) {
    // The values are already half-representable, so storing them as fp16 changes none of them.
    auto make = [kind](const std::vector<int>& shape, const std::vector<float>& v) {
        return kind == kF16 ? ::kova::test::MakeHalfTensor(shape, v) : MakeTensorOf(shape, kF32, v);
    };
    // The operator's weight list is the filter, then the bias if there is one, then the slope if
    // there is one. Without a bias, the slope is therefore second.
    std::vector<CPUTensor> w = {make(d.wShape, d.w)};
    if (c.bias) w.push_back(make({c.outC}, d.b));
    if (c.act.activationKind == ActivationKindPReLU) w.push_back(make(c.slope, d.slope));
    return w;
}

// Channel-first values as the blocked tensor [N, C / B, S..., B] of T.
template<typename T>
CPUTensor Blocked(const std::vector<float>& ncs, const std::vector<int>& shape) {
    // With C = 10 and B = 4 there are (10 + 3) / 4 = 3 blocks, and only 2 lanes of the last block
    // hold channels. packing.channels keeps the real count of 10.
    constexpr int B = Precision<T>::kBlock;
    const int n = shape[0], c = shape[1], s = Spatial(shape);
    std::vector<int> physical = {n, (c + B - 1) / B};
    physical.insert(physical.end(), shape.begin() + 2, shape.end());
    physical.push_back(B);
    PackingInfo packing;
    packing.channels = c;
    CPUTensor t = MakeTensor(physical, Precision<T>::kKind, nullptr, packing);
    // The extra parentheses keep the template argument comma from splitting the macro argument.
    // NCS2NCScB also converts float to T while it lays the values out.
    EXPECT_TRUE((NCS2NCScB<T, float>(B, t.DataAs<T>(), ncs.data(), n, c, s)));
    return t;
}

// The channel-first values of a blocked tensor of T holding `channels`.
template<typename T>
std::vector<float> Unblocked(const CPUTensor& t, int channels) {
    constexpr int B = Precision<T>::kBlock;
    const int n = t.Shape()[0];
    int s = 1;
    // The spatial size is the product of the axes between the block-count axis and the trailing
    // lane axis.
    for (int i = 2; i + 1 < t.Rank(); ++i) s *= t.Shape()[i];
    std::vector<float> out(size_t(n) * channels * s);
    // The channel count is given explicitly because the block count rounds up; lanes past
    // `channels` are left out of `out`.
    EXPECT_TRUE((NCScB2NCS<float, T>(B, out.data(), t.DataAs<const T>(), n, channels, s)));
    return out;
}

// Channel-first values relaid channel-last (NWC, NHWC) in T.
template<typename T>
CPUTensor ChannelLast(const std::vector<float>& ncs, const std::vector<int>& shape) {
    const int n = shape[0], c = shape[1], s = Spatial(shape);
    std::vector<float> nsc(ncs.size());
    for (int b = 0; b < n; ++b) {
        for (int ch = 0; ch < c; ++ch) {
            // Moves channel ch of point p from (b * c + ch) * s + p in the channel-first order to
            // (b * s + p) * c + ch in the channel-last one.
            for (int p = 0; p < s; ++p) nsc[(size_t(b) * s + p) * c + ch] = ncs[(size_t(b) * c + ch) * s + p];
        }
    }
    std::vector<int> physical = {n};
    physical.insert(physical.end(), shape.begin() + 2, shape.end());
    // The physical shape is [N, S..., C], so the input carries no blocks at all.
    physical.push_back(c);
    return Precision<T>::kKind == kF16 ? ::kova::test::MakeHalfTensor(physical, nsc)
                                       : MakeTensorOf(physical, kF32, nsc);
}

// `weightKind` sets how the weights are stored, independently of the kernel's T. This lets an fp16
// kernel be given fp32 weights. `allowAllAlgorithms` is passed on as allowAllConvAlgorithms.
struct RunOptions {
    int threads = 1;
    bool allowAllAlgorithms = true;
    EStorageDataKind weightKind = kF32;
};

int BlockedLayout(const Conv& c) {
    return Is1D(c.kind) ? TensorLayoutKindNCWcB : TensorLayoutKindNCHWcB;
}

// Sets `t` up with kernel K alone registered and `c` as its one operator on
// blocked tensors of T (or a channel-last input); `outShape` is the output
// operand's logical shape (the right one when empty).
template<typename K, typename T>
void BuildBlocked(::kova::test::OpTester& t, const Conv& c, const ConvData& d, const RunOptions& o,
                  std::vector<int> outShape = {}) {
    const EStorageDataKind kind = Precision<T>::kKind;
    const int layout = BlockedLayout(c);
    // With auto layouts off, the placements written below are the ones the model carries.
    t.Options().enableAutoLayouts = false;
    t.Options().threadCount = o.threads;
    // Approximate activations are not allowed, so a fused Sigmoid is compared at the same
    // tolerance as the other rows.
    t.Options().allowApproximateActivations = false;
    t.Options().allowAllConvAlgorithms = o.allowAllAlgorithms;
    t.Requirements() = DnnLayoutRequirements();
    t.RegisterKernel<K>(layout, kind);
    const DnnPhyscLayout placement(layout, DeviceKindCPU, kind);
    DnnPhyscLayout inPlacement = placement;
    int x = 0;
    if (c.channelLastInput) {
        inPlacement.layoutKind = Is1D(c.kind) ? TensorLayoutKindNWC : TensorLayoutKindNHWC;
        x = t.AddInput("x", ChannelLast<T>(d.x, c.in));
        // AddInput takes no layout here, so the channel-last placement is written straight onto
        // the read-write operand.
        t.Model().readWriteOperands[size_t(x)].physcLayout = inPlacement;
    } else {
        x = t.AddBlockedInput("x", Blocked<T>(d.x, c.in), layout);
    }
    std::vector<int> weights;
    for (const CPUTensor& w : WeightsOf(c, d, o.weightKind)) {
        weights.push_back(t.AddWeight("w" + std::to_string(weights.size()), w));
    }
    // An explicit `outShape` lets the SAME-rule tests store an output shape that differs from the
    // one the operator implies.
    const int y = t.AddOutput("y", kind, outShape.empty() ? OutShape(c) : outShape);
    DnnOperator& op = t.SetOperator(c.kind, "conv", {x}, {y}, weights, layout);
    op.physcLayout.dataKind = kind;
    op.inLayouts = {inPlacement};
    op.outLayouts = {placement};
    SetParams(op, c);
    // Only ever raises the process-wide parallel cap, so a value of 4 set by one test stays in
    // place for later ones.
    if (KvParallel::GetMaxParallelThreadCount() < o.threads) KvParallel::SetMaxParallelThreadCount(o.threads);
}

struct ModelRun {
    Status status;
    // This stays None when the run never gets to the primitive.
    EArmKernelPath path = ArmKernelPathNone;
    std::vector<float> out; // channel-first
};

template<typename K, typename T>
ModelRun RunBlocked(const Conv& c, const ConvData& d, const RunOptions& o) {
    ::kova::test::OpTester t;
    BuildBlocked<K, T>(t, c, d, o);
    ModelRun r;
    // The probe exists before Run and is read after it; LastPathOf(0) reports the path of the
    // model's only kernel.
    ArmKernelProbe probe;
    r.status = t.Run();
    r.path = probe.LastPathOf(0);
    // `out` is filled only on success; after a failed run it stays empty.
    if (r.status.IsOk()) r.out = Unblocked<T>(t.Output(0), c.outC);
    return r;
}

// The reference channel-first kernel R on the same (fp32) data.
template<typename R>
ModelRun RunReferenceWith(const Conv& c, const ConvData& d, int threads) {
    const int layout = Is1D(c.kind) ? TensorLayoutKindNCW : TensorLayoutKindNCHW;
    ::kova::test::OpTester t;
    t.Options().enableAutoLayouts = false;
    t.Options().threadCount = threads;
    t.Requirements() = DnnLayoutRequirements();
    t.RegisterKernel<R>(layout, kF32);
    const int x = t.AddInput("x", MakeTensorOf(c.in, kF32, d.x));
    std::vector<int> weights;
    for (const CPUTensor& w : WeightsOf(c, d, kF32))
        weights.push_back(t.AddWeight("w" + std::to_string(weights.size()), w));
    const int y = t.AddOutput("y", kF32, OutShape(c));
    DnnOperator& op = t.SetOperator(c.kind, "conv", {x}, {y}, weights, layout);
    const DnnPhyscLayout placement(layout, DeviceKindCPU, kF32);
    op.inLayouts = {placement};
    op.outLayouts = {placement};
    SetParams(op, c);
    ModelRun r;
    r.status = t.Run();
    if (r.status.IsOk()) r.out = ValuesOf<float>(t.Output(0));
    return r;
}

// Any kind other than the three named ones falls to the default branch and runs as
// Conv2DTranspose.
ModelRun RunReference(const Conv& c, const ConvData& d, int threads = 1) {
    switch (c.kind) {
    case OperatorKindConv1D: return RunReferenceWith<CpuRefNCS::KerConv1D<float>>(c, d, threads);
    case OperatorKindConv2D: return RunReferenceWith<CpuRefNCS::KerConv2D<float>>(c, d, threads);
    case OperatorKindConv1DTranspose: return RunReferenceWith<CpuRefNCS::KerConv1DTrans<float>>(c, d, threads);
    default: return RunReferenceWith<CpuRefNCS::KerConv2DTrans<float>>(c, d, threads);
    }
}

template<typename T>
ModelRun RunArm(const Conv& c, const ConvData& d, const RunOptions& o) {
    switch (c.kind) {
    case OperatorKindConv1D: return RunBlocked<ArmNCScB::KerConv1D<T>, T>(c, d, o);
    case OperatorKindConv2D: return RunBlocked<ArmNCScB::KerConv2D<T>, T>(c, d, o);
    case OperatorKindConv1DTranspose: return RunBlocked<ArmNCScB::KerConv1DTrans<T>, T>(c, d, o);
    // Here too, every kind that is not named runs the 2-D transposed kernel.
    default: return RunBlocked<ArmNCScB::KerConv2DTrans<T>, T>(c, d, o);
    }
}

// The length of each output's sum scales the tolerance: fp32 sums round at
// every step as the reference's do in another order; fp16 ones round to
// half precision.
template<typename T>
::kova::test::Tolerance ToleranceOf(const Conv& c) {
    // For a 3x3 kernel over 6 input channels in one group, the length is 3 * 3 * 6 = 54. The fp32
    // tolerance is then scaled by 216 and the fp16 one by 54.
    const double length = double(c.kh) * c.kw * (c.in[1] / c.groups);
    return Precision<T>::kKind == kF16 ? ::kova::test::ToleranceFor(kF16).Scaled(length)
                                       : ::kova::test::ToleranceFor(kF32).Scaled(4 * length);
}

::testing::AssertionResult Close(const std::vector<float>& got, const std::vector<float>& want,
                                 const ::kova::test::Tolerance& tolerance, const std::vector<int>& shape,
                                 EStorageDataKind kind) {
    ::kova::test::CompareContext context;
    // The context only labels failure messages with the shape, the layout name and the storage
    // kind.
    context.shape.assign(shape.begin(), shape.end());
    context.layout = "channel-first";
    context.kind = kind;
    return ::kova::test::ValuesMatch(::kova::test::Widened(got), ::kova::test::Widened(want), tolerance, context);
}

// ARM kernel of T on `c` through the primitive, against the reference.
template<typename T>
::testing::AssertionResult MatchesReference(const Conv& c, const RunOptions& o) {
    const ConvData d = DataOf(c);
    const ModelRun arm = RunArm<T>(c, d, o);
    // Both success and the primitive path are required, so a run that returns the right values
    // through another path still fails.
    if (arm.path != ArmKernelPathPrimitive || !arm.status.IsOk()) {
        return ::testing::AssertionFailure()
               << "path " << GetArmKernelPathName(arm.path) << ": " << arm.status.FullDesc();
    }
    // The reference runs on one thread, whatever `o.threads` is.
    const ModelRun ref = RunReference(c, d);
    if (!ref.status.IsOk()) return ::testing::AssertionFailure() << "reference: " << ref.status.FullDesc();
    return Close(arm.out, ref.out, ToleranceOf<T>(c), OutShape(c), Precision<T>::kKind);
}

Conv Make(int kind, std::vector<int> in, int outC, std::vector<int> k, std::vector<int> s, std::vector<int> d,
          std::vector<int> pads, int groups = 1) {
    return MakeConvCase<Conv>(kind, in, outC, k, s, d, pads, groups);
}

struct Row {
    const char* name;
    Conv conv;
};

// Cases for blocks of B lanes: grouped ones get B channels per group.
std::vector<Row> Rows(int B) {
    std::vector<Row> rows;
    auto add = [&rows](const char* name, Conv c, uint32_t seed) {
        c.seed = seed;
        rows.push_back({name, c});
    };
    const int k2 = OperatorKindConv2D, k1 = OperatorKindConv1D;
    const int t2 = OperatorKindConv2DTranspose, t1 = OperatorKindConv1DTranspose;
    // At B = 4, 6 input channels fill one block and half of a second, and 10 output channels need
    // 3 blocks.
    add("3x3 pad 1, partial blocks", Make(k2, {1, 6, 6, 7}, 10, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1}), 10);
    // This 12-channel 3x3 stride-1 case is the one for which CompileAndRunDuties expects Winograd
    // once all algorithms are allowed.
    add("Winograd-eligible 3x3", Make(k2, {1, 12, 8, 8}, 12, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1}), 11);
    {
        Conv c = Make(k2, {2, 16, 4, 5}, 9, {1, 1}, {1, 1}, {1, 1}, {0, 0, 0, 0});
        c.bias = false;
        add("1x1 pointwise, two images, no bias", c, 12);
    }
    {
        // Groups equal to both channel counts make this depthwise. With SAME and stride 2, width 7
        // gives an output of 4.
        Conv c = Make(k2, {1, 12, 7, 7}, 12, {3, 3}, {2, 2}, {1, 1}, {0, 0, 0, 0}, 12);
        c.same = true;
        add("depthwise 3x3 stride 2 SAME", c, 13);
    }
    add("grouped 3x3 dilation 2", Make(k2, {1, 2 * B, 9, 8}, 2 * B, {3, 3}, {1, 1}, {2, 2}, {2, 2, 2, 2}, 2), 14);
    add("5x3 strides 2,1 uneven pads", Make(k2, {1, 5, 9, 6}, 7, {5, 3}, {2, 1}, {1, 1}, {2, 1, 0, 2}), 15);
    {
        Conv c = Make(k2, {1, 8, 5, 5}, 8, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1});
        c.act = Act(ActivationKindClip, 0.f, 0.5f);
        // The duty rows check that a Clip starting at 0 reaches the primitive as ReLUN.
        add("Clip 0..0.5 fused (as ReLUN)", c, 16);
    }
    {
        Conv c = Make(k2, {1, 6, 4, 5}, 8, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1});
        c.act = Act(ActivationKindPReLU);
        c.slope = {8};
        add("PReLU, a slope per channel", c, 17);
    }
    {
        Conv c = Make(k2, {1, 6, 4, 5}, 8, {1, 1}, {1, 1}, {1, 1}, {0, 0, 0, 0});
        c.act = Act(ActivationKindPReLU);
        // The empty slope shape gives a single slope that every channel shares.
        c.slope = {};
        add("PReLU, a rank-0 slope", c, 18);
    }
    {
        Conv c = Make(k2, {1, 4, 4, 4}, 4, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1});
        c.act = Act(ActivationKindSigmoid);
        add("Sigmoid fused, exact", c, 19);
    }
    {
        // 3 input channels arrive channel-last, and 8 output channels fill two fp32 blocks.
        Conv c = Make(k2, {1, 3, 7, 6}, 8, {3, 3}, {2, 2}, {1, 1}, {1, 1, 1, 1});
        c.channelLastInput = true;
        add("NHWC 3-channel stem, stride 2", c, 20);
    }
    {
        Conv c = Make(k1, {2, 6, 9}, 5, {3}, {2}, {1}, {0, 0});
        c.same = true;
        add("Conv1D k3 stride 2 SAME", c, 21);
    }
    // As in the 2-D grouped row, each of the 2 groups holds B channels.
    add("Conv1D k5 dilation 2 groups 2", Make(k1, {1, 2 * B, 11}, 2 * B, {5}, {1}, {2}, {4, 4}, 2), 22);
    {
        Conv c = Make(k1, {1, 3, 10}, 6, {3}, {1}, {1}, {1, 1});
        c.channelLastInput = true;
        add("Conv1D NWC 3-channel input", c, 23);
    }
    add("Conv1DTranspose k4 stride 2", Make(t1, {1, 5, 6}, 3, {4}, {2}, {1}, {1, 1}), 24);
    {
        Conv c = Make(t1, {2, 4, 5}, 6, {3}, {2}, {1}, {0, 0});
        c.same = true;
        add("Conv1DTranspose SAME", c, 25);
    }
    add("Conv1DTranspose grouped", Make(t1, {1, 2 * B, 5}, 2 * B, {3}, {2}, {1}, {1, 0}, 2), 26);
    // Groups 8 with 8 channels in and out make this depthwise; kernel 2 with stride 2 leaves no
    // overlap between taps.
    add("Conv1DTranspose depthwise", Make(t1, {1, 8, 5}, 8, {2}, {2}, {1}, {0, 0}, 8), 27);
    add("Conv2DTranspose 3x3 stride 2", Make(t2, {1, 6, 4, 5}, 5, {3, 3}, {2, 2}, {1, 1}, {1, 1, 1, 1}), 28);
    {
        Conv c = Make(t2, {1, 4, 4, 4}, 6, {3, 3}, {2, 2}, {1, 1}, {0, 0, 0, 0});
        c.same = true;
        c.act = Act(ActivationKindReLU);
        // A SAME transposed output is the input times the stride, so 4 becomes 8.
        add("Conv2DTranspose SAME 4 -> 8, ReLU", c, 29);
    }
    add("Conv2DTranspose depthwise", Make(t2, {1, 8, 3, 4}, 8, {2, 2}, {2, 2}, {1, 1}, {0, 0, 0, 0}, 8), 30);
    add("Conv2DTranspose grouped, dilation 2",
        Make(t2, {1, 2 * B, 3, 3}, 2 * B, {3, 2}, {1, 2}, {2, 1}, {1, 0, 0, 1}, 2), 31);
    return rows;
}

template<typename T>
void ExpectAllMatch() {
    for (const Row& r : Rows(Precision<T>::kBlock)) {
        // Each row runs on one thread and on four, against the same single-threaded reference.
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::string(r.name) + ", " + Precision<T>::kName + ", threads " + std::to_string(threads));
            RunOptions o;
            o.threads = threads;
            EXPECT_TRUE(MatchesReference<T>(r.conv, o));
        }
    }
}

TEST(ArmBlockedConvKernels, Fp32MatchesTheReferenceConvolutions) {
    ExpectAllMatch<float>();
}

TEST(ArmBlockedConvKernels, Fp16MatchesTheReferenceConvolutions) {
    // The test skips where the processor has no half-precision arithmetic.
    KV_SKIP_WITHOUT_FP16();
    ExpectAllMatch<Float16>();
}

// NumPy's float64 convolutions (make_arm_conv_refs.py, channel-last values
// half precision holds) as an independent check of every kernel.
std::vector<float> LoadF32(const std::string& file, std::vector<int>& shape) {
    ::kova::test::NpyArray array;
    // When the file is missing, a failure is added and an empty vector is returned, and the
    // caller's own checks go on. The array must be little-endian float32, whose NumPy dtype string
    // is "<f4".
    if (!::kova::test::LoadNpy(::kova::test::TestDataPath(KOVA_TEST_DATA_DIR, file), array)) {
        ADD_FAILURE() << "cannot read " << file;
        return {};
    }
    EXPECT_EQ(array.dtype, "<f4") << file;
    shape.assign(array.shape.begin(), array.shape.end());
    return array.As<float>();
}

// Channel-last values of shape `nsc` in channel-first order.
std::vector<float> ToChannelFirst(const std::vector<float>& v, const std::vector<int>& nsc) {
    // The channel axis is the last one, and the spatial size is the product of the axes between N
    // and C.
    const int n = nsc[0], c = nsc.back();
    const int s = int(Prod(nsc) / (int64_t(n) * c));
    std::vector<float> out(v.size());
    for (int b = 0; b < n; ++b) {
        for (int p = 0; p < s; ++p) {
            for (int ch = 0; ch < c; ++ch) out[(size_t(b) * c + ch) * s + p] = v[(size_t(b) * s + p) * c + ch];
        }
    }
    return out;
}

template<typename T>
void ExpectNumpyCases() {
    std::ifstream list(::kova::test::TestDataPath(KOVA_TEST_DATA_DIR, "arm_conv_cases.txt"));
    int cases = 0;
    // Each line holds a name, a kind word and 18 integers. v[0] to v[3] are N, H, W and C; v[4] is
    // the output channel count; v[5] to v[10] are kh, kw, sh, sw, dh and dw; v[11] to v[14] are
    // the pads top, bottom, left and right; v[15] is groups; and a nonzero v[16] fuses ReLU.
    for (std::string line; std::getline(list, line);) {
        std::istringstream fields(line);
        std::string name, kind;
        std::vector<int> v(18);
        fields >> name >> kind;
        for (int& e : v) fields >> e;
        SCOPED_TRACE(name + ", " + Precision<T>::kName);
        Conv c;
        // Any word other than the first three is treated as a 2-D transposed convolution.
        c.kind = kind == "conv1d"    ? OperatorKindConv1D
                 : kind == "conv2d"  ? OperatorKindConv2D
                 : kind == "convt1d" ? OperatorKindConv1DTranspose
                                     : OperatorKindConv2DTranspose;
        // 1-D cases take their width from v[2], and v[1] is not read for them.
        c.in = Is1D(c.kind) ? std::vector<int>{v[0], v[3], v[2]} : std::vector<int>{v[0], v[3], v[1], v[2]};
        c.outC = v[4];
        c.kh = v[5], c.kw = v[6], c.sh = v[7], c.sw = v[8], c.dh = v[9], c.dw = v[10];
        c.pt = v[11], c.pb = v[12], c.pl = v[13], c.pr = v[14];
        c.groups = v[15];
        if (v[16] != 0) c.act = Act(ActivationKindReLU);
        // The counter goes up before the skip below, so the final count includes the refused
        // cases.
        ++cases;
        const int icpg = c.in[1] / c.groups, ocpg = c.outC / c.groups;
        const bool depthwise = c.groups == c.in[1] && c.groups == c.outC;
        constexpr int B = Precision<T>::kBlock;
        if (c.groups > 1 && !depthwise && (icpg % B != 0 || ocpg % B != 0)) continue; // refused, see below
        std::vector<int> xs, ws, bs, ys;
        ConvData d;
        // x is stored channel-last and is reordered; the filter keeps its stored order and the
        // shape read from the file.
        d.x = ToChannelFirst(LoadF32("armconv_" + name + "_x.npy", xs), xs);
        d.w = LoadF32("armconv_" + name + "_w.npy", ws);
        d.b = LoadF32("armconv_" + name + "_b.npy", bs);
        d.wShape = ws;
        const std::vector<float> y = LoadF32("armconv_" + name + "_y.npy", ys);
        const std::vector<int> out = OutShape(c);
        // Comparing the file's element count with OutShape stops the case when the list line and
        // the arrays disagree.
        ASSERT_EQ(ToChannelFirst(y, ys).size(), size_t(Prod(out)));
        const ModelRun r = RunArm<T>(c, d, RunOptions());
        ASSERT_TRUE(r.status.IsOk()) << r.status.FullDesc();
        EXPECT_EQ(r.path, ArmKernelPathPrimitive);
        EXPECT_TRUE(Close(r.out, ToChannelFirst(y, ys), ToleranceOf<T>(c), out, Precision<T>::kKind));
    }
    // Exactly 8 lines are expected, so a missing or short list fails here instead of passing with
    // no cases.
    EXPECT_EQ(cases, 8);
}

TEST(ArmBlockedConvKernels, Fp32MatchesNumpy) {
    ExpectNumpyCases<float>();
}

TEST(ArmBlockedConvKernels, Fp16MatchesNumpy) {
    KV_SKIP_WITHOUT_FP16();
    ExpectNumpyCases<Float16>();
}

// ---- imported ONNX ConvTranspose ---------------------------------------------------------

// The stored filter of the first transposed convolution of an imported
// model, with the operator.
struct ImportedConvT {
    DnnModel model;
    const DnnOperator* op = nullptr;
    CPUTensor filter;
    CPUTensor bias;
};

// The loop keeps overwriting `imported.op`, so the last transposed convolution in the model is the
// one used. It must have exactly two weights, the filter and the bias.
bool Import(const std::string& name, ImportedConvT& imported) {
    const Status status =
        onnxtokova::OnnxToKova(::kova::test::TestDataPath(KOVA_TEST_DATA_DIR, "armconvt_" + name + ".onnx"),
                               imported.model, onnxtokova::OnnxToKovaOptions());
    if (!status.IsOk()) {
        ADD_FAILURE() << status.FullDesc();
        return false;
    }
    for (const DnnOperator& op : imported.model.operators) {
        if (op.kind == OperatorKindConv1DTranspose || op.kind == OperatorKindConv2DTranspose) imported.op = &op;
    }
    if (imported.op == nullptr || imported.op->weights.size() != 2) {
        ADD_FAILURE() << "no transposed convolution with a filter and a bias";
        return false;
    }
    return imported.model.readOnlyOperands[size_t(imported.op->weights[0])].ShareTo(imported.filter, false) &&
           imported.model.readOnlyOperands[size_t(imported.op->weights[1])].ShareTo(imported.bias, false);
}

// Only the kind, the input shape, the output channels, the groups and each axis's filter
// parameters are copied; `same`, the bias flag and the activation keep Conv's defaults.
Conv ConvOfImported(const DnnOperator& op, const std::vector<int>& in) {
    Conv c;
    c.kind = op.kind;
    c.in = in;
    if (op.kind == OperatorKindConv1DTranspose) {
        const DnnOpConv1DParams& p = op.params.Conv1DTransposeParams;
        const DnnOpFilter1DParams& f = p.filter1DParams;
        c.outC = p.outputC;
        c.groups = p.groups;
        c.kw = f.kernelSize, c.sw = f.stride, c.dw = f.dilation, c.pl = f.paddingBefore, c.pr = f.paddingAfter;
    } else {
        const DnnOpConv2DParams& p = op.params.Conv2DTransposeParams;
        const DnnOpFilter2DParams& f = p.filter2DParams;
        c.outC = p.outputC;
        c.groups = p.groups;
        c.kh = f.height.kernelSize, c.sh = f.height.stride, c.dh = f.height.dilation;
        c.pt = f.height.paddingBefore, c.pb = f.height.paddingAfter;
        c.kw = f.width.kernelSize, c.sw = f.width.stride, c.dw = f.width.dilation;
        c.pl = f.width.paddingBefore, c.pr = f.width.paddingAfter;
    }
    return c;
}

// The transposed filter as the importer stores it is (M, C / group, k...)
// with element (g * M / group + m, i, k...) = W(g * C / group + i, m, k...):
// output channels first, as for a convolution. The kernels' re-lay (2, 3,
// 1, 0), or (2, 1, 0) in 1-D, then gives [k...][C / group][group][M /
// group], the order the transposed primitives take, checked here against
// ONNX's own W element by element. The model then runs: through the
// reference kernel for every case, through the blocked kernels (fp32 and,
// where the processor has it, fp16) where the groups fill whole blocks; all
// equal NumPy's evaluation of the ONNX operator.
TEST(ArmBlockedConvKernels, ImportedOnnxConvTranspose) {
    struct OnnxRow {
        const char* name;
        bool blockedFp32; // groups of 4 channels: the fp32 kernels take it
        bool blockedFp16; // groups of 8 channels
    };
    const OnnxRow rows[] = {
        {"g2_i3_o5_2d", false, false}, {"g2_i3_o5_1d", false, false}, {"g2_i4_o4_2d", true, false},
        {"g2_i4_o4_1d", true, false},  {"g2_i8_o8_2d", true, true},   {"g2_i8_o8_1d", true, true},
    };
    for (const OnnxRow& row : rows) {
        SCOPED_TRACE(row.name);
        ImportedConvT imported;
        ASSERT_TRUE(Import(row.name, imported));
        const DnnOperator& op = *imported.op;
        std::vector<int> xs, ws, ys;
        const std::vector<float> x = LoadF32(std::string("armconvt_") + row.name + "_x.npy", xs);
        const std::vector<float> w = LoadF32(std::string("armconvt_") + row.name + "_w.npy", ws);
        const std::vector<float> y = LoadF32(std::string("armconvt_") + row.name + "_y.npy", ys);
        const Conv c = ConvOfImported(op, xs);
        ASSERT_EQ(OutShape(c), ys);
        // ws is ONNX's W shape [C, M / group, k...], so inC = ws[0] and ocpg = ws[1], and taps is
        // the product of the kernel axes.
        const int group = c.groups, inC = ws[0], ocpg = ws[1], icpg = inC / group;
        const int taps = int(Prod(ws) / (int64_t(inC) * ocpg));

        // The re-lay against ONNX's W.
        CPUTensor relaid;
        const int order2D[4] = {2, 3, 1, 0};
        const int order1D[3] = {2, 1, 0};
        using Ref = TensorRef<float, CPUTensor>;
        ASSERT_TRUE(
            (TransposeCastHelper<Ref, Ref>::Apply(Ref(relaid), Ref(imported.filter), Is1D(c.kind) ? order1D : order2D,
                                                  KvDevice::CPUDevice::DefaultDevice(), PackingInfo())));
        const std::vector<float> got = ValuesOf<float>(relaid);
        ASSERT_EQ(got.size(), w.size());
        // `at` walks the re-laid order [k][i][g][m]. `onnx` picks W[g * icpg + i][m][k] from
        // ONNX's order, with the kernel taps flattened last.
        for (int k = 0; k < taps; ++k) {
            for (int i = 0; i < icpg; ++i) {
                for (int g = 0; g < group; ++g) {
                    for (int m = 0; m < ocpg; ++m) {
                        const size_t at = ((size_t(k) * icpg + i) * group + g) * ocpg + m;
                        const size_t onnx = (size_t(g * icpg + i) * ocpg + m) * taps + k;
                        ASSERT_EQ(got[at], w[onnx])
                            << "tap " << k << ", input " << i << ", group " << g << ", output " << m;
                    }
                }
            }
        }

        ConvData d;
        d.x = x;
        d.w = ValuesOf<float>(imported.filter);
        d.b = ValuesOf<float>(imported.bias);
        for (int i = 0; i < imported.filter.Rank(); ++i) d.wShape.push_back(imported.filter.Shape()[i]);
        // One fp32 tolerance, 4 * taps * icpg, serves both the reference and the fp32 kernel.
        const ::kova::test::Tolerance tolerance = ::kova::test::ToleranceFor(kF32).Scaled(4 * taps * icpg);
        const ModelRun ref = RunReference(c, d);
        ASSERT_TRUE(ref.status.IsOk()) << ref.status.FullDesc();
        EXPECT_TRUE(Close(ref.out, y, tolerance, ys, kF32)) << "reference";
        if (row.blockedFp32) {
            const ModelRun arm = RunArm<float>(c, d, RunOptions());
            ASSERT_TRUE(arm.status.IsOk()) << arm.status.FullDesc();
            EXPECT_TRUE(Close(arm.out, y, tolerance, ys, kF32)) << "fp32 kernel";
        } else {
            // Rows whose groups do not fill blocks of 4 channels must fail to run on the fp32
            // blocked kernel.
            EXPECT_FALSE(RunArm<float>(c, d, RunOptions()).status.IsOk()) << "groups that do not fill blocks of 4";
        }
        if (::kova::test::ProcessorRunsFP16()) {
            const ModelRun arm = RunArm<Float16>(c, d, RunOptions());
            // Whether the fp16 kernel accepts the model must match the row's flag, in both
            // directions.
            EXPECT_EQ(arm.status.IsOk(), row.blockedFp16) << arm.status.FullDesc();
            if (arm.status.IsOk()) {
                // The fp16 tolerance drops the factor 4 the fp32 one carries.
                EXPECT_TRUE(Close(arm.out, y, ::kova::test::ToleranceFor(kF16).Scaled(taps * icpg), ys, kF16))
                    << "fp16 kernel";
            }
        }
    }
}

// ---- the kernels' own duties, driven by hand ---------------------------------------------

template<typename T>
struct Tag {
    using type = T;
};

// Derives from the kernel to read members it reaches through `this`. Pads1D puts zeros in the top
// and bottom fields so that 1-D kernels compare through the same ArmPads.
template<typename K>
class Exposed : public K {
public:
    const auto& Primitive() const { return this->mPrimitive; }
    ArmPads Pads2D() const { return {this->mPaddingT, this->mPaddingB, this->mPaddingL, this->mPaddingR}; }
    ArmPads Pads1D() const { return {0, 0, this->mPaddingBefore, this->mPaddingAfter}; }
    // Whether the kernel still holds a filter, a bias or a PReLU slope.
    bool HoldsWeights() const {
        return this->mFilter.IsCreated() || this->mBias.IsCreated() || this->mActivation.GetWeight().IsCreated();
    }
};

// A compiled one-operator model with kernel K, kept for inspection.
template<typename K, typename T>
struct Compiled {
    ::kova::test::OpTester t;
    // The accessors below assume `compiled`, and those that reach the execution also need a prior
    // t.Run.
    bool compiled = false;

    Compiled(const Conv& c, const RunOptions& o = RunOptions(), std::vector<int> outShape = {}) {
        BuildBlocked<K, T>(t, c, DataOf(c), o, outShape);
        compiled = t.Compile().IsOk();
    }
    // The dynamic_cast of a reference throws std::bad_cast if kernel 0 is not a K.
    const K& Kernel() { return dynamic_cast<const K&>(*t.Compilation().Kernel(0)); }
    const DnnOperator& Op() { return Kernel().Operator(); }
    // After a first run through the model: the kernel again on its workspace.
    DnnWorkspace& Workspace() { return t.Execution().Workspace(); }
    int InputOperand() { return t.Execution().InputOperands()[0]; }
    CPUTensor& Out() { return Workspace().CpuTensorB(t.Execution().OutputOperands()[0]); }
    // Calls the kernel straight on the workspace without going through the model's run, so a test
    // can first alter operands such as the output tensor or the input.
    bool Execute() { return Kernel().Execute(Workspace()); }
};

bool SamePads(const ArmPads& a, const ArmPads& b) {
    return a.top == b.top && a.bottom == b.bottom && a.left == b.left && a.right == b.right;
}

::testing::AssertionResult PadsAre(const ArmPads& got, const ArmPads& want) {
    if (SamePads(got, want)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pads " << got.top << " " << got.bottom << " " << got.left << " "
                                         << got.right << ", expected " << want.top << " " << want.bottom << " "
                                         << want.left << " " << want.right;
}

using KerConv1DF = Exposed<ArmNCScB::KerConv1D<float>>;
using KerConv2DF = Exposed<ArmNCScB::KerConv2D<float>>;
using KerConv1DTransF = Exposed<ArmNCScB::KerConv1DTrans<float>>;
using KerConv2DTransF = Exposed<ArmNCScB::KerConv2DTrans<float>>;

// A Conv2D or Conv2DTranspose operator on blocked fp32 tensors driven below
// the compilation, with the operands' block sizes and layouts given.
struct HandRun {
    // Drives KernelRun directly with the operator kind, the blocked layout and fp32. The block
    // sizes of the input and the output are set separately, so the tests can build pairings that a
    // compilation would not produce.
    KernelRun run;
    int out = -1;
    // The output operand's logical shape is the operator's unless given.
    HandRun(const Conv& c, int inLayout, int inB, int outB, const std::vector<int>& outShape = {})
        : run(c.kind, BlockedLayout(c), Precision<float>::kKind) {
        SetParams(run.Op(), c);
        const ConvData d = DataOf(c);
        const bool blocked = inLayout == BlockedLayout(c);
        // The blocked input is made from its shape alone; the runs that use HandRun only compile
        // it.
        const CPUTensor x = blocked ? MakeTensor(BlockedShape(c.in, inB), kF32) : ChannelLast<float>(d.x, c.in);
        // A channel-last input's logical shape is its own (N, (H,) W, C).
        std::vector<int> logical = c.in;
        if (!blocked) logical.assign(x.Shape().begin(), x.Shape().end());
        // A channel-last input passes block size 0, and its logical shape is its own.
        run.AddInput(x, logical, inLayout, blocked ? inB : 0);
        for (const CPUTensor& w : WeightsOf(c, d, kF32)) run.AddWeight(w);
        out = run.AddOutput(outShape.empty() ? OutShape(c) : outShape, kF32, BlockedLayout(c), outB);
        run.Workspace().SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(1));
    }
    // For example, {1, 6, 4, 4} with B = 4 gives {1, 2, 4, 4, 4}.
    static std::vector<int> BlockedShape(const std::vector<int>& ncs, int B) {
        std::vector<int> s = {ncs[0], (ncs[1] + B - 1) / B};
        s.insert(s.end(), ncs.begin() + 2, ncs.end());
        s.push_back(B);
        return s;
    }
};

// One table over the four kernels: each row drives one duty and says what
// must hold.
TEST(ArmBlockedConvKernels, CompileAndRunDuties) {
    struct DutyRow {
        const char* name;
        std::function<::testing::AssertionResult()> check;
    };
    // This is the same geometry as the "Winograd-eligible 3x3" row.
    const Conv winograd = Make(OperatorKindConv2D, {1, 12, 8, 8}, 12, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1});
    auto algorithmWith = [winograd](bool allowAll) {
        RunOptions o;
        o.allowAllAlgorithms = allowAll;
        Compiled<KerConv2DF, float> m(winograd, o);
        // A failed compile reports None.
        if (!m.compiled) return uarm::ArmCNNConv2DAlgorithm_NCScB::None;
        return m.Kernel().Primitive().ChosenAlgorithm();
    };
    // The activation kind the primitive of kernel kind `kind` holds for a
    // fused Clip from `alpha`.
    auto clipKind = [](int kind, float alpha) -> int {
        Conv c = Is1D(kind) ? Make(kind, {1, 4, 6}, 4, {3}, {1}, {1}, {1, 1})
                            : Make(kind, {1, 4, 4, 4}, 4, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1});
        // The Clip runs from `alpha` up to 0.5.
        c.act = Act(ActivationKindClip, alpha, 0.5f);
        switch (kind) {
        case OperatorKindConv1D: {
            Compiled<KerConv1DF, float> m(c);
            return m.compiled ? m.Kernel().Primitive().Implementation()->mActKind : -1;
        }
        case OperatorKindConv2D: {
            Compiled<KerConv2DF, float> m(c);
            return m.compiled ? m.Kernel().Primitive().Implementation()->mActKind : -1;
        }
        case OperatorKindConv1DTranspose: {
            Compiled<KerConv1DTransF, float> m(c);
            return m.compiled ? m.Kernel().Primitive().GetImplementation()->mActKind : -1;
        }
        default: {
            Compiled<KerConv2DTransF, float> m(c);
            return m.compiled ? m.Kernel().Primitive().GetImplementation()->mActKind : -1;
        }
        }
    };
    auto expectEq = [](int got, int want, const char* what) -> ::testing::AssertionResult {
        if (got == want) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << what << ": " << got << ", expected " << want;
    };
    auto compileFails = [](bool compiled) -> ::testing::AssertionResult {
        if (!compiled) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "compiled";
    };

    const std::vector<DutyRow> rows = {
        {"precision level 1 (0xFFFB): no Winograd",
         [&] {
             // With allowAll false, any algorithm other than Winograd passes. With allowAll true,
             // the next row needs exactly Winograd for the same case.
             return expectEq(int(algorithmWith(false) == uarm::ArmCNNConv2DAlgorithm_NCScB::Winograd), 0,
                             "Winograd chosen");
         }},
        {"other levels (0xFFFF): Winograd for a 3x3 that takes it",
         [&] {
             return expectEq(int(algorithmWith(true)), int(uarm::ArmCNNConv2DAlgorithm_NCScB::Winograd), "algorithm");
         }},
        {"Conv2D: Clip from 0 reaches the primitive as ReLUN",
         [&] { return expectEq(clipKind(OperatorKindConv2D, 0.f), ActivationKindReLUN, "kind"); }},
        {"Conv1D: Clip from 0 as ReLUN",
         [&] { return expectEq(clipKind(OperatorKindConv1D, 0.f), ActivationKindReLUN, "kind"); }},
        {"Conv2DTranspose: Clip from 0 as ReLUN",
         [&] { return expectEq(clipKind(OperatorKindConv2DTranspose, 0.f), ActivationKindReLUN, "kind"); }},
        {"Conv1DTranspose: Clip from 0 as ReLUN",
         [&] { return expectEq(clipKind(OperatorKindConv1DTranspose, 0.f), ActivationKindReLUN, "kind"); }},
        {"Conv2D: Clip from -1 stays Clip",
         [&] { return expectEq(clipKind(OperatorKindConv2D, -1.f), ActivationKindClip, "kind"); }},
        {"Conv2DTranspose: Clip from -1 stays Clip",
         [&] { return expectEq(clipKind(OperatorKindConv2DTranspose, -1.f), ActivationKindClip, "kind"); }},
        {"NHWC 3-channel input into NCHWcB: ib 3, ob 4",
         [&] {
             Conv c = Make(OperatorKindConv2D, {1, 3, 5, 5}, 8, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1});
             c.channelLastInput = true;
             Compiled<KerConv2DF, float> m(c);
             if (!m.compiled) return ::testing::AssertionFailure() << "not compiled";
             const auto* impl = m.Kernel().Primitive().Implementation();
             // ib 3 is the input's own channel count, since a channel-last input has no blocks; ob
             // 4 is the fp32 block.
             if (impl->mIb != 3 || impl->mOb != 4) {
                 return ::testing::AssertionFailure() << "ib " << impl->mIb << ", ob " << impl->mOb;
             }
             return ::testing::AssertionSuccess();
         }},
        {"Conv2DTranspose with input blocks of 8 and output blocks of 4",
         [&] {
             const Conv c = Make(OperatorKindConv2DTranspose, {1, 8, 3, 3}, 4, {2, 2}, {2, 2}, {1, 1}, {0, 0, 0, 0});
             // Input blocks of 8 and output blocks of 4 mix two precisions' block sizes, and the
             // transposed kernel must refuse to compile them.
             HandRun h(c, TensorLayoutKindNCHWcB, 8, 4);
             return compileFails(h.run.Compile<ArmNCScB::KerConv2DTrans<float>>());
         }},
        {"Conv1DTranspose with input blocks of 8 and output blocks of 4",
         [&] {
             const Conv c = Make(OperatorKindConv1DTranspose, {1, 8, 3}, 4, {2}, {2}, {1}, {0, 0});
             HandRun h(c, TensorLayoutKindNCWcB, 8, 4);
             return compileFails(h.run.Compile<ArmNCScB::KerConv1DTrans<float>>());
         }},
        {"Conv2DTranspose of a channel-last input",
         [&] {
             const Conv c = Make(OperatorKindConv2DTranspose, {1, 3, 3, 3}, 4, {2, 2}, {2, 2}, {1, 1}, {0, 0, 0, 0});
             // A channel-last input has block size 0, and the transposed kernels do not compile
             // for it.
             HandRun h(c, TensorLayoutKindNHWC, 0, 4);
             return compileFails(h.run.Compile<ArmNCScB::KerConv2DTrans<float>>());
         }},
        {"Conv1DTranspose of a channel-last input",
         [&] {
             const Conv c = Make(OperatorKindConv1DTranspose, {1, 3, 3}, 4, {2}, {2}, {1}, {0, 0});
             HandRun h(c, TensorLayoutKindNWC, 0, 4);
             return compileFails(h.run.Compile<ArmNCScB::KerConv1DTrans<float>>());
         }},
        {"fp32 Conv2D on blocks of 8 (another precision's block)",
         [&] {
             const Conv c = Make(OperatorKindConv2D, {1, 8, 4, 4}, 8, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1});
             // 8 lanes per block is the fp16 block size, not the fp32 one.
             HandRun h(c, TensorLayoutKindNCHWcB, 8, 8);
             return compileFails(h.run.Compile<ArmNCScB::KerConv2D<float>>());
         }},
        {"fp32 Conv1D with output blocks of 2",
         [&] {
             const Conv c = Make(OperatorKindConv1D, {1, 4, 6}, 4, {3}, {1}, {1}, {1, 1});
             // An output block of 2 is neither precision's block size.
             HandRun h(c, TensorLayoutKindNCWcB, 4, 2);
             return compileFails(h.run.Compile<ArmNCScB::KerConv1D<float>>());
         }},
        {"Conv2D groups 2 of 3 input channels (blocks of 4)",
         [&] {
             // 6 input channels in 2 groups give 3 per group, which does not fill a block of 4.
             return compileFails(Compiled<KerConv2DF, float>(
                                     Make(OperatorKindConv2D, {1, 6, 4, 4}, 8, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1}, 2))
                                     .compiled);
         }},
        {"Conv2D groups 2 of 4 input and 3 output channels",
         [&] {
             // The 4 input channels per group fill a block, but 6 / 2 = 3 output channels per
             // group do not.
             return compileFails(Compiled<KerConv2DF, float>(
                                     Make(OperatorKindConv2D, {1, 8, 4, 4}, 6, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1}, 2))
                                     .compiled);
         }},
        {"Conv2DTranspose groups 2, 3 input and 5 output channels per group",
         [&] {
             // 6 / 2 = 3 input and 10 / 2 = 5 output channels per group fill no block of 4.
             return compileFails(Compiled<KerConv2DTransF, float>(Make(OperatorKindConv2DTranspose, {1, 6, 3, 3}, 10,
                                                                       {3, 3}, {2, 2}, {1, 1}, {1, 1, 1, 1}, 2))
                                     .compiled);
         }},
        {"Conv1DTranspose groups 2, 3 input and 5 output channels per group",
         [&] {
             return compileFails(Compiled<KerConv1DTransF, float>(
                                     Make(OperatorKindConv1DTranspose, {1, 6, 4}, 10, {3}, {2}, {1}, {1, 1}, 2))
                                     .compiled);
         }},
        {"a filter stored with the channel axes the other way round",
         [&] {
             // A Conv2D from 4 to 8 channels needs a filter of [8, 4, 3, 3] in the order DataOf
             // uses; [4, 8, 3, 3] swaps the channel axes and must be refused.
             const Conv c = Make(OperatorKindConv2D, {1, 4, 4, 4}, 8, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1});
             KernelRun run(OperatorKindConv2D, TensorLayoutKindNCHWcB, kF32);
             SetParams(run.Op(), c);
             run.AddInput(MakeTensor({1, 1, 4, 4, 4}, kF32), c.in, TensorLayoutKindNCHWcB, 4);
             run.AddWeight(RandomTensor({4, 8, 3, 3}, kF32, 3));
             run.AddWeight(RandomTensor({8}, kF32, 4));
             run.AddOutput(OutShape(c), kF32, TensorLayoutKindNCHWcB, 4);
             return compileFails(run.Compile<ArmNCScB::KerConv2D<float>>());
         }},
    };
    // Each row's name is traced, so a failing row shows which duty broke.
    for (const DutyRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(row.check());
    }
}

// SAME paddings at compile time: kernel 3, stride 2, dilation 1. An output
// shape breaking the SAME size rule is refused by the kernel; through the
// compilation it never reaches the kernel, which compiles for the shape the
// operator gives instead of the stored one.
TEST(ArmBlockedConvKernels, SamePaddingsAtCompileTime) {
    struct SameRow {
        const char* name;
        int kind;
        int in;
        // For 2-D rows, the same size is used for height and width.
        int out; // the output operand's spatial size(s)
        bool compiles;
        // The pads are in ArmPads order: top, bottom, left, right.
        ArmPads pads;
    };
    // Conv2D 7 -> 4 with kernel 3 and stride 2 needs (4 - 1) * 2 + 3 - 7 = 2 padding, split 1 and
    // 1. The transposed 4 -> 8 needs (4 - 1) * 2 + 3 - 8 = 1, all of it after. 1-D rows fill only
    // left and right.
    const std::vector<SameRow> rows = {
        {"Conv2D 7 -> 4", OperatorKindConv2D, 7, 4, true, {1, 1, 1, 1}},
        {"Conv1D 7 -> 4", OperatorKindConv1D, 7, 4, true, {0, 0, 1, 1}},
        {"Conv2DTranspose 4 -> 8", OperatorKindConv2DTranspose, 4, 8, true, {0, 1, 0, 1}},
        {"Conv1DTranspose 4 -> 8", OperatorKindConv1DTranspose, 4, 8, true, {0, 0, 0, 1}},
        {"Conv2D 7 -> 3 breaks the rule", OperatorKindConv2D, 7, 3, false, {}},
        {"Conv1D 7 -> 5 breaks the rule", OperatorKindConv1D, 7, 5, false, {}},
        {"Conv2DTranspose 4 -> 7 breaks the rule", OperatorKindConv2DTranspose, 4, 7, false, {}},
        {"Conv1DTranspose 4 -> 9 breaks the rule", OperatorKindConv1DTranspose, 4, 9, false, {}},
    };
    for (const SameRow& r : rows) {
        SCOPED_TRACE(r.name);
        // The stored pads of 7 never appear in the expected pads, so SAME replaces them
        // completely.
        Conv c = Is1D(r.kind) ? Make(r.kind, {1, 4, r.in}, 4, {3}, {2}, {1}, {7, 7})
                              : Make(r.kind, {1, 4, r.in, r.in}, 4, {3, 3}, {2, 2}, {1, 1}, {7, 7, 7, 7});
        c.same = true;
        const std::vector<int> outShape =
            Is1D(r.kind) ? std::vector<int>{1, 4, r.out} : std::vector<int>{1, 4, r.out, r.out};
        bool compiled = false;
        ArmPads pads;
        switch (r.kind) {
        case OperatorKindConv1D: {
            Compiled<KerConv1DF, float> m(c, RunOptions(), outShape);
            if ((compiled = m.compiled)) pads = m.Kernel().Pads1D();
            break;
        }
        case OperatorKindConv2D: {
            Compiled<KerConv2DF, float> m(c, RunOptions(), outShape);
            if ((compiled = m.compiled)) pads = m.Kernel().Pads2D();
            break;
        }
        case OperatorKindConv1DTranspose: {
            Compiled<KerConv1DTransF, float> m(c, RunOptions(), outShape);
            if ((compiled = m.compiled)) pads = m.Kernel().Pads1D();
            break;
        }
        default: {
            Compiled<KerConv2DTransF, float> m(c, RunOptions(), outShape);
            if ((compiled = m.compiled)) pads = m.Kernel().Pads2D();
            break;
        }
        }
        // Even the rows that break the rule must compile through the model.
        EXPECT_TRUE(compiled);
        if (r.compiles) {
            EXPECT_TRUE(PadsAre(pads, r.pads));
            continue;
        }
        // Only when driven by hand with the stored output shape does the kernel see the broken
        // size and refuse.
        HandRun h(c, BlockedLayout(c), 4, 4, outShape);
        switch (r.kind) {
        case OperatorKindConv1D: EXPECT_FALSE(h.run.Compile<ArmNCScB::KerConv1D<float>>()); break;
        case OperatorKindConv2D: EXPECT_FALSE(h.run.Compile<ArmNCScB::KerConv2D<float>>()); break;
        case OperatorKindConv1DTranspose: EXPECT_FALSE(h.run.Compile<ArmNCScB::KerConv1DTrans<float>>()); break;
        default: EXPECT_FALSE(h.run.Compile<ArmNCScB::KerConv2DTrans<float>>()); break;
        }
    }
}

// A SAME convolution whose input width changes between runs of one compiled
// model: every run takes paddings from its own sizes (the reference, fresh
// for each width, gives the values) and the compiled kernel keeps its own.
template<typename K>
void ExpectSamePaddingsFollowEachRun(Conv c, ArmPads (K::*pads)() const) {
    c.same = true;
    ::kova::test::OpTester t;
    BuildBlocked<K, float>(t, c, DataOf(c), RunOptions());
    ASSERT_TRUE(t.Compile().IsOk());
    const K& kernel = dynamic_cast<const K&>(*t.Compilation().Kernel(0));
    const ArmPads compiled = (kernel.*pads)();
    // The widths go both above and below the compiled 7. Width 12 gives an output of 6 and pads 0
    // and 1. Widths 9 and 5 give pads 1 and 1. Width 7 also gives pads 1 and 1.
    for (const int width : {7, 12, 9, 5}) {
        SCOPED_TRACE("width " + std::to_string(width));
        Conv now = c;
        now.in.back() = width;
        // Each width gets its own seed, so every run sees new input values.
        now.seed = 40 + uint32_t(width);
        // The compiled weights, a new input.
        ConvData d = DataOf(c);
        d.x = DataOf(now).x;
        // Replaces the model's input with one of the new width while the compiled kernel stays the
        // same.
        t.Input(0) = Blocked<float>(d.x, now.in);
        ASSERT_TRUE(t.Run().IsOk());
        const ModelRun ref = RunReference(now, d);
        ASSERT_TRUE(ref.status.IsOk()) << ref.status.FullDesc();
        EXPECT_TRUE(
            Close(Unblocked<float>(t.Output(0), now.outC), ref.out, ToleranceOf<float>(now), OutShape(now), kF32));
        // Reading the kernel after each run shows that the per-run paddings are never written back
        // into the compiled kernel.
        EXPECT_TRUE(PadsAre((kernel.*pads)(), compiled)) << "the compiled kernel's paddings changed";
    }
}

TEST(ArmBlockedConvKernels, SamePaddingsFollowEachRun) {
    {
        SCOPED_TRACE("Conv2D");
        ExpectSamePaddingsFollowEachRun<KerConv2DF>(
            Make(OperatorKindConv2D, {1, 5, 7, 7}, 6, {3, 3}, {2, 2}, {1, 1}, {0, 0, 0, 0}), &KerConv2DF::Pads2D);
    }
    {
        SCOPED_TRACE("Conv1D");
        ExpectSamePaddingsFollowEachRun<KerConv1DF>(Make(OperatorKindConv1D, {1, 5, 7}, 6, {3}, {2}, {1}, {0, 0}),
                                                    &KerConv1DF::Pads1D);
    }
}

// An fp16 kernel converts fp32 weights and bias before its re-lay: the same
// values stored in either precision give the same output bit for bit.
TEST(ArmBlockedConvKernels, Fp16KernelsConvertFp32Weights) {
    KV_SKIP_WITHOUT_FP16();
    // Rows(8) gives the grouped rows 8 channels per group, one fp16 block.
    for (const Row& r : Rows(8)) {
        SCOPED_TRACE(r.name);
        const ConvData d = DataOf(r.conv);
        RunOptions fromF32, fromF16;
        fromF16.weightKind = kF16;
        const ModelRun a = RunArm<Float16>(r.conv, d, fromF32);
        const ModelRun b = RunArm<Float16>(r.conv, d, fromF16);
        ASSERT_TRUE(a.status.IsOk() && b.status.IsOk()) << a.status.FullDesc() << b.status.FullDesc();
        // The vector comparison is element by element with ==, so any rounding difference between
        // the two weight routes fails.
        EXPECT_EQ(a.out, b.out);
    }
}

// After Compile the primitive holds what it needs: no kernel keeps a filter,
// a bias or a slope, and the model may free the weight data.
template<typename T>
void ExpectWeightsDropped() {
    Conv c2 = Make(OperatorKindConv2D, {1, 4, 4, 4}, 4, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1});
    c2.act = Act(ActivationKindPReLU);
    c2.slope = {4};
    Conv c1 = Make(OperatorKindConv1D, {1, 4, 6}, 4, {3}, {1}, {1}, {1, 1});
    c1.act = c2.act;
    c1.slope = c2.slope;
    Conv t2 = c2, t1 = c1;
    t2.kind = OperatorKindConv2DTranspose;
    t1.kind = OperatorKindConv1DTranspose;
    // `tag` supplies only its type; the kernel is wrapped in Exposed so that HoldsWeights can be
    // reached.
    auto check = [](auto tag, const Conv& c, const char* what) {
        using K = Exposed<typename decltype(tag)::type>;
        Compiled<K, T> m(c);
        ASSERT_TRUE(m.compiled) << what;
        EXPECT_FALSE(m.Kernel().HoldsWeights()) << what;
        // Besides dropping its own weights, the kernel must mark the operator so the model can
        // free the weight data.
        EXPECT_TRUE(m.Op().mCanReleaseWeightsData) << what;
    };
    check(Tag<ArmNCScB::KerConv2D<T>>(), c2, "Conv2D");
    check(Tag<ArmNCScB::KerConv1D<T>>(), c1, "Conv1D");
    check(Tag<ArmNCScB::KerConv2DTrans<T>>(), t2, "Conv2DTranspose");
    check(Tag<ArmNCScB::KerConv1DTrans<T>>(), t1, "Conv1DTranspose");
}

TEST(ArmBlockedConvKernels, KernelsDropTheirWeightsAfterCompile) {
    ExpectWeightsDropped<float>();
    if (::kova::test::ProcessorRunsFP16()) ExpectWeightsDropped<Float16>();
}

// Runs the kernels cannot serve fail, the transposed ones logging a tensor
// that was not created.
template<typename K>
void ExpectNotCreatedLogged(const Conv& c, const char* message) {
    Compiled<K, float> m(c);
    ASSERT_TRUE(m.compiled);
    ASSERT_TRUE(m.t.Run().IsOk());
    // After the first run has set up the workspace, the output tensor is destroyed so that the
    // direct call below finds it missing.
    m.Out().Destroy();
    LogCapture log;
    ArmKernelProbe probe;
    EXPECT_FALSE(m.Execute());
    // The message carries its own line end.
    EXPECT_EQ(log.SingleError(), message);
    // The path stays None because the call fails before it reaches the primitive.
    EXPECT_EQ(probe.LastPathOf(0), ArmKernelPathNone);
}

TEST(ArmBlockedConvKernels, RefusedRuns) {
    {
        SCOPED_TRACE("Conv2DTranspose without its output tensor");
        ExpectNotCreatedLogged<ArmNCScB::KerConv2DTrans<float>>(
            Make(OperatorKindConv2DTranspose, {1, 4, 3, 3}, 4, {2, 2}, {2, 2}, {1, 1}, {0, 0, 0, 0}),
            "!!![NCScB KerConv2DTrans] Tensor is not created!\n");
    }
    {
        SCOPED_TRACE("Conv1DTranspose without its output tensor");
        ExpectNotCreatedLogged<ArmNCScB::KerConv1DTrans<float>>(
            Make(OperatorKindConv1DTranspose, {1, 4, 3}, 4, {2}, {2}, {1}, {0, 0}),
            "!!![NCScB KerConv1DTrans] Tensor is not created!\n");
    }
    {
        SCOPED_TRACE("Conv2D given an input of other channels than compiled: false, nothing logged");
        Compiled<ArmNCScB::KerConv2D<float>, float> m(
            Make(OperatorKindConv2D, {1, 4, 4, 4}, 4, {1, 1}, {1, 1}, {1, 1}, {0, 0, 0, 0}));
        ASSERT_TRUE(m.compiled);
        ASSERT_TRUE(m.t.Run().IsOk());
        // Two blocks where the kernel was compiled for one.
        ASSERT_TRUE(m.Workspace().ShareInputTensor(m.InputOperand(), MakeTensor({1, 2, 4, 4, 4}, kF32)));
        LogCapture log;
        EXPECT_FALSE(m.Execute());
        // Should anything be logged, SingleError streams it into the failure message.
        EXPECT_TRUE(log.Errors().empty()) << log.SingleError();
    }
    {
        SCOPED_TRACE("Conv2DTranspose given a rank-4 input");
        Compiled<ArmNCScB::KerConv2DTrans<float>, float> m(
            Make(OperatorKindConv2DTranspose, {1, 4, 3, 3}, 4, {2, 2}, {2, 2}, {1, 1}, {0, 0, 0, 0}));
        ASSERT_TRUE(m.compiled);
        ASSERT_TRUE(m.t.Run().IsOk());
        // A blocked 2-D input has rank 5, and this one has rank 4.
        ASSERT_TRUE(m.Workspace().ShareInputTensor(m.InputOperand(), MakeTensor({1, 1, 9, 4}, kF32)));
        EXPECT_FALSE(m.Execute());
    }
}

// ---- broken invariants -------------------------------------------------------------------

TEST(ArmBlockedConvKernelDeathTest, OneInputAndOneOutput) {
    const Conv c = Make(OperatorKindConv2D, {1, 4, 4, 4}, 4, {1, 1}, {1, 1}, {1, 1}, {0, 0, 0, 0});
    HandRun h(c, TensorLayoutKindNCHWcB, 4, 4);
    // HandRun has already added one input, so this second one breaks the one-input rule checked at
    // compile.
    h.run.AddInput(MakeTensor({1, 1, 4, 4, 4}, kF32), c.in, TensorLayoutKindNCHWcB, 4);
    KV_EXPECT_CHECK_FAILURE(h.run.Compile<ArmNCScB::KerConv2D<float>>(),
                            "op.inputs.size() == 1 && op.outputs.size() == 1");
}

template<typename K>
void ExpectDenseTensorsChecked(const Conv& c) {
    Compiled<K, float> m(c);
    ASSERT_TRUE(m.compiled);
    ASSERT_TRUE(m.t.Run().IsOk());
    // 4 is not the dense stride of the outermost axis of this 16-value output, so the output stops
    // being fully packed.
    m.Out().Strides().Data()[0] = 4;
    KV_EXPECT_CHECK_FAILURE(m.Execute(), "in.IsFullyPacked() && out.IsFullyPacked()");
}

TEST(ArmBlockedConvKernelDeathTest, TensorsMustBeDense) {
    ExpectDenseTensorsChecked<ArmNCScB::KerConv2D<float>>(
        Make(OperatorKindConv2D, {1, 4, 2, 2}, 4, {1, 1}, {1, 1}, {1, 1}, {0, 0, 0, 0}));
    ExpectDenseTensorsChecked<ArmNCScB::KerConv2DTrans<float>>(
        Make(OperatorKindConv2DTranspose, {1, 4, 2, 2}, 4, {1, 1}, {1, 1}, {1, 1}, {0, 0, 0, 0}));
}

} // namespace arm_blocked_conv_kernel_test
} // namespace test
} // namespace dnn
} // namespace kova
