// The compilation pipeline over small graphs with fixture kernels: every
// failing step with its status and text, the phase log lines, what a second
// Create keeps, the caller's model left untouched, and the scratch
// allocators kernels see while they compile.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DNN/Device/CPU/Reference/DnnImplCPURef.h"
#include "DNN/DnnTestLog.h"
#include "DNN/GraphTrans/GtTestGraph.h"
#include "DnnCompilationTestKernels.h"

namespace kova {
namespace dnn {
namespace test {
namespace dnn_compilation_test {

// Status codes matched against Status::LastCode() in FailingStepsReportTheirStatus. kStepFailed is
// shared by several pipeline steps that differ only in their text. The others belong to the
// data-kind rounds, the transform, kernel creation and kernel compilation; the bind case reports
// kernel compilation too.
constexpr uint32_t kStepFailed = 0x80020008;
constexpr uint32_t kDataKinds = 0x80020009;
constexpr uint32_t kTransform = 0x8002000D;
constexpr uint32_t kCreateKernel = 0x8002000F;
constexpr uint32_t kCompileKernel = 0x80020010;

// Records what compiling saw; fails when told to.
struct CompileProbe {
    // Statics shared by every ProbeKernel instantiation: a test sets them before Compile and reads
    // them after. When failCompile is set, every probe kernel's Compile returns false.
    static bool failCompile;
    // When set, each kernel replaces its outputs' default memory requests.
    // PlanStaysEmptyWithoutPlanningOrRequests expects that to leave rwOperandPools empty even with
    // planning on.
    static bool dropRequests;
    // Counts Compile calls on any probe kernel since the last Reset.
    static int compiled;
    // -1 means no probe kernel compiled since Reset. Otherwise it holds the thread count of the
    // scratch allocators seen by the most recent Compile.
    static int allocatorCount;
    // Called from SetUp and before every table case, because the statics outlive each test and
    // each case.
    static void Reset() {
        failCompile = false;
        dropRequests = false;
        compiled = 0;
        allocatorCount = -1;
    }
};
// Out-of-class definitions of the statics, with the same starting values Reset restores.
bool CompileProbe::failCompile = false;
bool CompileProbe::dropRequests = false;
int CompileProbe::compiled = 0;
int CompileProbe::allocatorCount = -1;

// One kernel class per operator kind, always with custom index 0. SetUp registers it for
// Activation, Softmax and ReLayout, so every kernel in these tests is a probe.
template<int Kind>
class ProbeKernel : public DnnKernel<Kind, 0> {
public:
    // Counts the call and records the allocator count. When told to, it overrides the output
    // requests. It succeeds unless failCompile is set; the operands are not looked at.
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions&) override {
        ++CompileProbe::compiled;
        // Read while Create runs. After Create the same allocator reports 0 threads
        // (CompilesAChainAndLogsEachPhase), so only this snapshot shows what kernels get.
        CompileProbe::allocatorCount = this->Compilation().WorkspaceAllocator().GetMaxThreadCount();
        if (CompileProbe::dropRequests) {
            // Every output gets the request {0, 64} in place of its default one.
            for (const int out : this->Operator().outputs) this->RequireRWOperandMemoryPlan(out, {0, 64});
        }
        // The flag defaults to false, so the negation lets compilation proceed unless a test asks
        // for failure.
        return !CompileProbe::failCompile;
    }
    // Nothing here is ever run, so Execute only succeeds.
    bool Execute(DnnWorkspace&) const override { return true; }
};

using ActKernel = ProbeKernel<OperatorKindActivation>;
using SoftmaxKernel = ProbeKernel<OperatorKindSoftmax>;
using ReLayoutKernel = ProbeKernel<OperatorKindReLayout>;

// The requirements every Compile uses unless a case replaces them. The three placements are all on
// the CPU: a no-layout fp32 one, a no-layout one with any data kind, and an NHWCc4 int8 one.
DnnLayoutRequirements InferenceRequirements() {
    return DnnLayoutRequirements(DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindFloat32),
                                 DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindAny),
                                 DnnPhyscLayout(TensorLayoutKindNHWCc4, DeviceKindCPU, StorageDataKindInt8), {});
}

// in -> act0 -> mid -> act1 -> out, NCHW fp32.
TestGraph Chain() {
    // Tensors are created first, so in, mid and out are read-write operands 0, 1 and 2, and act0
    // and act1 are operators 0 and 1; the tests index them by those numbers.
    TestGraph g;
    const int in = g.Tensor("in");
    const int mid = g.Tensor("mid");
    const int out = g.Tensor("out");
    g.Op(OperatorKindActivation, "act0", {in}, {mid});
    g.Op(OperatorKindActivation, "act1", {mid}, {out});
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_TRUE(g.Link({in}, {out}));
    return g;
}

class DnnCompilationTest : public ::testing::Test {
protected:
    // Resets the probe, installs a reference implementation and registers the three probe kernels.
    // Activation and Softmax get NCHW only, so an operator placed in NHWC or NCS finds no kernel,
    // which is how the no-kernel cases fail.
    void SetUp() override {
        CompileProbe::Reset();
        // The device takes ownership of the raw pointer (DeviceOwnsItsImplementation checks that
        // it deletes it).
        device.SetCpuImpl(new DnnDeviceImplRef(device), DnnImplKindReference);
        // An ASSERT failing in SetUp stops the test before its body runs.
        ASSERT_TRUE(device.GetCpuImpl()->Initialize());
        device.RegisterKernel<ActKernel>(CpuPlacement(TensorLayoutKindNCHW, StorageDataKindAny));
        device.RegisterKernel<SoftmaxKernel>(CpuPlacement(TensorLayoutKindNCHW, StorageDataKindAny));
        device.RegisterKernel<ReLayoutKernel>(CpuPlacement(TensorLayoutKindNoLayout, StorageDataKindAny));
    }

