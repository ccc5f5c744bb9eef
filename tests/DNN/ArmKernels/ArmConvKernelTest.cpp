// The fp32 convolution kernels over the channel-last primitives: the
// channel-last Conv1D, Conv1DTranspose, Conv2D and Conv2DTranspose, and the
// accelerated channel-first Conv1D and Conv2D. Each is held against the
// reference kernel of its own layout on the same data (that kernel is itself
// checked against NumPy), and its own duties are driven by hand: SAME
// paddings at compile time and on every run, the arguments its primitive is
// created with, what it drops after Compile, the runs it refuses, the
// scratch buffers of the channel-first kernels, and where the accelerated
// kernels are registered.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "DNN/DnnTestLog.h"
#include "ArmConvKernelCase.h"
#include "ArmKernelTester.h"
#include "DNN/Device/CPU/ARM/DnnImplArm.h"
#include "DNN/Device/CPU/ARM/DnnKernelArmPads.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NCS/KerConvolution.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NSC/KerConvolution.h"
#include "DNN/Device/CPU/Reference/DnnImplCPURef.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/NCS/KerConv2D.h"
#include "DNN/Reference/Kernels/RefKernelRun.h"
#include "Foundation/KvParallel.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestNpy.h"

namespace kova {
namespace dnn {
namespace test {
namespace arm_conv_kernel_test {

using ::kova::test::Act;
using ::kova::test::RandomTensor;
using ::kova::test::ValuesOf;

constexpr EStorageDataKind kF32 = StorageDataKindFloat32;

// One convolution operator. Sizes are given channel-last: `in` is N, W, C
// (1-D) or N, H, W, C (2-D).
struct Conv : ArmConvGeometry {
    // Given values (channel-last input, weight, bias) in place of random ones.
    std::vector<float> x, w, b;
};

bool Is1D(const Conv& c) {
    return IsConv1DKind(c.kind);
}
bool IsTransposed(const Conv& c) {
    return IsConvTransposedKind(c.kind);
}

std::vector<int> OutShapeNSC(const Conv& c) {
    const bool t = IsTransposed(c);
    if (Is1D(c)) return {c.in[0], ConvOutSize(c.in[1], c.kw, c.sw, c.dw, c.pl, c.pr, c.same, t), c.outC};
    return {c.in[0], ConvOutSize(c.in[1], c.kh, c.sh, c.dh, c.pt, c.pb, c.same, t),
            ConvOutSize(c.in[2], c.kw, c.sw, c.dw, c.pl, c.pr, c.same, t), c.outC};
}

// A channel-last shape as channel-first, and back.
std::vector<int> ToNCS(const std::vector<int>& nsc) {
    std::vector<int> s = {nsc[0], nsc.back()};
    s.insert(s.end(), nsc.begin() + 1, nsc.end() - 1);
    return s;
}

// Moves the values of a channel-last tensor of shape `nsc` into channel-first
// order (toNCS) or the reverse.
std::vector<float> Relaid(const std::vector<float>& v, const std::vector<int>& nsc, bool toNCS) {
    const int n = nsc[0], c = nsc.back();
    int s = 1;
    for (size_t i = 1; i + 1 < nsc.size(); ++i) s *= nsc[i];
    std::vector<float> out(v.size());
    for (int b = 0; b < n; ++b) {
        for (int p = 0; p < s; ++p) {
            for (int ch = 0; ch < c; ++ch) {
                const size_t last = (size_t(b) * s + p) * c + ch, first = (size_t(b) * c + ch) * s + p;
                if (toNCS) {
                    out[first] = v[last];
                } else {
                    out[last] = v[first];
                }
            }
        }
    }
    return out;
}

void SetParams(DnnOperator& op, const Conv& c) {
    SetConvParams(op, c, c.in.back());
}

// The operator's weights: (outC, inC / groups, kernel...), the bias, the slope.
std::vector<CPUTensor> WeightsOf(const Conv& c) {
    std::vector<int> shape = {c.outC, c.in.back() / c.groups};
    if (!Is1D(c)) shape.push_back(c.kh);
    shape.push_back(c.kw);
    std::vector<CPUTensor> w = {c.w.empty() ? RandomTensor(shape, kF32, c.seed + 1, -1.f, 1.f)
                                            : ::kova::test::MakeTensorOf(shape, kF32, c.w)};
    if (c.bias) {
        w.push_back(c.b.empty() ? RandomTensor({c.outC}, kF32, c.seed + 2)
                                : ::kova::test::MakeTensorOf({c.outC}, kF32, c.b));
    }
    if (c.act.activationKind == ActivationKindPReLU) w.push_back(RandomTensor(c.slope, kF32, c.seed + 3, 0.f, 0.5f));
    return w;
}

enum class Result { CompileFalse, ExecuteFalse, Primitive, Reference };

const char* ResultName(Result r) {
    switch (r) {
    case Result::CompileFalse: return "Compile false";
    case Result::ExecuteFalse: return "Execute false";
    case Result::Primitive: return "primitive";
    default: return "reference";
    }
}

struct RunOptions {
    int threads = 1;
    bool allowAllAlgorithms = true;
    bool approximate = false;
};

// The length of each output's sum, which scales the fp32 tolerance.
double SumLength(const Conv& c) {
    return double(c.kh) * c.kw * (c.in.back() / c.groups);
}

int LayoutOf(const Conv& c, bool ncs) {
    return ncs ? (Is1D(c) ? TensorLayoutKindNCW : TensorLayoutKindNCHW)
               : (Is1D(c) ? TensorLayoutKindNWC : TensorLayoutKindNHWC);
}

// `c` as a one-operator model through the whole compilation and execution,
// with kernel K alone registered; the output (in the operator's layout), or
// the failing status, and the path the kernel's run took.
struct ModelRun {
    Status status;
    EArmKernelPath path = ArmKernelPathNone;
    CPUTensor out;
};

// Sets `t` up with kernel K alone registered and `c` as its one operator;
// the output operand gets `outShape` (the right one when empty).
template<typename K>
void BuildModel(::kova::test::OpTester& t, const Conv& c, bool ncs, const RunOptions& o,
                std::vector<int> outShape = {}) {
    const int layout = LayoutOf(c, ncs);
    const CPUTensor in =
        c.x.empty() ? RandomTensor(c.in, kF32, c.seed, -1.f, 1.f) : ::kova::test::MakeTensorOf(c.in, kF32, c.x);
    t.Options().enableAutoLayouts = false;
    t.Options().threadCount = o.threads;
    t.Options().allowApproximateActivations = o.approximate;
    t.Options().allowAllConvAlgorithms = o.allowAllAlgorithms;
    t.Requirements() = DnnLayoutRequirements();
    t.RegisterKernel<K>(layout, kF32);
    const int x =
        t.AddInput("x", ncs ? ::kova::test::MakeTensorOf(ToNCS(c.in), kF32, Relaid(ValuesOf<float>(in), c.in, true))
                            : in);
    std::vector<int> weights;
    for (const CPUTensor& w : WeightsOf(c)) weights.push_back(t.AddWeight("w" + std::to_string(weights.size()), w));
    if (outShape.empty()) outShape = ncs ? ToNCS(OutShapeNSC(c)) : OutShapeNSC(c);
    const int y = t.AddOutput("y", kF32, outShape);
    DnnOperator& op = t.SetOperator(c.kind, "conv", {x}, {y}, weights, layout);
    SetParams(op, c);
    const DnnPhyscLayout placement(layout, DeviceKindCPU, kF32);
    op.inLayouts = {placement};
    op.outLayouts = {placement};
    if (KvParallel::GetMaxParallelThreadCount() < o.threads) KvParallel::SetMaxParallelThreadCount(o.threads);
}

template<typename K>
ModelRun RunModel(const Conv& c, bool ncs, const RunOptions& o) {
    ::kova::test::OpTester t;
    BuildModel<K>(t, c, ncs, o);
    ModelRun r;
    ArmKernelProbe probe;
    r.status = t.Run();
    r.path = probe.LastPathOf(0);
    if (r.status.IsOk()) r.out = t.Output(0);
    return r;
}

// Whether kernel K compiles for `c` with an output operand of `outShape`,
// driven below the compilation (which gives every operator's outputs the
// shapes the operator infers, whatever the model stores).
template<typename K>
bool CompilesWithOutput(const Conv& c, const std::vector<int>& outShape) {
    KernelRun run(c.kind, TensorLayoutKindNHWC, kF32);
    SetParams(run.Op(), c);
    run.AddInput(RandomTensor(c.in, kF32, 4));
    for (const CPUTensor& w : WeightsOf(c)) run.AddWeight(w);
    run.AddOutput(outShape, kF32);
    return run.Compile<K>();
}

// The compiled kernel of a model BuildModel set up with K.
template<typename K>
K* CompiledKernel(::kova::test::OpTester& t) {
    if (!t.Compile().IsOk()) return nullptr;
    return dynamic_cast<K*>(t.Compilation().Kernel(0));
}

// `c` as a one-operator model with kernel K, driven step by step: compiled
// and run once by Drive, then its kernel, workspace and output at hand, and
// Execute to call the kernel again on that workspace.
struct ConvRun {
    ::kova::test::OpTester t;
    Conv conv;
    bool ncs;
    RunOptions options;

