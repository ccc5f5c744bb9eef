// The general ARM kernels (arg-max, binary, concat, permute, unary, where,
// channel-blocked binary): their fallback policy, seen through the path
// probe on the same random data as the reference kernel they derive from,
// and the edge cases of each kernel's checks.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ArmKernelTester.h"
#include "DNN/Device/CPU/ARM/Kernels/General/KerArgMaxMin.h"
#include "DNN/Device/CPU/ARM/Kernels/General/KerBinary.h"
#include "DNN/Device/CPU/ARM/Kernels/General/KerConcat.h"
#include "DNN/Device/CPU/ARM/Kernels/General/KerPermute.h"
#include "DNN/Device/CPU/ARM/Kernels/General/KerUnary.h"
#include "DNN/Device/CPU/ARM/Kernels/General/KerWhere.h"
#include "DNN/Device/CPU/ARM/Kernels/General/NCScB/KerBinary.h"
#include "DNN/Reference/Kernels/RefKernelRun.h"
#include "PP/ArmPP/ArmPPTester.h"

namespace kova {
namespace dnn {
namespace test {
namespace arm_general_kernel_test {

using ::kova::test::ArmKernelCase;
using ::kova::test::MakeTensorOf;
using ::kova::test::RandomTensor;

// Short names for the storage kinds used by the case tables below.
constexpr EStorageDataKind kF32 = StorageDataKindFloat32;
constexpr EStorageDataKind kF16 = StorageDataKindFloat16;
constexpr EStorageDataKind kU8 = StorageDataKindUInt8;
constexpr EStorageDataKind kS8 = StorageDataKindInt8;
constexpr EStorageDataKind kS32 = StorageDataKindInt32;
constexpr EStorageDataKind kS64 = StorageDataKindInt64;
// Feature mask with both the NEON and FP16 bits; the fp16 rows pass it to Features, and the probe
// test checks that it is forced only while a probe holding it lives.
constexpr uint32_t kNeonFp16 = uarm::CPUFeatureNeon | uarm::CPUFeatureFP16;

// Each helper returns a closure that the case later applies to its operator, so a table row can be
// built before any operator exists; here only the fourth field, the axis, varies, and the first
// three stay at 1, 1, 0 for every row.
std::function<void(DnnOperator&)> ArgMax(int axis) {
    return [axis](DnnOperator& op) { op.params.ArgMaxMinParams = {1, 1, 0, axis}; };
}
// Captures the kind by value, so the closure stays valid after the helper returns.
std::function<void(DnnOperator&)> BinaryOf(int kind) {
    return [kind](DnnOperator& op) { op.params.BinaryParams.binaryKind = kind; };
}
std::function<void(DnnOperator&)> ConcatOn(int axis) {
    return [axis](DnnOperator& op) { op.params.ConcatParams.axis = axis; };
}
// The order is captured as a copy, so data() still points at live storage when the closure runs
// after PermuteBy has returned; an empty order passes a count of 0, which the permute rows use as
// "no order given".
std::function<void(DnnOperator&)> PermuteBy(std::vector<int> order) {
    return [order](DnnOperator& op) { op.params.PermuteParams.orders.Set(static_cast<int>(order.size()), order.data()); };
}
std::function<void(DnnOperator&)> UnaryOf(int kind) {
    return [kind](DnnOperator& op) { op.params.UnaryParams.unaryKind = kind; };
}

// A blocked fp32 tensor [N, Cb, H, W, 4] of `channels` real channels with
// zero padding lanes, as a conversion into blocks leaves it.
CPUTensor BlockedF32(int n, int channels, int h, int w, uint32_t seed, float lo = -2.f, float hi = 2.f) {
    // Rounds up to whole blocks of four; for example 6 channels give (6 + 3) / 4 = 2 blocks, which
    // is 8 lanes, and the last 2 of them are padding.
    const int blocks = (channels + 3) / 4;
    // Fills every lane, padding included, with random values; the loop below zeroes the padding
    // lanes again.
    CPUTensor t = RandomTensor({n, blocks, h, w, 4}, kF32, seed, lo, hi);
    // Records the real channel count on the tensor before the loop asks IsPaddingLane about it.
    PackingInfo packing;
    packing.channels = channels;
    t.SetPacking(packing);
    float* v = t.DataAs<float>();
    // Walks the flat index over all lanes; with 6 channels, lanes 2 and 3 of the second block are
    // zeroed at every n, h, w.
    for (int64_t i = 0; i < t.ElementCount(); ++i) {
        if (::kova::test::IsPaddingLane(t, i)) v[i] = 0.f;
    }
    return t;
}

// One row of the policy table: a case, the kernel it runs and the path that
// kernel's fallback policy must take for it.
struct PolicyRow {
    // Label given to SCOPED_TRACE, so a failure names its row.
    std::string name;
    // Inputs, weights, output kind, params, thread count and CPU features of the run.
    ArmKernelCase c;
    ::testing::AssertionResult (*check)(const ArmKernelCase&, EArmKernelPath);
    // Path the kernel's policy must take; it is passed to check together with the case.
    EArmKernelPath path;
    // Rows that set this are skipped on processors without FP16 arithmetic.
    bool needsFp16 = false;
};

// Wraps MatchesReference<K> in a plain function, so rows for different kernels can share one
// function-pointer field.
template<typename K>
::testing::AssertionResult Check(const ArmKernelCase& c, EArmKernelPath path) {
    return c.MatchesReference<K>(path);
}

// Short names for the three expected paths used in the table.
constexpr EArmKernelPath kPrimitive = ArmKernelPathPrimitive;
constexpr EArmKernelPath kReference = ArmKernelPathReference;
constexpr EArmKernelPath kRefused = ArmKernelPathRefused;

std::vector<PolicyRow> PolicyRows() {
    std::vector<PolicyRow> rows;
    // The generic `check` lets each &Check<K> convert into the row's pointer field; fp16 defaults
    // to false, so only the fp16 rows need to pass it.
    auto add = [&rows](std::string name, ArmKernelCase c, auto check, EArmKernelPath path, bool fp16 = false) {
        rows.push_back(PolicyRow{std::move(name), std::move(c), check, path, fp16});
    };
    // A seeded random tensor shared by several rows; a fixed seed makes the data the same on every
    // run.
    const CPUTensor f234 = RandomTensor({2, 3, 4}, kF32, 1);

    // ArgMaxMin: floats on NEON, other kinds on the reference kernel.
    add("argmax fp32 axis 1", ArmKernelCase(OperatorKindArgMaxMin).Input(f234).Output(kS64).Params(ArgMax(1)),
        &Check<ArmB::KerArgMaxMin>, kPrimitive);
    // Axis -1 of a rank 3 input counts from the back, so it reduces over the 9-long last axis.
    add("argmax fp16 axis -1",
        ArmKernelCase(OperatorKindArgMaxMin).Input(RandomTensor({3, 2, 9}, kF16, 2)).Output(kS64).Params(ArgMax(-1)),
        &Check<ArmB::KerArgMaxMin>, kPrimitive);
    // Integer input is outside the NEON floats, so the policy must hand this row to the reference
    // kernel.
    add("argmax s64 input",
        ArmKernelCase(OperatorKindArgMaxMin).Input(RandomTensor({4, 5}, kS64, 3, -50, 50)).Output(kS64).Params(ArgMax(0)),
        &Check<ArmB::KerArgMaxMin>, kReference);

    // Binary: what the primitive computes on NEON, the rest on the reference kernel.
    add("binary fp32 add [2,1,4] x [3,1]",
        ArmKernelCase(OperatorKindBinary)
            .Input(RandomTensor({2, 1, 4}, kF32, 4))
            .Input(RandomTensor({3, 1}, kF32, 5))
            .Output(kF32)
            .Params(BinaryOf(BinaryKindAdd)),
        &Check<ArmB::KerBinary>, kPrimitive);
    // The constant divisor is drawn from [0.5, 2], which keeps it away from zero so the quotients
    // stay finite and comparable with the reference.
    add("binary fp32 div by a constant, two threads",
        ArmKernelCase(OperatorKindBinary)
            .Input(RandomTensor({2, 64, 9}, kF32, 6))
            .Weight(RandomTensor({9}, kF32, 7, 0.5f, 2.f))
            .Output(kF32)
            .Params(BinaryOf(BinaryKindDiv))
            .Threads(2),
        &Check<ArmB::KerBinary>, kPrimitive);
    // Comparisons write a u8 output rather than the input's kind.
    add("binary fp32 greater",
        ArmKernelCase(OperatorKindBinary).Input(f234).Input(RandomTensor({4}, kF32, 8)).Output(kU8).Params(
            BinaryOf(BinaryKindGreater)),
        &Check<ArmB::KerBinary>, kPrimitive);
    // Unlike s32 below, s64 comparisons stay on the primitive path.
    add("binary s64 less",
        ArmKernelCase(OperatorKindBinary)
            .Input(RandomTensor({3, 5}, kS64, 9, -9, 9))
            .Input(RandomTensor({3, 1}, kS64, 10, -9, 9))
            .Output(kU8)
            .Params(BinaryOf(BinaryKindLess)),
        &Check<ArmB::KerBinary>, kPrimitive);
    add("binary u8 xor",
        ArmKernelCase(OperatorKindBinary)
            .Input(RandomTensor({5, 7}, kU8, 11, 0, 255))
            .Input(RandomTensor({7}, kU8, 12, 0, 255))
            .Output(kU8)
            .Params(BinaryOf(BinaryKindXor)),
        &Check<ArmB::KerBinary>, kPrimitive);
    // Same comparison family as the s64 row but on s32 input, so only the kind decides the
    // reference path.
    add("binary s32 equal (comparisons serve s64, fp16, fp32 only)",
        ArmKernelCase(OperatorKindBinary)
            .Input(RandomTensor({4, 3}, kS32, 13, -3, 3))
            .Input(RandomTensor({4, 3}, kS32, 14, -3, 3))
            .Output(kU8)
            .Params(BinaryOf(BinaryKindEqual)),
        &Check<ArmB::KerBinary>, kReference);
    add("binary s32 add",
        ArmKernelCase(OperatorKindBinary)
            .Input(RandomTensor({4, 3}, kS32, 15, -99, 99))
            .Input(RandomTensor({3}, kS32, 16, -99, 99))
            .Output(kS32)
            .Params(BinaryOf(BinaryKindAdd)),
        &Check<ArmB::KerBinary>, kPrimitive);
    // Both the feature mask and the skip flag are set, so this row runs only where FP16 arithmetic
    // is present.
    add("binary fp16 mul",
        ArmKernelCase(OperatorKindBinary)
            .Input(RandomTensor({2, 8}, kF16, 17))
            .Input(RandomTensor({2, 8}, kF16, 18))
            .Output(kF16)
            .Params(BinaryOf(BinaryKindMul))
            .Features(kNeonFp16),
        &Check<ArmB::KerBinary>, kPrimitive, true);
    // An fp16 comparison broadcasts the [8] operand over the rows and writes u8.
    add("binary fp16 equal",
        ArmKernelCase(OperatorKindBinary)
            .Input(RandomTensor({3, 8}, kF16, 44, -2, 2))
            .Input(RandomTensor({8}, kF16, 45, -2, 2))
            .Output(kU8)
            .Params(BinaryOf(BinaryKindEqual))
            .Features(kNeonFp16),
        &Check<ArmB::KerBinary>, kPrimitive, true);

    // Concat: two or three single-slice inputs of at most 8 bytes a slice
    // interleave on NEON; everything else is the reference kernel's.
    const CPUTensor a = RandomTensor({5, 1, 2}, kF32, 19), b = RandomTensor({5, 1, 2}, kF32, 20);
    // [5,1,2] fp32 is 2 floats, or 8 bytes, a slice, which is exactly the primitive's limit; a, b
    // and c3 are shared by the concat rows.
    const CPUTensor c3 = RandomTensor({5, 1, 2}, kF32, 21);
    // Three inputs are within the limit of two or three.
    add("concat three [5,1,2] on axis 1",
        ArmKernelCase(OperatorKindConcat).Input(a).Input(b).Input(c3).Output(kF32).Params(ConcatOn(1)),
        &Check<ArmB::KerConcat>, kPrimitive);
    // One u8 byte a slice; axis -1 of rank 3 concatenates on axis 2.
    add("concat two u8 [3,4,1] on axis -1",
        ArmKernelCase(OperatorKindConcat)
            .Input(RandomTensor({3, 4, 1}, kU8, 22, 0, 255))
            .Input(RandomTensor({3, 4, 1}, kU8, 23, 0, 255))
            .Output(kU8)
            .Params(ConcatOn(-1)),
        &Check<ArmB::KerConcat>, kPrimitive);
    // 3 floats are 12 bytes a slice, over the 8-byte limit, so the reference kernel runs.
    add("concat three [5,1,3] (12 bytes a slice)",
        ArmKernelCase(OperatorKindConcat)
            .Input(RandomTensor({5, 1, 3}, kF32, 24))
            .Input(RandomTensor({5, 1, 3}, kF32, 25))
            .Input(RandomTensor({5, 1, 3}, kF32, 26))
            .Output(kF32)
            .Params(ConcatOn(1)),
        &Check<ArmB::KerConcat>, kReference);
    // A fourth input exceeds the limit of three, even though each slice fits.
    add("concat four [5,1,2]",
        ArmKernelCase(OperatorKindConcat).Input(a).Input(b).Input(c3).Input(a).Output(kF32).Params(ConcatOn(1)),
        &Check<ArmB::KerConcat>, kReference);
    // The inputs differ in extent on the concat axis (1 and 2), which the interleaving path does
    // not take.
    add("concat extents 1 and 2",
        ArmKernelCase(OperatorKindConcat).Input(a).Input(RandomTensor({5, 2, 2}, kF32, 27)).Output(kF32).Params(
            ConcatOn(1)),
        &Check<ArmB::KerConcat>, kReference);

    // Permute: merged copies and transposes on NEON, other orders on the reference kernel.
    add("permute (0,2,3,1) of [1,8,5,6]",
        ArmKernelCase(OperatorKindPermute).Input(RandomTensor({1, 8, 5, 6}, kF32, 28)).Output(kF32).Params(
            PermuteBy({0, 2, 3, 1})),
        &Check<ArmB::KerPermute>, kPrimitive);
    // With no order given, a rank 2 input is permuted as a transpose, which stays on NEON.
    add("permute s8 [6,10] with no order given (a transpose), two threads",
        ArmKernelCase(OperatorKindPermute)
            .Input(RandomTensor({6, 10}, kS8, 29, -100, 100))
            .Output(kS8)
            .Params(PermuteBy({}))
            .Threads(2),
        &Check<ArmB::KerPermute>, kPrimitive);
    // With no order given on rank 3, the innermost axis moves, and that goes to the reference
    // kernel.
    add("permute s8 [3,4,5] with no order given (the innermost axis moves)",
        ArmKernelCase(OperatorKindPermute).Input(RandomTensor({3, 4, 5}, kS8, 46, -100, 100)).Output(kS8).Params(
            PermuteBy({})),
        &Check<ArmB::KerPermute>, kReference);
    // Each adjacent pair is swapped, so no two axes stay neighbours to merge, and six axes remain.
    add("permute of six unmerged axes",
        ArmKernelCase(OperatorKindPermute)
            .Input(RandomTensor({2, 3, 2, 3, 2, 3}, kF32, 30))
            .Output(kF32)
            .Params(PermuteBy({1, 0, 3, 2, 5, 4})),
        &Check<ArmB::KerPermute>, kReference);

    // Unary: no fallback.
    add("unary fp32 exp",
        ArmKernelCase(OperatorKindUnary).Input(RandomTensor({3, 33}, kF32, 31)).Output(kF32).Params(
            UnaryOf(UnaryKindExp)),
        &Check<ArmB::KerUnary>, kPrimitive);
    // Abs on integers also stays on the primitive path.
    add("unary s32 abs",
        ArmKernelCase(OperatorKindUnary).Input(RandomTensor({17}, kS32, 32, -1000, 1000)).Output(kS32).Params(
            UnaryOf(UnaryKindAbs)),
        &Check<ArmB::KerUnary>, kPrimitive);
    // Inputs are drawn from 0 and 1 only, the values Not is fed here.
    add("unary u8 not",
        ArmKernelCase(OperatorKindUnary).Input(RandomTensor({19}, kU8, 33, 0, 1)).Output(kU8).Params(
            UnaryOf(UnaryKindNot)),
        &Check<ArmB::KerUnary>, kPrimitive);
    // Inputs are drawn from [0, 4], so sqrt never sees a negative value.
    add("unary fp16 sqrt with half arithmetic",
        ArmKernelCase(OperatorKindUnary)
            .Input(RandomTensor({2, 21}, kF16, 34, 0.f, 4.f))
            .Output(kF16)
            .Params(UnaryOf(UnaryKindSqrt))
            .Features(kNeonFp16),
        &Check<ArmB::KerUnary>, kPrimitive, true);
    // NEON without the FP16 bit: Unary has no fallback, so the run is refused rather than moved to
    // the reference kernel.
    add("unary fp16 without half arithmetic",
        ArmKernelCase(OperatorKindUnary)
            .Input(RandomTensor({2, 21}, kF16, 35))
            .Output(kF16)
            .Params(UnaryOf(UnaryKindNeg))
            .Features(uarm::CPUFeatureNeon),
        &Check<ArmB::KerUnary>, kRefused);

    // Where: broadcast selection on NEON up to five axes.
    add("where fp32 [2,1,4] ? [3,1] : [2,3,4]",
        ArmKernelCase(OperatorKindWhere)
            .Input(RandomTensor({2, 1, 4}, kU8, 36, 0, 1))
            .Input(RandomTensor({3, 1}, kF32, 37))
            .Input(RandomTensor({2, 3, 4}, kF32, 38))
            .Output(kF32),
        &Check<ArmB::KerWhere>, kPrimitive);
    // Six axes exceed the five that the NEON selection handles.
    add("where of six axes",
        ArmKernelCase(OperatorKindWhere)
            .Input(RandomTensor({2, 1, 2, 1, 2, 3}, kU8, 39, 0, 1))
            .Input(RandomTensor({2, 2, 2, 2, 2, 3}, kS32, 40, -9, 9))
            .Input(RandomTensor({3}, kS32, 41, -9, 9))
            .Output(kS32),
        &Check<ArmB::KerWhere>, kReference);

    // The channel-blocked Binary has no fallback; fp32 runs in blocks of four.
    add("blocked binary fp32 add",
        ArmKernelCase(OperatorKindBinary, TensorLayoutKindNCHWcB)
            .BlockedInput(BlockedF32(1, 6, 2, 3, 42))
            .BlockedInput(BlockedF32(1, 6, 2, 3, 43))
            .Output(kF32)
            .Params(BinaryOf(BinaryKindAdd)),
        &Check<ArmNCScB::KerBinary>, kPrimitive);
    // Rows keep the order in which they were added.
    return rows;
}

// Runs every row and compares the path taken and the output with the reference on the same data.
TEST(ArmGeneralKernels, FallbackPolicyOnTheSameDataAsTheReference) {
    for (const PolicyRow& row : PolicyRows()) {
        SCOPED_TRACE(row.name);
        // Without FP16 hardware the half-arithmetic path cannot run, so those rows are skipped
        // rather than failed.
        if (row.needsFp16 && !::kova::test::ProcessorRunsFP16()) continue;
        // The AssertionResult carries the check's own message, so a mismatch shows more than true
        // or false.
        EXPECT_TRUE(row.check(row.c, row.path));
    }
}

// ---- edge cases of the kernels' own checks, driven by hand -----------------------------

// What a kernel driven by hand answers: Compile false, Execute false, or the
// path its run took.
enum class Outcome { CompileFalse, ExecuteFalse, Primitive, Reference };

// The default arm covers Reference.
const char* OutcomeName(Outcome o) {
    switch (o) {
    case Outcome::CompileFalse: return "Compile false";
    case Outcome::ExecuteFalse: return "Execute false";
    case Outcome::Primitive: return "primitive";
    default: return "reference";
    }
}

// Compiles and runs `run` with kernel K under a probe; a run without a
// scratch allocator list gets one, as an execution gives it.
template<typename K>
Outcome Drive(KernelRun& run) {
    // The probe is created before Compile, so it records the path of this run only.
    ArmKernelProbe probe;
    // When Compile fails, the run returns before any workspace is set up.
    if (!run.Compile<K>()) return Outcome::CompileFalse;
    run.Workspace().SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(1));
    const bool ran = run.Execute();
    // The path is read even when Execute fails, so the check below can see where a failed run
    // went.
    const EArmKernelPath path = probe.LastPathOf(0);
    if (!ran) {
        // A run that fails must not have gone through the reference kernel.
        EXPECT_NE(path, ArmKernelPathReference) << "a failing run went through the reference kernel";
        return Outcome::ExecuteFalse;
    }
    // Any path other than primitive, including none or refused, reports as Reference.
    return path == ArmKernelPathPrimitive ? Outcome::Primitive : Outcome::Reference;
}

// Each drive lambda builds its own run, checks any output values itself, and returns what Drive
// saw.
struct EdgeRow {
    const char* name;
    std::function<Outcome()> drive;
    Outcome expected;
};

TEST(ArmGeneralKernels, EdgeCases) {
    // Shared rank 3 fp32 input for the rows that only test Compile or Execute.
    const CPUTensor f3 = RandomTensor({2, 3, 4}, kF32, 50);
    const EdgeRow rows[] = {
        {"argmax axis -1 of rank 3 is axis 2",
         [&] {
             KernelRun run(OperatorKindArgMaxMin);
             // Axis -1 wraps to 2; the rows {0,5,1} and {7,2,3} have their maxima at 1 and 0,
             // hence {1, 0}.
             run.Op().params.ArgMaxMinParams = {1, 1, 0, -1};
             run.AddInput(MakeTensorOf<float>({1, 2, 3}, kF32, {0, 5, 1, 7, 2, 3}));
             const int out = run.AddOutput({1, 2, 1}, kS64);
             const Outcome o = Drive<ArmB::KerArgMaxMin>(run);
             EXPECT_EQ(::kova::test::ValuesOf<int64_t>(run.Tensor(out)), (std::vector<int64_t>{1, 0}));
             return o;
         },
         Outcome::Primitive},
        {"argmax of s8 runs the reference kernel",
         [&] {
             KernelRun run(OperatorKindArgMaxMin);
             run.Op().params.ArgMaxMinParams = {1, 1, 0, 1};
             // Row {1,-5,9} peaks at 2; row {4,4,-1} ties at indices 0 and 1, and the expected 0
             // means the first index wins.
             run.AddInput(MakeTensorOf<int8_t>({2, 3}, kS8, {1, -5, 9, 4, 4, -1}));
             const int out = run.AddOutput({2, 1}, kS64);
             const Outcome o = Drive<ArmB::KerArgMaxMin>(run);
             EXPECT_EQ(::kova::test::ValuesOf<int64_t>(run.Tensor(out)), (std::vector<int64_t>{2, 0}));
             return o;
         },
         Outcome::Reference},
        {"argmax into an s32 output",
         [&] {
             KernelRun run(OperatorKindArgMaxMin);
             run.Op().params.ArgMaxMinParams = {1, 1, 0, 0};
             run.AddInput(f3);
             // An s32 output gets past Compile but fails the run.
             run.AddOutput({1, 3, 4}, kS32);
             return Drive<ArmB::KerArgMaxMin>(run);
         },
         Outcome::ExecuteFalse},
        // Axes outside [-rank, rank): -4 of rank 3 would wrap to -1 and 3 to 0.
        {"argmax axis -4 of rank 3",
         [&] {
             KernelRun run(OperatorKindArgMaxMin);
             run.Op().params.ArgMaxMinParams = {1, 1, 0, -4};
             run.AddInput(f3);
             run.AddOutput({2, 3, 1}, kS64);
             return Drive<ArmB::KerArgMaxMin>(run);
         },
         Outcome::CompileFalse},
        {"argmax axis 3 of rank 3",
         [&] {
             // Compile rejects the axis before the output shape matters.
             KernelRun run(OperatorKindArgMaxMin);
             run.Op().params.ArgMaxMinParams = {1, 1, 0, 3};
             run.AddInput(f3);
             run.AddOutput({2, 3, 4}, kS64);
             return Drive<ArmB::KerArgMaxMin>(run);
         },
         Outcome::CompileFalse},
        {"concat axis -4 of rank 3",
         [&] {
             // -4 is outside [-3, 3) for rank 3, as with argmax.
             KernelRun run(OperatorKindConcat);
             run.Op().params.ConcatParams.axis = -4;
             run.AddInput(f3);
             run.AddInput(f3);
             run.AddOutput({4, 3, 4}, kF32);
             return Drive<ArmB::KerConcat>(run);
         },
         Outcome::CompileFalse},
        {"binary: a constant second operand of another kind",
         [&] {
             // The weight is fp32 while the input and output are s32.
             KernelRun run(OperatorKindBinary);
             run.Op().params.BinaryParams.binaryKind = BinaryKindAdd;
             run.AddInput(RandomTensor({2, 3}, kS32, 51, -5, 5));
             run.AddWeight(RandomTensor({3}, kF32, 52));
             run.AddOutput({2, 3}, kS32);
             return Drive<ArmB::KerBinary>(run);
         },
         Outcome::CompileFalse},
        {"binary: a second input of another kind",
         [&] {
             // Mixing fp32 and fp16 inputs is rejected at Compile.
             KernelRun run(OperatorKindBinary);
             run.Op().params.BinaryParams.binaryKind = BinaryKindAdd;
             run.AddInput(f3);
             run.AddInput(RandomTensor({4}, kF16, 53));
             run.AddOutput({2, 3, 4}, kF32);
             return Drive<ArmB::KerBinary>(run);
         },
         Outcome::CompileFalse},
        {"binary s32 with a comparison runs the reference kernel",
         [&] {
             KernelRun run(OperatorKindBinary);
             run.Op().params.BinaryParams.binaryKind = BinaryKindGreater;
             // Broadcasting {1}: 1 > 1, 5 > 1 and -2 > 1 give {0, 1, 0}.
             run.AddInput(MakeTensorOf<int32_t>({3}, kS32, {1, 5, -2}));
             run.AddInput(MakeTensorOf<int32_t>({1}, kS32, {1}));
             const int out = run.AddOutput({3}, kU8);
             const Outcome o = Drive<ArmB::KerBinary>(run);
             EXPECT_EQ(::kova::test::ValuesOf<uint8_t>(run.Tensor(out)), (std::vector<uint8_t>{0, 1, 0}));
             return o;
         },
         Outcome::Reference},
        {"permute into an output without memory leaves the reference kernel alone",
         [&] {
             KernelRun run(OperatorKindPermute);
             // The temporary vector lives until the end of the full expression, so its data() is
             // valid during Set.
             run.Op().params.PermuteParams.orders.Set(2, std::vector<int>{1, 0}.data());
             run.AddInput(RandomTensor({3, 4}, kF32, 54));
             const int out = run.AddOutput({4, 3}, kF32);
             if (!run.Compile<ArmB::KerPermute>()) return Outcome::CompileFalse;
             run.Workspace().SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(1));
             EXPECT_TRUE(run.Execute()); // lays the output out
             // Drops the output storage after the first run has laid the output out.
             run.Tensor(out).GetStorage().Destroy();
             // Created only now, so the probe sees the second run alone.
             ArmKernelProbe probe;
             const bool ran = run.Execute();
             // Neither kernel was entered: the run fails before choosing a path.
             EXPECT_EQ(probe.LastPathOf(0), ArmKernelPathNone);
             return ran ? Outcome::Primitive : Outcome::ExecuteFalse;
         },
         Outcome::ExecuteFalse},
        {"unary Not on u8",
         [&] {
             KernelRun run(OperatorKindUnary);
             run.Op().params.UnaryParams.unaryKind = UnaryKindNot;
             // Not maps {0,1,1,0} to {1,0,0,1}.
             run.AddInput(MakeTensorOf<uint8_t>({4}, kU8, {0, 1, 1, 0}));
             const int out = run.AddOutput({4}, kU8);
             const Outcome o = Drive<ArmB::KerUnary>(run);
             EXPECT_EQ(::kova::test::ValuesOf<uint8_t>(run.Tensor(out)), (std::vector<uint8_t>{1, 0, 0, 1}));
             return o;
         },
         Outcome::Primitive},
        {"unary Not on fp32 fails the run and writes nothing",
         [&] {
             KernelRun run(OperatorKindUnary);
             run.Op().params.UnaryParams.unaryKind = UnaryKindNot;
             run.AddInput(MakeTensorOf<float>({3}, kF32, {1, 0, 2}));
             const int out = run.AddOutput({3}, kF32);
             const Outcome o = Drive<ArmB::KerUnary>(run);
             // Comparing with zeros checks that the failed run put no values into the output.
             EXPECT_EQ(::kova::test::ValuesOf<float>(run.Tensor(out)), (std::vector<float>{0, 0, 0}));
             return o;
         },
         Outcome::ExecuteFalse},
        {"unary with input and output of different kinds",
         [&] {
             KernelRun run(OperatorKindUnary);
             run.Op().params.UnaryParams.unaryKind = UnaryKindAbs;
             run.AddInput(f3);
             // Abs from fp32 into fp16 changes the kind, which Unary rejects at Compile.
             run.AddOutput({2, 3, 4}, kF16);
             return Drive<ArmB::KerUnary>(run);
         },
         Outcome::CompileFalse},
        {"where with an fp16 condition",
         [&] {
             KernelRun run(OperatorKindWhere);
             // The condition is fp16 instead of the u8 used in the policy table.
             run.AddInput(RandomTensor({2, 3, 4}, kF16, 55));
             run.AddInput(f3);
             run.AddInput(f3);
             run.AddOutput({2, 3, 4}, kF32);
             return Drive<ArmB::KerWhere>(run);
         },
         Outcome::CompileFalse},
        {"blocked binary of unequal ranks",
         [&] {
             // A blocked run whose default storage kind is fp32.
             KernelRun run(OperatorKindBinary, TensorLayoutKindNCHWcB, kF32);
             run.Op().params.BinaryParams.binaryKind = BinaryKindAdd;
             // Rank 4, four channels in a single block of 4.
             run.AddInput(BlockedF32(1, 4, 2, 2, 56), {1, 4, 2, 2}, TensorLayoutKindNCHWcB, 4);
             // [1,1,2,4] holds one block of 4 channels along a width of 2, laid out below as rank
             // 3 NCWcB.
             CPUTensor low = RandomTensor({1, 1, 2, 4}, kF32, 57);
             PackingInfo packing;
             packing.channels = 4;
             low.SetPacking(packing);
             run.AddInput(low, {1, 4, 2}, TensorLayoutKindNCWcB, 4);
             // Compile accepts the ranks 4 and 3; only Execute refuses them.
             run.AddOutput({1, 4, 2, 2}, kF32, TensorLayoutKindNCHWcB, 4);
             return Drive<ArmNCScB::KerBinary>(run);
         },
         Outcome::ExecuteFalse},
    };
    for (const EdgeRow& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome got = row.drive();
        // Prints both outcomes by name instead of enum values.
        EXPECT_EQ(got, row.expected) << OutcomeName(got) << ", expected " << OutcomeName(row.expected);
    }
}

// On channel-blocked tensors the lanes past the real channels stay 0 after a
// unary whose value at 0 is not 0 (log 0 = -inf, exp 0 = 1, cos 0 = 1): a
// following blocked convolution multiplies every lane by its weights, and
// -inf times 0 is NaN in a real channel.
TEST(ArmGeneralKernels, BlockedUnaryLeavesPaddingLanesZero) {
    // At 0, log is -inf and exp and cos are 1, so a kernel that ran over the padding lanes would
    // leave them nonzero.
    for (int kind : {UnaryKindLog, UnaryKindExp, UnaryKindCos}) {
        // Labels each iteration with the kind's number.
        SCOPED_TRACE(kind);
        ArmKernelCase c(OperatorKindUnary, TensorLayoutKindNCHWcB);
        // 5 channels give 2 blocks with 3 padding lanes at each position; drawing from [0.25, 3]
        // keeps log finite in the real channels.
        c.BlockedInput(BlockedF32(2, 5, 3, 2, 60, 0.25f, 3.f)).Output(kF32).Params(UnaryOf(kind));
        // Checks the values against the reference on the primitive path.
        EXPECT_TRUE(c.MatchesReference<ArmB::KerUnary>(kPrimitive));
        // Runs the kernel again so its own output can be inspected.
        const ArmKernelCase::Outcome arm = c.Run<ArmB::KerUnary>();
        // ASSERT returns from the whole test, so the later kinds are not run after a failure.
        ASSERT_TRUE(arm.status.IsOk()) << arm.status.FullDesc();
        // The output keeps the input's real channel count, which ZeroPaddingLanesHold relies on to
        // find the padding.
        EXPECT_EQ(arm.outputs[0].Packing().channels, 5);
        EXPECT_TRUE(::kova::test::ZeroPaddingLanesHold(arm.outputs[0]));
    }
}

// The probe forces the feature bits into the creation context only while it
// lives, and the innermost probe counts.
TEST(ArmKernelProbe, ForcesFeatureBitsWhileItLives) {
    // With no probe alive, no bits are forced.
    EXPECT_EQ(ArmKernelProbe::ForcedCpuFeatures(), 0u);
    {
        ArmKernelProbe outer(kNeonFp16);
        EXPECT_EQ(ArmKernelProbe::ForcedCpuFeatures(), kNeonFp16);
        {
            // A default probe forces 0, and being innermost it overrides the outer mask.
            ArmKernelProbe inner;
            EXPECT_EQ(ArmKernelProbe::ForcedCpuFeatures(), 0u);
        }
        // Destroying the inner probe brings back the outer one's bits.
        EXPECT_EQ(ArmKernelProbe::ForcedCpuFeatures(), kNeonFp16);
    }
    // Once the outer probe is gone, nothing is forced again.
    EXPECT_EQ(ArmKernelProbe::ForcedCpuFeatures(), 0u);
}

} // namespace arm_general_kernel_test
} // namespace test
} // namespace dnn
} // namespace kova
