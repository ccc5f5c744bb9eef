// Any-layout arithmetic kernels against NumPy: the second Binary operand as
// input or as a weight (shared or converted), Cast, Unary, Where, ArgMaxMin,
// Reduce, CumSum with its axis from the record or an input.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "DNN/Device/CPU/Reference/Kernels/General/KerArgMaxMin.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerBinary.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerCast.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerCumSum.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerReduce.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerUnary.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerWhere.h"
#include "RefKernelCases.h"

namespace kova {
namespace dnn {
namespace test {
namespace arithmetic_kernel_test {

using ::kova::test::LoadRefCases;
using ::kova::test::MakeTensorOf;
using ::kova::test::ValuesOf;

// Each case sets the binary kind from its record. A non-zero const flag passes the second array as
// a weight instead of an input, so both operand forms are checked against the same reference.
TEST(RefArithmeticKernels, BinaryMatchesNumPy) {
    const std::vector<RefCase> cases = LoadRefCases("binary");
    ASSERT_FALSE(cases.empty());
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.name);
        KernelRun run(OperatorKindBinary);
        run.Op().params.BinaryParams.binaryKind = c.Int("kind");
        run.AddInput(ToTensor(c.inputs[0]));
        if (c.Int("const") != 0) {
            run.AddWeight(ToTensor(c.inputs[1]));
        } else {
            run.AddInput(ToTensor(c.inputs[1]));
        }
        // AddOutputsLike adds one output per expected array and returns the operand indices that
        // ExpectOutputs compares.
        const std::vector<int> outs = AddOutputsLike(run, c);
        ASSERT_TRUE(run.Compile<CpuRefB::KerBinary>());
        ASSERT_TRUE(run.Execute());
        ExpectOutputs(run, outs, c);
    }
}

// A weight of the input's kind is shared (the constant points at the
// model's bytes); an fp32 weight for an fp16 input becomes an fp16 copy.
TEST(RefArithmeticKernels, BinaryConstantIsSharedOrConverted) {
    // The same values in two kinds: s32 matches an s32 input, and f32 is the weight that must be
    // converted for an fp16 input.
    const CPUTensor s32 = MakeTensorOf<int32_t>({3}, StorageDataKindInt32, {1, 2, 3});
    const CPUTensor f32 = MakeTensorOf<float>({3}, StorageDataKindFloat32, {1, 2, 3});
    {
        KernelRun run(OperatorKindBinary);
        run.AddInput(s32);
        run.AddWeight(s32);
        run.AddOutput({3}, StorageDataKindInt32);
        ASSERT_TRUE(run.Compile<CpuRefB::KerBinary>());
        // Pointer equality shows that the kernel's constant is the weight's own storage, not a
        // copy.
        EXPECT_EQ(run.KernelAs<CpuRefB::KerBinary>().Constant().Data(), s32.Data());
    }
    {
        KernelRun run(OperatorKindBinary);
        run.AddInput(::kova::test::MakeHalfTensor({3}, {0, 0, 0}));
        run.AddWeight(f32);
        run.AddOutput({3}, StorageDataKindFloat16);
        ASSERT_TRUE(run.Compile<CpuRefB::KerBinary>());
        const CPUTensor& constant = run.KernelAs<CpuRefB::KerBinary>().Constant();
        EXPECT_EQ(constant.DataKind(), StorageDataKindFloat16);
        // 1, 2 and 3 are exact in fp16, so the converted constant compares equal after widening
        // back.
        EXPECT_EQ(::kova::test::HalfValuesOf(constant), (std::vector<float>{1, 2, 3}));
    }
    {
        // With two inputs the weights are not looked at: none is needed.
        KernelRun run(OperatorKindBinary);
        run.AddInput(s32);
        run.AddInput(s32);
        const int out = run.AddOutput({3}, StorageDataKindInt32);
        ASSERT_TRUE(run.Compile<CpuRefB::KerBinary>());
        ASSERT_TRUE(run.Execute());
        // binaryKind is left at its default here; each element added to itself gives 2, 4, 6.
        EXPECT_EQ(ValuesOf<int32_t>(run.Tensor(out)), (std::vector<int32_t>{2, 4, 6}));
    }
    {
        KernelRun run(OperatorKindBinary);
        run.AddInput(s32);
        run.AddOutput({3}, StorageDataKindInt32);
        // Without a second input or a weight there is no second operand, and Compile refuses.
        EXPECT_FALSE(run.Compile<CpuRefB::KerBinary>()) << "one input and no weight";
    }
}

// Shared driver for kernels whose cases give every array as an input. setParams copies the
// record's fields into the operator, then each case compiles, runs and is compared using the fp32
// and fp16 tolerances that ExpectOutputs takes, here 1e-5 and 1e-3.
template<typename KernelT>
void RunUnaryLikeCases(int kind, const char* family, void (*setParams)(DnnOperator&, const RefCase&)) {
    const std::vector<RefCase> cases = LoadRefCases(family);
    // EXPECT rather than ASSERT: an empty family is reported, but the families after it in the
    // calling test still run.
    EXPECT_FALSE(cases.empty()) << family;
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.name);
        KernelRun run(kind);
        setParams(run.Op(), c);
        for (const NpyArray& in : c.inputs) run.AddInput(ToTensor(in));
        const std::vector<int> outs = AddOutputsLike(run, c);
        ASSERT_TRUE(run.Compile<KernelT>());
        ASSERT_TRUE(run.Execute());
        ExpectOutputs(run, outs, c, 1e-5, 1e-3);
    }
}

