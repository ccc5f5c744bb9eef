// Operator timing summaries: grouping of per-operator times by description,
// ordering, and the exact text of the summary table.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DNN/DnnTestLog.h"
#include "DNN/KvDnnCompilation.h"
#include "DNN/KvDnnExecution.h"
#include "ExecTestKernels.h"
#include "Support/KvTestOpTester.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace dnn {
namespace test {
namespace dnn_op_time_summary_test {

using kova::test::MakeTensorOf;
using kova::test::OpTester;

// x -> one ProbeOp per type string, chained.
void ProbeChain(OpTester& t, const std::vector<std::string>& types) {
    // ProbeKernel serves every ProbeOp in the chain whatever its type string, so the type string
    // only changes the description that the summaries group by.
    t.RegisterKernel<ProbeKernel>(TensorLayoutKindNoLayout);
    // The chain starts from a two-element fp32 tensor {1, 2}, and each ProbeKernel copies it on
    // down the chain.
    int in = t.AddInput("x", MakeTensorOf<float>({1, 1, 1, 2}, StorageDataKindFloat32, std::vector<float>{1, 2}));
    for (size_t k = 0; k < types.size(); ++k) {
        // Each operator k writes a fresh output "tk" and reads the previous operator's output, so
        // the operators depend on one another and run in index order.
        const int out = t.AddOutput("t" + std::to_string(k));
        DnnOperator op(DnnCustomOperatorPtr(new ProbeOp(types[k])));
        // The names "op0", "op1", … are what the ungrouped list reports per operator.
        op.name = "op" + std::to_string(k);
        op.inputs = {in};
        op.outputs = {out};
        t.Model().operators.push_back(op);
        in = out;
    }
}

// Pads on the left to 30 columns: "Probe" gets 25 spaces in front. Strings of 30 characters or
// more are returned unchanged, which the long-description test relies on.
std::string RightAligned30(const std::string& s) {
    return s.size() >= 30 ? s : std::string(30 - s.size(), ' ') + s;
}

class OpTimeSummaryTest : public ::testing::Test {
protected:
    // Probe's records are static and shared by every test, so they are cleared before each one.
    void SetUp() override { Probe::Reset(); }
    OpTester tester;
};

TEST_F(OpTimeSummaryTest, GroupsByDescriptionAndPrintsTheTable) {
    ProbeChain(tester, {"Probe", "Other", "Probe", "Tiny"});
    ASSERT_TRUE(tester.Run().IsOk());
    DnnExecution& execution = tester.Execution();
    DnnWorkspace& workspace = execution.Workspace();
    // Times and costs chosen so every printed figure is exact in binary.
    const double times[] = {0.002, 0.00048828125, 0.002, 0.0005};
    const int64_t macc[] = {1000, 0, 1000, 10};
    const int64_t bytes[] = {0, 524288, 0, 500};
    for (int i = 0; i < 4; ++i) {
        workspace.CpuTimes()[i] = times[i];
        workspace.GetOpStats(i).numMacc = macc[i];
        workspace.GetOpStats(i).numBytes = bytes[i];
    }
    // Overrides operator 1's time after the loop. 524288 bytes in 0.0009765625 s is 2^29 bytes/s,
    // which prints as 0.50000 GB/s when a GB is 2^30 bytes.
    workspace.CpuTimes()[1] = 0.0009765625; // "Other" alone: 1 GB/s

    std::vector<DnnExecution::OpTimeSummaryItem> items;
    ASSERT_TRUE(execution.GenerateCpuOpTimeSummary(items));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].name, RightAligned30("Probe"));
    EXPECT_EQ(items[0].count, 2);
    // numFlop is twice the multiply-accumulates: 2 operators × 1000 macc × 2 = 4000.
    EXPECT_EQ(items[0].numFlop, 4000);
    EXPECT_DOUBLE_EQ(items[0].time, 0.004);
    EXPECT_EQ(items[1].name, RightAligned30("Other"));
    // The order Probe, Other, Tiny is both falling total time (4 ms, 0.98 ms, 0.5 ms) and first
    // appearance, so this check does not tell the two orderings apart.
    EXPECT_EQ(items[2].name, RightAligned30("Tiny"));

