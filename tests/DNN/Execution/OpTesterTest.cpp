// The op tester on a real algorithm: the reference activation wrapped in a
// small kernel runs through compilation, the shape pass and the kernel loop,
// and its outputs are compared with an independent computation; failures
// come back as the status of the failing step.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "DNN/KvDnnKernel.h"
#include "DNN/KvDnnWorkspace.h"
#include "DNN/Reference/URefCnnActivation.h"
#include "Support/KvTestOpTester.h"
#include "Support/KvTestTensors.h"
#include "Support/KvTestTolerance.h"

namespace kova {
namespace dnn {
namespace test {
namespace op_tester_test {

using kova::test::FailsWith;
using kova::test::MakeTensorOf;
using kova::test::OpTester;

// Activation operators through uref::RefCnnActivation<float>; PReLU is left out.
class RefActivationKernel : public DnnKernel<OperatorKindActivation, 0> {
public:
    // Reads the operator record the tester filled in and refuses PReLU. It passes the kind and the
    // two constants to the reference activation as kind, alpha and beta, and returns what Create
    // returns. A false here is what the tester turns into the compile failure that
    // ReportsTheFailingStep checks.
    bool Compile(const DnnOperandsRef&, const DnnCompilationOptions&) override {
        const DnnOpActivationParams& p = Operator().params.ActivationParams;
        if (p.activationKind == ActivationKindPReLU) return false;
        uref::RefCnnActivationParams params;
        params.kind = p.activationKind;
        params.alpha = p.constA;
        params.beta = p.constB;
        return mActivation.Create(params, CPUTensor(), false);
    }
    // Runs the activation that Compile built, from the operator's first input into its first
    // output, both taken from the workspace. The NCHW layout matches the placement each test
    // registers the kernel for.
    bool Execute(DnnWorkspace& workspace) const override {
        return mActivation.Execute(workspace.CpuTensorB(Operator().outputs[0]),
                                   workspace.CpuTensorB(Operator().inputs[0]), TensorLayoutKindNCHW);
    }

private:
    // Built by Compile and only read by Execute, so Compile must succeed before any run.
    uref::RefCnnActivation<float> mActivation;
};

// Gives n values starting at -6 in steps of 0.37. For n = 30 the last is -6 + 0.37 * 29 = 4.73,
// and the sign changes between k = 16 (-0.08) and k = 17 (0.29), so each formula sees negative,
// near-zero and positive inputs.
std::vector<float> Ramp(int n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) v[static_cast<size_t>(k)] = -6.0f + 0.37f * static_cast<float>(k);
    return v;
}

// One instance: name labels the test and the comparison, kind and the two constants go into the
// operator record, and want is the formula in double that the kernel's output must match.
struct ActivationCase {
    const char* name;
    int kind;
    float a;
    float b;
    double (*want)(double x, double a, double b);
};

class OpTesterActivationTest : public ::testing::TestWithParam<ActivationCase> {};

TEST_P(OpTesterActivationTest, MatchesTheFormula) {
    const ActivationCase& c = GetParam();
    OpTester t;
    t.RegisterKernel<RefActivationKernel>(TensorLayoutKindNCHW, StorageDataKindFloat32);
    // 30 values, one for each element of the (1, 2, 3, 5) input.
    const std::vector<float> x = Ramp(2 * 3 * 5);
    const int in = t.AddInput("x", MakeTensorOf<float>({1, 2, 3, 5}, StorageDataKindFloat32, x));
    const int out = t.AddOutput("y");
    // SetOperator returns the operator it stores, so its activation record can be filled in before
    // Run.
    DnnOpActivationParams& p = t.SetOperator(OperatorKindActivation, "act", {in}, {out}).params.ActivationParams;
    p.activationKind = c.kind;
    p.constA = c.a;
    p.constB = c.b;
    // A single Run covers compilation, the shape pass and the kernel loop; on failure the
    // assertion stops the test and prints the status description.
    const Status status = t.Run();
    ASSERT_TRUE(status.IsOk()) << status.FullDesc();

    const CPUTensor y = t.Output(0);
    EXPECT_EQ(y.Shape(), TensorShape({1, 2, 3, 5}));
    std::vector<double> want;
    // The expected values come from the same float inputs widened to double, never from the
    // kernel's output.
    for (const float v : x) want.push_back(c.want(v, c.a, c.b));
    kova::test::CompareContext context;
    context.shape = {1, 2, 3, 5};
    context.what = c.name;
    EXPECT_TRUE(kova::test::ValuesMatch(kova::test::WidenedValues(y), want,
                                        kova::test::ToleranceFor(StorageDataKindFloat32), context));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpTesterActivationTest,
    ::testing::Values(ActivationCase{"Sigmoid", ActivationKindSigmoid, 0.0f, 0.0f,
                                     [](double x, double, double) { return 1.0 / (1.0 + std::exp(-x)); }},
                      ActivationCase{"ReLU", ActivationKindReLU, 0.0f, 0.0f,
                                     [](double x, double, double) { return x > 0.0 ? x : 0.0; }},
                      ActivationCase{"LeakyReLU", ActivationKindLeakyReLU, 0.25f, 0.0f,
                                     [](double x, double a, double) { return x >= 0.0 ? x : a * x; }},
                      // Scaled: a * tanh(b * x).
                      ActivationCase{"Tanh", ActivationKindTanh, 1.5f, 0.5f,
                                     [](double x, double a, double b) { return a * std::tanh(b * x); }}),
    [](const ::testing::TestParamInfo<ActivationCase>& info) { return info.param.name; });

// Each block builds its own tester, so a failure in one step cannot carry over into the next case.
TEST(OpTester, ReportsTheFailingStep) {
    {
        // No kernel registered for the operator's placement.
        OpTester t;
        const int in = t.AddInput("x", MakeTensorOf<float>({1, 1, 1, 4}, StorageDataKindFloat32, Ramp(4)));
        const int out = t.AddOutput("y");
        t.SetOperator(OperatorKindActivation, "act", {in}, {out});
        const Status status = t.Run();
        EXPECT_FALSE(status.IsOk());
        // Only the last code of the status is compared; the full description is printed on a
        // mismatch.
        EXPECT_EQ(status.LastCode().Value(), 0x8002000Fu) << status.FullDesc();
    }
    {
        // The kernel refuses to compile (PReLU without a slope).
        OpTester t;
        t.RegisterKernel<RefActivationKernel>(TensorLayoutKindNCHW, StorageDataKindFloat32);
        const int in = t.AddInput("x", MakeTensorOf<float>({1, 1, 1, 4}, StorageDataKindFloat32, Ramp(4)));
        const int out = t.AddOutput("y");
        t.SetOperator(OperatorKindActivation, "act", {in}, {out}).params.ActivationParams.activationKind =
            ActivationKindPReLU;
        // FailsWith checks both the code and the message of the failing step.
        EXPECT_TRUE(FailsWith(t.Run(), 0x80020010u, "Failed to compile kernel for Op[0]"));
    }
    {
        // An input of another data kind than the model's is refused before
        // any kernel runs.
        OpTester t;
        t.RegisterKernel<RefActivationKernel>(TensorLayoutKindNCHW, StorageDataKindFloat32);
        const int in = t.AddInput("x", MakeTensorOf<float>({1, 1, 1, 4}, StorageDataKindFloat32, Ramp(4)));
        const int out = t.AddOutput("y");
        t.SetOperator(OperatorKindActivation, "act", {in}, {out}).params.ActivationParams.activationKind =
            ActivationKindSigmoid;
        // A first run with the fp32 input succeeds, so the later refusal comes from the replaced
        // input alone.
        ASSERT_TRUE(t.Run().IsOk());
        // Input gives the tester's stored tensor by reference, so assigning to it changes what the
        // next Run feeds to the operand.
        t.Input(0) = MakeTensorOf<double>({1, 1, 1, 4}, StorageDataKindFloat64, std::vector<double>(4, 1.0));
        EXPECT_TRUE(
            FailsWith(t.Run(), 0x80020019u, "Illegal data kind for readWriteOperand[0], expected fp32 but got fp64"));
    }
}

} // namespace op_tester_test
} // namespace test
} // namespace dnn
} // namespace kova