    ConvRun(const Conv& c, bool channelFirst, const RunOptions& o = RunOptions())
        : conv(c), ncs(channelFirst), options(o) {}

    template<typename K>
    Result Drive() {
        BuildModel<K>(t, conv, ncs, options);
        ArmKernelProbe probe;
        if (!t.Compile().IsOk()) return Result::CompileFalse;
        const bool ran = t.Run().IsOk();
        const EArmKernelPath path = probe.LastPathOf(0);
        if (!ran) {
            EXPECT_NE(path, ArmKernelPathReference) << "a failing run went through the reference kernel";
            return Result::ExecuteFalse;
        }
        return path == ArmKernelPathPrimitive ? Result::Primitive : Result::Reference;
    }

    template<typename K>
    const K& Kernel() {
        return dynamic_cast<const K&>(*t.Compilation().Kernel(0));
    }
    DnnWorkspace& Workspace() { return t.Execution().Workspace(); }
    int InputOperand() { return t.Execution().InputOperands()[0]; }
    CPUTensor& Out() { return Workspace().CpuTensorB(t.Execution().OutputOperands()[0]); }
    std::vector<float> Output() { return ValuesOf<float>(Out()); }
    bool Execute() { return t.Compilation().Kernel(0)->Execute(Workspace()); }
};

// ARM kernel A on `c` against reference kernel R of the same layout.
template<typename A, typename R>
::testing::AssertionResult MatchesReference(const Conv& c, bool ncs, const RunOptions& o) {
    const ModelRun arm = RunModel<A>(c, ncs, o);
    if (arm.path != ArmKernelPathPrimitive || !arm.status.IsOk()) {
        return ::testing::AssertionFailure() << "path " << GetArmKernelPathName(arm.path) << ": "
                                             << arm.status.FullDesc();
    }
    const ModelRun ref = RunModel<R>(c, ncs, o);
    if (!ref.status.IsOk()) return ::testing::AssertionFailure() << "reference: " << ref.status.FullDesc();
    ::kova::test::CompareContext context;
    for (int d = 0; d < arm.out.Rank(); ++d) context.shape.push_back(arm.out.Shape()[d]);
    context.layout = GetTensorLayoutKindName(LayoutOf(c, ncs));
    return ::kova::test::ValuesMatch(::kova::test::WidenedValues(arm.out), ::kova::test::WidenedValues(ref.out),
                                     ::kova::test::ToleranceFor(kF32).Scaled(4 * SumLength(c)), context);
}

template<typename A, typename R>
void ExpectMatches(const Conv& c, bool ncs, const char* name) {
    for (int threads : {1, 4}) {
        SCOPED_TRACE(std::string(name) + (ncs ? " NCS" : " NSC") + ", threads " + std::to_string(threads));
        RunOptions o;
        o.threads = threads;
        EXPECT_TRUE((MatchesReference<A, R>(c, ncs, o)));
    }
}

Conv Make(int kind, std::vector<int> in, int outC, std::vector<int> k, std::vector<int> s, std::vector<int> d,
          std::vector<int> pads, int groups = 1) {
    return MakeConvCase<Conv>(kind, in, outC, k, s, d, pads, groups);
}

struct Row {
    const char* name;
    Conv conv;
};

std::vector<Row> ChannelLastRows() {
    std::vector<Row> rows;
    auto add = [&rows](const char* name, Conv c, uint32_t seed) {
        c.seed = seed;
        rows.push_back({name, c});
    };
    add("3x3 pad 1", Make(OperatorKindConv2D, {1, 6, 7, 8}, 12, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1}), 10);
    add("Winograd-sized 3x3", Make(OperatorKindConv2D, {1, 5, 6, 24}, 32, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1}), 11);
    {
        Conv c = Make(OperatorKindConv2D, {2, 4, 5, 16}, 9, {1, 1}, {1, 1}, {1, 1}, {0, 0, 0, 0});
        c.bias = false;
        add("1x1 pointwise, two images, no bias", c, 12);
    }
    {
        Conv c = Make(OperatorKindConv2D, {1, 7, 7, 8}, 8, {3, 3}, {2, 2}, {1, 1}, {0, 0, 0, 0}, 8);
        c.same = true;
        add("depthwise 3x3 stride 2 SAME", c, 13);
    }
    add("grouped 3x3 dilation 2", Make(OperatorKindConv2D, {1, 9, 8, 8}, 6, {3, 3}, {1, 1}, {2, 2}, {2, 2, 2, 2}, 2),
        14);
    add("5x3 strides 2,1 uneven pads", Make(OperatorKindConv2D, {1, 9, 6, 5}, 7, {5, 3}, {2, 1}, {1, 1}, {2, 1, 0, 2}),
        15);
    {
        Conv c = Make(OperatorKindConv2D, {1, 5, 5, 8}, 16, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1});
        c.act = Act(ActivationKindClip, 0.f, 6.f);
        add("Clip 0..6 fused (as ReLUN)", c, 16);
    }
    {
        Conv c = Make(OperatorKindConv2D, {1, 4, 5, 6}, 8, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1});
        c.act = Act(ActivationKindPReLU);
        c.slope = {8};
        add("PReLU, a slope per channel", c, 17);
    }
    {
        Conv c = Make(OperatorKindConv2D, {1, 4, 5, 6}, 8, {1, 1}, {1, 1}, {1, 1}, {0, 0, 0, 0});
        c.act = Act(ActivationKindPReLU);
        c.slope = {};
        add("PReLU, a rank-0 slope", c, 18);
    }
    {
        Conv c = Make(OperatorKindConv2D, {1, 4, 4, 4}, 4, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1});
        c.act = Act(ActivationKindSigmoid);
        add("Sigmoid fused, exact", c, 19);
    }
    {
        Conv c = Make(OperatorKindConv1D, {2, 9, 6}, 5, {3}, {2}, {1}, {0, 0});
        c.same = true;
        add("Conv1D k3 stride 2 SAME", c, 20);
    }
    add("Conv1D k5 dilation 2 groups 2", Make(OperatorKindConv1D, {1, 11, 4}, 6, {5}, {1}, {2}, {4, 4}, 2), 21);
    add("Conv1DTranspose k4 stride 2", Make(OperatorKindConv1DTranspose, {1, 6, 5}, 3, {4}, {2}, {1}, {1, 1}), 22);
    {
        Conv c = Make(OperatorKindConv1DTranspose, {2, 5, 4}, 6, {3}, {2}, {1}, {0, 0});
        c.same = true;
        add("Conv1DTranspose SAME", c, 23);
    }
    add("Conv2DTranspose 3x3 stride 2", Make(OperatorKindConv2DTranspose, {1, 4, 5, 6}, 5, {3, 3}, {2, 2}, {1, 1},
                                             {1, 1, 1, 1}),
        24);
    {
        Conv c = Make(OperatorKindConv2DTranspose, {1, 4, 4, 4}, 6, {3, 3}, {2, 2}, {1, 1}, {0, 0, 0, 0});
        c.same = true;
        c.act = Act(ActivationKindReLU);
        add("Conv2DTranspose SAME 4 -> 8, ReLU", c, 25);
    }
    add("Conv2DTranspose depthwise", Make(OperatorKindConv2DTranspose, {1, 3, 4, 8}, 8, {2, 2}, {2, 2}, {1, 1},
                                          {0, 0, 0, 0}, 8),
        26);
    return rows;
}

