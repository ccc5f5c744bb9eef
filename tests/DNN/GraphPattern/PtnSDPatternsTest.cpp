/*
 * Tests six graph rewrites on small hand-built models: removing a division by ones, fusing a
 * per-channel multiply-add into a BatchNorm, turning a MatMul plus bias into a FullyConnected or a
 * 1x1 convolution, replacing an exported group normalisation with means and variances, and
 * replacing a gated GELU with a Split. Each GraphBuilder subclass adds its inputs, tensors,
 * constants and operators in its constructor and keeps the indices the tests need in fields. A
 * test links the model, runs the pattern and checks the operators it leaves. The main test of each
 * pattern also compares model outputs before and after the rewrite on one random input, within a
 * stated tolerance. Negative cases change one detail of a fresh graph and expect the model left as
 * it was, with the run either succeeding or failing.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DNN/GraphPattern/Common/PtnFuseFullCon.h"
#include "DNN/GraphPattern/Common/PtnRemoveDiv.h"
#include "DNN/GraphPattern/Coreml/PtnFuseLinear2BN.h"
#include "DNN/GraphPattern/Coreml/PtnFuseSplit.h"
#include "DNN/GraphPattern/Coreml/PtnGroupNorm.h"
#include "DNN/GraphPattern/Coreml/PtnMatmul2Conv.h"
#include "PtnTestGraph.h"
#include "Support/KvTestGraph.h"
#include "Support/KvTestRewrite.h"
#include "Support/KvTestTensors.h"
#include "Support/KvTestTolerance.h"

namespace kova {
namespace dnn {
namespace ptn_sd_patterns_test {

using kova::test::DescribeGraph;
using kova::test::GraphBuilder;

using ptn_test::CountKind;
using ptn_test::CountOf;
using ptn_test::ExpectEachLeftAsItWas;
using ptn_test::LeftAsItWas;
using ptn_test::OpNamed;
using ptn_test::RandomFloats;
using ptn_test::RandomTensor;
using ptn_test::RunPattern;
using ptn_test::SameValues;
using ptn_test::SetIntegerConstant;
using ptn_test::ShapeOf;
using ptn_test::SpoiltCase;

// ---------------------------------------------------------------------------
// Division by ones: x -> Abs -> t -> Div(t, divisor) -> y.
struct DivGraph : GraphBuilder {
    // x, t and y are tensor indices. divisor is a read-only operand index, which the spoil cases
    // use to index readOnlyOperands; Constant overwrites the -1.
    int x, t, y, divisor = -1;
    explicit DivGraph(const std::vector<int>& divisorShape, float value) {
        x = Input("x", {1, 3, 2, 2});
        t = Tensor("t");
        y = Tensor("y");
        // CountOf gives the element count of the shape, so {3, 1, 1} makes three copies of value.
        // The divisor is a weight of the Div, not one of its inputs.
        divisor = Constant("ones", divisorShape, std::vector<float>(CountOf(divisorShape), value));
        Op(OperatorKindUnary, "abs", {x}, {t}, {}, TensorLayoutKindNoLayout).params.UnaryParams.unaryKind =
            UnaryKindAbs;
        // The Div has t as its only input and reaches the divisor through its weights list.
        Op(OperatorKindBinary, "div", {t}, {y}, {divisor}, TensorLayoutKindNoLayout).params.BinaryParams.binaryKind =
            BinaryKindDiv;
        Output(y);
    }
};

TEST(PtnRemoveDivTest, DivisionByOnesIsRemoved) {
    // Both divisor shapes broadcast against t's [1, 3, 2, 2] without changing it: [1] reaches
    // every element, and [3, 1, 1] gives one value per channel.
    for (const std::vector<int>& shape : {std::vector<int>{1}, std::vector<int>{3, 1, 1}}) {
        SCOPED_TRACE(testing::PrintToString(shape));
        DivGraph g(shape, 1.0f);
        ASSERT_TRUE(g.Link());
        std::vector<CPUTensor> before, after;
        // Tensors are numbered in creation order, x = 0, t = 1, y = 2. The expected description
        // therefore shows abs writing y directly from x. t stays in the tensor list, but nothing
        // writes it.
        ASSERT_TRUE(kova::test::RunAroundRewrite(g.Model(), {RandomTensor({1, 3, 2, 2}, 1)}, RunPattern<PtnRemoveDiv>,
                                                 before, after));
        // The producer writes the quotient's tensor itself.
        EXPECT_EQ(DescribeGraph(g.Model()), "Unary abs [0]->[2]; | [0]->[2] | x t y");
        // An exact tolerance holds because x / 1.0f is x for every finite float.
        EXPECT_TRUE(SameValues(after[0], before[0], kova::test::Tolerance::Exact()));
    }
}

// Each case leaves the graph as it was, and the run succeeds.
TEST(PtnRemoveDivTest, KeptDivisions) {
    const std::vector<SpoiltCase<DivGraph>> cases = {
        {"divisor 1.0000001",
         [](DivGraph& g) {
             // Shape [1] holds one float, so writing the first element changes the whole divisor
             // to a value just above one.
             float& v = *static_cast<float*>(g.Model().readOnlyOperands[static_cast<size_t>(g.divisor)].data.Data());
             v = 1.0000001f;
         }},
        {"read-write divisor",
         [](DivGraph& g) {
             // operators[1] is the Div, the second Op added. With x as a second input and the
             // weight removed, the divisor becomes a runtime tensor rather than a constant.
             DnnOperator& div = g.Model().operators[1];
             div.inputs.push_back(g.x);
             div.weights.clear();
         }},
        {"fp16 divisor",
         [](DivGraph& g) {
             // Only the declared data kind changes; the stored data is left as it was.
             g.Model().readOnlyOperands[static_cast<size_t>(g.divisor)].tensorParams.dataKind = StorageDataKindFloat16;
         }},
        // The producer's tensor is read elsewhere too: the readers would be
        // left with a tensor that nobody writes.
        {"dividend read by another operator",
         [](DivGraph& g) {
             // neg also reads t, so t has two readers.
             const int z = g.Tensor("z");
             g.Op(OperatorKindUnary, "neg", {g.t}, {z}, {}, TensorLayoutKindNoLayout).params.UnaryParams.unaryKind =
                 UnaryKindNeg;
             g.Output(z);
         }},
        {"dividend is a model output", [](DivGraph& g) { g.Output(g.t); }},
        // Ones that broadcast the quotient to another shape.
        {"divisor with more axes",
         [](DivGraph& g) {
             // Five axes against t's four: the quotient would become [1, 1, 3, 2, 2].
             g.Model().readOnlyOperands[static_cast<size_t>(g.divisor)].tensorParams.logicShape = {1, 1, 1, 1, 1};
         }},
        {"divisor with larger sizes",
         [](DivGraph& g) {
             // Two ones under [2, 1, 1, 1] would broadcast t's batch of 1 to 2, making y [2, 3, 2,
             // 2]. The storage is replaced so that its size fits two floats.
             DnnReadOnlyOperand& d = g.Model().readOnlyOperands[static_cast<size_t>(g.divisor)];
             d.tensorParams.logicShape = {2, 1, 1, 1};
             d.data = CPUStorage();
             ASSERT_TRUE(d.data.Create(2 * sizeof(float), 64));
             static_cast<float*>(d.data.Data())[0] = static_cast<float*>(d.data.Data())[1] = 1.0f;
         }},
        // Nothing writes a model input that could take over the quotient.
        {"dividend is a model input", [](DivGraph& g) { g.Model().operators[1].inputs = {g.x}; }},
    };
    // Each case starts from a fresh graph with a [1] divisor of 1.0f, so exactly one detail
    // differs from the removed case above.
    for (const SpoiltCase<DivGraph>& c : cases) {
        SCOPED_TRACE(c.name);
        DivGraph g({1}, 1.0f);
        c.spoil(g);
        ASSERT_TRUE(g.Link());
        // Shapes are computed after Link and before the pattern, so the pattern sees shapes
        // derived from the altered constants.
        ASSERT_TRUE(kova::test::ComputeShapes(g.Model()));
        EXPECT_TRUE(LeftAsItWas<PtnRemoveDiv>(g.Model()));
    }
}

// ---------------------------------------------------------------------------
// Per-channel multiply-add: x [1, C, H, W] -> Mul(scale) -> m -> Add(shift) -> y.
struct AffineGraph : GraphBuilder {
    // x, m and y are tensor indices; scale and shift are read-only operand indices, later compared
    // with the BatchNorm's weights.
    int x, m, y, scale, shift;
    AffineGraph(const std::vector<int>& scaleShape, const std::vector<int>& shiftShape) {
        x = Input("x", {1, 3, 2, 4});
        m = Tensor("m");
        y = Tensor("y");
        // Each constant gets CountOf(shape) random floats, with a different second argument for
        // each.
        scale = Constant("scale", scaleShape, RandomFloats(CountOf(scaleShape), 11));
        shift = Constant("shift", shiftShape, RandomFloats(CountOf(shiftShape), 12));
        // Mul takes x and the scale weight, and Add takes the product m and the shift weight. So y
        // = x * scale + shift, broadcast per channel when the constants are [1, 3, 1, 1] or [3, 1,
        // 1].
        Op(OperatorKindBinary, "mul", {x}, {m}, {scale}, TensorLayoutKindNoLayout).params.BinaryParams.binaryKind =
            BinaryKindMul;
        Op(OperatorKindBinary, "add", {m}, {y}, {shift}, TensorLayoutKindNoLayout).params.BinaryParams.binaryKind =
            BinaryKindAdd;
        Output(y);
    }
};

TEST(PtnFuseLinear2BNTest, PerChannelMulAddBecomesOneBatchNorm) {
    // Both shapes put their 3 values on x's channel axis 1. [1, 3, 1, 1] lines up directly, and
    // [3, 1, 1], aligned from the right against [1, 3, 2, 4], lands on the same axis.
    for (const std::vector<int>& shape : {std::vector<int>{1, 3, 1, 1}, std::vector<int>{3, 1, 1}}) {
        SCOPED_TRACE(testing::PrintToString(shape));
        AffineGraph g(shape, shape);
        ASSERT_TRUE(g.Link());
        std::vector<CPUTensor> before, after;
        ASSERT_TRUE(kova::test::RunAroundRewrite(g.Model(), {RandomTensor({1, 3, 2, 4}, 2)},
                                                 RunPattern<PtnFuseLinear2BN>, before, after));
        // The two operators collapse into one BatchNorm that reads x and writes y directly, on
        // axis 1 with global statistics.
        ASSERT_EQ(g.Model().operators.size(), 1u);
        const DnnOperator& bn = g.Model().operators[0];
        EXPECT_EQ(bn.kind, OperatorKindBatchNorm);
        EXPECT_EQ(bn.inputs, (std::vector<int>{g.x}));
        EXPECT_EQ(bn.outputs, (std::vector<int>{g.y}));
        EXPECT_EQ(bn.params.BatchNormParams.axis, 1);
        EXPECT_EQ(bn.params.BatchNormParams.useGlobalStats, 1);
        EXPECT_EQ(bn.params.BatchNormParams.eps, 1.0013580322265625e-05f);
        // There are four weights: the original scale and shift in that order, then two more
        // constants. All four are checked to have shape [3], so scale and shift lose their
        // broadcast axes.
        ASSERT_EQ(bn.weights.size(), 4u);
        EXPECT_EQ(bn.weights[0], g.scale);
        EXPECT_EQ(bn.weights[1], g.shift);
        // fills is indexed by weight position. Positions 0 and 1 hold random values and are
        // skipped by the k >= 2 check; positions 2 and 3 must be three zeros and three ones.
        const std::vector<float> fills[4] = {{}, {}, {0, 0, 0}, {1, 1, 1}};
        for (size_t k = 0; k < 4; ++k) {
            const DnnReadOnlyOperand& w = g.Model().readOnlyOperands[static_cast<size_t>(bn.weights[k])];
            EXPECT_EQ(ShapeOf(w.tensorParams), (std::vector<int>{3})) << k;
            if (k >= 2) {
                EXPECT_EQ(kova::test::FloatValuesOf(w), fills[k]);
            }
        }
        // Deliberately not the multiply-add: the variance of 1 plus the
        // epsilon scales the product by 1 / sqrt(1 + 1e-5), an error of
        // 5e-6 |scale x| <= 2e-5 for these values, absolute since the shift
        // may cancel the product.
        EXPECT_TRUE(SameValues(after[0], before[0], kova::test::Tolerance::Relative(kova::test::kFp32Rel, 3e-5)));
    }
}

TEST(PtnFuseLinear2BNTest, UnmatchedConstants) {
    struct Case {
        const char* name;
        std::vector<int> scaleShape, shiftShape;
        // shareScale adds a second Mul that reads the same scale constant and writes its own model
        // output.
        bool shareScale;
    };
    // In the first two cases, [3, 2, 1] and [1, 3, 2, 1] vary along H as well, so one value per
    // channel cannot represent them.
    const Case cases[] = {
        {"[C, H, 1]", {3, 2, 1}, {3, 2, 1}, false},
        {"[1, C, H, 1]", {1, 3, 2, 1}, {1, 3, 2, 1}, false},
        // The BatchNorm's scale and bias have one count.
        {"one scale for all channels", {1, 1, 1}, {3, 1, 1}, false},
        // Flattening a constant another operator reads would change that
        // operator's broadcast.
        {"scale read by another operator", {3, 1, 1}, {3, 1, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AffineGraph g(c.scaleShape, c.shiftShape);
        if (c.shareScale) {
            const int z = g.Tensor("z");
            g.Op(OperatorKindBinary, "mul2", {g.x}, {z}, {g.scale}, TensorLayoutKindNoLayout)
                .params.BinaryParams.binaryKind = BinaryKindMul;
            g.Output(z);
        }
        ASSERT_TRUE(g.Link());
        // The run itself succeeds. No BatchNorm appears, and the scale keeps its original shape,
        // so no constant was flattened.
        ASSERT_TRUE(RunPattern<PtnFuseLinear2BN>(g.Model()));
        EXPECT_EQ(CountKind(g.Model(), OperatorKindBatchNorm), 0);
        EXPECT_EQ(ShapeOf(g.Model().readOnlyOperands[static_cast<size_t>(g.scale)].tensorParams), c.scaleShape);
    }
}

// ---------------------------------------------------------------------------
// x [1, T, K] -> MatMul(W [K, N]) -> p; Const(bias [N]) -> b; Add -> y.
struct LinearGraph : GraphBuilder {
    // T = 5 rows of K = 4 features go through a [4, 3] weight. This gives p of shape [1, 5, 3], to
    // which a bias of N = 3 values is added along the last axis.
    static constexpr int T = 5, K = 4, N = 3;
    int x, p, b, y, w, bias;
    explicit LinearGraph(bool biasFirst) {
        x = Input("x", {1, T, K});
        p = Tensor("p");
        b = Tensor("b");
        y = Tensor("y");
        w = Constant("w", {K, N}, RandomFloats(K * N, 21));
        bias = Constant("bias", {N}, RandomFloats(N, 22));
        // Only x is an operator input and w is a weight, and the flags are set to match: A
        // dynamic, B not.
        DnnOperator& mm = Op(OperatorKindMatMul, "mm", {x}, {p}, {w}, TensorLayoutKindNoLayout);
        mm.params.MatMulParams.dynamicA = 1;
        mm.params.MatMulParams.dynamicB = 0;
        // The bias reaches the Add through a Const operator that writes tensor b from the
        // read-only bias. The Add therefore has two runtime inputs and no weights.
        Op(OperatorKindConst, "const", {}, {b}, {bias}, TensorLayoutKindNoLayout).params.ConstParams.dstDataKind =
            StorageDataKindFloat32;
        // biasFirst puts b before or after the product p in the Add's inputs.
        Op(OperatorKindBinary, "add", biasFirst ? std::vector<int>{b, p} : std::vector<int>{p, b}, {y}, {},
           TensorLayoutKindNoLayout)
            .params.BinaryParams.binaryKind = BinaryKindAdd;
        Output(y);
    }
};

// Biases that come from no constant, on either side of the Add: the
// rewrites that take the bias as a read-only operand fail the run.
const std::vector<SpoiltCase<LinearGraph>> kBiasesWithoutConstant = {
    {"bias from a model input",
     [](LinearGraph& g) {
         const int input = g.Input("bias_in", {LinearGraph::N});
         std::vector<int>& addInputs = g.Model().operators[2].inputs;
         // operators[2] is the Add. The slot holding b is looked up because biasFirst decides
         // which index it is.
         addInputs[addInputs[0] == g.b ? 0 : 1] = input;
     }},
    {"bias from an operator without read-only operands",
     [](LinearGraph& g) {
         const int input = g.Input("bias_in", {LinearGraph::N});
         // operators[1] is the Const. Turned into an Abs of a model input, it still writes b but
         // has no read-only operand to take the bias from.
         g.Model().operators[1].kind = OperatorKindUnary;
         g.Model().operators[1].inputs = {input};
         g.Model().operators[1].weights.clear();
         g.Model().operators[1].params.UnaryParams.unaryKind = UnaryKindAbs;
     }},
};

// The bias is the Add input that is not the product, whichever side it is on.
TEST(PtnFuseFullConTest, MatmulAndBiasBecomeOneFullyConnected) {
    for (const bool biasFirst : {true, false}) {
        SCOPED_TRACE(biasFirst ? "bias first" : "bias second");
        LinearGraph g(biasFirst);
        ASSERT_TRUE(g.Link());
        std::vector<CPUTensor> before, after;
        ASSERT_TRUE(kova::test::RunAroundRewrite(g.Model(), {RandomTensor({1, LinearGraph::T, LinearGraph::K}, 3)},
                                                 RunPattern<PtnFuseFullCon>, before, after));
        // MatMul and Add are both gone and one FullyConnected remains; the Const is not counted.
        EXPECT_EQ(CountKind(g.Model(), OperatorKindFullyConnected), 1);
        EXPECT_EQ(CountKind(g.Model(), OperatorKindMatMul), 0);
        EXPECT_EQ(CountKind(g.Model(), OperatorKindBinary), 0);
        const DnnOperator& fc = g.Model().operators[0];
        ASSERT_EQ(fc.kind, OperatorKindFullyConnected);
        EXPECT_EQ(fc.inputs, (std::vector<int>{g.x}));
        EXPECT_EQ(fc.outputs, (std::vector<int>{g.y}));
        // The FullyConnected takes w and bias as its weights, the same operand indices the graph
        // created.
        EXPECT_EQ(fc.weights, (std::vector<int>{g.w, g.bias}));
        const DnnOpFullyConnectedParams& p = fc.params.FullyConnectedParams;
        // numInputs is K = 4 and numOutputs is N = 3, applied along axis 2, which is x's last
        // axis.
        EXPECT_EQ(p.numInputs, LinearGraph::K);
        EXPECT_EQ(p.numOutputs, LinearGraph::N);
        EXPECT_EQ(p.axis, 2);
        EXPECT_EQ(p.hasBias, 1);
        EXPECT_EQ(p.activation.activationKind, ActivationKindNone);
        // The float32 tolerance is scaled by 4, matching the K = 4 products summed for each
        // output.
        EXPECT_TRUE(SameValues(after[0], before[0], kova::test::ToleranceFor(StorageDataKindFloat32).Scaled(4)));
    }
}

// A bias the rewrite cannot take from a constant fails the run and leaves
// the model as it was.
TEST(PtnFuseFullConTest, BiasWithoutConstantFailsTheRun) {
    // The shared list is copied so that the case added here does not reach the convolution test,
    // which uses the same list.
    std::vector<SpoiltCase<LinearGraph>> cases = kBiasesWithoutConstant;
    // The weight of another product is no bias.
    cases.push_back({"bias of another size", [](LinearGraph& g) {
                         // The bias shape becomes [1] instead of [N] = [3]; only its declared
                         // shape changes.
                         g.Model().readOnlyOperands[static_cast<size_t>(g.bias)].tensorParams.logicShape = {1};
                     }});
    // false matches the comment above that the run fails. The final true is in the position of
    // LinearGraph's one constructor parameter, biasFirst.
    ExpectEachLeftAsItWas<PtnFuseFullCon>(cases, false, true);
}

// ---------------------------------------------------------------------------
// Exported group normalisation: x [N, C, H, W] -> Reshape [N, G, -1] ->
// InstanceNorm(ones, zeros) -> Reshape(Shape(x)) -> y.
struct GroupNormGraph : GraphBuilder {
    // r is the grouped tensor, n its normalisation, s the int64 shape of x, and y the result
    // restored to x's shape.
    int x, r, n, s, y, ones, zeros;
    GroupNormGraph(const std::vector<int>& shape, int groups) {
        x = Input("x", shape);
        r = Tensor("r");
        n = Tensor("n");
        s = Tensor("s", StorageDataKindInt64);
        y = Tensor("y");
        // A scale of ones and a bias of zeros, one per group, leave the InstanceNorm as a bare
        // normalisation.
        ones = Constant("ones", {groups}, std::vector<float>(static_cast<size_t>(groups), 1.0f));
        zeros = Constant("zeros", {groups}, std::vector<float>(static_cast<size_t>(groups), 0.0f));
        DnnOpReshapeParams& grouping =
            Op(OperatorKindReshape, "group", {x}, {r}, {}, TensorLayoutKindNoLayout).params.ReshapeParams;
        // For shape {2, 6, 3, 2} with 3 groups this is {2, 3, -1}. The -1 takes 2 * 3 * 2 = 12,
        // the elements of one group of one sample.
        grouping.shapeOrOrders = {shape[0], groups, -1};
        DnnOpInstanceNormParams& in =
            Op(OperatorKindInstanceNorm, "norm", {r}, {n}, {ones, zeros}, TensorLayoutKindNCHW)
                .params.InstanceNormParams;
        in.eps = 1e-5f;
        in.hasScaleBias = 1;
        Op(OperatorKindShape, "shape", {x}, {s}, {}, TensorLayoutKindNoLayout).params.ShapeParams.dstDataKind =
            StorageDataKindInt64;
        // restore reads its target shape from s at run time, so y gets x's shape whatever the
        // grouping was.
        DnnOperator& restore = Op(OperatorKindReshape, "restore", {n, s}, {y}, {}, TensorLayoutKindNoLayout);
        restore.params.ReshapeParams.useDynamicShapeOrOrders = 1;
        restore.shapeCalcMode = ShapeCalculationModeDynamic1;
        Output(y);
    }
};

TEST(PtnGroupNormTest, GroupNormalisationBecomesMeanAndVariance) {
    const std::vector<int> shape = {2, 6, 3, 2};
    // 6 channels in 3 groups give 2 channels per group.
    GroupNormGraph g(shape, 3);
    ASSERT_TRUE(g.Link());
    std::vector<CPUTensor> before, after;
    ASSERT_TRUE(
        kova::test::RunAroundRewrite(g.Model(), {RandomTensor(shape, 4)}, RunPattern<PtnGroupNorm>, before, after));
    // InstanceNorm and Shape are gone. Nine operators remain, among them two Reshapes and two
    // Reduces.
    EXPECT_EQ(CountKind(g.Model(), OperatorKindInstanceNorm), 0);
    EXPECT_EQ(CountKind(g.Model(), OperatorKindShape), 0);
    EXPECT_EQ(CountKind(g.Model(), OperatorKindReshape), 2);
    EXPECT_EQ(CountKind(g.Model(), OperatorKindReduce), 2);
    EXPECT_EQ(g.Model().operators.size(), 9u);
    // Means over 12 elements per group.
    EXPECT_TRUE(SameValues(after[0], before[0], kova::test::ToleranceFor(StorageDataKindFloat32).Scaled(12)));
}

// C = 5 in G = 2 groups: the grouped shape rounds the group size up.
TEST(PtnGroupNormTest, GroupedShapeAndReduceAxes) {
    // The expected grouped shape is {1, 2, 3, 2, 3}: batch 1, 2 groups, ceil(5 / 2) = 3 channels
    // per group, then H = 2 and W = 3 kept as separate axes, with a static shape.
    GroupNormGraph g({1, 5, 2, 3}, 2);
    ASSERT_TRUE(g.Link());
    ASSERT_TRUE(RunPattern<PtnGroupNorm>(g.Model()));
    ASSERT_EQ(g.Model().operators.size(), 9u);
    const DnnOperator& grouping = g.Model().operators[0];
    ASSERT_EQ(grouping.kind, OperatorKindReshape);
    EXPECT_EQ(grouping.inputs, (std::vector<int>{g.x}));
    const DnnOpReshapeParams& rp = grouping.params.ReshapeParams;
    EXPECT_EQ(rp.useDynamicShapeOrOrders, 0);
    EXPECT_EQ(std::vector<int>(rp.shapeOrOrders.begin(), rp.shapeOrOrders.end()), (std::vector<int>{1, 2, 3, 2, 3}));
    // Operators 1 and 4 are the two means. Each averages axes 2 to 4 of the grouped shape
    // (channels in the group, H, W) and keeps the reduced dimensions.
    for (const size_t k : {size_t{1}, size_t{4}}) {
        const DnnOperator& reduce = g.Model().operators[k];
        ASSERT_EQ(reduce.kind, OperatorKindReduce);
        const DnnOpReduceParams& p = reduce.params.ReduceParams;
        EXPECT_EQ(p.reduceKind, ReduceKindMean);
        EXPECT_EQ(p.keepDims, 1);
        EXPECT_EQ(std::vector<int>(p.axes.begin(), p.axes.end()), (std::vector<int>{2, 3, 4}));
    }
    // The last operator reshapes back to the static {1, 5, 2, 3} instead of reading a Shape.
    const DnnOperator& restore = g.Model().operators[8];
    ASSERT_EQ(restore.kind, OperatorKindReshape);
    EXPECT_EQ(restore.outputs, (std::vector<int>{g.y}));
    const DnnOpReshapeParams& back = restore.params.ReshapeParams;
    EXPECT_EQ(std::vector<int>(back.shapeOrOrders.begin(), back.shapeOrOrders.end()), (std::vector<int>{1, 5, 2, 3}));
}

TEST(PtnGroupNormTest, NormalisationsThatAreNotGroupNorms) {
    const std::vector<SpoiltCase<GroupNormGraph>> cases = {
        {"scale not all ones",
         [](GroupNormGraph& g) {
             // ones has 3 entries; the second becomes 2.
             static_cast<float*>(g.Model().readOnlyOperands[static_cast<size_t>(g.ones)].data.Data())[1] = 2.0f;
         }},
        {"bias not all zeros",
         [](GroupNormGraph& g) {
             static_cast<float*>(g.Model().readOnlyOperands[static_cast<size_t>(g.zeros)].data.Data())[0] = 0.5f;
         }},
        // The rewrite adds 1e-5 under the root.
        {"another epsilon", [](GroupNormGraph& g) { g.Model().operators[1].params.InstanceNormParams.eps = 1e-3f; }},
        {"reshape to four dimensions",
         [](GroupNormGraph& g) {
             // Four sizes instead of {N, G, -1}.
             g.Model().operators[0].params.ReshapeParams.shapeOrOrders = {2, 3, 2, -1};
         }},
        // Normalised per batch and group row, not per group of one sample.
        {"groups across the batch",
         [](GroupNormGraph& g) {
             // The batch becomes 6 = 2 samples x 3 groups, with a single group.
             g.Model().operators[0].params.ReshapeParams.shapeOrOrders = {6, 1, -1};
         }},
        // Shaped back to another tensor's shape.
        {"shape of another tensor",
         [](GroupNormGraph& g) {
             const int other = g.Input("other", {2, 6, 3, 2});
             // operators[2] is the Shape; it now reads an input of the same shape that is not x.
             g.Model().operators[2].inputs = {other};
         }},
    };
    // true: each altered graph still runs. The shape and 3 groups are in the positions of
    // GroupNormGraph's constructor arguments.
    ExpectEachLeftAsItWas<PtnGroupNorm>(cases, true, std::vector<int>{2, 6, 3, 2}, 3);
}

// A reshape holds eight sizes: a rank-8 input has no grouped shape.
TEST(PtnGroupNormTest, RankEightInputFailsTheRun) {
    // With N = 1, G = 2 and 4 / 2 = 2 channels per group, the six trailing sizes make a grouped
    // shape of nine sizes.
    GroupNormGraph g({1, 4, 1, 1, 1, 1, 1, 2}, 2);
    ASSERT_TRUE(g.Link());
    // false: the run is expected to fail, as the comment above says.
    EXPECT_TRUE(LeftAsItWas<PtnGroupNorm>(g.Model(), false));
}

// ---------------------------------------------------------------------------
// The same linear layer as a 1x1 convolution over (N, K, 1, T).
TEST(PtnMatmul2ConvTest, MatmulAndBiasBecomeAPointwiseConvolution) {
    for (const bool biasFirst : {true, false}) {
        SCOPED_TRACE(biasFirst ? "bias first" : "bias second");
        LinearGraph g(biasFirst);
        ASSERT_TRUE(g.Link());
        std::vector<CPUTensor> before, after;
        ASSERT_TRUE(kova::test::RunAroundRewrite(g.Model(), {RandomTensor({1, LinearGraph::T, LinearGraph::K}, 5)},
                                                 RunPattern<PtnMatmul2Conv>, before, after));
        // The bias Const stays, its output unread.
        ASSERT_EQ(g.Model().operators.size(), 6u);
        // The expected order is Unsqueeze, Permute, Conv2D, Permute, Squeeze, followed by the
        // untouched Const at index 5.
        const int kinds[5] = {OperatorKindUnsqueeze, OperatorKindPermute, OperatorKindConv2D, OperatorKindPermute,
                              OperatorKindSqueeze};
        for (size_t k = 0; k < 5; ++k) EXPECT_EQ(g.Model().operators[k].kind, kinds[k]) << k;
        EXPECT_EQ(g.Model().operators[5].kind, OperatorKindConst);
        const DnnOperator& conv = g.Model().operators[2];
        // The convolution maps K = 4 input channels to N = 3 output channels and takes the
        // original bias operand as its second weight; weights[0] is not compared with w.
        EXPECT_EQ(conv.params.Conv2DParams.hasBias, 1);
        EXPECT_EQ(conv.params.Conv2DParams.inputC, LinearGraph::K);
        EXPECT_EQ(conv.params.Conv2DParams.outputC, LinearGraph::N);
        ASSERT_EQ(conv.weights.size(), 2u);
        EXPECT_EQ(conv.weights[1], g.bias);
        // x enters the Unsqueeze and y leaves the Squeeze, so the chain takes the place of the
        // MatMul and Add from end to end.
        EXPECT_EQ(g.Model().operators[0].inputs, (std::vector<int>{g.x}));
        EXPECT_EQ(g.Model().operators[4].outputs, (std::vector<int>{g.y}));
        EXPECT_TRUE(SameValues(after[0], before[0], kova::test::ToleranceFor(StorageDataKindFloat32).Scaled(4)));
    }
}

// A rank-3 right-hand side has no 1x1 convolution: the product is left as it
// is and the run goes on.
TEST(PtnMatmul2ConvTest, RankThreeConstantIsNotMatched) {
    LinearGraph g(true);
    DnnReadOnlyOperand& w = g.Model().readOnlyOperands[static_cast<size_t>(g.w)];
    // The same twelve values, now declared as [1, 4, 3], a rank-3 right-hand side.
    w.tensorParams.logicShape = {1, LinearGraph::K, LinearGraph::N};
    ASSERT_TRUE(g.Link());
    // The count of read-only operands is taken after Link and must not grow, so the rejected match
    // adds no constant.
    const size_t constants = g.Model().readOnlyOperands.size();
    EXPECT_TRUE(LeftAsItWas<PtnMatmul2Conv>(g.Model()));
    EXPECT_EQ(g.Model().readOnlyOperands.size(), constants);
}

TEST(PtnMatmul2ConvTest, BiasWithoutConstantFailsTheRun) {
    // The final false is in LinearGraph's biasFirst position, so here the shared cases put the
    // bias second.
    ExpectEachLeftAsItWas<PtnMatmul2Conv>(kBiasesWithoutConstant, false, false);
}

// ---------------------------------------------------------------------------
// The exported gated GELU on x (1, T, 2F): half = (last size + 1) / 2 from
// Shape -> Gather -> Add -> Div; the first half ends at half * 1, the second
// runs from there to half * 2 and goes through GELU; the halves multiply.
struct GatedGeluGraph : GraphBuilder {
    int x, y;
    // shape keeps xShape for the tests that need a random input, or a second input, of the same
    // shape.
    std::vector<int> shape;
    GatedGeluGraph(const std::vector<int>& xShape, EActivationKind gateKind, EElementWiseKind productKind)
        : shape(xShape) {
        // rank picks the last axis, rank - 1, which serves as the Gather index and the axis of
        // both slices.
        const int rank = static_cast<int>(xShape.size());
        x = Input("x", xShape);
        // s64 adds a one-dimensional int64 constant holding v.
        const auto s64 = [this](const std::string& name, const std::vector<int64_t>& v) {
            return Constant(name, {static_cast<int>(v.size())}, v, StorageDataKindInt64);
        };
        // The int64 tensors carry the size arithmetic; h, g, a and y carry the float data.
        const int s = Tensor("s", StorageDataKindInt64);
        const int d = Tensor("d", StorageDataKindInt64);
        const int e = Tensor("e", StorageDataKindInt64);
        const int half = Tensor("half", StorageDataKindInt64);
        const int end1 = Tensor("end1", StorageDataKindInt64);
        const int end2 = Tensor("end2", StorageDataKindInt64);
        const int h = Tensor("h");
        const int g = Tensor("g");
        const int a = Tensor("a");
        y = Tensor("y");
        const int noLayout = TensorLayoutKindNoLayout;
        Op(OperatorKindShape, "shape", {x}, {s}, {}, noLayout).params.ShapeParams.dstDataKind = StorageDataKindInt64;
        // Gathers entry rank - 1 of the shape: for {1, 3, 8} that entry is 8.
        Op(OperatorKindGather, "gather", {s}, {d}, {s64("last", {rank - 1})}, noLayout).params.GatherParams = {0, 0};
        // binary adds an int64 operator whose weight is a one-element constant named after the
        // operator plus "_c". The spoil cases pass these operator names to SetIntegerConstant.
        const auto binary = [&](const char* name, int in, int out, EBinaryKind kind, int64_t c) {
            Op(OperatorKindBinary, name, {in}, {out}, {s64(std::string(name) + "_c", {c})}, noLayout)
                .params.BinaryParams.binaryKind = kind;
        };
        // For last size 8: e = 9, half = 9 / 2 = 4 in integer division, and end1 = 4 * 1 = 4.
        binary("add", d, e, BinaryKindAdd, 1);
        binary("div", e, half, BinaryKindDiv, 2);
        binary("mul_1", half, end1, BinaryKindMul, 1);
        // slice_1 starts at 0 and reads its end from tensor end1, so h = x[..., 0:4].
        DnnOperator& slice1 = Op(OperatorKindSlice, "slice_1", {x, end1}, {h}, {}, noLayout);
        slice1.params.SliceParams.endsIsInput = 1;
        slice1.params.SliceParams.starts = {0};
        slice1.params.SliceParams.axes = {rank - 1};
        slice1.shapeCalcMode = ShapeCalculationModeDynamic1;
        // end2 = 8. slice_2 reads both its start (end1) and its end (end2) as inputs, so g =
        // x[..., 4:8].
        binary("mul_2", half, end2, BinaryKindMul, 2);
        DnnOperator& slice2 = Op(OperatorKindSlice, "slice_2", {x, end1, end2}, {g}, {}, noLayout);
        slice2.params.SliceParams.startsIsInput = 1;
        slice2.params.SliceParams.endsIsInput = 1;
        slice2.params.SliceParams.axes = {rank - 1};
        slice2.shapeCalcMode = ShapeCalculationModeDynamic1;
        // gateKind and productKind are the activation and the final element-wise kind; the match
        // needs GELU and Prod.
        Op(OperatorKindActivation, "gelu", {g}, {a}, {}, noLayout).params.ActivationParams.activationKind = gateKind;
        Op(OperatorKindElementWise, "center_mul", {h, a}, {y}, {}, noLayout).params.ElementWiseParams.elementWiseKind =
            productKind;
        Output(y);
    }
};

TEST(PtnFuseSplitTest, GatedGeluBecomesSplitGeluProduct) {
    // (1, 3, 8) splits at 4 on axis 2. Shape, Gather and the int64 arithmetic all disappear,
    // leaving three operators.
    GatedGeluGraph g({1, 3, 8}, ActivationKindGELU, ElementWiseKindProd);
    ASSERT_TRUE(g.Link());
    std::vector<CPUTensor> before, after;
    ASSERT_TRUE(
        kova::test::RunAroundRewrite(g.Model(), {RandomTensor(g.shape, 6)}, RunPattern<PtnFuseSplit>, before, after));
    ASSERT_EQ(g.Model().operators.size(), 3u);
    const DnnOperator& split = g.Model().operators[0];
    ASSERT_EQ(split.kind, OperatorKindSplit);
    EXPECT_EQ(split.inputs, (std::vector<int>{g.x}));
    // The Split keeps the dynamic shape mode the slices had.
    EXPECT_EQ(split.shapeCalcMode, ShapeCalculationModeDynamic1);
    EXPECT_EQ(split.params.SplitParams.axis, 2);
    EXPECT_EQ(
        std::vector<int>(split.params.SplitParams.splitPoints.begin(), split.params.SplitParams.splitPoints.end()),
        (std::vector<int>{4}));
    EXPECT_EQ(g.Model().operators[1].kind, OperatorKindActivation);
    EXPECT_EQ(g.Model().operators[1].params.ActivationParams.activationKind, ActivationKindGELU);
    // GELU reads the second Split output, and the product multiplies the first output by that
    // GELU, in the same order as h and a.
    EXPECT_EQ(g.Model().operators[1].inputs, (std::vector<int>{split.outputs[1]}));
    EXPECT_EQ(g.Model().operators[2].kind, OperatorKindElementWise);
    EXPECT_EQ(g.Model().operators[2].params.ElementWiseParams.elementWiseKind, ElementWiseKindProd);
    EXPECT_EQ(g.Model().operators[2].inputs, (std::vector<int>{split.outputs[0], g.Model().operators[1].outputs[0]}));
    EXPECT_EQ(g.Model().operators[2].outputs, (std::vector<int>{g.y}));
    EXPECT_TRUE(SameValues(after[0], before[0], kova::test::ToleranceFor(StorageDataKindFloat32)));
}

// An odd last size 2F + 1 is cut at F: the first output is the shorter.
TEST(PtnFuseSplitTest, OddLastSizeSplitsAtTheLowerHalf) {
    GatedGeluGraph g({1, 3, 7}, ActivationKindGELU, ElementWiseKindProd);
    ASSERT_TRUE(g.Link());
    ASSERT_TRUE(RunPattern<PtnFuseSplit>(g.Model()));
    const DnnOpSplitParams& p = g.Model().operators[0].params.SplitParams;
    EXPECT_EQ(std::vector<int>(p.splitPoints.begin(), p.splitPoints.end()), (std::vector<int>{3}));
}

// Only the product of a half with the GELU of the other is replaced by that
// product, and only where axis 2 is the last axis.
TEST(PtnFuseSplitTest, OtherGatedBlocksAreNotMatched) {
    struct Case {
        const char* name;
        std::vector<int> shape;
        EActivationKind gate;
        EElementWiseKind product;
        // thirdFactor appends x to the product's inputs.
        bool thirdFactor = false;
    };
    // Rank 2 and rank 4 put the last axis at 1 and 3 instead of 2.
    const Case cases[] = {
        {"final sum", {1, 3, 8}, ActivationKindGELU, ElementWiseKindSum},
        {"sigmoid gate", {1, 3, 8}, ActivationKindSigmoid, ElementWiseKindProd},
        {"rank 2", {3, 8}, ActivationKindGELU, ElementWiseKindProd},
        {"rank 4", {1, 2, 3, 8}, ActivationKindGELU, ElementWiseKindProd},
        {"a third factor", {1, 3, 8}, ActivationKindGELU, ElementWiseKindProd, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GatedGeluGraph g(c.shape, c.gate, c.product);
        // operators.back() is center_mul, the last operator added.
        if (c.thirdFactor) g.Model().operators.back().inputs.push_back(g.x);
        ASSERT_TRUE(g.Link());
        EXPECT_TRUE(LeftAsItWas<PtnFuseSplit>(g.Model()));
    }
}

// Blocks that cut something else than two halves of the Shape's input are
// left as they were (dividing by 3 on (1, 3, 8) cuts [0, 3) and [3, 6): the
// Split at 4 would give more elements).
TEST(PtnFuseSplitTest, LookAlikesAreLeftAsTheyWere) {
    // On (1, 3, 8): "plus 2" gives (8 + 2) / 2 = 5, cutting at 5. "first half ending at half * 2"
    // gives end1 = 8, so h is all of x. "the sequence size gathered" reads 3 instead of 8, so half
    // is (3 + 1) / 2 = 2 and the cuts are [0, 2) and [2, 4) of the last axis.
    const std::vector<SpoiltCase<GatedGeluGraph>> cases = {
        {"divided by 3", [](GatedGeluGraph& g) { SetIntegerConstant(g, "div", 3); }},
        {"plus 2", [](GatedGeluGraph& g) { SetIntegerConstant(g, "add", 2); }},
        {"first half ending at half * 2", [](GatedGeluGraph& g) { SetIntegerConstant(g, "mul_1", 2); }},
        {"second half ending at half * 3", [](GatedGeluGraph& g) { SetIntegerConstant(g, "mul_2", 3); }},
        {"the sequence size gathered", [](GatedGeluGraph& g) { SetIntegerConstant(g, "gather", 1); }},
        {"halves cut along axis 1",
         [](GatedGeluGraph& g) {
             OpNamed(g, "slice_1").params.SliceParams.axes = {1};
             OpNamed(g, "slice_2").params.SliceParams.axes = {1};
         }},
        {"first half from 1", [](GatedGeluGraph& g) { OpNamed(g, "slice_1").params.SliceParams.starts = {1}; }},
        {"second half in steps of 2", [](GatedGeluGraph& g) { OpNamed(g, "slice_2").params.SliceParams.steps = {2}; }},
        {"second half starting at its end",
         [](GatedGeluGraph& g) {
             // The start input becomes end2, so slice_2 both starts and ends at 8.
             std::vector<int>& in = OpNamed(g, "slice_2").inputs;
             in[1] = in[2];
         }},
        {"halves of another tensor than the Shape reads",
         [](GatedGeluGraph& g) {
             // z has x's shape but is a different input; the Shape still reads x.
             const int z = g.Input("z", g.shape);
             OpNamed(g, "slice_1").inputs[0] = z;
             OpNamed(g, "slice_2").inputs[0] = z;
         }},
    };
    // true: each altered graph still runs. The rest are in the positions of GatedGeluGraph's
    // constructor arguments.
    ExpectEachLeftAsItWas<PtnFuseSplit>(cases, true, std::vector<int>{1, 3, 8}, ActivationKindGELU,
                                        ElementWiseKindProd);
}

} // namespace ptn_sd_patterns_test
} // namespace dnn
} // namespace kova
