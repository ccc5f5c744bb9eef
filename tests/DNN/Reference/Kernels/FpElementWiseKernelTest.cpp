// Activation, ElementWise and Dropout kernels in fp32 and fp16 against NumPy
// in float64: the operator's parameters reach the algorithm unchanged, a
// PReLU slope follows the channel axis of each layout family, the fused
// activation of an ElementWise runs on its output, and the refusals.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "DNN/Device/CPU/Reference/Kernels/FP/KerActivation.h"
#include "RefKernelCases.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestEmulator.h"

namespace kova {
namespace dnn {
namespace test {
namespace fp_element_wise_kernel_test {

using ::kova::test::LoadRefCases;
using ::kova::test::MakeTensorOf;

template<template<typename> class KernelT>
bool CompileOn(KernelRun& run, EStorageDataKind kind) {
    // Any kind other than Float16 compiles the float instantiation, so the kind alone decides
    // which of the two kernel instantiations a test exercises.
    return kind == StorageDataKindFloat16 ? run.Compile<KernelT<KvFloat::Float16>>() : run.Compile<KernelT<float>>();
}

// Splits a colon-separated list of numbers; for example "0.5:-2:3" yields {0.5, -2, 3}, and an
// empty string yields an empty vector. std::stof throws on an item that is not a number, so a
// malformed case aborts the test instead of being skipped.
std::vector<float> SplitFloats(const std::string& text) {
    std::vector<float> values;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ':')) values.push_back(std::stof(item));
    return values;
}

// Each case is run once per kernel family, so a single NumPy reference checks three
// implementations.
TEST(RefFpElementWiseKernels, ActivationKindsMatchNumPyInEveryFamily) {
    const std::vector<RefCase> cases = LoadRefCases("act", "fp_cases.txt");
    ASSERT_FALSE(cases.empty());
    for (const RefCase& c : cases) {
        const EStorageDataKind kind = KindOf(c.inputs[0]);
        // Without a slope, every family computes the same values.
        for (int family : {0, 1, 2}) {
            SCOPED_TRACE(c.name + " family " + std::to_string(family));
            // Families 0 (CpuRefB) and 1 (CpuRefNCS) both run on NCHW, while family 2 (CpuRefNSC)
            // runs on NHWC. The expected values do not depend on layout because activation works
            // element by element.
            KernelRun run(OperatorKindActivation, family == 2 ? TensorLayoutKindNHWC : TensorLayoutKindNCHW, kind);
            DnnOpActivationParams& p = run.Op().params.ActivationParams;
            p.activationKind = c.Int("kind");
            p.constA = c.Float("a");
            p.constB = c.Float("b");
            run.AddInput(ToTensor(c.inputs[0]));
            const std::vector<int> outs = AddOutputsLike(run, c);
            const bool compiled = family == 0   ? CompileOn<CpuRefB::KerActivation>(run, kind)
                                  : family == 1 ? CompileOn<CpuRefNCS::KerActivation>(run, kind)
                                                : CompileOn<CpuRefNSC::KerActivation>(run, kind);
            ASSERT_TRUE(compiled);
            ASSERT_TRUE(run.Execute());
            // The two tolerances are the only parameters loosened here; the same case data serves
            // both the fp32 and the fp16 storage kinds.
            ExpectOutputs(run, outs, c, 1e-6, 2e-3);
        }
    }
}

// The case field "lay" picks the layout and kernel. A value of 1 means NCHW with NCS, 2 means NHWC
// with NSC, and any other value means blocked NCHWcB with NCScB.
TEST(RefFpElementWiseKernels, PReLUSlopeFollowsTheFamilysChannelAxis) {
    const std::vector<RefCase> cases = LoadRefCases("prelu", "fp_cases.txt");
    ASSERT_FALSE(cases.empty());
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int family = c.Int("lay");
        const EStorageDataKind kind = KindOf(c.inputs[0]);
        const int layout = family == 1   ? TensorLayoutKindNCHW
                           : family == 2 ? TensorLayoutKindNHWC
                                         : TensorLayoutKindNCHWcB;
        KernelRun run(OperatorKindActivation, layout, kind);
        // Both constants are zero because the slope comes from the weight tensor added below, not
        // from constA or constB.
        run.Op().params.ActivationParams = {ActivationKindPReLU, 0.0f, 0.0f};
        int out = 0;
        // For the blocked family, the reference array holds the block lanes as an extra last axis.
        // Popping that axis and putting the real channel count c at index 1 gives the logical
        // shape. For example, an array shaped {1, 2, 3, 3, 8} with c = 13 becomes {1, 13, 3, 3},
        // with block size b.
        if (family == 7) {
            std::vector<int> shape = ShapeOf(c.inputs[0]);
            shape.pop_back();
            shape[1] = c.Int("c");
            // Input and output share the same logical shape, layout and block size, so the kernel
            // sees matching padded storage on both sides.
            run.AddInput(ToTensor(c.inputs[0], c.Int("c")), shape, layout, c.Int("b"));
            out = run.AddOutput(shape, kind, layout, c.Int("b"));
        } else {
            run.AddInput(ToTensor(c.inputs[0]));
            out = AddOutputsLike(run, c)[0];
        }
        // The slope weight is fp32; the fp16 kernel keeps a half copy.
        run.AddWeight(ToTensor(c.inputs[1]));
        const bool compiled = family == 1   ? CompileOn<CpuRefNCS::KerActivation>(run, kind)
                              : family == 2 ? CompileOn<CpuRefNSC::KerActivation>(run, kind)
                                            : CompileOn<CpuRefNCScB::KerActivation>(run, kind);
        ASSERT_TRUE(compiled);
        ASSERT_TRUE(run.Execute());
        // Lanes beyond the c real channels are cleared before the comparison, so the comparison
        // depends only on those channels.
        if (family == 7) ClearPaddingLanesNCScB(run.Tensor(out), c.Int("c"));
        ExpectOutputs(run, {out}, c, 1e-6, 1e-3);
    }
}

// Without a weight, compilation has no slope to read and must fail in both storage kinds.
TEST(RefFpElementWiseKernels, PReLUWithoutASlopeWeightDoesNotCompile) {
    for (EStorageDataKind kind : {StorageDataKindFloat32, StorageDataKindFloat16}) {
        KernelRun run(OperatorKindActivation, TensorLayoutKindNCHW, kind);
        run.Op().params.ActivationParams = {ActivationKindPReLU, 0.0f, 0.0f};
        run.AddInput(::kova::test::MakeTensor({1, 2, 2, 2}, kind));
        run.AddOutput({1, 2, 2, 2}, kind);
        EXPECT_FALSE(CompileOn<CpuRefNCS::KerActivation>(run, kind));
    }
}

// The input count, element-wise kind, fused activation and coefficients all come from the case.
// Adding every case input in order lets the same loop cover two-input and many-input cases.
TEST(RefFpElementWiseKernels, ElementWiseMatchesNumPy) {
    const std::vector<RefCase> cases = LoadRefCases("elt", "fp_cases.txt");
    ASSERT_FALSE(cases.empty());
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.name);
        const EStorageDataKind kind = KindOf(c.inputs[0]);
        KernelRun run(OperatorKindElementWise, TensorLayoutKindNCHW, kind);
        DnnOpElementWiseParams& p = run.Op().params.ElementWiseParams;
        p.elementWiseKind = c.Int("kind");
        // The fused activation takes only its kind from the case, with zero constants, and is
        // applied to the ElementWise result before it is compared.
        p.activation = {c.Int("act"), 0.0f, 0.0f};
        const std::vector<float> coeffs = SplitFloats(c.Str("coeffs"));
        p.coeffs.Set(static_cast<int>(coeffs.size()), coeffs.data());
        for (const NpyArray& in : c.inputs) run.AddInput(ToTensor(in));
        const std::vector<int> outs = AddOutputsLike(run, c);
        ASSERT_TRUE(CompileOn<CpuRefB::KerElementWise>(run, kind));
        ASSERT_TRUE(run.Execute());
        ExpectOutputs(run, outs, c, 1e-5, 4e-3);
    }
}

