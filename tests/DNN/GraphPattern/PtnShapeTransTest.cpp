#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../DnnTestLog.h"
#include "DNN/GraphPattern/Coreml/PtnCmbShapeTrans.h"
#include "DNN/GraphPattern/Coreml/PtnInsertShapeTrans.h"
#include "DNN/GraphPattern/Coreml/PtnRmvShapeTrans.h"
#include "PtnTestGraph.h"
#include "Support/KvTestGraph.h"
#include "Support/KvTestRewrite.h"

namespace kova {
namespace dnn {
namespace ptn_shape_trans_test {

using kova::test::DescribeGraph;
using kova::test::GraphBuilder;
using kova::test::LinksAreFresh;
using kova::test::RewriteKeepsOutputs;
using kova::test::Tolerance;

using Orders = std::vector<int>;

// Graph building in the layout the rewrites meet: blocks in [1, C, 1, S]
// leave through Permute [0, 3, 2, 1] and Squeeze at axis 2 into [1, S, C].
struct ShapeGraph : GraphBuilder {
    int Permute(const std::string& name, int in, const Orders& orders = {0, 3, 2, 1}) {
        const int out = Tensor(name);
        Op(OperatorKindPermute, name, {in}, {out}, {}, TensorLayoutKindNoLayout).params.PermuteParams.orders =
            DnnSizeLimitedArray<int, 8>(static_cast<int>(orders.size()), orders.data());
        return out;
    }
    int Squeeze(const std::string& name, int in, int axis = 2) {
        const int out = Tensor(name);
        Op(OperatorKindSqueeze, name, {in}, {out}, {}, TensorLayoutKindNoLayout).params.SqueezeParams.axes = {axis};
        return out;
    }
    int Unsqueeze(const std::string& name, int in, int axis = 2) {
        const int out = Tensor(name);
        Op(OperatorKindUnsqueeze, name, {in}, {out}, {}, TensorLayoutKindNoLayout).params.UnsqueezeParams.axes = {axis};
        return out;
    }
    // An element-wise step with a constant, so every operand has a producer.
    int Scale(const std::string& name, int in, float by = 1.5f) {
        const int out = Tensor(name);
        const int w = Constant(name + "_w", {1}, std::vector<float>{by});
        Op(OperatorKindBinary, name, {in}, {out}, {w}, TensorLayoutKindNoLayout).params.BinaryParams.binaryKind =
            BinaryKindMul;
        return out;
    }
    int Binary(const std::string& name, EBinaryKind kind, int a, int b) {
        const int out = Tensor(name);
        Op(OperatorKindBinary, name, {a, b}, {out}, {}, TensorLayoutKindNoLayout).params.BinaryParams.binaryKind = kind;
        return out;
    }
    int Abs(const std::string& name, int in) {
        const int out = Tensor(name);
        Op(OperatorKindUnary, name, {in}, {out}, {}, TensorLayoutKindNoLayout).params.UnaryParams.unaryKind =
            UnaryKindAbs;
        return out;
    }
};

using ptn_test::ExpectEachLeftAsItWas;
using ptn_test::KindsOf;
using ptn_test::LeftAsItWas;
using ptn_test::RunPattern;
using ptn_test::SpoiltCase;

// ---- RmvShapeTrans -------------------------------------------------------

// x -> scale -> [Permute a -> Squeeze sa -> Unsqueeze ua -> Permute b] -> scale -> y
struct ChainCase {
    const char* name;
    Orders first, second;
    int squeezeAxis, unsqueezeAxis;
    bool removed;
};

TEST(PtnShapeTransTest, RemovesOnlyChainsThatCancelOut) {
    const ChainCase cases[] = {
        {"inverse transposes, same axis", {0, 3, 2, 1}, {0, 3, 2, 1}, 2, 2, true},
        {"a permutation and its inverse", {0, 2, 3, 1}, {0, 3, 1, 2}, 1, 1, true},
        // Removing these would change the output's shape and values.
        {"second Permute keeps the order", {0, 3, 2, 1}, {0, 1, 2, 3}, 2, 2, false},
        {"Unsqueeze at another axis", {0, 3, 2, 1}, {0, 3, 2, 1}, 2, 1, false},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        ShapeGraph g;
        const int x = g.Input("x", {1, 4, 1, 3});
        const int a = g.Scale("a", x);
        const int t = g.Permute(
            "t1", g.Unsqueeze("u", g.Squeeze("s", g.Permute("t0", a, c.first), c.squeezeAxis), c.unsqueezeAxis),
            c.second);
        g.Output(g.Scale("y", t, -2.0f));
        ASSERT_TRUE(g.Link());
        const DnnModel before = g.Model();
        ASSERT_TRUE(RunPattern<PtnRmvShapeTrans>(g.Model()));
        EXPECT_TRUE(LinksAreFresh(g.Model()));
        if (c.removed) {
            ASSERT_EQ(g.Model().operators.size(), 2u) << DescribeGraph(g.Model());
            // The scale now writes the chain's final output.
            EXPECT_EQ(g.Model().operators[0].outputs, (std::vector<int>{t}));
        } else {
            EXPECT_EQ(g.Model().operators.size(), 6u) << DescribeGraph(g.Model());
        }
        EXPECT_TRUE(RewriteKeepsOutputs(before, g.Model(), Tolerance::Exact()));
    }
}

// Chains whose removal would leave a reader without its tensor.
TEST(PtnShapeTransTest, KeepsChainsReadElsewhere) {
    struct Case {
        const char* name;
        int reader; // 0: the chain's entry, 1: the squeezed tensor, 2: the squeezed tensor as a model output
    };
    for (const Case& c : {Case{"entry read elsewhere", 0}, Case{"inner tensor read elsewhere", 1},
                          Case{"inner tensor a model output", 2}}) {
        SCOPED_TRACE(c.name);
        ShapeGraph g;
        const int x = g.Input("x", {1, 4, 1, 3});
        const int a = g.Scale("a", x);
        const int s = g.Squeeze("s", g.Permute("t0", a));
        g.Output(g.Scale("y", g.Permute("t1", g.Unsqueeze("u", s)), -2.0f));
        if (c.reader == 0) g.Output(g.Abs("other", a));
        if (c.reader == 1) g.Output(g.Abs("other", s));
        if (c.reader == 2) g.Output(s);
        ASSERT_TRUE(g.Link());
        const DnnModel before = g.Model();
        ASSERT_TRUE(RunPattern<PtnRmvShapeTrans>(g.Model()));
        EXPECT_EQ(g.Model().operators.size(), before.operators.size()) << DescribeGraph(g.Model());
        EXPECT_TRUE(RewriteKeepsOutputs(before, g.Model(), Tolerance::Exact()));
    }
}

// The operator before the chain must read a read-write operand itself.
TEST(PtnShapeTransTest, ChainAfterAModelInputOrAConstIsNotMatched) {
    {
        SCOPED_TRACE("model input");
        ShapeGraph g;
        const int x = g.Input("x", {1, 4, 1, 3});
        g.Output(g.Scale("y", g.Permute("t1", g.Unsqueeze("u", g.Squeeze("s", g.Permute("t0", x))))));
        ASSERT_TRUE(g.Link());
        const std::string before = DescribeGraph(g.Model());
        test::LogCapture log;
        ASSERT_TRUE(RunPattern<PtnRmvShapeTrans>(g.Model()));
        EXPECT_EQ(DescribeGraph(g.Model()), before);
        ASSERT_FALSE(log.Errors().empty());
        EXPECT_EQ(log.Errors()[0], "Illegal operator index: -1");
    }
    {
        SCOPED_TRACE("Const");
        ShapeGraph g;
        const int x = g.Input("x", {1, 4, 1, 3});
        const int k = g.Tensor("k");
        const int w = g.Constant("w", {1, 4, 1, 3}, std::vector<float>(12, 0.25f));
        g.Op(OperatorKindConst, "const", {}, {k}, {w}, TensorLayoutKindNoLayout).params.ConstParams.dstDataKind =
            StorageDataKindFloat32;
        const int t = g.Permute("t1", g.Unsqueeze("u", g.Squeeze("s", g.Permute("t0", k))));
        g.Output(g.Binary("y", BinaryKindAdd, x, t));
        ASSERT_TRUE(g.Link());
        EXPECT_TRUE(LeftAsItWas<PtnRmvShapeTrans>(g.Model()));
    }
}

// The copied operator keeps its other outputs; one operator feeding two
// chains is copied once with both outputs re-pointed.
TEST(PtnShapeTransTest, RemovalKeepsTheOtherOutputsOfTheOperatorBefore) {
    for (const bool bothChains : {false, true}) {
        SCOPED_TRACE(bothChains ? "both outputs through chains" : "one output through a chain");
        ShapeGraph g;
        const int x = g.Input("x", {1, 4, 1, 6});
        const int p0 = g.Tensor("p0");
        const int p1 = g.Tensor("p1");
        g.Op(OperatorKindSplit, "split", {x}, {p0, p1}, {}, TensorLayoutKindNoLayout).params.SplitParams.axis = 3;
        const int t0 = g.Permute("t1", g.Unsqueeze("u", g.Squeeze("s", g.Permute("t0", p0))));
        g.Output(g.Scale("y0", t0));
        const int t1 = bothChains ? g.Permute("v1", g.Unsqueeze("v", g.Squeeze("r", g.Permute("v0", p1)))) : p1;
        g.Output(g.Scale("y1", t1, 3.0f));
        ASSERT_TRUE(g.Link());
        const DnnModel before = g.Model();
        ASSERT_TRUE(RunPattern<PtnRmvShapeTrans>(g.Model()));
        ASSERT_EQ(g.Model().operators.size(), 3u) << DescribeGraph(g.Model());
        EXPECT_EQ(g.Model().operators[0].kind, OperatorKindSplit);
        EXPECT_EQ(g.Model().operators[0].outputs, (std::vector<int>{t0, t1}));
        EXPECT_TRUE(RewriteKeepsOutputs(before, g.Model(), Tolerance::Exact()));
    }
}

// Two chains in a row: removing both in one step would drop an operator the
// other rewrite copies; the first goes, the second stays.
TEST(PtnShapeTransTest, ChainsInARowAreRemovedOneAtATime) {
    ShapeGraph g;
    const int x = g.Input("x", {1, 4, 1, 3});
    const int first = g.Permute("t1", g.Unsqueeze("u", g.Squeeze("s", g.Permute("t0", g.Scale("a", x)))));
    const int second = g.Permute("v1", g.Unsqueeze("v", g.Squeeze("r", g.Permute("v0", first))));
    g.Output(g.Scale("y", second));
    ASSERT_TRUE(g.Link());
    const DnnModel before = g.Model();
    ASSERT_TRUE(RunPattern<PtnRmvShapeTrans>(g.Model()));
    EXPECT_EQ(g.Model().operators.size(), 6u) << DescribeGraph(g.Model());
    EXPECT_TRUE(LinksAreFresh(g.Model()));
    EXPECT_TRUE(RewriteKeepsOutputs(before, g.Model(), Tolerance::Exact()));
}

// ---- InsertShapeTrans ----------------------------------------------------

// x [1, 4, 1, 3] -> Permute -> Squeeze -> a [1, 3, 4]; other [1, 3, 4];
// Binary(a, other) (or swapped) -> c, read by two operators.
struct InsertGraph : ShapeGraph {
    int x, other, a, c;
    explicit InsertGraph(bool squeezedFirst = true, bool sameInput = false, const Orders& orders = {0, 3, 2, 1}) {
        x = Input("x", {1, 4, 1, 3});
        other = Input("other", {1, 3, 4});
        a = Squeeze("s", Permute("t", x, orders));
        const int second = sameInput ? a : other;
        c = squeezedFirst ? Binary("c", BinaryKindSub, a, second) : Binary("c", BinaryKindSub, second, a);
        Output(Abs("y0", c));
        Output(Scale("y1", c));
    }
};

TEST(PtnShapeTransTest, InsertRoutesTheOtherInputThroughTheChain) {
    struct Case {
        const char* name;
        bool squeezedFirst, sameInput;
        size_t routed; // input position that gets the inserted chain
    };
    for (const Case& c : {Case{"squeezed input first", true, false, 1}, Case{"squeezed input second", false, false, 0},
                          Case{"both inputs the squeezed tensor", true, true, 1}}) {
        SCOPED_TRACE(c.name);
        InsertGraph g(c.squeezedFirst, c.sameInput);
        ASSERT_TRUE(g.Link());
        const DnnModel before = g.Model();
        ASSERT_TRUE(RunPattern<PtnInsertShapeTrans>(g.Model()));
        const DnnModel& m = g.Model();
        ASSERT_EQ(m.operators.size(), 9u) << DescribeGraph(m);
        EXPECT_EQ(KindsOf(m), (std::vector<int>{OperatorKindPermute, OperatorKindPermute, OperatorKindSqueeze,
                                                OperatorKindSqueeze, OperatorKindBinary, OperatorKindUnsqueeze,
                                                OperatorKindPermute, OperatorKindUnary, OperatorKindBinary}));
        const DnnOperator& binary = m.operators[4];
        EXPECT_EQ(binary.inputs[c.routed], m.operators[3].outputs[0]);
        EXPECT_EQ(binary.inputs[1 - c.routed], g.a);
        EXPECT_EQ(m.operators[5].inputs, (std::vector<int>{c.sameInput ? g.a : g.other}));
        EXPECT_EQ(m.operators[5].params.UnsqueezeParams.axes[0], 2);
        EXPECT_TRUE(LinksAreFresh(m));
        EXPECT_TRUE(RewriteKeepsOutputs(before, m, Tolerance::Exact()));
    }
}

TEST(PtnShapeTransTest, InsertDeclines) {
    struct Case {
        const char* name;
        void (*build)(InsertGraph&);
    };
    const Case cases[] = {
        {"a third reader of the output", [](InsertGraph& g) { g.Output(g.Abs("y2", g.c)); }},
        // Applied twice the Permute would not give back the other input.
        {"a Permute that does not undo itself", nullptr},
        // Each rewrite would re-add the Permute and the Squeeze: two producers.
        {"the squeezed tensor feeding two rewritten operators",
         [](InsertGraph& g) {
             const int d = g.Binary("d", BinaryKindAdd, g.a, g.other);
             g.Output(g.Abs("z0", d));
             g.Output(g.Scale("z1", d));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InsertGraph g(true, false, c.build ? Orders{0, 3, 2, 1} : Orders{0, 2, 3, 1});
        if (!c.build) {
            // [1, 4, 1, 3] -> [1, 1, 3, 4]: squeeze the axis of size 1.
            g.Model().operators[1].params.SqueezeParams.axes = {1};
        } else {
            c.build(g);
        }
        ASSERT_TRUE(g.Link());
        const DnnModel before = g.Model();
        ASSERT_TRUE(RunPattern<PtnInsertShapeTrans>(g.Model()));
        EXPECT_EQ(DescribeGraph(g.Model()), DescribeGraph(before));
        EXPECT_TRUE(RewriteKeepsOutputs(before, g.Model(), Tolerance::Exact()));
    }
}

// ---- CmbShapeTrans -------------------------------------------------------

// x0, x1 [1, 4, 1, 3] -> Permute -> Squeeze -> a, b [1, 3, 4];
// m = Binary(a, b); m -> Unsqueeze -> Permute -> o0, o1 -> readers.
struct CmbGraph : ShapeGraph {
    int x0, x1, a, b, m, o0, o1;
    explicit CmbGraph(EBinaryKind kind = BinaryKindSub, bool secondChainFirst = false) {
        x0 = Input("x0", {1, 4, 1, 3});
        x1 = Input("x1", {1, 4, 1, 3});
        if (secondChainFirst) {
            b = Squeeze("sb", Permute("tb", x1));
            a = Squeeze("sa", Permute("ta", x0));
        } else {
            a = Squeeze("sa", Permute("ta", x0));
            b = Squeeze("sb", Permute("tb", x1));
        }
        m = Binary("m", kind, a, b);
        o0 = Permute("p0", Unsqueeze("u0", m));
        o1 = Permute("p1", Unsqueeze("u1", m));
        Output(Abs("y0", o0));
        Output(Scale("y1", o1));
    }
};

TEST(PtnShapeTransTest, CombineMovesTheOperatorInFrontOfTheLayoutChanges) {
    struct Case {
        const char* name;
        EBinaryKind kind;
        bool secondChainFirst;
    };
    // Sub and Div with the second input's chain earlier in the list: the
    // operands keep their places.
    for (const Case& c :
         {Case{"add", BinaryKindAdd, false}, Case{"sub", BinaryKindSub, false},
          Case{"sub, second chain first", BinaryKindSub, true}, Case{"div, second chain first", BinaryKindDiv, true}}) {
        SCOPED_TRACE(c.name);
        CmbGraph g(c.kind, c.secondChainFirst);
        ASSERT_TRUE(g.Link());
        const DnnModel before = g.Model();
        ASSERT_TRUE(RunPattern<PtnCmbShapeTrans>(g.Model()));
        const DnnModel& m = g.Model();
        ASSERT_EQ(m.operators.size(), 3u) << DescribeGraph(m);
        const DnnOperator& moved = m.operators[0];
        EXPECT_EQ(moved.kind, OperatorKindBinary);
        EXPECT_EQ(moved.inputs, (std::vector<int>{g.x0, g.x1}));
        // Its own output operand, read now by the operators after the chains.
        EXPECT_EQ(moved.outputs, (std::vector<int>{g.m}));
        EXPECT_EQ(m.operators[1].inputs[0], g.m);
        EXPECT_EQ(m.operators[2].inputs[0], g.m);
        EXPECT_TRUE(LinksAreFresh(m));
        EXPECT_TRUE(RewriteKeepsOutputs(before, m, Tolerance::Exact()));
    }
}

TEST(PtnShapeTransTest, CombineDeclines) {
    const std::vector<SpoiltCase<CmbGraph>> cases = {
        // Matched once: the plain rewrite would drop the operator.
        {"one output chain without its Permute",
         [](CmbGraph& g) {
             DnnOperator& reader = g.Model().operators.back();
             reader.inputs = {g.Model().operators[6].outputs[0]}; // u1's output, not p1's
             g.Model().operators.erase(g.Model().operators.begin() + 7);
         }},
        {"an output chain that does not undo the input chains",
         [](CmbGraph& g) {
             g.Model().operators[5].params.PermuteParams.orders = {0, 1, 2, 3};
         }},
        {"input chains that differ",
         [](CmbGraph& g) {
             g.Model().operators[0].params.PermuteParams.orders = {0, 3, 1, 2};
             g.Model().operators[1].params.SqueezeParams.axes = {1};
         }},
        {"a squeezed input read elsewhere", [](CmbGraph& g) { g.Output(g.a); }},
        {"an output chain ending in a model output", [](CmbGraph& g) { g.Output(g.o0); }},
        // A matrix product does not commute with the layout change.
        {"not element-wise",
         [](CmbGraph& g) {
             DnnOperator& op = g.Model().operators[4];
             op.kind = OperatorKindMatMul;
             op.params.MatMulParams = DnnOpMatMulParams();
             op.params.MatMulParams.dynamicA = 1;
             op.params.MatMulParams.dynamicB = 1;
         }},
    };
    ExpectEachLeftAsItWas<PtnCmbShapeTrans>(cases, true);
}

// The three in the order of the SD UNet list: a block output leaving
// through Permute -> Squeeze, added to a [1, S, C] tensor, and entering the
// next block twice.
TEST(PtnShapeTransTest, InsertThenCombineKeepTheOutputs) {
    InsertGraph g;
    // The two readers of c become the entries of two blocks.
    DnnModel& model = g.Model();
    model.operators.pop_back();
    model.operators.pop_back();
    model.outputs.clear();
    g.Output(g.Scale("y0", g.Permute("p0", g.Unsqueeze("u0", g.c))));
    g.Output(g.Abs("y1", g.Permute("p1", g.Unsqueeze("u1", g.c))));
    ASSERT_TRUE(g.Link());
    const DnnModel before = g.Model();
    DnnPatternMgr manager;
    manager.AppendPattern<PtnRmvShapeTrans>();
    manager.AppendPattern<PtnInsertShapeTrans>();
    manager.AppendPattern<PtnCmbShapeTrans>();
    ASSERT_TRUE(manager.Run(model));
    // Sub now reads x and the other input brought into [1, 4, 1, 3], and
    // the readers read its output directly.
    const DnnOperator* sub = nullptr;
    for (const DnnOperator& op : model.operators) {
        if (op.kind == OperatorKindBinary && op.params.BinaryParams.binaryKind == BinaryKindSub) sub = &op;
    }
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->inputs[0], g.x);
    EXPECT_EQ(sub->outputs[0], g.c);
    EXPECT_TRUE(LinksAreFresh(model));
    EXPECT_TRUE(RewriteKeepsOutputs(before, model, Tolerance::Exact()));
}

} // namespace ptn_shape_trans_test
} // namespace dnn
} // namespace kova
