// The ARM activation, element-wise, fake-quantise, softmax and layer-norm
// kernels: their fallback policy on the same random data as the reference
// kernel each derives from, the rows x inner split of the activation, the
// edge cases of their checks driven by hand, and float64 loops (NumPy's
// semantics: softmax, layer norm, round-half-to-even fake quantisation) as
// an independent check of the numbers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "ArmKernelTester.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/KerActivation.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/KerElementWise.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/KerFakeQuant.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/KerLayerNorm.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/KerSoftmax.h"
#include "DNN/Reference/Kernels/RefKernelRun.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/ArmCNN/UArmCNNSoftmax.h"
#include "PP/ArmPP/ArmPPTester.h"

namespace kova {
namespace dnn {
namespace test {
namespace arm_element_kernel_test {

using ::kova::test::ArmKernelCase;
using ::kova::test::MakeTensorOf;
using ::kova::test::RandomTensor;
using ::kova::test::ValuesOf;

// Short names for the storage kinds that the tensor builders and outputs take.
constexpr EStorageDataKind kF32 = StorageDataKindFloat32;
constexpr EStorageDataKind kF16 = StorageDataKindFloat16;
constexpr EStorageDataKind kS8 = StorageDataKindInt8;
// A feature mask with both Neon and FP16. Half-precision rows pass it so that their fp16 kernels
// may compile. Edge rows pass Neon alone to take FP16 away.
constexpr uint32_t kNeonFp16 = uarm::CPUFeatureNeon | uarm::CPUFeatureFP16;

// Returns a setter rather than writing the operator at once, so one description can be applied to
// a case's Params or to a hand-built run's Op(). The lambda copies kind, alpha and beta by value,
// so it stays valid after this call returns.
std::function<void(DnnOperator&)> ActivationOf(int kind, float alpha = 0.f, float beta = 0.f) {
    return [=](DnnOperator& op) { op.params.ActivationParams = {kind, alpha, beta}; };
}
// Builds an element-wise setter. An empty coeffs vector sets a coefficient count of 0, and act,
// alpha and beta become the fused activation that runs on the combined result.
std::function<void(DnnOperator&)> ElementWiseOf(int kind, std::vector<float> coeffs = {}, int act = ActivationKindNone,
                                                float alpha = 0.f, float beta = 0.f) {
    return [=](DnnOperator& op) {
        DnnOpElementWiseParams& p = op.params.ElementWiseParams;
        p.elementWiseKind = kind;
        // Set reads from the lambda's own copy of coeffs, which is alive while the lambda runs.
        // With no coefficients it gets a count of 0.
        p.coeffs.Set(static_cast<int>(coeffs.size()), coeffs.data());
        p.activation = {act, alpha, beta};
    };
}
// bits and fullRange pick the integer range, axis the channel axis, and pairs how many scale and
// zero-point pairs the two weights hold: 1 for the whole tensor, otherwise one per channel.
std::function<void(DnnOperator&)> FakeQuantOf(int bits, int fullRange, int axis, int pairs) {
    return [=](DnnOperator& op) { op.params.FakeQuantizeParams = {{bits, fullRange}, axis, pairs}; };
}
// A nonzero log selects the log-softmax form. beta multiplies the inputs before the exponential,
// as the float64 model below does.
std::function<void(DnnOperator&)> SoftmaxOf(int axis, float beta = 1.f, int log = 0) {
    return [=](DnnOperator& op) { op.params.SoftmaxParams = {axis, beta, log}; };
}
// The parameter struct is filled as {eps, begin, end}, while this function takes begin and end
// first and eps last with a default.
std::function<void(DnnOperator&)> LayerNormOf(int begin, int end, float eps = 1e-5f) {
    return [=](DnnOperator& op) { op.params.LayerNormParams = {eps, begin, end}; };
}

// ---- the activation's rows x inner split -----------------------------------------------

TEST(ArmActivationKernelSplit, RowsAndInnerOfTheRunTimeShape) {
    // Each row holds a run-time shape, the axis the channels start at, and the rows x inner split
    // the activation is expected to report.
    struct Row {
        std::vector<int> shape;
        int start;
        int rows, inner;
    };
    // Worked cases: 120 = 2 x 60, and 60 is the largest divisor not above 64, so there are 2 rows
    // of 60. For [1,4,4,8] from axis 3, the 1*4*4 = 16 positions give 16 rows of the 8 channels.
    // For [2,3,4,4] from axis 1, each of the 2 images is one row of 3*4*4 = 48.
    const Row rows[] = {
        {{120}, 0, 2, 60},        // largest divisor up to 64
        {{97}, 0, 97, 1},         // a prime above 64
        {{0}, 0, 0, 0},           // nothing
        {{2, 3, 4}, 0, 1, 24},    // fits in one row
        {{1, 4, 4, 8}, 3, 16, 8}, // channel-last: the channels
        {{2, 3, 4, 4}, 1, 2, 48}, // channel-first: one image
        {{2, 0, 4}, 1, 0, 0},     // an empty image
    };
    // Every listed shape must split. The trace names the shape and start axis, so a failing row
    // can be found in the output.
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.shape) + " from axis " + std::to_string(r.start));
        ArmB::ActivationRows split;
        ASSERT_TRUE(ArmB::SplitActivationRows(r.shape.data(), static_cast<int>(r.shape.size()), r.start, split));
        EXPECT_EQ(split.rows, r.rows);
        EXPECT_EQ(split.inner, r.inner);
    }
    // On a rank-2 shape, axis 2 is one past the last axis, so the split must return false rather
    // than report a result.
    ArmB::ActivationRows split;
    const int shape[] = {2, 3};
    EXPECT_FALSE(ArmB::SplitActivationRows(shape, 2, 2, split)) << "a channel start past the last axis";
}

// ---- fallback policy on the same data as the reference ---------------------------------

struct PolicyRow {
    // The name is printed through SCOPED_TRACE when a row fails.
    std::string name;
    // The kernel case: operator kind, layout, inputs, weights, output kind, params, threads and
    // forced features.
    ArmKernelCase c;
    ::testing::AssertionResult (*check)(const ArmKernelCase&, EArmKernelPath);
    // The path MatchesReference must see taken: the primitive or the reference kernel.
    EArmKernelPath path;
    // Rows that need half-precision arithmetic are skipped on processors that lack it.
    bool needsFp16 = false;
};

// Turns a kernel type into a plain function, so the table can hold a function pointer instead of a
// template argument. The comparison with the reference on the same data, and the path check,
// happen in MatchesReference.
template<typename K>
::testing::AssertionResult Check(const ArmKernelCase& c, EArmKernelPath path) {
    return c.MatchesReference<K>(path);
}

constexpr EArmKernelPath kPrimitive = ArmKernelPathPrimitive;
constexpr EArmKernelPath kReference = ArmKernelPathReference;

// Builds the whole policy table. Fixed seeds make each random tensor repeat from run to run. f234
// and h234 are shared, so many rows see the same [2,3,4] data.
std::vector<PolicyRow> PolicyRows() {
    std::vector<PolicyRow> rows;
    // check is generic, so each &Check<K> instantiation converts to the row's function-pointer
    // field on push_back.
    auto add = [&rows](std::string name, ArmKernelCase c, auto check, EArmKernelPath path, bool fp16 = false) {
        rows.push_back(PolicyRow{std::move(name), std::move(c), check, path, fp16});
    };
    // Seed 1 for float32 and seed 2 for float16. Every later RandomTensor takes a distinct seed.
    const CPUTensor f234 = RandomTensor({2, 3, 4}, kF32, 1);
    const CPUTensor h234 = RandomTensor({2, 3, 4}, kF16, 2);

    // Activation: the primitive, but PReLU on any layout, per-channel slopes
    // the split does not keep, and kind None.
    add("relu over 120",
        ArmKernelCase(OperatorKindActivation)
            .Input(RandomTensor({120}, kF32, 3))
            .Output(kF32)
            .Params(ActivationOf(ActivationKindReLU)),
        &Check<ArmB::KerActivation<float>>, kPrimitive);
    // The op tester compiles with approximate activations allowed: the kinds
    // here have no approximate form.
    add("hard swish over 97, two threads",
        ArmKernelCase(OperatorKindActivation)
            .Input(RandomTensor({97}, kF32, 4))
            .Output(kF32)
            .Params(ActivationOf(ActivationKindHardSwish))
            .Threads(2),
        &Check<ArmB::KerActivation<float>>, kPrimitive);
    // For Clip, alpha and beta carry the bounds -0.5 and 1.25.
    add("clip over [2,3,4]",
        ArmKernelCase(OperatorKindActivation)
            .Input(f234)
            .Output(kF32)
            .Params(ActivationOf(ActivationKindClip, -0.5f, 1.25f)),
        &Check<ArmB::KerActivation<float>>, kPrimitive);
    // 0.1 is not a half: the kernel rounds alpha as the reference does.
    add("fp16 leaky relu alpha 0.1",
        ArmKernelCase(OperatorKindActivation)
            .Input(h234)
            .Output(kF16)
            .Params(ActivationOf(ActivationKindLeakyReLU, 0.1f))
            .Features(kNeonFp16),
        &Check<ArmB::KerActivation<KvFloat::Float16>>, kPrimitive, true);
    // Hard sigmoid takes alpha 0.2 as the slope and beta 0.5 as the offset, both checked against
    // the reference's rounding to half.
    add("fp16 hard sigmoid alpha 0.2 beta 0.5",
        ArmKernelCase(OperatorKindActivation)
            .Input(h234)
            .Output(kF16)
            .Params(ActivationOf(ActivationKindHardSigmoid, 0.2f, 0.5f))
            .Features(kNeonFp16),
        &Check<ArmB::KerActivation<KvFloat::Float16>>, kPrimitive, true);
    // The same PReLU that the channel-last kernel runs on the primitive is expected on the
    // reference kernel here, where no layout fixes which axis holds the channels.
    add("prelu on any layout",
        ArmKernelCase(OperatorKindActivation)
            .Input(f234)
            .Weight(RandomTensor({3}, kF32, 5, 0.f, 1.f))
            .Output(kF32)
            .Params(ActivationOf(ActivationKindPReLU)),
        &Check<ArmB::KerActivation<float>>, kReference);
    // With kind None there is nothing for the primitive to do, and the reference kernel is
    // expected instead.
    add("kind None (identity)",
        ArmKernelCase(OperatorKindActivation).Input(f234).Output(kF32).Params(ActivationOf(ActivationKindNone)),
        &Check<ArmB::KerActivation<float>>, kReference);
    // The NHWC kernel gets one slope for each of the 8 channels on the last axis, and stays on the
    // primitive.
    add("channel-last prelu, 8 slopes over [1,4,4,8]",
        ArmKernelCase(OperatorKindActivation, TensorLayoutKindNHWC)
            .Input(RandomTensor({1, 4, 4, 8}, kF32, 6))
            .Weight(RandomTensor({8}, kF32, 7, 0.f, 1.f))
            .Output(kF32)
            .Params(ActivationOf(ActivationKindPReLU)),
        &Check<ArmNSC::KerActivation<float>>, kPrimitive);
    // A single slope of 0.25 over an NWC tensor is expected on the primitive too.
    add("channel-last prelu, one slope",
        ArmKernelCase(OperatorKindActivation, TensorLayoutKindNWC)
            .Input(RandomTensor({2, 5, 3}, kF32, 8))
            .Weight(MakeTensorOf<float>({1}, kF32, {0.25f}))
            .Output(kF32)
            .Params(ActivationOf(ActivationKindPReLU)),
        &Check<ArmNSC::KerActivation<float>>, kPrimitive);
    // An NCHW activation without a weight is expected on the primitive.
    add("channel-first softsign over [2,3,4,4]",
        ArmKernelCase(OperatorKindActivation, TensorLayoutKindNCHW)
            .Input(RandomTensor({2, 3, 4, 4}, kF32, 9))
            .Output(kF32)
            .Params(ActivationOf(ActivationKindSoftSign)),
        &Check<ArmNCS::KerActivation<float>>, kPrimitive);
    // With spatial size 1 the inner length is 3, the same as the slope count, and the primitive is
    // expected. The next row, with an inner length of 48, expects the reference. The two rows pin
    // that the choice follows the inner length.
    add("channel-first prelu, 3 slopes over [2,3,1,1] (inner 3)",
        ArmKernelCase(OperatorKindActivation, TensorLayoutKindNCHW)
            .Input(RandomTensor({2, 3, 1, 1}, kF32, 10))
            .Weight(RandomTensor({3}, kF32, 11, 0.f, 1.f))
            .Output(kF32)
            .Params(ActivationOf(ActivationKindPReLU)),
        &Check<ArmNCS::KerActivation<float>>, kPrimitive);
    // Same three slopes over 4x4 images: the inner length of 48 holds more than one channel, and
    // this row expects the reference.
    add("channel-first prelu, 3 slopes over [2,3,4,4] (inner 48)",
        ArmKernelCase(OperatorKindActivation, TensorLayoutKindNCHW)
            .Input(RandomTensor({2, 3, 4, 4}, kF32, 12))
            .Weight(RandomTensor({3}, kF32, 13, 0.f, 1.f))
            .Output(kF32)
            .Params(ActivationOf(ActivationKindPReLU)),
        &Check<ArmNCS::KerActivation<float>>, kReference);

    // ElementWise: no fallback.
    add("sum of three with coefficients",
        ArmKernelCase(OperatorKindElementWise)
            .Input(f234)
            .Input(RandomTensor({2, 3, 4}, kF32, 14))
            .Input(RandomTensor({2, 3, 4}, kF32, 15))
            .Output(kF32)
            .Params(ElementWiseOf(ElementWiseKindSum, {0.5f, -1.f, 2.f})),
        &Check<ArmB::KerElementWise<float>>, kPrimitive);
    // No coefficients are given, so the product uses the bare inputs before the fused ReLU.
    add("prod of two, fused relu",
        ArmKernelCase(OperatorKindElementWise)
            .Input(f234)
            .Input(RandomTensor({2, 3, 4}, kF32, 16))
            .Output(kF32)
            .Params(ElementWiseOf(ElementWiseKindProd, {}, ActivationKindReLU)),
        &Check<ArmB::KerElementWise<float>>, kPrimitive);
    // Four inputs check that the maximum is taken over all of them, with the leaky slope 0.2
    // applied once to the result.
    add("max of four, fused leaky relu (run after the combining loop)",
        ArmKernelCase(OperatorKindElementWise)
            .Input(f234)
            .Input(RandomTensor({2, 3, 4}, kF32, 17))
            .Input(RandomTensor({2, 3, 4}, kF32, 18))
            .Input(RandomTensor({2, 3, 4}, kF32, 19))
            .Output(kF32)
            .Params(ElementWiseOf(ElementWiseKindMax, {}, ActivationKindLeakyReLU, 0.2f)),
        &Check<ArmB::KerElementWise<float>>, kPrimitive);
    // A half-precision sum with Clip to [-1, 1]. It needs kNeonFp16 and is skipped where fp16 does
    // not run.
    add("fp16 sum of two, fused clip",
        ArmKernelCase(OperatorKindElementWise)
            .Input(h234)
            .Input(RandomTensor({2, 3, 4}, kF16, 20))
            .Output(kF16)
            .Params(ElementWiseOf(ElementWiseKindSum, {}, ActivationKindClip, -1.f, 1.f))
            .Features(kNeonFp16),
        &Check<ArmB::KerElementWise<KvFloat::Float16>>, kPrimitive, true);
    // On [4,3] the channels are the last axis, so flat element i has channel i mod 3, the same
    // slope the reference takes from axis 1.
    add("sum with a per-channel prelu over [4,3] (nothing after the channels)",
        ArmKernelCase(OperatorKindElementWise)
            .Input(RandomTensor({4, 3}, kF32, 21))
            .Input(RandomTensor({4, 3}, kF32, 22))
            .Weight(RandomTensor({3}, kF32, 23, 0.f, 1.f))
            .Output(kF32)
            .Params(ElementWiseOf(ElementWiseKindSum, {}, ActivationKindPReLU)),
        &Check<ArmB::KerElementWise<float>>, kPrimitive);
    // NHWC puts the 8 channels last, so the per-channel PReLU lines up with the flat data.
    add("channel-last sum with a per-channel prelu over [1,2,3,8]",
        ArmKernelCase(OperatorKindElementWise, TensorLayoutKindNHWC)
            .Input(RandomTensor({1, 2, 3, 8}, kF32, 24))
            .Input(RandomTensor({1, 2, 3, 8}, kF32, 25))
            .Weight(RandomTensor({8}, kF32, 26, 0.f, 1.f))
            .Output(kF32)
            .Params(ElementWiseOf(ElementWiseKindSum, {}, ActivationKindPReLU)),
        &Check<ArmNSC::KerElementWise<float>>, kPrimitive);
    // An NCHW max of two without an activation is expected on the primitive.
    add("channel-first max of two over [2,3,4,4]",
        ArmKernelCase(OperatorKindElementWise, TensorLayoutKindNCHW)
            .Input(RandomTensor({2, 3, 4, 4}, kF32, 27))
            .Input(RandomTensor({2, 3, 4, 4}, kF32, 28))
            .Output(kF32)
            .Params(ElementWiseOf(ElementWiseKindMax)),
        &Check<ArmNCS::KerElementWise<float>>, kPrimitive);

    // FakeQuantize: one pair for the tensor, or one per channel.
    const CPUTensor wide = RandomTensor({2, 3, 5}, kF32, 29, -40.f, 40.f);
    // 8 bits narrow gives [-127, 127]. With scale 0.25 and zero 3, an input of 40 quantises to 160
    // + 3 = 163 and clamps to 127. The wide range -40..40 therefore exercises both clamps.
    add("fake-quantise 8 bits narrow, one pair",
        ArmKernelCase(OperatorKindFakeQuantize)
            .Input(wide)
            .Weight(MakeTensorOf<float>({1}, kF32, {0.25f}))
            .Weight(MakeTensorOf<int8_t>({1}, kS8, {3}))
            .Output(kF32)
            .Params(FakeQuantOf(8, 0, 0, 1)),
        &Check<ArmB::KerFakeQuant<float>>, kPrimitive);
    // 7 bits full gives [-64, 63]. 20 / 0.125 = 160 puts the extremes far outside, and the zero
    // point -5 shifts the grid.
    add("fp16 fake-quantise 7 bits full, one pair",
        ArmKernelCase(OperatorKindFakeQuantize)
            .Input(RandomTensor({3, 17}, kF16, 30, -20.f, 20.f))
            .Weight(MakeTensorOf<float>({1}, kF32, {0.125f}))
            .Weight(MakeTensorOf<int8_t>({1}, kS8, {-5}))
            .Output(kF16)
            .Params(FakeQuantOf(7, 1, 0, 1)),
        &Check<ArmB::KerFakeQuant<KvFloat::Float16>>, kPrimitive);
    // Axis 1 of [2,3,5] has 3 channels, so there are 3 scale and zero pairs, each used for its own
    // channel.
    add("fake-quantise per channel of axis 1",
        ArmKernelCase(OperatorKindFakeQuantize)
            .Input(wide)
            .Weight(MakeTensorOf<float>({3}, kF32, {0.5f, 0.125f, 1.f}))
            .Weight(MakeTensorOf<int8_t>({3}, kS8, {0, 7, -9}))
            .Output(kF32)
            .Params(FakeQuantOf(8, 1, 1, 3)),
        &Check<ArmB::KerFakeQuant<float>>, kPrimitive);
    // Axis -1 counts from the end and means axis 2, of length 5. That needs five pairs, and two
    // threads split the work.
    add("fake-quantise per channel of axis -1, two threads",
        ArmKernelCase(OperatorKindFakeQuantize)
            .Input(wide)
            .Weight(MakeTensorOf<float>({5}, kF32, {0.5f, 0.25f, 1.f, 2.f, 0.0625f}))
            .Weight(MakeTensorOf<int8_t>({5}, kS8, {1, -2, 3, -4, 5}))
            .Output(kF32)
            .Params(FakeQuantOf(7, 0, -1, 5))
            .Threads(2),
        &Check<ArmB::KerFakeQuant<float>>, kPrimitive);

    // Softmax: no fallback; the three cuts of [2,3,4].
    for (int axis : {-1, 1, 0}) {
        // Axis -1, 1 and 0 cut [2,3,4] into rows of 4, 3 and 2. ApproximateMath(false) keeps the
        // exact exponential, so the reference comparison holds.
        add("softmax [2,3,4] on axis " + std::to_string(axis),
            ArmKernelCase(OperatorKindSoftmax).ApproximateMath(false).Input(f234).Output(kF32).Params(SoftmaxOf(axis)),
            &Check<ArmB::KerSoftmax<float>>, kPrimitive);
    }
    // Log form on the middle axis with beta 0.5.
    add("log-softmax with beta 0.5",
        ArmKernelCase(OperatorKindSoftmax)
            .ApproximateMath(false)
            .Input(f234)
            .Output(kF32)
            .Params(SoftmaxOf(1, 0.5f, 1)),
        &Check<ArmB::KerSoftmax<float>>, kPrimitive);
    // Rows of 37, an odd length, with a negative beta of -2, which reverses which inputs weigh
    // most.
    add("softmax rows of 37 with beta -2",
        ArmKernelCase(OperatorKindSoftmax)
            .ApproximateMath(false)
            .Input(RandomTensor({5, 37}, kF32, 31))
            .Output(kF32)
            .Params(SoftmaxOf(-1, -2.f)),
        &Check<ArmB::KerSoftmax<float>>, kPrimitive);
    // A half-precision log-softmax on the last axis.
    add("fp16 log-softmax on axis -1",
        ArmKernelCase(OperatorKindSoftmax)
            .ApproximateMath(false)
            .Input(h234)
            .Output(kF16)
            .Params(SoftmaxOf(-1, 1.f, 1)),
        &Check<ArmB::KerSoftmax<KvFloat::Float16>>, kPrimitive);

    // LayerNorm: no fallback.
    add("layer norm [2,3,4] over the last axis (begin -1, end 8)",
        ArmKernelCase(OperatorKindLayerNorm).Input(f234).Output(kF32).Params(LayerNormOf(-1, 8)),
        &Check<ArmB::KerLayerNorm<float>>, kPrimitive);
    // Begin 1 and end 2 normalise over axis 1 alone, 3 positions. The second and third inputs are
    // then 3 scale and 3 bias values.
    add("layer norm [2,3,4] over axis 1 with scale and bias",
        ArmKernelCase(OperatorKindLayerNorm)
            .Input(f234)
            .Input(RandomTensor({3}, kF32, 32, 0.5f, 2.f))
            .Input(RandomTensor({3}, kF32, 33))
            .Output(kF32)
            .Params(LayerNormOf(1, 2)),
        &Check<ArmB::KerLayerNorm<float>>, kPrimitive);
    // Axes 1 and 2 hold 3*4 = 12 positions, so scale and bias are [3,4] half tensors.
    add("fp16 layer norm over the last two axes with scale and bias",
        ArmKernelCase(OperatorKindLayerNorm)
            .Input(h234)
            .Input(RandomTensor({3, 4}, kF16, 34, 0.5f, 2.f))
            .Input(RandomTensor({3, 4}, kF16, 35))
            .Output(kF16)
            .Params(LayerNormOf(1, 3)),
        &Check<ArmB::KerLayerNorm<KvFloat::Float16>>, kPrimitive);
    // Rows are returned by value, with each case and name owned by its row.
    return rows;
}

// EXPECT rather than ASSERT, so one failing row still lets the rest of the table run.
TEST(ArmElementKernels, FallbackPolicyOnTheSameDataAsTheReference) {
    for (const PolicyRow& row : PolicyRows()) {
        SCOPED_TRACE(row.name);
        // fp16 rows are skipped when the processor cannot run half precision, rather than reported
        // as failures.
        if (row.needsFp16 && !::kova::test::ProcessorRunsFP16()) continue;
        EXPECT_TRUE(row.check(row.c, row.path));
    }
}

// ---- kernels driven by hand ------------------------------------------------------------

enum class Result { CompileFalse, ExecuteFalse, Primitive, Reference };

// Only used to print results in edge-row messages. Every value not listed above prints as the
// reference.
const char* ResultName(Result r) {
    switch (r) {
    case Result::CompileFalse: return "Compile false";
    case Result::ExecuteFalse: return "Execute false";
    case Result::Primitive: return "primitive";
    default: return "reference";
    }
}

// Compiles (with `features` forced into the creation context when not 0)
// and runs kernel K on `run`.
template<typename K>
Result DriveKernel(KernelRun& run, uint32_t features = 0) {
    // The probe is created before Compile with the forced features, and watches the runs of this
    // kernel. A features value of 0 forces nothing.
    ArmKernelProbe probe(features);
    // A refused Compile returns before any workspace is set up, so CompileFalse never reaches
    // Execute.
    if (!run.Compile<K>()) return Result::CompileFalse;
    // Execution takes its scratch memory from a workspace allocator set for one thread.
    run.Workspace().SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(1));
    const bool ran = run.Execute();
    // Reads the path that kernel 0 reported for its last run, so the result comes from what
    // actually ran.
    const EArmKernelPath path = probe.LastPathOf(0);
    if (!ran) {
        // A run that fails must report false, not go through the reference kernel. This test fails
        // the row if it did.
        EXPECT_NE(path, ArmKernelPathReference) << "a failing run went through the reference kernel";
        return Result::ExecuteFalse;
    }
    // Any path other than the primitive counts as the reference.
    return path == ArmKernelPathPrimitive ? Result::Primitive : Result::Reference;
}