// Compiling with a single input must stop on the kernel's internal check rather than return false.
TEST(RefFpElementWiseKernelsDeathTest, ElementWiseWithOneInputIsABrokenGraph) {
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    KernelRun run(OperatorKindElementWise, TensorLayoutKindNCHW, StorageDataKindFloat32);
    run.AddInput(::kova::test::MakeTensor({2, 2}, StorageDataKindFloat32));
    run.AddOutput({2, 2}, StorageDataKindFloat32);
    KV_EXPECT_CHECK_FAILURE(run.Compile<CpuRefB::KerElementWise<float>>(),
                            "op.inputs.size() > 1 && op.outputs.size() == 1");
}

TEST(RefFpElementWiseKernels, ElementWiseInputOutsideTheWorkspaceIsRefused) {
    {
        KernelRun run(OperatorKindElementWise, TensorLayoutKindNCHW, StorageDataKindFloat32);
        run.Op().params.ElementWiseParams.elementWiseKind = ElementWiseKindSum;
        run.AddInput(::kova::test::MakeTensor({2, 2}, StorageDataKindFloat32));
        run.AddInput(::kova::test::MakeTensor({2, 2}, StorageDataKindFloat32));
        run.AddOutput({2, 2}, StorageDataKindFloat32);
        ASSERT_TRUE(run.Compile<CpuRefB::KerElementWise<float>>());
        // The input index is overwritten after a successful compile and points past every
        // registered tensor. Execute must report failure, which shows the index is checked at run
        // time and not only at compile time.
        run.Op().inputs[1] = 1000;
        EXPECT_FALSE(run.Execute());
    }
}

