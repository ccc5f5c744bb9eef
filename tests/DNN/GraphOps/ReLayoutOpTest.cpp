// ReLayout: data kinds, the logical shape across layouts, refusals, the
// quantise/dequantise type strings and the description text.

#include <gtest/gtest.h>

#include <string>

#include "DNN/DnnOpParamsValidators.h"
#include "OpTestHarness.h"

namespace kova {
namespace dnn {
namespace test {
namespace relayout_op_test {

// Builds a CPU ReLayout from layout `from` to layout `to`. The params take the source and target
// kinds in that order, the same order the validator checks as srcDataKind then dstDataKind.
DnnOperator ReLayoutOp(int x, int y, int from, int to, int srcKind = StorageDataKindFloat32,
                       int dstKind = StorageDataKindFloat32) {
    DnnOperator op = MakeOp(OperatorKindReLayout, {x}, {y});
    op.inLayouts = {DnnPhyscLayout(from, DeviceKindCPU, srcKind)};
    op.outLayouts = {DnnPhyscLayout(to, DeviceKindCPU, dstKind)};
    op.params.ReLayoutParams = {srcKind, dstKind};
    return op;
}

TEST(ReLayoutOp, LogicalShapes) {
    struct Case {
        int from, to;
        Shape input, out;
    };
    // NCHW {1, 3, 5, 7} to NHWC moves C = 3 to the end, giving {1, 5, 7, 3}. Starting from
    // NoLayout, the logical shape does not change.
    const Case cases[] = {
        {TensorLayoutKindNCHW, TensorLayoutKindNHWC, {1, 3, 5, 7}, {1, 5, 7, 3}},
        {TensorLayoutKindNHWC, TensorLayoutKindNCHW, {1, 5, 7, 3}, {1, 3, 5, 7}},
        // Blocking belongs to the physical shape: logically still NCHW.
        {TensorLayoutKindNCHW, TensorLayoutKindNCHWcB, {1, 3, 5, 7}, {1, 3, 5, 7}},
        {TensorLayoutKindNCW, TensorLayoutKindNWC, {2, 3, 9}, {2, 9, 3}},
        {TensorLayoutKindNCDHW, TensorLayoutKindNDHWC, {1, 2, 3, 4, 5}, {1, 3, 4, 5, 2}},
        {TensorLayoutKindNoLayout, TensorLayoutKindNHWC, {1, 3, 5, 7}, {1, 3, 5, 7}},
    };
    for (const Case& c : cases) {
        OpHarness h;
        const int x = h.AddRW(c.input), y = h.AddRW({});
        LogCapture log;
        ASSERT_TRUE(h.Shape(ReLayoutOp(x, y, c.from, c.to))) << log.SingleError();
        EXPECT_EQ(h.Out(y), c.out) << GetTensorLayoutKindName(c.from) << " to " << GetTensorLayoutKindName(c.to);
        // Every conversion here moves bytes, so costs are counted.
        EXPECT_GT(h.stats.numBytes, 0);
    }
}

TEST(ReLayoutOp, Refusals) {
    OpHarness h;
    const int x = h.AddRW({1, 3, 5, 7}), empty = h.AddRW({1, 0, 5, 7}), y = h.AddRW({});
    DnnOperator noIn = ReLayoutOp(x, y, TensorLayoutKindNCHW, TensorLayoutKindNHWC);
    noIn.inLayouts.clear();
    DnnOperator twoOut = ReLayoutOp(x, y, TensorLayoutKindNCHW, TensorLayoutKindNHWC);
    twoOut.outLayouts.push_back(twoOut.outLayouts[0]);
    DnnOperator placed = ReLayoutOp(x, y, TensorLayoutKindNCHW, TensorLayoutKindNHWC);
    // Giving the operator an NCHW physcLayout of its own is refused.
    placed.physcLayout = DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
    DnnOperator onEmpty = ReLayoutOp(empty, y, TensorLayoutKindNCHW, TensorLayoutKindNHWC);
    const struct {
        const DnnOperator* op;
        const char* error;
    } cases[] = {
        {&noIn, "ReLayout op #inLayouts != 1"},
        {&twoOut, "ReLayout op #outLayouts != 1"},
        {&placed, "ReLayout op illegal layoutKind in physcLayoutsHash"},
        {&onEmpty, "ReLayout op empty input"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_FALSE(h.Shape(*c.op));
        EXPECT_EQ(log.SingleError(), c.error);
    }
    // A shape that does not fit the input's layout fails without a message.
    const int rank3 = h.AddRW({3, 5, 7});
    LogCapture log;
    // The rank-3 input cannot be read as NCHW, and the refusal logs nothing.
    EXPECT_FALSE(h.Shape(ReLayoutOp(rank3, y, TensorLayoutKindNCHW, TensorLayoutKindNHWC)));
    EXPECT_TRUE(log.Errors().empty());
}

TEST(ReLayoutOp, DataKinds) {
    struct Case {
        int input, dst, out;
    };
    const Case cases[] = {
        {StorageDataKindFloat32, StorageDataKindInt8, StorageDataKindInt8},
        {StorageDataKindInt8, StorageDataKindFloat16, StorageDataKindFloat16},
        {StorageDataKindFloat16, StorageDataKindAny, StorageDataKindFloat16}, // "*" keeps the input's
    };
    for (const Case& c : cases) {
        OpHarness h;
        const int x = h.AddRW({1, 3}, c.input), y = h.AddRW({});
        DnnOperator op = ReLayoutOp(x, y, TensorLayoutKindNCHW, TensorLayoutKindNHWC);
        op.params.ReLayoutParams.dstDataKind = c.dst;
        int kind = -1;
        ASSERT_TRUE(h.DataKind(op, kind));
        // The output operand's data kind is written in place by the calculator.
        EXPECT_EQ(h.rw[y].tensorParams.dataKind, c.out);
        EXPECT_EQ(kind, StorageDataKindAny) << "the operator has no data kind of its own";
    }
    OpHarness h;
    const int x = h.AddRW({1, 3}), y = h.AddRW({});
    LogCapture log;
    int kind = 0;
    // Exactly one input and exactly one output are required.
    EXPECT_FALSE(h.DataKind(MakeOp(OperatorKindReLayout, {x, x}, {y}), kind));
    EXPECT_EQ(log.SingleError(), "ReLayout op #inputs != 1");
    log.Clear();
    EXPECT_FALSE(h.DataKind(MakeOp(OperatorKindReLayout, {x}, {}), kind));
    EXPECT_EQ(log.SingleError(), "ReLayout op #outputs != 1");
}

TEST(ReLayoutOp, TextsValidationAndLayouts) {
    const struct {
        int src, dst;
        const char* type;
    } types[] = {
        {StorageDataKindFloat32, StorageDataKindInt8, "Quantize"},
        {StorageDataKindAnyFloat, StorageDataKindInt8, "Quantize"},
        {StorageDataKindInt8, StorageDataKindFloat16, "Dequantize"},
        {StorageDataKindFloat32, StorageDataKindFloat16, "ReLayout"},
        {StorageDataKindInt8, StorageDataKindInt8, "ReLayout"},
        {StorageDataKindUInt8, StorageDataKindFloat32, "ReLayout"},
    };
    for (const auto& t : types) {
        DnnOperator op = ReLayoutOp(0, 1, TensorLayoutKindNCHW, TensorLayoutKindNCHW, t.src, t.dst);
        EXPECT_EQ(OpHarness::Format(op).first, t.type) << t.src << " to " << t.dst;
    }
    DnnOperator op = ReLayoutOp(0, 1, TensorLayoutKindNCHW, TensorLayoutKindNCHWcB);
    // The description shows each side as its layout, device and kind, followed by its data kind.
    EXPECT_EQ(OpHarness::Format(op).second, "[NCHW (CPU, fp32), fp32] to [NCHWcB (CPU, fp32), fp32]");

    LogCapture log;
    // 13 lies outside [0, StorageDataKindCount), so the source kind is refused.
    EXPECT_FALSE(DnnParamsValidator<DnnOpReLayoutParams>::Validate({13, 0}));
    EXPECT_EQ(log.SingleError(), "Illegal parameter: srcDataKind MUST in [0, StorageDataKindCount)");
    log.Clear();
    EXPECT_FALSE(DnnParamsValidator<DnnOpReLayoutParams>::Validate({0, -1}));
    EXPECT_EQ(log.SingleError(), "Illegal parameter: dstDataKind MUST in [0, StorageDataKindCount)");

    OpHarness h;
    h.AddRW({1, 3, 5, 7});
    h.AddRW({});
    // A default-built layout serves as the operator's own, and from it both targets are refused.
    const DnnPhyscLayout none;
    EXPECT_FALSE(h.Convert(op, none, DnnPhyscLayout(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat32)));
    EXPECT_FALSE(h.Convert(op, none, DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindFloat16)));
}

} // namespace relayout_op_test
} // namespace test
} // namespace dnn
} // namespace kova