    // Created before the log call so that the lines it writes are collected.
    InfoCapture info;
    execution.LogCpuOpTimeSummary("[CPU] ");
    // Total: flop 4000 + 0 + 20 = 4.02e-06 GFLOP, time 4 + 0.9765625 + 0.5 = 5.4765625 ms, and
    // 4020 / 0.0054765625 s ≈ 0.00073 GFLOP/s. Tiny's 20 flop is below 1000, so it gets no rate.
    const std::vector<std::string> want = {
        "[CPU] CPU summary:",
        "[CPU] {",
        "[CPU]        2 x                          Probe: 4.00000ms\t(0.00100 GFLOP/s)",
        "[CPU]        1 x                          Other: 0.97656ms\t(0.50000 GB/s)",
        "[CPU]        1 x                           Tiny: 0.50000ms",
        "[CPU] ",
        "[CPU]     Total: 4.02e-06 GFLOP in 5.47656ms (0.00073 GFLOP/s)",
        "[CPU] }",
    };
    EXPECT_EQ(info.Lines(), want);
}

TEST_F(OpTimeSummaryTest, RatesAreLeftOutBelowTheirThresholds) {
    ProbeChain(tester, {"A", "B"});
    ASSERT_TRUE(tester.Run().IsOk());
    DnnExecution& execution = tester.Execution();
    std::vector<DnnExecution::OpTimeSummaryItem> items(2);
    items[0].name = "a";
    items[0].time = 0.001;
    items[0].numFlop = 999; // below 1000: no arithmetic rate
    items[0].numBytes = 999;
    items[0].count = 1;
    items[1].name = "b";
    items[1].time = 0.001;
    // 2^30 bytes in 0.001 s is exactly 1000 GB/s.
    items[1].numBytes = int64_t(1) << 30; // 1000 GB/s and more: no rate
    items[1].count = 1;
    InfoCapture info;
    // With null title and prefix, the header reads "Summary:" and no prefix appears. The expected
    // seven lines are the header, "{", two rows, a blank line, Total and "}".
    execution.LogOpTimeSummary(items, nullptr, nullptr);
    ASSERT_EQ(info.Lines().size(), 7u);
    EXPECT_EQ(info.Lines()[0], "Summary:");
    // The count is right-aligned in 8 columns. Hand-built names are printed as given, without
    // padding.
    EXPECT_EQ(info.Lines()[2], "       1 x a: 1.00000ms");
    EXPECT_EQ(info.Lines()[3], "       1 x b: 1.00000ms");
}

TEST_F(OpTimeSummaryTest, EmptyListsPrintNothing) {
    ProbeChain(tester, {"A"});
    ASSERT_TRUE(tester.Run().IsOk());
    DnnExecution& execution = tester.Execution();
    std::vector<DnnExecution::OpTimeSummaryItem> items(1);
    InfoCapture info;
    // Only the Metal summary below logs anything, so the first captured line being its header
    // shows that this call and the OpenCL one printed nothing.
    execution.LogOpTimeSummary({}, "CPU summary", "[CPU] ");
    EXPECT_TRUE(execution.GenerateOpTimeSummary(items, {}));
    EXPECT_TRUE(items.empty());
    // Refilled before each call so that the test checks the stale entry is cleared, not merely
    // left alone.
    items.resize(1);
    EXPECT_TRUE(execution.GenerateOclOpTimeSummary(items));
    EXPECT_TRUE(items.empty());
    execution.LogOclOpTimeSummary("[OCL] ");
    execution.LogMtlOpTimeSummary("[MTL] "); // Metal times are 0 but the operators still form an item
    ASSERT_FALSE(info.Lines().empty());
    EXPECT_EQ(info.Lines()[0], "[MTL] Metal summary:");
}

TEST_F(OpTimeSummaryTest, LongDescriptionsAreNotCut) {
    const std::string longA(40, 'a');
    const std::string longB = std::string(40, 'a') + "b";
    ProbeChain(tester, {longA, longB, longA});
    ASSERT_TRUE(tester.Run().IsOk());
    std::vector<DnnExecution::OpTimeSummaryItem> items;
    ASSERT_TRUE(tester.Execution().GenerateCpuOpTimeSummary(items));
    ASSERT_EQ(items.size(), 2u);
    int64_t counts = 0;
    // Weighting the first description by 10 gives 2 × 10 + 1 = 21 only if the 40-character name
    // comes back exactly, neither cut nor padded.
    for (const auto& item : items) counts += item.count * (item.name == longA ? 10 : 1);
    EXPECT_EQ(counts, 21) << "two operators under the first description, one under the second";
}

