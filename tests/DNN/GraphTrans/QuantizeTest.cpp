#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../DnnTestLog.h"
#include "DNN/GraphTrans/GtInsertQuantize.h"
#include "GtTestGraph.h"

namespace kova {
namespace dnn {
namespace test {
namespace {

// Quantisation blocks as a FakeQuantize's weights carry them.
int ScalesWeight(TestGraph& g, const std::vector<float>& scales) {
    return g.Weight("scales", {int(scales.size())}, scales);
}

int ZeroPointsWeight(TestGraph& g, const std::vector<int8_t>& zeroPoints) {
    DnnReadOnlyOperand w;
    w.name = "zero_points";
    w.tensorParams.dataKind = StorageDataKindInt8;
    w.tensorParams.logicShape = DnnSizeLimitedArray<int, 8>{int(zeroPoints.size())};
    w.data.Create(zeroPoints.size(), 64);
    std::memcpy(w.data.Data(), zeroPoints.data(), zeroPoints.size());
    g.model.readOnlyOperands.push_back(w);
    return static_cast<int>(g.model.readOnlyOperands.size()) - 1;
}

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
    int x, a, b, y, scales, zeroPoints;
    FakeQuantGraph() {
        x = Tensor("x");
        a = Tensor("a");
        b = Tensor("b");
        y = Tensor("y");
        scales = ScalesWeight(*this, {0.5f, 0.25f});
        zeroPoints = ZeroPointsWeight(*this, {0, 3});
        Op(OperatorKindConv2D, "conv1", {x}, {a});
        DnnOperator& fq = Op(OperatorKindFakeQuantize, "fq", {a}, {b}, {scales, zeroPoints});
        fq.params.FakeQuantizeParams = FakeQuant(2);
        fq.outLayouts = {DnnPhyscLayout(TensorLayoutKindNCHW, 1, StorageDataKindFloat32)};
        fq.physcLayout.deviceKind = 1;
        fq.opStats.numMacc = 99;
        Op(OperatorKindConv2D, "conv2", {b}, {y});
    }
    bool Link() { return TestGraph::Link({x}, {y}); }
};

TEST(InsertQuantize, AFakeQuantizeBecomesQuantiseS8OperandDequantise) {
    FakeQuantGraph g;
    ASSERT_TRUE(g.Link());
    ASSERT_TRUE(InsertQuantize(g.model));
    EXPECT_EQ(Describe(g.model), "Conv2D conv1 [0]->[1]; ReLayout fq [1]->[4]; ReLayout fq [4]->[2]; "
                                 "Conv2D conv2 [2]->[3]; | [0]->[3] | x a b y b");
    EXPECT_TRUE(LinksAreFresh(g.model));

    const DnnReadWriteOperand& q = g.model.readWriteOperands[4];
    EXPECT_EQ(q.tensorParams.dataKind, StorageDataKindInt8);
    EXPECT_EQ(q.tensorParams.isQuantized, 1);
    EXPECT_EQ(q.tensorParams.logicShape, g.model.readWriteOperands[g.b].tensorParams.logicShape);
    const DnnQuantParams& qp = q.tensorParams.quantParams;
    EXPECT_EQ(qp.range.bitDepth, 8);
    EXPECT_EQ(qp.range.fullRange, 1);
    EXPECT_EQ(qp.axis, 1);
    EXPECT_EQ(qp.numScaleAndZeroPoints, 2);
    EXPECT_EQ(qp.scales.Data(), g.model.readOnlyOperands[g.scales].data.Data());
    EXPECT_EQ(qp.zeroPoints.Data(), g.model.readOnlyOperands[g.zeroPoints].data.Data());
    EXPECT_EQ(g.model.readWriteOperands[g.b].tensorParams.dataKind, StorageDataKindFloat32);

    const struct {
        int src, dst;
    } kinds[] = {{StorageDataKindFloat32, StorageDataKindInt8}, {StorageDataKindInt8, StorageDataKindFloat32}};
    for (int k = 0; k < 2; ++k) {
        const DnnOperator& r = g.model.operators[1 + k];
        EXPECT_EQ(r.params.ReLayoutParams.srcDataKind, kinds[k].src);
        EXPECT_EQ(r.params.ReLayoutParams.dstDataKind, kinds[k].dst);
        EXPECT_TRUE(r.weights.empty());
        EXPECT_EQ(r.physcLayout, DnnPhyscLayout(TensorLayoutKindNCHW, 1, StorageDataKindAny));
        EXPECT_EQ(r.outLayouts, g.model.operators[1].outLayouts);
        EXPECT_EQ(r.opStats.numMacc, 0);
    }
    // The two weights stay, without consumers, until orphans are removed.
    EXPECT_EQ(g.model.readOnlyOperands.size(), 2u);
    EXPECT_TRUE(g.model.readOnlyOperands[g.scales].consumers.empty());
}

TEST(InsertQuantize, AMalformedFakeQuantizeFailsAndLeavesTheModel) {
    for (int variant = 0; variant < 4; ++variant) {
        SCOPED_TRACE(variant);
        FakeQuantGraph g;
        ASSERT_TRUE(g.Link());
        DnnOperator& fq = g.model.operators[1];
        if (variant == 0) fq.weights.push_back(g.scales); // three weights
        if (variant == 1) fq.inputs.push_back(g.x);       // two inputs
        if (variant == 2) fq.weights[1] = 7;              // no such weight
        // Scale data shorter than the count: readers of the s8 operand would
        // run past the block.
        if (variant == 3) fq.params.FakeQuantizeParams.numScaleAndZeroPoints = 3;
        const DnnModel before = g.model;
        LogCapture log;
        EXPECT_FALSE(InsertQuantize(g.model));
        EXPECT_EQ(Describe(g.model), Describe(before));
        EXPECT_EQ(g.model.readWriteOperands.size(), before.readWriteOperands.size());
        EXPECT_EQ(g.model.readOnlyOperands[g.scales].consumers, before.readOnlyOperands[g.scales].consumers);
    }
    DnnModel empty;
    EXPECT_FALSE(InsertQuantize(empty));
}

} // namespace
} // namespace test
} // namespace dnn
} // namespace kova
