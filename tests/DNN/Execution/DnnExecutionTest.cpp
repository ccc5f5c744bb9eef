// Executions and the kernel loop over small graphs of fixture kernels: what
// runs when, the shape pass, every failing step with its status and text,
// the floating-point environment of a run, the planned pools, the scratch
// allocators, and the checks of the input tensors and of outputs that could
// not be re-created.

#include <gtest/gtest.h>

#include <cfenv>
#include <thread>
#include <string>
#include <vector>

#include "DNN/KvDnnCompilation.h"
#include "DNN/KvDnnExecution.h"
#include "DNN/KvDnnPlanner.h"
#include "DNN/DnnTestGraph.h"
#include "DNN/DnnTestLog.h"
#include "ExecTestKernels.h"
#include "Foundation/KvParallel.h"
#include "Support/KvTestOpTester.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace dnn {
namespace test {
namespace dnn_execution_test {

using kova::test::FailsWith;
using kova::test::MakeTensorOf;
using kova::test::OpTester;
using kova::test::ValuesOf;

// Status codes the tests hand to FailsWith together with the expected text; each stands for the
// step that failed: a missing kernel or compilation here, then the per-operator shape pass, the
// input shape pass, tuning, a kernel's Execute and a hook refusal.
constexpr uint32_t kMissingKernel = 0x80020012;
constexpr uint32_t kReshape = 0x80020018;
constexpr uint32_t kInputReshape = 0x80020019;
constexpr uint32_t kTuning = 0x8002001A;
constexpr uint32_t kExecution = 0x8002001B;
constexpr uint32_t kHook = 0x8002001C;

// Evaluates the expression once into a Status so a failure prints its FullDesc; the do/while(0)
// makes the macro one statement, and ASSERT_TRUE returns from the enclosing void test body on
// failure.
#define ASSERT_OK(expression)                                                                                          \
    do {                                                                                                               \
        const ::kova::Status okStatus_ = (expression);                                                                 \
        ASSERT_TRUE(okStatus_.IsOk()) << okStatus_.FullDesc();                                                         \
    } while (0)

// Returns n consecutive floats from start, e.g. Iota(4, 5.0f) gives {5, 6, 7, 8}; the tests use it
// for inputs and for expected outputs, since each AddOne operator raises every value by one.
std::vector<float> Iota(int n, float start) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) v[static_cast<size_t>(k)] = start + static_cast<float>(k);
    return v;
}

// Fixture whose tester already knows the fixture kernels before a test adds operands and
// operators.
class ExecutionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Probe's records are static and shared by every test, so without this reset a test would
        // see the operator indices of the one before.
        Probe::Reset();
        tester.RegisterKernel<AddOneKernel>();
        tester.RegisterKernel<ConstKernel>();
        tester.RegisterKernel<ProbeKernel>(TensorLayoutKindNoLayout);
    }

    // x -> AddOne -> ... (n operators) -> y, on a 1x2x2x2 input.
    void Chain(int n) {
        // `in` holds the operand the next operator reads: operator k reads the output of operator
        // k-1 and writes tk, so after n steps the last t is the chain's result, which the tests
        // read through Output(0).
        int in = tester.AddInput("x", MakeTensorOf<float>({1, 2, 2, 2}, StorageDataKindFloat32, Iota(8, 0.0f)));
        for (int k = 0; k < n; ++k) {
            const int out = tester.AddOutput("t" + std::to_string(k));
            tester.SetOperator(OperatorKindActivation, "act" + std::to_string(k), {in}, {out});
            in = out;
        }
    }

    // x -> ProbeOp (shapeCalcMode `mode`) -> y.
    void ProbeModel(int mode) {
        const int in = tester.AddInput("x", MakeTensorOf<float>({1, 2, 2, 2}, StorageDataKindFloat32, Iota(8, 0.0f)));
        const int out = tester.AddOutput("y");
        // A custom operator rather than a registered kind, so it is pushed straight into the model
        // instead of going through SetOperator.
        DnnOperator op(DnnCustomOperatorPtr(new ProbeOp()));
        op.name = "probe";
        op.inputs = {in};
        op.outputs = {out};
        // The mode decides when the shape pass reruns: the ReshapeSkipTest cases show mode 0
        // reshaping only on a new input shape, modes 1 and 2 on every run.
        op.shapeCalcMode = mode;
        tester.Model().operators.push_back(op);
    }

    OpTester tester;
};

TEST_F(ExecutionTest, RunsEveryOperatorInOrderWithTheCallersInput) {
    Chain(3);
    ASSERT_OK(tester.Run());
    EXPECT_EQ(Probe::executed, (std::vector<int>{0, 1, 2}));
    // Three AddOne operators over 0..7 give 3..10.
    EXPECT_EQ(ValuesOf<float>(tester.Output(0)), Iota(8, 3.0f));
    EXPECT_EQ(tester.Output(0).Shape(), TensorShape({1, 2, 2, 2}));

    // A second run sees the caller's new values through the shared input.
    std::vector<float> values = Iota(8, 10.0f);
    // The new tensor is shared into the workspace on the next run, so that run reads 10..17 and
    // gives 13..20.
    tester.Input(0) = MakeTensorOf<float>({1, 2, 2, 2}, StorageDataKindFloat32, values);
    ASSERT_OK(tester.Run());
    EXPECT_EQ(ValuesOf<float>(tester.Output(0)), Iota(8, 13.0f));
}

