/*
 * Checks the quantisation passes InsertQuantize and MergeQuantize on small graphs built with
 * TestGraph. Helper functions add scale and zero-point weights and FakeQuantize parameters. The
 * QuantChain and SharedWeightGraph fixtures link their graph and run InsertQuantize in the
 * constructor, so MergeQuantize tests start from the quantise/dequantise ReLayout pairs it leaves.
 * Most tests compare Describe's one-line summary with a golden string, check LinksAreFresh, and
 * inspect data kinds, quantisation params and weight bytes. Failure cases expect a false return,
 * and for InsertQuantize the model's description, operand count and weight consumers are left as
 * they were.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "../DnnTestLog.h"
#include "DNN/GraphTrans/GtInsertQuantize.h"
#include "DNN/GraphTrans/GtMergeQuantize.h"
#include "GtTestGraph.h"

namespace kova {
namespace dnn {
namespace test {
namespace quantize_test {

// Quantisation blocks as a FakeQuantize's weights carry them.
int ScalesWeight(TestGraph& g, const std::vector<float>& scales) {
    // The weight's logical shape is a single dimension holding the count, so {0.5f, 0.25f} becomes
    // a float block of shape {2}; the returned value is the new read-only operand's index.
    return g.Weight("scales", {int(scales.size())}, scales);
}

// Builds the int8 read-only operand directly rather than through g.Weight, and returns its index
// as the last slot of readOnlyOperands.
int ZeroPointsWeight(TestGraph& g, const std::vector<int8_t>& zeroPoints) {
    DnnReadOnlyOperand w;
    w.name = "zero_points";
    w.tensorParams.dataKind = StorageDataKindInt8;
    w.tensorParams.logicShape = DnnSizeLimitedArray<int, 8>{int(zeroPoints.size())};
    w.data.Create(zeroPoints.size(), 64);
    // Copies zeroPoints.size() bytes, which is the whole vector because int8_t is one byte per
    // element.
    std::memcpy(w.data.Data(), zeroPoints.data(), zeroPoints.size());
    g.model.readOnlyOperands.push_back(w);
    return static_cast<int>(g.model.readOnlyOperands.size()) - 1;
}

// 8-bit full-range parameters with count scale/zero-point pairs; the axis defaults to 1, and the
// InsertQuantize test expects it copied unchanged onto the quantised operand.
DnnOpFakeQuantizeParams FakeQuant(int count, int axis = 1) {
    DnnOpFakeQuantizeParams p{};
    p.range.bitDepth = 8;
    p.range.fullRange = 1;
    p.axis = axis;
    p.numScaleAndZeroPoints = count;
    return p;
}

// x -> Conv2D conv1 -> a -> FakeQuantize fq -> b -> Conv2D conv2 -> y.
struct FakeQuantGraph : TestGraph {
    // Operand indices kept so tests can look up the tensors and the two weights after the passes
    // have run.
    int x, a, b, y, scales, zeroPoints;
    FakeQuantGraph() {
        x = Tensor("x");
        a = Tensor("a");
        b = Tensor("b");
        y = Tensor("y");
        scales = ScalesWeight(*this, {0.5f, 0.25f});
        zeroPoints = ZeroPointsWeight(*this, {0, 3});
        Op(OperatorKindConv2D, "conv1", {x}, {a});
        // The weights are attached in the order scales, then zero points; the malformed-input test
        // relies on fq.weights[1] being the zero points.
        DnnOperator& fq = Op(OperatorKindFakeQuantize, "fq", {a}, {b}, {scales, zeroPoints});
        fq.params.FakeQuantizeParams = FakeQuant(2);
        // These distinctive values let the test see what the replacement ReLayouts inherit: the
        // output layouts and device kind carry over, but numMacc 99 does not (the ReLayouts must
        // show 0).
        fq.outLayouts = {DnnPhyscLayout(TensorLayoutKindNCHW, 1, StorageDataKindFloat32)};
        fq.physcLayout.deviceKind = 1;
        fq.opStats.numMacc = 99;
        Op(OperatorKindConv2D, "conv2", {b}, {y});
    }
    // Links the graph with x as the only model input and y as the only model output.
    bool Link() { return TestGraph::Link({x}, {y}); }
};

TEST(InsertQuantize, AFakeQuantizeBecomesQuantiseS8OperandDequantise) {
    FakeQuantGraph g;
    ASSERT_TRUE(g.Link());
    ASSERT_TRUE(InsertQuantize(g.model));
    // Describe lists each operator as "Kind name [inputs]->[outputs]", then the model inputs and
    // outputs, then the operand names. Here fq becomes two ReLayouts that keep the name fq, joined
    // by a new operand [4] that is also named b.
    EXPECT_EQ(Describe(g.model), "Conv2D conv1 [0]->[1]; ReLayout fq [1]->[4]; ReLayout fq [4]->[2]; "
                                 "Conv2D conv2 [2]->[3]; | [0]->[3] | x a b y b");
    EXPECT_TRUE(LinksAreFresh(g.model));

    // Operand 4 is the s8 tensor written by the quantising ReLayout and read by the dequantising
    // one.
    const DnnReadWriteOperand& q = g.model.readWriteOperands[4];
    EXPECT_EQ(q.tensorParams.dataKind, StorageDataKindInt8);
    EXPECT_EQ(q.tensorParams.isQuantized, 1);
    EXPECT_EQ(q.tensorParams.logicShape, g.model.readWriteOperands[g.b].tensorParams.logicShape);
    const DnnQuantParams& qp = q.tensorParams.quantParams;
    EXPECT_EQ(qp.range.bitDepth, 8);
    EXPECT_EQ(qp.range.fullRange, 1);
    EXPECT_EQ(qp.axis, 1);
    EXPECT_EQ(qp.numScaleAndZeroPoints, 2);
    // Equal Data() pointers show that the quantisation params share the weights' buffers rather
    // than holding copies.
    EXPECT_EQ(qp.scales.Data(), g.model.readOnlyOperands[g.scales].data.Data());
    EXPECT_EQ(qp.zeroPoints.Data(), g.model.readOnlyOperands[g.zeroPoints].data.Data());
    // Only the new operand is int8; the original b keeps its float kind and feeds conv2 through
    // the dequantising ReLayout.
    EXPECT_EQ(g.model.readWriteOperands[g.b].tensorParams.dataKind, StorageDataKindFloat32);

    // Expected conversion per ReLayout: the first quantises float32 to int8, the second converts
    // back.
    const struct {
        int src, dst;
    } kinds[] = {{StorageDataKindFloat32, StorageDataKindInt8}, {StorageDataKindInt8, StorageDataKindFloat32}};
    for (int k = 0; k < 2; ++k) {
        // The two ReLayouts replace fq at operator index 1 and are inserted at index 2, ahead of
        // conv2.
        const DnnOperator& r = g.model.operators[1 + k];
        EXPECT_EQ(r.params.ReLayoutParams.srcDataKind, kinds[k].src);
        EXPECT_EQ(r.params.ReLayoutParams.dstDataKind, kinds[k].dst);
        EXPECT_TRUE(r.weights.empty());
        EXPECT_EQ(r.physcLayout, DnnPhyscLayout(TensorLayoutKindNCHW, 1, StorageDataKindAny));
        // Both ReLayouts must carry the same output layouts; for k = 0 this compares operator 1
        // with itself.
        EXPECT_EQ(r.outLayouts, g.model.operators[1].outLayouts);
        EXPECT_EQ(r.opStats.numMacc, 0);
    }
    // The two weights stay, without consumers, until orphans are removed.
    EXPECT_EQ(g.model.readOnlyOperands.size(), 2u);
    // Only the scales weight is checked here.
    EXPECT_TRUE(g.model.readOnlyOperands[g.scales].consumers.empty());
}

// Each variant corrupts one aspect of a freshly linked graph, then expects InsertQuantize to fail
// without any partial rewrite: the description, operand count and weight consumers must match the
// copy taken before the call.
TEST(InsertQuantize, AMalformedFakeQuantizeFailsAndLeavesTheModel) {
    for (int variant = 0; variant < 4; ++variant) {
        SCOPED_TRACE(variant);
        FakeQuantGraph g;
        ASSERT_TRUE(g.Link());
        DnnOperator& fq = g.model.operators[1];
        if (variant == 0) fq.weights.push_back(g.scales); // three weights
        if (variant == 1) fq.inputs.push_back(g.x);       // two inputs
        // Index 7 lies beyond the two read-only operands the graph holds.
        if (variant == 2) fq.weights[1] = 7;              // no such weight
        // Scale data shorter than the count: readers of the s8 operand would
        // run past the block.
        if (variant == 3) fq.params.FakeQuantizeParams.numScaleAndZeroPoints = 3;
        const DnnModel before = g.model;
        // LogCapture is kept alive across the failing call, so the error it logs is collected for
        // the duration of the scope.
        LogCapture log;
        EXPECT_FALSE(InsertQuantize(g.model));
        EXPECT_EQ(Describe(g.model), Describe(before));
        EXPECT_EQ(g.model.readWriteOperands.size(), before.readWriteOperands.size());
        EXPECT_EQ(g.model.readOnlyOperands[g.scales].consumers, before.readOnlyOperands[g.scales].consumers);
    }
    // A default-constructed model with no operators also makes InsertQuantize return false.
    DnnModel empty;
    EXPECT_FALSE(InsertQuantize(empty));
}

// ---------------------------------------------------------------------------

// Accepts every operator except the named ones.
class RefuseNamed : public IFnIsSupportOperator {
public:
    explicit RefuseNamed(std::set<std::string> names) : mNames(std::move(names)) {}
    bool IsSupportOp(const DnnOperator& op, const std::vector<DnnReadWriteOperand>&) const override {
        // A std::set holds each name once, so count returns 0 or 1; for example,
        // RefuseNamed({"conv1"}) rejects conv1 alone and accepts every other operator.
        return mNames.count(op.name) == 0;
    }

private:
    std::set<std::string> mNames;
};

// A float filter carrying per-tensor quantisation (scale 0.5, zero point 0).
int QuantizedFilter(TestGraph& g, const std::string& name) {
    // 64 floats of 1.5 in an 8x8x1x1 filter; with scale 0.5 and zero point 0, each value should
    // quantise to 1.5 / 0.5 = 3, which the MergeQuantize tests read back.
    const int w = g.Weight(name, {8, 8, 1, 1}, std::vector<float>(64, 1.5f));
    DnnTensorParams& t = g.model.readOnlyOperands[w].tensorParams;
    t.isQuantized = 1;
    t.quantParams.range.bitDepth = 8;
    t.quantParams.range.fullRange = 1;
    t.quantParams.numScaleAndZeroPoints = 1;
    // Four bytes hold the single float scale written on the next line.
    t.quantParams.scales.Create(4, 64);
    *static_cast<float*>(t.quantParams.scales.Data()) = 0.5f;
    // One byte holds the single int8 zero point written on the next line.
    t.quantParams.zeroPoints.Create(1, 64);
    *static_cast<int8_t*>(t.quantParams.zeroPoints.Data()) = 0;
    return w;
}

// Adds a per-tensor FakeQuantize (one scale/zero-point pair) and returns its operator index.
int FakeQuantize(TestGraph& g, const std::string& name, int input, int output, int scales, int zeroPoints) {
    g.Op(OperatorKindFakeQuantize, name, {input}, {output}, {scales, zeroPoints}).params.FakeQuantizeParams =
        FakeQuant(1);
    return static_cast<int>(g.model.operators.size()) - 1;
}

// x -> conv0 -> a -> fq1 -> b -> conv1(w) -> c -> fq2 -> d -> conv2 -> y, after
// InsertQuantize. conv0 reads a model input and conv2 writes a model output.
struct QuantChain : TestGraph {
    // Index of the quantised filter read by conv1.
    int w;
    QuantChain() {
        const int x = Tensor("x"), a = Tensor("a"), b = Tensor("b"), c = Tensor("c"), d = Tensor("d"), y = Tensor("y");
        const int scales = ScalesWeight(*this, {0.5f}), zeroPoints = ZeroPointsWeight(*this, {0});
        w = QuantizedFilter(*this, "w");
        Op(OperatorKindConv2D, "conv0", {x}, {a});
        FakeQuantize(*this, "fq1", a, b, scales, zeroPoints);
        Op(OperatorKindConv2D, "conv1", {b}, {c}, {w});
        FakeQuantize(*this, "fq2", c, d, scales, zeroPoints);
        Op(OperatorKindConv2D, "conv2", {d}, {y});
        // These checks run in the constructor, so a link or InsertQuantize failure is reported by
        // whichever test built the fixture.
        EXPECT_TRUE(Link({x}, {y}));
        EXPECT_TRUE(InsertQuantize(model));
    }
};

// After MergeQuantize, every ReLayout is expected to carry TensorLayoutKindNoLayout; the operator
// name is printed on a mismatch.
void ExpectReLayoutsWithoutLayout(const DnnModel& model) {
    for (const DnnOperator& op : model.operators) {
        if (op.kind == OperatorKindReLayout) {
            EXPECT_EQ(op.physcLayout.layoutKind, TensorLayoutKindNoLayout) << op.name;
        }
    }
}

TEST(MergeQuantize, AnOperatorBetweenConversionsMovesToS8WithItsWeights) {
    QuantChain g;
    ASSERT_TRUE(MergeQuantize(g.model, IFnIsSupportOperator()));
    // conv1 now reads and writes the s8 operands [4] and [5]. The float b and c no longer appear,
    // and the operand list is compacted, so d moves to index 2 and y to index 3.
    EXPECT_EQ(Describe(g.model), "Conv2D conv0 [0]->[1]; ReLayout fq1 [1]->[4]; Conv2D conv1 [4]->[5] w[2]; "
                                 "ReLayout fq2 [5]->[2]; Conv2D conv2 [2]->[3]; | [0]->[3] | x a d y b d");
    const DnnOperator& conv1 = g.model.operators[2];
    // The moved operator is placed in NCHW with device kind 0 and int8 data.
    EXPECT_EQ(conv1.physcLayout, DnnPhyscLayout(TensorLayoutKindNCHW, 0, StorageDataKindInt8));
    const DnnReadOnlyOperand& w = g.model.readOnlyOperands[g.w];
    EXPECT_EQ(w.tensorParams.dataKind, StorageDataKindInt8);    // the only consumer: in place
    EXPECT_EQ(static_cast<const int8_t*>(w.data.Data())[0], 3); // 1.5 / 0.5
    // conv0 and conv2 sit on the model's float input and output and stay float32.
    EXPECT_EQ(g.model.operators[0].physcLayout.dataKind, StorageDataKindFloat32);
    EXPECT_EQ(g.model.operators[4].physcLayout.dataKind, StorageDataKindFloat32);
    ExpectReLayoutsWithoutLayout(g.model);
    EXPECT_TRUE(LinksAreFresh(g.model));
}

TEST(MergeQuantize, PairsLeftBetweenFloatOperatorsBecomeFakeQuantizeAgain) {
    QuantChain g;
    const size_t weightsBefore = g.model.readOnlyOperands.size();
    // Once conv1 is refused, nothing moves to s8. Each quantise/dequantise ReLayout pair is
    // rebuilt as a FakeQuantize with its own new scales and zero-point weights.
    ASSERT_TRUE(MergeQuantize(g.model, RefuseNamed({"conv1"})));
    EXPECT_EQ(Describe(g.model), "Conv2D conv0 [0]->[1]; FakeQuantize fq1 [1]->[2] w[3,4]; Conv2D conv1 [2]->[3] w[2]; "
                                 "FakeQuantize fq2 [3]->[4] w[5,6]; Conv2D conv2 [4]->[5]; | [0]->[5] | x a b c d y");
    // Four new read-only operands: a scales and a zero-points block for each of fq1 and fq2.
    ASSERT_EQ(g.model.readOnlyOperands.size(), weightsBefore + 4);
    const struct {
        int index;
        const char* name;
        int dataKind;
    } rebuilt[] = {{3, "b", StorageDataKindFloat32},
                   {4, "b", StorageDataKindInt8},
                   {5, "d", StorageDataKindFloat32},
                   {6, "d", StorageDataKindInt8}};
    for (const auto& r : rebuilt) {
        const DnnReadOnlyOperand& op = g.model.readOnlyOperands[r.index];
        EXPECT_EQ(op.name, r.name);
        EXPECT_EQ(op.tensorParams.dataKind, r.dataKind);
        EXPECT_EQ(op.tensorParams.isQuantized, 0);
        EXPECT_EQ(op.tensorParams.logicShape, (DnnSizeLimitedArray<int, 8>{1}));
    }
    // The rebuilt scales for fq1 share the buffer of the original scales weight at index 0.
    EXPECT_EQ(g.model.readOnlyOperands[3].data.Data(), g.model.readOnlyOperands[0].data.Data());
    const DnnOperator& fq = g.model.operators[1];
    EXPECT_EQ(fq.params.FakeQuantizeParams.numScaleAndZeroPoints, 1);
    EXPECT_EQ(fq.params.FakeQuantizeParams.range.bitDepth, 8);
    EXPECT_EQ(fq.physcLayout.dataKind, StorageDataKindFloat32);
    // w keeps its float data because its only consumer, conv1, stayed float.
    EXPECT_EQ(g.model.readOnlyOperands[g.w].tensorParams.dataKind, StorageDataKindFloat32);
    EXPECT_TRUE(LinksAreFresh(g.model));
}

// x -> conv0 -> a -> fq1 -> b; b -> convA(w) -> c -> fq2 -> d -> outA -> y1;
// b -> convB(w) -> e -> fq3 -> f -> outB -> y2.
struct SharedWeightGraph : TestGraph {
    // Index of the filter that convA and convB both read.
    int w;
    SharedWeightGraph() {
        const int x = Tensor("x"), a = Tensor("a"), b = Tensor("b"), c = Tensor("c"), d = Tensor("d"), e = Tensor("e"),
                  f = Tensor("f"), y1 = Tensor("y1"), y2 = Tensor("y2");
        const int scales = ScalesWeight(*this, {0.5f}), zeroPoints = ZeroPointsWeight(*this, {0});
        w = QuantizedFilter(*this, "w");
        Op(OperatorKindConv2D, "conv0", {x}, {a});
        FakeQuantize(*this, "fq1", a, b, scales, zeroPoints);
        Op(OperatorKindConv2D, "convA", {b}, {c}, {w});
        FakeQuantize(*this, "fq2", c, d, scales, zeroPoints);
        Op(OperatorKindConv2D, "outA", {d}, {y1});
        Op(OperatorKindConv2D, "convB", {b}, {e}, {w});
        FakeQuantize(*this, "fq3", e, f, scales, zeroPoints);
        Op(OperatorKindConv2D, "outB", {f}, {y2});
        EXPECT_TRUE(Link({x}, {y1, y2}));
        EXPECT_TRUE(InsertQuantize(model));
    }
    // Searches the operators by name; if none matches, returns a reference to a
    // default-constructed static operator, so callers never get a null reference.
    const DnnOperator& Named(const std::string& name) const {
        for (const DnnOperator& op : model.operators) {
            if (op.name == name) return op;
        }
        static const DnnOperator none;
        return none;
    }
};

TEST(MergeQuantize, ASharedWeightIsQuantisedAsACopyWhileTheOtherConsumerKeepsFloat) {
    SharedWeightGraph g;
    const size_t weightsBefore = g.model.readOnlyOperands.size();
    // Only convB is refused, so convA alone moves to s8 while w still has a float consumer.
    ASSERT_TRUE(MergeQuantize(g.model, RefuseNamed({"convB"})));
    const DnnOperator& convA = g.Named("convA");
    const DnnOperator& convB = g.Named("convB");
    EXPECT_EQ(convA.physcLayout.dataKind, StorageDataKindInt8);
    EXPECT_EQ(convB.physcLayout.dataKind, StorageDataKindFloat32);
    ASSERT_EQ(g.model.readOnlyOperands.size(), weightsBefore + 1 + 2); // the copy; fq3 rebuilt
    // convA's single weight is the copy appended right after the existing read-only operands.
    ASSERT_EQ(convA.weights, std::vector<int>{int(weightsBefore)});
    const DnnReadOnlyOperand& copy = g.model.readOnlyOperands[convA.weights[0]];
    EXPECT_EQ(copy.name, "w");
    EXPECT_EQ(copy.tensorParams.dataKind, StorageDataKindInt8);
    EXPECT_EQ(static_cast<const int8_t*>(copy.data.Data())[0], 3);
    const DnnReadOnlyOperand& original = g.model.readOnlyOperands[g.w];
    EXPECT_EQ(convB.weights, std::vector<int>{g.w});
    EXPECT_EQ(original.tensorParams.dataKind, StorageDataKindFloat32);
    // The original keeps all 64 floats at 1.5, so convB still computes on the unquantised filter.
    EXPECT_EQ(FloatsOf(original), std::vector<float>(64, 1.5f));
    // The dequantisation still feeds convB, so it stays for it.
    EXPECT_EQ(Describe(g.model).find("FakeQuantize fq1"), std::string::npos);
    // convB still reads the float tensor b, not the s8 one.
    EXPECT_EQ(g.model.readWriteOperands[convB.inputs[0]].name, "b");
    EXPECT_EQ(g.model.readWriteOperands[convB.inputs[0]].tensorParams.dataKind, StorageDataKindFloat32);
    ExpectReLayoutsWithoutLayout(g.model);
    EXPECT_TRUE(LinksAreFresh(g.model));
}

TEST(MergeQuantize, WhenBothConsumersMoveTheSecondQuantisesTheWeightInPlace) {
    SharedWeightGraph g;
    // Both convolutions move. Before convB moves, convA still shares w with it, so convA gets a
    // copy; by then convB is w's only consumer, so w is quantised in place.
    ASSERT_TRUE(MergeQuantize(g.model, IFnIsSupportOperator()));
    const DnnOperator& convA = g.Named("convA");
    const DnnOperator& convB = g.Named("convB");
    EXPECT_EQ(convB.physcLayout.dataKind, StorageDataKindInt8);
    EXPECT_NE(convA.weights[0], g.w);
    EXPECT_EQ(convB.weights, std::vector<int>{g.w});
    EXPECT_EQ(g.model.readOnlyOperands[g.w].tensorParams.dataKind, StorageDataKindInt8);
    // Nothing reads the float b any more: its dequantisation is gone.
    EXPECT_EQ(Describe(g.model), "Conv2D conv0 [0]->[1]; ReLayout fq1 [1]->[6]; Conv2D convA [6]->[7] w[3]; "
                                 "ReLayout fq2 [7]->[2]; Conv2D outA [2]->[4]; Conv2D convB [6]->[8] w[2]; "
                                 "ReLayout fq3 [8]->[3]; Conv2D outB [3]->[5]; | [0]->[4,5] | x a d f y1 y2 b d f");
}

TEST(MergeQuantize, AnOutputWithTwoConsumersKeepsTheOperatorInFloat) {
    QuantChain g;
    // conv1's float output c also feeds a second operator.
    g.Op(OperatorKindActivation, "side", {3}, {g.Tensor("side")});
    // The new "side" tensor is operand 8, after the six original operands and the two that
    // InsertQuantize added; it is made a model output so the extra branch is kept.
    g.model.outputs.push_back(8);
    ASSERT_TRUE(g.model.GraphRef().Link(false));
    ASSERT_TRUE(MergeQuantize(g.model, IFnIsSupportOperator()));
    for (const DnnOperator& op : g.model.operators) {
        if (op.name == "conv1") {
            // conv1 must stay float because its float output c is also read by "side", so it
            // cannot move to s8.
            EXPECT_EQ(op.physcLayout.dataKind, StorageDataKindFloat32);
        }
    }
    EXPECT_EQ(g.model.readOnlyOperands[g.w].tensorParams.dataKind, StorageDataKindFloat32);
}

TEST(MergeQuantize, AWeightThatCannotBeQuantisedFailsWithItsIndex) {
    QuantChain g;
    // Zero scale/zero-point pairs leave the filter with no parameters to quantise with, so
    // MergeQuantize must fail.
    g.model.readOnlyOperands[g.w].tensorParams.quantParams.numScaleAndZeroPoints = 0;
    LogCapture log;
    EXPECT_FALSE(MergeQuantize(g.model, IFnIsSupportOperator()));
    // Exactly one error is logged, and it ends with the failing read-only operand's index.
    EXPECT_EQ(log.SingleError(), "Failed to quantize read-only operand: " + std::to_string(g.w));
    DnnModel empty;
    EXPECT_FALSE(MergeQuantize(empty, IFnIsSupportOperator()));
}

} // namespace quantize_test
} // namespace test
} // namespace dnn
} // namespace kova
