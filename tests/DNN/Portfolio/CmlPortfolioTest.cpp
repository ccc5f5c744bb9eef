// The CoreML offload driver, applied to small graphs on the CoreML stand-in:
// its default members, the model kinds, the shape table from the
// model-extension operators, the failure statuses of each step (a failed
// post-processing ends it too), fake quantisation by mode, the registrations
// (one creator entry however many portfolios), and a graph without any
// operator CoreML takes.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <typeinfo>
#include <vector>

#include "DNN/Device/CPU/Reference/DnnImplCPURef.h"
#include "DNN/Device/Vendor/Apple/CoreML/KerCoreml.h"
#include "DNN/DnnTestLog.h"
#include "DNN/GraphOps/Vendor/Apple/CoreML/OpCoreml.h"
#include "DNN/GraphOps/Vendor/OpModelExt.h"
#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "DNN/KvDnnCompilation.h"
#include "DNN/Portfolio/KvDnnPortfolioCml.h"
#include "PortfolioTestStage.h"
#include "Support/Coreml/CoremlStandIn.h"
#include "Support/KvTestDynamicType.h"
#include "Support/KvTestGraph.h"
#include "Vendor/Apple/CoreML/CoremlTestFolder.h"

namespace cml_portfolio_test {

using namespace kova;
using namespace kova::dnn;
using kova::dnn::portfolio_test::CoremlOperators;
using kova::dnn::portfolio_test::CoremlStandInStage;
using kova::dnn::test::LogCapture;
using kova::test::ComputeShapes;
using kova::test::DescribeGraph;
using kova::test::GraphBuilder;
using kova::ucml::test::CoremlStandIn;
using kova::ucml::test::CoremlTestFolder;
using kova::ucml::test::ScopedCoremlPlatform;
using kova::ucml::test::StandInCall;
using Shape = OpCoreml::Shape;

// Compared as a raw value with the last status code that Apply reports in
// EachFailingStepHasItsStatus; every one of its four cases must end with this code, whatever step
// failed.
constexpr uint32_t kTransform = 0x8002000D;

// A post-processing that fails, as a family's would when the rewritten graph
// cannot be shaped.
class FailingPostProcess : public DnnPatternMgr {
public:
    // Counts PostProcess calls. It is static so the test can still read it after Install has taken
    // ownership of the manager, and nothing resets it except the test itself.
    static int calls;
    // Fails on every call with StatusCodeDnnDataKind and a fixed description, so the test can tell
    // this status apart from the ones Apply makes for its own steps.
    Status PostProcess(DnnModel&, DnnDevice<DnnDeviceKindCPU>&, DnnCompilation&) override {
        ++calls;
        return KV_STATUS(StatusCodeDnnDataKind, "stale shapes after the rewrite");
    }
};
int FailingPostProcess::calls = 0;

class FailingPattern : public DnnPattern {
public:
    // Build refusing makes the pattern unusable; with this manager installed, Apply is expected to
    // stop with "Failed in Pattern rewrite".
    bool Build() override { return false; }
};

class FailingPatternMgr : public DnnPatternMgr {
public:
    // Load returns whatever AppendPattern reports for a FailingPattern, so the manager's loading
    // and the pattern's Build decide the outcome together.
    bool Load() override { return AppendPattern<FailingPattern>(); }
};

// The stand-in (system 13.0), a device and a compilation holding the options
// Apply reads.
class CmlPortfolioTest : public CoremlStandInStage {
protected:
    CmlPortfolioTest() {
        // Reports a failed Initialize as a test failure here, before any Apply runs on the device.
        mDevice.SetCpuImpl(new DnnDeviceImplRef(mDevice), DnnImplKindReference);
        EXPECT_TRUE(mDevice.GetCpuImpl()->Initialize());
    }