// Each row's drive builds its own KernelRun, so rows share no state.
struct EdgeRow {
    const char* name;
    std::function<Result()> drive;
    Result expected;
};

// On a mismatch, the message names both results, not just their enum values.
void RunEdgeRows(const std::vector<EdgeRow>& rows) {
    for (const EdgeRow& row : rows) {
        SCOPED_TRACE(row.name);
        const Result got = row.drive();
        EXPECT_EQ(got, row.expected) << ResultName(got) << ", expected " << ResultName(row.expected);
    }
}

// NumPy's fake quantisation: q = clip(round(x / s) + z, lo, hi) with ties
// to even (np.round), y = (q - z) * s, in float64.
double NumpyFakeQuant(double x, double s, int z, int lo, int hi) {
    // nearbyint in the default rounding mode rounds ties to even, as np.round does: 2.5 gives 2,
    // 1.5 gives 2, -0.5 gives -0. The zero point is added after rounding.
    double q = std::nearbyint(x / s) + z;
    // Clamps in double, so an int lo or hi converts exactly.
    q = std::fmin(std::fmax(q, lo), hi);
    // Subtracting the zero point again and multiplying by the scale gives the dequantised value,
    // in float64.
    return (q - z) * s;
}

// With scale 1 and zero 0, each output is the clamped, rounded integer. For example, -128.5 rounds
// to -128: it stays in the 8-bit full range and clamps to -127 when narrow. 127.5 rounds to 128
// and clamps to 127 in both 8-bit ranges.
TEST(ArmFakeQuantKernel, RangesAndTiesAsNumpy) {
    // Ties (k + 0.5) round to even; the far values clamp.
    const std::vector<float> x = {-1000.f, -200.f, -128.5f, -127.5f, -64.5f, -63.5f, -2.5f,  -0.5f,
                                  0.5f,    1.5f,   2.5f,    62.5f,   63.5f,  126.5f, 127.5f, 1000.f};
    // bits and fullRange as given to the operator, and the integer range they are expected to
    // give.
    struct Row {
        int bits, fullRange;
        int lo, hi;
    };
    // 8 narrow [-127,127], 8 full [-128,127], 7 full [-64,63], 7 narrow [-63,63].
    const Row rows[] = {{8, 0, -127, 127}, {8, 1, -128, 127}, {7, 1, -64, 63}, {7, 0, -63, 63}};
    for (const Row& r : rows) {
        SCOPED_TRACE("bits " + std::to_string(r.bits) + (r.fullRange ? " full" : " narrow"));
        KernelRun run(OperatorKindFakeQuantize);
        // One pair for the whole tensor on axis 0, scale 1 and zero 0, so the output is the
        // integer grid itself.
        FakeQuantOf(r.bits, r.fullRange, 0, 1)(run.Op());
        run.AddInput(MakeTensorOf<float>({16}, kF32, x));
        run.AddWeight(MakeTensorOf<float>({1}, kF32, {1.f}));
        run.AddWeight(MakeTensorOf<int8_t>({1}, kS8, {0}));
        const int out = run.AddOutput({16}, kF32);
        ASSERT_EQ(DriveKernel<ArmB::KerFakeQuant<float>>(run), Result::Primitive);
        const std::vector<float> got = ValuesOf<float>(run.Tensor(out));
        // -1000 and 1000 lie past every range here, so the first and last outputs must equal lo
        // and hi exactly.
        EXPECT_EQ(got.front(), float(r.lo));
        EXPECT_EQ(got.back(), float(r.hi));
        for (size_t i = 0; i < x.size(); ++i) {
            // Exact comparison: with scale 1 the model gives a whole number, which a float holds
            // exactly.
            EXPECT_EQ(got[i], NumpyFakeQuant(x[i], 1.0, 0, r.lo, r.hi)) << "x = " << x[i];
        }
    }
}