TEST_F(ExecutionTest, ConstOperatorsRunAtCreateOnlyOrWithIncludeConst) {
    const int x = tester.AddInput("x", MakeTensorOf<float>({1, 1, 2, 2}, StorageDataKindFloat32, Iota(4, 0.0f)));
    const int c = tester.AddOutput("c", StorageDataKindFloat32, {1, 1, 2, 2});
    const int y = tester.AddOutput("y");
    const int w = tester.AddWeight("w", MakeTensorOf<float>({1, 1, 2, 2}, StorageDataKindFloat32, Iota(4, 5.0f)));
    // The float destination kind makes the constant operator write w's float values unchanged into
    // c.
    tester.SetOperator(OperatorKindConst, "const", {}, {c}, {w}).params.ConstParams.dstDataKind =
        StorageDataKindFloat32;
    tester.SetOperator(OperatorKindActivation, "act", {x}, {y});
    // c is listed first, so Output(0) is the constant.
    tester.SetModelOutputs({c, y});

    ASSERT_OK(tester.CreateExecution());
    // Operator 0 ran inside CreateExecution, before any Run.
    EXPECT_EQ(Probe::executed, (std::vector<int>{0})) << "the constant is computed when the execution is made";
    EXPECT_EQ(ValuesOf<float>(tester.Output(0)), Iota(4, 5.0f));

    Probe::executed.clear();
    ASSERT_OK(tester.Run());
    // A plain run skips the constant operator; c keeps the values computed at Create.
    EXPECT_EQ(Probe::executed, (std::vector<int>{1}));
    EXPECT_EQ(ValuesOf<float>(tester.Output(0)), Iota(4, 5.0f));

    Probe::executed.clear();
    DnnExecution& execution = tester.Execution();
    // The last argument includes the constant operators, so both run again.
    ASSERT_TRUE(tester.Compilation().ExecuteAllKernels(execution.Workspace(), DnnExecuteHook::NoHook(), true).IsOk());
    EXPECT_EQ(Probe::executed, (std::vector<int>{0, 1}));
}

TEST_F(ExecutionTest, OperatorsWithoutInputsHaveTheirOutputsBeforeTheFirstRun) {
    const int x = tester.AddInput("x", MakeTensorOf<float>({1, 1, 1, 2}, StorageDataKindFloat32, Iota(2, 0.0f)));
    // The model's own shape of the constant is left stale: the execution
    // computes it from the weight.
    const int c = tester.AddOutput("c", StorageDataKindFloat32, {1, 1, 1, 1});
    const int y = tester.AddOutput("y");
    const int w = tester.AddWeight("w", MakeTensorOf<float>({1, 2, 1, 3}, StorageDataKindFloat32, Iota(6, 1.0f)));
    tester.SetOperator(OperatorKindConst, "const", {}, {c}, {w}).params.ConstParams.dstDataKind =
        StorageDataKindFloat32;
    tester.SetOperator(OperatorKindActivation, "act", {x}, {y});
    tester.SetModelOutputs({c, y});
    ASSERT_OK(tester.CreateExecution());
    const CPUTensor& out = tester.Execution().Workspace().CpuTensorB(c);
    EXPECT_EQ(out.Shape(), TensorShape({1, 2, 1, 3}));
    // The tensor already has storage after Create, with no Run yet.
    EXPECT_TRUE(out.IsCreated());
}

// The shape pass of one operator is skipped while nothing it reads changed
// shape, unless the operator recomputes its shapes on every run.
struct ReshapeCase {
    // Suffix of the test name, set by the instantiation's name lambda.
    const char* name;
    int shapeCalcMode;
    bool newInputShape;
    // Operator indices Probe::reshaped must hold after the second run; empty means the pass was
    // skipped.
    std::vector<int> reshapedOnSecondRun;
};

class ReshapeSkipTest : public ExecutionTest, public ::testing::WithParamInterface<ReshapeCase> {};

TEST_P(ReshapeSkipTest, SecondRun) {
    const ReshapeCase& c = GetParam();
    ProbeModel(c.shapeCalcMode);
    ASSERT_OK(tester.Run());
    // Whatever the mode, the first run has no earlier shapes to compare with, so operator 0 is
    // reshaped.
    EXPECT_EQ(Probe::reshaped, (std::vector<int>{0})) << "the first run shapes every operator";
    Probe::reshaped.clear();
    if (c.newInputShape) {
        // 1x2x3x2 instead of 1x2x2x2, 12 values instead of 8, so even the static mode sees a
        // change.
        tester.Input(0) = MakeTensorOf<float>({1, 2, 3, 2}, StorageDataKindFloat32, Iota(12, 0.0f));
    }
    ASSERT_OK(tester.Run());
    EXPECT_EQ(Probe::reshaped, c.reshapedOnSecondRun);
    if (c.newInputShape) {
        // The probe's output carries the 12 new values, showing the reshape took effect before the
        // kernel ran.
        EXPECT_EQ(ValuesOf<float>(tester.Output(0)), Iota(12, 0.0f));
    }
}

// Mode 0 unchanged skips the pass; mode 0 with a new shape and modes 1 and 2 unchanged all reshape
// operator 0.
INSTANTIATE_TEST_SUITE_P(Cases, ReshapeSkipTest,
                         ::testing::Values(ReshapeCase{"StaticUnchanged", 0, false, {}},
                                           ReshapeCase{"StaticNewShape", 0, true, {0}},
                                           ReshapeCase{"DynamicUnchanged", 1, false, {0}},
                                           ReshapeCase{"TolerantUnchanged", 2, false, {0}}),
                         [](const ::testing::TestParamInfo<ReshapeCase>& info) { return info.param.name; });