    // Always passes a fresh default-constructed allocator list. The compilation must therefore
    // build its per-thread allocators from options.threadCount.
    Status Compile(const DnnModel& model, const DnnLayoutRequirements& requirements = InferenceRequirements()) {
        return compilation.Create(model, requirements, options, KvMemory::MtWorkspaceAllocator());
    }

    // Must stay declared before compilation, which is built from it: members are initialised in
    // declaration order.
    DnnDevice<DnnDeviceKindCPU> device;
    DnnCompilation compilation{device};
    // Tests change this before calling Compile; gtest builds a fresh fixture for each test, so no
    // change carries over.
    DnnCompilationOptions options;
};

TEST_F(DnnCompilationTest, CompilesAChainAndLogsEachPhase) {
    TestGraph g = Chain();
    // Turned on so the third phase, memory planning, runs and logs.
    options.enableMemoryPlanning = true;
    // Collects the info lines logged while it is in scope.
    InfoCapture info;
    const Status status = Compile(g.model);
    ASSERT_TRUE(status.IsOk()) << status.FullDesc();
    EXPECT_TRUE(compilation.IsCreatedFromModel());
    EXPECT_EQ(compilation.KernelCount(), 2u);
    // act1 reads mid, which act0 writes, so operator 0 must come first.
    EXPECT_EQ(compilation.ExecutionOrder(), (std::vector<int>{0, 1}));
    EXPECT_FALSE(compilation.GetWorkMemoryPlan().rwOperandPools.empty());
    EXPECT_EQ(compilation.WorkspaceAllocator().GetMaxThreadCount(), 0) << "scratch allocators only while Create runs";

    std::vector<std::string> phases;
    for (const std::string& line : info.Lines()) {
        // A timing line has the form "<phase> done in: <duration>ms". The duration varies, so it
        // is cut off: "DNN compiling model done in: ...ms" becomes "DNN compiling model done".
        const size_t done = line.find(" done in: ");
        if (done == std::string::npos) {
            phases.push_back(line);
            continue;
        }
        // Keeps the substr below from being given a position past the start of a shorter line.
        ASSERT_GE(line.size(), 2u);
        EXPECT_EQ(line.substr(line.size() - 2), "ms") << line;
        phases.push_back(line.substr(0, done) + " done");
    }
    // Each of the three phases logs a start line and a done line, in exactly this order.
    EXPECT_EQ(phases, (std::vector<std::string>{"DNN optimizing model", "DNN optimizing model done",
                                                "DNN compiling model", "DNN compiling model done",
                                                "DNN planning memory", "DNN planning memory done"}));
}

// With planning off and the kernels' default requests, both parts of the work memory plan stay
// empty.
TEST_F(DnnCompilationTest, PlanStaysEmptyWithoutPlanningOrRequests) {
    TestGraph g = Chain();
    ASSERT_TRUE(Compile(g.model).IsOk());
    EXPECT_TRUE(compilation.GetWorkMemoryPlan().poolDescs.empty());
    EXPECT_TRUE(compilation.GetWorkMemoryPlan().rwOperandPools.empty());

    // Planning is on now, but every output request is replaced, and the pools still stay empty.
    options.enableMemoryPlanning = true;
    CompileProbe::dropRequests = true;
    LogCapture quiet; // the overwritten default requests warn
    ASSERT_TRUE(Compile(g.model).IsOk());
    EXPECT_TRUE(compilation.GetWorkMemoryPlan().rwOperandPools.empty());
}

TEST_F(DnnCompilationTest, FailingStepsReportTheirStatus) {
    struct Case {
        const char* name;
        void (*prepare)(TestGraph& g, DnnLayoutRequirements& r, DnnCompilationOptions& o);
        uint32_t code;
        std::string desc;
    };
    // Each case changes only what it needs on a fresh Chain, default requirements and default
    // options, then expects one status code and one last description.
    const Case cases[] = {
        {"no operators",
         [](TestGraph& g, DnnLayoutRequirements&, DnnCompilationOptions&) { g.model.operators.clear(); }, kStepFailed,
         "Failed in FillExecutionOrder()"},
        // The execution order needs operands, so a model without them stops
        // there, before the any-float step that would refuse it too.
        {"no read-write operands",
         [](TestGraph& g, DnnLayoutRequirements&, DnnCompilationOptions&) {
             // Operands, boundaries and every operator's links are all cleared, so no operator
             // references any operand.
             g.model.readWriteOperands.clear();
             g.model.inputs.clear();
             g.model.outputs.clear();
             for (DnnOperator& op : g.model.operators) op.inputs.clear(), op.outputs.clear();
         },
         kStepFailed, "Failed in FillExecutionOrder()"},
        {"data kind outside the enumeration",
         [](TestGraph& g, DnnLayoutRequirements&, DnnCompilationOptions&) {
             // Only operand 0 changes, and the failure comes from the first data-kind round.
             g.model.readWriteOperands[0].tensorParams.dataKind = 99;
         },
         kDataKinds, "Failed to calculate data kinds in round #1"},
        {"stored layouts with a boundary requirement",
         [](TestGraph&, DnnLayoutRequirements&, DnnCompilationOptions& o) { o.enableAutoLayouts = false; }, kStepFailed,
         "No layout requirement for input/output"},
        {"stored layouts with an operator requirement",
         [](TestGraph&, DnnLayoutRequirements& r, DnnCompilationOptions& o) {
             // Unlike the previous case, the default requirements are dropped and only a
             // requirement by operator kind is kept; the failure now names Op[0] instead of the
             // model boundary.
             o.enableAutoLayouts = false;
             r = DnnLayoutRequirements();
             r.kindLayouts[OperatorKindActivation] = CpuPlacement(TensorLayoutKindNCHW, StorageDataKindFloat32);
         },
         kStepFailed, "No layout requirement for Op[0]"},
        {"rank-generic operator the device lacks",
         [](TestGraph& g, DnnLayoutRequirements& r, DnnCompilationOptions&) {
             // Operator 1 is placed in NCS and Activation is required in NCS, but SetUp registers
             // no NCS kernel.
             g.model.operators[1].physcLayout.layoutKind = TensorLayoutKindNCS;
             r.kindLayouts[OperatorKindActivation] = CpuPlacement(TensorLayoutKindNCS, StorageDataKindAny);
         },
         kStepFailed, "No layout defined for dimension: 0"},
        {"graph optimisations with operator requirements",
         [](TestGraph&, DnnLayoutRequirements& r, DnnCompilationOptions& o) {
             // Per-operator requirements for both operators are combined with graph optimisations,
             // and the transform refuses the combination.
             o.enableGraphOptimizations = true;
             r.opLayouts.assign(2, DnnPhyscLayout());
         },
         kTransform, "Layout requirement specification is NOT supported when fill graph optimizations are enabled"},
        {"no kernel for an operator",
         [](TestGraph& g, DnnLayoutRequirements&, DnnCompilationOptions&) {
             // SetUp registers no NHWC Activation kernel, so creation fails at operator 1 while
             // operator 0 keeps NCHW.
             g.model.operators[1].physcLayout.layoutKind = TensorLayoutKindNHWC;
         },
         kCreateKernel, "Failed to create kernel for Op[1]"},
        {"kernel fails to compile",
         [](TestGraph&, DnnLayoutRequirements&, DnnCompilationOptions&) { CompileProbe::failCompile = true; },
         kCompileKernel, "Failed to compile kernel for Op[0]"},
        {"kernel fails to bind",
         [](TestGraph& g, DnnLayoutRequirements&, DnnCompilationOptions&) {
             // The default memory request of these tensors overflows 64 bits
             // (from the input on: the compilation takes the inferred shapes).
             const int huge[4] = {1 << 30, 1 << 30, 1 << 30, 1 << 30};
             // Four dimensions of 2^30 each give 2^120 elements, far beyond a 64-bit byte count.
             // Every read-write operand is changed because the compilation takes the inferred
             // shapes from the input on.
             for (DnnReadWriteOperand& operand : g.model.readWriteOperands) operand.tensorParams.logicShape.Set(4, huge);
         },
         kCompileKernel, "Failed to compile kernel for Op[0]"},
        {"CoreML offload refuses",
         [](TestGraph&, DnnLayoutRequirements&, DnnCompilationOptions& o) { o.enableCoreml = true; }, kStepFailed,
         "DNN model is NOT supported by NPU"},
    };
    // Each case runs against the same fixture compilation, which also shows that a failed Create
    // leaves it not created from the model.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case that sets failCompile would otherwise leak it into the next case.
        CompileProbe::Reset();
        TestGraph g = Chain();
        DnnLayoutRequirements requirements = InferenceRequirements();
        // The fixture's options persist across cases, so they are rebuilt before each prepare.
        options = DnnCompilationOptions();
        c.prepare(g, requirements, options);
        // Captures the logs each failure writes while the case runs.
        LogCapture log;
        const Status status = Compile(g.model, requirements);
        ASSERT_FALSE(status.IsOk());
        // LastCode and LastDesc read the status's last item. KernelFailuresNameTheOperator shows
        // that a status can carry more than one item.
        EXPECT_EQ(status.LastCode().Value(), c.code);
        EXPECT_EQ(status.LastDesc(), c.desc);
        EXPECT_FALSE(compilation.IsCreatedFromModel());
    }
}

