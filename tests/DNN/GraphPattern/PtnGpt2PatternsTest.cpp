/*
 * Tests three rewrites of exported transformer blocks. PtnGemm2Conv turns a reshaped
 * FullyConnected projection into a pointwise convolution, PtnFuseGeluNew turns the tanh GELU chain
 * into one GELU activation, and PtnDefuseLN turns a LayerNorm into explicit Reduce, Binary and
 * BatchNorm arithmetic. Each fixture builds the block as exported. Positive tests run the model on
 * reference kernels before and after the rewrite through RunAroundRewrite, compare the outputs
 * within a tolerance, and check the operators and parameters left behind. Negative tests spoil one
 * detail each through SpoiltCase, ExpectEachLeftAsItWas or LeftAsItWas, and expect the model to
 * stay as it was; a LayerNorm scale or bias without a constant instead fails the run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "DNN/GraphPattern/Coreml/PtnDefuseLN.h"
#include "DNN/GraphPattern/Coreml/PtnFuseGeluNew.h"
#include "DNN/GraphPattern/Coreml/PtnGemm2Conv.h"
#include "PtnTestGraph.h"
#include "Support/KvTestGraph.h"
#include "Support/KvTestRewrite.h"
#include "Support/KvTestTensors.h"
#include "Support/KvTestTolerance.h"

namespace kova {
namespace dnn {
namespace ptn_gpt2_patterns_test {

using kova::test::DescribeGraph;
using kova::test::GraphBuilder;

// Every operator in these fixtures is created with no layout.
constexpr int kNoLayout = TensorLayoutKindNoLayout;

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

template<typename T>
std::vector<int> Entries(const DnnSizeLimitedArray<T, 8>& a) {
    return std::vector<int>(a.begin(), a.end());
}

// ---------------------------------------------------------------------------
// The exported projection of x (B, S, C) to N features:
//   (B, S, N) <- Concat(Unsqueeze(Gather(Shape(x), 0)), Unsqueeze(Gather(Shape(x), 1)), N)
//   (-1, C) <- Concat(-1, Slice(Shape(x), last))
//   y = Reshape(FullyConnected(Reshape(x, (-1, C))), (B, S, N))
struct ProjectionGraph : GraphBuilder {
    // B = 2, S = 3, C = 4 and N = 5 give the worked shapes: x [2, 3, 4] flattens to [6, 4],
    // projects to [6, 5] and is reshaped to [2, 3, 5].
    static constexpr int B = 2, S = 3, C = 4, N = 5;
    int x, y, w, b;
    explicit ProjectionGraph(bool bias) {
        x = Input("x", {B, S, C});
        // Makes an int64 read-only constant, used for gather indices and Const values.
        const auto s64 = [this](const std::string& name, const std::vector<int>& shape, const std::vector<int64_t>& v) {
            return Constant(name, shape, v, StorageDataKindInt64);
        };
        // Each call adds its own Shape operator of x, so the block holds three separate Shape
        // operators.
        const auto shape = [this](const std::string& name) {
            const int s = Tensor(name, StorageDataKindInt64);
            Op(OperatorKindShape, name, {x}, {s}, {}, kNoLayout).params.ShapeParams.dstDataKind = StorageDataKindInt64;
            return s;
        };
        // Shape, then Gather at the given index, then Unsqueeze at 0. The result is a one-element
        // int64 tensor holding the size of x along that axis.
        const auto size = [&](const std::string& name, int axis) {
            const int s = shape("shape_" + name);
            const int g = Tensor("gather_" + name, StorageDataKindInt64);
            const int u = Tensor("usqz_" + name, StorageDataKindInt64);
            Op(OperatorKindGather, "gather_" + name, {s}, {g}, {s64("index_" + name, {}, {axis})}, kNoLayout)
                .params.GatherParams = {0, 0};
            Op(OperatorKindUnsqueeze, "usqz_" + name, {g}, {u}, {}, kNoLayout).params.UnsqueezeParams.axes = {0};
            return u;
        };
        // A Const operator that outputs a one-element int64 tensor read from its own constant
        // named name + "_c".
        const auto constant = [&](const std::string& name, int64_t value) {
            const int t = Tensor(name, StorageDataKindInt64);
            Op(OperatorKindConst, name, {}, {t}, {s64(name + "_c", {1}, {value})}, kNoLayout)
                .params.ConstParams.dstDataKind = StorageDataKindInt64;
            return t;
        };
        // q concatenates [B], [S] and [N] into the target shape [2, 3, 5].
        const int u1 = size("1", 0);
        const int u2 = size("2", 1);
        const int n = constant("features", N);
        const int q = Tensor("q", StorageDataKindInt64);
        Op(OperatorKindConcat, "q_concat", {u1, u2, n}, {q}, {}, kNoLayout).params.ConcatParams.axis = 0;

        const int s3 = shape("shape_3");
        const int last = Tensor("last", StorageDataKindInt64);
        DnnOpSliceParams& sp = Op(OperatorKindSlice, "slice_3", {s3}, {last}, {}, kNoLayout).params.SliceParams;
        // Starting at -1 with a very large end on axis 0 keeps only the last entry of Shape(x),
        // which is C = 4.
        sp.starts = {-1};
        sp.ends = {1 << 30};
        sp.axes = {0};
        const int rows = constant("rows", -1);
        const int flat = Tensor("flat", StorageDataKindInt64);
        // flat is [-1, 4], so reshape_3 turns x [2, 3, 4] into [6, 4].
        Op(OperatorKindConcat, "concat_3", {rows, last}, {flat}, {}, kNoLayout).params.ConcatParams.axis = 0;
        const int x2 = Tensor("x2");
        DnnOperator& r3 = Op(OperatorKindReshape, "reshape_3", {x, flat}, {x2}, {}, kNoLayout);
        // Both Reshapes take their target shape from their second input, not from parameters.
        r3.params.ReshapeParams.useDynamicShapeOrOrders = 1;
        r3.shapeCalcMode = ShapeCalculationModeDynamic1;

        // Seeded random values, so each run builds the same weights.
        w = Constant("w", {C, N}, RandomFloats(C * N, 31));
        b = Constant("b", {N}, RandomFloats(N, 32));
        const int f = Tensor("f");
        DnnOpFullyConnectedParams& fp = Op(OperatorKindFullyConnected, "gemm", {x2}, {f},
                                           bias ? std::vector<int>{w, b} : std::vector<int>{w}, kNoLayout)
                                            .params.FullyConnectedParams;
        fp.numInputs = C;
        fp.numOutputs = N;
        fp.axis = 1;
        fp.hasBias = bias ? 1 : 0;
        y = Tensor("y");
        DnnOperator& root = Op(OperatorKindReshape, "reshape_root", {f, q}, {y}, {}, kNoLayout);
        root.params.ReshapeParams.useDynamicShapeOrOrders = 1;
        root.shapeCalcMode = ShapeCalculationModeDynamic1;
        Output(y);
    }
};

TEST(PtnGemm2ConvTest, ProjectionBecomesAPointwiseConvolution) {
    for (const bool bias : {true, false}) {
        SCOPED_TRACE(bias ? "with bias" : "without bias");
        ProjectionGraph g(bias);
        ASSERT_TRUE(g.Link());
        // Fifteen operators: three for each of the two sizes, the features Const and q_concat, and
        // then shape_3, slice_3, the rows Const, concat_3, reshape_3, gemm and reshape_root.
        ASSERT_EQ(g.Model().operators.size(), 15u);
        std::vector<CPUTensor> before, after;
        ASSERT_TRUE(kova::test::RunAroundRewrite(
            g.Model(), {RandomTensor({ProjectionGraph::B, ProjectionGraph::S, ProjectionGraph::C}, 7)},
            RunPattern<PtnGemm2Conv>, before, after));
        // Thirteen operators become five; the two Const operators stay.
        ASSERT_EQ(g.Model().operators.size(), 7u);
        EXPECT_EQ(CountKind(g.Model(), OperatorKindConst), 2);
        const DnnModel& m = g.Model();
        const int kinds[5] = {OperatorKindUnsqueeze, OperatorKindPermute, OperatorKindConv2D, OperatorKindPermute,
                              OperatorKindSqueeze};
        for (size_t k = 0; k < 5; ++k) EXPECT_EQ(m.operators[k].kind, kinds[k]) << k;
        EXPECT_EQ(m.operators[0].inputs, (std::vector<int>{g.x}));
        // Worked shapes: x [2, 3, 4] becomes [1, 2, 3, 4], then [1, 4, 2, 3] with C as channels,
        // then [1, 5, 2, 3] after the convolution, then [1, 2, 3, 5], and [2, 3, 5] after the
        // Squeeze at 0.
        EXPECT_EQ(Entries(m.operators[0].params.UnsqueezeParams.axes), (std::vector<int>{0}));
        EXPECT_EQ(Entries(m.operators[1].params.PermuteParams.orders), (std::vector<int>{0, 3, 1, 2}));
        EXPECT_EQ(Entries(m.operators[3].params.PermuteParams.orders), (std::vector<int>{0, 2, 3, 1}));
        EXPECT_EQ(Entries(m.operators[4].params.SqueezeParams.axes), (std::vector<int>{0}));
        EXPECT_EQ(m.operators[4].outputs, (std::vector<int>{g.y}));
        // Without a bias: no bias flag and one read-only operand.
        const DnnOperator& conv = m.operators[2];
        EXPECT_EQ(conv.params.Conv2DParams.hasBias, bias ? 1 : 0);
        ASSERT_EQ(conv.weights.size(), bias ? 2u : 1u);
        if (bias) {
            // The bias is the projection's own constant, reused as it is.
            EXPECT_EQ(conv.weights[1], g.b);
        }
        // The transposed weight has N = 5 output channels and C = 4 inputs.
        EXPECT_EQ(ShapeOf(m.readOnlyOperands[static_cast<size_t>(conv.weights[0])].tensorParams),
                  (std::vector<int>{ProjectionGraph::N, ProjectionGraph::C, 1, 1}));
        EXPECT_EQ(ShapeOf(m.readWriteOperands[static_cast<size_t>(g.y)].tensorParams),
                  (std::vector<int>{ProjectionGraph::B, ProjectionGraph::S, ProjectionGraph::N}));
        EXPECT_TRUE(SameValues(after[0], before[0], kova::test::ToleranceFor(StorageDataKindFloat32).Scaled(4)));
    }
}

// The convolution takes the weights as fp32 values: a projection with fp16
// weights keeps its FullyConnected.
TEST(PtnGemm2ConvTest, HalfPrecisionWeightsAreNotMatched) {
    ProjectionGraph g(true);
    g.Model().readOnlyOperands[static_cast<size_t>(g.w)].tensorParams.dataKind = StorageDataKindFloat16;
    ASSERT_TRUE(g.Link());
    // No read-only operand is appended either, so the pattern refuses before writing anything.
    const size_t constants = g.Model().readOnlyOperands.size();
    EXPECT_TRUE(LeftAsItWas<PtnGemm2Conv>(g.Model()));
    EXPECT_EQ(g.Model().readOnlyOperands.size(), constants);
}

// Blocks whose rewrite would read or write other tensors are left as they are.
TEST(PtnGemm2ConvTest, OtherProjectionsAreNotMatched) {
    const std::vector<SpoiltCase<ProjectionGraph>> cases = {
        // The output sizes of another tensor.
        {"batch size of another tensor",
         [](ProjectionGraph& g) {
             // z has the same shape as x, so the values agree, but the sizes now come from another
             // tensor.
             OpNamed(g, "shape_1").inputs = {
                 g.Input("z", {ProjectionGraph::B, ProjectionGraph::S, ProjectionGraph::C})};
         }},
        {"flattened width of another tensor",
         [](ProjectionGraph& g) {
             OpNamed(g, "shape_3").inputs = {
                 g.Input("z", {ProjectionGraph::B, ProjectionGraph::S, ProjectionGraph::C})};
         }},
        // The FullyConnected's output is read after the block is gone.
        {"projection read elsewhere", [](ProjectionGraph& g) { g.Output(OpNamed(g, "gemm").outputs[0]); }},
        // Sizes the rewrite would not keep: (S, B, N) for (B, S, N), an
        // output count other than the projection's, a flattening by
        // another size.
        {"batch and sequence sizes swapped",
         [](ProjectionGraph& g) {
             SetIntegerConstant(g, "gather_1", 1);
             SetIntegerConstant(g, "gather_2", 0);
         }},
        {"sequence size twice", [](ProjectionGraph& g) { SetIntegerConstant(g, "gather_1", 1); }},
        {"third size not the output count",
         [](ProjectionGraph& g) { SetIntegerConstant(g, "features", ProjectionGraph::N + 1); }},
        {"flattened by the first size",
         [](ProjectionGraph& g) { OpNamed(g, "slice_3").params.SliceParams.starts = {0}; }},
        {"flattened to two rows", [](ProjectionGraph& g) { SetIntegerConstant(g, "rows", 2); }},
        {"shape and data of the last Reshape exchanged",
         [](ProjectionGraph& g) {
             // The Reshape now reads the shape as data and the projection as the target shape.
             std::vector<int>& in = OpNamed(g, "reshape_root").inputs;
             std::swap(in[0], in[1]);
         }},
        // The convolution would drop the activation.
        {"projection with a fused ReLU",
         [](ProjectionGraph& g) {
             OpNamed(g, "gemm").params.FullyConnectedParams.activation.activationKind = ActivationKindReLU;
         }},
    };
    ExpectEachLeftAsItWas<PtnGemm2Conv>(cases, true, true);
}

// ---------------------------------------------------------------------------
// 0.5 x (1 + tanh(sqrt(2/pi) (x + 0.044715 x^3))) as exported:
// pow_1, mul_1, add_1 (sum), mul_2, tanh, add_2, mul_3, mul_4 (product).
struct TanhGeluGraph : GraphBuilder {
    int x, y, pow, cubic, scale, one, half;
    // Operator indices follow creation order: pow_1 is 0, mul_1 is 1, add_1 is 2, mul_2 is 3, tanh
    // is 4, add_2 is 5, mul_3 is 6 and mul_4 is 7.
    int powOp = 0, cubicOp = 1, sumOp = 2, tanhOp = 4, halfOp = 6;
    int p, m1, s, m2, t, a2, h;
    TanhGeluGraph() {
        x = Input("x", {2, 3, 4});
        p = Tensor("p");
        m1 = Tensor("m1");
        s = Tensor("s");
        m2 = Tensor("m2");
        t = Tensor("t");
        a2 = Tensor("a2");
        h = Tensor("h");
        y = Tensor("y");
        pow = Constant("three", {1}, std::vector<float>{3.0f});
        cubic = Constant("cubic", {1}, std::vector<float>{0.044715f});
        // Each constant holds one value, the coefficient that its step in the formula above uses.
        scale = Constant("scale", {1}, std::vector<float>{0.7978845608f});
        one = Constant("one", {1}, std::vector<float>{1.0f});
        half = Constant("half", {1}, std::vector<float>{0.5f});
        // A Binary operator with one read-write input and a one-element constant as its other
        // operand.
        const auto binary = [this](const char* name, int in, int out, int c, EBinaryKind kind) {
            Op(OperatorKindBinary, name, {in}, {out}, {c}, kNoLayout).params.BinaryParams.binaryKind = kind;
        };
        binary("pow_1", x, p, pow, BinaryKindPow);
        binary("mul_1", p, m1, cubic, BinaryKindMul);
        Op(OperatorKindElementWise, "add_1", {x, m1}, {s}, {}, kNoLayout).params.ElementWiseParams.elementWiseKind =
            ElementWiseKindSum;
        binary("mul_2", s, m2, scale, BinaryKindMul);
        DnnOpActivationParams& a = Op(OperatorKindActivation, "tanh", {m2}, {t}, {}, kNoLayout).params.ActivationParams;
        a.activationKind = ActivationKindTanh;
        // With constA and constB at 1 the activation is the plain tanh. The "scaled tanh" case
        // changes constA to 2 and must not match.
        a.constA = 1.0f;
        a.constB = 1.0f;
        binary("add_2", t, a2, one, BinaryKindAdd);
        binary("mul_3", x, h, half, BinaryKindMul);
        Op(OperatorKindElementWise, "mul_4", {h, a2}, {y}, {}, kNoLayout).params.ElementWiseParams.elementWiseKind =
            ElementWiseKindProd;
        Output(y);
    }
    // Overwrites the single float that each of these constants holds.
    void SetConstant(int ro, float value) {
        *static_cast<float*>(Model().readOnlyOperands[static_cast<size_t>(ro)].data.Data()) = value;
    }
};

TEST(PtnFuseGeluNewTest, TanhFormBecomesOneGelu) {
    TanhGeluGraph g;
    ASSERT_TRUE(g.Link());
    // Inputs are drawn in [-4, 4] with seed 8.
    const CPUTensor input = RandomTensor({2, 3, 4}, 8, -4.0f, 4.0f);
    std::vector<CPUTensor> before, after;
    ASSERT_TRUE(kova::test::RunAroundRewrite(g.Model(), {input}, RunPattern<PtnFuseGeluNew>, before, after));
    // Only the GELU remains, reading x (operand 0) and writing y (operand 8). The intermediate
    // operands stay in the lists, unused.
    EXPECT_EQ(DescribeGraph(g.Model()), "Activation Op_0 [0]->[8]; | [0]->[8] | x p m1 s m2 t a2 h y");
    const DnnOpActivationParams& a = g.Model().operators[0].params.ActivationParams;
    EXPECT_EQ(a.activationKind, ActivationKindGELU);
    // The fused activation carries zero constants.
    EXPECT_EQ(a.constA, 0.0f);
    EXPECT_EQ(a.constB, 0.0f);
    // The exact GELU, 0.5 x (1 + erf(x / sqrt 2)), in double precision.
    std::vector<double> exact;
    for (const float v : kova::test::ValuesOf<float>(input)) {
        exact.push_back(0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0))));
    }
    EXPECT_TRUE(SameValues(kova::test::WidenedValues(after[0]), exact, kova::test::ToleranceFor(StorageDataKindFloat32),
                           "exact GELU"));
    // The tanh form differs from it by a few 1e-4 at most.
    EXPECT_TRUE(SameValues(after[0], before[0], kova::test::Tolerance::Relative(0.0, 1e-3)));
}

// Blocks that compute something else are left as they are.
TEST(PtnFuseGeluNewTest, OtherBlocksAreNotMatched) {
    const std::vector<SpoiltCase<TanhGeluGraph>> cases = {
        {"square instead of cube", [](TanhGeluGraph& g) { g.SetConstant(g.pow, 2.0f); }},
        {"cubic coefficient 0.05", [](TanhGeluGraph& g) { g.SetConstant(g.cubic, 0.05f); }},
        {"tanh argument scaled by 0.8", [](TanhGeluGraph& g) { g.SetConstant(g.scale, 0.8f); }},
        {"2 added to tanh", [](TanhGeluGraph& g) { g.SetConstant(g.one, 2.0f); }},
        {"a quarter of x", [](TanhGeluGraph& g) { g.SetConstant(g.half, 0.25f); }},
        {"scaled tanh",
         [](TanhGeluGraph& g) {
             g.Model().operators[static_cast<size_t>(g.tanhOp)].params.ActivationParams.constA = 2.0f;
         }},
        {"half of another tensor",
         [](TanhGeluGraph& g) {
             g.Model().operators[static_cast<size_t>(g.halfOp)].inputs = {g.Input("z", {2, 3, 4})};
         }},
        {"cube of another tensor",
         [](TanhGeluGraph& g) {
             g.Model().operators[static_cast<size_t>(g.powOp)].inputs = {g.Input("z", {2, 3, 4})};
         }},
        {"weighted sum",
         [](TanhGeluGraph& g) {
             // Coefficients {1, 2} make the sum x + 2 m1, which is no longer the formula.
             g.Model().operators[static_cast<size_t>(g.sumOp)].params.ElementWiseParams.coeffs = {1.0f, 2.0f};
         }},
        // Dropping the block would leave the tanh's other reader without a writer.
        {"tanh read elsewhere", [](TanhGeluGraph& g) { g.Output(g.t); }},
    };
    ExpectEachLeftAsItWas<PtnFuseGeluNew>(cases, true);
}

// ---------------------------------------------------------------------------
// x (1, T, C) -> LayerNorm(x, Const(scale), Const(bias)) -> y.
struct LayerNormGraph : GraphBuilder {
    // T = 5 and C = 6, so the default input is [1, 5, 6].
    static constexpr int T = 5, C = 6;
    int x, sc, bi, scale, bias;
    std::vector<int> ys;
    // count LayerNorms all read the same x, scale and bias. xShape and scaleShape let the tests
    // try other ranks and a [1, C] scale.
    explicit LayerNormGraph(int count = 1, const std::vector<int>& xShape = {1, T, C},
                            const std::vector<int>& scaleShape = {C}) {
        x = Input("x", xShape);
        sc = Tensor("sc");
        bi = Tensor("bi");
        scale = Constant("scale", scaleShape, RandomFloats(CountOf(scaleShape), 41));
        bias = Constant("bias", {C}, RandomFloats(C, 42));
        // The scale and bias Const operators are operators 0 and 1, so LayerNorm k is operator 2 +
        // k, which is what Params relies on.
        Op(OperatorKindConst, "scale", {}, {sc}, {scale}, kNoLayout).params.ConstParams.dstDataKind =
            StorageDataKindFloat32;
        Op(OperatorKindConst, "bias", {}, {bi}, {bias}, kNoLayout).params.ConstParams.dstDataKind =
            StorageDataKindFloat32;
        for (int k = 0; k < count; ++k) {
            const int y = Tensor("y" + std::to_string(k));
            DnnOpLayerNormParams& p =
                Op(OperatorKindLayerNorm, "ln" + std::to_string(k), {x, sc, bi}, {y}, {}, kNoLayout)
                    .params.LayerNormParams;
            p.eps = 1e-5f;
            // The range [-1, 8) starts at the last axis.
            p.startAxis = -1;
            p.endAxis = 8;
            Output(y);
            ys.push_back(y);
        }
    }
    DnnOpLayerNormParams& Params(int k = 0) {
        return Model().operators[static_cast<size_t>(2 + k)].params.LayerNormParams;
    }
};

TEST(PtnDefuseLNTest, LayerNormBecomesExplicitArithmetic) {
    struct Case {
        const char* name;
        int startAxis, endAxis;
    };
    // Both ranges cover only the last axis of the rank-3 input.
    for (const Case& c : {Case{"axes [-1, 8)", -1, 8}, Case{"axes [2, 3)", 2, 3}}) {
        SCOPED_TRACE(c.name);
        LayerNormGraph g;
        g.Params().startAxis = c.startAxis;
        g.Params().endAxis = c.endAxis;
        ASSERT_TRUE(g.Link());
        std::vector<CPUTensor> before, after;
        ASSERT_TRUE(kova::test::RunAroundRewrite(g.Model(),
                                                 {RandomTensor({1, LayerNormGraph::T, LayerNormGraph::C}, 9)},
                                                 RunPattern<PtnDefuseLN>, before, after));
        const DnnModel& m = g.Model();
        // Twelve operators, then the Const operators that still run.
        ASSERT_EQ(m.operators.size(), 14u);
        const int kinds[12] = {OperatorKindUnsqueeze, OperatorKindPermute,   OperatorKindReduce,  OperatorKindBinary,
                               OperatorKindBinary,    OperatorKindReduce,    OperatorKindBinary,  OperatorKindUnary,
                               OperatorKindBinary,    OperatorKindBatchNorm, OperatorKindPermute, OperatorKindSqueeze};
        for (size_t k = 0; k < 12; ++k) EXPECT_EQ(m.operators[k].kind, kinds[k]) << k;
        EXPECT_EQ(Entries(m.operators[2].params.ReduceParams.axes), (std::vector<int>{1}));
        // The operator the test takes as adding epsilon, a Binary with one constant operand.
        const DnnOperator& addEps = m.operators[6];
        ASSERT_EQ(addEps.weights.size(), 1u);
        const std::vector<float> eps =
            kova::test::FloatValuesOf(m.readOnlyOperands[static_cast<size_t>(addEps.weights[0])]);
        ASSERT_EQ(eps.size(), 1u);
        uint32_t bits = 0;
        std::memcpy(&bits, &eps[0], sizeof(bits));
        // The epsilon constant is compared bit for bit, so any change in rounding fails the test.
        EXPECT_EQ(bits, 0x3727C5ACu);
        const DnnOperator& bn = m.operators[9];
        ASSERT_EQ(bn.weights.size(), 4u);
        // The BatchNorm reuses the LayerNorm's scale and bias constants as its first two operands.
        // Its other two are new constants of C zeros and C ones.
        EXPECT_EQ(bn.weights[0], g.scale);
        EXPECT_EQ(bn.weights[1], g.bias);
        EXPECT_EQ(kova::test::FloatValuesOf(m.readOnlyOperands[static_cast<size_t>(bn.weights[2])]),
                  std::vector<float>(LayerNormGraph::C, 0.0f));
        EXPECT_EQ(kova::test::FloatValuesOf(m.readOnlyOperands[static_cast<size_t>(bn.weights[3])]),
                  std::vector<float>(LayerNormGraph::C, 1.0f));
        EXPECT_EQ(m.operators[11].outputs, (std::vector<int>{g.ys[0]}));
        // Normalised values within 3 in size, scale within 2, and the
        // BatchNorm's own epsilon over a variance of 1 (a relative 5e-6):
        // absolute bounds, since the bias may cancel the product.
        EXPECT_TRUE(SameValues(after[0], before[0], kova::test::Tolerance::Relative(kova::test::kFp32Rel, 1e-4)));
    }
}

// Two LayerNorms share their scale: the first rewrite makes it rank 1, the
// second finds it so.
TEST(PtnDefuseLNTest, SharedScaleIsFlattenedOnce) {
    // Both LayerNorms share the [1, 6] scale constant.
    LayerNormGraph g(2, {1, LayerNormGraph::T, LayerNormGraph::C}, {1, LayerNormGraph::C});
    ASSERT_TRUE(g.Link());
    std::vector<CPUTensor> before, after;
    ASSERT_TRUE(kova::test::RunAroundRewrite(g.Model(), {RandomTensor({1, LayerNormGraph::T, LayerNormGraph::C}, 10)},
                                             RunPattern<PtnDefuseLN>, before, after));
    EXPECT_EQ(CountKind(g.Model(), OperatorKindBatchNorm), 2);
    EXPECT_EQ(CountKind(g.Model(), OperatorKindLayerNorm), 0);
    // After both rewrites the shared scale is [6], not [1, 6].
    EXPECT_EQ(ShapeOf(g.Model().readOnlyOperands[static_cast<size_t>(g.scale)].tensorParams),
              (std::vector<int>{LayerNormGraph::C}));
    ASSERT_EQ(after.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        // Each LayerNorm's output is compared on its own.
        EXPECT_TRUE(SameValues(after[k], before[k], kova::test::Tolerance::Relative(kova::test::kFp32Rel, 1e-4)));
    }
}

// The rewrite normalises the last axis of a sequence with an epsilon of
// 1e-5: any other LayerNorm keeps running as it is.
TEST(PtnDefuseLNTest, OtherAxesAndEpsilonsAreNotMatched) {
    struct Case {
        const char* name;
        std::vector<int> xShape;
        int startAxis, endAxis;
        float eps;
    };
    const Case cases[] = {
        {"epsilon 1e-6", {1, 5, 6}, -1, 8, 1e-6f}, {"epsilon 1e-12", {1, 5, 6}, -1, 8, 1e-12f},
        {"last two axes", {1, 5, 6}, 1, 8, 1e-5f}, {"middle axis", {1, 5, 6}, 1, 2, 1e-5f},
        {"rank 4", {1, 2, 5, 6}, -1, 8, 1e-5f},    {"rank 2", {5, 6}, -1, 8, 1e-5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayerNormGraph g(1, c.xShape);
        g.Params().startAxis = c.startAxis;
        g.Params().endAxis = c.endAxis;
        g.Params().eps = c.eps;
        ASSERT_TRUE(g.Link());
        EXPECT_TRUE(LeftAsItWas<PtnDefuseLN>(g.Model()));
    }
}

// Before shapes are recorded only the axes that mean the last axis at every
// rank are taken.
TEST(PtnDefuseLNTest, InputWithoutRecordedShape) {
    struct Case {
        int startAxis, endAxis;
        bool rewritten;
    };
    // With no recorded shape, the rank is unknown: [-1, 8) and [-1, 100) are rewritten, while [2,
    // 3) and [-1, 3) are left alone.
    for (const Case& c : {Case{-1, 8, true}, Case{-1, 100, true}, Case{2, 3, false}, Case{-1, 3, false}}) {
        SCOPED_TRACE(testing::Message() << "axes [" << c.startAxis << ", " << c.endAxis << ")");
        LayerNormGraph g;
        // Clearing the shape leaves the input's rank unknown to the pattern.
        g.Model().readWriteOperands[static_cast<size_t>(g.x)].tensorParams.logicShape.Clear();
        g.Params().startAxis = c.startAxis;
        g.Params().endAxis = c.endAxis;
        ASSERT_TRUE(g.Link());
        // The run succeeds whether or not the LayerNorm was rewritten.
        ASSERT_TRUE(RunPattern<PtnDefuseLN>(g.Model()));
        EXPECT_EQ(CountKind(g.Model(), OperatorKindLayerNorm), c.rewritten ? 0 : 1);
    }
}

// A scale or bias the BatchNorm cannot take as a constant fails the run,
// leaving the model as it was.
TEST(PtnDefuseLNTest, ScaleOrBiasWithoutConstantFailsTheRun) {
    const std::vector<SpoiltCase<LayerNormGraph>> cases = {
        {"scale from a model input",
         [](LayerNormGraph& g) { g.Model().operators[2].inputs[1] = g.Input("scale_in", {LayerNormGraph::C}); }},
        {"bias from an operator without read-only operands",
         [](LayerNormGraph& g) {
             // The bias now comes from an Abs of a model input, and that operator has no read-only
             // operands.
             DnnOperator& op = g.Model().operators[1];
             op.kind = OperatorKindUnary;
             op.inputs = {g.Input("bias_in", {LayerNormGraph::C})};
             op.weights.clear();
             op.params.UnaryParams.unaryKind = UnaryKindAbs;
         }},
        {"rank-0 scale",
         [](LayerNormGraph& g) {
             // The scale constant's shape is cleared to rank 0.
             g.Model().readOnlyOperands[static_cast<size_t>(g.scale)].tensorParams.logicShape.Clear();
         }},
    };
    ExpectEachLeftAsItWas<PtnDefuseLN>(cases, false);
}

} // namespace ptn_gpt2_patterns_test
} // namespace dnn
} // namespace kova