    // Create keeps the options before anything else; the empty model then
    // ends it, leaving a compilation that holds them.
    Status Apply(CMLPortfolio& portfolio, DnnModel& model, int quantizationMode = 0) {
        DnnCompilationOptions options;
        // Forwarded so that the fake-quantisation step of Apply sees the mode under test.
        options.quantizationMode = quantizationMode;
        options.cachePath = mFolder / "cache/";
        {
            // Silences what Create logs when it rejects the empty model, so each test's own
            // LogCapture sees only what Apply logs.
            LogCapture quiet;
            mCompilation.Create(DnnModel(), DnnLayoutRequirements(), options, KvMemory::MtWorkspaceAllocator());
        }
        // Checks the premise the helper rests on: if Create had stopped before keeping the
        // options, Apply would read defaults and the mode under test would never reach it.
        EXPECT_EQ(mCompilation.Options().cachePath, options.cachePath);
        return portfolio.Apply(model, mDevice, mCompilation);
    }
};

// x [1, 2000] -> relu -> y, shaped.
GraphBuilder Large(const std::string& operatorName = "relu") {
    GraphBuilder g;
    // With 2000 elements the relu is expected to become exactly one CoreML operator, unlike the
    // [1, 10] graph below.
    const int x = g.Input("x", {1, 2000});
    const int y = g.Tensor("y");
    g.Op(OperatorKindActivation, operatorName, {x}, {y}).params.ActivationParams.activationKind = ActivationKindReLU;
    g.Output(y);
    EXPECT_TRUE(g.Link());
    // Only this builder fills in shapes; SmallWithFakeQuantisation leaves them unset.
    EXPECT_TRUE(ComputeShapes(g.Model()));
    return g;
}

// x [1, 10] -> fake quantise -> q -> relu -> y: nothing CoreML may start with.
GraphBuilder SmallWithFakeQuantisation() {
    GraphBuilder g;
    const int x = g.Input("x", {1, 10});
    const int q = g.Tensor("q");
    const int y = g.Tensor("y");
    // The fake quantise is given no layout; it is the operator that quantisation mode 1 removes.
    g.Op(OperatorKindFakeQuantize, "fq", {x}, {q}, {}, TensorLayoutKindNoLayout);
    g.Op(OperatorKindActivation, "relu.small", {q}, {y}).params.ActivationParams.activationKind = ActivationKindReLU;
    g.Output(y);
    EXPECT_TRUE(g.Link());
    return g;
}

TEST_F(CmlPortfolioTest, OwnsTheDefaultStrategyManagerAndBoundary) {
    CMLPortfolio portfolio;
    // Compares dynamic types, so a subclass of the expected strategy or manager would fail the
    // check.
    EXPECT_EQ(kova::test::DynamicType(portfolio.Strategy()), typeid(DnnGraphPartitionStrategyCoreml));
    EXPECT_EQ(kova::test::DynamicType(portfolio.PatternMgr()), typeid(DnnPatternMgr));
    EXPECT_TRUE(portfolio.PatternMgr().Patterns().empty());
    EXPECT_EQ(kova::test::DynamicType(portfolio.GraphIOStrategy()), typeid(DnnGraphIOStrategy));
}

// Model kinds without a family (1, 4 and 5 have theirs) keep the default
// pair, and kinds 0 and 6 ("orvy_sr", what the SDK passes) partition alike.
TEST_F(CmlPortfolioTest, ModelKindsWithoutAFamilyPairKeepTheDefault) {
    std::vector<std::string> graphs;
    for (const int kind : {0, 2, 3, 6, 7}) {
        SCOPED_TRACE(kind);
        CMLPortfolio portfolio;
        DnnModelSpecOptions spec;
        spec.modelFamily = kind;
        // SetPortfolio picks the strategy and manager pair from the model family. The checks that
        // follow expect the default pair for each of these kinds.
        portfolio.SetPortfolio(spec);
        EXPECT_EQ(kova::test::DynamicType(portfolio.Strategy()), typeid(DnnGraphPartitionStrategyCoreml));
        EXPECT_EQ(kova::test::DynamicType(portfolio.PatternMgr()), typeid(DnnPatternMgr));
        GraphBuilder g = Large();
        ASSERT_TRUE(Apply(portfolio, g.Model()).IsOk());
        EXPECT_EQ(CoremlOperators(g.Model()), 1);
        graphs.push_back(DescribeGraph(g.Model()));
    }
    for (const std::string& graph : graphs) EXPECT_EQ(graph, graphs[0]);
}

TEST_F(CmlPortfolioTest, InstallReplacesTheStrategyThenTheManager) {
    CMLPortfolio portfolio;
    // Install takes ownership of both objects through unique_ptr. Only the manager's type is
    // checked afterwards.
    portfolio.Install(std::unique_ptr<IDnnGraphPartitionStrategy>(new DnnGraphPartitionStrategyCoreml()),
                      std::unique_ptr<DnnPatternMgr>(new FailingPatternMgr()));
    EXPECT_EQ(kova::test::DynamicType(portfolio.PatternMgr()), typeid(FailingPatternMgr));
}

TEST_F(CmlPortfolioTest, ShapeTableFromTheModelExtensionOperators) {
    GraphBuilder g;
    const int x = g.Input("x", {1, 4});
    const int z = g.Input("z", {1, 4});
    // An operand with an empty name: the shape table is keyed by name, so its entry from "second"
    // is expected to be left out.
    const int nameless = g.Tensor("", StorageDataKindFloat32, {1, 4});
    const int y = g.Tensor("y");
    g.Op(OperatorKindBinary, "add", {x, z}, {y}, {}, TensorLayoutKindNoLayout);
    g.Output(y);
    auto addExt = [&](const std::string& name, const OpModelExt::EntryTable& entries) {
        auto* ext = new OpModelExt();
        ext->entries = entries;
        DnnOperator& op = g.Op(OperatorKindCustom, name, {}, {});
        // The custom operator carries the extension entries; it has no inputs or outputs and
        // serves only as a source of shapes.
        op = DnnCustomOperatorPtr(ext);
    };
    // Entries are keyed by operand index. Index 99 is past the graph's operands, so it is logged
    // as an error and skipped.
    addExt("first", {{x, {Shape{1, 4}, Shape{2, 4}}}, {z, {Shape{1, 4}}}, {99, {Shape{5}}}});
    addExt("second", {{x, {Shape{3, 4}}}, {nameless, {Shape{1, 4}}}});
    LogCapture log;
    const CMLPortfolio::ShapeTable table = CMLPortfolio::BuildShapeTable(g.Model());
    // A later operator's entry replaces an earlier one for the same operand. Here x gets [1, 4]
    // and [2, 4] from "first", then [3, 4] from "second", so only [3, 4] remains. z appears only
    // in "first" and keeps [1, 4].
    EXPECT_EQ(table, (CMLPortfolio::ShapeTable{{"x", {Shape{3, 4}}}, {"z", {Shape{1, 4}}}}));
    EXPECT_EQ(log.Errors(), std::vector<std::string>{"Illegal readWriteOperand index: 99"});
}

TEST_F(CmlPortfolioTest, EachFailingStepHasItsStatus) {
    struct Case {
        const char* name;
        int quantizationMode;
        bool empty;
        bool failingPattern;
        bool failingCompile;
        bool fp16;
        const char* desc;
    };
    const Case cases[] = {
        {"fake quantisation removal", 1, true, false, false, false, "Failed in RemoveFakeQuantizeOperators()"},
        {"pattern rewrite", 0, false, true, false, false, "Failed in Pattern rewrite"},
        {"sub-graph conversion", 0, false, false, true, false, "Failed in sub-graph partition"},
        // Every operator is one CoreML takes, so the whole graph is one part,
        // and its fp16 boundary leaves nothing of it.
        {"part emptied by its boundary", 0, false, false, false, true, "Failed in sub-graph partition"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMLPortfolio portfolio;
        if (c.failingPattern) {
            portfolio.Install(std::unique_ptr<IDnnGraphPartitionStrategy>(new DnnGraphPartitionStrategyCoreml()),
                              std::unique_ptr<DnnPatternMgr>(new FailingPatternMgr()));
        }
        if (c.failingCompile) mStandIn.FailNext(StandInCall::CompileModel, "refused");
        GraphBuilder g = Large();
        if (c.empty) g.Model().operators.clear();
        if (c.fp16) {
            // Switching every operand to fp16 drives the "part emptied by its boundary" case
            // described above.
            for (DnnReadWriteOperand& operand : g.Model().readWriteOperands) {
                operand.tensorParams.dataKind = StorageDataKindFloat16;
            }
        }
        LogCapture log;
        const Status status = Apply(portfolio, g.Model(), c.quantizationMode);
        ASSERT_FALSE(status.IsOk());
        EXPECT_EQ(status.LastCode().Value(), kTransform);
        EXPECT_EQ(status.LastDesc(), c.desc);
    }
}

// A failed post-processing ends Apply with its own status: the graph it
// leaves is not partitioned.
TEST_F(CmlPortfolioTest, FailedPostProcessingEndsApply) {
    CMLPortfolio portfolio;
    portfolio.Install(std::unique_ptr<IDnnGraphPartitionStrategy>(new DnnGraphPartitionStrategyCoreml()),
                      std::unique_ptr<DnnPatternMgr>(new FailingPostProcess()));
    // Reset before Apply because the counter is static and keeps its value between tests.
    FailingPostProcess::calls = 0;
    GraphBuilder g = Large();
    const Status status = Apply(portfolio, g.Model());
    EXPECT_EQ(FailingPostProcess::calls, 1);
    ASSERT_FALSE(status.IsOk());
    // The post-processing's own code and description come back unchanged, not kTransform.
    EXPECT_EQ(status.LastCode().Value(), StatusCodeDnnDataKind.Value());
    EXPECT_EQ(status.LastDesc(), "stale shapes after the rewrite");
    EXPECT_EQ(CoremlOperators(g.Model()), 0);
    EXPECT_EQ(mStandIn.Count("compile"), 0);
}

TEST_F(CmlPortfolioTest, FakeQuantisationGoesInModeOneOnly) {
    // Only mode 1 is expected to remove the fake quantise; modes 0 and 2 keep it.
    for (const int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        CMLPortfolio portfolio;
        GraphBuilder g = SmallWithFakeQuantisation();
        ASSERT_TRUE(Apply(portfolio, g.Model(), mode).IsOk());
        bool kept = false;
        for (const DnnOperator& op : g.Model().operators) kept |= op.kind == OperatorKindFakeQuantize;
        EXPECT_EQ(kept, mode != 1);
    }
}

// Nothing to offload: Apply succeeds and only the names change; the
// registrations are made all the same, and two portfolios leave one
// creator entry.
TEST_F(CmlPortfolioTest, GraphWithoutSelectableOperatorsOnlyGetsNormalisedNames) {
    GraphBuilder g = SmallWithFakeQuantisation();
    GraphBuilder expected = SmallWithFakeQuantisation();
    // The only change expected: the dot in "relu.small" becomes an underscore.
    expected.Model().operators[1].name = "relu_small";
    size_t creators = 0;
    {
        // Erasing the CoreML creator first makes the count that follows independent of what
        // earlier tests registered. The mutex guards the shared creator map.
        std::lock_guard<std::mutex> lock(DnnOperator::mMutex);
        DnnOperator::CustomOpCreators().erase(CustomOpTypeIDCoreml);
        creators = DnnOperator::CustomOpCreators().size();
    }
    CMLPortfolio first;
    // Mode 2 keeps the fake quantise, so the graph stays as it was apart from the name.
    ASSERT_TRUE(Apply(first, g.Model(), 2).IsOk());
    EXPECT_EQ(DescribeGraph(g.Model()), DescribeGraph(expected.Model()));
    EXPECT_EQ(g.Model().operators[1].name, "relu_small");
    EXPECT_EQ(mStandIn.Count("compile"), 0);

    CMLPortfolio second;
    GraphBuilder other = Large();
    ASSERT_TRUE(Apply(second, other.Model()).IsOk());
    {
        std::lock_guard<std::mutex> lock(DnnOperator::mMutex);
        // Two portfolios have registered, yet the map has grown by exactly one entry, the CoreML
        // creator.
        EXPECT_EQ(DnnOperator::CustomOpCreators().size(), creators + 1);
        EXPECT_EQ(DnnOperator::CustomOpCreators().count(CustomOpTypeIDCoreml), 1u);
    }
    // The kernel registration is made on the device under this key, with
    // KerCoreml::IsSupportOperator as its support check.
    const auto entry = mDevice.KernelRegistry().find(0x46FFFB);
    ASSERT_NE(entry, mDevice.KernelRegistry().end());
    EXPECT_NE(entry->second.creator, nullptr);
    EXPECT_EQ(entry->second.isSupported, &KerCoreml::IsSupportOperator);
}

} // namespace cml_portfolio_test