// Runs size their tensors by the operators' shape inference, so kernels and
// the memory plan take those shapes, not what the model stores: stored
// shapes far smaller than the inferred ones once let a model compile within
// the memory limit and then allocate beyond it on every run. What the plan
// leaves of the limit is the kernels' scratch.
TEST_F(DnnCompilationTest, KernelsAndThePlanTakeTheInferredShapes) {
    // 1 × 64 × 64 × 64 = 262144 floats × 4 bytes = 1048576 bytes.
    const DnnSizeLimitedArray<int, 8> inferred = {1, 64, 64, 64}; // 1 MiB of fp32
    TestGraph g = Chain();
    // Only the input gets the large shape; mid and out keep the small stored ones, which inference
    // overrides.
    g.model.readWriteOperands[0].tensorParams.logicShape = inferred;
    // The input and the two stored shapes fit in 1.5 MiB; the inferred
    // shapes do not.
    options.maxReadWriteBytes = 3u << 19;
    {
        LogCapture log;
        const Status status = Compile(g.model);
        ASSERT_FALSE(status.IsOk());
        // 3u << 19 is 1572864 bytes (1.5 MiB), the figure the error names. Three inferred 1 MiB
        // tensors cannot fit under it, though the stored shapes would.
        EXPECT_NE(status.FullDesc().find("exceeds the limit of 1572864 bytes"), std::string::npos)
            << status.FullDesc();
    }
    // 4u << 20 is 4 MiB, room for the inferred shapes.
    options.maxReadWriteBytes = 4u << 20;
    const Status status = Compile(g.model);
    ASSERT_TRUE(status.IsOk()) << status.FullDesc();
    // Activations keep their input's shape, so every operand of the compilation's model ends up
    // with the input's inferred shape.
    for (const DnnReadWriteOperand& operand : compilation.Model().readWriteOperands) {
        EXPECT_EQ(operand.tensorParams.logicShape, inferred) << operand.name;
    }
    // The 2 MiB bound is the 4 MiB limit minus two 1 MiB tensors. The test only requires the
    // scratch budget to be positive and no more than that.
    EXPECT_LE(compilation.ScratchByteLimit(), uint64_t(2) << 20);
    EXPECT_GT(compilation.ScratchByteLimit(), 0u);
    // The caller's model keeps what it stores.
    EXPECT_EQ(g.model.readWriteOperands[1].tensorParams.logicShape, (DnnSizeLimitedArray<int, 8>{1, 8, 4, 4}));
}

