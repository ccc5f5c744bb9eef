// The channel-blocked pooling, resize and channel-shuffle kernels, fp32 in
// blocks of 4 and fp16 in blocks of 8 (forced half-precision feature bits;
// skipped on a processor without half arithmetic). Each runs on blocked data
// made from a plain tensor (NCS2NCScB) and is held against a reference
// kernel on the same values: the blocked reference where one exists
// (Pooling1D, ShuffleChannel), else the channel-first one (GlobalPooling,
// Pooling2D, Resize2D), whose output the blocked one is unblocked to match.
// Max pooling, shuffle and nearest resize compare exactly, averages and
// bilinear resize within the data type's tolerance; the padding lanes of
// every blocked output must hold 0. The kernels' own duties are driven by
// hand: the layouts, block sizes, ranks and slope counts they refuse, SAME
// paddings at compile time and on every run, the second input of Resize2D.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ArmBlockedKernelTester.h"
#include "ArmKernelTester.h"
#include "DNN/Device/CPU/ARM/DnnKernelArmPads.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NCScB/KerPooling.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NCScB/KerResizeShuffle.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/NCS/KerResize2D.h"
#include "DNN/Reference/Kernels/RefKernelRun.h"
#include "Foundation/KvParallel.h"
#include "Foundation/TensorOp/ToChannelBlocks.h"
#include "PP/ArmPP/ArmPPTester.h"

