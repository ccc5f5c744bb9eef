/*
 * Checks how OpHarness answers for the element-wise graph operators: Binary, Activation, Cast,
 * Dropout, FakeQuantize and ElementWise. Each test registers tensors with AddRW or AddRO, builds
 * an operator with MakeOp and sets its params. It then calls the harness's DataKind, Shape,
 * Convert or Format and checks the result. After Shape, checks read the operation counts left in
 * h.stats. LogCapture collects the errors and warnings from refused calls, and some tests clear it
 * so SingleError sees only the latest message.
 */
#include <gtest/gtest.h>

#include "OpTestHarness.h"

namespace kova {
namespace dnn {
namespace test {
namespace element_wise_ops_test {

TEST(ElementWiseOps, BinaryBroadcastsLikeNumPy) {
    // Expected shapes are numpy.broadcast_shapes of the two operands.
    struct Case {
        Shape lhs, rhs;
        bool ok;
        Shape out;
    };
    // Shapes align from the right. For example, {2,1,4} against {3,1} pairs 4 with 1, 1 with 3 and
    // 2 with nothing, giving {2,3,4}. A rank-0 operand takes the other's shape, and a pair such as
    // 2 against 4, with neither being 1, fails.
    const Case cases[] = {
        {{2, 1, 4}, {3, 1}, true, {2, 3, 4}},
        {{5, 1, 3}, {1, 4, 1}, true, {5, 4, 3}},
        {{}, {2, 3}, true, {2, 3}},
        {{7}, {}, true, {7}},
        {{1, 1, 1, 1, 1, 1, 1, 2}, {3, 1}, true, {1, 1, 1, 1, 1, 1, 3, 2}},
        {{2, 3}, {4, 3}, false, {}},
        {{3}, {4}, false, {}},
    };
    for (const Case& c : cases) {
        OpHarness h;
        // The output starts with an empty shape, so any shape it holds after Shape was written by
        // the operator.
        const int a = h.AddRW(c.lhs), b = h.AddRW(c.rhs), y = h.AddRW({});
        DnnOperator op = MakeOp(OperatorKindBinary, {a, b}, {y});
        op.params.BinaryParams.binaryKind = BinaryKindMul;
        LogCapture log;
        ASSERT_EQ(h.Shape(op), c.ok);
        if (c.ok) {
            EXPECT_TRUE(h.Out(y) == c.out);
            // A Mul counts one multiply per output element, so {2,3,4} expects 2 x 3 x 4 = 24.
            int64_t count = 1;
            for (int s : c.out) count *= s;
            EXPECT_EQ(h.stats.numMul, count);
        } else {
            EXPECT_EQ(log.SingleError(), "Binary op incompatible shapes");
        }
    }
}

TEST(ElementWiseOps, BinaryOperandsAndDataKinds) {
    OpHarness h;
    const int a = h.AddRW({2, 3}), b = h.AddRW({0, 3}), y = h.AddRW({});
    // The inputs are given as {b, a}, so the empty {0,3} tensor is the lhs and the error names it.
    DnnOperator op = MakeOp(OperatorKindBinary, {b, a}, {y});
    op.params.BinaryParams.binaryKind = BinaryKindEqual;
    LogCapture log;
    EXPECT_FALSE(h.Shape(op));
    EXPECT_EQ(log.SingleError(), "Binary op empty lhs");

    op.inputs = {a, a};
    int kind = 0;
    // For Equal, the output gets UInt8 while the operator's own kind is reported as Any.
    ASSERT_TRUE(h.DataKind(op, kind));
    EXPECT_EQ(h.rw[y].tensorParams.dataKind, StorageDataKindUInt8);
    EXPECT_EQ(kind, StorageDataKindAny);

    log.Clear();
    // With a single input, the second operand must come from a weight, and this operator has none.
    op.inputs = {a};
    EXPECT_FALSE(h.DataKind(op, kind));
    EXPECT_EQ(log.SingleError(), "Binary op #weights != 1");
    EXPECT_EQ(OpHarness::Format(op).first, "BinaryEqual");
}

TEST(ElementWiseOps, BinaryLayoutMovesOnlyWithScalarWeight) {
    OpHarness h;
    const int a = h.AddRW({1, 3, 4, 4}), y = h.AddRW({1, 3, 4, 4});
    const int scalar = h.AddRO({1, 1, 1}), vector = h.AddRO({3});
    const DnnPhyscLayout nchw(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
    const DnnPhyscLayout nhwc(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat32);
    // Only the scalar {1,1,1} weight lets the operator move from NCHW to NHWC. The {3} weight
    // below blocks that move, though keeping NCHW is still accepted.
    DnnOperator op = MakeOp(OperatorKindBinary, {a}, {y}, {scalar});
    EXPECT_TRUE(h.Convert(op, nchw, nhwc));
    op.weights = {vector};
    EXPECT_FALSE(h.Convert(op, nchw, nhwc));
    EXPECT_TRUE(h.Convert(op, nchw, nchw));
    // An fp32 operator never moves to int8 on its own.
    EXPECT_FALSE(h.Convert(op, nchw, DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindInt8)));
}

TEST(ElementWiseOps, ActivationCopiesEachPair) {
    OpHarness h;
    const int a = h.AddRW({2, 3}, StorageDataKindFloat16), b = h.AddRW({4}), y0 = h.AddRW({}), y1 = h.AddRW({});
    DnnOperator op = MakeOp(OperatorKindActivation, {a, b}, {y0, y1});
    op.params.ActivationParams.activationKind = ActivationKindHSwish;
    int kind = 0;
    // The operator kind comes from the first input, fp16. Each output takes the kind of its paired
    // input, so y1 gets b's default fp32.
    ASSERT_TRUE(h.DataKind(op, kind));
    EXPECT_EQ(kind, StorageDataKindFloat16);
    EXPECT_EQ(h.rw[y1].tensorParams.dataKind, StorageDataKindFloat32);
    ASSERT_TRUE(h.Shape(op));
    EXPECT_TRUE(h.Out(y0) == Shape({2, 3}));
    EXPECT_TRUE(h.Out(y1) == Shape({4}));
    // HSwish counts two comparisons and one division per element over both pairs, which hold 6 + 4
    // = 10 elements.
    EXPECT_EQ(h.stats.numComp, 2 * 10);
    EXPECT_EQ(h.stats.numDiv, 10);
    EXPECT_EQ(OpHarness::Format(op).first, "HSwish");

    LogCapture log;
    op.outputs = {y0};
    EXPECT_FALSE(h.DataKind(op, kind));
    EXPECT_EQ(log.SingleError(), "Activation op #inputs != #outputs");
}

TEST(ElementWiseOps, CastDropoutFakeQuantize) {
    OpHarness h;
    const int a = h.AddRW({2, 2}), y = h.AddRW({}), s = h.AddRW({});
    DnnOperator cast = MakeOp(OperatorKindCast, {a}, {y});
    cast.params.CastParams.toDataKind = StorageDataKindFloat16;
    int kind = 0;
    ASSERT_TRUE(h.DataKind(cast, kind));
    EXPECT_EQ(h.rw[y].tensorParams.dataKind, StorageDataKindFloat16);
    EXPECT_EQ(kind, StorageDataKindAny);
    EXPECT_EQ(OpHarness::Format(cast), std::make_pair(std::string("Cast"), std::string("to fp16")));
    // With toDataKind set to 13, both DataKind and Shape fail and log nothing. The scoped
    // LogCapture limits the check to these two calls.
    cast.params.CastParams.toDataKind = 13;
    {
        LogCapture log;
        EXPECT_FALSE(h.DataKind(cast, kind));
        EXPECT_FALSE(h.Shape(cast));
        EXPECT_TRUE(log.Errors().empty());
    }

    DnnOperator dropout = MakeOp(OperatorKindDropout, {a}, {y});
    dropout.params.DropoutParams.dropoutRatio = 0.5f;
    ASSERT_TRUE(h.Shape(dropout));
    // This is one multiply for each element of the 2x2 input.
    EXPECT_EQ(h.stats.numMul, 4);
    EXPECT_EQ(OpHarness::Format(dropout).second, "ratio=0.5, scale=true");
    // Setting scaleTrain to 1 leaves Dropout with no multiplies and no bytes counted.
    dropout.params.DropoutParams.scaleTrain = 1;
    ASSERT_TRUE(h.Shape(dropout));
    EXPECT_EQ(h.stats.numMul, 0);
    EXPECT_EQ(h.stats.numBytes, 0);
    dropout.inputs = {s}; // rank 0: refused without a message
    LogCapture log;
    EXPECT_FALSE(h.Shape(dropout));
    EXPECT_TRUE(log.Errors().empty());

    DnnOperator fq = MakeOp(OperatorKindFakeQuantize, {a}, {y});
    fq.params.FakeQuantizeParams.numScaleAndZeroPoints = 3;
    fq.params.FakeQuantizeParams.axis = 1;
    // Over the 2x2 input, FakeQuantize counts two comparisons and one division per element, giving
    // 8 and 4.
    ASSERT_TRUE(h.Shape(fq));
    EXPECT_EQ(h.stats.numComp, 8);
    EXPECT_EQ(h.stats.numDiv, 4);
    const DnnPhyscLayout nchw(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
    const DnnPhyscLayout blocked(TensorLayoutKindNCHWcB, DeviceKindCPU, StorageDataKindFloat32);
    // A refused conversion to the blocked layout must leave the axis parameter unchanged.
    EXPECT_FALSE(h.Convert(fq, nchw, blocked));
    EXPECT_EQ(fq.params.FakeQuantizeParams.axis, 1);
}

TEST(ElementWiseOps, ElementWiseSumMaxAndCoefficients) {
    OpHarness h;
    const int a = h.AddRW({2, 2}), b = h.AddRW({2, 2}), c = h.AddRW({2, 2}), y = h.AddRW({});
    const int half = h.AddRW({2, 2}, StorageDataKindFloat16);
    DnnOperator op = MakeOp(OperatorKindElementWise, {a, b, c}, {y});
    DnnOpElementWiseParams& p = op.params.ElementWiseParams;
    p.elementWiseKind = ElementWiseKindSum;
    p.activation.activationKind = ActivationKindReLU;
    p.coeffs = {1.f, 1.f, 1.f};
    ASSERT_TRUE(h.Shape(op));
    EXPECT_TRUE(h.Out(y) == Shape({2, 2}));
    // Summing three 2x2 inputs takes two additions per element, 2 x 4 = 8.
    EXPECT_EQ(h.stats.numAdd, 8);
    // This is one comparison for each of the four output elements.
    EXPECT_EQ(h.stats.numComp, 4); // the fused ReLU
    EXPECT_EQ(OpHarness::Format(op),
              std::make_pair(std::string("ElementWiseSum (+) ReLU"), std::string(", coeffs=(1,1,1)")));

    LogCapture log;
    // Max takes no coefficients. Two of them, one per input, only warn, but three for two inputs
    // are refused.
    p.elementWiseKind = ElementWiseKindMax;
    op.inputs = {a, b};
    p.coeffs = {1.f, 2.f};
    EXPECT_TRUE(h.Shape(op));
    EXPECT_EQ(log.Warnings(), std::vector<std::string>{"Eltwise op #coeffs > 0 for non-sum operation"});
    p.coeffs = {1.f, 2.f, 3.f};
    EXPECT_FALSE(h.Shape(op));
    EXPECT_EQ(log.SingleError(), "Eltwise op illegal #coeffs");
    log.Clear();
    p.coeffs.Clear();
    // half has a's logical shape {2,2} and differs only in data kind, yet the operator is refused
    // with the shape message.
    op.inputs = {a, half};
    EXPECT_FALSE(h.Shape(op));
    EXPECT_EQ(log.SingleError(), "Eltwise op incompatible input shapes");

    // A coefficient list of MaxSerializableArraySize entries formats to an empty parameter text.
    p.coeffs.SetSize(MaxSerializableArraySize);
    EXPECT_EQ(OpHarness::Format(op).second, "");
}

} // namespace element_wise_ops_test
} // namespace test
} // namespace dnn
} // namespace kova