// Refuses the operator at `refuseAt`, before or after its kernel.
class RefusingHook : public DnnExecuteHook {
public:
    // mEnabled must be true, otherwise the execution never calls the hook (see
    // DisabledHookIsNeverCalled).
    RefusingHook(int refuseAt, bool before) : mRefuseAt(refuseAt), mBefore(before) { mEnabled = true; }
    // Logs each call so a test can see the last one made; returning false here stops the run
    // before the kernel at mRefuseAt.
    bool BeforeExecute(DnnKernelBase& kernel, DnnWorkspace&) override {
        seen.push_back("before " + std::to_string(kernel.OpIndex()));
        return !(mBefore && kernel.OpIndex() == mRefuseAt);
    }
    bool AfterExecute(DnnKernelBase& kernel, DnnWorkspace&) override {
        seen.push_back("after " + std::to_string(kernel.OpIndex()));
        // Refuses only after the kernel at mRefuseAt has already run.
        return !(!mBefore && kernel.OpIndex() == mRefuseAt);
    }
    std::vector<std::string> seen;

private:
    int mRefuseAt;
    bool mBefore;
};

TEST_F(ExecutionTest, HookRefusingBeforeOp3StopsTheRunAfterEarlierOperatorsRan) {
    Chain(5);
    RefusingHook hook(3, true);
    tester.Hook() = &hook;
    const Status status = tester.Run();
    EXPECT_TRUE(FailsWith(status, kHook, "Hook failed before executing kernel for Op[3]"));
    // Operators 0 to 2 ran; 3 was refused before its kernel and 4 was never reached.
    EXPECT_EQ(Probe::executed, (std::vector<int>{0, 1, 2}));
    // The refusal is the last call: no after-call for 3 and nothing for 4.
    EXPECT_EQ(hook.seen.back(), "before 3");
}

TEST_F(ExecutionTest, HookRefusingAfterAnOperatorFailsAfterItRan) {
    Chain(3);
    RefusingHook hook(1, false);
    tester.Hook() = &hook;
    EXPECT_TRUE(FailsWith(tester.Run(), kHook, "Hook failed after executing kernel for Op[1]"));
    // The kernel refused after still executed; operator 2 did not.
    EXPECT_EQ(Probe::executed, (std::vector<int>{0, 1}));
}

TEST_F(ExecutionTest, DisabledHookIsNeverCalled) {
    Chain(2);
    RefusingHook hook(0, true);
    // Disabled while it would refuse operator 0, so a run that succeeds proves it was not
    // consulted.
    hook.mEnabled = false;
    tester.Hook() = &hook;
    ASSERT_OK(tester.Run());
    EXPECT_TRUE(hook.seen.empty());
    // NoHook is disabled too, which is why runs passing it make no hook calls.
    EXPECT_FALSE(DnnExecuteHook::NoHook().mEnabled);
}

TEST_F(ExecutionTest, KernelFailureStopsTheLoopAndKeepsChangedFlags) {
    Chain(3);
    // Probe makes operator 1's Execute fail.
    Probe::failingOps = {1};
    EXPECT_TRUE(FailsWith(tester.Run(), kExecution, "Failed to execute kernel for Op[1]"));
    EXPECT_EQ(Probe::executed, (std::vector<int>{0, 1}));
    // A reference into the workspace, so the check after the second run reads the flags as that
    // run left them.
    const std::vector<uint8_t>& changed = tester.Execution().Workspace().ShapeManager().mIsShapeChanged;
    // The first run set the flags and the failed run ended before clearing them.
    EXPECT_TRUE(changed[0]) << "a failed run leaves the changed flags set";

    Probe::failingOps.clear();
    ASSERT_OK(tester.Run());
    for (const uint8_t flag : changed) EXPECT_FALSE(flag) << "a successful run clears them";
}

TEST_F(ExecutionTest, KernelLookupOutsideTheListFails) {
    Chain(2);
    ASSERT_OK(tester.CreateExecution());
    const DnnCompilation& compilation = tester.Compilation();
    // An index below zero or past the two kernels gives null rather than reading outside the list.
    EXPECT_EQ(compilation.GetDnnKernel(-1), nullptr);
    EXPECT_EQ(compilation.GetDnnKernel(2), nullptr);
    EXPECT_NE(compilation.GetDnnKernel(1), nullptr);
    // ExecuteKernel reports the missing kernel with its index in the text.
    EXPECT_TRUE(FailsWith(compilation.ExecuteKernel(2, tester.Execution().Workspace()), kMissingKernel,
                          "No DnnKernel for Op[2]"));
    OpStats stats;
    // A shape pass on missing operator 7 returns false.
    EXPECT_FALSE(compilation.CheckAndProcessReshape(7, tester.Execution().Workspace(), stats, true, true));
}

TEST_F(ExecutionTest, CompilationMustBeCreated) {
    // Constructed but never compiled, so it holds no kernels.
    DnnCompilation compilation(tester.Device());
    DnnExecution execution;
    // Create refuses the compilation, leaving the execution with none, so Start and Tune below
    // both report an empty compilation.
    EXPECT_TRUE(FailsWith(execution.Create(compilation, DnnExecutionOptions(), KvMemory::MtWorkspaceAllocator()),
                          kMissingKernel, "Illegal compilation"));
    EXPECT_TRUE(FailsWith(execution.Start(true, DnnExecuteHook::NoHook()), kMissingKernel, "Empty compilation"));
    EXPECT_TRUE(FailsWith(execution.Tune(true), kMissingKernel, "Empty compilation"));
    // Submit and Wait still return true on an execution with no compilation.
    EXPECT_TRUE(execution.Submit());
    EXPECT_TRUE(execution.Wait());
}