namespace kova {
namespace dnn {
namespace test {
namespace arm_blocked_pool_kernel_test {

using ::kova::test::Act;
using ::kova::test::ArmKernelCase;
using ::kova::test::RandomTensor;

constexpr EStorageDataKind kF32 = StorageDataKindFloat32;
constexpr EStorageDataKind kF16 = StorageDataKindFloat16;
constexpr uint32_t kNeonFp16 = uarm::CPUFeatureNeon | uarm::CPUFeatureFP16;
constexpr EArmKernelPath kPrimitive = ArmKernelPathPrimitive;

// The plain channel-first tensor of a blocked one.
CPUTensor Unblocked(const CPUTensor& blocked) {
    // The last axis of a blocked tensor holds the lanes of one block, and the real channel count
    // comes from the packing, so padding lanes are left out. For example, a blocked [2, 2, 5, 7,
    // 4] with 6 packed channels gives a plain [2, 6, 5, 7] with s = 35.
    const int rank = blocked.Rank();
    const int lanes = blocked.Shape()[rank - 1];
    const int n = blocked.Shape()[0], c = blocked.Packing().channels;
    std::vector<int> shape = {n, c};
    int s = 1;
    // Axes between the block axis and the lane axis are the spatial ones; s is their product, the
    // length of one channel's plane.
    for (int i = 2; i < rank - 1; ++i) {
        s *= blocked.Shape()[i];
        shape.push_back(blocked.Shape()[i]);
    }
    CPUTensor plain = ::kova::test::MakeTensor(shape, blocked.DataKind());
    const size_t size = static_cast<size_t>(StorageDataKindInfo::GetElementSize(blocked.DataKind()));
    // A failed conversion is recorded as a test failure, but the plain tensor is still returned.
    EXPECT_TRUE(NCScB2NCS(lanes, plain.Data(), blocked.Data(), n, c, s, size));
    return plain;
}

// One operator case: logical channel-first input shape, the blocked and the
// plain placement, weights (fp32; the kernels convert them), parameters.
struct Row {
    std::string name;
    // The operator kind given to ArmKernelCase, e.g. OperatorKindPooling2D.
    int kind;
    // The blocked placement is the one the kernel under test runs in. The plain placement is the
    // reference's in MatchesChannelFirst; the blocked-base check never uses it.
    int blockedLayout;
    int plainLayout;
    std::vector<int> shape;
    // Extra operands after the input, here only PReLU slopes, one per logical channel.
    std::vector<CPUTensor> weights;
    // Called on the operator before compilation to fill its parameter union.
    std::function<void(DnnOperator&)> params;
    bool exact = false; // max pooling, shuffle, nearest resize: bit for bit
    // A 3x3 average has taps 9, so its tolerance is the data type's scaled by 4 * 9 = 36 in
    // MatchesChannelFirst.
    double taps = 1.0;  // values in one sum, which scales the tolerance
    uint32_t seed = 1;
};

// The logical channel-first shape of a blocked tensor.
std::vector<int> LogicalOf(const CPUTensor& blocked) {
    // The same shape Unblocked builds, without converting any data. For example, [1, 3, 5, 6, 4]
    // packing 12 channels gives [1, 12, 5, 6].
    const int rank = blocked.Rank();
    std::vector<int> shape = {blocked.Shape()[0], blocked.Packing().channels};
    for (int i = 2; i < rank - 1; ++i) shape.push_back(blocked.Shape()[i]);
    return shape;
}

// `outShape`: the output's logical shape as the compilation sees it.
ArmKernelCase CaseOf(const Row& row, int layout, const CPUTensor& input, bool blocked, EStorageDataKind kind,
                     int threads, const std::vector<int>& outShape = {}) {
    // A reference run passes no output shape. The blocked run passes the shape the reference
    // produced, so both runs compile to the same output.
    ArmKernelCase c(row.kind, layout);
    // A blocked input goes through BlockedInput, a plain one through Input.
    if (blocked) {
        c.BlockedInput(input);
    } else {
        c.Input(input);
    }
    // Weights follow the input in the row's order, so slopes become the second operand.
    for (const CPUTensor& w : row.weights) c.Weight(w);
    // A plain operator states its layouts (the shape pass reads them).
    const std::function<void(DnnOperator&)> params = row.params;
    // Each case sets its own thread count and disables approximate math.
    c.Output(kind, outShape).Threads(threads).ApproximateMath(false).Params([=](DnnOperator& op) {
        params(op);
        // Only the plain run sets the layouts here; the blocked run does not write them in this
        // lambda.
        if (!blocked) {
            op.inLayouts = {DnnPhyscLayout(layout, DeviceKindCPU, kind)};
            op.outLayouts = op.inLayouts;
        }
    });
    // Fp16 cases force NEON plus half-precision bits, so Compile sees half arithmetic as
    // available. Fp32 cases keep the processor's bits.
    if (kind == kF16) c.Features(kNeonFp16);
    return c;
}

// Kernel A on the blocked twin against reference R on the plain tensor.
template<typename A, typename R>
::testing::AssertionResult MatchesChannelFirst(const Row& row, EStorageDataKind kind, int threads) {
    // One twin feeds both runs, so the reference and the kernel see the same values.
    const BlockedTwin x = MakeBlockedTwin(row.shape, kind, row.seed);
    // The reference runs first, because its output shape is what the blocked run is compiled to.
    const ArmKernelCase::Outcome ref = CaseOf(row, row.plainLayout, x.plain, false, kind, threads).Run<R>();
    if (!ref.status.IsOk()) return ::testing::AssertionFailure() << "reference: " << ref.status.FullDesc();
    const std::vector<int> outShape(ref.outputs[0].Shape().begin(), ref.outputs[0].Shape().end());
    const ArmKernelCase::Outcome arm =
        CaseOf(row, row.blockedLayout, x.blocked, true, kind, threads, outShape).Run<A>();
    // A run that succeeds on a path other than the primitive one also fails the check.
    if (!arm.status.IsOk() || arm.path != kPrimitive) {
        return ::testing::AssertionFailure()
               << "path " << GetArmKernelPathName(arm.path) << ": " << arm.status.FullDesc();
    }
    // Padding lanes are checked before unblocking, because Unblocked drops them.
    auto lanes = ::kova::test::ZeroPaddingLanesHold(arm.outputs[0]);
    if (!lanes) return lanes;
    const CPUTensor got = Unblocked(arm.outputs[0]);
    const CPUTensor& want = ref.outputs[0];
    // A shape mismatch stops the comparison before ValuesMatch pairs the two value lists.
    if (!(got.Shape() == want.Shape())) return ::testing::AssertionFailure() << "shapes differ";
    ::kova::test::CompareContext context;
    // The context only labels a failure message with shape, plain layout and data kind.
    for (int d = 0; d < got.Rank(); ++d) context.shape.push_back(got.Shape()[d]);
    context.layout = GetTensorLayoutKindName(row.plainLayout);
    context.kind = kind;
    // Exact rows compare bit for bit. Others use the type's tolerance times 4 * taps, e.g. 4 * 20
    // = 80 for a global average over 4x5.
    const ::kova::test::Tolerance tolerance =
        row.exact ? ::kova::test::Tolerance::Exact() : ::kova::test::ToleranceFor(kind).Scaled(4 * row.taps);
    // Both sides are widened to double before comparison, so fp16 and fp32 go through the same
    // matcher.
    return ::kova::test::ValuesMatch(::kova::test::WidenedValues(got), ::kova::test::WidenedValues(want), tolerance,
                                     context);
}

// Kernel A against its blocked reference base on the same blocked data.
template<typename A>
::testing::AssertionResult MatchesBlockedBase(const Row& row, EStorageDataKind kind, int threads) {
    // Both the base and A run on the blocked twin; the plain tensor is not used here.
    const BlockedTwin x = MakeBlockedTwin(row.shape, kind, row.seed);
    // The output's logical shape from a reference run.
    const ArmKernelCase::Outcome ref =
        CaseOf(row, row.blockedLayout, x.blocked, true, kind, threads).Run<typename A::Base>();
    if (!ref.status.IsOk()) return ::testing::AssertionFailure() << "reference: " << ref.status.FullDesc();
    // The case is rebuilt with that logical shape, so A compiles to the same output as its base.
    const ArmKernelCase c = CaseOf(row, row.blockedLayout, x.blocked, true, kind, threads, LogicalOf(ref.outputs[0]));
    // MatchesReference is handed the primitive path; a failure is returned as it is.
    auto matches = c.MatchesReference<A>(kPrimitive);
    if (!matches) return matches;
    // A further run of A supplies the output whose padding lanes must hold 0.
    return ::kova::test::ZeroPaddingLanesHold(c.Run<A>().outputs[0]);
}

using Check = ::testing::AssertionResult (*)(const Row&, EStorageDataKind, int);

// The kernel and reference templates are instantiated with KvFloat::Float16 for kF16 and with
// float for anything else.
template<template<typename> class A, template<typename> class R>
::testing::AssertionResult ViaChannelFirst(const Row& row, EStorageDataKind kind, int threads) {
    return kind == kF16 ? MatchesChannelFirst<A<KvFloat::Float16>, R<KvFloat::Float16>>(row, kind, threads)
                        : MatchesChannelFirst<A<float>, R<float>>(row, kind, threads);
}

// The same choice of instantiation as ViaChannelFirst, for kernels checked against their own
// blocked base.
template<template<typename> class A>
::testing::AssertionResult ViaBlockedBase(const Row& row, EStorageDataKind kind, int threads) {
    return kind == kF16 ? MatchesBlockedBase<A<KvFloat::Float16>>(row, kind, threads)
                        : MatchesBlockedBase<A<float>>(row, kind, threads);
}

// The initializer is filled in the order: kernel size, padding kind, padding before, padding
// after, stride, dilation. With same set, the explicit paddings are still passed, and the tests
// use 0. For example, Filter(3, 2, 1, 1) is 3 taps with stride 2 and one padding on each side.
DnnOpFilter1DParams Filter(int k, int s, int before, int after, bool same = false, int d = 1) {
    return {k, same ? PaddingKindSame : PaddingKindExplicit, before, after, s, d};
}

// The arguments come height first, but filter2DParams is filled with the width filter before the
// height filter.
std::function<void(DnnOperator&)> Pool2D(int kind, DnnOpFilter1DParams h, DnnOpFilter1DParams w, bool countPad = false,
                                         DnnOpActivationParams act = Act(ActivationKindNone)) {
    return [=](DnnOperator& op) {
        DnnOpPooling2DParams& p = op.params.Pooling2DParams;
        p.activation = act;
        p.filter2DParams = {w, h};
        p.poolingKind = kind;
        // ceilMode 0 is fixed for every pooling row, so output sizes use the floor rule.
        p.ceilMode = 0;
        // Averages divide by the full window only when countPad is set.
        p.countIncludePad = countPad ? 1 : 0;
    };
}

// The 1-D counterpart of Pool2D, with a single filter along the width.
std::function<void(DnnOperator&)> Pool1D(int kind, DnnOpFilter1DParams w, bool countPad = false,
                                         DnnOpActivationParams act = Act(ActivationKindNone)) {
    return [=](DnnOperator& op) {
        DnnOpPooling1DParams& p = op.params.Pooling1DParams;
        p.activation = act;
        p.filter1DParams = w;
        p.poolingKind = kind;
        p.ceilMode = 0;
        p.countIncludePad = countPad ? 1 : 0;
    };
}

// The initializer takes the activation before the pooling kind, the reverse of this function's
// arguments.
std::function<void(DnnOperator&)> GlobalPool(int kind, DnnOpActivationParams act = Act(ActivationKindNone)) {
    return [=](DnnOperator& op) { op.params.GlobalPoolingParams = {act, kind}; };
}

// The initializer takes the output height and width before the align and half-pixel flags. The
// trailing -1.f values are passed unchanged.
std::function<void(DnnOperator&)> Resize(int kind, int align, int half, int outH, int outW) {
    return [=](DnnOperator& op) { op.params.Resize2DParams = {kind, outH, outW, align, half, -1.f, -1.f}; };
}

// Only the group count is set; the shuffle's channel count comes from the input.
std::function<void(DnnOperator&)> Shuffle(int groups) {
    return [=](DnnOperator& op) { op.params.ShuffleChannelParams.groups = groups; };
}

// A row together with the check that runs it: against the channel-first reference or against the
// kernel's blocked base.
struct TableRow {
    Row row;
    Check check;
};

// The table is rebuilt on every call, so RunTable's second thread count gets fresh tensors.
std::vector<TableRow> Table() {
    // h2/p2 are the blocked and plain layouts of 2-D maps; h1/p1 are those of 1-D maps.
    const int h2 = TensorLayoutKindNCHWcB, p2 = TensorLayoutKindNCHW;
    const int h1 = TensorLayoutKindNCWcB, p1 = TensorLayoutKindNCW;
    // Six slopes in [0, 0.5], one per channel of the 6-channel PReLU rows.
    const CPUTensor slopes6 = RandomTensor({6}, kF32, 90, 0.f, 0.5f);
    // The three kernels with no blocked reference are unblocked and compared with the
    // channel-first reference.
    auto pool2D = &ViaChannelFirst<ArmNCScB::KerPooling2D, CpuRefNCS::KerPooling2D>;
    auto global = &ViaChannelFirst<ArmNCScB::KerGlobalPooling, CpuRefNCS::KerGlobalPooling>;
    auto resize = &ViaChannelFirst<ArmNCScB::KerResize2D, CpuRefNCS::KerResize2D>;
    // Pooling1D and ShuffleChannel are compared with their blocked base on the same blocked data.
    auto pool1D = &ViaBlockedBase<ArmNCScB::KerPooling1D>;
    auto shuffle = &ViaBlockedBase<ArmNCScB::KerShuffleCh>;
    // With 3x3 stride 2 and padding 1, the 9x8 map pools to (9 + 2 - 3) / 2 + 1 = 5 by (8 + 2 - 3)
    // / 2 + 1 = 4.
    const std::vector<int> map = {2, 6, 9, 8}; // C = 6: a partly filled last block
    // Rows marked exact (true) hold max pooling, nearest resize and shuffle. The number after
    // false is taps, the count of values in one sum, e.g. 20 for a 4x5 global average and 9 for a
    // 3x3 average.
    return {
        {{"global max, C 6", OperatorKindGlobalPooling, h2, p2, {2, 6, 5, 7}, {}, GlobalPool(PoolingKindMax), true},
         global},
        {{"global average, C 16",
          OperatorKindGlobalPooling,
          h2,
          p2,
          {1, 16, 4, 5},
          {},
          GlobalPool(PoolingKindAvg),
          false,
          20},
         global},
        {{"global average of a 1-D map, ReLU",
          OperatorKindGlobalPooling,
          h1,
          p1,
          {2, 12, 7},
          {},
          GlobalPool(PoolingKindAvg, Act(ActivationKindReLU)),
          false,
          7},
         global},
        {{"global average, PReLU per channel",
          OperatorKindGlobalPooling,
          h2,
          p2,
          {2, 6, 3, 3},
          {slopes6},
          GlobalPool(PoolingKindAvg, Act(ActivationKindPReLU)),
          false,
          9},
         global},
        {{"global max, Sigmoid (f(0) = 0.5 must not stay in the padding)",
          OperatorKindGlobalPooling,
          h2,
          p2,
          {1, 6, 3, 4},
          {},
          GlobalPool(PoolingKindMax, Act(ActivationKindSigmoid)),
          false,
          2},
         global},
        {{"max 3x3 s2 pad 1",
          OperatorKindPooling2D,
          h2,
          p2,
          map,
          {},
          Pool2D(PoolingKindMax, Filter(3, 2, 1, 1), Filter(3, 2, 1, 1)),
          true},
         pool2D},
        {{"average 3x3 s2 pad 1",
          OperatorKindPooling2D,
          h2,
          p2,
          map,
          {},
          Pool2D(PoolingKindAvg, Filter(3, 2, 1, 1), Filter(3, 2, 1, 1)),
          false,
          9},
         pool2D},
        {{"average 3x3 s1 counting padding",
          OperatorKindPooling2D,
          h2,
          p2,
          map,
          {},
          Pool2D(PoolingKindAvg, Filter(3, 1, 1, 1), Filter(3, 1, 1, 1), true),
          false,
          9},
         pool2D},
        {{"max 2x2 s2",
          OperatorKindPooling2D,
          h2,
          p2,
          map,
          {},
          Pool2D(PoolingKindMax, Filter(2, 2, 0, 0), Filter(2, 2, 0, 0)),
          true},
         pool2D},
        {{"max 3x2 strides 2,1 dilation 2,1",
          OperatorKindPooling2D,
          h2,
          p2,
          {1, 9, 9, 7},
          {},
          Pool2D(PoolingKindMax, Filter(3, 2, 0, 1, false, 2), Filter(2, 1, 1, 0)),
          true},
         pool2D},
        {{"max 3x3 s2 SAME 7 -> 4",
          OperatorKindPooling2D,
          h2,
          p2,
          {1, 8, 7, 7},
          {},
          Pool2D(PoolingKindMax, Filter(3, 2, 0, 0, true), Filter(3, 2, 0, 0, true)),
          true},
         pool2D},
        {{"average 2x2 s2, Clip 0..0.5 stays a Clip",
          OperatorKindPooling2D,
          h2,
          p2,
          map,
          {},
          Pool2D(PoolingKindAvg, Filter(2, 2, 0, 0), Filter(2, 2, 0, 0), false, Act(ActivationKindClip, 0.f, 0.5f)),
          false,
          4},
         pool2D},
        {{"max 2x2 s1, PReLU per channel",
          OperatorKindPooling2D,
          h2,
          p2,
          map,
          {slopes6},
          Pool2D(PoolingKindMax, Filter(2, 1, 0, 0), Filter(2, 1, 0, 0), false, Act(ActivationKindPReLU)),
          true},
         pool2D},
        {{"1-D max k3 s2 pads 1,1",
          OperatorKindPooling1D,
          h1,
          p1,
          {2, 6, 11},
          {},
          Pool1D(PoolingKindMax, Filter(3, 2, 1, 1)),
          true},
         pool1D},
        {{"1-D average k4 s1 pads 2,1 counting padding",
          OperatorKindPooling1D,
          h1,
          p1,
          {2, 6, 11},
          {},
          Pool1D(PoolingKindAvg, Filter(4, 1, 2, 1), true),
          false,
          4},
         pool1D},
        {{"1-D max k3 s2 SAME, Clip -0.5..0.5",
          OperatorKindPooling1D,
          h1,
          p1,
          {1, 12, 9},
          {},
          Pool1D(PoolingKindMax, Filter(3, 2, 0, 0, true), false, Act(ActivationKindClip, -0.5f, 0.5f)),
          true},
         pool1D},
        {{"nearest x2", OperatorKindResize2D, h2, p2, {2, 7, 5, 6}, {}, Resize(ResizeKindNearest, 0, 0, 10, 12), true},
         resize},
        {{"nearest 5x6 -> 3x13, half-pixel",
          OperatorKindResize2D,
          h2,
          p2,
          {1, 9, 5, 6},
          {},
          Resize(ResizeKindNearest, 0, 1, 3, 13),
          true},
         resize},
        {{"bilinear x2",
          OperatorKindResize2D,
          h2,
          p2,
          {2, 7, 5, 6},
          {},
          Resize(ResizeKindBilinear, 0, 0, 10, 12),
          false,
          4},
         resize},
        {{"bilinear, aligned corners, 5x6 -> 9x4",
          OperatorKindResize2D,
          h2,
          p2,
          {1, 12, 5, 6},
          {},
          Resize(ResizeKindBilinear, 1, 0, 9, 4),
          false,
          4},
         resize},
        {{"bilinear, half-pixel, 5x6 -> 3x13",
          OperatorKindResize2D,
          h2,
          p2,
          {1, 6, 5, 6},
          {},
          Resize(ResizeKindBilinear, 0, 1, 3, 13),
          false,
          4},
         resize},
        // N 1, S 25, C 16 in 4 groups; 2 groups (a vector path); C 6 with a
        // padding block; a 1-D map.
        {{"shuffle (1, 16, 5, 5), 4 groups", OperatorKindShuffleChannel, h2, p2, {1, 16, 5, 5}, {}, Shuffle(4), true},
         shuffle},
        {{"shuffle (2, 8, 3, 5), 2 groups", OperatorKindShuffleChannel, h2, p2, {2, 8, 3, 5}, {}, Shuffle(2), true},
         shuffle},
        {{"shuffle (1, 6, 4, 3), 3 groups", OperatorKindShuffleChannel, h2, p2, {1, 6, 4, 3}, {}, Shuffle(3), true},
         shuffle},
        {{"shuffle (2, 15, 7), 5 groups", OperatorKindShuffleChannel, h1, p1, {2, 15, 7}, {}, Shuffle(5), true},
         shuffle},
    };
}

// Every table row runs once with 1 thread and once with 4.
void RunTable(EStorageDataKind kind) {
    for (const int threads : {1, 4}) {
        // The thread limit is raised only when it is below the count, and is never lowered back.
        if (KvParallel::GetMaxParallelThreadCount() < threads) KvParallel::SetMaxParallelThreadCount(threads);
        // Each check returns an AssertionResult, so its message lands under this row's trace.
        for (const TableRow& t : Table()) {
            // The trace names the row and the thread count, because the same row runs twice.
            SCOPED_TRACE(t.row.name + ", threads " + std::to_string(threads));
            EXPECT_TRUE(t.check(t.row, kind, threads));
        }
    }
}

// Fp32 data in blocks of 4.
TEST(ArmBlockedPoolKernels, Fp32MatchesTheReference) {
    RunTable(kF32);
}

TEST(ArmBlockedPoolKernels, Fp16MatchesTheReference) {
    // The fp16 table is skipped on a processor without half arithmetic, even though the cases
    // force the feature bits.
    KV_SKIP_WITHOUT_FP16();
    RunTable(kF16);
}

// Average pooling that counts the padding, with dilation 2: the reference
// kernels refuse that combination, so the kernel is checked against a naive
// loop instead (the sum of the taps that land in the map over all 3 x 3 taps,
// as ONNX's AveragePool with count_include_pad defines it). The windows stay
// inside the padded map, so every output divides by 9.
TEST(ArmBlockedPoolKernels, CountingThePaddingWithDilationMatchesANaiveLoop) {
    // Windows span d * (k - 1) + 1 = 5 input positions with stride 1.
    constexpr int n = 2, c = 6, h = 9, w = 8, k = 3, d = 2, pad = 1;
    // outH = 9 + 2 - 2 * 2 = 7 and outW = 8 + 2 - 4 = 6.
    constexpr int outH = h + 2 * pad - d * (k - 1), outW = w + 2 * pad - d * (k - 1);
    // Exact and taps keep their defaults here; the tolerance below is scaled by hand.
    const Row row{"average 3x3 dilation 2, counting the padding",
                  OperatorKindPooling2D,
                  TensorLayoutKindNCHWcB,
                  TensorLayoutKindNCHW,
                  {n, c, h, w},
                  {},
                  Pool2D(PoolingKindAvg, Filter(k, 1, pad, pad, false, d), Filter(k, 1, pad, pad, false, d), true)};
    // Only the plain twin is read by the naive loop; the blocked twin feeds the kernel.
    const BlockedTwin x = MakeBlockedTwin(row.shape, kF32, 7);
    std::vector<float> want(size_t(n) * c * outH * outW);
    // The plain input is [n * c] planes of h rows by w columns.
    const float* in = x.plain.DataAs<const float>();
    // Batches and channels are folded into one plane index, because pooling never mixes planes.
    for (int i = 0; i < n * c; ++i) {
        for (int oy = 0; oy < outH; ++oy) {
            for (int ox = 0; ox < outW; ++ox) {
                double sum = 0.0;
                for (int ky = 0; ky < k; ++ky) {
                    for (int kx = 0; kx < k; ++kx) {
                        // For example, oy = 0 and ky = 0 give y = -1, a padding tap that adds
                        // nothing to the sum.
                        const int y = oy - pad + ky * d, xx = ox - pad + kx * d;
                        if (y >= 0 && y < h && xx >= 0 && xx < w) sum += in[(size_t(i) * h + y) * w + xx];
                    }
                }
                // The divisor is k * k = 9 for every output, border ones included, as the
                // counting-padding rule requires.
                want[(size_t(i) * outH + oy) * outW + ox] = float(sum / (k * k));
            }
        }
    }
    // The same expected values serve both thread counts.
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        // As in RunTable, the thread limit only grows.
        if (KvParallel::GetMaxParallelThreadCount() < threads) KvParallel::SetMaxParallelThreadCount(threads);
        // The output shape is given explicitly as {2, 6, 7, 6}, since no reference run provides
        // it.
        const ArmKernelCase::Outcome arm =
            CaseOf(row, row.blockedLayout, x.blocked, true, kF32, threads, {n, c, outH, outW})
                .Run<ArmNCScB::KerPooling2D<float>>();
        // A failed run stops the test before the output is read.
        ASSERT_TRUE(arm.status.IsOk()) << arm.status.FullDesc();
        EXPECT_EQ(arm.path, kPrimitive);
        EXPECT_TRUE(::kova::test::ZeroPaddingLanesHold(arm.outputs[0]));
        const CPUTensor got = Unblocked(arm.outputs[0]);
        // The element count guards the flat comparison below.
        ASSERT_EQ(got.ElementCount(), int64_t(want.size()));
        ::kova::test::CompareContext context;
        context.shape = {n, c, outH, outW};
        context.kind = kF32;
        // The tolerance is fp32's scaled by 4 * 9 = 36, as the table does for 9 taps.
        EXPECT_TRUE(::kova::test::ValuesMatch(::kova::test::WidenedValues(got),
                                              std::vector<double>(want.begin(), want.end()),
                                              ::kova::test::ToleranceFor(kF32).Scaled(4 * k * k), context));
    }
}

// ---- the kernels' own checks, driven by hand ----------------------------------------------

// The kernels' protected state.
template<typename K>
class Exposed : public K {
public:
    // Paddings are returned in the order top, bottom, left, right, read from the kernel's
    // protected fields.
    ArmPads Pads2D() const { return {this->mPaddingT, this->mPaddingB, this->mPaddingL, this->mPaddingR}; }
    // Reports whether the kernel's activation still holds a created weight tensor.
    bool HoldsSlope() const { return this->mActivation.GetWeight().IsCreated(); }
};

using BlockedRun = PlacedKernelRun;

// Each row builds a run by hand and expects Compile to accept or refuse it; most rows change one
// thing from a configuration the kernels take.
TEST(ArmBlockedPoolKernels, CompileRefusesWhatThePrimitivesCannotTake) {
    const int h2 = TensorLayoutKindNCHWcB;
    // 6 channels in blocks of 4 give a blocked [1, 2, 4, 4, 4]; in blocks of 8 (fp16) they give
    // [1, 1, 4, 4, 8].
    const CPUTensor x6 = MakeBlockedTwin({1, 6, 4, 4}, kF32, 1).blocked;
    const CPUTensor x6h = MakeBlockedTwin({1, 6, 4, 4}, kF16, 1).blocked;
    // 2x2 stride 2 pools the 4x4 maps to 2x2.
    auto maxPool = Pool2D(PoolingKindMax, Filter(2, 2, 0, 0), Filter(2, 2, 0, 0));
    const CompileRow rows[] = {
        {"global pooling into fewer channels",
         [&] {
             BlockedRun b(OperatorKindGlobalPooling, h2, kF32);
             GlobalPool(PoolingKindAvg)(b.run.Op());
             b.run.AddInput(x6, {1, 6, 4, 4}, h2, 4);
             // The output declares 5 channels against the input's 6.
             b.run.AddOutput({1, 5, 1, 1}, kF32, h2, 4);
             return CompileWith<ArmNCScB::KerGlobalPooling<float>>(b.run);
         },
         false},
        {"global pooling, same channels (the row above, mended)",
         [&] {
             BlockedRun b(OperatorKindGlobalPooling, h2, kF32);
             GlobalPool(PoolingKindAvg)(b.run.Op());
             b.run.AddInput(x6, {1, 6, 4, 4}, h2, 4);
             // Only the output's channel count differs from the row above.
             b.run.AddOutput({1, 6, 1, 1}, kF32, h2, 4);
             return CompileWith<ArmNCScB::KerGlobalPooling<float>>(b.run);
         },
         true},
        {"fp32 pooling in blocks of 8",
         [&] {
             BlockedRun b(OperatorKindPooling2D, h2, kF32);
             maxPool(b.run.Op());
             // Six fp32 channels packed into one block of 8 lanes.
             b.run.AddInput(RandomTensor({1, 1, 4, 4, 8}, kF32, 2), {1, 6, 4, 4}, h2, 8);
             b.run.AddOutput({1, 6, 2, 2}, kF32, h2, 8);
             return CompileWith<ArmNCScB::KerPooling2D<float>>(b.run);
         },
         false},
        {"fp16 pooling in blocks of 4",
         [&] {
             BlockedRun b(OperatorKindPooling2D, h2, kF16);
             maxPool(b.run.Op());
             // Six fp16 channels in two blocks of 4.
             b.run.AddInput(RandomTensor({1, 2, 4, 4, 4}, kF16, 3), {1, 6, 4, 4}, h2, 4);
             b.run.AddOutput({1, 6, 2, 2}, kF16, h2, 4);
             return CompileWith<ArmNCScB::KerPooling2D<KvFloat::Float16>>(b.run, kNeonFp16);
         },
         false},
        {"pooling from a plain NCHW input",
         [&] {
             BlockedRun b(OperatorKindPooling2D, h2, kF32);
             maxPool(b.run.Op());
             // Both the operator's input layout and the operand are plain NCHW, with a block width
             // of 0.
             b.run.Op().inLayouts = {DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, kF32)};
             b.run.AddInput(RandomTensor({1, 6, 4, 4}, kF32, 4), {1, 6, 4, 4}, TensorLayoutKindNCHW, 0);
             b.run.AddOutput({1, 6, 2, 2}, kF32, h2, 4);
             return CompileWith<ArmNCScB::KerPooling2D<float>>(b.run);
         },
         false},
        {"fp16 pooling without half-precision arithmetic",
         [&] {
             BlockedRun b(OperatorKindPooling2D, h2, kF16);
             maxPool(b.run.Op());
             b.run.AddInput(x6h, {1, 6, 4, 4}, h2, 8);
             b.run.AddOutput({1, 6, 2, 2}, kF16, h2, 8);
             // Only the NEON bit is forced, so half arithmetic is reported missing.
             return CompileWith<ArmNCScB::KerPooling2D<KvFloat::Float16>>(b.run, uarm::CPUFeatureNeon);
         },
         false},
        {"fp16 global pooling without half-precision arithmetic",
         [&] {
             BlockedRun b(OperatorKindGlobalPooling, h2, kF16);
             GlobalPool(PoolingKindMax)(b.run.Op());
             b.run.AddInput(x6h, {1, 6, 4, 4}, h2, 8);
             b.run.AddOutput({1, 6, 1, 1}, kF16, h2, 8);
             return CompileWith<ArmNCScB::KerGlobalPooling<KvFloat::Float16>>(b.run, uarm::CPUFeatureNeon);
         },
         false},
        {"pooling with 3 PReLU slopes over 6 channels",
         [&] {
             BlockedRun b(OperatorKindPooling2D, h2, kF32);
             Pool2D(PoolingKindMax, Filter(2, 2, 0, 0), Filter(2, 2, 0, 0), false,
                    Act(ActivationKindPReLU))(b.run.Op());
             b.run.AddInput(x6, {1, 6, 4, 4}, h2, 4);
             // Three slopes against six channels.
             b.run.AddWeight(RandomTensor({3}, kF32, 5));
             b.run.AddOutput({1, 6, 2, 2}, kF32, h2, 4);
             return CompileWith<ArmNCScB::KerPooling2D<float>>(b.run);
         },
         false},
        {"global pooling with 3 PReLU slopes over 6 channels",
         [&] {
             BlockedRun b(OperatorKindGlobalPooling, h2, kF32);
             GlobalPool(PoolingKindAvg, Act(ActivationKindPReLU))(b.run.Op());
             b.run.AddInput(x6, {1, 6, 4, 4}, h2, 4);
             b.run.AddWeight(RandomTensor({3}, kF32, 5));
             b.run.AddOutput({1, 6, 1, 1}, kF32, h2, 4);
             return CompileWith<ArmNCScB::KerGlobalPooling<float>>(b.run);
         },
         false},
        {"pooling with SAME and an output the rule does not give",
         [&] {
             BlockedRun b(OperatorKindPooling2D, h2, kF32);
             // SAME with 3 taps and stride 2 on 7 gives 4, so the 3x3 output below does not match
             // the rule.
             Pool2D(PoolingKindMax, Filter(3, 2, 0, 0, true), Filter(3, 2, 0, 0, true))(b.run.Op());
             b.run.AddInput(MakeBlockedTwin({1, 4, 7, 7}, kF32, 6).blocked, {1, 4, 7, 7}, h2, 4);
             b.run.AddOutput({1, 4, 3, 3}, kF32, h2, 4);
             return CompileWith<ArmNCScB::KerPooling2D<float>>(b.run);
         },
         false},
        {"shuffle in groups that do not divide the channels",
         [&] {
             BlockedRun b(OperatorKindShuffleChannel, h2, kF32);
             // 6 channels do not split into 4 groups.
             Shuffle(4)(b.run.Op());
             b.run.AddInput(x6, {1, 6, 4, 4}, h2, 4);
             b.run.AddOutput({1, 6, 4, 4}, kF32, h2, 4);
             return CompileWith<ArmNCScB::KerShuffleCh<float>>(b.run);
         },
         false},
        {"fp32 shuffle in blocks of 8",
         [&] {
             BlockedRun b(OperatorKindShuffleChannel, h2, kF32);
             Shuffle(2)(b.run.Op());
             // A shuffle with fp32 data in blocks of 8.
             b.run.AddInput(RandomTensor({1, 1, 4, 4, 8}, kF32, 8), {1, 6, 4, 4}, h2, 8);
             b.run.AddOutput({1, 6, 4, 4}, kF32, h2, 8);
             return CompileWith<ArmNCScB::KerShuffleCh<float>>(b.run);
         },
         false},
        {"fp32 resize in blocks of 8",
         [&] {
             BlockedRun b(OperatorKindResize2D, h2, kF32);
             Resize(ResizeKindNearest, 0, 0, 8, 8)(b.run.Op());
             // A resize with fp32 data in blocks of 8.
             b.run.AddInput(RandomTensor({1, 1, 4, 4, 8}, kF32, 9), {1, 6, 4, 4}, h2, 8);
             b.run.AddOutput({1, 6, 8, 8}, kF32, h2, 8);
             return CompileWith<ArmNCScB::KerResize2D<float>>(b.run);
         },
         false},
        {"resize of an unknown kind",
         [&] {
             BlockedRun b(OperatorKindResize2D, h2, kF32);
             // ResizeKindCount is used as a kind outside the valid ones.
             Resize(ResizeKindCount, 0, 0, 8, 8)(b.run.Op());
             b.run.AddInput(x6, {1, 6, 4, 4}, h2, 4);
             b.run.AddOutput({1, 6, 8, 8}, kF32, h2, 4);
             return CompileWith<ArmNCScB::KerResize2D<float>>(b.run);
         },
         false},
    };
    // Each row compiles exactly once, and the trace names the row on a mismatch.
    for (const CompileRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.compile(), row.expected);
    }
}

TEST(ArmBlockedPoolKernels, CompileKeepsSamePaddingsAndDropsTheSlope) {
    const int h2 = TensorLayoutKindNCHWcB;
    {
        // The total padding is (4 - 1) * 2 + 3 - 7 = 2 on each axis, split 1 before and 1 after.
        SCOPED_TRACE("SAME 7x7, 3x3 stride 2 -> 4x4: paddings 1, 1, 1, 1");
        BlockedRun b(OperatorKindPooling2D, h2, kF32);
        Pool2D(PoolingKindMax, Filter(3, 2, 0, 0, true), Filter(3, 2, 0, 0, true))(b.run.Op());
        b.run.AddInput(MakeBlockedTwin({1, 4, 7, 7}, kF32, 1).blocked, {1, 4, 7, 7}, h2, 4);
        b.run.AddOutput({1, 4, 4, 4}, kF32, h2, 4);
        // Compiling the Exposed subclass lets the test read the kernel's protected paddings
        // afterwards.
        ASSERT_TRUE(b.run.Compile<Exposed<ArmNCScB::KerPooling2D<float>>>());
        const ArmPads pads = b.run.KernelAs<Exposed<ArmNCScB::KerPooling2D<float>>>().Pads2D();
        EXPECT_EQ(pads.top, 1);
        EXPECT_EQ(pads.bottom, 1);
        EXPECT_EQ(pads.left, 1);
        EXPECT_EQ(pads.right, 1);
    }
    {
        SCOPED_TRACE("the pooling kernel drops its PReLU slope once the primitive holds it");
        BlockedRun b(OperatorKindPooling2D, h2, kF32);
        // Six slopes match the six channels, so Compile takes them.
        Pool2D(PoolingKindAvg, Filter(2, 2, 0, 0), Filter(2, 2, 0, 0), false, Act(ActivationKindPReLU))(b.run.Op());
        b.run.AddInput(MakeBlockedTwin({1, 6, 4, 4}, kF32, 2).blocked, {1, 6, 4, 4}, h2, 4);
        b.run.AddWeight(RandomTensor({6}, kF32, 3));
        b.run.AddOutput({1, 6, 2, 2}, kF32, h2, 4);
        ASSERT_TRUE(b.run.Compile<Exposed<ArmNCScB::KerPooling2D<float>>>());
        // After Compile the kernel itself no longer holds the slope tensor.
        EXPECT_FALSE(b.run.KernelAs<Exposed<ArmNCScB::KerPooling2D<float>>>().HoldsSlope());
    }
}

// The channels of a logical [N, C] tensor have no spatial axis to be
// shuffled over: a ShuffleChannel of rank 2 is refused when the model
// compiles, one of rank 3 (a width of 3) compiles.
TEST(ArmBlockedPoolKernels, ShuffleOfARankTwoTensorFailsToCompile) {
    // The blocked [2, 2, 4] is logical [2, 8], and [2, 2, 3, 4] is logical [2, 8, 3].
    for (const bool rank2 : {true, false}) {
        SCOPED_TRACE(rank2 ? "rank 2" : "rank 3");
        ::kova::test::OpTester t;
        // Auto layouts are off and the requirements are emptied, so the blocked placement set
        // below is the one compiled.
        t.Options().enableAutoLayouts = false;
        t.Requirements() = DnnLayoutRequirements();
        const int layout = TensorLayoutKindNCScB;
        const CPUTensor x = rank2 ? RandomTensor({2, 2, 4}, kF32, 10) : RandomTensor({2, 2, 3, 4}, kF32, 10);
        const int in = t.AddBlockedInput("x", x, layout);
        const int out = t.AddOutput("y", kF32, rank2 ? std::vector<int>{2, 8} : std::vector<int>{2, 8, 3});
        DnnOperator& op = t.SetOperator(OperatorKindShuffleChannel, "shuffle", {in}, {out}, {}, layout);
        Shuffle(2)(op);
        const DnnPhyscLayout placement(layout, DeviceKindCPU, kF32);
        op.inLayouts = {placement};
        op.outLayouts = {placement};
        // Only the blocked shuffle kernel is registered, so the compile's result depends on it.
        t.RegisterKernel<ArmNCScB::KerShuffleCh<float>>(layout, kF32);
        // Only the rank-3 case may compile.
        EXPECT_EQ(t.Compile().IsOk(), !rank2);
    }
}

// A compiled SAME pooling fed other input sizes: each run recomputes its
// paddings (9x9 -> 5x5: total 2 x 4 + 2 + 1 - 9 = 2, so 1 and 1 again; 6x6
// -> 3x3: total 1, so 0 and 1) and matches the channel-first reference;
// the compiled paddings stay.
TEST(ArmBlockedPoolKernels, SamePaddingFollowsEachRun) {
    using Arm = Exposed<ArmNCScB::KerPooling2D<float>>;
    // The same SAME average parameters drive both testers.
    const auto params = Pool2D(PoolingKindAvg, Filter(3, 2, 0, 0, true), Filter(3, 2, 0, 0, true));
    ::kova::test::OpTester arm, ref;
    // Both testers are built the same way; they differ in layout, input form and registered
    // kernel.
    for (const bool blocked : {true, false}) {
        ::kova::test::OpTester& t = blocked ? arm : ref;
        const int layout = blocked ? TensorLayoutKindNCHWcB : TensorLayoutKindNCHW;
        t.Options().enableAutoLayouts = false;
        t.Requirements() = DnnLayoutRequirements();
        // One twin with seed 40 gives both testers the same compile-time input.
        const BlockedTwin x = MakeBlockedTwin({1, 6, 7, 7}, kF32, 40);
        const int in = blocked ? t.AddBlockedInput("x", x.blocked, layout) : t.AddInput("x", x.plain);
        // For a 7x7 input the declared output is 4x4.
        const int out = t.AddOutput("y", kF32, {1, 6, 4, 4});
        DnnOperator& op = t.SetOperator(OperatorKindPooling2D, "pool", {in}, {out}, {}, layout);
        params(op);
        const DnnPhyscLayout placement(layout, DeviceKindCPU, kF32);
        op.inLayouts = {placement};
        op.outLayouts = {placement};
        if (blocked) {
            t.RegisterKernel<Arm>(layout, kF32);
        } else {
            t.RegisterKernel<CpuRefNCS::KerPooling2D<float>>(layout, kF32);
        }
    }
    // The run after 6 goes back to 7, so a size seen at compile time is checked again after other
    // sizes.
    for (const int size : {7, 9, 6, 7}) {
        SCOPED_TRACE("size " + std::to_string(size));
        // Both testers get the same values for each size.
        const BlockedTwin x = MakeBlockedTwin({1, 6, size, size}, kF32, 41 + size);
        arm.Input(0) = x.blocked;
        ref.Input(0) = x.plain;
        ASSERT_TRUE(arm.Run().IsOk());
        ASSERT_TRUE(ref.Run().IsOk());
        const CPUTensor got = Unblocked(arm.Output(0));
        const CPUTensor want = ref.Output(0);
        // The height follows (size + 1) / 2: 5 for 9 and 3 for 6.
        ASSERT_EQ(got.Shape()[2], (size + 1) / 2);
        // The tolerance is 4 * 9 = 36 times fp32's, for 3x3 windows.
        EXPECT_TRUE(::kova::test::TensorsMatch(got, want, ::kova::test::ToleranceFor(kF32).Scaled(36)));
        // Kernel 0 of the compilation is the Exposed kernel registered above, so the cast gives
        // access to its paddings.
        const ArmPads pads = dynamic_cast<const Arm&>(*arm.Compilation().Kernel(0)).Pads2D();
        // The sum stays at the compiled 1 + 1 + 1 + 1, even after the 6x6 run, whose per-run
        // paddings are 0 and 1 on each axis.
        EXPECT_EQ(pads.top + pads.bottom + pads.left + pads.right, 4);
    }
}

// Runs the kernels refuse return false without a log and without the
// reference kernel; Resize2D takes its flags from the parameters, not from a
// size input.
TEST(ArmBlockedPoolKernels, ExecuteSteps) {
    const int h2 = TensorLayoutKindNCHWcB;
    {
        SCOPED_TRACE("Pooling1D given 5-D tensors");
        // The kernel compiles for a 4-D blocked [1, 1, 6, 4], then is fed a 5-D one.
        BlockedRun b(OperatorKindPooling1D, TensorLayoutKindNCWcB, kF32);
        Pool1D(PoolingKindMax, Filter(3, 1, 1, 1))(b.run.Op());
        const int x = b.run.AddInput(MakeBlockedTwin({1, 4, 6}, kF32, 50).blocked, {1, 4, 6}, TensorLayoutKindNCWcB, 4);
        b.run.AddOutput({1, 4, 6}, kF32, TensorLayoutKindNCWcB, 4);
        ASSERT_TRUE(b.run.Compile<ArmNCScB::KerPooling1D<float>>());
        // Execute needs a temporary allocator in the workspace.
        b.run.Workspace().SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(1));
        ASSERT_TRUE(b.run.Execute());
        // MakeBlockedTwin({1, 4, 6, 1}) gives a blocked [1, 1, 6, 1, 4].
        b.run.SetInput(x, MakeBlockedTwin({1, 4, 6, 1}, kF32, 51).blocked);
        // A probe with feature bits 0 keeps the processor's bits while recording the path of the
        // next run.
        ArmKernelProbe probe;
        EXPECT_FALSE(b.run.Execute());
        // The refused run must not have gone to the reference kernel.
        EXPECT_NE(probe.LastPathOf(0), ArmKernelPathReference);
    }
    {
        SCOPED_TRACE("ShuffleChannel given other channels than compiled");
        BlockedRun b(OperatorKindShuffleChannel, h2, kF32);
        Shuffle(2)(b.run.Op());
        // The kernel compiles for 8 channels in 2 groups, and is then fed 6 channels.
        const int x = b.run.AddInput(MakeBlockedTwin({1, 8, 2, 2}, kF32, 52).blocked, {1, 8, 2, 2}, h2, 4);
        b.run.AddOutput({1, 8, 2, 2}, kF32, h2, 4);
        ASSERT_TRUE(b.run.Compile<ArmNCScB::KerShuffleCh<float>>());
        b.run.Workspace().SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(1));
        ASSERT_TRUE(b.run.Execute());
        b.run.SetInput(x, MakeBlockedTwin({1, 6, 2, 2}, kF32, 53).blocked);
        EXPECT_FALSE(b.run.Execute());
    }
    {
        // The size input says 9 x 9; the output operand says 4 x 6, and the
        // kernel resamples to it with the parameters' half-pixel flag.
        SCOPED_TRACE("Resize2D with a size input");
        // Five channels in blocks of 4 give a blocked [1, 2, 3, 4, 4].
        const CPUTensor img = MakeBlockedTwin({1, 5, 3, 4}, kF32, 54).blocked;
        // The size input asks for 9x9, which differs from the 4x6 output operand.
        const CPUTensor sizes = ::kova::test::MakeTensorOf<int64_t>({4}, StorageDataKindInt64, {1, 5, 9, 9});
        std::vector<float> outputs[2];
        for (int k = 0; k < 2; ++k) {
            BlockedRun b(OperatorKindResize2D, h2, kF32);
            // The output height and width parameters are -1; the align flag is 0 and the
            // half-pixel flag is 1.
            b.run.Op().params.Resize2DParams = {ResizeKindBilinear, -1, -1, 0, 1, -1.f, -1.f};
            b.run.AddInput(img, {1, 5, 3, 4}, h2, 4);
            // Only the first run gets the size input, shape mode 1 and a default layout for that
            // second operand.
            if (k == 0) {
                b.run.Op().shapeCalcMode = 1;
                b.run.AddInput(sizes);
                b.run.Op().inLayouts.push_back(DnnPhyscLayout());
            }
            // Both runs write a 4x6 output.
            const int out = b.run.AddOutput({1, 5, 4, 6}, kF32, h2, 4);
            ASSERT_TRUE(b.run.Compile<ArmNCScB::KerResize2D<float>>());
            b.run.Workspace().SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(1));
            ASSERT_TRUE(b.run.Execute());
            outputs[k] = ::kova::test::ValuesOf<float>(b.run.Tensor(out));
        }
        // Equal values show that the size input changed neither the output size nor the sampling.
        EXPECT_EQ(outputs[0], outputs[1]);
    }
}

} // namespace arm_blocked_pool_kernel_test
} // namespace test
} // namespace dnn
} // namespace kova
