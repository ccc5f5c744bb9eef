/*
 * Tests DnnPatternMgr, which runs its patterns over a DnnModel one step at a time: each step
 * builds a pattern, rewrites its matches into a new operator list, links it, and puts it into the
 * model only if all of that succeeds. RenamePattern, FailingBuild and DoubleProducer drive a clean
 * rewrite, a failing build, a failing rewrite and a failing link, and DescribeGraph shows which
 * operators, operands and names the model keeps afterwards. Read-only operands that a rewrite
 * appends stay in the model even when its step fails. MatmulToConv and FcToConv rewrite a MatMul
 * and a FullyConnected into 1x1 convolutions through the GraphPatternUtils helpers, and the
 * reference CPU kernels check that the outputs are unchanged.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../DnnTestLog.h"
#include "DNN/Device/CPU/Reference/DnnImplCPURef.h"
#include "DNN/GraphPattern/GraphPatternMgr.h"
#include "DNN/GraphPattern/GraphPatternUtils.h"
#include "DNN/KvDnnCompilation.h"
#include "Support/KvTestGraph.h"
#include "Support/KvTestNpy.h"
#include "Support/KvTestTensors.h"
#include "Support/KvTestTolerance.h"

namespace kova {
namespace dnn {
namespace graph_pattern_mgr_test {

using kova::test::DescribeGraph;
using kova::test::GraphBuilder;
using kova::test::LinksAreFresh;

// x -> Const (0) -> k; x -> Unary sqrt (1) -> a; (a, k) -> Binary add (2) -> y.
struct SmallGraph : GraphBuilder {
    // Operand indices returned by the builder: x, k, a and y are read-write operands 0 to 3 in
    // creation order, and w is read-only operand 0.
    int x, k, a, y, w;
    SmallGraph() {
        x = Input("x", {1, 4});
        k = Tensor("k");
        a = Tensor("a");
        y = Tensor("y");
        w = Constant("w", {1, 4}, std::vector<float>{1, 2, 3, 4});
        // The Const operator takes no inputs and reads w as its weight. The creation order makes
        // it operator 0, sqrt operator 1 and add operator 2, and the tests index operators by
        // these positions.
        Op(OperatorKindConst, "const", {}, {k}, {w}).params.ConstParams.dstDataKind = StorageDataKindFloat32;
        Op(OperatorKindUnary, "sqrt", {x}, {a}).params.UnaryParams.unaryKind = UnaryKindSqrt;
        Op(OperatorKindBinary, "add", {a, k}, {y}).params.BinaryParams.binaryKind = BinaryKindAdd;
        Output(y);
        // Link derives each operand's producer and consumers. A constructor cannot use ASSERT, so
        // a failed link is only recorded here.
        EXPECT_TRUE(Link());
    }
};

// A node pattern that accepts only operators of the given kind. Its name is the key GetOpIdx uses
// to find the matched operator in a match record.
std::shared_ptr<DnnNodePattern> Kind(const std::string& name, EOperatorKind kind) {
    auto node = std::make_shared<DnnNodePattern>(name);
    node->CheckOperatorKind(kind);
    return node;
}

// Matches operators of one kind ("op"); each rewrite appends a read-only
// operand and a renamed copy of the operator, and fails at call `failAt`.
template<EOperatorKind K>
class RenamePattern : public DnnPattern {
public:
    using DnnPattern::RewriteImpl;
    // builds counts every call, so a test can check that a step never ran. The root is added only
    // while the list is empty, so a second Build does not add a duplicate.
    bool Build() override {
        ++builds;
        if (RootPatterns().empty()) AddRootPattern(Kind("op", K));
        return true;
    }
    // The read-only operand is appended before the failure check, so the failing call still leaves
    // one operand behind, and FailedStepKeepsTheLastGoodStep counts it. When failAt is 0 the check
    // never fires, because rewrites is already at least 1.
    bool RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) override {
        ++rewrites;
        CreateROTensor(StorageDataKindFloat32, newGraph);
        if (rewrites == failAt) return false;
        // The operator is copied by value, so the rename leaves the old graph untouched. The copy
        // keeps the same input and output operand indices, and the model's operands still line up.
        DnnOperator copy = oldGraph.Operators()[static_cast<size_t>(GetOpIdx("op", match))];
        copy.name += "_renamed";
        newGraph.Operators().push_back(copy);
        return true;
    }
    // Set and read by the tests to see how often each hook ran and which rewrite fails.
    int builds = 0;
    int rewrites = 0;
    int failAt = 0;
};

using RenameUnary = RenamePattern<OperatorKindUnary>;
using RenameConv = RenamePattern<OperatorKindConv2D>;

// Build fails unconditionally, so the manager has to stop before any rewrite and leave the model
// as it was.
class FailingBuild : public DnnPattern {
public:
    bool Build() override { return false; }
};

// The sqrt is replaced by an operator that writes the Const's output: two
// producers of one operand, so the new graph does not link.
class DoubleProducer : public DnnPattern {
public:
    using DnnPattern::RewriteImpl;
    bool Build() override {
        AddRootPattern(Kind("sqrt", OperatorKindUnary));
        return true;
    }
    // k is the output of the old graph's first operator, the Const in SmallGraph. Writing it from
    // the new unary operator as well gives operand 1 a second producer, so the link of the new
    // list fails.
    bool RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) override {
        const DnnOperator& sqrt = oldGraph.Operators()[static_cast<size_t>(GetOpIdx("sqrt", match))];
        const int k = oldGraph.Operators()[0].outputs[0];
        AddOperator(OperatorKindUnary, {sqrt.inputs[0]}, {k}, newGraph);
        return true;
    }
};

// With no patterns, Run still normalises names. The unnamed operator 1 becomes Op_1 and the '.' in
// a.1 becomes '_'. Load on the base manager succeeds and registers nothing.
TEST(GraphPatternMgrTest, EmptyListNormalisesNames) {
    SmallGraph g;
    g.Model().operators[1].name = "";
    g.Model().readWriteOperands[static_cast<size_t>(g.a)].name = "a.1";
    DnnPatternMgr mgr;
    EXPECT_TRUE(mgr.Load());
    EXPECT_TRUE(mgr.Patterns().empty());
    EXPECT_TRUE(mgr.Run(g.Model()));
    EXPECT_EQ(g.Model().operators[1].name, "Op_1");
    EXPECT_EQ(g.Model().readWriteOperands[static_cast<size_t>(g.a)].name, "a_1");
    // DescribeGraph lists each operator as kind, name, [inputs]->[outputs] and w[read-only
    // operands], then the model inputs and outputs, then the read-write operand names.
    EXPECT_EQ(DescribeGraph(g.Model()), "Const const []->[1] w[0]; Unary Op_1 [0]->[2]; Binary add [2,1]->[3]; | "
                                        "[0]->[3] | x k a_1 y");
}

// A model with an input but no operators fails the run even though a pattern is registered.
TEST(GraphPatternMgrTest, ModelWithoutOperatorsFails) {
    GraphBuilder g;
    g.Input("x", {1, 4});
    DnnPatternMgr mgr;
    ASSERT_TRUE(mgr.AppendPattern<RenameUnary>());
    EXPECT_FALSE(mgr.Run(g.Model()));
}

// RenameConv finds no Conv2D, so RewriteImpl never runs. The model keeps its 4 read-write and 1
// read-only operands, and no extra read-only operand appears.
TEST(GraphPatternMgrTest, PatternMatchingNothingKeepsTheGraph) {
    SmallGraph g;
    const std::string before = DescribeGraph(g.Model());
    DnnPatternMgr mgr;
    mgr.AppendPattern<RenameConv>();
    ASSERT_TRUE(mgr.Run(g.Model()));
    EXPECT_EQ(DescribeGraph(g.Model()), before);
    EXPECT_EQ(g.Model().readWriteOperands.size(), 4u);
    EXPECT_EQ(g.Model().readOnlyOperands.size(), 1u);
    EXPECT_TRUE(LinksAreFresh(g.Model()));
}

// The renamed sqrt keeps operands [0]->[2], so add still reads it. In the new list the rewritten
// operator comes ahead of the two untouched ones.
TEST(GraphPatternMgrTest, RewriteIsSwappedInAndLinked) {
    SmallGraph g;
    DnnPatternMgr mgr;
    mgr.AppendPattern<RenameUnary>();
    ASSERT_TRUE(mgr.Run(g.Model()));
    EXPECT_EQ(DescribeGraph(g.Model()), "Unary sqrt_renamed [0]->[2]; Const const []->[1] w[0]; Binary add [2,1]->[3]; "
                                        "| [0]->[3] | x k a y");
    EXPECT_TRUE(LinksAreFresh(g.Model()));
    // The read-only operand the rewrite appended stays, unused.
    ASSERT_EQ(g.Model().readOnlyOperands.size(), 2u);
    EXPECT_TRUE(g.Model().readOnlyOperands[1].consumers.empty());
    // Normalisation names the unnamed read-only operand RO_ followed by its index, here 1.
    EXPECT_EQ(g.Model().readOnlyOperands[1].name, "RO_1");
    EXPECT_TRUE(kova::test::ComputeShapes(g.Model()));
    // Shapes still propagate through the rewritten graph: y comes out as [1, 4], a shape with 2
    // entries.
    EXPECT_EQ(g.Model().readWriteOperands[static_cast<size_t>(g.y)].tensorParams.logicShape.Size(), 2);
}

// The first step succeeds, the second fails after appending a read-only
// operand, the third never runs: the model keeps the first step's lists.
TEST(GraphPatternMgrTest, FailedStepKeepsTheLastGoodStep) {
    // Load registers three identical RenameUnary steps, which run in the order they were appended.
    struct ThreeStepMgr : DnnPatternMgr {
        bool Load() override {
            AppendPattern<RenameUnary>();
            AppendPattern<RenameUnary>();
            return AppendPattern<RenameUnary>();
        }
    };
    SmallGraph g;
    ThreeStepMgr mgr;
    ASSERT_TRUE(mgr.Load());
    ASSERT_EQ(mgr.Patterns().size(), 3u);
    // The cast is valid because Load appended RenameUnary objects only. failAt = 1 makes the
    // second step fail on its first rewrite.
    static_cast<RenameUnary&>(*mgr.Patterns()[1]).failAt = 1;
    EXPECT_FALSE(mgr.Run(g.Model()));
    // The sqrt was renamed once, not twice, so the second step's output never reached the model.
    EXPECT_EQ(DescribeGraph(g.Model()), "Unary sqrt_renamed [0]->[2]; Const const []->[1] w[0]; Binary add [2,1]->[3]; "
                                        "| [0]->[3] | x k a y");
    // The third step was never even built, so the run stops at the first failing step.
    EXPECT_EQ(static_cast<RenameUnary&>(*mgr.Patterns()[2]).builds, 0);
    // One operand from each step that rewrote; the failed step's is unused.
    ASSERT_EQ(g.Model().readOnlyOperands.size(), 3u);
    EXPECT_TRUE(g.Model().readOnlyOperands[2].consumers.empty());
    EXPECT_EQ(g.Model().readOnlyOperands[2].name, ""); // names are normalised only after a full run
    EXPECT_TRUE(LinksAreFresh(g.Model()));
}

// The build fails before any new list exists, so the description must match the one taken before
// the run.
TEST(GraphPatternMgrTest, FailedBuildFailsTheRun) {
    SmallGraph g;
    const std::string before = DescribeGraph(g.Model());
    DnnPatternMgr mgr;
    mgr.AppendPattern<FailingBuild>();
    EXPECT_FALSE(mgr.Run(g.Model()));
    EXPECT_EQ(DescribeGraph(g.Model()), before);
}

// Linking the new graph fails after it derived the read-only consumers of the
// new operator list (which the model shares): the model's own operators get
// theirs back.
TEST(GraphPatternMgrTest, FailedLinkLeavesTheModelLinked) {
    SmallGraph g;
    const std::string before = DescribeGraph(g.Model());
    DnnPatternMgr mgr;
    mgr.AppendPattern<DoubleProducer>();
    test::LogCapture log;
    EXPECT_FALSE(mgr.Run(g.Model()));
    // Exactly one error is logged, and it names the operand that has two producers.
    EXPECT_EQ(log.SingleError(), "Operand: 1 is being produced by two operators: 0 and 1");
    EXPECT_EQ(DescribeGraph(g.Model()), before);
    EXPECT_TRUE(LinksAreFresh(g.Model()));
    // The consumers of w are back to just the Const operator, index 0.
    EXPECT_EQ(g.Model().readOnlyOperands[0].consumers, (std::set<int>{0}));
}

// AppendPattern only constructs the pattern. Roots and matches stay empty until a Build call adds
// them.
TEST(GraphPatternMgrTest, AppendPatternAddsAnEmptyPattern) {
    DnnPatternMgr mgr;
    EXPECT_TRUE(mgr.AppendPattern<RenameUnary>());
    EXPECT_TRUE(mgr.AppendPattern<RenameConv>());
    ASSERT_EQ(mgr.Patterns().size(), 2u);
    for (const std::shared_ptr<DnnPattern>& p : mgr.Patterns()) {
        EXPECT_TRUE(p->RootPatterns().empty());
        EXPECT_TRUE(p->Matches().empty());
    }
    // The stored pointer has the requested dynamic type, and patterns sit in the order they were
    // appended.
    EXPECT_NE(dynamic_cast<RenameConv*>(mgr.Patterns()[1].get()), nullptr);
}

// PostProcess on the base manager also normalises names, turning const-0 into const_0. It needs a
// device with the reference implementation and a compilation object.
TEST(GraphPatternMgrTest, BasePostProcessNormalisesNames) {
    SmallGraph g;
    g.Model().operators[0].name = "const-0";
    DnnCpuDevice device;
    device.SetCpuImpl(new DnnDeviceImplRef(device), DnnImplKindReference);
    DnnCompilation compilation(device);
    DnnPatternMgr mgr;
    EXPECT_TRUE(mgr.PostProcess(g.Model(), device, compilation).IsOk());
    EXPECT_EQ(g.Model().operators[0].name, "const_0");
}

// The form the SD patterns give a matrix product with a constant: a
// sequence [B, S, K] becomes [B, K, 1, S] (Unsqueeze at 2, Permute
// [0, 3, 2, 1]), a 1x1 convolution maps K to N channels, and the same
// Permute and a Squeeze at 2 bring [B, S, N] back.
class MatmulToConv : public DnnPattern {
public:
    using DnnPattern::RewriteImpl;
    bool Build() override {
        auto mm = Kind("mm", OperatorKindMatMul);
        mm->CheckInputSize(1);
        AddRootPattern(mm);
        return true;
    }
    bool RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) override {
        // Worked shapes for the input [1, 7, 4]: Unsqueeze at 2 gives [1, 7, 1, 4], the Permute
        // gives [1, 4, 1, 7], and the convolution maps 4 channels to 6, giving [1, 6, 1, 7]. The
        // Permute back gives [1, 7, 1, 6], and the Squeeze gives [1, 7, 6].
        const int mm = GetOpIdx("mm", match);
        const DnnOperator& op = oldGraph.Operators()[static_cast<size_t>(mm)];
        const int in = op.inputs[0], out = op.outputs[0];
        // Four intermediate read-write operands u, p, c and q. After normalisation they are named
        // RW_2 to RW_5.
        const int u = CreateRWTensor(StorageDataKindFloat32, newGraph);
        const int p = CreateRWTensor(StorageDataKindFloat32, newGraph);
        const int c = CreateRWTensor(StorageDataKindFloat32, newGraph);
        const int q = CreateRWTensor(StorageDataKindFloat32, newGraph);
        // Filled through indices: each AddOperator may move the ones before.
        std::vector<DnnOperator>& ops = newGraph.Operators();
        // Index of the first operator this rewrite appends. The five operators follow it in append
        // order, with the convolution at first + 2.
        const size_t first = ops.size();
        AddOperator(OperatorKindUnsqueeze, {in}, {u}, newGraph);
        AddOperator(OperatorKindPermute, {u}, {p}, newGraph);
        // The helper appends the convolution and its transposed weight. If it refuses, the whole
        // rewrite fails and the step is dropped.
        if (!CreateConv2DFromMatmul(mm, p, c, newGraph, oldGraph)) return false;
        AddOperator(OperatorKindPermute, {c}, {q}, newGraph);
        AddOperator(OperatorKindSqueeze, {q}, {out}, newGraph);
        // Parameters are set only after all appends, through indices, so that no reference is held
        // across a reallocation.
        ops[first].params.UnsqueezeParams.axes = {2};
        ops[first + 1].params.PermuteParams.orders = {0, 3, 2, 1};
        ops[first + 3].params.PermuteParams.orders = {0, 3, 2, 1};
        ops[first + 4].params.SqueezeParams.axes = {2};
        return true;
    }
};

class FcToConv : public DnnPattern {
public:
    using DnnPattern::RewriteImpl;
    bool Build() override {
        AddRootPattern(Kind("fc", OperatorKindFullyConnected));
        return true;
    }
    // A single convolution replaces the FullyConnected and keeps its input and output operands.
    bool RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) override {
        const int fc = GetOpIdx("fc", match);
        const DnnOperator& op = oldGraph.Operators()[static_cast<size_t>(fc)];
        return CreateConv2DFromGemm(fc, op.inputs[0], op.outputs[0], newGraph, oldGraph);
    }
};

// Loads the named .npy array from the test data directory as a CPU tensor. A failed load is
// reported with the array's name.
CPUTensor Ref(const std::string& name) {
    kova::test::NpyArray a;
    EXPECT_TRUE(kova::test::LoadNpy(kova::test::TestDataPath(KOVA_TEST_DATA_DIR, name + ".npy"), a)) << name;
    return kova::test::TensorFromNpy(a);
}

// The rewritten graph runs on the reference kernels and gives what the
// original gave on the same input.
TEST(GraphPatternMgrTest, MatmulRewrittenAsConvolutionComputesTheSame) {
    const CPUTensor input = Ref("seq_input"); // [1, 7, 4]
    GraphBuilder g;
    const int x = g.Input("x", {1, 7, 4});
    const int w = g.Constant("w", Ref("mm_weight")); // [4, 6]
    const int y = g.Tensor("y");
    // The second factor of the product is the constant w, passed as a read-only operand rather
    // than as a second input.
    DnnOperator& mm = g.Op(OperatorKindMatMul, "mm", {x}, {y}, {w}, TensorLayoutKindNoLayout);
    mm.params.MatMulParams.dynamicA = 1;
    mm.params.MatMulParams.dynamicB = 0;
    g.Output(y);
    ASSERT_TRUE(g.Link());
    ASSERT_TRUE(kova::test::ComputeShapes(g.Model()));
    std::vector<CPUTensor> want;
    // The expected output comes from the original graph, before the manager changes the model.
    ASSERT_TRUE(kova::test::RunOnReference(g.Model(), {input}, want));

    DnnPatternMgr mgr;
    mgr.AppendPattern<MatmulToConv>();
    ASSERT_TRUE(mgr.Run(g.Model()));
    // The MatMul is gone. The conv reads the transposed copy of w, which is read-only operand 1,
    // and the last Squeeze writes y, which is operand 1, directly.
    EXPECT_EQ(DescribeGraph(g.Model()), "Unsqueeze Op_0 [0]->[2]; Permute Op_1 [2]->[3]; Conv2D Op_2 [3]->[4] w[1]; "
                                        "Permute Op_3 [4]->[5]; Squeeze Op_4 [5]->[1]; | [0]->[1] | x y RW_2 RW_3 "
                                        "RW_4 RW_5");
    EXPECT_TRUE(LinksAreFresh(g.Model()));
    ASSERT_TRUE(kova::test::ComputeShapes(g.Model()));
    const DnnSizeLimitedArray<int, 8>& shape = g.Model().readWriteOperands[static_cast<size_t>(y)].tensorParams.logicShape;
    // The final shape matches the trace above, [1, 7, 6].
    EXPECT_EQ(std::vector<int>(shape.begin(), shape.end()), (std::vector<int>{1, 7, 6}));
    std::vector<CPUTensor> got;
    ASSERT_TRUE(kova::test::RunOnReference(g.Model(), {input}, got));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(kova::test::TensorsMatch(got[0], want[0]));
}

TEST(GraphPatternMgrTest, FullyConnectedRewrittenAsConvolutionComputesTheSame) {
    const CPUTensor input = Ref("fc_input"); // [1, 5, 1, 1]
    GraphBuilder g;
    const int x = g.Input("x", {1, 5, 1, 1});
    // With w as read-only operand 0 and b as read-only operand 1, the convolution's expected
    // w[2,1] means the new transposed weight (index 2) followed by the FullyConnected's own bias.
    const int w = g.Constant("w", Ref("fc_weight")); // [5, 3]
    const int b = g.Constant("b", Ref("fc_bias"));   // [3]
    const int y = g.Tensor("y");
    DnnOpFullyConnectedParams& p = g.Op(OperatorKindFullyConnected, "fc", {x}, {y}, {w, b}, TensorLayoutKindNoLayout)
                                         .params.FullyConnectedParams;
    p.numInputs = 5;
    p.numOutputs = 3;
    p.axis = 1;
    p.hasBias = 1;
    g.Output(y);
    ASSERT_TRUE(g.Link());
    std::vector<CPUTensor> want;
    ASSERT_TRUE(kova::test::RunOnReference(g.Model(), {input}, want));

    DnnPatternMgr mgr;
    mgr.AppendPattern<FcToConv>();
    ASSERT_TRUE(mgr.Run(g.Model()));
    // One convolution with the same operands replaces the FullyConnected. The new weight is
    // read-only operand 2 and the original bias is reused as operand 1.
    EXPECT_EQ(DescribeGraph(g.Model()), "Conv2D Op_0 [0]->[1] w[2,1]; | [0]->[1] | x y");
    EXPECT_TRUE(LinksAreFresh(g.Model()));
    ASSERT_TRUE(kova::test::ComputeShapes(g.Model()));
    std::vector<CPUTensor> got;
    ASSERT_TRUE(kova::test::RunOnReference(g.Model(), {input}, got));
    ASSERT_EQ(got.size(), 1u);
    // [1, 3] against [1, 3, 1, 1]: the same values.
    EXPECT_TRUE(kova::test::ValuesMatch(kova::test::WidenedValues(got[0]), kova::test::WidenedValues(want[0]),
                                        kova::test::ToleranceFor(StorageDataKindFloat32),
                                        kova::test::CompareContext{{1, 3}, "dense", StorageDataKindFloat32, "y"}));
}

} // namespace graph_pattern_mgr_test
} // namespace dnn
} // namespace kova