TEST(ArmChannelLastConvKernels, MatchTheReferenceKernels) {
    for (const Row& r : ChannelLastRows()) {
        switch (r.conv.kind) {
        case OperatorKindConv1D:
            ExpectMatches<ArmNSC::KerConv1D, CpuRefNSC::KerConv1D<float>>(r.conv, false, r.name);
            ExpectMatches<ArmNCS::KerConv1D, CpuRefNCS::KerConv1D<float>>(r.conv, true, r.name);
            break;
        case OperatorKindConv2D:
            ExpectMatches<ArmNSC::KerConv2D, CpuRefNSC::KerConv2D<float>>(r.conv, false, r.name);
            ExpectMatches<ArmNCS::KerConv2D, CpuRefNCS::KerConv2D<float>>(r.conv, true, r.name);
            break;
        case OperatorKindConv1DTranspose:
            ExpectMatches<ArmNSC::KerConv1DTrans, CpuRefNSC::KerConv1DTrans<float>>(r.conv, false, r.name);
            break;
        default: ExpectMatches<ArmNSC::KerConv2DTrans, CpuRefNSC::KerConv2DTrans<float>>(r.conv, false, r.name);
        }
    }
}

// NumPy's float64 convolutions (make_arm_conv_refs.py) as an independent
// check of every kernel, channel-first ones on the same data relaid.
std::vector<float> LoadF32(const std::string& file, std::vector<int>& shape) {
    ::kova::test::NpyArray array;
    if (!::kova::test::LoadNpy(::kova::test::TestDataPath(KOVA_TEST_DATA_DIR, file), array)) {
        ADD_FAILURE() << "cannot read " << file;
        return {};
    }
    EXPECT_EQ(array.dtype, "<f4") << file;
    shape.assign(array.shape.begin(), array.shape.end());
    return array.As<float>();
}

