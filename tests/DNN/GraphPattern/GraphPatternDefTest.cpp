/*
 * Tests graph-pattern matching and rewriting on one six-operator graph. A node pattern accepts an
 * index when each of its checks passes, records its name with that index and becomes visited; once
 * visited it accepts any index unchecked until ResetVisited. A linear pattern matches its last
 * member at the start operator and walks backward, each earlier member trying the current node's
 * predecessors lowest first, while a branch pattern matches its main pattern and then gives each
 * branch a predecessor no earlier branch took. DnnPattern runs its roots at each start operator
 * and stores the records per root; Combine and Rewrite then hand each record to RewriteImpl and
 * build the new operator list.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../DnnTestLog.h"
#include "DNN/GraphPattern/GraphPatternDef.h"
#include "Support/KvTestGraph.h"

namespace kova {
namespace dnn {
namespace graph_pattern_def_test {

using kova::test::DescribeGraph;
using kova::test::GraphBuilder;
using NodePtr = std::shared_ptr<DnnNodePattern>;

// x -> Unary sqrt (1) -> a -> Activation tanh (2) -> b ----> Binary add (3) -> c
//                         \                     Const (0) -> k /              |
//                          `------------------------------------> Binary mul (4) -> d
//                          `---------------------------------------> ElementWise sum (5) -> e
// Predecessors: 0 {}, 1 {-1}, 2 {1}, 3 {0, 2}, 4 {1, 3}, 5 {1, 4}.
struct SmallGraph : GraphBuilder {
    SmallGraph() {
        const int x = Input("x", {1, 4});
        const int k = Tensor("k"), a = Tensor("a"), b = Tensor("b"), c = Tensor("c"), d = Tensor("d"),
                  e = Tensor("e");
        const int w = Constant("w", {1, 4}, std::vector<float>{1, 2, 3, 4});
        // The Const reads only the weight w, so it has no read-write inputs and no predecessors;
        // CheckInputSize(0) and HasWeights rely on this.
        Op(OperatorKindConst, "const", {}, {k}, {w}).params.ConstParams.dstDataKind = StorageDataKindFloat32;
        Op(OperatorKindUnary, "sqrt", {x}, {a}).params.UnaryParams.unaryKind = UnaryKindSqrt;
        Op(OperatorKindActivation, "tanh", {a}, {b}).params.ActivationParams.activationKind = ActivationKindTanh;
        Op(OperatorKindBinary, "add", {b, k}, {c}).params.BinaryParams.binaryKind = BinaryKindAdd;
        Op(OperatorKindBinary, "mul", {c, a}, {d}).params.BinaryParams.binaryKind = BinaryKindMul;
        Op(OperatorKindElementWise, "sum", {d, a}, {e}).params.ElementWiseParams.elementWiseKind = ElementWiseKindSum;
        Output(e);
        // EXPECT rather than ASSERT: a failed link is reported but the graph is still used.
        EXPECT_TRUE(Link());
    }
};

// A node with no checks, which matches any index, the model input -1 included.
NodePtr Node(const std::string& name) { return std::make_shared<DnnNodePattern>(name); }
// A node accepting only operators of the given kind; at -1 the index check refuses and logs.
NodePtr Kind(const std::string& name, EOperatorKind kind) {
    NodePtr n = Node(name);
    n->CheckOperatorKind(kind);
    return n;
}
// The last member takes the start operator and each earlier one a predecessor of the node the
// member after it took.
DnnPatternBasePtr Linear(std::vector<DnnPatternBasePtr> members) {
    return std::make_shared<DnnLinearPattern>(std::move(members));
}
// The main pattern takes the start operator; each branch, in order, then takes one of its
// predecessors not yet taken by an earlier branch.
DnnPatternBasePtr Branch(DnnPatternBasePtr mainPattern, std::vector<DnnPatternBasePtr> branches) {
    return std::make_shared<DnnBranchPattern>(std::move(mainPattern), std::move(branches));
}

// A custom node check: true only for a valid operator with weights, so the Const at 0 passes and
// the sqrt at 1 does not; validity is tested first so -1 never indexes the list.
bool HasWeights(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    return graph.IsOperatorIndexValid(op) && !graph.Operators()[op].weights.empty();
}

// One node-check case: the checks put on a fresh node, the candidate index and whether it matches.
struct NodeCase {
    const char* name;
    // A plain function pointer; the captureless lambdas below convert to it.
    void (*build)(DnnNodePattern&);
    int op;
    bool matches;
};

TEST(GraphPatternDefTest, NodeChecks) {
    // Kind checks fail at -1 and at 6, one past the last operator; input counts ignore weights, so
    // the Const has 0; a null custom check is ignored.
    const NodeCase cases[] = {
        {"no checks at a model input", [](DnnNodePattern&) {}, -1, true},
        {"operator kind", [](DnnNodePattern& n) { n.CheckOperatorKind(OperatorKindUnary); }, 1, true},
        {"another operator kind", [](DnnNodePattern& n) { n.CheckOperatorKind(OperatorKindUnary); }, 2, false},
        {"kind at a model input", [](DnnNodePattern& n) { n.CheckOperatorKind(OperatorKindUnary); }, -1, false},
        {"kind past the operators", [](DnnNodePattern& n) { n.CheckOperatorKind(OperatorKindUnary); }, 6, false},
        {"binary kind",
         [](DnnNodePattern& n) { n.CheckOperatorKind(OperatorKindBinary).CheckBinaryKind(BinaryKindMul); }, 4, true},
        {"another binary kind",
         [](DnnNodePattern& n) { n.CheckOperatorKind(OperatorKindBinary).CheckBinaryKind(BinaryKindMul); }, 3, false},
        {"element-wise kind",
         [](DnnNodePattern& n) { n.CheckOperatorKind(OperatorKindElementWise).CheckEltwiseKind(ElementWiseKindSum); },
         5, true},
        {"another element-wise kind",
         [](DnnNodePattern& n) { n.CheckOperatorKind(OperatorKindElementWise).CheckEltwiseKind(ElementWiseKindProd); },
         5, false},
        {"unary kind", [](DnnNodePattern& n) { n.CheckOperatorKind(OperatorKindUnary).CheckUnaryKind(UnaryKindSqrt); },
         1, true},
        {"another unary kind",
         [](DnnNodePattern& n) { n.CheckOperatorKind(OperatorKindUnary).CheckUnaryKind(UnaryKindExp); }, 1, false},
        {"activation kind",
         [](DnnNodePattern& n) { n.CheckOperatorKind(OperatorKindActivation).CheckActKind(ActivationKindTanh); }, 2,
         true},
        {"another activation kind",
         [](DnnNodePattern& n) { n.CheckOperatorKind(OperatorKindActivation).CheckActKind(ActivationKindGELU); }, 2,
         false},
        {"two read-write inputs", [](DnnNodePattern& n) { n.CheckInputSize(2); }, 3, true},
        {"one read-write input, not two", [](DnnNodePattern& n) { n.CheckInputSize(2); }, 1, false},
        {"weights do not count as inputs", [](DnnNodePattern& n) { n.CheckInputSize(0); }, 0, true},
        {"a null check is ignored", [](DnnNodePattern& n) { n.AddCheck(nullptr); }, 2, true},
        {"own check", [](DnnNodePattern& n) { n.AddCheck(&HasWeights); }, 0, true},
        {"own check refuses", [](DnnNodePattern& n) { n.AddCheck(&HasWeights); }, 1, false},
        // Both checks compare with the last kind set.
        {"a repeated check keeps the last value",
         [](DnnNodePattern& n) { n.CheckOperatorKind(OperatorKindBinary).CheckOperatorKind(OperatorKindUnary); }, 1,
         true},
        {"a repeated check keeps the last value (refused)",
         [](DnnNodePattern& n) { n.CheckOperatorKind(OperatorKindBinary).CheckOperatorKind(OperatorKindUnary); }, 3,
         false},
    };
    SmallGraph g;
    const DnnGraphRef graph = g.Graph();
    for (const NodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh node per case, since a successful match leaves a node visited and it would
        // accept the next case unchecked.
        DnnNodePattern node("n");
        c.build(node);
        DnnMatchRecord record;
        test::LogCapture log; // invalid candidates are logged by the index check
        EXPECT_EQ(node.Match(c.op, graph, record), c.matches);
        // A refused candidate leaves the node unvisited and the record empty.
        EXPECT_EQ(node.IsVisited(), c.matches);
        if (c.matches) {
            EXPECT_EQ(record, (DnnMatchRecord{{"n", c.op}}));
        } else {
            EXPECT_TRUE(record.empty());
        }
    }
}

TEST(GraphPatternDefTest, InvalidCandidatesAreLoggedByTheIndexCheck) {
    SmallGraph g;
    DnnNodePattern node("n");
    node.CheckOperatorKind(OperatorKindUnary);
    DnnMatchRecord record;
    test::LogCapture log;
    // -1 names a model input, not an operator, so the kind check fails through the index check and
    // exactly one error is logged.
    EXPECT_FALSE(node.Match(-1, g.Graph(), record));
    EXPECT_EQ(log.SingleError(), "Illegal operator index: -1");
}

// A visited node accepts every further call unchecked and records nothing.
TEST(GraphPatternDefTest, VisitedNodeAcceptsAnything) {
    SmallGraph g;
    const DnnGraphRef graph = g.Graph();
    NodePtr node = Kind("u", OperatorKindUnary);
    DnnMatchRecord record;
    ASSERT_TRUE(node->Match(1, graph, record));
    // Op 3 is a Binary, yet the visited node takes it without adding {"u", 3}.
    EXPECT_TRUE(node->Match(3, graph, record));
    EXPECT_EQ(record, (DnnMatchRecord{{"u", 1}}));
    node->ResetVisited();
    // After ResetVisited the kind check runs again and refuses the Binary.
    EXPECT_FALSE(node->Match(3, graph, record));
}

// One composite case: a builder for a fresh pattern, the start operator, the expected result and
// the whole record.
struct CompositeCase {
    const char* name;
    DnnPatternBasePtr (*build)();
    int op;
    bool matches;
    DnnMatchRecord record;
};

TEST(GraphPatternDefTest, LinearAndBranchPatterns) {
    // A chain fails when its first member lands on a node with no predecessors, the Const 0 or the
    // model input -1, while a branch may take -1. With no members a chain succeeds and records
    // nothing. A branch need not use every predecessor: add at 3 with the single branch k leaves 2
    // unused.
    const CompositeCase cases[] = {
        {"chain of two",
         [] { return Linear({Kind("u", OperatorKindUnary), Kind("act", OperatorKindActivation)}); }, 2, true,
         {{"u", 1}, {"act", 2}}},
        // Candidates {0, 2}: the Const is tried first and refused.
        {"chain takes the predecessor that fits",
         [] { return Linear({Kind("act", OperatorKindActivation), Kind("add", OperatorKindBinary)}); }, 3, true,
         {{"act", 2}, {"add", 3}}},
        {"first member without read-write inputs",
         [] { return Linear({Kind("k", OperatorKindConst), Kind("add", OperatorKindBinary)}); }, 3, false, {}},
        {"first member fed only by a model input", [] { return Linear({Kind("u", OperatorKindUnary)}); }, 1, true,
         {{"u", 1}}},
        // The free node matches -1, whose predecessors are none.
        {"member at a model input", [] { return Linear({Node("in"), Kind("u", OperatorKindUnary)}); }, 1, false, {}},
        {"no members", [] { return Linear({}); }, 4, true, {}},
        // The free node takes 1, the lowest predecessor of 4; 3 would have
        // let the chain reach the tanh, but there is no going back.
        {"no backtracking",
         [] { return Linear({Kind("act", OperatorKindActivation), Node("any"), Kind("mul", OperatorKindBinary)}); }, 4,
         false, {}},
        {"last member refused", [] { return Linear({Kind("u", OperatorKindUnary)}); }, 2, false, {}},
        {"branch per predecessor",
         [] {
             // add takes 3; act tries 0, the Const, then takes 2, and k takes the Const at 0.
             return Branch(Kind("add", OperatorKindBinary),
                           {Kind("act", OperatorKindActivation), Kind("k", OperatorKindConst)});
         },
         3, true, {{"add", 3}, {"act", 2}, {"k", 0}}},
        {"the first branch takes the lowest predecessor",
         [] { return Branch(Kind("mul", OperatorKindBinary), {Node("p"), Node("q")}); }, 4, true,
         {{"mul", 4}, {"p", 1}, {"q", 3}}},
        // Only 1 is a Unary, and the first branch took it.
        {"two branches cannot share a predecessor",
         [] {
             // mul takes 4 with predecessors {1, 3}; u takes 1, and v is left with only the Binary
             // at 3.
             return Branch(Kind("mul", OperatorKindBinary), {Kind("u", OperatorKindUnary), Kind("v", OperatorKindUnary)});
         },
         4, false, {}},
        {"branch order decides",
         [] { return Branch(Kind("mul", OperatorKindBinary), {Node("p"), Kind("u", OperatorKindUnary)}); }, 4, false,
         {}},
        {"branch order decides (swapped)",
         [] { return Branch(Kind("mul", OperatorKindBinary), {Kind("u", OperatorKindUnary), Node("p")}); }, 4, true,
         {{"mul", 4}, {"u", 1}, {"p", 3}}},
        {"predecessors left over", [] { return Branch(Kind("add", OperatorKindBinary), {Kind("k", OperatorKindConst)}); },
         3, true, {{"add", 3}, {"k", 0}}},
        {"no branches", [] { return Branch(Kind("add", OperatorKindBinary), {}); }, 3, true, {{"add", 3}}},
        {"main refused", [] { return Branch(Kind("add", OperatorKindBinary), {Node("p")}); }, 1, false, {}},
        {"check-free branch at a model input", [] { return Branch(Kind("u", OperatorKindUnary), {Node("in")}); }, 1,
         true, {{"u", 1}, {"in", -1}}},
        // One node object in two places: the second accepts whatever it is
        // given (3, a Binary) and the record keeps the first (1).
        {"node shared by two branches",
         [] {
             // The same object serves as both branches: visited after the first, it takes 3
             // unchecked and records nothing more.
             NodePtr u = Kind("u", OperatorKindUnary);
             return Branch(Kind("mul", OperatorKindBinary), {u, u});
         },
         4, true, {{"mul", 4}, {"u", 1}}},
        {"node shared by a chain and a branch",
         [] {
             NodePtr u = Kind("u", OperatorKindUnary);
             // The chain matches act at 2 and u at 1; the branch then reuses the visited u, which
             // adds nothing.
             return Branch(Linear({u, Kind("act", OperatorKindActivation)}), {u});
         },
         2, true, {{"u", 1}, {"act", 2}}},
        {"branch of chains",
         [] {
             // sum takes 5 and u takes 1; the chain takes 4 with mul, then add looks at {1, 3},
             // refuses 1 and fits 3, whose predecessors {0, 2} let the chain finish.
             return Branch(Kind("sum", OperatorKindElementWise),
                           {Kind("u", OperatorKindUnary),
                            Linear({Kind("add", OperatorKindBinary), Kind("mul", OperatorKindBinary)})});
         },
         5, true, {{"sum", 5}, {"u", 1}, {"add", 3}, {"mul", 4}}},
    };
    SmallGraph g;
    const DnnGraphRef graph = g.Graph();
    for (const CompositeCase& c : cases) {
        SCOPED_TRACE(c.name);
        DnnPatternBasePtr pattern = c.build();
        DnnMatchRecord record;
        test::LogCapture log; // -1 candidates are logged by the index check
        EXPECT_EQ(pattern->Match(c.op, graph, record), c.matches);
        // A composite is visited exactly when it matched.
        EXPECT_EQ(pattern->IsVisited(), c.matches);
        EXPECT_EQ(record, c.record);
    }
}

// Records already in the caller's record win over the pattern's own.
TEST(GraphPatternDefTest, CompositesDoNotOverwriteNames) {
    SmallGraph g;
    DnnPatternBasePtr chain = Linear({Kind("u", OperatorKindUnary), Kind("act", OperatorKindActivation)});
    DnnMatchRecord record{{"u", 7}};
    ASSERT_TRUE(chain->Match(2, g.Graph(), record));
    EXPECT_EQ(record, (DnnMatchRecord{{"u", 7}, {"act", 2}}));
    // A node writes its own name over what is there.
    NodePtr act = Kind("act", OperatorKindActivation);
    DnnMatchRecord direct{{"act", 7}};
    ASSERT_TRUE(act->Match(2, g.Graph(), direct));
    EXPECT_EQ(direct, (DnnMatchRecord{{"act", 2}}));
}

TEST(GraphPatternDefTest, ResetVisitedReachesEveryMember) {
    NodePtr a = Node("a"), b = Node("b"), c = Node("c");
    DnnPatternBasePtr chain = Linear({a, b});
    DnnPatternBasePtr join = Branch(chain, {c});
    SmallGraph g;
    DnnMatchRecord record;
    ASSERT_TRUE(join->Match(2, g.Graph(), record));
    // The chain, the branch and all three nodes took part in the match, so all five are visited.
    for (const DnnPatternBase* p : {join.get(), chain.get(), static_cast<DnnPatternBase*>(a.get()),
                                    static_cast<DnnPatternBase*>(b.get()), static_cast<DnnPatternBase*>(c.get())}) {
        EXPECT_TRUE(p->IsVisited());
    }
    // Resetting the outermost pattern clears the chain and all three nodes below it.
    join->ResetVisited();
    for (const DnnPatternBase* p : {join.get(), chain.get(), static_cast<DnnPatternBase*>(a.get()),
                                    static_cast<DnnPatternBase*>(b.get()), static_cast<DnnPatternBase*>(c.get())}) {
        EXPECT_FALSE(p->IsVisited());
    }
}

// A rewrite pattern for the tests: its roots come from the test, each
// rewrite appends a copy of the operator recorded under "root" renamed
// "new_<name>", and the records handed to the rewrites are kept.
class TestPattern : public DnnPattern {
public:
    using DnnPattern::RewriteImpl;
    // Nothing to set up; each test adds the roots itself.
    bool Build() override { return true; }
    // Overriding one overload hides the base's other RewriteImpl; the using-declaration above
    // keeps both callable.
    bool RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) override {
        // Stored before the failAt test so handed also counts the failing call.
        handed.push_back(match);
        // handed.size() is at least 1 here, so failAt 0 never triggers, while failAt 2 fails the
        // second call.
        if (failAt == static_cast<int>(handed.size())) return false;
        const int op = GetOpIdx("root", match);
        // A record without a valid root adds no operator yet still succeeds.
        if (!oldGraph.IsOperatorIndexValid(op)) return true;
        DnnOperator copy = oldGraph.Operators()[op];
        copy.name = "new_" + copy.name;
        newGraph.Operators().push_back(copy);
        return true;
    }
    std::vector<DnnMatchRecord> handed;
    int failAt = 0; // the rewrite call (1-based) that fails; 0: none
};

// Storage for the new graph's operators and read-write operands, plus the result of Combine and
// Rewrite.
struct Rewritten {
    std::vector<DnnOperator> operators;
    std::vector<DnnReadWriteOperand> readWrite;
    bool ok = false;
};

// Match at every operator, then Rewrite into a fresh graph that shares the
// model's inputs, outputs and read-only operands.
Rewritten MatchAndRewrite(TestPattern& pattern, DnnModel& model) {
    Rewritten r;
    // A copy of the old operands, so the new graph keeps the same operand indices in a separate
    // list.
    r.readWrite = model.readWriteOperands;
    DnnGraphRef oldGraph = model.GraphRef();
    DnnGraphRef newGraph(r.operators, model.inputs, model.outputs, model.readOnlyOperands, r.readWrite);
    // The result is ignored: a start operator that fails simply stores no record.
    for (int i = 0; i < static_cast<int>(model.operators.size()); ++i) pattern.Match(i, oldGraph);
    // With &&, Rewrite runs only when Combine succeeds.
    r.ok = pattern.Combine() && pattern.Rewrite(newGraph, oldGraph);
    return r;
}

std::vector<std::string> Names(const std::vector<DnnOperator>& operators) {
    std::vector<std::string> names;
    for (const DnnOperator& op : operators) names.push_back(op.name);
    return names;
}

TEST(GraphPatternDefTest, WithoutRootMatchRecordsNothingAndRewriteFails) {
    SmallGraph g;
    TestPattern pattern;
    EXPECT_TRUE(pattern.Match(0, g.Graph()));
    EXPECT_TRUE(pattern.Matches().empty());
    const Rewritten r = MatchAndRewrite(pattern, g.Model());
    // No roots means nothing to rewrite, and the failure comes without any RewriteImpl call.
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(pattern.handed.empty());
}

TEST(GraphPatternDefTest, RecordsAccumulateOverStartOperators) {
    SmallGraph g;
    TestPattern pattern;
    // The single root accepts Binary operators, so only add (3) and mul (4) match.
    pattern.AddRootPattern(Kind("root", OperatorKindBinary));
    const DnnGraphRef graph = g.Graph();
    const bool expected[] = {false, false, false, true, true, false};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(pattern.Match(i, graph), expected[i]) << "operator " << i;
    ASSERT_EQ(pattern.Matches().size(), 1u);
    // Matches() keeps one list per root; each successful start operator appends one record to it.
    EXPECT_EQ(pattern.Matches()[0], (std::vector<DnnMatchRecord>{{{"root", 3}}, {{"root", 4}}}));
}

// The roots are tried in order; the first refusal ends the attempt, and the
// records of the roots before it stay.
TEST(GraphPatternDefTest, RootsAreTriedInOrder) {
    SmallGraph g;
    const DnnGraphRef graph = g.Graph();
    TestPattern pattern;
    pattern.AddRootPattern(Kind("b", OperatorKindBinary));
    pattern.AddRootPattern(Node("any"));
    EXPECT_FALSE(pattern.Match(1, graph)); // the second root, which takes anything, is not tried
    EXPECT_TRUE(pattern.Match(3, graph));
    // Two roots give two lists, both filled from start operator 3; the refused start 1 left
    // nothing in either.
    ASSERT_EQ(pattern.Matches().size(), 2u);
    EXPECT_EQ(pattern.Matches()[0], (std::vector<DnnMatchRecord>{{{"b", 3}}}));
    EXPECT_EQ(pattern.Matches()[1], (std::vector<DnnMatchRecord>{{{"any", 3}}}));
    // Rewriting needs exactly one root.
    const Rewritten r = MatchAndRewrite(pattern, g.Model());
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(pattern.handed.empty());
}

// One rewrite case: the root pattern, which RewriteImpl call fails, the expected result, the new
// operator names and how many records reached RewriteImpl.
struct RewriteCase {
    const char* name;
    DnnPatternBasePtr (*root)();
    int failAt;
    bool ok;
    std::vector<std::string> operators; // the new list when ok
    size_t handed;                      // records handed to RewriteImpl
};

TEST(GraphPatternDefTest, Rewrite) {
    // With the Binary root, add and mul match: their copies come first, then the four operators no
    // record names. In the chain case the free root sits at 2, 4 and 5, each with u at 1, so those
    // four are dropped and const and add survive. A record naming -1 reaches RewriteImpl once,
    // then the rewrite fails.
    const RewriteCase cases[] = {
        {"new operators first, in match order, then the survivors in old order",
         [] { return DnnPatternBasePtr(Kind("root", OperatorKindBinary)); }, 0, true,
         {"new_add", "new_mul", "const", "sqrt", "tanh", "sum"}, 2},
        {"nothing matched: a plain copy", [] { return DnnPatternBasePtr(Kind("root", OperatorKindConv2D)); }, 0, true,
         {"const", "sqrt", "tanh", "add", "mul", "sum"}, 0},
        // The sqrt is in all three records: every rewrite gets it, and it is
        // dropped once.
        {"an operator recorded by several matches",
         [] { return Linear({Kind("u", OperatorKindUnary), Node("root")}); }, 0, true,
         {"new_tanh", "new_mul", "new_sum", "const", "add"}, 3},
        {"a record naming a model input", [] { return Branch(Kind("root", OperatorKindUnary), {Node("in")}); }, 0,
         false, {}, 1},
        {"a failing rewrite", [] { return DnnPatternBasePtr(Kind("root", OperatorKindBinary)); }, 2, false, {}, 2},
    };
    for (const RewriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh graph and pattern per case, since the pattern keeps every record it matched.
        SmallGraph g;
        TestPattern pattern;
        pattern.failAt = c.failAt;
        pattern.AddRootPattern(c.root());
        test::LogCapture log;
        const Rewritten r = MatchAndRewrite(pattern, g.Model());
        EXPECT_EQ(r.ok, c.ok);
        // handed counts calls up to and including a failing one.
        EXPECT_EQ(pattern.handed.size(), c.handed);
        if (c.ok) {
            EXPECT_EQ(Names(r.operators), c.operators);
        }
    }
}

TEST(GraphPatternDefTest, RewriteNamingAModelInputIsLogged) {
    SmallGraph g;
    TestPattern pattern;
    pattern.AddRootPattern(Branch(Kind("root", OperatorKindUnary), {Node("in")}));
    test::LogCapture log;
    EXPECT_FALSE(MatchAndRewrite(pattern, g.Model()).ok);
    ASSERT_FALSE(log.Errors().empty());
    // The last error is the index check refusing the model input -1.
    EXPECT_EQ(log.Errors().back(), "Illegal operator index: -1");
}

TEST(GraphPatternDefTest, GetOpIdx) {
    const DnnMatchRecord record{{"a", 3}, {"b", -1}};
    // A missing name gives -1, the same value as a name recorded at a model input.
    EXPECT_EQ(DnnPattern::GetOpIdx("a", record), 3);
    EXPECT_EQ(DnnPattern::GetOpIdx("b", record), -1);
    EXPECT_EQ(DnnPattern::GetOpIdx("c", record), -1);
}

// The hooks of the base: a pattern class that does not override them can
// neither build nor rewrite.
TEST(GraphPatternDefTest, BaseHooksRefuse) {
    // Overrides nothing, so each call below reaches the base hooks.
    struct Bare : DnnPattern {};
    Bare bare;
    DnnModel model;
    const DnnGraphRef graph = model.GraphRef();
    DnnGraphRef out = model.GraphRef();
    EXPECT_FALSE(bare.Build());
    EXPECT_FALSE(bare.RewriteImpl(out, graph, DnnMatchRecord()));
    EXPECT_FALSE(bare.RewriteImpl(DnnMatchRecord(), DnnMatchRecord()));
    // Combine is the only base hook here that succeeds, which MatchAndRewrite depends on for
    // TestPattern.
    EXPECT_TRUE(bare.Combine());
}

} // namespace graph_pattern_def_test
} // namespace dnn
} // namespace kova