TEST_F(ExecutionTest, StartWithoutDetectionStillProcessesFlagsTheCallerSet) {
    ProbeModel(0);
    ASSERT_OK(tester.Run());
    Probe::reshaped.clear();
    // New shape in the caller's tensor, not looked for: nothing is reshaped.
    tester.Input(0) = MakeTensorOf<float>({1, 2, 3, 2}, StorageDataKindFloat32, Iota(12, 0.0f));
    DnnWorkspace& workspace = tester.Execution().Workspace();
    // Shared straight into the workspace, so Start rather than tester.Run drives the next run.
    ASSERT_TRUE(workspace.ShareInputTensor(0, tester.Input(0)));
    // The operand keeps its old shape; the tensor holds more than that.
    ASSERT_TRUE(tester.Execution().Start(false, DnnExecuteHook::NoHook()).IsOk());
    EXPECT_TRUE(Probe::reshaped.empty());
    // A flag the caller sets is processed.
    workspace.ShapeManager().mIsShapeChanged[0] = 1;
    ASSERT_TRUE(tester.Execution().Start(false, DnnExecuteHook::NoHook()).IsOk());
    EXPECT_EQ(Probe::reshaped, (std::vector<int>{0}));
}

// Mend: a run refuses an input tensor the kernels could not read safely.
TEST_F(ExecutionTest, RunRefusesInputsThatAreNotDenseOrTooSmall) {
    Chain(1);
    ASSERT_OK(tester.Run());
    // Expected for every case, along with the outer ProcessInputReshape message checked below.
    const std::string refused = "Input tensor[0] is not densely packed or its memory does not hold its shape";

    struct Case {
        const char* name;
        CPUTensor tensor;
    };
    std::vector<Case> cases;
    {
        CPUTensor strided = MakeTensorOf<float>({1, 2, 2, 2}, StorageDataKindFloat32, Iota(8, 0.0f));
        // The innermost stride becomes 2, so the elements are no longer densely packed.
        strided.Strides().mData[3] = 2; // every other element
        cases.push_back({"strided", strided});
    }
    {
        CPUTensor small = MakeTensorOf<float>({1, 1, 1, 2}, StorageDataKindFloat32, Iota(2, 0.0f));
        // Storage for 2 floats under a shape of 8; UpdateStrides keeps the strides dense, so only
        // the size check can refuse it.
        small.SetShape(TensorShape({1, 2, 2, 2}));
        small.UpdateStrides();
        cases.push_back({"storage smaller than shape", small});
    }
    {
        // A kind, shape and strides but no storage at all.
        CPUTensor empty;
        empty.SetDataKind(StorageDataKindFloat32);
        empty.SetShape(TensorShape({1, 2, 2, 2}));
        empty.UpdateStrides();
        cases.push_back({"no memory", empty});
    }
    {
        CPUTensor huge = MakeTensorOf<float>({1, 1, 1, 2}, StorageDataKindFloat32, Iota(2, 0.0f));
        // 65536 * 65536 * 65536 * 2 is 2^49 elements over storage for 2 floats; the strides are
        // left from the 1x1x1x2 tensor.
        huge.SetShape(TensorShape({65536, 65536, 65536, 2}));
        cases.push_back({"shape whose size overflows", huge});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probe::executed.clear();
        tester.Input(0) = c.tensor;
        const Status status = tester.Run();
        EXPECT_TRUE(FailsWith(status, kInputReshape, refused));
        EXPECT_TRUE(FailsWith(status, kInputReshape, "Failed in ProcessInputReshape()"));
        // No kernel ran: the inputs are checked before the kernel loop starts.
        EXPECT_TRUE(Probe::executed.empty());
    }
}

// Mend: with shapeCalcMode 2 an output that cannot be re-created is
// tolerated by the shape pass, but the kernel is not run over it.
TEST_F(ExecutionTest, OutputThatCannotBeRecreatedFailsTheKernel) {
    struct Case {
        int mode;
        uint32_t code;
        const char* text;
    };
    // Mode 2 tolerates the output in the shape pass, so the failure comes at the kernel step; mode
    // 0 fails in the shape pass itself.
    for (const Case& c : {Case{2, kExecution, "Failed to execute kernel for Op[0]"},
                          Case{0, kReshape, "Failed in CheckAndProcessReshape() for Op[0]"}}) {
        SCOPED_TRACE(c.mode);
        OpTester t;
        t.RegisterKernel<ProbeKernel>(TensorLayoutKindNoLayout);
        Probe::Reset();
        const int in = t.AddInput("x", MakeTensorOf<float>({1, 2, 2, 2}, StorageDataKindFloat32, Iota(8, 0.0f)));
        const int out = t.AddOutput("y");
        DnnOperator op(DnnCustomOperatorPtr(new ProbeOp()));
        op.name = "probe";
        op.inputs = {in};
        op.outputs = {out};
        op.shapeCalcMode = c.mode;
        t.Model().operators.push_back(op);
        ASSERT_OK(t.Run());
        // Far more elements than any tensor may have; a new input shape makes
        // the static operator recompute too.
        Probe::outputShape = {65536, 65536, 4};
        // A new input shape so mode 0 reshapes too and meets the oversized output.
        t.Input(0) = MakeTensorOf<float>({1, 2, 3, 2}, StorageDataKindFloat32, Iota(12, 0.0f));
        Probe::executed.clear();
        EXPECT_TRUE(FailsWith(t.Run(), c.code, c.text));
        // In both modes the probe's Execute is never reached.
        EXPECT_TRUE(Probe::executed.empty());
    }
}

