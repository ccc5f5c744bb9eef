// The channel-blocked Activation and ElementWise kernels, fp32 in blocks of
// 4 and fp16 in blocks of 8 (forced half-precision feature bits; skipped on
// a processor without half arithmetic). Each runs on blocked data made from
// a plain tensor (NCS2NCScB) against the blocked reference kernel it derives
// from (checked against NumPy in the reference tests), within the data
// type's tolerance; the padding lanes of every output must hold 0. The
// kernels' own duties are driven by hand: the placements, block sizes,
// channel counts and slope counts they refuse, the exactness flag, the PReLU
// stage of ElementWise and its element counts.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ArmBlockedKernelTester.h"
#include "ArmKernelTester.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NCScB/KerActivation.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NCScB/KerElementWise.h"
#include "DNN/Reference/Kernels/RefKernelRun.h"
#include "Foundation/KvParallel.h"
#include "Foundation/TensorOp/ToChannelBlocks.h"
#include "PP/ArmPP/ArmPPTester.h"

namespace kova {
namespace dnn {
namespace test {
namespace arm_blocked_element_kernel_test {

using ::kova::test::Act;
using ::kova::test::ArmKernelCase;
using ::kova::test::RandomTensor;
using ::kova::test::ValuesOf;

// Storage kinds are aliased once so the table rows and the hand-driven cases can pick fp32 or fp16
// with a short name.
constexpr EStorageDataKind kF32 = StorageDataKindFloat32;
constexpr EStorageDataKind kF16 = StorageDataKindFloat16;
// These are the Neon and half-precision feature bits together. They are passed as the forced CPU
// features for every fp16 case, so the half kernels compile as if the processor had half
// arithmetic.
constexpr uint32_t kNeonFp16 = uarm::CPUFeatureNeon | uarm::CPUFeatureFP16;
// This is the kernel path that MatchesReference is told to expect. A run that lands on any other
// path counts as a mismatch.
constexpr EArmKernelPath kPrimitive = ArmKernelPathPrimitive;
// The layout kind is held as an int because the tester calls take it in that form.
constexpr int kNCHWcB = TensorLayoutKindNCHWcB;

// The blocked twin of random plain channel-first values.
CPUTensor Blocked(const std::vector<int>& shape, EStorageDataKind kind, uint32_t seed, float lo = -2.f,
                  float hi = 2.f) {
    // Only the blocked half of the twin is kept. The reference kernel and the kernel under test
    // both read the same blocked tensor, so the plain one is not needed here.
    return MakeBlockedTwin(shape, kind, seed, lo, hi).blocked;
}

// The returned setter copies act, so it stays valid after the caller's value is gone. It is
// applied to the operator later, when the case is built or compiled.
std::function<void(DnnOperator&)> Activation(DnnOpActivationParams act) {
    return [=](DnnOperator& op) { op.params.ActivationParams = act; };
}

// This builds a setter for element-wise parameters. An empty coefficient list stores zero
// coefficients; the activation defaults to none, so no stage is fused.
std::function<void(DnnOperator&)> ElementWise(int kind, std::vector<float> coeffs = {},
                                              DnnOpActivationParams act = Act(ActivationKindNone)) {
    return [=](DnnOperator& op) {
        DnnOpElementWiseParams& p = op.params.ElementWiseParams;
        p.activation = act;
        p.elementWiseKind = kind;
        // The count and the data are handed over together from the captured copy, so the kernel
        // sees exactly as many coefficients as the row lists (3 for the weighted Sum row).
        p.coeffs.Set(static_cast<int>(coeffs.size()), coeffs.data());
    };
}

// Each Row is one table case. elementWise picks both the operator kind and the kernel template
// that Matches instantiates.
struct Row {
    std::string name;
    bool elementWise;
    int inputs;             // operator inputs, each [shape] blocked
    std::vector<int> shape; // logical channel-first
    // These are the PReLU slopes, added after the inputs. A row holds either one slope or one per
    // logical channel.
    std::vector<CPUTensor> weights;
    std::function<void(DnnOperator&)> params;
};

// One row is checked at one data type and thread count. The reference comparison comes first, and
// only if it passes is the kernel run again so that output 0's padding lanes can be checked for 0.
// The first failure is the one returned.
template<template<typename> class K, typename T>
::testing::AssertionResult MatchesOf(const Row& row, EStorageDataKind kind, int threads) {
    ArmKernelCase c(row.elementWise ? OperatorKindElementWise : OperatorKindActivation,
                    row.shape.size() == 3 ? TensorLayoutKindNCWcB : kNCHWcB);
    // Input i is seeded 10 + i, so the inputs of a Sum or Prod differ from each other but are the
    // same on every run.
    for (int i = 0; i < row.inputs; ++i) c.BlockedInput(Blocked(row.shape, kind, 10 + static_cast<uint32_t>(i)));
    for (const CPUTensor& w : row.weights) c.Weight(w);
    // Approximate math is off, so the tanh, sigmoid and swish rows are compared as exact
    // activations within the data type's tolerance.
    c.Output(kind, row.shape).Params(row.params).Threads(threads).ApproximateMath(false);
    if (kind == kF16) c.Features(kNeonFp16);
    auto matches = c.MatchesReference<K<T>>(kPrimitive);
    if (!matches) return matches;
    return ::kova::test::ZeroPaddingLanesHold(c.Run<K<T>>().outputs[0]);
}

// The element type is chosen from the storage kind. Only kF16 selects Float16; any other kind runs
// the float kernel.
template<template<typename> class K>
::testing::AssertionResult Matches(const Row& row, EStorageDataKind kind, int threads) {
    return kind == kF16 ? MatchesOf<K, KvFloat::Float16>(row, kind, threads) : MatchesOf<K, float>(row, kind, threads);
}

// The rows are rebuilt on each call, so no tensor is shared between the two thread-count passes.
// The slopes lie in 0..0.5, so a negative input is scaled down but keeps its sign.
std::vector<Row> Rows() {
    const CPUTensor slopes6 = RandomTensor({6}, kF32, 90, 0.f, 0.5f);
    const CPUTensor slope1 = RandomTensor({1}, kF32, 91, 0.f, 0.5f);
    // With 6 channels, blocks of 4 give 2 blocks with 2 padding lanes in the second, and a block
    // of 8 gives 1 block with 2 padding lanes. This is why the Clip 0.1..0.9 row catches an
    // activation that writes f(0) into the padding.
    const std::vector<int> c6 = {2, 6, 3, 5}; // a partly filled last block, two images
    // 16 channels fill every block: 4 blocks of 4 or 2 blocks of 8. These rows therefore have no
    // padding lanes.
    const std::vector<int> c16 = {1, 16, 4, 3};
    return {
        {"ReLU, C 6", false, 1, c6, {}, Activation(Act(ActivationKindReLU))},
        {"Sigmoid, C 16", false, 1, c16, {}, Activation(Act(ActivationKindSigmoid))},
        {"Clip 0.1..0.9 (f(0) = 0.1 must not stay in the padding)",
         false,
         1,
         c6,
         {},
         Activation(Act(ActivationKindClip, 0.1f, 0.9f))},
        {"Clip 0..0.5 stays a Clip", false, 1, c6, {}, Activation(Act(ActivationKindClip, 0.f, 0.5f))},
        {"Swish of a 1-D map", false, 1, {2, 6, 7}, {}, Activation(Act(ActivationKindSwish))},
        {"Tanh, C 16", false, 1, c16, {}, Activation(Act(ActivationKindTanh))},
        {"PReLU per channel", false, 1, c6, {slopes6}, Activation(Act(ActivationKindPReLU))},
        {"PReLU, one slope", false, 1, c16, {slope1}, Activation(Act(ActivationKindPReLU))},
        {"Sum of two, ReLU", true, 2, c6, {}, ElementWise(ElementWiseKindSum, {}, Act(ActivationKindReLU))},
        {"Sum of three, coefficients 0.5, 0.25, 0.25",
         true,
         3,
         c6,
         {},
         ElementWise(ElementWiseKindSum, {0.5f, 0.25f, 0.25f})},
        {"Max of two", true, 2, c16, {}, ElementWise(ElementWiseKindMax)},
        {"Prod of three", true, 3, c6, {}, ElementWise(ElementWiseKindProd)},
        {"Sum of four, Sigmoid", true, 4, c6, {}, ElementWise(ElementWiseKindSum, {}, Act(ActivationKindSigmoid))},
        {"Sum of two, PReLU per channel",
         true,
         2,
         c6,
         {slopes6},
         ElementWise(ElementWiseKindSum, {}, Act(ActivationKindPReLU))},
        {"Max of two of a 1-D map, PReLU, one slope",
         true,
         2,
         {2, 6, 7},
         {slope1},
         ElementWise(ElementWiseKindMax, {}, Act(ActivationKindPReLU))},
    };
}

// Each row runs once with 1 thread and once with 4.
void RunTable(EStorageDataKind kind) {
    for (const int threads : {1, 4}) {
        // The global thread limit is only raised, never lowered. A limit above 4 set elsewhere is
        // left as it is, and a raised limit stays in place after the test.
        if (KvParallel::GetMaxParallelThreadCount() < threads) KvParallel::SetMaxParallelThreadCount(threads);
        for (const Row& row : Rows()) {
            SCOPED_TRACE(row.name + ", threads " + std::to_string(threads));
            EXPECT_TRUE(row.elementWise ? Matches<ArmNCScB::KerElementWise>(row, kind, threads)
                                        : Matches<ArmNCScB::KerActivation>(row, kind, threads));
        }
    }
}

TEST(ArmBlockedElementKernels, Fp32MatchesTheReference) {
    RunTable(kF32);
}

TEST(ArmBlockedElementKernels, Fp16MatchesTheReference) {
    // The fp16 run is skipped unless half arithmetic is available, because the forced feature bits
    // alone cannot make the instructions run.
    KV_SKIP_WITHOUT_FP16();
    RunTable(kF16);
}

// ---- the kernels' own checks, driven by hand ----------------------------------------------

// A KernelRun of an operator placed in NCHWcB.
struct BlockedRun : PlacedKernelRun {
    // Every hand-driven run places its operator in NCHWcB with the given data type. Callers then
    // add tensors with their own layout and block size.
    BlockedRun(int kind, EStorageDataKind data) : PlacedKernelRun(kind, kNCHWcB, data) {}
};

// Each row compiles one setup and states whether the kernel accepts it. Only the row with matching
// shapes, blocks of 4 and fp32 is expected to compile.
TEST(ArmBlockedElementKernels, CompileRefusesWhatThePrimitivesCannotTake) {
    const CPUTensor x6 = Blocked({1, 6, 2, 3}, kF32, 1);
    const CPUTensor x6h = Blocked({1, 6, 2, 3}, kF16, 1);
    // This is a raw 5-D blocked buffer (N, C blocks, H, W, lanes): 6 channels in a single block of
    // 8. It stands in for fp32 data blocked at width 8.
    const CPUTensor wide = RandomTensor({1, 1, 2, 3, 8}, kF32, 2); // 6 channels in one block of 8
    const CompileRow rows[] = {
        {"activation, input in blocks of 4, output in blocks of 8",
         [&] {
             BlockedRun b(OperatorKindActivation, kF32);
             Activation(Act(ActivationKindReLU))(b.run.Op());
             b.run.AddInput(x6, {1, 6, 2, 3}, kNCHWcB, 4);
             b.run.AddOutput({1, 6, 2, 3}, kF32, kNCHWcB, 8);
             return CompileWith<ArmNCScB::KerActivation<float>>(b.run);
         },
         false},
        {"activation, 6 channels in, 5 out",
         [&] {
             BlockedRun b(OperatorKindActivation, kF32);
             Activation(Act(ActivationKindReLU))(b.run.Op());
             b.run.AddInput(x6, {1, 6, 2, 3}, kNCHWcB, 4);
             b.run.AddOutput({1, 5, 2, 3}, kF32, kNCHWcB, 4);
             return CompileWith<ArmNCScB::KerActivation<float>>(b.run);
         },
         false},
        {"activation, 6 channels in and out",
         [&] {
             BlockedRun b(OperatorKindActivation, kF32);
             Activation(Act(ActivationKindReLU))(b.run.Op());
             b.run.AddInput(x6, {1, 6, 2, 3}, kNCHWcB, 4);
             b.run.AddOutput({1, 6, 2, 3}, kF32, kNCHWcB, 4);
             return CompileWith<ArmNCScB::KerActivation<float>>(b.run);
         },
         true},
        {"fp32 activation in blocks of 8 on both sides",
         [&] {
             BlockedRun b(OperatorKindActivation, kF32);
             Activation(Act(ActivationKindReLU))(b.run.Op());
             // fp32 is refused at block width 8 even when input and output agree, because in this
             // kernel fp32 goes with blocks of 4.
             b.run.AddInput(wide, {1, 6, 2, 3}, kNCHWcB, 8);
             b.run.AddOutput({1, 6, 2, 3}, kF32, kNCHWcB, 8);
             return CompileWith<ArmNCScB::KerActivation<float>>(b.run);
         },
         false},
        {"fp16 activation in blocks of 4 on both sides",
         [&] {
             BlockedRun b(OperatorKindActivation, kF16);
             Activation(Act(ActivationKindReLU))(b.run.Op());
             // The buffer holds 6 channels in 2 blocks of 4, the width that fp16 refuses.
             b.run.AddInput(RandomTensor({1, 2, 2, 3, 4}, kF16, 3), {1, 6, 2, 3}, kNCHWcB, 4);
             b.run.AddOutput({1, 6, 2, 3}, kF16, kNCHWcB, 4);
             return CompileWith<ArmNCScB::KerActivation<KvFloat::Float16>>(b.run, kNeonFp16);
         },
         false},
        {"activation of a channel-last input",
         [&] {
             BlockedRun b(OperatorKindActivation, kF32);
             Activation(Act(ActivationKindReLU))(b.run.Op());
             // The operator's own input layout is set to NHWC as well as the tensor's, so the
             // kernel sees a channel-last placement. The block size passed is 0.
             b.run.Op().inLayouts = {DnnPhyscLayout(TensorLayoutKindNHWC, DeviceKindCPU, kF32)};
             b.run.AddInput(RandomTensor({1, 2, 3, 6}, kF32, 4), {1, 2, 3, 6}, TensorLayoutKindNHWC, 0);
             b.run.AddOutput({1, 6, 2, 3}, kF32, kNCHWcB, 4);
             return CompileWith<ArmNCScB::KerActivation<float>>(b.run);
         },
         false},
        {"activation, 3 PReLU slopes over 6 channels",
         [&] {
             BlockedRun b(OperatorKindActivation, kF32);
             Activation(Act(ActivationKindPReLU))(b.run.Op());
             b.run.AddInput(x6, {1, 6, 2, 3}, kNCHWcB, 4);
             // Three slopes cannot cover 6 channels. The table accepts only 1 slope or 6.
             b.run.AddWeight(RandomTensor({3}, kF32, 5));
             b.run.AddOutput({1, 6, 2, 3}, kF32, kNCHWcB, 4);
             return CompileWith<ArmNCScB::KerActivation<float>>(b.run);
         },
         false},
        {"fp16 activation without half-precision arithmetic",
         [&] {
             BlockedRun b(OperatorKindActivation, kF16);
             Activation(Act(ActivationKindReLU))(b.run.Op());
             b.run.AddInput(x6h, {1, 6, 2, 3}, kNCHWcB, 8);
             b.run.AddOutput({1, 6, 2, 3}, kF16, kNCHWcB, 8);
             // Only the Neon bit is forced here, without FP16, so the half kernel must refuse to
             // compile.
             return CompileWith<ArmNCScB::KerActivation<KvFloat::Float16>>(b.run, uarm::CPUFeatureNeon);
         },
         false},
        {"element-wise Sum, 3 PReLU slopes over 6 channels",
         [&] {
             BlockedRun b(OperatorKindElementWise, kF32);
             ElementWise(ElementWiseKindSum, {}, Act(ActivationKindPReLU))(b.run.Op());
             b.run.AddInput(x6, {1, 6, 2, 3}, kNCHWcB, 4);
             b.run.AddInput(x6, {1, 6, 2, 3}, kNCHWcB, 4);
             b.run.AddWeight(RandomTensor({3}, kF32, 6));
             b.run.AddOutput({1, 6, 2, 3}, kF32, kNCHWcB, 4);
             return CompileWith<ArmNCScB::KerElementWise<float>>(b.run);
         },
         false},
        {"fp32 element-wise Sum with PReLU in blocks of 8",
         [&] {
             BlockedRun b(OperatorKindElementWise, kF32);
             ElementWise(ElementWiseKindSum, {}, Act(ActivationKindPReLU))(b.run.Op());
             b.run.AddInput(wide, {1, 6, 2, 3}, kNCHWcB, 8);
             b.run.AddInput(wide, {1, 6, 2, 3}, kNCHWcB, 8);
             // Even with a valid 6-slope PReLU, fp32 blocks of 8 are refused by the element-wise
             // kernel too.
             b.run.AddWeight(RandomTensor({6}, kF32, 7));
             b.run.AddOutput({1, 6, 2, 3}, kF32, kNCHWcB, 8);
             return CompileWith<ArmNCScB::KerElementWise<float>>(b.run);
         },
         false},
        {"fp16 element-wise Sum without half-precision arithmetic",
         [&] {
             BlockedRun b(OperatorKindElementWise, kF16);
             ElementWise(ElementWiseKindSum)(b.run.Op());
             b.run.AddInput(x6h, {1, 6, 2, 3}, kNCHWcB, 8);
             b.run.AddInput(x6h, {1, 6, 2, 3}, kNCHWcB, 8);
             b.run.AddOutput({1, 6, 2, 3}, kF16, kNCHWcB, 8);
             return CompileWith<ArmNCScB::KerElementWise<KvFloat::Float16>>(b.run, uarm::CPUFeatureNeon);
         },
         false},
    };
    for (const CompileRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A row fails when the compile result differs from the expected acceptance, in either
        // direction.
        EXPECT_EQ(row.compile(), row.expected);
    }
}

// The kernels' protected state.
template<typename K>
class Exposed : public K {
public:
    // This is true once Compile has built the PReLU stage. Exposed must be the type given to
    // Compile, so that KernelAs can return it.
    bool HasStage() const { return this->mPReLUStage.IsCreated(); }
};

// A fused PReLU runs as the blocked activation stage after the element-wise
// primitive; a fused ReLU runs inside the primitive, with no stage. Both
// give the reference's result (the table above); here the stage itself.
TEST(ArmBlockedElementKernels, OnlyPReLURunsAsAStage) {
    // The same Sum setup is compiled twice, with only the fused activation changed.
    for (const int kind : {ActivationKindPReLU, ActivationKindReLU}) {
        SCOPED_TRACE(kind == ActivationKindPReLU ? "PReLU" : "ReLU");
        BlockedRun b(OperatorKindElementWise, kF32);
        ElementWise(ElementWiseKindSum, {}, Act(kind))(b.run.Op());
        b.run.AddInput(Blocked({1, 6, 2, 3}, kF32, 8), {1, 6, 2, 3}, kNCHWcB, 4);
        b.run.AddInput(Blocked({1, 6, 2, 3}, kF32, 9), {1, 6, 2, 3}, kNCHWcB, 4);
        // Only PReLU takes a weight: one slope per channel. ReLU is given none.
        if (kind == ActivationKindPReLU) b.run.AddWeight(RandomTensor({6}, kF32, 10, 0.f, 0.5f));
        b.run.AddOutput({1, 6, 2, 3}, kF32, kNCHWcB, 4);
        ASSERT_TRUE(b.run.Compile<Exposed<ArmNCScB::KerElementWise<float>>>());
        EXPECT_EQ(b.run.KernelAs<Exposed<ArmNCScB::KerElementWise<float>>>().HasStage(), kind == ActivationKindPReLU);
    }
}

// allowApproximateActivations reaches the primitive as exact 0: the kernel's
// result is, bit for bit, the primitive's created with exact 0, and without
// the option the one created with exact 1 (the two differ on this data).
TEST(ArmBlockedElementKernels, ApproximateSigmoidOnlyWhenAllowed) {
    // With 6 channels in blocks of 4 and 5 x 8 = 40 positions, the primitive below is created with
    // 1 image, 40 positions, 6 channels and block 4.
    const std::vector<int> shape = {1, 6, 5, 8};
    // Inputs span -6..6 so that the approximate and exact sigmoid curves differ measurably.
    const CPUTensor in = Blocked(shape, kF32, 57, -6.f, 6.f);
    std::vector<float> direct[2];
    for (const int exact : {0, 1}) {
        ::kova::test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
        uarm::ArmCNNActivation<float, 4> primitive;
        ASSERT_TRUE(
            primitive.Create(contexts.creation, 1, 40, 6, 4, ActivationKindSigmoid, 0.f, 0.f, 0, nullptr, exact));
        direct[exact].resize(static_cast<size_t>(in.ElementCount()));
        ASSERT_TRUE(primitive.Execute(contexts.execution, 1, 40, 6, 4, in.DataAs<float>(), direct[exact].data()));
        for (size_t i = 0; i < direct[exact].size(); ++i) {
            // The primitive also computes the padding lanes, where sigmoid of a 0 input is 0.5.
            // These are set to 0 to match what the kernel leaves there.
            if (::kova::test::IsPaddingLane(in, static_cast<int64_t>(i))) direct[exact][i] = 0.f;
        }
    }
    // If both flags gave identical output, the test below could not tell them apart.
    ASSERT_NE(direct[0], direct[1]);
    for (const bool approximate : {false, true}) {
        SCOPED_TRACE(approximate ? "approximate" : "exact");
        BlockedRun b(OperatorKindActivation, kF32);
        Activation(Act(ActivationKindSigmoid))(b.run.Op());
        // The option must be set before Compile, which is where the primitive is created.
        b.run.Options().allowApproximateActivations = approximate;
        b.run.AddInput(in, shape, kNCHWcB, 4);
        const int out = b.run.AddOutput(shape, kF32, kNCHWcB, 4);
        {
            // The probe forces Neon only while it is in scope, which covers the compile.
            ArmKernelProbe probe(uarm::CPUFeatureNeon);
            ASSERT_TRUE(b.run.Compile<ArmNCScB::KerActivation<float>>());
        }
        b.run.Workspace().SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(1));
        ASSERT_TRUE(b.run.Execute());
        // Allowing approximation selects the primitive created with exact 0; disallowing it
        // selects exact 1.
        EXPECT_EQ(ValuesOf<float>(b.run.Tensor(out)), direct[approximate ? 0 : 1]);
    }
}

// Create is sized by the logical elements (N x 6 x S), every run by the
// tensors' (N x 8 x S): the second image's last block is computed, and
// inputs of other element counts fail the run without a log.
TEST(ArmBlockedElementKernels, RunsCountTheBlockPadding) {
    BlockedRun b(OperatorKindElementWise, kF32);
    ElementWise(ElementWiseKindSum)(b.run.Op());
    // With blocks of 4, each image holds 2 blocks x 6 positions x 4 lanes. That gives 2 x 2 x 6 x
    // 4 = 96 floats, 24 of them padding.
    const std::vector<int> shape = {2, 6, 2, 3};
    const CPUTensor x = Blocked(shape, kF32, 20), y = Blocked(shape, kF32, 21);
    const int first = b.run.AddInput(x, shape, kNCHWcB, 4);
    b.run.AddInput(y, shape, kNCHWcB, 4);
    const int out = b.run.AddOutput(shape, kF32, kNCHWcB, 4);
    ASSERT_TRUE(b.run.Compile<ArmNCScB::KerElementWise<float>>());
    b.run.Workspace().SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(1));
    ASSERT_TRUE(b.run.Execute());
    // All three vectors include the padding lanes, so the second image's last block is compared
    // too.
    const std::vector<float> a = ValuesOf<float>(x), c = ValuesOf<float>(y), got = ValuesOf<float>(b.run.Tensor(out));
    ASSERT_EQ(got.size(), size_t(2 * 2 * 6 * 4));
    std::vector<double> want(a.size());
    // The sum is taken in float before widening. This makes it round exactly as the kernel's does,
    // which is why an exact tolerance can be used.
    for (size_t i = 0; i < a.size(); ++i) want[i] = double(a[i] + c[i]);
    ::kova::test::CompareContext context;
    // The blocked shape and layout are given only so that a mismatch is reported at its blocked
    // position.
    context.shape = {2, 2, 2, 3, 4};
    context.layout = "NCHWcB";
    EXPECT_TRUE(::kova::test::ValuesMatch(::kova::test::Widened(got), want, ::kova::test::Tolerance::Exact(), context));
    // 9 channels need 3 blocks of 4, so the tensor holds 2 x 3 x 6 x 4 = 144 floats against the 96
    // the kernel was compiled for.
    b.run.SetInput(first, Blocked({2, 9, 2, 3}, kF32, 22));
    // The probe is created after the first Execute, so it records only this failing run.
    ArmKernelProbe probe;
    EXPECT_FALSE(b.run.Execute());
    // The failed run must not fall back to the reference path.
    EXPECT_NE(probe.LastPathOf(0), ArmKernelPathReference);
}

} // namespace arm_blocked_element_kernel_test
} // namespace test
} // namespace dnn
} // namespace kova
