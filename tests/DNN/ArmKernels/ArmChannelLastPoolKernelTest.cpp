// The fp32 channel-last pooling, resize and channel-shuffle kernels. Each is
// held against the reference kernel of its layout on the same data (those
// are checked against NumPy and ONNX in the reference tests): max pooling
// and shuffle exactly, averages and bilinear resize within the fp32
// tolerance. Their own duties are driven by hand: the layouts and ranks they
// refuse, SAME paddings at compile time and on every run, the second input
// of Resize2D, what they drop after Compile.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ArmKernelTester.h"
#include "DNN/DnnTestLog.h"
#include "DNN/Device/CPU/ARM/DnnKernelArmPads.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NSC/KerPooling.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NSC/KerResizeShuffle.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/NSC/KerResize2D.h"
#include "DNN/Reference/Kernels/RefKernelRun.h"
#include "Foundation/KvParallel.h"

namespace kova {
namespace dnn {
namespace test {
namespace arm_nsc_pool_kernel_test {

using ::kova::test::Act;
using ::kova::test::RandomTensor;
using ::kova::test::ValuesOf;

// Shorthand for the one storage kind every case here runs in.
constexpr EStorageDataKind kF32 = StorageDataKindFloat32;

// One channel-last operator over model inputs, through the op tester
// (shape pass, compilation, execution).
struct Case {
    // Used only in the SCOPED_TRACE label of each run.
    const char* name;
    int kind;
    int layout;
    // Each becomes a model input named x0, x1, … in order.
    std::vector<CPUTensor> inputs;
    // Each becomes a weight named w0, w1, …; the PReLU cases pass their slope here.
    std::vector<CPUTensor> weights;
    // Applied to the operator after SetOperator, so it fills the params of the operator actually
    // run.
    std::function<void(DnnOperator&)> params;
    bool exact = false;     // max pooling, shuffle, nearest resize: bit for bit
    double taps = 1.0;      // values in one sum, which scales the tolerance
};

struct Outcome {
    Status status;
    // Stays None unless the probe saw a kernel record a path.
    EArmKernelPath path = ArmKernelPathNone;
    // Filled only when status is OK; otherwise it stays default-constructed.
    CPUTensor out;
};

// `outShape`: the output operand's shape as the compilation sees it (the
// shape pass sizes it at run time); empty for none.
template<typename K>
Outcome RunCase(const Case& c, int threads, const std::vector<int>& outShape = {}) {
    ::kova::test::OpTester t;
    // Without auto layouts the operator stays in the layout pinned below, so K is the only kernel
    // that can serve it.
    t.Options().enableAutoLayouts = false;
    t.Options().threadCount = threads;
    t.Options().allowApproximateActivations = false;
    // Resets the requirements so nothing from an earlier configuration of the tester constrains
    // layout choice.
    t.Requirements() = DnnLayoutRequirements();
    // Registers K for this one layout and fp32 only, so the run either uses K or fails.
    t.RegisterKernel<K>(c.layout, kF32);
    std::vector<int> inputs, weights;
    for (size_t i = 0; i < c.inputs.size(); ++i) inputs.push_back(t.AddInput("x" + std::to_string(i), c.inputs[i]));
    for (size_t i = 0; i < c.weights.size(); ++i) weights.push_back(t.AddWeight("w" + std::to_string(i), c.weights[i]));
    // An empty outShape leaves the output for the shape pass to size at run time.
    const int y = t.AddOutput("y", kF32, outShape);
    DnnOperator& op = t.SetOperator(c.kind, "op", inputs, {y}, weights, c.layout);
    c.params(op);
    // Inputs and outputs are both pinned to CPU fp32 in the case's layout.
    const DnnPhyscLayout placement(c.layout, DeviceKindCPU, kF32);
    op.inLayouts = {placement};
    op.outLayouts = {placement};
    // Only ever raises the process-wide maximum, never lowers it, so a 4-thread run is not capped
    // below its request and the raised value outlasts this call.
    if (KvParallel::GetMaxParallelThreadCount() < threads) KvParallel::SetMaxParallelThreadCount(threads);
    Outcome o;
    // Made just before Run so it observes this run; LastPathOf(0) reads the path the first kernel
    // took.
    ArmKernelProbe probe;
    o.status = t.Run();
    o.path = probe.LastPathOf(0);
    if (o.status.IsOk()) o.out = t.Output(0);
    return o;
}

// The reference kernel reads its sizes at run time; the ARM kernel is
// compiled with the output shape the reference run gave.
template<typename A, typename R>
::testing::AssertionResult MatchesReference(const Case& c, int threads) {
    // The reference runs first with no output shape; its result supplies the shape the ARM kernel
    // is compiled with.
    const Outcome ref = RunCase<R>(c, threads);
    if (!ref.status.IsOk()) return ::testing::AssertionFailure() << "reference: " << ref.status.FullDesc();
    std::vector<int> outShape;
    for (int d = 0; d < ref.out.Rank(); ++d) outShape.push_back(ref.out.Shape()[d]);
    const Outcome arm = RunCase<A>(c, threads, outShape);
    // A success that fell back to any path other than the primitive still fails the match, so a
    // reference fallback cannot pass as the ARM kernel.
    if (!arm.status.IsOk() || arm.path != ArmKernelPathPrimitive) {
        return ::testing::AssertionFailure() << "path " << GetArmKernelPathName(arm.path) << ": "
                                             << arm.status.FullDesc();
    }
    if (!(arm.out.Shape() == ref.out.Shape())) return ::testing::AssertionFailure() << "shapes differ";
    ::kova::test::CompareContext context;
    for (int d = 0; d < arm.out.Rank(); ++d) context.shape.push_back(arm.out.Shape()[d]);
    context.layout = GetTensorLayoutKindName(c.layout);
    // Non-exact cases scale the fp32 tolerance by 4 × taps; for example, a 3 × 3 average (taps 9)
    // is allowed 36 times the base tolerance.
    const ::kova::test::Tolerance tolerance = c.exact ? ::kova::test::Tolerance::Exact()
                                                      : ::kova::test::ToleranceFor(kF32).Scaled(4 * c.taps);
    // Both outputs are widened before comparing; the context carries shape and layout for the
    // failure message.
    return ::kova::test::ValuesMatch(::kova::test::WidenedValues(arm.out), ::kova::test::WidenedValues(ref.out),
                                     tolerance, context);
}

// Runs every case single-threaded and with 4 threads; EXPECT rather than ASSERT lets both thread
// counts report.
template<typename A, typename R>
void ExpectMatches(const Case& c) {
    for (int threads : {1, 4}) {
        SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
        // The extra parentheses keep the comma in the template argument list from splitting the
        // macro argument.
        EXPECT_TRUE((MatchesReference<A, R>(c, threads)));
    }
}

// The result is in the field order (kernel, padding kind, before, after, stride, dilation); with
// same set, the padding kind is SAME and the before and after values still pass through (the
// callers give 0).
DnnOpFilter1DParams Filter(int k, int s, int before, int after, bool same = false, int d = 1) {
    return {k, same ? PaddingKindSame : PaddingKindExplicit, before, after, s, d};
}

std::function<void(DnnOperator&)> Pool2D(int kind, DnnOpFilter1DParams h, DnnOpFilter1DParams w,
                                         bool countPad = false, DnnOpActivationParams act = Act(ActivationKindNone)) {
    // Captures by value, so the callback outlives the arguments and can be applied to any number
    // of operators.
    return [=](DnnOperator& op) {
        DnnOpPooling2DParams& p = op.params.Pooling2DParams;
        p.activation = act;
        // The stored pair is width first, so the height and width arguments swap places here.
        p.filter2DParams = {w, h};
        p.poolingKind = kind;
        // Ceil mode is always off, so output sizes come from floor division.
        p.ceilMode = 0;
        p.countIncludePad = countPad ? 1 : 0;
    };
}

std::function<void(DnnOperator&)> Pool1D(int kind, DnnOpFilter1DParams w, bool countPad = false) {
    return [=](DnnOperator& op) {
        DnnOpPooling1DParams& p = op.params.Pooling1DParams;
        // 1-D pooling cases never carry an activation.
        p.activation = Act(ActivationKindNone);
        p.filter1DParams = w;
        p.poolingKind = kind;
        p.ceilMode = 0;
        p.countIncludePad = countPad ? 1 : 0;
    };
}

std::function<void(DnnOperator&)> GlobalPool(int kind, DnnOpActivationParams act = Act(ActivationKindNone)) {
    return [=](DnnOperator& op) { op.params.GlobalPoolingParams = {act, kind}; };
}

// Average cases set taps to the spatial count each output sums: 7 for NWC S 7, 20 for 4 × 5, and 9
// for 3 × 3.
TEST(ArmChannelLastPoolKernels, GlobalPoolingMatchesTheReference) {
    using A = ArmNSC::KerGlobalPooling;
    using R = CpuRefNSC::KerGlobalPooling<float>;
    // N 2, S 7, C 16 from NWC; S 20 from NHWC [1, 4, 5, 8].
    ExpectMatches<A, R>({"NWC [2, 7, 16] max", OperatorKindGlobalPooling, TensorLayoutKindNWC,
                         {RandomTensor({2, 7, 16}, kF32, 1)}, {}, GlobalPool(PoolingKindMax), true});
    // Average over S 7, so taps is 7.
    ExpectMatches<A, R>({"NWC [2, 7, 16] average", OperatorKindGlobalPooling, TensorLayoutKindNWC,
                         {RandomTensor({2, 7, 16}, kF32, 2)}, {}, GlobalPool(PoolingKindAvg), false, 7});
    ExpectMatches<A, R>({"NHWC [1, 4, 5, 8] max", OperatorKindGlobalPooling, TensorLayoutKindNHWC,
                         {RandomTensor({1, 4, 5, 8}, kF32, 3)}, {}, GlobalPool(PoolingKindMax), true});
    // NHWC [1, 4, 5, 8] averages 4 × 5 = 20 positions per channel.
    ExpectMatches<A, R>({"NHWC [1, 4, 5, 8] average, ReLU", OperatorKindGlobalPooling, TensorLayoutKindNHWC,
                         {RandomTensor({1, 4, 5, 8}, kF32, 4)}, {}, GlobalPool(PoolingKindAvg, Act(ActivationKindReLU)),
                         false, 20});
    // The six-value weight is the per-channel PReLU slope for C 6; the spatial extent is 3 × 3, so
    // taps is 9.
    ExpectMatches<A, R>({"NHWC [2, 3, 3, 6] average, PReLU per channel", OperatorKindGlobalPooling,
                         TensorLayoutKindNHWC, {RandomTensor({2, 3, 3, 6}, kF32, 5)},
                         {RandomTensor({6}, kF32, 6, 0.f, 0.5f)}, GlobalPool(PoolingKindAvg, Act(ActivationKindPReLU)),
                         false, 9});
}

TEST(ArmChannelLastPoolKernels, Pooling2DMatchesTheReference) {
    using A = ArmNSC::KerPooling2D;
    using R = CpuRefNSC::KerPooling2D<float>;
    // Shared input for the cases that use it: N 2, 9 × 8, C 12.
    const CPUTensor x = RandomTensor({2, 9, 8, 12}, kF32, 10);
    ExpectMatches<A, R>({"max 3x3 s2 pad 1", OperatorKindPooling2D, TensorLayoutKindNHWC, {x}, {},
                         Pool2D(PoolingKindMax, Filter(3, 2, 1, 1), Filter(3, 2, 1, 1)), true});
    // Averaging 3 × 3 windows sums up to 9 values.
    ExpectMatches<A, R>({"average 3x3 s2 pad 1", OperatorKindPooling2D, TensorLayoutKindNHWC, {x}, {},
                         Pool2D(PoolingKindAvg, Filter(3, 2, 1, 1), Filter(3, 2, 1, 1)), false, 9});
    // Stride 1 with padding 1 keeps 9 × 8, and counting padding divides border windows by the full
    // 9.
    ExpectMatches<A, R>({"average 3x3 s1 counting padding", OperatorKindPooling2D, TensorLayoutKindNHWC, {x}, {},
                         Pool2D(PoolingKindAvg, Filter(3, 1, 1, 1), Filter(3, 1, 1, 1), true), false, 9});
    ExpectMatches<A, R>({"max 2x2 s1", OperatorKindPooling2D, TensorLayoutKindNHWC, {x}, {},
                         Pool2D(PoolingKindMax, Filter(2, 1, 0, 0), Filter(2, 1, 0, 0)), true});
    // Height: kernel 3, dilation 2 spans 5 rows; with pads 0 and 1, (9 + 1 − 5) / 2 + 1 = 3 rows.
    // Width: kernel 2, stride 1, pads 1 and 0 gives (7 + 1 − 2) + 1 = 7 columns; 5 channels is an
    // odd count.
    ExpectMatches<A, R>({"max 3x2 strides 2,1 dilation 2, 5 channels", OperatorKindPooling2D, TensorLayoutKindNHWC,
                         {RandomTensor({1, 9, 7, 5}, kF32, 11)}, {},
                         Pool2D(PoolingKindMax, Filter(3, 2, 0, 1, false, 2), Filter(2, 1, 1, 0)), true});
    // SAME with stride 2 gives ceil(7 / 2) = 4 in each spatial dimension.
    ExpectMatches<A, R>({"max 3x3 s2 SAME 7 -> 4", OperatorKindPooling2D, TensorLayoutKindNHWC,
                         {RandomTensor({1, 7, 7, 8}, kF32, 12)}, {},
                         Pool2D(PoolingKindMax, Filter(3, 2, 0, 0, true), Filter(3, 2, 0, 0, true)), true});
    // Four values per average, then clipped to the range 0 to 0.5.
    ExpectMatches<A, R>({"average 2x2 s2, Clip 0..0.5", OperatorKindPooling2D, TensorLayoutKindNHWC, {x}, {},
                         Pool2D(PoolingKindAvg, Filter(2, 2, 0, 0), Filter(2, 2, 0, 0), false,
                                Act(ActivationKindClip, 0.f, 0.5f)),
                         false, 4});
}

TEST(ArmChannelLastPoolKernels, Pooling1DMatchesTheReference) {
    using A = ArmNSC::KerPooling1D;
    using R = CpuRefNSC::KerPooling1D<float>;
    // N 2, W 11, C 6; pads 1 and 1 with k3 s2 give (11 + 2 − 3) / 2 + 1 = 6 outputs.
    const CPUTensor x = RandomTensor({2, 11, 6}, kF32, 20);
    ExpectMatches<A, R>({"max k3 s2 pads 1,1", OperatorKindPooling1D, TensorLayoutKindNWC, {x}, {},
                         Pool1D(PoolingKindMax, Filter(3, 2, 1, 1)), true});
    // Pads 2 and 1 with k4 s1 keep (11 + 3 − 4) + 1 = 11 outputs, each dividing by 4 even where
    // the window overlaps padding.
    ExpectMatches<A, R>({"average k4 s1 pads 2,1 counting padding", OperatorKindPooling1D, TensorLayoutKindNWC, {x},
                         {}, Pool1D(PoolingKindAvg, Filter(4, 1, 2, 1), true), false, 4});
    // SAME with stride 2 gives ceil(11 / 2) = 6 outputs.
    ExpectMatches<A, R>({"max k3 s2 SAME", OperatorKindPooling1D, TensorLayoutKindNWC, {x}, {},
                         Pool1D(PoolingKindMax, Filter(3, 2, 0, 0, true)), true});
}

TEST(ArmChannelLastPoolKernels, ResizeAndShuffleMatchTheReference) {
    // Fills the kind, output height and width, and the align-corners and half-pixel flags in that
    // order; the two trailing values are left at −1.
    auto resize = [](int kind, int align, int half, int outH, int outW) {
        return [=](DnnOperator& op) { op.params.Resize2DParams = {kind, outH, outW, align, half, -1.f, -1.f}; };
    };
    using RA = ArmNSC::KerResize2D;
    using RR = CpuRefNSC::KerResize2D<float>;
    // N 2, 5 × 6, C 7; doubling gives 10 × 12.
    const CPUTensor img = RandomTensor({2, 5, 6, 7}, kF32, 30);
    ExpectMatches<RA, RR>({"nearest x2", OperatorKindResize2D, TensorLayoutKindNHWC, {img}, {},
                           resize(ResizeKindNearest, 0, 0, 10, 12), true});
    // Each bilinear output blends 4 neighbours, hence taps 4.
    ExpectMatches<RA, RR>({"bilinear x2", OperatorKindResize2D, TensorLayoutKindNHWC, {img}, {},
                           resize(ResizeKindBilinear, 0, 0, 10, 12), false, 4});
    // Upsamples height 5 to 9 and downsamples width 6 to 4 with corners aligned.
    ExpectMatches<RA, RR>({"bilinear, aligned corners, 5x6 -> 9x4", OperatorKindResize2D, TensorLayoutKindNHWC,
                           {img}, {}, resize(ResizeKindBilinear, 1, 0, 9, 4), false, 4});
    // Downsamples height 5 to 3 and upsamples width 6 to 13 with half-pixel centres.
    ExpectMatches<RA, RR>({"bilinear, half-pixel, 5x6 -> 3x13", OperatorKindResize2D, TensorLayoutKindNHWC, {img},
                           {}, resize(ResizeKindBilinear, 0, 1, 3, 13), false, 4});
    using SA = ArmNSC::KerShuffleCh;
    using SR = CpuRefNSC::KerShuffleCh;
    // Sets only the group count; the channel count must be a multiple of it.
    auto shuffle = [](int groups) { return [=](DnnOperator& op) { op.params.ShuffleChannelParams.groups = groups; }; };
    // N 1, S 36, C 12 in 3 groups; 2 groups (a vector path) and a 1-D map.
    ExpectMatches<SA, SR>({"[1, 6, 6, 12], 3 groups", OperatorKindShuffleChannel, TensorLayoutKindNHWC,
                           {RandomTensor({1, 6, 6, 12}, kF32, 31)}, {}, shuffle(3), true});
    // 8 channels in 2 groups of 4, over N 2 and 3 × 5.
    ExpectMatches<SA, SR>({"[2, 3, 5, 8], 2 groups", OperatorKindShuffleChannel, TensorLayoutKindNHWC,
                           {RandomTensor({2, 3, 5, 8}, kF32, 32)}, {}, shuffle(2), true});
    // 15 channels in 5 groups of 3, over N 2 and W 7.
    ExpectMatches<SA, SR>({"NWC [2, 7, 15], 5 groups", OperatorKindShuffleChannel, TensorLayoutKindNWC,
                           {RandomTensor({2, 7, 15}, kF32, 33)}, {}, shuffle(5), true});
}

// The kernels' protected state.
template<typename K>
class Exposed : public K {
public:
    // Packs the kernel's protected paddings in top, bottom, left, right order so the tests can
    // read what Compile resolved.
    ArmPads Pads2D() const { return {this->mPaddingT, this->mPaddingB, this->mPaddingL, this->mPaddingR}; }
    // True while the kernel's activation still holds a created weight tensor, such as a PReLU
    // slope.
    bool HoldsSlope() const { return this->mActivation.GetWeight().IsCreated(); }
};

// The edge cases of the compile steps, driven below the compilation.
TEST(ArmChannelLastPoolKernels, CompileSteps) {
    {
        // SAME needs a total padding of (4 − 1) × 2 + 3 − 7 = 2 per dimension; the expectations
        // below check it split as 1 and 1.
        SCOPED_TRACE("Pooling2D SAME 7x7, 3x3 stride 2 -> 4x4: paddings 1, 1, 1, 1");
        KernelRun run(OperatorKindPooling2D, TensorLayoutKindNHWC, kF32);
        Pool2D(PoolingKindMax, Filter(3, 2, 0, 0, true), Filter(3, 2, 0, 0, true))(run.Op());
        run.AddInput(RandomTensor({1, 7, 7, 4}, kF32, 1));
        run.AddOutput({1, 4, 4, 4}, kF32);
        ASSERT_TRUE(run.Compile<Exposed<ArmNSC::KerPooling2D>>());
        const ArmPads pads = run.KernelAs<Exposed<ArmNSC::KerPooling2D>>().Pads2D();
        EXPECT_EQ(pads.top, 1);
        EXPECT_EQ(pads.bottom, 1);
        EXPECT_EQ(pads.left, 1);
        EXPECT_EQ(pads.right, 1);
    }
    {
        // SAME from 7 with stride 2 gives 4; an output operand of 3 contradicts it, so Compile
        // returns false rather than aborting.
        SCOPED_TRACE("Pooling2D SAME with an output the rule does not give");
        KernelRun run(OperatorKindPooling2D, TensorLayoutKindNHWC, kF32);
        Pool2D(PoolingKindMax, Filter(3, 2, 0, 0, true), Filter(3, 2, 0, 0, true))(run.Op());
        run.AddInput(RandomTensor({1, 7, 7, 4}, kF32, 1));
        run.AddOutput({1, 3, 3, 4}, kF32);
        EXPECT_FALSE(run.Compile<ArmNSC::KerPooling2D>());
    }
    // Pinning the layouts makes Compile see a channel-first layout, which this channel-last kernel
    // refuses.
    for (const int layout : {TensorLayoutKindNCHW, TensorLayoutKindNCW}) {
        SCOPED_TRACE("GlobalPooling in a channel-first layout");
        KernelRun run(OperatorKindGlobalPooling, layout, kF32);
        GlobalPool(PoolingKindMax)(run.Op());
        const DnnPhyscLayout placement(layout, DeviceKindCPU, kF32);
        run.Op().inLayouts = {placement};
        run.Op().outLayouts = {placement};
        run.AddInput(RandomTensor(layout == TensorLayoutKindNCHW ? std::vector<int>{1, 4, 3, 3}
                                                                 : std::vector<int>{1, 4, 3},
                                  kF32, 2));
        run.AddOutput(layout == TensorLayoutKindNCHW ? std::vector<int>{1, 4, 1, 1} : std::vector<int>{1, 4, 1}, kF32);
        EXPECT_FALSE(run.Compile<ArmNSC::KerGlobalPooling>());
    }
    {
        // A rank-2 tensor is refused even though 8 channels divide into 2 groups.
        SCOPED_TRACE("ShuffleChannel on a 2-D input");
        KernelRun run(OperatorKindShuffleChannel, TensorLayoutKindNHWC, kF32);
        run.Op().params.ShuffleChannelParams.groups = 2;
        run.AddInput(RandomTensor({3, 8}, kF32, 3));
        run.AddOutput({3, 8}, kF32);
        EXPECT_FALSE(run.Compile<ArmNSC::KerShuffleCh>());
    }
    {
        // 6 channels cannot form 4 equal groups.
        SCOPED_TRACE("ShuffleChannel with groups that do not divide the channels");
        KernelRun run(OperatorKindShuffleChannel, TensorLayoutKindNHWC, kF32);
        run.Op().params.ShuffleChannelParams.groups = 4;
        run.AddInput(RandomTensor({1, 2, 2, 6}, kF32, 3));
        run.AddOutput({1, 2, 2, 6}, kF32);
        EXPECT_FALSE(run.Compile<ArmNSC::KerShuffleCh>());
    }
    {
        // A slope weight is given, yet after Compile the kernel's own copy is no longer created.
        SCOPED_TRACE("pooling kernels drop their PReLU slope once the primitive holds it");
        KernelRun run(OperatorKindPooling2D, TensorLayoutKindNHWC, kF32);
        Pool2D(PoolingKindAvg, Filter(2, 2, 0, 0), Filter(2, 2, 0, 0), false, Act(ActivationKindPReLU))(run.Op());
        run.AddInput(RandomTensor({1, 4, 4, 4}, kF32, 4));
        run.AddWeight(RandomTensor({4}, kF32, 5));
        run.AddOutput({1, 2, 2, 4}, kF32);
        ASSERT_TRUE(run.Compile<Exposed<ArmNSC::KerPooling2D>>());
        EXPECT_FALSE(run.KernelAs<Exposed<ArmNSC::KerPooling2D>>().HoldsSlope());
    }
}

// Pooling1D with SAME padding recomputes the paddings from each run's width:
// a compiled kernel fed narrower and wider inputs matches the reference on
// each.
TEST(ArmChannelLastPoolKernels, Pooling1DSamePaddingFollowsEachRun) {
    // Average pooling with a kernel of 4, stride 2, SAME padding and counting padding; the output
    // width is ceil(width / 2) = (width + 1) / 2.
    const std::function<void(DnnOperator&)> set = Pool1D(PoolingKindAvg, Filter(4, 2, 0, 0, true), true);
    // Builds the same width-9 graph for either kernel type; the tag carries the type because a
    // generic lambda cannot take explicit template arguments.
    auto build = [&](auto tag, ::kova::test::OpTester& t) {
        using K = typename decltype(tag)::type;
        t.Options().enableAutoLayouts = false;
        t.Requirements() = DnnLayoutRequirements();
        t.RegisterKernel<K>(TensorLayoutKindNWC, kF32);
        const int x = t.AddInput("x", RandomTensor({1, 9, 4}, kF32, 40));
        // Compile sees output width 5, matching width 9; later runs change the width without
        // recompiling.
        const int y = t.AddOutput("y", kF32, {1, 5, 4});
        DnnOperator& op = t.SetOperator(OperatorKindPooling1D, "pool", {x}, {y}, {}, TensorLayoutKindNWC);
        set(op);
        const DnnPhyscLayout placement(TensorLayoutKindNWC, DeviceKindCPU, kF32);
        op.inLayouts = {placement};
        op.outLayouts = {placement};
    };
    struct ArmTag {
        using type = ArmNSC::KerPooling1D;
    };
    struct RefTag {
        using type = CpuRefNSC::KerPooling1D<float>;
    };
    ::kova::test::OpTester arm, ref;
    build(ArmTag(), arm);
    build(RefTag(), ref);
    // Widths go below and above the compiled 9 in mixed order; for 13 the output is 7, and the
    // total padding is (7 − 1) × 2 + 4 − 13 = 3.
    for (const int width : {9, 6, 13, 8}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const CPUTensor x = RandomTensor({1, width, 4}, kF32, 41 + width);
        // The same tensor goes to both testers so the outputs are comparable.
        arm.Input(0) = x;
        ref.Input(0) = x;
        ASSERT_TRUE(arm.Run().IsOk());
        ASSERT_TRUE(ref.Run().IsOk());
        const CPUTensor got = arm.Output(0), want = ref.Output(0);
        // Checks the ARM output width against the SAME rule before comparing values, e.g. width 6
        // gives 3.
        ASSERT_EQ(got.Shape()[1], (width + 1) / 2);
        ::kova::test::CompareContext context;
        context.shape = {1, (width + 1) / 2, 4};
        // The scale of 16 is 4 × 4, the same as 4 × taps for a 4-value average.
        EXPECT_TRUE(::kova::test::ValuesMatch(::kova::test::WidenedValues(got), ::kova::test::WidenedValues(want),
                                              ::kova::test::ToleranceFor(kF32).Scaled(16), context));
    }
}

// The runs the kernels refuse return false without a log and without the
// reference kernel; Resize2D ignores its size input.
TEST(ArmChannelLastPoolKernels, ExecuteSteps) {
    {
        // Compiled and run on rank 3, then fed rank 4; the refusal must come with no logged error
        // and without a switch to the reference path.
        SCOPED_TRACE("Pooling1D given 4-D tensors");
        KernelRun run(OperatorKindPooling1D, TensorLayoutKindNWC, kF32);
        Pool1D(PoolingKindMax, Filter(3, 1, 1, 1))(run.Op());
        const int x = run.AddInput(RandomTensor({1, 6, 4}, kF32, 50));
        run.AddOutput({1, 6, 4}, kF32);
        ASSERT_TRUE(run.Compile<ArmNSC::KerPooling1D>());
        // Needed before any Execute; the first run must succeed so the failure below comes only
        // from the new rank.
        run.Workspace().SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(1));
        ASSERT_TRUE(run.Execute());
        run.SetInput(x, RandomTensor({1, 6, 1, 4}, kF32, 51));
        LogCapture log;
        ArmKernelProbe probe;
        EXPECT_FALSE(run.Execute());
        EXPECT_TRUE(log.Errors().empty());
        EXPECT_NE(probe.LastPathOf(0), ArmKernelPathReference);
    }
    {
        SCOPED_TRACE("ShuffleChannel given other channels than compiled");
        KernelRun run(OperatorKindShuffleChannel, TensorLayoutKindNHWC, kF32);
        run.Op().params.ShuffleChannelParams.groups = 2;
        const int x = run.AddInput(RandomTensor({1, 2, 2, 8}, kF32, 52));
        run.AddOutput({1, 2, 2, 8}, kF32);
        ASSERT_TRUE(run.Compile<ArmNSC::KerShuffleCh>());
        run.Workspace().SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(1));
        ASSERT_TRUE(run.Execute());
        // Same element count as the compiled [1, 2, 2, 8], but with 4 channels instead of the 8
        // compiled for.
        run.SetInput(x, RandomTensor({1, 2, 4, 4}, kF32, 53));
        EXPECT_FALSE(run.Execute());
    }
    {
        // The size input says 9 x 9; the output operand, which the shape
        // pass sized, says 4 x 6, and the kernel resamples to it.
        SCOPED_TRACE("Resize2D with a size input");
        const CPUTensor img = RandomTensor({1, 3, 4, 5}, kF32, 54);
        // An int64 size tensor whose last two entries ask for 9 × 9.
        const CPUTensor sizes = ::kova::test::MakeTensorOf<int64_t>({4}, StorageDataKindInt64, {1, 5, 9, 9});
        std::vector<float> outputs[2];
        for (int k = 0; k < 2; ++k) {
            KernelRun run(OperatorKindResize2D, TensorLayoutKindNHWC, kF32);
            // Output height and width are −1 here, so the size is not given in the params.
            run.Op().params.Resize2DParams = {ResizeKindBilinear, -1, -1, 0, 1, -1.f, -1.f};
            run.Op().shapeCalcMode = 1;
            run.AddInput(img);
            run.AddInput(sizes);
            // The kernel resamples the 3 × 4 input to 4 × 6 over 5 channels.
            const int out = run.AddOutput({1, 4, 6, 5}, kF32);
            // k = 0 runs the ARM kernel and k = 1 the reference on identical inputs; the outputs
            // are then compared to each other.
            if (k == 0) {
                ASSERT_TRUE(run.Compile<ArmNSC::KerResize2D>());
            } else {
                ASSERT_TRUE(run.Compile<CpuRefNSC::KerResize2D<float>>());
            }
            run.Workspace().SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(1));
            ASSERT_TRUE(run.Execute());
            outputs[k] = ValuesOf<float>(run.Tensor(out));
        }
        ::kova::test::CompareContext context;
        context.shape = {1, 4, 6, 5};
        EXPECT_TRUE(::kova::test::ValuesMatch(::kova::test::Widened(outputs[0]), ::kova::test::Widened(outputs[1]),
                                              ::kova::test::ToleranceFor(kF32).Scaled(4), context));
    }
    {
        // Compiled for rank 4, then given a rank-3 tensor, which Execute refuses by returning
        // false.
        SCOPED_TRACE("Resize2D given 3-D tensors");
        KernelRun run(OperatorKindResize2D, TensorLayoutKindNHWC, kF32);
        run.Op().params.Resize2DParams = {ResizeKindNearest, 4, 4, 0, 0, -1.f, -1.f};
        const int x = run.AddInput(RandomTensor({1, 2, 2, 3}, kF32, 55));
        run.AddOutput({1, 4, 4, 3}, kF32);
        ASSERT_TRUE(run.Compile<ArmNSC::KerResize2D>());
        run.Workspace().SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(1));
        ASSERT_TRUE(run.Execute());
        run.SetInput(x, RandomTensor({2, 2, 3}, kF32, 56));
        EXPECT_FALSE(run.Execute());
    }
}

} // namespace arm_nsc_pool_kernel_test
} // namespace test
} // namespace dnn
} // namespace kova