TEST_F(DnnCompilationTest, KernelFailuresNameTheOperator) {
    struct Case {
        const char* name;
        bool failCompile;
        bool hugeOutput;
        bool noKernel;
        bool unnamed;
        std::string error;
        // The status's first item: the operator by kind, name and placement.
        std::string cause;
    };
    // The kernel that refused, by its class.
    const std::string refused = "its kernel kova::dnn::test::dnn_compilation_test::ProbeKernel<" +
                                std::to_string(OperatorKindActivation) + "> refused it";
    // Compile and bind failures log different errors but carry the same cause. An unnamed operator
    // is logged as "unnamed Activation" and named "operator 0" in the cause.
    const Case cases[] = {
        {"compile", true, false, false, false, "Failed to compile kernel for operator 0: act0",
         "failed to compile Activation 'act0': placement = NCHW fp32, " + refused},
        {"bind", false, true, false, false, "Failed to bind kernel for operator 0: act0",
         "failed to compile Activation 'act0': placement = NCHW fp32, " + refused},
        {"create", false, false, true, false, "Failed to create kernel for operator 1: act1",
         "failed to create a kernel for Activation 'act1': placement = NHWC fp32, no kernel is registered"},
        {"unnamed", true, false, false, true, "Failed to compile kernel for operator 0: unnamed Activation",
         "failed to compile Activation 'operator 0': placement = NCHW fp32, " + refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompileProbe::Reset();
        // Set after Reset, so only the compile and unnamed cases make the kernel refuse.
        CompileProbe::failCompile = c.failCompile;
        TestGraph g = Chain();
        if (c.hugeOutput) {
            const int huge[4] = {1 << 30, 1 << 30, 1 << 30, 1 << 30};
            // The same 2^120-element overflow as in the bind case above, which makes binding fail
            // after the kernel compiled.
            for (DnnReadWriteOperand& operand : g.model.readWriteOperands) operand.tensorParams.logicShape.Set(4, huge);
        }
        // No NHWC Activation kernel is registered, so creation fails at operator 1.
        if (c.noKernel) g.model.operators[1].physcLayout.layoutKind = TensorLayoutKindNHWC;
        if (c.unnamed) g.model.operators[0].name.clear();
        LogCapture log;
        const Status status = Compile(g.model);
        EXPECT_FALSE(status.IsOk());
        // Exactly one error line is expected.
        EXPECT_EQ(log.SingleError(), c.error);
        // The operator's cause is item 0, followed by one more item.
        ASSERT_EQ(status.ItemCount(), 2u);
        EXPECT_EQ(status.Desc(0), c.cause);
    }
}

TEST_F(DnnCompilationTest, NoOperandsNoKernels) {
    TestGraph g = Chain();
    // Without operators the execution order step fails, so no kernel is created and none compiles.
    g.model.operators.clear();
    LogCapture log;
    EXPECT_FALSE(Compile(g.model).IsOk());
    EXPECT_EQ(compilation.KernelCount(), 0u);
    EXPECT_EQ(CompileProbe::compiled, 0);
}

TEST_F(DnnCompilationTest, CoreMLRefusalWarns) {
    TestGraph g = Chain();
    options.enableCoreml = true;
    LogCapture log;
    EXPECT_FALSE(Compile(g.model).IsOk());
    // The refusal is logged as a warning as well as returned in the status.
    EXPECT_EQ(log.Warnings(), (std::vector<std::string>{"DNN model is NOT supported by NPU"}));
}

// Only shapes wanted: heavy kinds never compile, and light kernels only when
// their outputs' values decide a shape further on.
TEST_F(DnnCompilationTest, HeavyKindsSkipCompileWhenOnlyShapesAreWanted) {
    // SetUp's Reset zeroed the counter, and no compilation has run yet.
    EXPECT_EQ(CompileProbe::compiled, 0);
    uint64_t bits = 0;
    // One bit per operator kind index. The shift needs every kind to fit in 64 bits, and the
    // expected mask pins the whole heavy set, so adding or reordering a kind changes this
    // constant.
    for (int kind = 0; kind < OperatorKindCount; ++kind) {
        if (DnnCompilation::IsHeavyKind(kind)) bits |= uint64_t{1} << kind;
    }
    EXPECT_EQ(bits, 0x2001C468407E04ull);

    TestGraph g = Chain();
    // Softmax is heavy, so in shape-only mode it is never compiled.
    g.model.operators[1].kind = OperatorKindSoftmax; // heavy
    g.model.operators[1].shapeCalcMode = 1;          // shapes its output from its input's values
    // Any Compile call now fails, so a failing status shows which kernels were asked.
    CompileProbe::failCompile = true;
    options.shapeInferenceOnly = true;
    LogCapture log;
    // The light activation whose values the Softmax reads compiles (and
    // fails); the heavy Softmax is never asked.
    Status status = Compile(g.model);
    // The activation feeding a value-dependent shape was compiled and refused.
    EXPECT_EQ(status.LastDesc(), "Failed to compile kernel for Op[0]");
    // Values no shape needs: the activation is not asked either.
    g.model.operators[1].shapeCalcMode = 0;
    CompileProbe::Reset();
    CompileProbe::failCompile = true;
    status = Compile(g.model);
    EXPECT_TRUE(status.IsOk()) << status.FullDesc();
    EXPECT_EQ(CompileProbe::compiled, 0);
    // Both operators are now heavy: neither compiles, yet creation succeeds.
    g.model.operators[0].kind = OperatorKindSoftmax;
    CompileProbe::Reset();
    CompileProbe::failCompile = true;
    status = Compile(g.model);
    EXPECT_TRUE(status.IsOk()) << status.FullDesc();
    EXPECT_EQ(CompileProbe::compiled, 0);
    EXPECT_TRUE(compilation.IsCreatedFromModel());
}

// The compilation's model copy shares the caller's weight blocks; only a
// block that fake quantisation rewrites in place gets a private copy, and
// the caller's values stay as they were.
TEST_F(DnnCompilationTest, OnlyWeightsThatFakeQuantisationRewritesAreCopied) {
    TestGraph g;
    const int in = g.Tensor("in");
    const int out = g.Tensor("out");
    const int plain = g.Weight("plain", {4}, {0.1f, 0.2f, 0.3f, 0.4f});
    const int quantized = g.Weight("quantized", {4}, {0.26f, -0.74f, 1.3f, 0.0f});
    // One scale and zero point mark per-tensor 8-bit full-range quantisation on this weight only;
    // plain stays unquantised.
    DnnQuantParams& q = g.model.readOnlyOperands[quantized].tensorParams.quantParams;
    g.model.readOnlyOperands[quantized].tensorParams.isQuantized = 1;
    q.range.bitDepth = 8;
    q.range.fullRange = 1;
    q.numScaleAndZeroPoints = 1;
    ASSERT_TRUE(q.scales.Create(sizeof(float), 64));
    ASSERT_TRUE(q.zeroPoints.Create(1, 64));
    *q.ScalesData() = 0.5f;
    *q.ZeroPointsData() = 0;
    // Both weights become read-only operands of the single activation.
    g.Op(OperatorKindActivation, "act", {in}, {out}, {plain, quantized});
    ASSERT_TRUE(g.Link({in}, {out}));

    ASSERT_TRUE(Compile(g.model).IsOk());
    const std::vector<DnnReadOnlyOperand>& compiled = compilation.Model().readOnlyOperands;
    // Looks weights up by name. On a miss it records a failure and still returns a valid
    // reference, the first operand, so the test can go on.
    const auto named = [&](const std::string& name) -> const DnnReadOnlyOperand& {
        for (const DnnReadOnlyOperand& operand : compiled) {
            if (operand.name == name) return operand;
        }
        ADD_FAILURE() << "no weight " << name;
        return compiled.front();
    };
    // Equal data pointers mean the unquantised block is shared with the caller.
    EXPECT_EQ(named("plain").data.Data(), g.model.readOnlyOperands[plain].data.Data()) << "shared, not copied";
    const DnnReadOnlyOperand& own = named("quantized");
    EXPECT_NE(own.data.Data(), g.model.readOnlyOperands[quantized].data.Data());
    const float* callers = static_cast<const float*>(g.model.readOnlyOperands[quantized].data.Data());
    const float* rewritten = static_cast<const float*>(own.data.Data());
    const std::vector<float> kept = {0.26f, -0.74f, 1.3f, 0.0f};
    // Rounded to multiples of the scale 0.5.
    const std::vector<float> fakeQuantized = {0.5f, -0.5f, 1.5f, 0.0f};
    EXPECT_EQ(std::vector<float>(callers, callers + 4), kept);
    // With scale 0.5 and zero point 0: 0.26/0.5 = 0.52 rounds to 1, giving 0.5; -0.74/0.5 = -1.48
    // rounds to -1, giving -0.5; 1.3/0.5 = 2.6 rounds to 3, giving 1.5.
    EXPECT_EQ(std::vector<float>(rewritten, rewritten + 4), fakeQuantized);
}

TEST_F(DnnCompilationTest, SecondCreateKeepsNothingOfTheFirst) {
    TestGraph g = Chain();
    options.enableMemoryPlanning = true;
    ASSERT_TRUE(Compile(g.model).IsOk());
    // A stale tuning entry added after the first Create, so the test can see the second Create
    // drop it.
    compilation.GetTuningTable().table["stale"] = KvTuning::TuningParamsTree();
    ASSERT_FALSE(compilation.GetWorkMemoryPlan().rwOperandPools.empty());

    TestGraph single;
    const int in = single.Tensor("in");
    const int out = single.Tensor("out");
    single.Op(OperatorKindActivation, "only", {in}, {out});
    ASSERT_TRUE(single.Link({in}, {out}));
    // Planning is off for the second Create, so any pool left in the plan would be the first
    // Create's.
    options.enableMemoryPlanning = false;
    ASSERT_TRUE(Compile(single.model).IsOk());
    EXPECT_EQ(compilation.KernelCount(), 1u);
    EXPECT_TRUE(compilation.GetTuningTable().table.empty());
    EXPECT_TRUE(compilation.GetWorkMemoryPlan().rwOperandPools.empty());
    EXPECT_TRUE(compilation.GetWorkMemoryPlan().poolDescs.empty());
    // Two requests, for in and out of the one-operator graph, none left from the chain's three
    // tensors.
    EXPECT_EQ(compilation.GetWorkMemoryReqs().rwOperandReqs.size(), 2u);
    EXPECT_EQ(compilation.Model().operators.size(), 1u);
    EXPECT_EQ(compilation.ExecutionOrder(), std::vector<int>{0});

    // A failed Create leaves no kernel of the successful one either.
    single.model.operators[0].physcLayout.layoutKind = TensorLayoutKindNHWC;
    // The operator moved to NHWC has no kernel, so this Create fails after a successful one.
    LogCapture log;
    EXPECT_FALSE(Compile(single.model).IsOk());
    EXPECT_EQ(compilation.KernelCount(), 0u);
    EXPECT_FALSE(compilation.IsCreatedFromModel());
}

TEST_F(DnnCompilationTest, CompilingTwiceLeavesTheCallersWeights) {
    TestGraph g = Chain();
    const std::vector<float> values = {-1.2f, 0.26f, 0.74f, 100.f};
    const int w = g.Weight("w", {4}, values);
    DnnQuantParams& q = g.model.readOnlyOperands[w].tensorParams.quantParams;
    g.model.readOnlyOperands[w].tensorParams.isQuantized = 1;
    q.range.bitDepth = 8;
    q.range.fullRange = 1;
    q.numScaleAndZeroPoints = 1;
    ASSERT_TRUE(q.scales.Create(4, 64));
    ASSERT_TRUE(q.zeroPoints.Create(1, 64));
    q.ScalesData()[0] = 0.5f;
    // A zero point of 1 makes the round trip add and subtract it.
    q.ZeroPointsData()[0] = 1;

    // Two rounds, because a first compile that rewrote the caller's weights would hand the second
    // round changed values.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(Compile(g.model).IsOk());
        EXPECT_EQ(FloatsOf(g.model.readOnlyOperands[w]), values) << round;
        EXPECT_EQ(g.model.readOnlyOperands[w].tensorParams.isQuantized, 1);
        // The compilation's own copy is fake-quantised: (round(x / 0.5) + 1 - 1) * 0.5.
        EXPECT_EQ(FloatsOf(compilation.Model().readOnlyOperands[w]), (std::vector<float>{-1.0f, 0.5f, 0.5f, 63.0f}));
    }
}

