/*
 * Exercises the normalisation operators (LayerNorm, Bias, InstanceNorm, Lrn, Normalize, BatchNorm)
 * through OpHarness, checking output shapes, cost counters, formatted texts, data-kind checks,
 * layout conversions and the single ERROR each refusal logs. Each test fills a harness with
 * operands, builds an operator with MakeOp or MakeLayoutOp, sets its params and calls Shape,
 * DataKind or Convert. Shape clears and reinitialises the workspace and resets stats on every
 * call, so one harness can be reused while parameters change, and each expectation on stats reads
 * the last run only.
 */
#include <gtest/gtest.h>

#include "OpTestHarness.h"

namespace kova {
namespace dnn {
namespace test {
namespace norm_ops_test {

TEST(NormalisationOps, LayerNormAxes) {
    struct Case {
        Shape input;
        int start, end;
        bool ok;
    };
    // The cases suggest that a negative axis counts from the back, so -1 on rank 3 becomes 2, and
    // that the range is accepted only when the resolved start lies before the resolved end: (-1,
    // 3) is kept, while (-1, -1) and (2, 1) are refused.
    const Case cases[] = {
        {{2, 3, 4}, -1, 3, true},
        {{2, 3, 4}, 1, 100, true}, // an end at the rank or beyond means the rank
        {{2, 3, 4}, -1, -1, false},
        {{2, 3, 4}, 2, 1, false},
        // Refused rather than normalised to a negative axis (or divided by a zero rank).
        {{2, 3, 4}, -4, 3, false},
        {{2, 3, 4}, 0, -5, false},
        {{}, 0, 1, false},
    };
    for (const Case& c : cases) {
        OpHarness h;
        // The output starts with an empty shape, and Shape writes the computed one into it.
        const int x = h.AddRW(c.input), y = h.AddRW({});
        DnnOperator op = MakeOp(OperatorKindLayerNorm, {x}, {y});
        op.params.LayerNormParams.startAxis = c.start;
        op.params.LayerNormParams.endAxis = c.end;
        // A fresh capture for each case, so SingleError sees only this case's message.
        LogCapture log;
        EXPECT_EQ(h.Shape(op), c.ok) << c.start << " " << c.end;
        if (c.ok) {
            EXPECT_TRUE(h.Out(y) == c.input);
        } else {
            EXPECT_EQ(log.SingleError(), "LayerNorm op illegal axes");
        }
    }
}

TEST(NormalisationOps, BiasWeightAndSecondInput) {
    OpHarness h;
    const int x = h.AddRW({2, 3, 4, 5}), y = h.AddRW({});
    const int b34 = h.AddRW({3, 4}), b111 = h.AddRW({1, 1, 1});
    // Read-only operands serve as weights, and AddRO numbers them separately from the read-write
    // ones.
    const int w12 = h.AddRO({12}), w34 = h.AddRO({3, 4}), w60 = h.AddRO({60});
    DnnOperator op = MakeOp(OperatorKindBias, {x}, {y}, {w12});
    op.params.BiasParams.axis = 1;
    op.params.BiasParams.numAxes = 2;
    ASSERT_TRUE(h.Shape(op));
    // 120 = 2 * 3 * 4 * 5: one add per element of the input.
    EXPECT_EQ(h.stats.numAdd, 120);
    EXPECT_EQ(OpHarness::Format(op).second, "axis=1, numAxes=2");
    // Counting from the back, -3 on rank 4 is axis 1, the same axis as before.
    op.params.BiasParams.axis = -3;
    EXPECT_TRUE(h.Shape(op));
    // With numAxes -1 the bias spans from axis 1 to the end, so its weight needs 3 * 4 * 5 = 60
    // values.
    op.params.BiasParams.numAxes = -1;
    op.weights = {w60};
    EXPECT_TRUE(h.Shape(op));
    LogCapture log;
    op.params.BiasParams.numAxes = 2;
    op.weights = {w34};
    // w34 holds the same 12 values as w12 but has rank 2, and that is refused.
    EXPECT_FALSE(h.Shape(op));
    EXPECT_EQ(log.SingleError(), "Bias op illegal bias dim");

    DnnOperator two = MakeOp(OperatorKindBias, {x, b34}, {y});
    two.params.BiasParams.axis = 1;
    EXPECT_TRUE(h.Shape(two));
    EXPECT_EQ(OpHarness::Format(two).second, "axis=1");
    log.Clear();
    // Axis 3 plus the two axes of b34 would run past rank 4.
    two.params.BiasParams.axis = 3;
    EXPECT_FALSE(h.Shape(two));
    EXPECT_EQ(log.SingleError(), "Bias op inputs[1] dim out of range");
    two.inputs = {x, b111};
    EXPECT_TRUE(h.Shape(two));
}

TEST(NormalisationOps, CostsOfInstanceNormLrnNormalize) {
    OpHarness h;
    const int x = h.AddRW({2, 3, 8, 8}), y = h.AddRW({}), lrnIn = h.AddRW({1, 16, 8, 8}), nIn = h.AddRW({2, 16, 4, 4});
    const int r2 = h.AddRW({2, 3});
    DnnOperator inorm = MakeLayoutOp(OperatorKindInstanceNorm, {x}, {y});
    ASSERT_TRUE(h.Shape(inorm));
    // 384 = 2 * 3 * 8 * 8 elements, counted twice, plus one per (batch, channel) instance, 2 * 3 =
    // 6.
    EXPECT_EQ(h.stats.numMacc, 2 * 384 + 6);
    LogCapture log;
    inorm.inputs = {r2};
    EXPECT_FALSE(h.Shape(inorm));
    EXPECT_EQ(log.SingleError(), "InstanceNorm op illegal input/output layout");

    DnnOperator lrn = MakeLayoutOp(OperatorKindLrn, {lrnIn}, {y});
    lrn.params.LrnParams.radius = 2;
    ASSERT_TRUE(h.Shape(lrn));
    // The input has 1 * 16 * 8 * 8 = 1024 elements, giving 6144 = 6 MACs per element, with one
    // multiply and one transcendental per element.
    EXPECT_EQ(h.stats.numMacc, 6144);
    EXPECT_EQ(h.stats.numMul, 1024);
    EXPECT_EQ(h.stats.numTrans, 1024);

    DnnOperator norm = MakeLayoutOp(OperatorKindNormalize, {nIn}, {y});
    norm.params.NormalizeParams.acrossSpatial = 1;
    ASSERT_TRUE(h.Shape(norm));
    // Across spatial, one add per batch item (N = 2); otherwise one per position, 2 * 4 * 4 = 32.
    EXPECT_EQ(h.stats.numAdd, 2);
    norm.params.NormalizeParams.acrossSpatial = 0;
    ASSERT_TRUE(h.Shape(norm));
    EXPECT_EQ(h.stats.numAdd, 32);
}

TEST(NormalisationOps, BatchNormCountsTrainingAndLayouts) {
    OpHarness h;
    const int x = h.AddRW({1, 3, 4, 4}), s = h.AddRW({3}), y = h.AddRW({});
    DnnOperator op = MakeOp(OperatorKindBatchNorm, {x, s}, {y});
    DnnOpBatchNormParams& p = op.params.BatchNormParams;
    p.axis = 1;
    p.dynamicScale = 1;
    p.dynamicVariance = 1;
    int kind = 0;
    LogCapture log;
    // With dynamic scale and variance set, a third input is required and only two are given.
    EXPECT_FALSE(h.DataKind(op, kind));
    EXPECT_EQ(log.SingleError(), "BatchNorm op #inputs != 3");
    log.Clear();
    // The same flags make Shape refuse the operator as training.
    EXPECT_FALSE(h.Shape(op));
    EXPECT_EQ(log.SingleError(), "BatchNorm training not support yet");

    const DnnPhyscLayout nchw(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
    const DnnPhyscLayout nhwc(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat32);
    const DnnPhyscLayout blocked(TensorLayoutKindNCHWcB, DeviceKindCPU, StorageDataKindFloat32);
    ASSERT_TRUE(h.Convert(op, nchw, nhwc));
    // The channel axis moves from NCHW position 1 to NHWC position 3.
    EXPECT_EQ(p.axis, 3);
    p.axis = 1;
    EXPECT_TRUE(h.Convert(op, nchw, blocked));
    EXPECT_EQ(p.axis, 1);
    // An int8 target is refused even though the layout kind itself is accepted.
    EXPECT_FALSE(h.Convert(op, nchw, DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindInt8)));

    DnnOperator ln = MakeOp(OperatorKindLayerNorm, {x}, {y});
    EXPECT_FALSE(h.Convert(ln, nchw, nhwc));
}

} // namespace norm_ops_test
} // namespace test
} // namespace dnn
} // namespace kova