TEST(ArmConvKernels, MatchNumpy) {
    std::ifstream list(::kova::test::TestDataPath(KOVA_TEST_DATA_DIR, "arm_conv_cases.txt"));
    int cases = 0;
    for (std::string line; std::getline(list, line);) {
        std::istringstream fields(line);
        std::string name, kind;
        std::vector<int> v(18);
        fields >> name >> kind;
        for (int& e : v) fields >> e;
        SCOPED_TRACE(name);
        Conv c;
        c.kind = kind == "conv1d"    ? OperatorKindConv1D
                 : kind == "conv2d"  ? OperatorKindConv2D
                 : kind == "convt1d" ? OperatorKindConv1DTranspose
                                     : OperatorKindConv2DTranspose;
        c.in = Is1D(c) ? std::vector<int>{v[0], v[2], v[3]} : std::vector<int>{v[0], v[1], v[2], v[3]};
        c.outC = v[4];
        c.kh = v[5], c.kw = v[6], c.sh = v[7], c.sw = v[8], c.dh = v[9], c.dw = v[10];
        c.pt = v[11], c.pb = v[12], c.pl = v[13], c.pr = v[14];
        c.groups = v[15];
        if (v[16] != 0) c.act = Act(ActivationKindReLU);
        std::vector<int> xs, ws, bs, ys;
        c.x = LoadF32("armconv_" + name + "_x.npy", xs);
        c.w = LoadF32("armconv_" + name + "_w.npy", ws);
        c.b = LoadF32("armconv_" + name + "_b.npy", bs);
        const std::vector<float> y = LoadF32("armconv_" + name + "_y.npy", ys);
        ASSERT_EQ(xs, c.in);
        ASSERT_EQ(ys, OutShapeNSC(c));
        ++cases;
        for (const bool ncs : {false, true}) {
            if (ncs && IsTransposed(c)) continue;
            SCOPED_TRACE(ncs ? "channel-first" : "channel-last");
            ModelRun r;
            switch (c.kind) {
            case OperatorKindConv1D:
                r = ncs ? RunModel<ArmNCS::KerConv1D>(c, ncs, RunOptions()) : RunModel<ArmNSC::KerConv1D>(c, ncs, RunOptions());
                break;
            case OperatorKindConv2D:
                r = ncs ? RunModel<ArmNCS::KerConv2D>(c, ncs, RunOptions()) : RunModel<ArmNSC::KerConv2D>(c, ncs, RunOptions());
                break;
            case OperatorKindConv1DTranspose: r = RunModel<ArmNSC::KerConv1DTrans>(c, ncs, RunOptions()); break;
            default: r = RunModel<ArmNSC::KerConv2DTrans>(c, ncs, RunOptions()); break;
            }
            ASSERT_TRUE(r.status.IsOk()) << r.status.FullDesc();
            EXPECT_EQ(r.path, ArmKernelPathPrimitive);
            std::vector<float> got = ValuesOf<float>(r.out);
            if (ncs) got = Relaid(got, ys, false);
            ::kova::test::CompareContext context;
            context.shape.assign(ys.begin(), ys.end());
            context.what = name;
            EXPECT_TRUE(::kova::test::ValuesMatch(std::vector<double>(got.begin(), got.end()),
                                                  std::vector<double>(y.begin(), y.end()),
                                                  ::kova::test::ToleranceFor(kF32).Scaled(4 * SumLength(c)), context));
        }
    }
    EXPECT_EQ(cases, 8);
}

template<typename T>
struct Tag {
    using type = T;
};

// The kernels' protected state, for the checks below.
template<typename K>
class Exposed : public K {
public:
    ArmPads Pads2D() const { return {this->mPaddingT, this->mPaddingB, this->mPaddingL, this->mPaddingR}; }
    ArmPads Pads1D() const { return {0, 0, this->mPaddingBefore, this->mPaddingAfter}; }
    const auto& Primitive() const { return this->mPrimitive; }
    // Whether the kernel still holds a weight, a bias or a PReLU slope.
    bool HoldsWeights() const {
        return this->mConv.GetWeight().IsCreated() || this->mConv.GetBias().IsCreated() ||
               this->mActivation.GetWeight().IsCreated();
    }
};

bool SamePads(const ArmPads& a, const ArmPads& b) {
    return a.top == b.top && a.bottom == b.bottom && a.left == b.left && a.right == b.right;
}

// SAME paddings recomputed at compile time from the operand shapes, the
// paddings the kernel then keeps, and a shape that breaks the SAME rule: the
// kernel refuses it; through the compilation, which gives the operator's
// output the shape it infers, it never reaches the kernel.
TEST(ArmChannelLastConvKernels, SamePaddingsAtCompileTime) {
    struct SameRow {
        const char* name;
        int kind;
        int in;
        int stride;
        int out; // the output operand's height and width
        bool compiles;
        ArmPads pads;
    };
    const std::vector<SameRow> rows = {
        {"5x5 k3 s2 -> 3x3", OperatorKindConv2D, 5, 2, 3, true, {1, 1, 1, 1}},
        {"4x4 k3 s2 -> 2x2", OperatorKindConv2D, 4, 2, 2, true, {0, 1, 0, 1}},
        {"transposed 4x4 k3 s2 -> 8x8", OperatorKindConv2DTranspose, 4, 2, 8, true, {0, 1, 0, 1}},
        {"5x5 s2 -> 4x4 breaks the rule", OperatorKindConv2D, 5, 2, 4, false, {}},
        {"transposed 4x4 s2 -> 7x7 breaks the rule", OperatorKindConv2DTranspose, 4, 2, 7, false, {}},
    };
    for (const SameRow& r : rows) {
        SCOPED_TRACE(r.name);
        Conv c = Make(r.kind, {1, r.in, r.in, 4}, 4, {3, 3}, {r.stride, r.stride}, {1, 1}, {7, 7, 7, 7});
        c.same = true;
        ::kova::test::OpTester t;
        ArmPads pads;
        bool compiled = false;
        if (r.kind == OperatorKindConv2D) {
            BuildModel<Exposed<ArmNSC::KerConv2D>>(t, c, false, RunOptions(), {1, r.out, r.out, 4});
            const auto* k = CompiledKernel<Exposed<ArmNSC::KerConv2D>>(t);
            compiled = k != nullptr;
            if (compiled) pads = k->Pads2D();
        } else {
            BuildModel<Exposed<ArmNSC::KerConv2DTrans>>(t, c, false, RunOptions(), {1, r.out, r.out, 4});
            const auto* k = CompiledKernel<Exposed<ArmNSC::KerConv2DTrans>>(t);
            compiled = k != nullptr;
            if (compiled) pads = k->Pads2D();
        }
        EXPECT_TRUE(compiled);
        if (compiled && r.compiles) {
            EXPECT_TRUE(SamePads(pads, r.pads))
                << pads.top << " " << pads.bottom << " " << pads.left << " " << pads.right;
        }
        if (compiled) {
            EXPECT_TRUE(t.Run().IsOk());
        }
        if (r.compiles) continue;
        const std::vector<int> outShape = {1, r.out, r.out, 4};
        if (r.kind == OperatorKindConv2D) {
            EXPECT_FALSE(CompilesWithOutput<ArmNSC::KerConv2D>(c, outShape));
        } else {
            EXPECT_FALSE(CompilesWithOutput<ArmNSC::KerConv2DTrans>(c, outShape));
        }
    }
}