TEST_F(ExecutionTest, TuningRunsEveryKernelAndReportsTheFailingOne) {
    Chain(3);
    tester.Options().verboseTuning = false;
    ASSERT_OK(tester.Run());
    Probe::executed.clear();
    // The base Tune just executes each kernel, so all three run and the tuning table stays empty.
    ASSERT_TRUE(tester.Execution().Tune(true).IsOk());
    EXPECT_EQ(Probe::executed, (std::vector<int>{0, 1, 2})) << "the base Tune executes the kernel";
    EXPECT_TRUE(tester.Compilation().GetTuningTable().table.empty());

    Probe::failingOps = {2};
    // Operator 2's failure surfaces as a tuning failure naming it.
    EXPECT_TRUE(FailsWith(tester.Execution().Tune(true), kTuning, "Failed to tune kernel for Op[2]"));
    // Index 9 is past the three kernels, so TuneKernel returns false.
    EXPECT_FALSE(tester.Compilation().TuneKernel(9, tester.Execution().Workspace()));
}

// Only shapes wanted: the kernels whose outputs' values decide a shape
// further on run (here the two activations in front of an operator that
// reads its input to shape its output); that operator and the ones after it
// only get their output shapes, and their outputs no storage.
TEST_F(ExecutionTest, ShapeInferenceOnlyRunsOnlyTheOperatorsWhoseValuesDecideShapes) {
    ASSERT_TRUE(DnnCompilation::IsHeavyKind(OperatorKindConv2D));
    ASSERT_FALSE(DnnCompilation::IsHeavyKind(OperatorKindActivation));
    Chain(2);
    // Operand indices follow the order of adding: x is 0, t0 is 1, t1 is 2.
    const int t1 = 2;
    const int p = tester.AddOutput("p");
    const int y = tester.AddOutput("y");
    DnnOperator probe(DnnCustomOperatorPtr(new ProbeOp()));
    probe.name = "probe";
    probe.inputs = {t1};
    probe.outputs = {p};
    // Mode 1, so the probe is shaped on every run by reading its input.
    probe.shapeCalcMode = 1;
    tester.Model().operators.push_back(probe);
    tester.SetOperator(OperatorKindActivation, "act2", {p}, {y});
    tester.Options().shapeInferenceOnly = true;
    ASSERT_OK(tester.Run());
    // Only the two activations run; the probe and act2 are shaped but not executed.
    EXPECT_EQ(Probe::executed, (std::vector<int>{0, 1}));
    EXPECT_EQ(Probe::reshaped, (std::vector<int>{0, 1})) << "a kernel that does not run prepares nothing";
    DnnWorkspace& workspace = tester.Execution().Workspace();
    // t1 has storage because its values decide the probe's output shape.
    EXPECT_NE(workspace.CpuTensorB(t1).Data(), nullptr);
    for (const int shaped : {p, y}) {
        const CPUTensor& tensor = workspace.CpuTensorB(shaped);
        EXPECT_EQ(tensor.Shape(), TensorShape({1, 2, 2, 2})) << shaped;
        // The probe's and act2's outputs get their shape but no storage.
        EXPECT_EQ(tensor.Data(), nullptr) << shaped;
    }

    // The same model run in full runs every kernel.
    Probe::Reset();
    tester.Options().shapeInferenceOnly = false;
    // Compiled again so the new option reaches the compilation before the full run.
    ASSERT_OK(tester.Compile());
    ASSERT_OK(tester.Run());
    // In full mode all four operators execute.
    EXPECT_EQ(Probe::executed, (std::vector<int>{0, 1, 2, 3}));
}

// Counts its runs; Conv2D is one of the heavy kinds.
class CountingConvKernel : public DnnKernel<OperatorKindConv2D, 0> {
public:
    // Records into Probe's lists so the test can show neither Reshape nor Execute was called.
    bool Reshape(DnnWorkspace&) const override {
        Probe::reshaped.push_back(OpIndex());
        return true;
    }
    bool Execute(DnnWorkspace&) const override {
        Probe::executed.push_back(OpIndex());
        return true;
    }
};

TEST_F(ExecutionTest, ShapeInferenceOnlyShapesAConvolutionWithoutRunningIt) {
    tester.RegisterKernel<CountingConvKernel>();
    const int x = tester.AddInput("x", MakeTensorOf<float>({1, 2, 4, 4}, StorageDataKindFloat32, Iota(32, 0.0f)));
    const int y = tester.AddOutput("y");
    const int w = tester.AddWeight("w", MakeTensorOf<float>({3, 2, 3, 3}, StorageDataKindFloat32, Iota(54, 0.0f)));
    DnnOperator& op = tester.SetOperator(OperatorKindConv2D, "conv", {x}, {y}, {w});
    // A convolution reads channels and spatial axes: NCHW in and out.
    op.inLayouts = {DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32)};
    op.outLayouts = op.inLayouts;
    DnnOpConv2DParams& p = op.params.Conv2DParams;
    p = DnnOpConv2DParams{};
    // A 3-tap filter on both axes; the expected 2x2 output from 4x4 input is 4 - 3 + 1 on each
    // axis.
    p.filter2DParams.height = FilterAxis(3, 0, 0, 1, 1);
    p.filter2DParams.width = FilterAxis(3, 0, 0, 1, 1);
    p.inputC = 2;
    p.outputC = 3;
    p.groups = 1;
    tester.Options().shapeInferenceOnly = true;
    ASSERT_OK(tester.Run());
    // Neither Reshape nor Execute was called: the output shape came from the operator's parameters
    // alone.
    EXPECT_TRUE(Probe::reshaped.empty());
    EXPECT_TRUE(Probe::executed.empty());
    // Batch 1, outputC 3 channels and 2x2 spatial.
    EXPECT_EQ(tester.Execution().Workspace().CpuTensorB(y).Shape(), TensorShape({1, 3, 2, 2}));
}

