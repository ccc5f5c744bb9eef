/*
 * Tests for the PtnSDAttention rewrite, run over a hand-built copy of an exported attention block.
 * AttentionGraph uses GraphBuilder to lay down the three projections, the run-time shape
 * arithmetic that splits and merges the heads, the score, softmax and context products, and the
 * biased output projection. Each test follows the same order: build and mutate the graph, Link it,
 * copy the model, run the pattern or the SD UNet list, then compare. The checks cover the operator
 * and operand layout after the rewrite and outputs within a summation tolerance. Spoilt graphs
 * must be refused or left unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../DnnTestLog.h"
#include "DNN/GraphPattern/Coreml/PtnSDAttention.h"
#include "DNN/Portfolio/Models/SD/CoreML/MSerial/ModelSDUNet.h"
#include "PtnTestGraph.h"
#include "Support/KvTestGraph.h"
#include "Support/KvTestRewrite.h"

namespace kova {
namespace dnn {
namespace ptn_sd_attention_test {

using kova::test::DescribeGraph;
using kova::test::GraphBuilder;
using kova::test::LinksAreFresh;
using kova::test::RewriteKeepsOutputs;
using kova::test::Tolerance;
using ptn_test::ExpectEachLeftAsItWas;
using ptn_test::LeftAsItWas;
using ptn_test::RunPattern;
using ptn_test::SpoiltCase;

// Shapes of the block under test; the defaults give self-attention with 2 heads of 8 / 2 = 4
// channels each. With self set, Q and V read x, so inQV is unused and callers keep seqQ equal to
// seqK.
struct Dims {
    int batch = 1;
    int seqK = 5; // the sequence of the block's output (the "K" side)
    int seqQ = 5; // the sequence the softmax runs over ("Q" and "V")
    int inK = 6;  // channels into the K projection
    int inQV = 6; // channels into the Q and V projections
    int channels = 8;
    int heads = 2;
    int outC = 7;
    bool self = true;
    bool biasFirst = true; // the bias as the Add's first input
};

// Projection weights and the bias come from here with bounds -0.5 and 0.5; the seed selects the
// values.
std::vector<float> RandomValues(size_t count, uint32_t seed) {
    return ptn_test::RandomFloats(count, seed, -0.5f, 0.5f);
}

// The attention block as exported: three projections, each reshaped into
// heads with target shapes computed at run time, the score, softmax and
// context products, the merge of the heads and the output projection with
// a bias Add, followed by one more reader of the block's output.
struct AttentionGraph : GraphBuilder {
    // x, context and out are operand indices kept so that tests can find the block's input, the
    // raw context product and the block's output.
    Dims d;
    int x = -1, context = -1, out = -1;
    // Read-only operand indices: headCount is the divisor and multiplier in the size arithmetic,
    // and scale multiplies the score.
    int headCount = -1, scale = -1;
    // Incremented before each projection, so K, Q, V and the output projection draw seeds 12, 13,
    // 14 and 15 and get different weights.
    uint32_t seed = 11;

    // Returns operators.size() - 1, the index of the operator Op has just appended.
    int NoLayoutOp(int kind, const std::string& name, const std::vector<int>& inputs, const std::vector<int>& outputs,
                   const std::vector<int>& weights = {}) {
        Op(kind, name, inputs, outputs, weights, TensorLayoutKindNoLayout);
        return static_cast<int>(Model().operators.size()) - 1;
    }
    int I64(const std::string& name, const std::vector<int>& shape, const std::vector<int64_t>& values) {
        return Constant(name, shape, values, StorageDataKindInt64);
    }
    // Emits the run-time shape of an operand as an int64 tensor; each use builds its own Shape
    // operator, as the exported graph does.
    int ShapeOf(const std::string& name, int in) {
        const int t = Tensor(name, StorageDataKindInt64);
        NoLayoutOp(OperatorKindShape, name, {in}, {t});
        Model().operators.back().params.ShapeParams.dstDataKind = StorageDataKindInt64;
        return t;
    }
    // Picks one dimension out of a shape tensor; the index is a scalar int64 constant of shape {},
    // and SetGatherIndex replaces it later.
    int GatherAt(const std::string& name, int shape, int64_t index) {
        const int t = Tensor(name, StorageDataKindInt64);
        NoLayoutOp(OperatorKindGather, name, {shape}, {t}, {I64(name + "_i", {}, {index})});
        Model().operators.back().params.GatherParams = {0, 0};
        return t;
    }
    // Unsqueezes on axis 0, turning a scalar size into a one-element vector that Concat can join
    // into a target shape.
    int Unsq(const std::string& name, int in) {
        const int t = Tensor(name, StorageDataKindInt64);
        NoLayoutOp(OperatorKindUnsqueeze, name, {in}, {t});
        Model().operators.back().params.UnsqueezeParams.axes = {0};
        return t;
    }
    // Binary with a single dynamic input; the weight operand is the second operand. The output
    // kind defaults to int64 for size arithmetic and is float32 only for the score scale.
    int BinaryConst(const std::string& name, EBinaryKind kind, int in, int weight,
                    EStorageDataKind outKind = StorageDataKindInt64) {
        const int t = Tensor(name, outKind);
        NoLayoutOp(OperatorKindBinary, name, {in}, {t}, {weight});
        Model().operators.back().params.BinaryParams.binaryKind = kind;
        return t;
    }
    int CastTo(const std::string& name, int in, EStorageDataKind kind) {
        const int t = Tensor(name, kind);
        NoLayoutOp(OperatorKindCast, name, {in}, {t});
        Model().operators.back().params.CastParams.toDataKind = kind;
        return t;
    }
    // Divides a size by a read-only operand, then casts to float32 and back to int64. For example,
    // 8 channels divided by a head count of 2 gives 4, then 4.0, then 4.
    int DivCastCast(const std::string& prefix, const std::string& div, const std::string& cast1,
                    const std::string& cast2, int in, int by) {
        const int q = BinaryConst(prefix + div, BinaryKindDiv, in, by);
        return CastTo(prefix + cast2, CastTo(prefix + cast1, q, StorageDataKindFloat32), StorageDataKindInt64);
    }
    // Const operator whose output carries the given read-only operand, so it appears in the graph
    // as an operator rather than as a weight.
    int ConstOp(const std::string& name, int weight, EStorageDataKind kind) {
        const int t = Tensor(name, kind);
        NoLayoutOp(OperatorKindConst, name, {}, {t}, {weight});
        Model().operators.back().params.ConstParams.dstDataKind = kind;
        return t;
    }
    int ConcatOf(const std::string& name, const std::vector<int>& parts) {
        const int t = Tensor(name, StorageDataKindInt64);
        NoLayoutOp(OperatorKindConcat, name, parts, {t});
        Model().operators.back().params.ConcatParams.axis = 0;
        return t;
    }
    // Reshape whose target shape is read at run time from its second input instead of from params.
    int ReshapeTo(const std::string& name, int in, int shape) {
        const int t = Tensor(name);
        NoLayoutOp(OperatorKindReshape, name, {in, shape}, {t});
        DnnOperator& op = Model().operators.back();
        op.params.ReshapeParams.useOrders = 0;
        op.params.ReshapeParams.useDynamicShapeOrOrders = 1;
        op.shapeCalcMode = 1;
        return t;
    }
    int PermuteBy(const std::string& name, int in, std::initializer_list<int> orders) {
        const int t = Tensor(name);
        NoLayoutOp(OperatorKindPermute, name, {in}, {t});
        Model().operators.back().params.PermuteParams.orders = DnnSizeLimitedArray<int, 8>(orders);
        return t;
    }
    // MatMul of a dynamic input by a constant [rows, cols] weight. The projection of [B, S, rows]
    // gives [B, S, cols].
    int Project(const std::string& name, int in, int rows, int cols) {
        const int t = Tensor(name);
        const int w = Constant(name + "_w", {rows, cols},
                               RandomValues(static_cast<size_t>(rows) * static_cast<size_t>(cols), ++seed));
        NoLayoutOp(OperatorKindMatMul, name, {in}, {t}, {w});
        Model().operators.back().params.MatMulParams.dynamicA = 1;
        return t;
    }

    // One side: [B, S, C] -> [B, S, H, d] -> [B, H, S, d] -> [B * H, S, d].
    int Side(const std::string& x, int input, int inC, int* channelsOut = nullptr) {
        const int m = Project(x + "_Matmul", input, inC, d.channels);
        const int g1 = GatherAt(x + "_Gather_1", ShapeOf(x + "_Shape_1", m), 0);
        const int u1 = Unsq(x + "_Unsqz_1", g1);
        const int g2 = GatherAt(x + "_Gather_2", ShapeOf(x + "_Shape_2", m), 1);
        const int u2 = Unsq(x + "_Unsqz_2", g2);
        const int g3 = GatherAt(x + "_Gather_3", ShapeOf(x + "_Shape_3", m), 2);
        if (channelsOut) *channelsOut = g3;
        const int u3 = Unsq(x + "_Unsqz_3", DivCastCast(x, "_Div_3", "_Cast_3_1", "_Cast_3_2", g3, headCount));
        // The head count in the split target shape comes from its own Const, not from the
        // headCount operand. SetHeadCount therefore changes only the Div and Mul divisors, not
        // this entry.
        const int h = ConstOp(x + "_heads", I64(x + "_heads_v", {1}, {d.heads}), StorageDataKindInt64);
        const int r5 = ReshapeTo(x + "_Reshape_5", m, ConcatOf(x + "_Concat_4", {u1, u2, h, u3}));
        const int t9 = PermuteBy(x + "_Trans_9", r5, {0, 2, 1, 3});
        const int u6 = Unsq(x + "_Unsqz_6", BinaryConst(x + "_Mul_6", BinaryKindMul, g1, headCount));
        const int u8 = Unsq(x + "_Unsqz_8", g2);
        const int u7 = Unsq(x + "_Unsqz_7", DivCastCast(x, "_Div_7", "_Cast_7_1", "_Cast_7_2", g3, headCount));
        return ReshapeTo(x + "_Reshape_9", t9, ConcatOf(x + "_Concat_8", {u6, u8, u7}));
    }

    explicit AttentionGraph(const Dims& dims) : d(dims) {
        x = Input("x", {d.batch, d.seqK, d.inK});
        // In self-attention all three sides read x, and no second input is created.
        const int c = d.self ? x : Input("c", {d.batch, d.seqQ, d.inQV});
        headCount = I64("head_count", {}, {d.heads});
        scale = Constant("scale", {1}, std::vector<float>{0.35f});

        int kChannels = -1;
        const int k = Side("K", x, d.inK, &kChannels);
        const int q = Side("Q", c, d.self ? d.inK : d.inQV);
        const int v = Side("V", c, d.self ? d.inK : d.inQV);
        // K [B*H, seqK, d] times this transposed Q [B*H, d, seqQ] gives the score [B*H, seqK,
        // seqQ].
        const int qT = PermuteBy("KQ_Transpose", q, {0, 2, 1});
        const int score = Tensor("KQ_Matmul");
        NoLayoutOp(OperatorKindMatMul, "KQ_Matmul", {k, qT}, {score});
        Model().operators.back().params.MatMulParams.dynamicA = 1;
        Model().operators.back().params.MatMulParams.dynamicB = 1;
        // The scale operand is 0.35, the same factor the reference loop applies.
        const int scaled = BinaryConst("VKQ_Mul", BinaryKindMul, score, scale, StorageDataKindFloat32);
        const int weights = Tensor("VKQ_Softmax");
        NoLayoutOp(OperatorKindSoftmax, "VKQ_Softmax", {scaled}, {weights});
        // The softmax runs over axis 2 of the score, the Q sequence. The other fields are the beta
        // and the log flag, which the look-alike cases change.
        Model().operators.back().params.SoftmaxParams = {2, 1.0f, 0};
        context = Tensor("VKQ_Matmul");
        // The weights [B*H, seqK, seqQ] times V [B*H, seqQ, d] give the context [B*H, seqK, d];
        // V's sequence must therefore equal Q's.
        NoLayoutOp(OperatorKindMatMul, "VKQ_Matmul", {weights, v}, {context});
        Model().operators.back().params.MatMulParams.dynamicA = 1;
        Model().operators.back().params.MatMulParams.dynamicB = 1;

        // [B * H, S, d] -> [B, H, S, d] -> [B, S, H, d] -> [B, S, C].
        const int pg1 = GatherAt("P_Gather_1", ShapeOf("P_Shape_1", context), 0);
        // Dividing the first context dimension B*H by the head count restores B, for example 2 / 2
        // = 1. The first target is then [1, 2, 5, 4].
        const int pu1 = Unsq("P_Unsqz_1", DivCastCast("P", "_Div_1", "_Cast_1", "_Cast_2", pg1, headCount));
        const int pg2 = GatherAt("P_Gather_2", ShapeOf("P_Shape_2", context), 1);
        const int pu2 = Unsq("P_Unsqz_2", pg2);
        const int pg3 = GatherAt("P_Gather_3", ShapeOf("P_Shape_3", context), 2);
        const int pu3 = Unsq("P_Unsqz_3", pg3);
        const int h = ConstOp("P_heads", I64("P_heads_v", {1}, {d.heads}), StorageDataKindInt64);
        const int r1 = ReshapeTo("Post_Reshape_1", context, ConcatOf("Post_Concat_1", {pu1, h, pu2, pu3}));
        const int t1 = PermuteBy("Post_Trans_1", r1, {0, 2, 1, 3});
        const int pu4 = Unsq("P_Unsqz_4", DivCastCast("P", "_Div_4", "_Cast_4", "_Cast_5", pg1, headCount));
        const int pu5 = Unsq("P_Unsqz_5", pg2);
        const int one = I64("one", {}, {1});
        // The merged channel size is K's channel Gather divided by a constant 1, so the final
        // target with defaults is [1, 5, 8].
        const int pu6 = Unsq("P_Unsqz_6", BinaryConst("P_Div_6", BinaryKindDiv, kChannels, one));
        const int merged = ReshapeTo("Post_Reshape_2", t1, ConcatOf("Post_Concat_2", {pu4, pu5, pu6}));
        // The output projection maps the merged channels to outC; weights [8, 7] with defaults.
        const int projected = Project("Post_Matmul", merged, d.channels, d.outC);
        const int bias =
            ConstOp("bias", Constant("bias_v", {d.outC}, RandomValues(d.outC, 99)), StorageDataKindFloat32);
        out = Tensor("Post_Matmul_bias");
        // biasFirst only swaps the Add's inputs; the rewrite must find the bias on either side.
        NoLayoutOp(OperatorKindBinary, "Post_Matmul_bias",
                   d.biasFirst ? std::vector<int>{bias, projected} : std::vector<int>{projected, bias}, {out});
        Model().operators.back().params.BinaryParams.binaryKind = BinaryKindAdd;
        // A reader after the block.
        const int y = Tensor("y");
        // A reader after the block keeps out an internal operand with a consumer. The rewrite must
        // therefore still write to this operand rather than to a new one.
        NoLayoutOp(OperatorKindUnary, "after", {out}, {y});
        Model().operators.back().params.UnaryParams.unaryKind = UnaryKindAbs;
        Output(y);
    }

    // Overwrites the first 8 bytes of the headCount operand's storage in place, so every Div and
    // Mul that reads it sees the new value.
    void SetHeadCount(int64_t heads) {
        DnnReadOnlyOperand& operand = Model().readOnlyOperands[static_cast<size_t>(headCount)];
        std::memcpy(operand.data.Data(), &heads, sizeof(heads));
    }
    // Adds a fresh index constant and points the Gather at it, leaving the old constant in
    // readOnlyOperands unreferenced.
    void SetGatherIndex(const std::string& gather, int64_t index) {
        const int c = I64(gather + "_changed", {}, {index});
        OpNamed(gather).weights[0] = c;
    }
    // Linear search by name; returns -1 when no operator has the name, and OpNamed expects the
    // name to exist.
    int OpIndex(const std::string& name) const {
        for (size_t i = 0; i < Model().operators.size(); ++i) {
            if (Model().operators[i].name == name) return static_cast<int>(i);
        }
        return -1;
    }
    DnnOperator& OpNamed(const std::string& name) { return Model().operators[static_cast<size_t>(OpIndex(name))]; }
};

// Tolerance of the rewritten sums (a convolution instead of a matrix
// product sums in another order): fp32 relative, over the longest sum.
Tolerance SumTolerance(const Dims& d) {
    // Scales the fp32 relative tolerance by the longest sum in the block. With defaults that is
    // max(8, 6) + 5 = 13 terms.
    return Tolerance::Relative(kova::test::kFp32Rel, kova::test::kFp32Abs).Scaled(std::max(d.channels, d.inK) + d.seqQ);
}

TEST(PtnSDAttentionTest, OriginalGraphRunsAsAttention) {
    // The exported block must itself compute attention for the comparison
    // below to mean anything: checked against a plain loop.
    Dims d;
    // Cross-attention, so x and c are separate inputs and inputs[1] below exists; seqQ 3 and inQV
    // 4 differ from the K side to catch mixed-up axes.
    d.self = false;
    d.seqQ = 3;
    d.inQV = 4;
    AttentionGraph g(d);
    ASSERT_TRUE(g.Link());
    const std::vector<CPUTensor> inputs = kova::test::RandomInputsFor(g.Model(), 5);
    std::vector<CPUTensor> outputs;
    ASSERT_TRUE(kova::test::RunOnReference(g.Model(), inputs, outputs));
    ASSERT_EQ(outputs.size(), 1u);

    const DnnModel& m = g.Model();
    // Reads the first weight of the named operator. For "bias" that is the Const's bias_v values,
    // and for the MatMuls it is the [inC, outC] matrix.
    auto weightOf = [&](const std::string& name) {
        return kova::test::FloatValuesOf(
            m.readOnlyOperands[static_cast<size_t>(m.operators[g.OpIndex(name)].weights[0])]);
    };
    const std::vector<float> wk = weightOf("K_Matmul"), wq = weightOf("Q_Matmul"), wv = weightOf("V_Matmul");
    const std::vector<float> wp = weightOf("Post_Matmul"), bias = weightOf("bias");
    const std::vector<float> x = kova::test::ValuesOf<float>(inputs[0]), c = kova::test::ValuesOf<float>(inputs[1]);
    // Row-major [rows, inC] times [inC, outC] in double. Only one batch is covered, which the
    // default batch of 1 satisfies.
    auto project = [](const std::vector<float>& in, int rows, int inC, const std::vector<float>& w, int outC) {
        std::vector<double> r(static_cast<size_t>(rows * outC), 0.0);
        for (int i = 0; i < rows; ++i)
            for (int o = 0; o < outC; ++o)
                for (int k = 0; k < inC; ++k) r[i * outC + o] += double(in[i * inC + k]) * w[k * outC + o];
        return r;
    };
    const std::vector<double> K = project(x, d.seqK, d.inK, wk, d.channels);
    const std::vector<double> Q = project(c, d.seqQ, d.inQV, wq, d.channels);
    const std::vector<double> V = project(c, d.seqQ, d.inQV, wv, d.channels);
    // Head h owns channels h*dh to h*dh + dh - 1 of a row, matching the [B, S, H, d] view of the
    // first reshape.
    const int dh = d.channels / d.heads;
    std::vector<float> merged(static_cast<size_t>(d.seqK * d.channels));
    for (int h = 0; h < d.heads; ++h) {
        for (int i = 0; i < d.seqK; ++i) {
            std::vector<double> s(static_cast<size_t>(d.seqQ));
            // The row maximum is subtracted before exp so that large scores do not overflow; the
            // softmax result is unchanged.
            double top = -1e300, sum = 0.0;
            for (int j = 0; j < d.seqQ; ++j) {
                double dot = 0.0;
                for (int e = 0; e < dh; ++e) dot += K[i * d.channels + h * dh + e] * Q[j * d.channels + h * dh + e];
                s[j] = 0.35 * dot;
                top = std::max(top, s[j]);
            }
            for (double& v : s) sum += (v = std::exp(v - top));
            for (int e = 0; e < dh; ++e) {
                double acc = 0.0;
                for (int j = 0; j < d.seqQ; ++j) acc += s[j] / sum * V[j * d.channels + h * dh + e];
                // Storing the merged heads as float matches the precision the graph feeds into the
                // output projection.
                merged[i * d.channels + h * dh + e] = static_cast<float>(acc);
            }
        }
    }
    const std::vector<double> y = project(merged, d.seqK, d.channels, wp, d.outC);
    std::vector<double> want(y.size());
    // The bias broadcasts over the last axis, element i using bias[i % outC], and fabs stands for
    // the Abs reader after the block.
    for (size_t i = 0; i < y.size(); ++i) want[i] = std::fabs(y[i] + bias[i % static_cast<size_t>(d.outC)]);
    // The extra factor of 4 covers the reference's different summation order across three chained
    // products.
    EXPECT_TRUE(kova::test::ValuesMatch(
        kova::test::WidenedValues(outputs[0]), want, SumTolerance(d).Scaled(4),
        kova::test::CompareContext{{d.batch, d.seqK, d.outC}, "dense", StorageDataKindFloat32, "attention"}));
}

TEST(PtnSDAttentionTest, RewriteKeepsTheOutputs) {
    struct Case {
        const char* name;
        bool self;
        int batch, seqK, seqQ, inQV, heads, channels;
        // Expected count of Unsqueeze operators after the rewrite: one for self-attention's shared
        // input, three for cross-attention, one per side.
        size_t unsqueezePermutePairs;
        bool biasFirst = true;
    };
    const Case cases[] = {
        {"self-attention, 2 heads", true, 1, 5, 5, 6, 2, 8, 1},
        {"self-attention, 8 heads", true, 1, 4, 4, 6, 8, 16, 1},
        {"self-attention, batch 2", true, 2, 3, 3, 6, 4, 8, 1},
        {"cross-attention, 2 heads", false, 1, 5, 3, 4, 2, 8, 3},
        {"cross-attention, 1 head", false, 1, 2, 6, 3, 1, 4, 3},
        // The bias is the Add input that is not the product, wherever it is.
        {"bias second", true, 1, 3, 3, 6, 2, 8, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dims d;
        d.self = c.self;
        d.batch = c.batch;
        d.seqK = c.seqK;
        // Self-attention reads x on every side, so the Q sequence has to be K's.
        d.seqQ = c.self ? c.seqK : c.seqQ;
        d.inQV = c.inQV;
        d.heads = c.heads;
        d.channels = c.channels;
        d.biasFirst = c.biasFirst;
        AttentionGraph g(d);
        ASSERT_TRUE(g.Link());
        // A full copy taken before the rewrite, used by RewriteKeepsOutputs as the reference run.
        const DnnModel before = g.Model();
        const size_t readOnlyBefore = before.readOnlyOperands.size();
        ASSERT_TRUE(RunPattern<PtnSDAttention>(g.Model()));
        const DnnModel& m = g.Model();
        // The replacement first, then the operators no match names: the
        // four Consts of the head count in the target shapes, the bias
        // Const and the reader after the block.
        const size_t expected = (c.self ? 16u : 20u) + 10u * static_cast<size_t>(c.heads);
        ASSERT_EQ(m.operators.size(), expected + 6) << DescribeGraph(m);
        size_t unsqueezes = 0, convs = 0;
        for (const DnnOperator& op : m.operators) {
            unsqueezes += op.kind == OperatorKindUnsqueeze;
            convs += op.kind == OperatorKindConv2D;
        }
        EXPECT_EQ(unsqueezes, c.unsqueezePermutePairs);
        // Three projections and the output projection each become one Conv2D.
        EXPECT_EQ(convs, 4u);
        // Four filters and three split-length constants.
        EXPECT_EQ(m.readOnlyOperands.size(), readOnlyBefore + 7);
        // The block's own output operand, written by the last Squeeze and
        // still read by the operator after the block.
        EXPECT_EQ(m.operators[expected - 1].kind, OperatorKindSqueeze);
        // The replacement's last operator must write exactly the block's original output operand.
        EXPECT_EQ(m.operators[expected - 1].outputs, (std::vector<int>{g.out}));
        EXPECT_EQ(m.operators.back().inputs, (std::vector<int>{g.out}));
        EXPECT_TRUE(LinksAreFresh(m));
        EXPECT_TRUE(RewriteKeepsOutputs(before, m, SumTolerance(d)));
    }
}

// Self-attention: the Q and V sides' operands exist with neither producer
// nor consumer, and linking accepts them.
TEST(PtnSDAttentionTest, SelfAttentionLeavesTheUnusedOperands) {
    Dims d;
    AttentionGraph g(d);
    ASSERT_TRUE(g.Link());
    const size_t operandsBefore = g.Model().readWriteOperands.size();
    ASSERT_TRUE(RunPattern<PtnSDAttention>(g.Model()));
    const DnnModel& m = g.Model();
    // Ten operands first, then kUnsq, kPerm, the K heads, qUnsq, qPerm, ...
    const size_t qUnsq = operandsBefore + 10 + 2 + static_cast<size_t>(d.heads);
    const size_t vUnsq = qUnsq + 2 + static_cast<size_t>(d.heads);
    for (const size_t operand : {qUnsq, qUnsq + 1, vUnsq, vUnsq + 1}) {
        SCOPED_TRACE(operand);
        ASSERT_LT(operand, m.readWriteOperands.size());
        EXPECT_EQ(m.readWriteOperands[operand].producer, -1);
        EXPECT_TRUE(m.readWriteOperands[operand].consumers.empty());
    }
    // The K pair feeds all three projections.
    const int kPerm = static_cast<int>(operandsBefore) + 11;
    int readers = 0;
    // Counts Conv2D operators whose first input is the K pair's permuted operand; in
    // self-attention the K, Q and V projections all read it.
    for (const DnnOperator& op : m.operators) readers += op.kind == OperatorKindConv2D && op.inputs[0] == kPerm;
    EXPECT_EQ(readers, 3);
}

// Cross-attention whose Q and V read one operand still gets three pairs.
TEST(PtnSDAttentionTest, CrossAttentionGetsOnePairPerSide) {
    // The Q and V sides both read c, yet each side still gets its own Unsqueeze.
    Dims d;
    d.self = false;
    d.seqQ = 3;
    AttentionGraph g(d);
    ASSERT_TRUE(g.Link());
    const DnnModel before = g.Model();
    ASSERT_TRUE(RunPattern<PtnSDAttention>(g.Model()));
    std::vector<int> unsqueezed;
    for (const DnnOperator& op : g.Model().operators) {
        if (op.kind == OperatorKindUnsqueeze) unsqueezed.push_back(op.inputs[0]);
    }
    // Operand 1 is c, the second input created, after x.
    EXPECT_EQ(unsqueezed, (std::vector<int>{g.x, 1, 1}));
    EXPECT_TRUE(RewriteKeepsOutputs(before, g.Model(), SumTolerance(d)));
}

// Faults the rewrite refuses: the pattern run fails and the model keeps
// its operators.
TEST(PtnSDAttentionTest, RewriteFailures) {
    // Each case mutates a fresh default graph. With the false argument the pattern run is expected
    // to fail and the operators to stay unchanged.
    const std::vector<SpoiltCase<AttentionGraph>> cases = {
        // Split lengths (C + H - 1) / H would exceed C, or a count below 1
        // would ask for no heads (or a negative storage size).
        {"head count not dividing the channels", [](AttentionGraph& g) { g.SetHeadCount(3); }},
        {"head count above the channels", [](AttentionGraph& g) { g.SetHeadCount(16); }},
        {"head count 0", [](AttentionGraph& g) { g.SetHeadCount(0); }},
        {"negative head count", [](AttentionGraph& g) { g.SetHeadCount(-2); }},
        {"head count not an s64 value",
         [](AttentionGraph& g) {
             // The value bytes stay the same; only the declared kind changes, and that alone must
             // stop the rewrite.
             g.Model().readOnlyOperands[static_cast<size_t>(g.headCount)].tensorParams.dataKind = StorageDataKindInt32;
         }},
        // The bias comes from the producer of the Add's other input.
        {"bias from a model input",
         [](AttentionGraph& g) {
             // With biasFirst defaulting to true, inputs[0] is the bias, so the Add's other input
             // becomes a model input with no producer; its shape {7} matches outC.
             const int b = g.Input("b", {7});
             g.OpNamed("Post_Matmul_bias").inputs[0] = b;
         }},
        {"bias producer without a read-only operand",
         [](AttentionGraph& g) {
             // The bias producer becomes Abs of x, an operator with no read-only operand to take
             // the bias from.
             DnnOperator& constant = g.OpNamed("bias");
             constant.kind = OperatorKindUnary;
             constant.params.UnaryParams.unaryKind = UnaryKindAbs;
             constant.inputs = {g.x};
             constant.weights.clear();
         }},
    };
    ExpectEachLeftAsItWas<PtnSDAttention>(cases, false, Dims());
}

// Matching checks the Binary kinds the rewrite relies on: a block computing
// something else is left alone.
TEST(PtnSDAttentionTest, OtherBinaryKindsAreNotMatched) {
    struct Case {
        const char* name;
        const char* op;
        EBinaryKind kind;
    };
    for (const Case& c : {Case{"a Mul at a Div position", "K_Div_3", BinaryKindMul},
                          Case{"a Div at a Mul position", "V_Mul_6", BinaryKindDiv},
                          Case{"an Add at the scale", "VKQ_Mul", BinaryKindAdd},
                          Case{"a Sub at the bias", "Post_Matmul_bias", BinaryKindSub}}) {
        SCOPED_TRACE(c.name);
        Dims d;
        AttentionGraph g(d);
        // The kind is changed before Link, so the linked graph is a consistent block that only
        // computes something else.
        g.OpNamed(c.op).params.BinaryParams.binaryKind = c.kind;
        ASSERT_TRUE(g.Link());
        EXPECT_TRUE(LeftAsItWas<PtnSDAttention>(g.Model()));
    }
}

// Blocks whose scale, softmax, head views or size arithmetic differ from
// what the replacement computes are left as they were.
TEST(PtnSDAttentionTest, LookAlikesAreLeftAsTheyWere) {
    // With the true argument the pattern run succeeds but must change nothing.
    const std::vector<SpoiltCase<AttentionGraph>> cases = {
        // The head count multiplies a size alone; the scale is one value.
        {"K_Mul_6 with two read-only operands",
         [](AttentionGraph& g) { g.OpNamed("K_Mul_6").weights.push_back(g.headCount); }},
        {"VKQ_Mul without a read-only operand",
         [](AttentionGraph& g) {
             DnnOperator& mul = g.OpNamed("VKQ_Mul");
             // The scale becomes a second dynamic input, a copy of the score, instead of a
             // read-only operand.
             mul.inputs.push_back(mul.inputs[0]);
             mul.weights.clear();
         }},
        {"VKQ_Mul with two read-only operands",
         [](AttentionGraph& g) { g.OpNamed("VKQ_Mul").weights.push_back(g.scale); }},
        {"Softmax on axis 1", [](AttentionGraph& g) { g.OpNamed("VKQ_Softmax").params.SoftmaxParams.axis = 1; }},
        {"log-softmax", [](AttentionGraph& g) { g.OpNamed("VKQ_Softmax").params.SoftmaxParams.logSoftmax = 1; }},
        {"Softmax with beta 2", [](AttentionGraph& g) { g.OpNamed("VKQ_Softmax").params.SoftmaxParams.beta = 2.0f; }},
        {"a scale per query",
         [](AttentionGraph& g) {
             // Five scales of equal value: numerically the same, but not a single scale value.
             g.OpNamed("VKQ_Mul").weights[0] =
                 g.Constant("scales", {g.d.seqQ}, std::vector<float>(static_cast<size_t>(g.d.seqQ), 0.35f));
         }},
        {"an s64 scale", [](AttentionGraph& g) { g.OpNamed("VKQ_Mul").weights[0] = g.I64("scale_s64", {1}, {1}); }},
        {"K heads not moved before the sequence",
         [](AttentionGraph& g) {
             // Identity orders leave K in [B, S, H, d] instead of moving the heads before the
             // sequence.
             g.OpNamed("K_Trans_9").params.PermuteParams.orders = {0, 1, 2, 3};
         }},
        {"Q side not transposed",
         [](AttentionGraph& g) {
             g.OpNamed("KQ_Transpose").params.PermuteParams.orders = {0, 1, 2};
         }},
        {"heads merged without the transpose",
         [](AttentionGraph& g) {
             g.OpNamed("Post_Trans_1").params.PermuteParams.orders = {0, 1, 2, 3};
         }},
        {"batch and sequence gathered the other way round",
         [](AttentionGraph& g) {
             // With the default batch of 1 and sequence of 5, swapping the gathers changes V's
             // target sizes.
             g.SetGatherIndex("V_Gather_1", 1);
             g.SetGatherIndex("V_Gather_2", 0);
         }},
        {"heads merged from the channel size", [](AttentionGraph& g) { g.SetGatherIndex("P_Gather_2", 2); }},
        {"head view sizes in another order",
         [](AttentionGraph& g) {
             std::vector<int>& in = g.OpNamed("Q_Concat_4").inputs;
             // Swaps the batch and sequence sizes in Q's split target shape.
             std::swap(in[0], in[1]);
         }},
        {"merged sizes in another order",
         [](AttentionGraph& g) {
             std::vector<int>& in = g.OpNamed("Post_Concat_2").inputs;
             std::swap(in[0], in[1]);
         }},
        {"score of Q by K",
         [](AttentionGraph& g) {
             // The score is computed as Q times K instead of K times Q.
             std::vector<int>& in = g.OpNamed("KQ_Matmul").inputs;
             std::swap(in[0], in[1]);
         }},
        {"context of V by the weights",
         [](AttentionGraph& g) {
             std::vector<int>& in = g.OpNamed("VKQ_Matmul").inputs;
             std::swap(in[0], in[1]);
         }},
        {"score with a fused ReLU",
         [](AttentionGraph& g) {
             // A fused activation changes what the product computes, so the match must reject it.
             g.OpNamed("KQ_Matmul").params.MatMulParams.activation.activationKind = ActivationKindReLU;
         }},
        {"a projection with a fused ReLU",
         [](AttentionGraph& g) {
             g.OpNamed("V_Matmul").params.MatMulParams.activation.activationKind = ActivationKindReLU;
         }},
    };
    ExpectEachLeftAsItWas<PtnSDAttention>(cases, true, Dims());
}

// The whole SD UNet list over a block: the attention rewrite, then the
// patterns after it (the projections are convolutions by then), keep the
// block's output.
TEST(PtnSDAttentionTest, SDUNetListKeepsTheOutputs) {
    // Both the self-attention and the cross-attention form of the block are run.
    for (const bool self : {true, false}) {
        SCOPED_TRACE(self ? "self-attention" : "cross-attention");
        Dims d;
        d.self = self;
        d.seqQ = self ? d.seqK : 3;
        AttentionGraph g(d);
        ASSERT_TRUE(g.Link());
        const DnnModel before = g.Model();
        SDUNetPatternMgr manager;
        // Load must succeed before Run. The LogCapture below takes the log output of the whole
        // list run.
        ASSERT_TRUE(manager.Load());
        test::LogCapture log;
        ASSERT_TRUE(manager.Run(g.Model()));
        int convs = 0;
        for (const DnnOperator& op : g.Model().operators) convs += op.kind == OperatorKindConv2D;
        // The later patterns in the list must keep the four convolutions the attention rewrite
        // produced.
        EXPECT_EQ(convs, 4);
        EXPECT_TRUE(LinksAreFresh(g.Model()));
        EXPECT_TRUE(RewriteKeepsOutputs(before, g.Model(), SumTolerance(d)));
    }
}

} // namespace ptn_sd_attention_test
} // namespace dnn
} // namespace kova