// The one place the ARM kernels resolve their paddings: the stored ones stay
// unless SAME, and a failing SAME check leaves them as they were.
TEST(ArmKernelPads, ResolveKeepsOrRecomputes) {
    DnnOpFilter2DParams f;
    f.width = {3, PaddingKindSame, 0, 0, 2, 1};
    f.height = {3, PaddingKindSame, 0, 0, 2, 1};
    ArmPads pads{7, 7, 7, 7};
    EXPECT_TRUE(ResolveArmPads(f, PaddingKindExplicit, ArmSameRuleConvPool, 5, 5, 4, 4, pads));
    EXPECT_TRUE(SamePads(pads, {7, 7, 7, 7}));
    EXPECT_FALSE(ResolveArmPads(f, PaddingKindSame, ArmSameRuleConvPool, 5, 5, 4, 4, pads));
    EXPECT_TRUE(SamePads(pads, {7, 7, 7, 7}));
    EXPECT_TRUE(ResolveArmPads(f, PaddingKindSame, ArmSameRuleConvPool, 5, 4, 3, 2, pads));
    EXPECT_TRUE(SamePads(pads, {1, 1, 0, 1}));
    EXPECT_TRUE(ResolveArmPads(f, PaddingKindSame, ArmSameRuleTranspose, 4, 4, 8, 8, pads));
    EXPECT_TRUE(SamePads(pads, {0, 1, 0, 1}));
    ArmPads one{0, 0, 5, 5};
    EXPECT_TRUE(ResolveArmPads(f.width, PaddingKindSame, ArmSameRuleConvPool, 9, 5, one));
    EXPECT_TRUE(SamePads(one, {0, 0, 1, 1}));
    EXPECT_FALSE(ResolveArmPads(f.width, PaddingKindSame, ArmSameRuleTranspose, 9, 17, one));
}

// A SAME Conv1D whose input width changes between runs of one compiled model:
// every run takes paddings from its own widths (the reference kernel, fresh
// for each width, gives the expected values).
TEST(ArmChannelLastConvKernels, Conv1DSamePaddingsFollowEachRun) {
    for (const bool ncs : {false, true}) {
        SCOPED_TRACE(ncs ? "channel-first" : "channel-last");
        Conv c = Make(OperatorKindConv1D, {1, 9, 3}, 4, {4}, {2}, {1}, {0, 0});
        c.same = true;
        const int layout = LayoutOf(c, ncs);
        ::kova::test::OpTester t;
        if (ncs) {
            BuildModel<ArmNCS::KerConv1D>(t, c, true, RunOptions());
        } else {
            BuildModel<ArmNSC::KerConv1D>(t, c, false, RunOptions());
        }
        auto input = [&](int width, uint32_t seed) {
            const std::vector<int> nsc = {1, width, 3};
            const CPUTensor v = RandomTensor(nsc, kF32, seed, -1.f, 1.f);
            return ncs ? ::kova::test::MakeTensorOf(ToNCS(nsc), kF32, Relaid(ValuesOf<float>(v), nsc, true)) : v;
        };
        for (const int width : {9, 12, 5}) {
            SCOPED_TRACE("width " + std::to_string(width));
            const uint32_t seed = 30 + uint32_t(width);
            t.Input(0) = input(width, seed);
            ASSERT_TRUE(t.Run().IsOk());
            // Widths 9 and 5 need paddings 1, 2; width 12 needs 1, 1 (the
            // model's own are 0, 0).
            Conv expected = c;
            expected.in = {1, width, 3};
            KernelRun ref(OperatorKindConv1D, layout, kF32);
            SetParams(ref.Op(), c);
            ref.AddInput(t.Input(0));
            for (const CPUTensor& w : WeightsOf(c)) ref.AddWeight(w);
            const std::vector<int> outNsc = OutShapeNSC(expected);
            const int out = ref.AddOutput(ncs ? ToNCS(outNsc) : outNsc, kF32);
            ASSERT_TRUE(ncs ? ref.Compile<CpuRefNCS::KerConv1D<float>>() : ref.Compile<CpuRefNSC::KerConv1D<float>>());
            ASSERT_TRUE(ref.Execute());
            const std::vector<float> got = ValuesOf<float>(t.Output(0));
            const std::vector<float> want = ValuesOf<float>(ref.Tensor(out));
            ::kova::test::CompareContext context;
            context.shape = {1, 4, (width + 1) / 2};
            EXPECT_TRUE(::kova::test::ValuesMatch(std::vector<double>(got.begin(), got.end()),
                                                  std::vector<double>(want.begin(), want.end()),
                                                  ::kova::test::ToleranceFor(kF32).Scaled(48), context));
        }
    }
}