TEST_F(OpTimeSummaryTest, WithoutCompilationThereIsNoSummary) {
    DnnExecution execution;
    std::vector<DnnExecution::OpTimeSummaryItem> items(2);
    // A default-constructed execution has no operators; both generators return false and still
    // empty the pre-sized vectors.
    EXPECT_FALSE(execution.GenerateCpuOpTimeSummary(items));
    EXPECT_TRUE(items.empty());
    std::vector<DnnExecution::OpTimeItem> list(2);
    EXPECT_FALSE(execution.GenerateCpuOpTimeList(list));
    EXPECT_TRUE(list.empty());
}

// The ungrouped list keeps one row per operator, in execution order, with
// its own time and cost and the demangled class of its kernel.
TEST_F(OpTimeSummaryTest, ListKeepsEveryOperatorWithItsKernelClass) {
    ProbeChain(tester, {"Probe", "Other", "Probe"});
    ASSERT_TRUE(tester.Run().IsOk());
    DnnExecution& execution = tester.Execution();
    DnnWorkspace& workspace = execution.Workspace();
    const double times[] = {0.003, 0.001, 0.002};
    for (int i = 0; i < 3; ++i) {
        workspace.CpuTimes()[i] = times[i];
        workspace.GetOpStats(i).numMacc = 100 * (i + 1);
    }
    std::vector<DnnExecution::OpTimeItem> list;
    ASSERT_TRUE(execution.GenerateCpuOpTimeList(list));
    ASSERT_EQ(list.size(), 3u);
    const char* const types[] = {"Probe", "Other", "Probe"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i].opIndex, i);
        EXPECT_EQ(list[i].name, "op" + std::to_string(i));
        EXPECT_EQ(list[i].type, types[i]);
        EXPECT_EQ(list[i].kernelClass, "kova::dnn::test::ProbeKernel");
        // Twice the multiply-accumulates 100 × (i + 1) set above.
        EXPECT_EQ(list[i].numFlop, 200 * (i + 1));
        EXPECT_DOUBLE_EQ(list[i].time, times[i]);
    }
}

TEST_F(OpTimeSummaryTest, ProfiledRunsRecordTimesAndPrintTheCpuSummary) {
    ProbeChain(tester, {"Probe", "Probe"});
    // The execution is only created here. Profiling is off until it is switched on below.
    ASSERT_TRUE(tester.CreateExecution().IsOk());
    DnnExecution& execution = tester.Execution();
    EXPECT_FALSE(execution.IsCpuProfilingEnabled());

    // Switched off: no times are taken, the summary still prints.
    ASSERT_TRUE(tester.Run().IsOk());
    // One zero per operator: the run took no times.
    EXPECT_EQ(execution.Workspace().CpuTimes(), (std::vector<double>{0.0, 0.0}));
    {
        InfoCapture info;
        execution.BeginCpuProfiling();
        // The first line still reads "[CPU] CPU summary:", so the string passed here does not
        // become the prefix.
        execution.EndCpuProfiling(true, "ignored");
        ASSERT_FALSE(info.Lines().empty());
        EXPECT_EQ(info.Lines()[0], "[CPU] CPU summary:");
    }

    execution.SetCpuProfilingEnabled(true);
    EXPECT_TRUE(execution.IsCpuProfilingEnabled());
    for (int run = 0; run < 2; ++run) {
        execution.BeginCpuProfiling();
        ASSERT_TRUE(tester.Run().IsOk());
        InfoCapture info;
        execution.EndCpuProfiling(true, nullptr);
        EXPECT_EQ(execution.Workspace().Profiler().GetCurrentFrameIndex(), 0) << "every profiled run is frame 0";
        ASSERT_FALSE(info.Lines().empty());
        // rfind with start position 0 only matches at the front, so this is a prefix test.
        EXPECT_EQ(info.Lines()[0].rfind("Frame #0", 0), 0u) << info.Lines()[0];
        EXPECT_EQ(info.Lines().back(), "[CPU] }");
    }
    // Only the profiled runs fill in nonzero times.
    EXPECT_GT(execution.Workspace().CpuTimes()[0], 0.0);
}

} // namespace dnn_op_time_summary_test
} // namespace test
} // namespace dnn
} // namespace kova