TEST_F(DnnCompilationTest, KernelsSeeOneScratchAllocatorPerThread) {
    TestGraph g = Chain();
    // Four threads, so kernels need four scratch allocators while they compile.
    options.threadCount = 4;
    // The caller's list is shorter than the thread count: kernels index it
    // by thread ID, so the compilation completes it.
    KvMemory::MtWorkspaceAllocator shorter(1);
    // The caller's one-entry list is passed directly, so the compilation must extend it to four.
    ASSERT_TRUE(compilation.Create(g.model, InferenceRequirements(), options, shorter).IsOk());
    EXPECT_EQ(CompileProbe::allocatorCount, 4);

    CompileProbe::Reset();
    // An empty list is also completed to the thread count.
    ASSERT_TRUE(compilation.Create(g.model, InferenceRequirements(), options, KvMemory::MtWorkspaceAllocator()).IsOk());
    EXPECT_EQ(CompileProbe::allocatorCount, 4);
}

TEST_F(DnnCompilationTest, UnsupportedLayoutFallsBackToChannelLast) {
    // The required blocked layout has no kernel: the activations run in NHWC
    // with conversions at the model boundary.
    device.RegisterKernel<ActKernel>(CpuPlacement(TensorLayoutKindNHWC, StorageDataKindAny));
    TestGraph g = Chain();
    DnnLayoutRequirements requirements = InferenceRequirements();
    // The float operators are required in the blocked NCHWcB layout, for which no kernel is
    // registered.
    requirements.floatOpLayout = CpuPlacement(TensorLayoutKindNCHWcB, StorageDataKindAny);
    // Each operator's input and output layouts are set to a single NCHW placement with data kind
    // 0.
    for (DnnOperator& op : g.model.operators) op.inLayouts = op.outLayouts = {CpuPlacement(TensorLayoutKindNCHW, 0)};
    const Status status = Compile(g.model, requirements);
    ASSERT_TRUE(status.IsOk()) << status.FullDesc();
    const DnnModel& m = compilation.Model();
    std::string kinds;
    for (const DnnOperator& op : m.operators) {
        kinds += std::string(GetOperatorName(op.kind)) + ":" + std::to_string(op.physcLayout.layoutKind) + " ";
    }
    // The two activations move to the fallback layout, with one ReLayout at each boundary, so four
    // operators come out of two. The numbers are the raw layoutKind values.
    EXPECT_EQ(kinds, "ReLayout:0 Activation:7 Activation:7 ReLayout:0 ");
    EXPECT_TRUE(compilation.IsCreatedFromModel());
}

} // namespace dnn_compilation_test
} // namespace test
} // namespace dnn
} // namespace kova
