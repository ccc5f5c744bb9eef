/*
 * Tests three graph passes on small hand-built models: MatchShuffleCh, which folds a Reshape,
 * five-axis Permute, Reshape chain into one ShuffleChannel; the removal passes for identity
 * Dropouts and FakeQuantize operators; and RemoveOrphanROOperands, which drops unreferenced
 * weights. Each test builds a graph with TestGraph's Tensor, Weight and Op helpers, calls Link to
 * wire producers and consumers, runs one pass, and compares Describe strings or fields. Link
 * always comes before the pass, and LinksAreFresh is checked afterwards. When nothing matches, a
 * pass is expected to return true and leave the graph unchanged; an empty model or a broken index
 * makes it return false.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "../DnnTestLog.h"
#include "DNN/GraphTrans/GtMatchShuffleCh.h"
#include "DNN/GraphTrans/GtRemoveOperator.h"
#include "DNN/GraphTrans/GtRemoveOrphan.h"
#include "GtTestGraph.h"

namespace kova {
namespace dnn {
namespace test {
namespace shuffle_and_removal_test {

// x [1, 116, 28, 28] -> conv -> a -> Reshape r1 -> g -> Permute perm -> p
// -> Reshape r2 -> s -> Pooling2D pool -> y.
struct ShuffleGraph : TestGraph {
    // Tensor indices follow creation order: x 0, a 1, g 2, p 3, s 4, y 5. The no-match cases name
    // their model outputs by these numbers.
    int x, a, g, p, s, y;
    // first and second are the shapes of the two Reshapes. The defaults split 116 channels into 2
    // groups of 58 and then join them back, which is the pattern the pass is expected to fold.
    ShuffleGraph(std::vector<int> first = {1, 2, 58, 28, 28}, std::vector<int> second = {1, 116, 28, 28}) {
        x = Tensor("x", {1, 116, 28, 28});
        a = Tensor("a", {1, 116, 28, 28});
        g = Tensor("g", {1, 2, 58, 28, 28});
        p = Tensor("p", {1, 58, 2, 28, 28});
        s = Tensor("s", {1, 116, 28, 28});
        y = Tensor("y", {1, 116, 14, 14});
        Op(OperatorKindConv2D, "conv", {x}, {a});
        // The group count sits in first[1], so the default shape yields groups 2 after folding.
        Op(OperatorKindReshape, "r1", {a}, {g}).params.ReshapeParams.shapeOrOrders.Set(int(first.size()), first.data());
        DnnOperator& perm = Op(OperatorKindPermute, "perm", {g}, {p});
        perm.params.PermuteParams.orders = {0, 2, 1, 3, 4};
        // The Permute carries a five-axis NCDHW layout. After folding, the test expects NCHW with
        // the same input storage kind.
        perm.physcLayout.layoutKind = TensorLayoutKindNCDHW;
        perm.inLayouts = {DnnPhyscLayout(TensorLayoutKindNCDHW, 1, StorageDataKindFloat32)};
        Op(OperatorKindReshape, "r2", {p}, {s})
            .params.ReshapeParams.shapeOrOrders.Set(int(second.size()), second.data());
        Op(OperatorKindPooling2D, "pool", {s}, {y});
    }
    // Operator indices follow the order of the Op calls: conv 0, r1 1, perm 2, r2 3, pool 4.
    DnnOperator& R1() { return model.operators[1]; }
    DnnOperator& Perm() { return model.operators[2]; }
    bool Link(std::vector<int> outputs = {}) {
        // An empty list means the default single model output, y.
        return TestGraph::Link({x}, outputs.empty() ? std::vector<int>{y} : outputs);
    }
};

TEST(MatchShuffleCh, ReshapePermuteReshapeBecomesOneShuffleChannel) {
    // The second shape is given once in full and once with -1 for channels, which must still fold
    // as 2 * 58 = 116.
    for (const std::vector<int>& second : {std::vector<int>{1, 116, 28, 28}, std::vector<int>{1, -1, 28, 28}}) {
        SCOPED_TRACE(IndexList(second));
        ShuffleGraph g({1, 2, 58, 28, 28}, second);
        ASSERT_TRUE(g.Link());
        ASSERT_TRUE(MatchShuffleCh(g.model));
        // The fold keeps perm's name and drops g and p. The remaining tensors are renumbered, so s
        // becomes tensor 2 and y becomes tensor 3.
        EXPECT_EQ(Describe(g.model),
                  "Conv2D conv [0]->[1]; ShuffleChannel perm [1]->[2]; Pooling2D pool [2]->[3]; | [0]->[3] | x a s y");
        const DnnOperator& shuffle = g.model.operators[1];
        EXPECT_EQ(shuffle.params.ShuffleChannelParams.groups, 2);
        EXPECT_EQ(shuffle.physcLayout.layoutKind, TensorLayoutKindNCHW);
        ASSERT_EQ(shuffle.inLayouts.size(), 1u);
        EXPECT_EQ(shuffle.inLayouts[0], DnnPhyscLayout(TensorLayoutKindNCHW, 1, StorageDataKindFloat32));
        ASSERT_EQ(shuffle.outLayouts.size(), 1u);
        // The output layout is expected to be reset to kind 0, not copied from the Permute.
        EXPECT_EQ(shuffle.outLayouts[0], DnnPhyscLayout(TensorLayoutKindNCHW, 0, 0));
        EXPECT_TRUE(LinksAreFresh(g.model));
    }
}

// One no-match case: a label for the trace, an edit applied to the default graph before linking,
// and the model outputs, where an empty list means y alone.
struct NoShuffleCase {
    const char* label;
    std::function<void(ShuffleGraph&)> edit;
    std::vector<int> outputs;
};

TEST(MatchShuffleCh, NoMatchUnlessTheWholePatternHolds) {
    const NoShuffleCase cases[] = {
        {"four-axis orders",
         [](ShuffleGraph& g) {
             // Four orders do not fit the five-axis tensors, so nothing may fold.
             g.Perm().params.PermuteParams.orders = {0, 2, 1, 3};
         },
         {}},
        {"identity orders",
         [](ShuffleGraph& g) {
             // Identity orders swap no axes, so there is no shuffle to form.
             g.Perm().params.PermuteParams.orders = {0, 1, 2, 3, 4};
         },
         {}},
        {"group count 0", [](ShuffleGraph& g) { g.R1().params.ReshapeParams.shapeOrOrders[1] = 0; }, {}},
        {"grouped tensor feeds another operator",
         [](ShuffleGraph& g) { g.Op(OperatorKindActivation, "side", {g.g}, {g.Tensor("side")}); },
         {5, 6}},
        {"permuted tensor is a model output", [](ShuffleGraph&) {}, {3, 5}},
        {"batch differs", [](ShuffleGraph& g) { g.model.operators[3].params.ReshapeParams.shapeOrOrders[0] = 2; }, {}},
        // Below: patterns that would give a wrong or meaningless ShuffleChannel.
        {"first Reshape uses orders", [](ShuffleGraph& g) { g.R1().params.ReshapeParams.useOrders = 1; }, {}},
        {"first Reshape takes its shape at run time",
         [](ShuffleGraph& g) { g.R1().params.ReshapeParams.useDynamicShapeOrOrders = 1; },
         {}},
        {"second Reshape takes its shape at run time",
         [](ShuffleGraph& g) { g.model.operators[3].params.ReshapeParams.useDynamicShapeOrOrders = 1; },
         {}},
        {"group count inferred (-1)", [](ShuffleGraph& g) { g.R1().params.ReshapeParams.shapeOrOrders[1] = -1; }, {}},
        {"channels per group inferred (-1)",
         [](ShuffleGraph& g) { g.R1().params.ReshapeParams.shapeOrOrders[2] = -1; },
         {}},
        // [1, 116, 28, 28] -> [1, 2, 58, 14, 56] -> swap -> [1, 116, 14, 56]
        // moves pixels across rows: no channel shuffle.
        {"spatial sizes regrouped",
         [](ShuffleGraph& g) {
             // Channels stay 2 x 58, but the 28 x 28 spatial grid is regrouped as 14 x 56.
             g.R1().params.ReshapeParams.shapeOrOrders = {1, 2, 58, 14, 56};
             g.model.operators[3].params.ReshapeParams.shapeOrOrders = {1, 116, 14, 56};
         },
         {}},
    };
    // Every case must leave the pass returning true and the Describe string unchanged.
    for (const NoShuffleCase& c : cases) {
        SCOPED_TRACE(c.label);
        ShuffleGraph g;
        c.edit(g);
        // Link uses the case's outputs. {5, 6} makes y and side model outputs, so g gains a second
        // reader; {3, 5} exposes p as a model output.
        ASSERT_TRUE(g.Link(c.outputs));
        const std::string before = Describe(g.model);
        ASSERT_TRUE(MatchShuffleCh(g.model));
        EXPECT_EQ(Describe(g.model), before);
    }
}

// A Permute right after a model input has no Reshape before it: a valid
// model, not a broken one.
TEST(MatchShuffleCh, APermuteOfAModelInputIsSkipped) {
    // In this bare graph perm is operator 0 and reads the model input x directly, with no producer
    // before it.
    TestGraph g;
    const int x = g.Tensor("x", {1, 2, 58, 28, 28}), p = g.Tensor("p", {1, 58, 2, 28, 28});
    const int y = g.Tensor("y", {1, 116, 28, 28});
    g.Op(OperatorKindPermute, "perm", {x}, {p}).params.PermuteParams.orders = {0, 2, 1, 3, 4};
    g.Op(OperatorKindReshape, "r2", {p}, {y}).params.ReshapeParams.shapeOrOrders = {1, 116, 28, 28};
    ASSERT_TRUE(g.Link({x}, {y}));
    ASSERT_TRUE(MatchShuffleCh(g.model));
    // The Permute is expected to remain a Permute rather than become a ShuffleChannel.
    EXPECT_EQ(g.model.operators[0].kind, OperatorKindPermute);
}

TEST(MatchShuffleCh, AModelWithoutThePatternIsStillRelinked) {
    ShuffleGraph g;
    g.Perm().params.PermuteParams.orders = {0, 1, 2, 3, 4};
    ASSERT_TRUE(g.Link());
    // Clearing s's producer shows that the pass relinks even when it folds nothing: r2, operator
    // 3, must come back as the producer.
    g.model.readWriteOperands[g.s].producer = -1;
    ASSERT_TRUE(MatchShuffleCh(g.model));
    EXPECT_EQ(g.model.readWriteOperands[g.s].producer, 3);
    DnnModel empty;
    // An empty model makes the pass return false.
    EXPECT_FALSE(MatchShuffleCh(empty));
}

// ---------------------------------------------------------------------------

DnnOpDropoutParams Dropout(int scaleTrain) {
    // The ratio is fixed at 0.5 and the rest is zeroed; only scaleTrain differs between graphs.
    DnnOpDropoutParams d{};
    d.dropoutRatio = 0.5f;
    d.scaleTrain = scaleTrain;
    return d;
}

// x -> conv -> c -> Dropout drop -> d -> Activation relu -> y.
struct DropoutGraph : TestGraph {
    int x, c, d, y;
    // The default scaleTrain 1 makes drop removable; the tests below show that 0 keeps it.
    explicit DropoutGraph(int scaleTrain = 1) {
        x = Tensor("x");
        c = Tensor("c");
        d = Tensor("d");
        y = Tensor("y");
        Op(OperatorKindConv2D, "conv", {x}, {c});
        Op(OperatorKindDropout, "drop", {c}, {d}).params.DropoutParams = Dropout(scaleTrain);
        Op(OperatorKindActivation, "relu", {d}, {y});
    }
};

TEST(RemoveTrivialOperators, AnInferenceIdentityDropoutGoesAndItsConsumerReadsItsInput) {
    DropoutGraph g;
    ASSERT_TRUE(g.Link({g.x}, {g.y}));
    ASSERT_TRUE(RemoveTrivialOperators(g.model));
    // Removal rewires relu to read c, and d disappears from the tensor list.
    EXPECT_EQ(Describe(g.model), "Conv2D conv [0]->[1]; Activation relu [1]->[2]; | [0]->[2] | x c y");
    EXPECT_TRUE(LinksAreFresh(g.model));
}

TEST(RemoveTrivialOperators, ADropoutThatScalesOrHasAMaskOutputStays) {
    for (int variant = 0; variant < 2; ++variant) {
        DropoutGraph g(variant == 0 ? 0 : 1);
        // Variant 0 sets scaleTrain to 0. Variant 1 keeps scaleTrain 1 but gives drop a second
        // output, mask.
        if (variant == 1) g.model.operators[1].outputs.push_back(g.Tensor("mask"));
        ASSERT_TRUE(g.Link({g.x}, {g.y}));
        const std::string before = Describe(g.model);
        // The address of the operators' buffer is recorded to show later that the vector was not
        // rebuilt.
        const DnnOperator* list = g.model.operators.data();
        ASSERT_TRUE(RemoveTrivialOperators(g.model));
        EXPECT_EQ(Describe(g.model), before) << variant;
        EXPECT_EQ(g.model.operators.data(), list) << variant; // nothing relinked or rebuilt
    }
}

TEST(RemoveFakeQuantizeOperators, MiddleOnesGoConsecutiveOnesTooTheModelOutputOneStays) {
    TestGraph g;
    // q1 and q2 are read only by the next operator, while y is a model output.
    const int x = g.Tensor("x"), q1 = g.Tensor("q1"), q2 = g.Tensor("q2"), c = g.Tensor("c"), y = g.Tensor("y");
    const int scales = g.Weight("scales", {1}, {0.5f}), zeros = g.Weight("zeros", {1}, {0.0f});
    g.Op(OperatorKindFakeQuantize, "fq1", {x}, {q1}, {scales, zeros});
    g.Op(OperatorKindFakeQuantize, "fq2", {q1}, {q2}, {scales, zeros});
    g.Op(OperatorKindConv2D, "conv", {q2}, {c});
    g.Op(OperatorKindFakeQuantize, "fq_out", {c}, {y}, {scales, zeros});
    ASSERT_TRUE(g.Link({x}, {y}));
    ASSERT_TRUE(RemoveFakeQuantizeOperators(g.model));
    // fq1 and fq2 go as a chain, so conv reads x directly. fq_out stays because its output y is a
    // model output.
    EXPECT_EQ(Describe(g.model), "Conv2D conv [0]->[1]; FakeQuantize fq_out [1]->[2] w[0,1]; | [0]->[2] | x c y");
    EXPECT_EQ(g.model.readOnlyOperands.size(), 2u); // weights stay until orphans are removed
    EXPECT_TRUE(LinksAreFresh(g.model));
}

TEST(RemoveSelectedOperators, FailsWithoutPredicateOrOnABrokenIndex) {
    DropoutGraph g;
    ASSERT_TRUE(g.Link({g.x}, {g.y}));
    // A null predicate fails.
    EXPECT_FALSE(RemoveSelectedOperators(g.model, nullptr));
    // Output index 42 lies past the tensor list, so the trivial pass fails.
    g.model.operators[1].outputs = {42};
    EXPECT_FALSE(RemoveTrivialOperators(g.model));
    DnnModel empty;
    EXPECT_FALSE(RemoveTrivialOperators(empty));
}

// ---------------------------------------------------------------------------

TEST(RemoveOrphanROOperands, UnreferencedOperandsGoAndWeightIndicesFollow) {
    TestGraph g;
    const int x = g.Tensor("x"), y = g.Tensor("y"), z = g.Tensor("z");
    // Four weights of two values each. a names weights 1 and 3 and b names weight 3, which leaves
    // weights 0 and 2 unreferenced.
    for (const char* n : {"w0", "w1", "w2", "w3"}) g.Weight(n, {2}, {1.0f, 2.0f});
    g.Op(OperatorKindConv2D, "a", {x}, {y}, {1, 3});
    g.Op(OperatorKindConv2D, "b", {y}, {z}, {3});
    ASSERT_TRUE(g.Link({x}, {z}));
    const void* w3Data = g.model.readOnlyOperands[3].data.Data();
    ASSERT_TRUE(RemoveOrphanROOperands(g.model));
    ASSERT_EQ(g.model.readOnlyOperands.size(), 2u);
    EXPECT_EQ(g.model.readOnlyOperands[0].name, "w1");
    EXPECT_EQ(g.model.readOnlyOperands[1].name, "w3");
    EXPECT_EQ(g.model.readOnlyOperands[1].data.Data(), w3Data); // shared, not duplicated
    // After compaction the weight indices are remapped: 1 becomes 0 and 3 becomes 1, in both
    // operators' lists.
    EXPECT_EQ(g.model.operators[0].weights, (std::vector<int>{0, 1}));
    EXPECT_EQ(g.model.operators[1].weights, (std::vector<int>{1}));

    // All referenced now: nothing changes.
    const std::string before = Describe(g.model);
    ASSERT_TRUE(RemoveOrphanROOperands(g.model));
    EXPECT_EQ(Describe(g.model), before);
    EXPECT_EQ(g.model.readOnlyOperands.size(), 2u);
}

TEST(RemoveOrphanROOperands, NoOperatorDropsAllAndABadIndexChangesNothing) {
    TestGraph none;
    none.Weight("w0", {1}, {1.0f});
    none.Weight("w1", {1}, {1.0f});
    // With no operators, no weight is referenced, so both weights are removed.
    ASSERT_TRUE(RemoveOrphanROOperands(none.model));
    EXPECT_TRUE(none.model.readOnlyOperands.empty());

    TestGraph bad;
    const int x = bad.Tensor("x"), y = bad.Tensor("y");
    bad.Weight("w0", {1}, {1.0f});
    bad.Weight("w1", {1}, {1.0f});
    // Weight index -1 is out of range. The pass must fail and leave the weights and the operator's
    // list untouched.
    bad.Op(OperatorKindConv2D, "a", {x}, {y}, {1, -1});
    EXPECT_FALSE(RemoveOrphanROOperands(bad.model));
    EXPECT_EQ(bad.model.readOnlyOperands.size(), 2u);
    EXPECT_EQ(bad.model.operators[0].weights, (std::vector<int>{1, -1}));
}

} // namespace shuffle_and_removal_test
} // namespace test
} // namespace dnn
} // namespace kova
