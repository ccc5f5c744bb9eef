/*
 * Checks two graph passes: FuseActivation, which folds an Activation operator into the operator
 * that produces its input, and Binary2ElementWise, which turns same-shape Binary operators into
 * ElementWise ones. Each fusion test builds a small graph with TestGraph, links producers and
 * consumers, runs the pass on g.model and then compares the Describe text, the fused activation
 * parameters and LinksAreFresh. Table-driven tests run every case on a fresh graph under
 * SCOPED_TRACE, so a failure names its case. The Binary2ElementWise failure test never links its
 * graph, and the pass still rewrites the first operator.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "../DnnTestLog.h"
#include "DNN/GraphTrans/GtBinary2Eltwise.h"
#include "DNN/GraphTrans/GtFuseActivation.h"
#include "GtTestGraph.h"

namespace kova {
namespace dnn {
namespace test {
namespace fuse_activation_test {

// Unused constants stay zero; for Clip, a and b are the lower and upper bounds, as the case labels
// show (Act(Clip, -1, 6) is "Clip [-1, 6]").
DnnOpActivationParams Act(int kind, float a = 0.0f, float b = 0.0f) {
    DnnOpActivationParams act{};
    act.activationKind = kind;
    act.constA = a;
    act.constB = b;
    return act;
}

// x -> Conv2D conv1 -> t -> Activation relu1 -> y -> Pooling2D pool -> z.
struct ConvActGraph : TestGraph {
    // Read-write operand indices in creation order: x 0, t 1, y 2, z 3; the filter is read-only
    // operand 0.
    int x, t, y, z;
    // convName lets a test leave the producer unnamed.
    explicit ConvActGraph(DnnOpActivationParams act = Act(ActivationKindReLU), const char* convName = "conv1") {
        x = Tensor("x");
        t = Tensor("t");
        y = Tensor("y");
        z = Tensor("z");
        // 64 ones for an {8, 8, 1, 1} filter; as read-only operand 0 it appears as w[0] in the
        // expected text.
        const int filter = Weight("filter", {8, 8, 1, 1}, std::vector<float>(64, 1.0f));
        Op(OperatorKindConv2D, convName, {x}, {t}, {filter});
        // The reference from Op is used at once, since the next Op call may invalidate it.
        Op(OperatorKindActivation, "relu1", {t}, {y}).params.ActivationParams = act;
        Op(OperatorKindPooling2D, "pool", {y}, {z});
    }
    // Only x and z are model inputs and outputs, so t and y are internal and the pass may remove
    // one.
    bool Link() { return TestGraph::Link({x}, {z}); }
};

TEST(FuseActivation, ConvAndReluBecomeOneOperatorAndTheTensorBetweenThemGoes) {
    ConvActGraph g;
    ASSERT_TRUE(g.Link());
    ASSERT_TRUE(FuseActivation(g.model));
    // t (index 1) is gone, so y becomes [1] and z [2]; the fused name joins the two operator names
    // with "_(+)_".
    EXPECT_EQ(Describe(g.model), "Conv2D conv1_(+)_relu1 [0]->[1] w[0]; Pooling2D pool [1]->[2]; | [0]->[2] | x y z");
    EXPECT_EQ(g.model.operators[0].params.Conv2DParams.activation.activationKind, ActivationKindReLU);
    EXPECT_TRUE(LinksAreFresh(g.model));
}

TEST(FuseActivation, AnUnnamedProducerStaysUnnamed) {
    ConvActGraph g(Act(ActivationKindReLU), "");
    ASSERT_TRUE(g.Link());
    ASSERT_TRUE(FuseActivation(g.model));
    EXPECT_EQ(g.model.operators.size(), 2u);
    EXPECT_EQ(g.model.operators[0].name, "");
}

// Which activations an s8 kernel may apply (or an fp32 one): the clip range
// must contain zero on s8 data.
struct DataKindCase {
    // Shown by SCOPED_TRACE.
    const char* label;
    // Storage kind written into the Activation operator's layout, not the producer's.
    int dataKind;
    DnnOpActivationParams act;
    bool fuses;
};

// The table draws the line: on s8, ReLU, None and any Clip range that includes zero (even [0, 0])
// fuse, while Clip ranges that exclude zero and Sigmoid do not; on fp32, both Sigmoid and Clip [1,
// 6] fuse.
TEST(FuseActivation, OnS8DataOnlyActivationsThatKeepZeroFuse) {
    const DataKindCase cases[] = {
        {"s8 ReLU", StorageDataKindInt8, Act(ActivationKindReLU), true},
        {"s8 None", StorageDataKindInt8, Act(ActivationKindNone), true},
        {"s8 Clip [-1, 6]", StorageDataKindInt8, Act(ActivationKindClip, -1.0f, 6.0f), true},
        {"s8 Clip [0, 0]", StorageDataKindInt8, Act(ActivationKindClip, 0.0f, 0.0f), true},
        {"s8 Clip [1, 6]", StorageDataKindInt8, Act(ActivationKindClip, 1.0f, 6.0f), false},
        {"s8 Clip [-6, -1]", StorageDataKindInt8, Act(ActivationKindClip, -6.0f, -1.0f), false},
        {"s8 Sigmoid", StorageDataKindInt8, Act(ActivationKindSigmoid), false},
        {"fp32 Sigmoid", StorageDataKindFloat32, Act(ActivationKindSigmoid), true},
        {"fp32 Clip [1, 6]", StorageDataKindFloat32, Act(ActivationKindClip, 1.0f, 6.0f), true},
    };
    for (const DataKindCase& c : cases) {
        SCOPED_TRACE(c.label);
        ConvActGraph g(c.act);
        g.model.operators[1].physcLayout.dataKind = c.dataKind;
        ASSERT_TRUE(g.Link());
        ASSERT_TRUE(FuseActivation(g.model));
        // Two operators (the fused conv and the pool) if the pair fused, otherwise all three.
        EXPECT_EQ(g.model.operators.size(), c.fuses ? 2u : 3u);
        if (c.fuses) {
            // The activation's kind and both constants must arrive unchanged in the conv's params.
            const DnnOpActivationParams& fused = g.model.operators[0].params.Conv2DParams.activation;
            EXPECT_EQ(fused.activationKind, c.act.activationKind);
            EXPECT_EQ(fused.constA, c.act.constA);
            EXPECT_EQ(fused.constB, c.act.constB);
        }
    }
}

// Graphs where the activation must stay a separate operator: the model and
// its numbering come out unchanged.
struct NoFusionCase {
    // Applied to a fresh graph before linking.
    const char* label;
    std::function<void(ConvActGraph&)> edit;
    // Model outputs passed to the base Link: {3, 4} makes z and the extra side output model
    // outputs, and {1, 3} makes t one.
    std::vector<int> outputs;
};

TEST(FuseActivation, NothingToFuseKeepsTheOperatorListAndNumbering) {
    const NoFusionCase cases[] = {
        {"producer output also feeds another operator",
         [](ConvActGraph& g) { g.Op(OperatorKindPooling2D, "side", {g.t}, {g.Tensor("side_out")}); },
         {3, 4}},
        {"producer output is a model output", [](ConvActGraph&) {}, {1, 3}},
        {"activation input NHWC after NCHW producer output",
         [](ConvActGraph& g) {
             // Layout kinds differ while the storage kind matches.
             g.model.operators[0].outLayouts = {DnnPhyscLayout(TensorLayoutKindNCHW, 0, StorageDataKindFloat32)};
             g.model.operators[1].inLayouts = {DnnPhyscLayout(TensorLayoutKindNHWC, 0, StorageDataKindFloat32)};
         },
         {3}},
        {"activation input fp16 after fp32 producer output",
         [](ConvActGraph& g) {
             // Same layout kind but different storage kinds.
             g.model.operators[0].outLayouts = {DnnPhyscLayout(TensorLayoutKindNCHW, 0, StorageDataKindFloat32)};
             g.model.operators[1].inLayouts = {DnnPhyscLayout(TensorLayoutKindNCHW, 0, StorageDataKindFloat16)};
         },
         {3}},
        {"producer cannot carry an activation",
         [](ConvActGraph& g) { g.model.operators[0].kind = OperatorKindBatchNorm; },
         {3}},
        // A second fusion would replace the producer's ReLU by the Clip.
        {"producer already carries an activation",
         [](ConvActGraph& g) {
             g.model.operators[0].params.Conv2DParams.activation = Act(ActivationKindReLU);
             g.model.operators[1].params.ActivationParams = Act(ActivationKindClip, -1.0f, 6.0f);
         },
         {3}},
    };
    for (const NoFusionCase& c : cases) {
        SCOPED_TRACE(c.label);
        ConvActGraph g;
        c.edit(g);
        // Calls the base Link because ConvActGraph::Link fixes the outputs to {z}.
        ASSERT_TRUE(g.TestGraph::Link({g.x}, c.outputs));
        const DnnModel before = g.model;
        // An unchanged buffer address shows the operator list was kept in place rather than
        // rebuilt.
        const DnnOperator* list = g.model.operators.data();
        ASSERT_TRUE(FuseActivation(g.model));
        EXPECT_EQ(Describe(g.model), Describe(before));
        EXPECT_EQ(g.model.operators.data(), list);
        EXPECT_EQ(g.model.operators[0].params.Conv2DParams.activation.activationKind,
                  before.operators[0].params.Conv2DParams.activation.activationKind);
    }
}

// Only the producer has an output layout; with no activation inLayouts to compare, even NHWC fp16
// fuses.
TEST(FuseActivation, AnActivationWithoutInputLayoutFusesWithAnyProducerLayout) {
    ConvActGraph g;
    g.model.operators[0].outLayouts = {DnnPhyscLayout(TensorLayoutKindNHWC, 1, StorageDataKindFloat16)};
    ASSERT_TRUE(g.Link());
    ASSERT_TRUE(FuseActivation(g.model));
    EXPECT_EQ(g.model.operators.size(), 2u);
}

TEST(FuseActivation, ThePReLUSlopeBecomesTheLastWeight) {
    ConvActGraph g(Act(ActivationKindPReLU));
    // One 0.25 slope per channel of the default 8-channel shape; it becomes read-only operand 1,
    // after the filter.
    const int slope = g.Weight("slope", {8}, std::vector<float>(8, 0.25f));
    g.model.operators[1].weights = {slope};
    ASSERT_TRUE(g.Link());
    ASSERT_TRUE(FuseActivation(g.model));
    // The conv's own filter 0 comes first, and the slope is appended after it.
    EXPECT_EQ(g.model.operators[0].weights, (std::vector<int>{0, slope}));
    EXPECT_TRUE(LinksAreFresh(g.model));
}

TEST(FuseActivation, OnlyTheFirstOfTwoActivationsIsAbsorbed) {
    TestGraph g;
    const int x = g.Tensor("x"), t = g.Tensor("t"), u = g.Tensor("u"), y = g.Tensor("y");
    g.Op(OperatorKindConv2D, "conv", {x}, {t});
    g.Op(OperatorKindActivation, "a1", {t}, {u}).params.ActivationParams = Act(ActivationKindReLU);
    g.Op(OperatorKindActivation, "a2", {u}, {y}).params.ActivationParams = Act(ActivationKindSigmoid);
    ASSERT_TRUE(g.Link({x}, {y}));
    ASSERT_TRUE(FuseActivation(g.model));
    // a1 is absorbed and t dropped, so u and y renumber to 1 and 2; a2 then follows a conv that
    // already carries an activation.
    EXPECT_EQ(Describe(g.model), "Conv2D conv_(+)_a1 [0]->[1]; Activation a2 [1]->[2]; | [0]->[2] | x u y");
}

// An Activation listed before its producer was already copied when the
// producer would absorb it: fusing would leave that copy reading a removed
// tensor and fail a valid model.
TEST(FuseActivation, AnActivationListedBeforeItsProducerIsNotFused) {
    TestGraph g;
    const int x = g.Tensor("x"), t = g.Tensor("t"), y = g.Tensor("y");
    // Index 0 is the consumer; the Conv2D that produces t comes next, at index 1.
    g.Op(OperatorKindActivation, "relu", {t}, {y}).params.ActivationParams = Act(ActivationKindReLU);
    g.Op(OperatorKindConv2D, "conv", {x}, {t});
    ASSERT_TRUE(g.Link({x}, {y}));
    const std::string before = Describe(g.model);
    ASSERT_TRUE(FuseActivation(g.model));
    EXPECT_EQ(Describe(g.model), before);
}

TEST(FuseActivation, ABrokenLinkFailsWithTheOperatorIndexAndLeavesTheModel) {
    ConvActGraph g;
    ASSERT_TRUE(g.Link());
    // After linking, t claims the pool as its producer; the pool does not write t, so the conv
    // (operator 0) is reported.
    g.model.readWriteOperands[g.t].producer = 2;
    const std::string before = Describe(g.model);
    // Collects what the pass logs so the error text can be compared.
    LogCapture log;
    EXPECT_FALSE(FuseActivation(g.model));
    EXPECT_EQ(log.SingleError(), "Model link error for operator: 0");
    EXPECT_EQ(Describe(g.model), before);

    // A model with no operators or operands also returns false.
    DnnModel empty;
    EXPECT_FALSE(FuseActivation(empty));
}

// ---------------------------------------------------------------------------

struct BinaryCase {
    const char* label;
    int binaryKind;
    // Shape of the second input; the first input and the output are always {1, 3, 4, 4}.
    std::vector<int> shapeB;
    int dataKind;
    // 0 for the static cases; the "dynamic" case uses 1, which keeps the Binary.
    int shapeCalcMode;
    int expectedKind;            // operator kind afterwards
    int expectedElementWiseKind; // when ElementWise
};

// Per the table, same-shape Add, Mul and Max become Sum, Prod and Max on fp32, fp16, s8 and
// any-float data; broadcasting, a different rank, Sub, s32 data and shape mode 1 keep the Binary
// operator.
TEST(Binary2ElementWise, SameShapeAddMulMaxBecomeElementWise) {
    const BinaryCase cases[] = {
        {"Add fp32",
         BinaryKindAdd,
         {1, 3, 4, 4},
         StorageDataKindFloat32,
         0,
         OperatorKindElementWise,
         ElementWiseKindSum},
        {"Mul fp16",
         BinaryKindMul,
         {1, 3, 4, 4},
         StorageDataKindFloat16,
         0,
         OperatorKindElementWise,
         ElementWiseKindProd},
        {"Max s8", BinaryKindMax, {1, 3, 4, 4}, StorageDataKindInt8, 0, OperatorKindElementWise, ElementWiseKindMax},
        {"Add fp*",
         BinaryKindAdd,
         {1, 3, 4, 4},
         StorageDataKindAnyFloat,
         0,
         OperatorKindElementWise,
         ElementWiseKindSum},
        {"Add broadcast", BinaryKindAdd, {1, 3, 1, 1}, StorageDataKindFloat32, 0, OperatorKindBinary, 0},
        {"Add other rank", BinaryKindAdd, {3, 4, 4}, StorageDataKindFloat32, 0, OperatorKindBinary, 0},
        {"Sub", BinaryKindSub, {1, 3, 4, 4}, StorageDataKindFloat32, 0, OperatorKindBinary, 0},
        {"Add s32", BinaryKindAdd, {1, 3, 4, 4}, StorageDataKindInt32, 0, OperatorKindBinary, 0},
        {"Add dynamic", BinaryKindAdd, {1, 3, 4, 4}, StorageDataKindFloat32, 1, OperatorKindBinary, 0},
    };
    for (const BinaryCase& c : cases) {
        SCOPED_TRACE(c.label);
        TestGraph g;
        const int a = g.Tensor("a", {1, 3, 4, 4}), b = g.Tensor("b", c.shapeB), y = g.Tensor("y", {1, 3, 4, 4});
        DnnOperator& op = g.Op(OperatorKindBinary, "add", {a, b}, {y});
        op.params.BinaryParams.binaryKind = c.binaryKind;
        op.physcLayout.dataKind = c.dataKind;
        op.shapeCalcMode = c.shapeCalcMode;
        ASSERT_TRUE(g.Link({a, b}, {y}));
        const std::string before = Describe(g.model);
        ASSERT_TRUE(Binary2ElementWise(g.model));
        const DnnOperator& after = g.model.operators[0];
        EXPECT_EQ(after.kind, c.expectedKind);
        // Everything but the kind stays: name, operands, numbering.
        const std::string now = Describe(g.model);
        // Describe starts with the kind name and then a space, so comparing from the first space
        // on skips only the kind.
        EXPECT_EQ(now.substr(now.find(' ')), before.substr(before.find(' ')));
        if (after.kind == OperatorKindElementWise) {
            EXPECT_EQ(after.params.ElementWiseParams.elementWiseKind, c.expectedElementWiseKind);
            // A rewritten operator has no coefficients and no fused activation, and keeps its
            // storage kind.
            EXPECT_EQ(after.params.ElementWiseParams.coeffs.Size(), 0);
            EXPECT_EQ(after.params.ElementWiseParams.activation.activationKind, ActivationKindNone);
            EXPECT_EQ(after.physcLayout.dataKind, c.dataKind);
        } else {
            EXPECT_EQ(after.params.BinaryParams.binaryKind, c.binaryKind);
        }
    }
}

// Without linking, operand 99 is outside the four read-write operands; the rewrite of "first" is
// not undone when "broken" fails.
TEST(Binary2ElementWise, AnInvalidInputFailsAfterEarlierRewritesStay) {
    TestGraph g;
    const int a = g.Tensor("a"), b = g.Tensor("b"), y = g.Tensor("y"), z = g.Tensor("z");
    g.Op(OperatorKindBinary, "first", {a, b}, {y});
    g.Op(OperatorKindBinary, "broken", {y, 99}, {z});
    EXPECT_FALSE(Binary2ElementWise(g.model));
    EXPECT_EQ(g.model.operators[0].kind, OperatorKindElementWise);
    EXPECT_EQ(g.model.operators[1].kind, OperatorKindBinary);

    DnnModel empty;
    EXPECT_FALSE(Binary2ElementWise(empty));
}

} // namespace fuse_activation_test
} // namespace test
} // namespace dnn
} // namespace kova