// Random data, a scale that is a power of two (so x / s and x * (1 / s)
// agree) and a zero point: every value as NumPy gives it; per channel, each
// channel's own pair.
TEST(ArmFakeQuantKernel, PerTensorAndPerChannelEqualNumpy) {
    // Seed 40 gives values within -30..30. At scale 0.0625 they reach plus or minus 480, far past
    // the 8-bit range, so clamping is exercised.
    const CPUTensor in = RandomTensor({2, 3, 7}, kF32, 40, -30.f, 30.f);
    const std::vector<float> x = ValuesOf<float>(in);
    // Powers of two, so dividing by s gives the same result as multiplying by 1/s.
    const std::vector<float> scales = {0.25f, 0.5f, 0.0625f};
    // Zero points of 3, -17 and 100. The zero point of 100 moves the clamp well off centre for its
    // channel.
    const std::vector<int8_t> zeros = {3, -17, 100};
    // One pair for the whole tensor, then three pairs over axis -2. On [2,3,7], axis -2 is axis 1,
    // of length 3.
    for (int pairs : {1, 3}) {
        SCOPED_TRACE(std::to_string(pairs) + " pairs");
        KernelRun run(OperatorKindFakeQuantize);
        FakeQuantOf(8, 1, -2, pairs)(run.Op());
        run.AddInput(in);
        // Takes only the first pairs scales and zero points, so the weight counts match pairs.
        run.AddWeight(MakeTensorOf<float>({pairs}, kF32, std::vector<float>(scales.begin(), scales.begin() + pairs)));
        run.AddWeight(MakeTensorOf<int8_t>({pairs}, kS8, std::vector<int8_t>(zeros.begin(), zeros.begin() + pairs)));
        const int out = run.AddOutput({2, 3, 7}, kF32);
        ASSERT_EQ(DriveKernel<ArmB::KerFakeQuant<float>>(run), Result::Primitive);
        const std::vector<float> got = ValuesOf<float>(run.Tensor(out));
        for (size_t i = 0; i < x.size(); ++i) {
            // With an inner length of 7 and 3 channels, element i sits on channel (i / 7) % 3. For
            // i = 10 that is 10/7 = 1, channel 1. For i = 25 it is 3 % 3 = 0.
            const size_t c = pairs == 1 ? 0 : (i / 7) % 3;
            // 8 bits full range gives [-128, 127].
            EXPECT_EQ(got[i], NumpyFakeQuant(x[i], scales[c], zeros[c], -128, 127)) << "element " << i;
        }
    }
}