// With profiling on, an operator's work is reported only from 500
// multiply-accumulates on: the rate of smaller ones would measure overhead.
uint64_t gTicks = 0;
// Each reading is a million ticks after the last, so every measured span is nonzero.
uint64_t SteppingTicks() {
    return gTicks += 1000000;
}

TEST_F(ExecutionTest, ProfiledWorkIsZeroUnder500MultiplyAccumulates) {
    ProbeModel(1);
    ASSERT_OK(tester.CreateExecution());
    DnnExecution& execution = tester.Execution();
    execution.SetCpuProfilingEnabled(true);
    // Replaces the profiler's clock with the stepping one so times do not depend on the machine.
    execution.Workspace().Profiler().SetTickSource(&SteppingTicks);

    struct Case {
        int64_t macc;
        bool rate;
    };
    // 499 is just below the threshold, 500 the first count that gets a rate, 100000 well above it.
    for (const Case& c : {Case{499, false}, Case{500, true}, Case{100000, true}}) {
        SCOPED_TRACE(c.macc);
        // The multiply-accumulate count the probe reports for its work.
        Probe::numMacc = c.macc;
        InfoCapture info;
        execution.BeginCpuProfiling();
        ASSERT_OK(tester.Run());
        execution.EndCpuProfiling(false, nullptr);
        // Logs the profile of frame 0, which InfoCapture collects as lines.
        execution.Workspace().Profiler().LogResultForFrame(0);
        const std::vector<std::string> lines = info.Lines();
        bool found = false;
        for (const std::string& line : lines) {
            // Picks the probe's line by its padded operator index and kind name.
            if (line.find("Op[   0]                          Probe") == std::string::npos) continue;
            found = true;
            // A rate appears exactly when the count is at least 500.
            EXPECT_EQ(line.find("GFLOP/s") != std::string::npos, c.rate) << line;
        }
        EXPECT_TRUE(found);
        // The stepping clock gives even the tiny cases a positive time.
        EXPECT_GT(execution.Workspace().CpuTimes()[0], 0.0) << "the operator's time is stored";
    }
}

// Start sets up the run's floating-point environment and gives the caller's
// back.
class FlagKernel : public DnnKernel<OperatorKindSoftmax, 0> {
public:
    // -1 until the kernel runs, so a kernel that never ran is told apart from one that saw no
    // flags.
    static int raisedAtStart;
    static int trapsAtStart;
    bool Execute(DnnWorkspace&) const override {
        // Records the flags already raised as the kernel starts, then raises FE_INEXACT itself so
        // the test can show the run clears what kernels raise.
        raisedAtStart = std::fetestexcept(FE_ALL_EXCEPT);
#if defined(__GLIBC__)
        // fegetexcept and the trap calls below are glibc extensions, hence the guards.
        trapsAtStart = fegetexcept();
#endif
        std::feraiseexcept(FE_INEXACT);
        return true;
    }
};
int FlagKernel::raisedAtStart = -1;
int FlagKernel::trapsAtStart = -1;

TEST_F(ExecutionTest, RunStartsWithClearFlagsAndRestoresRoundingAndTraps) {
    tester.RegisterKernel<FlagKernel>();
    const int x = tester.AddInput("x", MakeTensorOf<float>({1, 1, 1, 2}, StorageDataKindFloat32, Iota(2, 0.0f)));
    const int y = tester.AddOutput("y");
    tester.SetOperator(OperatorKindSoftmax, "softmax", {x}, {y}).params.SoftmaxParams.axis = 3;
    ASSERT_OK(tester.CreateExecution());

    const int savedRounding = std::fegetround();
    std::fesetround(FE_UPWARD);
    // The caller raises FE_INVALID and switches to upward rounding before the run.
    std::feraiseexcept(FE_INVALID);
    ASSERT_OK(tester.Run());
    EXPECT_EQ(FlagKernel::raisedAtStart, 0) << "flags raised before the run are clear in the kernels";
    // Clear after the run, including the FE_INEXACT the kernel raised.
    EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0) << "and clear after the run";
    // The caller's rounding mode survives the run.
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    // Restored so later tests do not run with upward rounding.
    std::fesetround(savedRounding);

#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__i386__))
    // Mend: a trap the caller enabled is off during the run and on again after.
    ASSERT_NE(feenableexcept(FE_DIVBYZERO), -1);
    const Status status = tester.Run();
    const int trapsAfter = fegetexcept();
    // Traps are turned off before any assertion so a failing one cannot leave the divide-by-zero
    // trap on for the rest of the tests.
    fedisableexcept(FE_ALL_EXCEPT);
    ASSERT_TRUE(status.IsOk());
    EXPECT_EQ(FlagKernel::trapsAtStart, 0);
    // Exactly the trap the caller enabled is back after the run.
    EXPECT_EQ(trapsAfter, FE_DIVBYZERO);
#endif
}