TEST(RefArithmeticKernels, ElementWiseKernelsMatchNumPy) {
    RunUnaryLikeCases<CpuRefB::KerCast>(OperatorKindCast, "cast", [](DnnOperator& op, const RefCase& c) {
        op.params.CastParams.toDataKind = c.Int("to");
    });
    RunUnaryLikeCases<CpuRefB::KerUnary>(OperatorKindUnary, "unary", [](DnnOperator& op, const RefCase& c) {
        op.params.UnaryParams.unaryKind = c.Int("kind");
    });
    // Where has no parameters, so the setter leaves the operator as KernelRun made it.
    RunUnaryLikeCases<CpuRefB::KerWhere>(OperatorKindWhere, "where", [](DnnOperator&, const RefCase&) {});
}

TEST(RefArithmeticKernels, ReductionsMatchNumPy) {
    RunUnaryLikeCases<CpuRefB::KerArgMaxMin>(OperatorKindArgMaxMin, "argmaxmin", [](DnnOperator& op, const RefCase& c) {
        // Any non-zero flag byte counts as set.
        op.params.ArgMaxMinParams.isArgMax = static_cast<uint8_t>(c.Int("ismax") * 7);
        op.params.ArgMaxMinParams.keepDims = static_cast<uint8_t>(c.Int("keep"));
        // selectLastIndex gets 3 for a set flag, like isArgMax's 7 above, while 0 stays 0. The
        // kernel therefore has to treat any non-zero byte as set, not only 1.
        op.params.ArgMaxMinParams.selectLastIndex = static_cast<uint8_t>(c.Int("last") * 3);
        op.params.ArgMaxMinParams.axis = c.Int("axis");
    });
    RunUnaryLikeCases<CpuRefB::KerReduce>(OperatorKindReduce, "reduce", [](DnnOperator& op, const RefCase& c) {
        DnnOpReduceParams& p = op.params.ReduceParams;
        p.reduceKind = c.Int("kind");
        p.keepDims = static_cast<int16_t>(c.Int("keep"));
        const std::vector<int> axes = c.Ints("axes");
        // The axes list is copied, with its count, into the size-limited array.
        p.axes.Set(static_cast<int>(axes.size()), axes.data());
    });
}

