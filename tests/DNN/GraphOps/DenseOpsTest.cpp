/*
 * Checks the dense operators' shape rules through the operator test harness. It covers MatMul
 * output shapes and multiply-accumulate counts against numpy.matmul, MatMul's logged refusals, and
 * the batch and M/N/K counts from CalcMatMulSizes. It also covers FullyConnected flattening, its
 * weight, bias and axis refusals and layout conversion, and the shapes and costs of Gru, Lstm and
 * Gemm. Each test adds operands to an OpHarness, builds an operator over their indices and sets
 * its parameter record. It then asks the harness to shape the operator and reads the result from
 * Out and the costs from stats. Error texts are read through a LogCapture made before the failing
 * call.
 */
#include <gtest/gtest.h>

#include "OpTestHarness.h"
#include "DNN/DnnMatMulSizes.h"

namespace kova {
namespace dnn {
namespace test {
namespace dense_ops_test {

TEST(DenseOps, MatMulShapesFollowNumPyMatmul) {
    // Expected shapes are those of numpy.matmul on arrays of these shapes.
    struct Case {
        // Input shapes of a and b; both are added as read-write operands, not weights.
        Shape a, b;
        // Whether shaping must succeed; out and macc are only checked when it does.
        bool ok;
        Shape out;
        // Expected multiply-accumulates, batch times M·N·K: {2,3,4}×{4,5} gives 2·3·5·4 = 120, and
        // {1,8,16,64}×{1,8,64,16} gives 8·16·16·64 = 131072.
        int64_t macc;
    };
    // A rank-1 a acts as one row and a rank-1 b as one column, so {4}×{4,5} yields {5} with 5·4 =
    // 20 MACs. In the 4-D rows, a batch of ones on one side stretches to the other side's batch
    // (262144 is twice 131072). Ones on both sides that would have to broadcast against each
    // other, as with {2,1} against {1,8}, are refused.
    const Case cases[] = {
        {{2, 3, 4}, {4, 5}, true, {2, 3, 5}, 120},
        {{4}, {4, 5}, true, {5}, 20},
        {{2, 3, 4}, {4}, true, {2, 3}, 24},
        {{4}, {4}, true, {1}, 4},                // numpy gives a scalar; the graph keeps rank 1
        {{3, 1, 2, 4}, {5, 4, 6}, false, {}, 0}, // numpy broadcasts to (3, 5, 2, 6); batches on both sides are refused
        {{3, 4}, {5, 6}, false, {}, 0},
        {{1, 8, 16, 64}, {1, 8, 64, 16}, true, {1, 8, 16, 16}, 131072},
        {{1, 8, 16, 64}, {1, 8, 32, 16}, false, {}, 0},                 // inner sizes differ
        {{2, 8, 16, 64}, {1, 8, 64, 16}, true, {2, 8, 16, 16}, 262144}, // b's batch broadcasts into a's
        {{2, 8, 16, 64}, {1, 1, 64, 16}, true, {2, 8, 16, 16}, 262144}, // a linear layer on a 4-D input
        {{1, 1, 16, 64}, {2, 8, 64, 16}, true, {2, 8, 16, 16}, 262144},
        {{2, 1, 16, 64}, {1, 8, 64, 16}, false, {}, 0}, // batches broadcast against each other
        {{2, 8, 16, 64}, {3, 8, 64, 16}, false, {}, 0}, // batch sizes differ
    };
    for (const Case& c : cases) {
        OpHarness h;
        // The output starts with an empty shape, which shaping fills in.
        const int a = h.AddRW(c.a), b = h.AddRW(c.b), y = h.AddRW({});
        DnnOperator op = MakeOp(OperatorKindMatMul, {a, b}, {y});
        // Both flags are set because a and b are both read-write inputs here; the next test sets
        // only dynamicA and passes b as a weight.
        op.params.MatMulParams.dynamicA = 1;
        op.params.MatMulParams.dynamicB = 1;
        LogCapture log;
        // ASSERT ends the whole test on a wrong verdict, so no later case runs on a bad shape.
        ASSERT_EQ(h.Shape(op), c.ok);
        if (!c.ok) continue;
        EXPECT_TRUE(h.Out(y) == c.out);
        EXPECT_EQ(h.stats.numMacc, c.macc);
    }
}

TEST(DenseOps, MatMulRankFourMismatchIsLogged) {
    OpHarness h;
    const int a = h.AddRW({1, 8, 16, 64}), y = h.AddRW({});
    const int w = h.AddRO({1, 8, 32, 16});
    // a is the only input and the weight {1,8,32,16} plays b, so the inner sizes 64 and 32
    // disagree.
    DnnOperator op = MakeOp(OperatorKindMatMul, {a}, {y}, {w});
    op.params.MatMulParams.dynamicA = 1;
    LogCapture log;
    EXPECT_FALSE(h.Shape(op));
    EXPECT_EQ(log.SingleError(), "MatMul op incompatible shapes");
    log.Clear();
    // A second input while dynamicB stays unset breaks the data-kind count rule, which then wants
    // exactly one input.
    op.inputs = {a, a};
    int kind = 0;
    EXPECT_FALSE(h.DataKind(op, kind));
    EXPECT_EQ(log.SingleError(), "MatMul op #inputs != 1");
}

TEST(DenseOps, CalcMatMulSizesCounts) {
    Shape out;
    int batchA = 0, batchB = 0, batch = 0, M = 0, N = 0, K = 0;
    // a's batch {2,1} and b's batch {5} would have to broadcast against each other, which is
    // refused.
    ASSERT_TRUE(CalcMatMulSizes(out, batchA, batchB, batch, M, N, K, Shape{2, 1, 3, 4}, Shape{5, 4, 6}) == false);
    // a's batch 6 against b's batch 1: batch is the larger, 6, M=3 and K=4 come from a, and N=7
    // comes from b.
    ASSERT_TRUE(CalcMatMulSizes(out, batchA, batchB, batch, M, N, K, Shape{6, 3, 4}, Shape{1, 4, 7}));
    EXPECT_TRUE(out == Shape({6, 3, 7}));
    EXPECT_EQ(batchA, 6);
    EXPECT_EQ(batchB, 1);
    EXPECT_EQ(batch, 6);
    EXPECT_EQ(M, 3);
    EXPECT_EQ(N, 7);
    EXPECT_EQ(K, 4);
    // Sizes whose products overflow are refused, not wrapped.
    EXPECT_FALSE(CalcMatMulSizes(out, batchA, batchB, batch, M, N, K, Shape{65536, 65536, 2, 2}, Shape{2, 2}));
}

TEST(DenseOps, FullyConnected) {
    OpHarness h;
    // From axis 1, x {8,16,4,4} flattens to 8 rows of 16·4·4 = 256 values, matching numInputs and
    // the 256 columns of w.
    const int x = h.AddRW({8, 16, 4, 4}), y = h.AddRW({});
    const int w = h.AddRO({10, 256}), shortW = h.AddRO({10, 255}), bias = h.AddRO({10}), badBias = h.AddRO({9});
    DnnOperator op = MakeOp(OperatorKindFullyConnected, {x}, {y}, {w});
    DnnOpFullyConnectedParams& p = op.params.FullyConnectedParams;
    p.axis = 1;
    p.numInputs = 256;
    p.numOutputs = 10;
    ASSERT_TRUE(h.Shape(op));
    EXPECT_TRUE(h.Out(y) == Shape({8, 10}));
    // 8 rows × 256 inputs × 10 outputs = 20480 MACs.
    EXPECT_EQ(h.stats.numMacc, 20480);
    // -3 counts back from the end of the rank-4 input and names axis 1 again, so the result is
    // unchanged.
    p.axis = -3;
    ASSERT_TRUE(h.Shape(op));
    EXPECT_TRUE(h.Out(y) == Shape({8, 10}));
    EXPECT_EQ(OpHarness::Format(op),
              std::make_pair(std::string("FullyConnected"), std::string("numIn=256, numOut=10")));

    struct Refusal {
        int numInputs, axis, hasBias;
        std::vector<int> weights;
        const char* message;
    };
    // In order: 255 misses w's 256 columns, shortW has 255, hasBias is set with no bias weight,
    // the bias has 9 entries instead of 10, and axis -5 lies below -4.
    const Refusal refusals[] = {
        {255, 1, 0, {w}, "FullyConnected op illegal weight shape"},
        {256, 1, 0, {shortW}, "FullyConnected op illegal weight shape"},
        {256, 1, 1, {w}, "FullyConnected op illegal bias shape"},
        {256, 1, 1, {w, badBias}, "FullyConnected op illegal bias shape"},
        {256, -5, 0, {w}, "FullyConnected op illegal axis"},
    };
    for (const Refusal& r : refusals) {
        p.numInputs = r.numInputs;
        p.axis = r.axis;
        p.hasBias = r.hasBias;
        // p refers into op, so each row overwrites the settings left by the previous one.
        op.weights = r.weights;
        LogCapture log;
        EXPECT_FALSE(h.Shape(op));
        EXPECT_EQ(log.SingleError(), r.message);
    }
    // Restores a valid setup, now with a 10-entry bias, before the layout checks.
    p.hasBias = 1;
    p.axis = 1;
    op.weights = {w, bias};
    EXPECT_TRUE(h.Shape(op));

    const DnnPhyscLayout nchw(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
    // The two targets differ only in storage kind: int8 NHWC is accepted and float32 NHWC is
    // refused.
    EXPECT_TRUE(h.Convert(op, nchw, DnnPhyscLayout(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindInt8)));
    EXPECT_FALSE(h.Convert(op, nchw, DnnPhyscLayout(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat32)));
}

TEST(DenseOps, RecurrentShapesAndCosts) {
    OpHarness h;
    const int x = h.AddRW({10, 2, 32}), y = h.AddRW({}), hOut = h.AddRW({});
    DnnOperator gru = MakeOp(OperatorKindGru, {x}, {y, hOut});
    gru.params.GruParams.hiddenSize = 64;
    gru.params.GruParams.direction = RnnDirectionKindBidirectional;
    ASSERT_TRUE(h.Shape(gru));
    // Bidirectional adds a direction axis of 2 to the output: {seq 10, directions 2, batch 2,
    // hidden 64}.
    EXPECT_TRUE(h.Out(y) == Shape({10, 2, 2, 64}));
    EXPECT_TRUE(h.Out(hOut) == Shape({2, 2, 64}));
    EXPECT_EQ(h.stats.numMacc, 742400);
    EXPECT_EQ(OpHarness::Format(gru).second, "dir=Bidirectional, hiddenSize=64");

    const int x2 = h.AddRW({5, 1, 8});
    DnnOperator lstm = MakeOp(OperatorKindLstm, {x2}, {y});
    lstm.params.LstmParams.hiddenSize = 16;
    lstm.params.LstmParams.hasPeephole = 1;
    lstm.params.LstmParams.activations[2].activationKind = ActivationKindSigmoid;
    ASSERT_TRUE(h.Shape(lstm));
    EXPECT_EQ(h.stats.numMacc, 8160);
    EXPECT_EQ(h.stats.numTrans, 5 * 48); // forward gates: (5, 1, 1, 3 x 16)
    LogCapture log;
    // Two inputs break Lstm's one-input count, which the shape pass also checks and logs.
    lstm.inputs = {x2, x2};
    EXPECT_FALSE(h.Shape(lstm));
    EXPECT_EQ(log.SingleError(), "Lstm op #inputs != 1");

    const int a = h.AddRW({2, 2});
    DnnOperator gemm = MakeOp(OperatorKindGemm, {a, a}, {y});
    int kind = 0;
    // With no parameters set, Gemm passes the data-kind rule but is refused by shaping.
    EXPECT_TRUE(h.DataKind(gemm, kind));
    EXPECT_FALSE(h.Shape(gemm));
}

} // namespace dense_ops_test
} // namespace test
} // namespace dnn
} // namespace kova