// What the primitive is created with: the slope count of a rank-0 PReLU
// slope, the algorithm permission, and (channel-first) the nominal image.
TEST(ArmChannelLastConvKernels, PrimitiveArguments) {
    {
        SCOPED_TRACE("a rank-0 PReLU slope counts 1");
        Conv c = Make(OperatorKindConv2D, {1, 4, 5, 6}, 8, {1, 1}, {1, 1}, {1, 1}, {0, 0, 0, 0});
        c.act = Act(ActivationKindPReLU);
        c.slope = {};
        for (const bool ncs : {false, true}) {
            ::kova::test::OpTester t;
            int count = -1;
            if (ncs) {
                BuildModel<Exposed<ArmNCS::KerConv2D>>(t, c, ncs, RunOptions());
                const auto* k = CompiledKernel<Exposed<ArmNCS::KerConv2D>>(t);
                ASSERT_NE(k, nullptr);
                count = k->Primitive().GetImplementation()->mActWeightCount;
            } else {
                BuildModel<Exposed<ArmNSC::KerConv2D>>(t, c, ncs, RunOptions());
                const auto* k = CompiledKernel<Exposed<ArmNSC::KerConv2D>>(t);
                ASSERT_NE(k, nullptr);
                count = k->Primitive().GetImplementation()->mActWeightCount;
            }
            EXPECT_EQ(count, 1) << (ncs ? "channel-first" : "channel-last");
        }
    }
    // 3x3, stride 1, inputC >= 24, outputC >= 32: Winograd only when permitted.
    const Conv big = Make(OperatorKindConv2D, {1, 5, 6, 24}, 32, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1});
    for (const bool allowAll : {true, false}) {
        SCOPED_TRACE(allowAll ? "all algorithms (0xFFFF)" : "all but Winograd (0xFFFB)");
        RunOptions o;
        o.allowAllAlgorithms = allowAll;
        DnnCompilationOptions options;
        options.allowAllConvAlgorithms = allowAll;
        EXPECT_EQ(ArmConvAlgoFlags(options), allowAll ? uarm::ArmCNNConvAlgoAll : uarm::ArmCNNConvAlgoAllButWinograd);
        for (const bool ncs : {false, true}) {
            ConvRun run(big, ncs, o);
            uarm::EArmCNNConv2DNSCAlgo algo = uarm::ArmCNNConv2DNSCAlgoNone;
            if (ncs) {
                ASSERT_EQ(run.Drive<Exposed<ArmNCS::KerConv2D>>(), Result::Primitive);
                algo = run.Kernel<Exposed<ArmNCS::KerConv2D>>().Primitive().GetAlgorithm();
            } else {
                ASSERT_EQ(run.Drive<Exposed<ArmNSC::KerConv2D>>(), Result::Primitive);
                algo = run.Kernel<Exposed<ArmNSC::KerConv2D>>().Primitive().GetAlgorithm();
            }
            EXPECT_EQ(algo == uarm::ArmCNNConv2DNSCAlgoWinograd, allowAll) << uarm::ArmCNNConv2DNSCAlgoName(algo);
        }
    }
    {
        // Winograd for 9 to 9 channels needs an image of at least 16 x 16:
        // the channel-first kernel picks it for a 5 x 6 input because it
        // creates its primitive for the nominal 32 x 32 image.
        SCOPED_TRACE("the channel-first kernel is created for a nominal 32 x 32 image");
        const Conv c = Make(OperatorKindConv2D, {1, 5, 6, 9}, 9, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1});
        ConvRun nsc(c, false), ncs(c, true);
        ASSERT_EQ(nsc.Drive<Exposed<ArmNSC::KerConv2D>>(), Result::Primitive);
        ASSERT_EQ(ncs.Drive<Exposed<ArmNCS::KerConv2D>>(), Result::Primitive);
        EXPECT_NE(nsc.Kernel<Exposed<ArmNSC::KerConv2D>>().Primitive().GetAlgorithm(),
                  uarm::ArmCNNConv2DNSCAlgoWinograd);
        EXPECT_EQ(ncs.Kernel<Exposed<ArmNCS::KerConv2D>>().Primitive().GetAlgorithm(),
                  uarm::ArmCNNConv2DNSCAlgoWinograd);
        EXPECT_TRUE((MatchesReference<ArmNCS::KerConv2D, CpuRefNCS::KerConv2D<float>>(c, true, RunOptions())));
    }
}

// A four-thread kernel keeps as many threads as its work fills (2 Mi
// operations each, at least): channel-first and channel-last alike, so a
// small convolution does not pay for threads it cannot use. The program
// otherwise splits any work (its threaded cases use small shapes).
TEST(ArmChannelLastConvKernels, ThreadsFollowTheWork) {
    struct Row {
        const char* name;
        Conv conv;
        int threads;
    };
    const Row rows[] = {
        // 2 x 64 positions x 8 channels x 72 = 74 K operations
        {"3x3, 8 x 8 x 8 to 8", Make(OperatorKindConv2D, {1, 8, 8, 8}, 8, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1}), 1},
        // 2 x 256 x 32 x 288 = 4.7 M: two shares
        {"3x3, 16 x 16 x 32 to 32", Make(OperatorKindConv2D, {1, 16, 16, 32}, 32, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1}),
         2},
        // 2 x 4096 x 32 x 288 = 75 M
        {"3x3, 64 x 64 x 32 to 32", Make(OperatorKindConv2D, {1, 64, 64, 32}, 32, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1}),
         4},
        // 2 x 4096 x 32 x 96 = 25 M
        {"1-D k3, 4096 x 32 to 32", Make(OperatorKindConv1D, {1, 4096, 32}, 32, {3}, {1}, {1}, {1, 1}), 4},
        {"1-D k3, 64 x 8 to 8", Make(OperatorKindConv1D, {1, 64, 8}, 8, {3}, {1}, {1}, {1, 1}), 1},
    };
    const ::kova::test::ScopedSplitAnyWork libraryRule(false);
    RunOptions o;
    o.threads = 4;
    for (const Row& row : rows) {
        for (const bool ncs : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (ncs ? ", channel-first" : ", channel-last"));
            ::kova::test::OpTester t;
            const DnnKernelBase* k = nullptr;
            if (Is1D(row.conv)) {
                if (ncs) {
                    BuildModel<ArmNCS::KerConv1D>(t, row.conv, ncs, o);
                    k = CompiledKernel<ArmNCS::KerConv1D>(t);
                } else {
                    BuildModel<ArmNSC::KerConv1D>(t, row.conv, ncs, o);
                    k = CompiledKernel<ArmNSC::KerConv1D>(t);
                }
            } else if (ncs) {
                BuildModel<ArmNCS::KerConv2D>(t, row.conv, ncs, o);
                k = CompiledKernel<ArmNCS::KerConv2D>(t);
            } else {
                BuildModel<ArmNSC::KerConv2D>(t, row.conv, ncs, o);
                k = CompiledKernel<ArmNSC::KerConv2D>(t);
            }
            ASSERT_NE(k, nullptr);
            EXPECT_EQ(k->ThreadCount(), row.threads);
        }
    }
}