TEST(ArmFakeQuantKernel, EdgeCases) {
    const CPUTensor x = RandomTensor({2, 3}, kF32, 41);
    // The builder uses full range, all scales 0.5 and all zero points 1. Only bits, pair count,
    // axis and output shape vary between rows.
    auto fakeQuant = [&x](int bits, int pairs, int axis, std::vector<int> outShape) {
        return [=]() {
            KernelRun run(OperatorKindFakeQuantize);
            FakeQuantOf(bits, 1, axis, pairs)(run.Op());
            run.AddInput(x);
            run.AddWeight(MakeTensorOf<float>({pairs}, kF32, std::vector<float>(size_t(pairs), 0.5f)));
            run.AddWeight(MakeTensorOf<int8_t>({pairs}, kS8, std::vector<int8_t>(size_t(pairs), 1)));
            run.AddOutput(outShape, kF32);
            return DriveKernel<ArmB::KerFakeQuant<float>>(run);
        };
    };
    // Edge rows: 8 bits runs on the primitive, while 5 and 0 bits are refused at compile. An
    // output of 5 elements for 6 inputs fails at execute. Axis -1 of rank 2 is the axis of length
    // 3 and runs. Axis 2 is refused, and 2 pairs on an axis of 3 fail at execute.
    RunEdgeRows({
        {"8 bits", fakeQuant(8, 1, 0, {2, 3}), Result::Primitive},
        // Validation admits 0 to 8 bits; the primitive quantises to 7 and 8.
        {"5 bits", fakeQuant(5, 1, 0, {2, 3}), Result::CompileFalse},
        {"0 bits", fakeQuant(0, 1, 0, {2, 3}), Result::CompileFalse},
        {"an output of 5 elements", fakeQuant(8, 1, 0, {5}), Result::ExecuteFalse},
        {"3 pairs along axis -1", fakeQuant(8, 3, -1, {2, 3}), Result::Primitive},
        {"3 pairs along axis 2 of rank 2", fakeQuant(8, 3, 2, {2, 3}), Result::CompileFalse},
        {"2 pairs along an axis of 3", fakeQuant(8, 2, 1, {2, 3}), Result::ExecuteFalse},
        {"more pairs than scales",
         [&] {
             // Axis 1 of length 3 with 3 pairs, but only 2 scales against 3 zero points. The
             // mismatch must be refused at compile.
             KernelRun run(OperatorKindFakeQuantize);
             FakeQuantOf(8, 1, 1, 3)(run.Op());
             run.AddInput(x);
             run.AddWeight(MakeTensorOf<float>({2}, kF32, {0.5f, 0.5f}));
             run.AddWeight(MakeTensorOf<int8_t>({3}, kS8, {0, 0, 0}));
             run.AddOutput({2, 3}, kF32);
             return DriveKernel<ArmB::KerFakeQuant<float>>(run);
         },
         Result::CompileFalse},
    });
}