// With a drop ratio of 0.25, scaleTrain 1 must copy the input unchanged. Otherwise the output is
// scaled by 1 - 0.25, so for example -2 becomes -1.5.
TEST(RefFpElementWiseKernels, DropoutCopiesOrScales) {
    const std::vector<float> x = {1.0f, -2.0f, 0.5f, 3.0f, -0.25f, 8.0f};
    for (EStorageDataKind kind : {StorageDataKindFloat32, StorageDataKindFloat16}) {
        for (int scaleTrain : {1, 0}) {
            SCOPED_TRACE(std::to_string(kind) + " scaleTrain " + std::to_string(scaleTrain));
            KernelRun run(OperatorKindDropout, TensorLayoutKindNCHW, kind);
            run.Op().params.DropoutParams = {0.25f, scaleTrain};
            // fp16 inputs go through the half-tensor helper so the stored bits are real halves,
            // and the readback below converts them back to float.
            run.AddInput(kind == StorageDataKindFloat16 ? ::kova::test::MakeHalfTensor({2, 3}, x)
                                                        : ::kova::test::MakeTensorOf<float>({2, 3}, kind, x));
            const int out = run.AddOutput({2, 3}, kind);
            ASSERT_TRUE(CompileOn<CpuRefB::KerDropout>(run, kind));
            ASSERT_TRUE(run.Execute());
            const std::vector<float> got = kind == StorageDataKindFloat16
                                               ? ::kova::test::HalfValuesOf(run.Tensor(out))
                                               : ::kova::test::ValuesOf<float>(run.Tensor(out));
            // These values and 0.75 times them are exact in both types.
            for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(got[i], scaleTrain ? x[i] : 0.75f * x[i]) << i;
        }
    }
}

// {2, 3} and {3, 2} both hold six elements, so compilation accepts them. The shape mismatch is
// caught only by the check that fires during Execute.
TEST(RefFpElementWiseKernelsDeathTest, DropoutOnTensorsOfDifferentShapesIsABrokenGraph) {
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    KernelRun run(OperatorKindDropout, TensorLayoutKindNCHW, StorageDataKindFloat32);
    run.Op().params.DropoutParams = {0.5f, 1};
    run.AddInput(::kova::test::MakeTensor({2, 3}, StorageDataKindFloat32));
    run.AddOutput({3, 2}, StorageDataKindFloat32);
    ASSERT_TRUE(run.Compile<CpuRefB::KerDropout<float>>());
    KV_EXPECT_CHECK_FAILURE(run.Execute(), "in.HasShape(out.Shape())");
}

} // namespace fp_element_wise_kernel_test
} // namespace test
} // namespace dnn
} // namespace kova