// After Compile the primitive holds what it needs: no kernel keeps a weight,
// a bias or a slope of its own.
TEST(ArmChannelLastConvKernels, KernelsDropTheirWeightsAfterCompile) {
    Conv c = Make(OperatorKindConv2D, {1, 4, 4, 4}, 4, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1});
    c.act = Act(ActivationKindPReLU);
    c.slope = {4};
    Conv c1 = Make(OperatorKindConv1D, {1, 6, 4}, 4, {3}, {1}, {1}, {1, 1});
    c1.act = c.act;
    c1.slope = c.slope;
    Conv t2 = c, t1 = c1;
    t2.kind = OperatorKindConv2DTranspose;
    t1.kind = OperatorKindConv1DTranspose;
    auto holds = [](auto tag, const Conv& conv, bool ncs) {
        using K = typename decltype(tag)::type;
        ::kova::test::OpTester t;
        BuildModel<Exposed<K>>(t, conv, ncs, RunOptions());
        const auto* k = CompiledKernel<Exposed<K>>(t);
        EXPECT_NE(k, nullptr);
        return k == nullptr || k->HoldsWeights();
    };
    EXPECT_FALSE(holds(Tag<ArmNSC::KerConv2D>(), c, false)) << "NHWC Conv2D";
    EXPECT_FALSE(holds(Tag<ArmNSC::KerConv1D>(), c1, false)) << "NWC Conv1D";
    EXPECT_FALSE(holds(Tag<ArmNSC::KerConv2DTrans>(), t2, false)) << "NHWC Conv2DTranspose";
    EXPECT_FALSE(holds(Tag<ArmNSC::KerConv1DTrans>(), t1, false)) << "NWC Conv1DTranspose";
    EXPECT_FALSE(holds(Tag<ArmNCS::KerConv2D>(), c, true)) << "NCHW Conv2D";
    EXPECT_FALSE(holds(Tag<ArmNCS::KerConv1D>(), c1, true)) << "NCW Conv1D";
}

// Configurations the primitives would read past or stop the process on are
// refused by Compile; runs the kernels cannot serve fail Execute, the
// channel-first ones with the output untouched.
TEST(ArmChannelLastConvKernels, RefusedConfigurationsAndRuns) {
    {
        SCOPED_TRACE("channels not a multiple of the groups");
        Conv c = Make(OperatorKindConv2D, {1, 4, 4, 6}, 8, {1, 1}, {1, 1}, {1, 1}, {0, 0, 0, 0}, 4);
        ConvRun run(c, false);
        // The weight is (8, 1, 1, 1): the count the kernel expects for 6 / 4 input channels per group.
        EXPECT_EQ(run.Drive<ArmNSC::KerConv2D>(), Result::CompileFalse);
    }
    {
        SCOPED_TRACE("a PReLU slope count that is neither 1 nor outputC");
        Conv c = Make(OperatorKindConv2D, {1, 4, 4, 4}, 8, {1, 1}, {1, 1}, {1, 1}, {0, 0, 0, 0}, 4);
        c.act = Act(ActivationKindPReLU);
        c.slope = {3};
        ConvRun nsc(c, false), ncs(c, true);
        EXPECT_EQ(nsc.Drive<ArmNSC::KerConv2D>(), Result::CompileFalse);
        EXPECT_EQ(ncs.Drive<ArmNCS::KerConv2D>(), Result::CompileFalse);
    }
    {
        // The slope count is 0 and no slope data goes to the primitive,
        // which refuses PReLU without slopes.
        SCOPED_TRACE("a zero-sized PReLU slope");
        Conv c = Make(OperatorKindConv2D, {1, 4, 4, 4}, 8, {1, 1}, {1, 1}, {1, 1}, {0, 0, 0, 0});
        c.act = Act(ActivationKindPReLU);
        c.slope = {0};
        ConvRun nsc(c, false), ncs(c, true);
        EXPECT_EQ(nsc.Drive<ArmNSC::KerConv2D>(), Result::CompileFalse);
        EXPECT_EQ(ncs.Drive<ArmNCS::KerConv2D>(), Result::CompileFalse);
    }
    {
        SCOPED_TRACE("a weight of another size");
        Conv c = Make(OperatorKindConv2D, {1, 4, 4, 4}, 4, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1});
        KernelRun run(OperatorKindConv2D, TensorLayoutKindNHWC, kF32);
        SetParams(run.Op(), c);
        run.AddInput(RandomTensor(c.in, kF32, 4));
        run.AddWeight(RandomTensor({4, 4, 3, 2}, kF32, 5));
        run.AddWeight(RandomTensor({4}, kF32, 6));
        run.AddOutput({1, 4, 4, 4}, kF32);
        // Refused before the primitive is made.
        EXPECT_FALSE(run.Compile<ArmNSC::KerConv2D>());
    }
    {
        // An output operand of another rank, or of an unknown size, is
        // refused by the kernel.
        SCOPED_TRACE("operand shapes the primitive cannot be made for");
        const Conv c = Make(OperatorKindConv2D, {1, 4, 4, 4}, 4, {1, 1}, {1, 1}, {1, 1}, {0, 0, 0, 0});
        for (const std::vector<int>& outShape : {std::vector<int>{1, 4, 4}, std::vector<int>{1, 0, 4, 4}}) {
            EXPECT_FALSE(CompilesWithOutput<ArmNSC::KerConv2D>(c, outShape));
        }
    }
    {
        SCOPED_TRACE("a run whose input has other channels than compiled");
        ConvRun run(Make(OperatorKindConv2D, {1, 4, 4, 4}, 4, {1, 1}, {1, 1}, {1, 1}, {0, 0, 0, 0}), false);
        ASSERT_EQ(run.Drive<ArmNSC::KerConv2D>(), Result::Primitive);
        ASSERT_TRUE(run.Workspace().ShareInputTensor(run.InputOperand(), RandomTensor({1, 4, 4, 2}, kF32, 9)));
        EXPECT_FALSE(run.Execute());
    }
    {
        SCOPED_TRACE("Conv1D given a 4-D tensor: false, nothing logged");
        ConvRun run(Make(OperatorKindConv1D, {1, 6, 4}, 4, {3}, {1}, {1}, {1, 1}), false);
        ASSERT_EQ(run.Drive<ArmNSC::KerConv1D>(), Result::Primitive);
        ASSERT_TRUE(run.Workspace().ShareInputTensor(run.InputOperand(), RandomTensor({1, 6, 1, 4}, kF32, 7)));
        LogCapture log;
        ArmKernelProbe probe;
        EXPECT_FALSE(run.Execute());
        EXPECT_TRUE(log.Errors().empty()) << log.SingleError();
        EXPECT_TRUE(log.Warnings().empty());
        EXPECT_NE(probe.LastPathOf(0), ArmKernelPathReference);
    }
    const Conv pointwise = Make(OperatorKindConv2D, {1, 4, 4, 4}, 4, {1, 1}, {1, 1}, {1, 1}, {0, 0, 0, 0});
    for (const bool ncs : {false, true}) {
        SCOPED_TRACE(ncs ? "NCHW Conv2D given an input that is not created"
                         : "NHWC Conv2D given an input that is not created");
        ConvRun run(pointwise, ncs);
        ASSERT_EQ(ncs ? run.Drive<ArmNCS::KerConv2D>() : run.Drive<ArmNSC::KerConv2D>(), Result::Primitive);
        ASSERT_TRUE(run.Workspace().ShareInputTensor(run.InputOperand(), CPUTensor()));
        LogCapture log;
        EXPECT_FALSE(run.Execute());
        // The message carries its own line end.
        EXPECT_EQ(log.SingleError(), ncs ? "!!![NCHW KerConv2D] Tensor is not created!\n"
                                         : "!!![NHWC KerConv2D] Tensor is not created!\n");
    }
    {
        SCOPED_TRACE("NCHW Conv2D given a rank-3 input: false, output untouched");
        ConvRun run(pointwise, true);
        ASSERT_EQ(run.Drive<ArmNCS::KerConv2D>(), Result::Primitive);
        ASSERT_TRUE(run.Workspace().ShareInputTensor(run.InputOperand(), RandomTensor({1, 4, 16}, kF32, 8)));
        float* out = run.Out().DataAs<float>();
        for (int64_t i = 0; i < run.Out().ElementCount(); ++i) out[i] = 42.f;
        LogCapture log;
        EXPECT_FALSE(run.Execute());
        EXPECT_TRUE(log.Errors().empty()) << log.SingleError();
        for (const float v : run.Output()) ASSERT_EQ(v, 42.f);
    }
}