// Empty tensors run nothing and succeed: they may have no memory at all.
TEST(ArmElementKernels, EmptyTensorsRunNothing) {
    // [0,4] holds no elements, so every kernel below sees zero-length data.
    const CPUTensor empty = ::kova::test::MakeTensor({0, 4}, kF32);
    // drive is a DriveKernel instantiation named through a function pointer. A pointer carries no
    // default argument, so features is passed as 0.
    auto one = [&empty](int kind, const std::function<void(DnnOperator&)>& params, int inputs,
                        Result (*drive)(KernelRun&, uint32_t)) {
        return [=]() {
            KernelRun run(kind);
            params(run.Op());
            for (int i = 0; i < inputs; ++i) run.AddInput(empty);
            // Fake-quantise still needs its scale and zero-point weights to compile, even when the
            // input is empty.
            if (kind == OperatorKindFakeQuantize) {
                run.AddWeight(MakeTensorOf<float>({1}, kF32, {0.5f}));
                run.AddWeight(MakeTensorOf<int8_t>({1}, kS8, {0}));
            }
            run.AddOutput({0, 4}, kF32);
            return drive(run, 0);
        };
    };
    // Each empty run must succeed, and counts as the primitive path.
    RunEdgeRows({
        {"activation",
         one(OperatorKindActivation, ActivationOf(ActivationKindReLU), 1, &DriveKernel<ArmB::KerActivation<float>>),
         Result::Primitive},
        {"element-wise",
         one(OperatorKindElementWise, ElementWiseOf(ElementWiseKindSum), 2, &DriveKernel<ArmB::KerElementWise<float>>),
         Result::Primitive},
        {"fake-quantise",
         one(OperatorKindFakeQuantize, FakeQuantOf(8, 1, 0, 1), 1, &DriveKernel<ArmB::KerFakeQuant<float>>),
         Result::Primitive},
        {"layer norm", one(OperatorKindLayerNorm, LayerNormOf(-1, 2), 1, &DriveKernel<ArmB::KerLayerNorm<float>>),
         Result::Primitive},
    });
}

// A kernel whose protected state a test reads.
template<typename T, template<typename> class K>
class Exposed : public K<T> {
public:
    // True while the kernel's mActivation still holds a created weight. this-> is needed because
    // mActivation belongs to the dependent base K<T>.
    bool HoldsReferenceSlope() const { return this->mActivation.GetWeight().IsCreated(); }
};
using ExposedNscActivation = Exposed<float, ArmNSC::KerActivation>;
using ExposedAnyActivation = Exposed<float, ArmB::KerActivation>;

TEST(ArmActivationKernel, EdgeCases) {
    // Seed 50. f3 is shared by the rows that only need a [2,3,4] float input.
    const CPUTensor f3 = RandomTensor({2, 3, 4}, kF32, 50);
    RunEdgeRows({
        {"the channel-last prelu releases the reference slope",
         [&] {
             // NHWC with 4 channels and 4 slopes runs on the primitive. After the run, the test
             // checks that mActivation no longer holds a weight.
             KernelRun run(OperatorKindActivation, TensorLayoutKindNHWC);
             ActivationOf(ActivationKindPReLU)(run.Op());
             run.AddInput(RandomTensor({1, 2, 2, 4}, kF32, 51));
             run.AddWeight(RandomTensor({4}, kF32, 52, 0.f, 1.f));
             run.AddOutput({1, 2, 2, 4}, kF32);
             const Result r = DriveKernel<ExposedNscActivation>(run);
             EXPECT_FALSE(run.KernelAs<ExposedNscActivation>().HoldsReferenceSlope());
             return r;
         },
         Result::Primitive},
        {"prelu on any layout keeps it for the reference run",
         [&] {
             // Without a layout, PReLU takes the reference path, and the slope must still be held
             // for that run.
             KernelRun run(OperatorKindActivation);
             ActivationOf(ActivationKindPReLU)(run.Op());
             run.AddInput(f3);
             run.AddWeight(RandomTensor({3}, kF32, 53, 0.f, 1.f));
             run.AddOutput({2, 3, 4}, kF32);
             const Result r = DriveKernel<ExposedAnyActivation>(run);
             EXPECT_TRUE(run.KernelAs<ExposedAnyActivation>().HoldsReferenceSlope());
             return r;
         },
         Result::Reference},
        {"fp16 without half-precision arithmetic",
         [&] {
             KernelRun run(OperatorKindActivation);
             ActivationOf(ActivationKindReLU)(run.Op());
             run.AddInput(RandomTensor({2, 3, 4}, kF16, 56));
             run.AddOutput({2, 3, 4}, kF16);
             // Only Neon is forced, without FP16, so a Float16 kernel must refuse to compile.
             return DriveKernel<ArmB::KerActivation<KvFloat::Float16>>(run, uarm::CPUFeatureNeon);
         },
         Result::CompileFalse},
        {"a channel-blocked placement",
         [&] {
             KernelRun run(OperatorKindActivation);
             ActivationOf(ActivationKindReLU)(run.Op());
             run.AddInput(f3);
             run.AddOutput({2, 3, 4}, kF32);
             // A local subclass that builds the kernel with the NCHWcB layout. Compile is expected
             // to refuse that layout.
             struct Blocked : ArmB::KerActivation<float> {
                 Blocked() : ArmB::KerActivation<float>(TensorLayoutKindNCHWcB) {}
             };
             return DriveKernel<Blocked>(run);
         },
         Result::CompileFalse},
        {"an input and output of different element counts",
         [&] {
             KernelRun run(OperatorKindActivation);
             ActivationOf(ActivationKindReLU)(run.Op());
             run.AddInput(f3);
             // Input 2*3*4 = 24 elements against an output of 30: Compile accepts this, and
             // Execute fails.
             run.AddOutput({2, 3, 5}, kF32);
             return DriveKernel<ArmB::KerActivation<float>>(run);
         },
         Result::ExecuteFalse},
    });
}