// The axis from the record or from an s32 / s64 input (dyn = its kind).
TEST(RefArithmeticKernels, CumSumMatchesNumPy) {
    for (const RefCase& c : LoadRefCases("cumsum")) {
        SCOPED_TRACE(c.name);
        KernelRun run(OperatorKindCumSum);
        DnnOpCumSumParams& p = run.Op().params.CumSumParams;
        p.useDynamicAxis = c.Int("dyn") != 0;
        // When the axis comes from an input, the record's axis is overwritten with 99 instead of
        // the case's axis, so matching the reference depends on the axis input.
        p.axis = p.useDynamicAxis ? 99 : c.Int("axis");
        p.exclusive = static_cast<uint16_t>(c.Int("excl"));
        p.reverse = static_cast<uint16_t>(c.Int("rev"));
        for (const NpyArray& in : c.inputs) run.AddInput(ToTensor(in));
        const std::vector<int> outs = AddOutputsLike(run, c);
        ASSERT_TRUE(run.Compile<CpuRefB::KerCumSum>());
        ASSERT_TRUE(run.Execute());
        ExpectOutputs(run, outs, c);
    }
}

// One compiled kernel runs twice. Axis -1 on the 2x2 {1,2,3,4} sums along rows, {1, 1+2, 3, 3+4} =
// {1,3,3,7}. After SetInput, an s32 axis 0 sums down columns, {1, 2, 1+3, 2+4} = {1,2,4,6}, so the
// axis is read at each Execute.
TEST(RefArithmeticKernels, CumSumAxisInputIsReadEveryRunAndChecked) {
    const CPUTensor x = MakeTensorOf<float>({2, 2}, StorageDataKindFloat32, {1, 2, 3, 4});
    KernelRun run(OperatorKindCumSum);
    run.Op().params.CumSumParams.useDynamicAxis = 1;
    run.AddInput(x);
    const int axis = run.AddInput(MakeTensorOf<int64_t>({1}, StorageDataKindInt64, {-1}));
    const int out = run.AddOutput({2, 2}, StorageDataKindFloat32);
    ASSERT_TRUE(run.Compile<CpuRefB::KerCumSum>());
    ASSERT_TRUE(run.Execute());
    EXPECT_EQ(ValuesOf<float>(run.Tensor(out)), (std::vector<float>{1, 3, 3, 7}));
    run.SetInput(axis, MakeTensorOf<int32_t>({1}, StorageDataKindInt32, {0}));
    ASSERT_TRUE(run.Execute());
    EXPECT_EQ(ValuesOf<float>(run.Tensor(out)), (std::vector<float>{1, 2, 4, 6}));
    // Each of these must make Execute fail: an fp32 axis, an s64 value 2^32 whose low 32 bits
    // alone would read as axis 0, and an s32 tensor with no element.
    const CPUTensor refused[] = {
        MakeTensorOf<float>({1}, StorageDataKindFloat32, {0}),
        MakeTensorOf<int64_t>({1}, StorageDataKindInt64, {int64_t{1} << 32}), // 0 in its low half
        MakeTensorOf<int32_t>({0}, StorageDataKindInt32, {}),
    };
    for (const CPUTensor& bad : refused) {
        run.SetInput(axis, bad);
        EXPECT_FALSE(run.Execute());
    }
}

TEST(RefArithmeticKernels, CastRefusesKindsOutsideTheTable) {
    // Target kinds 0, 13 and -1 are refused at Compile, before any data is seen.
    for (int to : {0, 13, -1}) {
        KernelRun run(OperatorKindCast);
        run.Op().params.CastParams.toDataKind = to;
        run.AddInput(MakeTensorOf<float>({1}, StorageDataKindFloat32, {1}));
        run.AddOutput({1}, StorageDataKindFloat32);
        EXPECT_FALSE(run.Compile<CpuRefB::KerCast>()) << to;
    }
    KernelRun run(OperatorKindCast);
    // A generic float target compiles; the case's message says the concrete float kind is chosen
    // at run time.
    run.Op().params.CastParams.toDataKind = StorageDataKindAnyFloat;
    run.AddInput(MakeTensorOf<float>({1}, StorageDataKindFloat32, {1}));
    run.AddOutput({1}, StorageDataKindFloat32);
    EXPECT_TRUE(run.Compile<CpuRefB::KerCast>()) << "fp* is decided at run time";
}

} // namespace arithmetic_kernel_test
} // namespace test
} // namespace dnn
} // namespace kova