// The channel-first kernels take both scratch buffers from the workspace's
// temporary storage: a steady run allocates nothing; storage that cannot
// grow fails the run and leaves the output as it was.
TEST(ArmChannelFirstConvKernels, ScratchComesFromTheTemporaryStorage) {
    const Conv c = Make(OperatorKindConv2D, {2, 5, 6, 4}, 7, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1});
    ConvRun run(c, true);
    ASSERT_EQ(run.Drive<ArmNCS::KerConv2D>(), Result::Primitive);
    CpuStorageManager& scratch = run.Workspace().CpuTempStorageManager();
    const size_t acquired = scratch.GetAcquireCount();
    const size_t allocated = scratch.GetAllocationCount();
    EXPECT_GE(allocated, 1u);
    const std::vector<float> first = run.Output();
    ASSERT_TRUE(run.Execute());
    EXPECT_EQ(scratch.GetAcquireCount(), acquired + 2);
    EXPECT_EQ(scratch.GetAllocationCount(), allocated) << "a steady run allocated scratch";
    EXPECT_EQ(run.Output(), first);

    // No device and nothing pooled: the manager hands back empty buffers.
    scratch.Clear();
    CPUTensor& out = run.Out();
    for (int64_t i = 0; i < out.ElementCount(); ++i) out.DataAs<float>()[i] = 42.f;
    ArmKernelProbe probe;
    EXPECT_FALSE(run.Execute());
    EXPECT_EQ(probe.LastPathOf(0), ArmKernelPathRefused);
    for (int64_t i = 0; i < out.ElementCount(); ++i) ASSERT_EQ(out.DataAs<float>()[i], 42.f) << "element " << i;
}

// RegisterAcceleratedKernelsNCS files the two kernels under their keys; the
// ARM flavour's shape kernels include them and the shape run's clean-up
// drops them again; the reference flavour's shape kernels stay reference.
TEST(ArmChannelFirstConvKernels, Registration) {
    constexpr int32_t kConv1DNCW = 0x58410009;
    constexpr int32_t kConv2DNCHW = 0x5846000B;
    EXPECT_EQ(DnnKernelKey::Make(OperatorKindConv1D, DnnPhyscLayout(TensorLayoutKindNCW, DeviceKindCPU, kF32)),
              kConv1DNCW);
    EXPECT_EQ(DnnKernelKey::Make(OperatorKindConv2D, DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, kF32)),
              kConv2DNCHW);
    auto creatorAt = [](const DnnCpuDevice& device, int32_t key) -> DnnCpuDevice::KernelCreator {
        const auto found = device.KernelRegistry().find(key);
        return found == device.KernelRegistry().end() ? nullptr : found->second.creator;
    };
    const auto conv1D = &DnnCpuDevice::CreateKernelOf<ArmNCS::KerConv1D>;
    const auto conv2D = &DnnCpuDevice::CreateKernelOf<ArmNCS::KerConv2D>;
    {
        SCOPED_TRACE("the ARM flavour");
        DnnCpuDevice device;
        device.SetCpuImpl(new DnnDeviceImplArm(device), DnnImplKindArm);
        ASSERT_TRUE(device.GetCpuImpl()->Initialize());
        EXPECT_EQ(creatorAt(device, kConv2DNCHW), nullptr);
        device.GetCpuImpl()->RegisterShapeKernelsNCS();
        EXPECT_EQ(creatorAt(device, kConv1DNCW), conv1D);
        EXPECT_EQ(creatorAt(device, kConv2DNCHW), conv2D);
        const auto entry = device.KernelRegistry().find(kConv2DNCHW)->second;
        DnnOperator op;
        op.kind = OperatorKindConv2D;
        EXPECT_TRUE(entry.isSupported(op, {}));
        op.kind = OperatorKindConv1D;
        EXPECT_FALSE(entry.isSupported(op, {}));
        device.GetCpuImpl()->UnregisterShapeKernelsNCS();
        EXPECT_EQ(creatorAt(device, kConv1DNCW), nullptr);
        EXPECT_EQ(creatorAt(device, kConv2DNCHW), nullptr);
    }
    {
        SCOPED_TRACE("the reference flavour, then the accelerated kernels over its entries");
        DnnCpuDevice device;
        device.SetCpuImpl(new DnnDeviceImplRef(device), DnnImplKindReference);
        ASSERT_TRUE(device.GetCpuImpl()->Initialize());
        device.GetCpuImpl()->RegisterShapeKernelsNCS();
        EXPECT_EQ(creatorAt(device, kConv2DNCHW), &DnnCpuDevice::CreateKernelOf<CpuRefNCS::KerConv2D<float>>);
        device.GetCpuImpl()->RegisterAcceleratedKernelsNCS();
        EXPECT_EQ(creatorAt(device, kConv1DNCW), conv1D);
        EXPECT_EQ(creatorAt(device, kConv2DNCHW), conv2D);
    }
}

} // namespace arm_conv_kernel_test
} // namespace test
} // namespace dnn
} // namespace kova