// allowApproximateActivations reaches the primitive as exact 0: the kernel's
// result is, bit for bit, the approximate primitive's, and within the fast
// sigmoid's error of float64; without the option it is the exact one's.
TEST(ArmActivationKernel, ApproximateSigmoidOnlyWhenAllowed) {
    // 120 values in [-6, 6] cover the sigmoid's curved part and both tails.
    const CPUTensor in = RandomTensor({3, 40}, kF32, 57, -6.f, 6.f);
    const std::vector<float> x = ValuesOf<float>(in);
    for (bool approximate : {false, true}) {
        SCOPED_TRACE(approximate ? "approximate" : "exact");
        KernelRun run(OperatorKindActivation);
        ActivationOf(ActivationKindSigmoid)(run.Op());
        // The option is set before DriveKernel compiles, which is when the kernel reads it.
        run.Options().allowApproximateActivations = approximate;
        run.AddInput(in);
        const int out = run.AddOutput({3, 40}, kF32);
        ASSERT_EQ(DriveKernel<ArmB::KerActivation<float>>(run), Result::Primitive);
        const std::vector<float> got = ValuesOf<float>(run.Tensor(out));

        ::kova::test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
        uarm::ArmCNNActivation<float, 0> direct;
        // The last argument is 0 when approximation is allowed and 1 when it is not, matching the
        // flag the kernel is expected to pass.
        ASSERT_TRUE(direct.Create(contexts.creation, 1, int(x.size()), ActivationKindSigmoid, 0.f, 0.f, 0, nullptr,
                                  approximate ? 0 : 1));
        std::vector<float> want(x.size());
        // One row over the whole flat array, so element i of want lines up with element i of got.
        ASSERT_TRUE(direct.Execute(contexts.execution, 1, int(x.size()), int(x.size()), x.data(), want.data()));
        for (size_t i = 0; i < x.size(); ++i) {
            // Bit-for-bit equality shows that the kernel used this exact primitive configuration,
            // not just a close one.
            ASSERT_TRUE(::kova::test::SameBits(got[i], want[i])) << "element " << i;
            const double exact = 1.0 / (1.0 + std::exp(-double(x[i])));
            // 1e-2 admits the fast sigmoid's error, and 1e-6 holds the exact one to float
            // rounding.
            EXPECT_NEAR(got[i], exact, approximate ? 1e-2 : 1e-6) << "x = " << x[i];
        }
    }
}

TEST(ArmElementWiseKernel, EdgeCases) {
    RunEdgeRows({
        {"inputs of 6 and 8 elements",
         [] {
             KernelRun run(OperatorKindElementWise);
             ElementWiseOf(ElementWiseKindSum)(run.Op());
             // 6 and 8 elements cannot be combined one to one. Compile accepts this, and Execute
             // fails.
             run.AddInput(RandomTensor({6}, kF32, 60));
             run.AddInput(RandomTensor({8}, kF32, 61));
             run.AddOutput({6}, kF32);
             return DriveKernel<ArmB::KerElementWise<float>>(run);
         },
         Result::ExecuteFalse},
        // The primitive would take slope i mod 3 for element i, the reference
        // the slope of axis 1: another value for every element past the first.
        {"a per-channel prelu over [2,3,4] (channel-first slopes the flat arrays cannot follow)",
         [] {
             KernelRun run(OperatorKindElementWise);
             ElementWiseOf(ElementWiseKindSum, {}, ActivationKindPReLU)(run.Op());
             run.AddInput(RandomTensor({2, 3, 4}, kF32, 62));
             run.AddInput(RandomTensor({2, 3, 4}, kF32, 63));
             run.AddWeight(RandomTensor({3}, kF32, 64, 0.f, 1.f));
             run.AddOutput({2, 3, 4}, kF32);
             return DriveKernel<ArmB::KerElementWise<float>>(run);
         },
         Result::CompileFalse},
        {"fp16 without half-precision arithmetic",
         [] {
             KernelRun run(OperatorKindElementWise);
             ElementWiseOf(ElementWiseKindMax)(run.Op());
             run.AddInput(RandomTensor({5}, kF16, 65));
             run.AddInput(RandomTensor({5}, kF16, 66));
             run.AddOutput({5}, kF16);
             // Only Neon is forced, without FP16, so the half kernel must refuse to compile.
             return DriveKernel<ArmB::KerElementWise<KvFloat::Float16>>(run, uarm::CPUFeatureNeon);
         },
         Result::CompileFalse},
        {"the coefficients reach the primitive",
         [] {
             KernelRun run(OperatorKindElementWise);
             // Coefficients 2 and -3 weight the two inputs: 2*1-3*1 = -1, 2*2-3*1 = 1, 2*3-3 = 3,
             // 2*4-3 = 5, 2*5-3*2 = 4.
             ElementWiseOf(ElementWiseKindSum, {2.f, -3.f})(run.Op());
             run.AddInput(MakeTensorOf<float>({5}, kF32, {1, 2, 3, 4, 5}));
             run.AddInput(MakeTensorOf<float>({5}, kF32, {1, 1, 1, 1, 2}));
             const int out = run.AddOutput({5}, kF32);
             const Result r = DriveKernel<ArmB::KerElementWise<float>>(run);
             // Every value is a small integer, so exact equality holds for a correct sum.
             EXPECT_EQ(ValuesOf<float>(run.Tensor(out)), (std::vector<float>{-1, 1, 3, 5, 4}));
             return r;
         },
         Result::Primitive},
    });
}

::kova::test::CompareContext Context234() {
    ::kova::test::CompareContext context;
    // The shape lets ValuesMatch report a mismatch by position in [2,3,4].
    context.shape = {2, 3, 4};
    return context;
}

// Softmax along `axis` of a row-major tensor in float64 (beta, log form).
std::vector<double> SoftmaxF64(const std::vector<float>& x, const std::vector<int>& shape, int axis, double beta,
                               bool log) {
    // outer is the product of the axes before axis, inner the product after it, and n the axis
    // length. For [2,3,4] on axis 1: outer 2, n 3, inner 4.
    int outer = 1, inner = 1;
    for (int i = 0; i < axis; ++i) outer *= shape[i];
    for (size_t i = size_t(axis) + 1; i < shape.size(); ++i) inner *= shape[i];
    const int n = shape[axis];
    std::vector<double> y(x.size());
    for (int o = 0; o < outer; ++o) {
        for (int k = 0; k < inner; ++k) {
            // Flat row-major index of element j along the axis, for the current outer o and inner
            // k.
            auto at = [&](int j) { return (size_t(o) * n + j) * inner + k; };
            double m = -INFINITY;
            // The maximum is of beta*x, not of x, so a negative beta still shifts by the largest
            // scaled value and exp never exceeds 1.
            for (int j = 0; j < n; ++j) m = std::fmax(m, beta * x[at(j)]);
            double sum = 0;
            // Sums the shifted exponentials. Subtracting m does not change the ratios.
            for (int j = 0; j < n; ++j) sum += std::exp(beta * x[at(j)] - m);
            for (int j = 0; j < n; ++j) {
                const double z = beta * x[at(j)] - m;
                // The log form is z - log(sum), which avoids taking the log of a tiny exponential.
                y[at(j)] = log ? z - std::log(sum) : std::exp(z) / sum;
            }
        }
    }
    return y;
}