TEST_F(ExecutionTest, ExceptionFlagOptionLeavesTheCallersFlagsToTheKernels) {
    tester.RegisterKernel<FlagKernel>();
    const int x = tester.AddInput("x", MakeTensorOf<float>({1, 1, 1, 2}, StorageDataKindFloat32, Iota(2, 0.0f)));
    const int y = tester.AddOutput("y");
    tester.SetOperator(OperatorKindSoftmax, "softmax", {x}, {y}).params.SoftmaxParams.axis = 3;
    // Must be set before CreateExecution, which takes the execution options.
    tester.ExecutionOptions().fpExceptEnabled = true;
    ASSERT_OK(tester.CreateExecution());
    std::feclearexcept(FE_ALL_EXCEPT);
    std::feraiseexcept(FE_INVALID);
    ASSERT_OK(tester.Run());
    // With this option the kernel still sees the caller's FE_INVALID.
    EXPECT_EQ(FlagKernel::raisedAtStart & FE_INVALID, FE_INVALID);
    EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0) << "the caller's environment comes back with clear flags";
}

// Mend: the scratch allocators always reach the thread count.
TEST_F(ExecutionTest, ScratchAllocatorsReachTheThreadCount) {
    Chain(1);
    // The compilation asks for three threads.
    tester.Options().threadCount = 3;
    ASSERT_OK(tester.Compile());
    struct Case {
        const char* name;
        int given;
        int expected;
    };
    // With 0 or 1 allocators given the execution grows to 3; with 4 it keeps all 4.
    for (const Case& c : {Case{"none given", 0, 3}, Case{"one given", 1, 3}, Case{"more given", 4, 4}}) {
        SCOPED_TRACE(c.name);
        KvMemory::MtWorkspaceAllocator given(c.given);
        DnnExecution execution;
        ASSERT_TRUE(execution.Create(tester.Compilation(), DnnExecutionOptions(), given).IsOk());
        KvMemory::MtWorkspaceAllocator& held = execution.Workspace().CpuTempAllocator();
        EXPECT_EQ(held.GetMaxThreadCount(), c.expected);
        // The allocators given are the very ones held, compared by address.
        for (int t = 0; t < c.given; ++t) EXPECT_EQ(held.GetAllocator(t).Get(), given.GetAllocator(t).Get());
    }
}

// The planned pools are made at Create, every page of them written (the
// first run takes no page fault there), and the first run lays its tensors
// over them rather than making pools of its own.
TEST_F(ExecutionTest, PlannedPoolsAreMadeAtCreateAndTakenByTheFirstRun) {
    Chain(4);
    tester.Options().enableMemoryPlanning = true;
    ASSERT_OK(tester.Compile());
    const WorkMemoryPlan& plan = tester.Compilation().GetWorkMemoryPlan();
    // Four chained operators give the planner work; with no pools the test would prove nothing.
    ASSERT_FALSE(plan.poolDescs.empty());

    DnnExecution execution;
    ASSERT_OK(execution.Create(tester.Compilation(), DnnExecutionOptions(), KvMemory::MtWorkspaceAllocator()));
    // Pool storage as it stands right after Create, before any run.
    const auto& pools = execution.Workspace().CpuWorkspace().mPoolStorageManager.mPoolStorageBs;
    ASSERT_EQ(pools.size(), plan.poolDescs.size());
    std::vector<const void*> made;
    for (size_t pool = 0; pool < pools.size(); ++pool) {
        SCOPED_TRACE(pool);
        made.push_back(pools[pool].Data());
        // A zero-size pool may have no storage; only its address is recorded.
        if (plan.poolDescs[pool].size == 0) continue; // nothing to make
        ASSERT_NE(pools[pool].Data(), nullptr);
        EXPECT_GE(pools[pool].Size(), plan.poolDescs[pool].size);
    }

    CPUTensor input = MakeTensorOf<float>({1, 2, 2, 2}, StorageDataKindFloat32, Iota(8, 0.0f));
    DnnWorkspace& workspace = execution.Workspace();
    ASSERT_TRUE(workspace.ShareInputTensor(static_cast<uint64_t>(execution.InputOperands()[0]), input));
    ASSERT_OK(execution.Start(true, DnnExecuteHook::NoHook()));
    // Four AddOne operators turn 0..7 into 4..11.
    EXPECT_EQ(ValuesOf<float>(workspace.CpuTensorB(execution.OutputOperands()[0])), Iota(8, 4.0f));
    ASSERT_EQ(pools.size(), made.size());
    // Same addresses after the run: the run used the pools made at Create instead of making new
    // ones.
    for (size_t pool = 0; pool < pools.size(); ++pool) EXPECT_EQ(pools[pool].Data(), made[pool]) << "pool " << pool;
    // Each pooled operand's tensor lies in its pool's block.
    const auto& operandPools = plan.rwOperandPools;
    for (size_t operand = 0; operand < operandPools.size(); ++operand) {
        // An operand with a pool index past the pool count lies in no pool.
        if (operandPools[operand] >= pools.size()) continue;
        SCOPED_TRACE(operand);
        const CPUTensor& tensor = workspace.CpuTensorB(static_cast<int>(operand));
        // Skips operands without storage and the caller's shared input, which lives outside the
        // pools.
        if (tensor.Data() == nullptr || tensor.Data() == input.Data()) continue;
        const auto* begin = static_cast<const unsigned char*>(pools[operandPools[operand]].Data());
        const auto* data = static_cast<const unsigned char*>(tensor.Data());
        EXPECT_TRUE(data >= begin && data < begin + pools[operandPools[operand]].Size());
    }
}