TEST(ArmSoftmaxKernel, EqualsFloat64OnEachCut) {
    const std::vector<int> shape = {2, 3, 4};
    const CPUTensor in = RandomTensor(shape, kF32, 70, -4.f, 4.f);
    const std::vector<float> x = ValuesOf<float>(in);
    struct Row {
        int axis;
        float beta;
        int log;
    };
    // Each cut of [2,3,4], beta 0.5, the log form, and a negative beta with the log form.
    for (const Row& r : {Row{-1, 1.f, 0}, Row{1, 1.f, 0}, Row{0, 0.5f, 0}, Row{1, 1.f, 1}, Row{-1, -1.5f, 1}}) {
        SCOPED_TRACE("axis " + std::to_string(r.axis) + " beta " + std::to_string(r.beta) + " log " +
                     std::to_string(r.log));
        KernelRun run(OperatorKindSoftmax);
        SoftmaxOf(r.axis, r.beta, r.log)(run.Op());
        // The exact exponential is forced so that a float32 tolerance against float64 is fair.
        run.Options().allowApproximateActivations = false;
        run.AddInput(in);
        const int out = run.AddOutput(shape, kF32);
        ASSERT_EQ(DriveKernel<ArmB::KerSoftmax<float>>(run), Result::Primitive);
        // Negative axes are turned into 0..2 by adding the rank 3 before the float64 model runs.
        const std::vector<double> want = SoftmaxF64(x, shape, r.axis < 0 ? r.axis + 3 : r.axis, r.beta, r.log != 0);
        // The float32 tolerance is widened by 4 to cover the exponential and the sum.
        EXPECT_TRUE(::kova::test::ValuesMatch(::kova::test::WidenedValues(run.Tensor(out)), want,
                                              ::kova::test::ToleranceFor(kF32).Scaled(4), Context234()));
    }
}

// precise = not allowApproximateActivations: the kernel's rows are, bit for
// bit, those of the primitive created with that flag.
TEST(ArmSoftmaxKernel, PreciseFlagFollowsTheOption) {
    // Rows of 37, an odd width, over 4 rows, each compared with a standalone primitive.
    const CPUTensor in = RandomTensor({4, 37}, kF32, 71, -5.f, 5.f);
    const std::vector<float> x = ValuesOf<float>(in);
    std::vector<float> results[2];
    for (int precise : {0, 1}) {
        SCOPED_TRACE(precise ? "precise" : "fast");
        KernelRun run(OperatorKindSoftmax);
        SoftmaxOf(-1)(run.Op());
        // precise 0 allows approximation and precise 1 forbids it, so results[0] is the fast
        // output and results[1] the precise one.
        run.Options().allowApproximateActivations = precise == 0;
        run.AddInput(in);
        const int out = run.AddOutput({4, 37}, kF32);
        ASSERT_EQ(DriveKernel<ArmB::KerSoftmax<float>>(run), Result::Primitive);
        results[precise] = ValuesOf<float>(run.Tensor(out));

        ::kova::test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
        uarm::ArmCNNSoftmax<float> direct;
        // Created with the same row count, width and beta as the kernel, no log form, and precise
        // as its last flag.
        ASSERT_TRUE(direct.Create(contexts.creation, 4, 37, 1, 1.f, false, precise));
        std::vector<float> want(x.size());
        ASSERT_TRUE(direct.Execute(contexts.execution, 4, 37, 1, x.data(), want.data()));
        for (size_t i = 0; i < x.size(); ++i) {
            // Each element must match the standalone primitive bit for bit.
            ASSERT_TRUE(::kova::test::SameBits(results[precise][i], want[i])) << "element " << i;
        }
    }
    // If both runs matched, the option would not be shown to reach the primitive. The fast and
    // precise outputs must differ somewhere.
    EXPECT_NE(results[0], results[1]) << "the fast exponential was not chosen";
}

TEST(ArmSoftmaxKernel, AxesOutsideTheRankAreRefused) {
    // Each row compiles and runs a softmax over [2,3,4] on the given axis.
    auto softmax = [](int axis) {
        return [axis]() {
            KernelRun run(OperatorKindSoftmax);
            SoftmaxOf(axis)(run.Op());
            run.AddInput(RandomTensor({2, 3, 4}, kF32, 72));
            run.AddOutput({2, 3, 4}, kF32);
            return DriveKernel<ArmB::KerSoftmax<float>>(run);
        };
    };
    // For rank 3 the valid axes are -3..2: -3 and 2 run, while -4 and 3 are refused at compile,
    // not wrapped.
    RunEdgeRows({
        {"axis -3", softmax(-3), Result::Primitive},
        {"axis 2", softmax(2), Result::Primitive},
        {"axis -4 (would wrap to the last)", softmax(-4), Result::CompileFalse},
        {"axis 3 (would wrap to the first)", softmax(3), Result::CompileFalse},
        // Nothing to compute: the primitive is not asked (it stops the
        // process on input == output, which two empty tensors may be).
        {"an empty input",
         [] {
             KernelRun run(OperatorKindSoftmax);
             SoftmaxOf(-1)(run.Op());
             run.AddInput(::kova::test::MakeTensor({0, 4}, kF32));
             run.AddOutput({0, 4}, kF32);
             return DriveKernel<ArmB::KerSoftmax<float>>(run);
         },
         Result::Primitive},
        {"an output of another element count",
         [] {
             KernelRun run(OperatorKindSoftmax);
             SoftmaxOf(-1)(run.Op());
             run.AddInput(RandomTensor({2, 3, 4}, kF32, 73));
             // An output of 18 elements against 24: Compile accepts this, and Execute fails.
             run.AddOutput({2, 3, 3}, kF32);
             return DriveKernel<ArmB::KerSoftmax<float>>(run);
         },
         Result::ExecuteFalse},
    });
}

// Layer norm over [begin, end) of a row-major tensor in float64, with
// optional scale and bias per normalised position.
std::vector<double> LayerNormF64(const std::vector<float>& x, const std::vector<int>& shape, int begin, int end,
                                 double eps, const std::vector<float>& scale, const std::vector<float>& bias) {
    // outer spans the axes before begin, n the normalised axes [begin, end), and inner the axes
    // from end on. For [2,3,4] with begin 1 and end 2: outer 2, n 3, inner 4.
    int outer = 1, n = 1, inner = 1;
    for (int i = 0; i < begin; ++i) outer *= shape[i];
    for (int i = begin; i < end; ++i) n *= shape[i];
    for (size_t i = size_t(end); i < shape.size(); ++i) inner *= shape[i];
    std::vector<double> y(x.size());
    for (int o = 0; o < outer; ++o) {
        for (int k = 0; k < inner; ++k) {
            // Flat row-major index of normalised position j for outer o and inner k.
            auto at = [&](int j) { return (size_t(o) * n + j) * inner + k; };
            double mean = 0, var = 0;
            for (int j = 0; j < n; ++j) mean += x[at(j)];
            mean /= n;
            for (int j = 0; j < n; ++j) var += (x[at(j)] - mean) * (x[at(j)] - mean);
            // Divides by n, not n - 1: the population variance.
            var /= n;
            for (int j = 0; j < n; ++j) {
                // eps is added inside the square root, so a constant group gives 0, not a division
                // by zero.
                const double v = (x[at(j)] - mean) / std::sqrt(var + eps);
                // Scale and bias are indexed by the position j within the normalised range. With
                // no scale the bias is not read.
                y[at(j)] = scale.empty() ? v : v * scale[size_t(j)] + bias[size_t(j)];
            }
        }
    }
    return y;
}

TEST(ArmLayerNormKernel, EqualsFloat64) {
    const std::vector<int> shape = {2, 3, 4};
    const CPUTensor in = RandomTensor(shape, kF32, 80, -3.f, 3.f);
    const std::vector<float> x = ValuesOf<float>(in);
    // begin and end as given to the operator, with b and e the axis range they are expected to
    // mean. The rows treat begin -1 as 2, end 8 as 3, end -1 as 2 and begin -2 as 1.
    struct Row {
        int begin, end;
        int b, e; // the normalised range
        bool affine;
    };
    for (const Row& r :
         {Row{-1, 8, 2, 3, false}, Row{1, 2, 1, 2, true}, Row{0, -1, 0, 2, true}, Row{-2, 3, 1, 3, false}}) {
        SCOPED_TRACE("begin " + std::to_string(r.begin) + " end " + std::to_string(r.end));
        int n = 1;
        // n is the number of normalised positions, and so the count of scale and bias values: 4,
        // 3, 6 and 12 for the four rows.
        for (int i = r.b; i < r.e; ++i) n *= shape[size_t(i)];
        const CPUTensor scale = RandomTensor({n}, kF32, 81, 0.5f, 2.f);
        const CPUTensor bias = RandomTensor({n}, kF32, 82);
        KernelRun run(OperatorKindLayerNorm);
        // eps 1e-3 is passed to both the kernel and the float64 model.
        LayerNormOf(r.begin, r.end, 1e-3f)(run.Op());
        run.AddInput(in);
        if (r.affine) {
            // Scale and bias are given as the second and third inputs, not as weights.
            run.AddInput(scale);
            run.AddInput(bias);
        }
        const int out = run.AddOutput(shape, kF32);
        ASSERT_EQ(DriveKernel<ArmB::KerLayerNorm<float>>(run), Result::Primitive);
        // Non-affine rows pass empty vectors, which the model takes as having no scale and no
        // bias.
        const std::vector<double> want =
            LayerNormF64(x, shape, r.b, r.e, 1e-3, r.affine ? ValuesOf<float>(scale) : std::vector<float>(),
                         r.affine ? ValuesOf<float>(bias) : std::vector<float>());
        // The tolerance is widened by 16 for the mean, variance and square-root steps in float32.
        EXPECT_TRUE(::kova::test::ValuesMatch(::kova::test::WidenedValues(run.Tensor(out)), want,
                                              ::kova::test::ToleranceFor(kF32).Scaled(16), Context234()));
    }
}

TEST(ArmLayerNormKernel, EdgeCases) {
    // scaleCount 0 adds no scale or bias. A positive count adds both with that many values.
    auto layerNorm = [](int begin, int end, std::vector<int> outShape, int scaleCount = 0) {
        return [=]() {
            KernelRun run(OperatorKindLayerNorm);
            LayerNormOf(begin, end)(run.Op());
            run.AddInput(RandomTensor({2, 3, 4}, kF32, 90));
            if (scaleCount > 0) {
                run.AddInput(RandomTensor({scaleCount}, kF32, 91));
                run.AddInput(RandomTensor({scaleCount}, kF32, 92));
            }
            run.AddOutput(outShape, kF32);
            return DriveKernel<ArmB::KerLayerNorm<float>>(run);
        };
    };
    // Rows: begin -3 to end 3 normalises everything and runs. Output [2,12] has the same 24
    // elements but fails at execute. Begin 3 and begin -4 are out of range, as are end -4 and end
    // before begin, and all are refused at compile. Three scale values over a range of 4 fail at
    // execute.
    RunEdgeRows({
        {"begin -3, end 3", layerNorm(-3, 3, {2, 3, 4}), Result::Primitive},
        {"an output of shape [2,12]", layerNorm(-1, 3, {2, 12}), Result::ExecuteFalse},
        {"begin 3 of rank 3", layerNorm(3, 3, {2, 3, 4}), Result::CompileFalse},
        {"begin -4 of rank 3", layerNorm(-4, 3, {2, 3, 4}), Result::CompileFalse},
        {"end -4 of rank 3", layerNorm(0, -4, {2, 3, 4}), Result::CompileFalse},
        {"end before begin", layerNorm(2, 1, {2, 3, 4}), Result::CompileFalse},
        {"scale and bias of 3 values over a range of 4", layerNorm(-1, 3, {2, 3, 4}, 3), Result::ExecuteFalse},
    });
    // Declared shapes whose element count no int holds (2^34 in 32-bit
    // arithmetic wraps to 0) or that hold a negative size are refused.
    for (const std::vector<int>& declared : std::vector<std::vector<int>>{{65536, 65536, 4}, {2, -3, 4}}) {
        SCOPED_TRACE(::testing::PrintToString(declared));
        // The real tensors stay [2,3,4]. Only the declared logic shape is overwritten.
        KernelRun run(OperatorKindLayerNorm);
        LayerNormOf(-1, 3)(run.Op());
        const int in = run.AddInput(RandomTensor({2, 3, 4}, kF32, 93));
        const int out = run.AddOutput({2, 3, 4}, kF32);
        // Both the input and the output get the bad declared shape, so neither one is consistent.
        for (int operand : {in, out}) {
            // RWOperand gives write access to the operand after AddInput and AddOutput have set it
            // up.
            run.RWOperand(operand).tensorParams.logicShape.Set(static_cast<int>(declared.size()), declared.data());
        }
        // Only Compile is tried. The declared shape must be refused before any run.
        EXPECT_FALSE(run.Compile<ArmB::KerLayerNorm<float>>());
    }
}

// Each family's registerer files its own class under the placement given.
TEST(ArmElementKernelRegisterers, EachFamilyRegistersItsClass) {
    // A row gives the operator kind, the registerer to call, the class it must produce, and the
    // layout of its placement.
    struct Row {
        int kind;
        void (*registerer)(DnnCpuDevice&, const DnnPhyscLayout&);
        const std::type_info& type;
        int layout;
    };
    // Every family, each with one or more layouts and both element types, paired with the class it
    // must register.
    const Row rows[] = {
        {OperatorKindActivation, &ArmB::FpKernelRegisterer<OperatorKindActivation, float, true>::Register,
         typeid(ArmB::KerActivation<float>), TensorLayoutKindNoLayout},
        {OperatorKindActivation, &ArmNCS::FpKernelRegisterer<OperatorKindActivation, float, true>::Register,
         typeid(ArmNCS::KerActivation<float>), TensorLayoutKindNCHW},
        {OperatorKindActivation, &ArmNSC::FpKernelRegisterer<OperatorKindActivation, float, true>::Register,
         typeid(ArmNSC::KerActivation<float>), TensorLayoutKindNHWC},
        {OperatorKindElementWise, &ArmB::FpKernelRegisterer<OperatorKindElementWise, KvFloat::Float16, true>::Register,
         typeid(ArmB::KerElementWise<KvFloat::Float16>), TensorLayoutKindNoLayout},
        {OperatorKindElementWise, &ArmNCS::FpKernelRegisterer<OperatorKindElementWise, float, true>::Register,
         typeid(ArmNCS::KerElementWise<float>), TensorLayoutKindNCW},
        {OperatorKindElementWise, &ArmNSC::FpKernelRegisterer<OperatorKindElementWise, float, true>::Register,
         typeid(ArmNSC::KerElementWise<float>), TensorLayoutKindNWC},
        {OperatorKindFakeQuantize, &ArmB::FpKernelRegisterer<OperatorKindFakeQuantize, float, true>::Register,
         typeid(ArmB::KerFakeQuant<float>), TensorLayoutKindNoLayout},
        {OperatorKindSoftmax, &ArmB::FpKernelRegisterer<OperatorKindSoftmax, KvFloat::Float16, true>::Register,
         typeid(ArmB::KerSoftmax<KvFloat::Float16>), TensorLayoutKindNoLayout},
        {OperatorKindLayerNorm, &ArmB::FpKernelRegisterer<OperatorKindLayerNorm, float, true>::Register,
         typeid(ArmB::KerLayerNorm<float>), TensorLayoutKindNoLayout},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type.name());
        // The placement is built from the row's layout on the CPU. The same placement goes on the
        // operator, so the lookup finds the entry just registered.
        const DnnPhyscLayout placement(row.layout, DeviceKindCPU, StorageDataKindFloat32);
        // A fresh device for each row, holding only that row's registration.
        DnnCpuDevice device;
        row.registerer(device, placement);
        DnnOperator op;
        op.name = "op";
        op.kind = row.kind;
        op.physcLayout = placement;
        // The unique_ptr owns the created kernel and deletes it at the end of the iteration.
        std::unique_ptr<DnnKernelBase> kernel(device.CreateKernel(op));
        ASSERT_NE(kernel, nullptr);
        const DnnKernelBase& made = *kernel;
        // The created kernel's class is compared with the row's, so a registerer that files the
        // wrong class fails the row.
        EXPECT_EQ(typeid(made), row.type);
    }
}

} // namespace arm_element_kernel_test
} // namespace test
} // namespace dnn
} // namespace kova