// One compilation, two executions running on two threads at once: each run
// reads the shared compilation and writes only its own workspace.
TEST(ExecutionThreads, TwoExecutionsOfOneCompilationRunAtOnce) {
    OpTester tester;
    tester.RegisterKernel<DoubleKernel>();
    int in = tester.AddInput("x", MakeTensorOf<float>({1, 4, 8, 8}, StorageDataKindFloat32, Iota(256, 0.0f)));
    for (int k = 0; k < 4; ++k) {
        const int out = tester.AddOutput("t" + std::to_string(k));
        // Each value is doubled by four operators, 16 times in all, as the workers check.
        tester.SetOperator(OperatorKindSoftmax, "double" + std::to_string(k), {in}, {out}).params.SoftmaxParams.axis =
            1;
        in = out;
    }
    tester.Options().enableMemoryPlanning = true;
    ASSERT_OK(tester.Compile());
    const DnnCompilation& compilation = tester.Compilation();

    bool ok[2] = {false, false};
    // Each thread makes its own execution and workspace; only the compilation is shared.
    auto worker = [&compilation, &ok](int id) {
        DnnExecution execution;
        if (!execution.Create(compilation, DnnExecutionOptions(), KvMemory::MtWorkspaceAllocator()).IsOk()) return;
        // Different bases, so values from the other thread's workspace would fail the check.
        const float base = id == 0 ? 1.0f : -3.0f;
        CPUTensor input = MakeTensorOf<float>({1, 4, 8, 8}, StorageDataKindFloat32, Iota(256, base));
        DnnWorkspace& workspace = execution.Workspace();
        bool good = workspace.ShareInputTensor(static_cast<uint64_t>(execution.InputOperands()[0]), input);
        // 200 runs each so the two threads' runs overlap many times; a failure ends the loop.
        for (int run = 0; run < 200 && good; ++run) {
            good = execution.Start(true, DnnExecuteHook::NoHook()).IsOk();
            const CPUTensor& out = workspace.CpuTensorB(execution.OutputOperands()[0]);
            // Four doublings: 2^4 = 16 times the input.
            for (int k = 0; k < 256 && good; ++k) good = out.DataAs<float>()[k] == 16.0f * (base + float(k));
        }
        // Each thread writes only its own slot, read after both joins.
        ok[id] = good;
    };
    std::thread a(worker, 0);
    std::thread b(worker, 1);
    a.join();
    b.join();
    EXPECT_TRUE(ok[0]);
    EXPECT_TRUE(ok[1]);
}

TEST_F(ExecutionTest, DestroyForgetsTheCompilation) {
    Chain(1);
    ASSERT_OK(tester.Run());
    DnnExecution& execution = tester.Execution();
    execution.Destroy();
    // After Destroy the execution has no compilation and no input operands, and Start reports an
    // empty compilation.
    EXPECT_EQ(execution.Compilation(), nullptr);
    EXPECT_TRUE(execution.InputOperands().empty());
    EXPECT_TRUE(FailsWith(execution.Start(true, DnnExecuteHook::NoHook()), kMissingKernel, "Empty compilation"));
}

// Records, before and after every kernel, whether the parallel loops' workers
// are held awake; refuses after operator `refuseAfter` (none when -1).
class BusyRecordingHook : public DnnExecuteHook {
public:
    explicit BusyRecordingHook(int refuseAfter) : mRefuseAfter(refuseAfter) { mEnabled = true; }
    bool BeforeExecute(DnnKernelBase&, DnnWorkspace&) override {
        // Records the busy state before each kernel.
        busy.push_back(KvParallel::IsParallelBusy());
        return true;
    }
    bool AfterExecute(DnnKernelBase& kernel, DnnWorkspace&) override {
        busy.push_back(KvParallel::IsParallelBusy());
        // -1 matches no operator index, so the hook never refuses.
        return kernel.OpIndex() != mRefuseAfter;
    }
    std::vector<bool> busy;

private:
    int mRefuseAfter;
};

// A run of more than one thread keeps the workers spinning between its
// kernels, a one-thread run leaves them to sleep, and the state ends with the
// run, a failed one too (a leaked state would keep an idle application's
// cores spinning).
TEST(ExecutionThreads, RunsOfSeveralThreadsKeepTheWorkersAwakeUntilTheyEnd) {
    struct Case {
        int threads;
        int refuseAfter;
        bool busy;
    };
    // One thread leaves the workers to sleep; 2 and 4 keep them busy; the last case fails the run
    // after operator 1.
    for (const Case& c : {Case{1, -1, false}, Case{2, -1, true}, Case{4, -1, true}, Case{4, 1, true}}) {
        SCOPED_TRACE(::testing::Message() << "threads " << c.threads << " refusing after " << c.refuseAfter);
        OpTester tester;
        tester.RegisterKernel<AddOneKernel>();
        int in = tester.AddInput("x", MakeTensorOf<float>({1, 2, 2, 2}, StorageDataKindFloat32, Iota(8, 0.0f)));
        for (int k = 0; k < 3; ++k) {
            const int out = tester.AddOutput("t" + std::to_string(k));
            tester.SetOperator(OperatorKindActivation, "act" + std::to_string(k), {in}, {out});
            in = out;
        }
        tester.Options().threadCount = c.threads;
        BusyRecordingHook hook(c.refuseAfter);
        tester.Hook() = &hook;
        const Status status = tester.Run();
        // Only the refusing case fails.
        EXPECT_EQ(status.IsOk(), c.refuseAfter < 0);
        ASSERT_FALSE(hook.busy.empty());
        // Every before and after call sees the same busy state.
        for (size_t k = 0; k < hook.busy.size(); ++k) EXPECT_EQ(hook.busy[k], c.busy) << "call " << k;
        // Once Run returns the busy state is over, also after a failed run.
        EXPECT_FALSE(KvParallel::IsParallelBusy());
    }
}

} // namespace dnn_execution_test
} // namespace test
} // namespace dnn
} // namespace kova
