// Flatten: one run of axes startAxis..endAxis merged into one (as
// torch.flatten does; ONNX Flatten, which always gives rank 2, is the case
// startAxis 1, endAxis -1 and is checked in ShapeCasesTest).

#include <gtest/gtest.h>

#include <string>

#include "DNN/DnnOpParamsValidators.h"
#include "OpTestHarness.h"

namespace kova {
namespace dnn {
namespace test {
namespace flatten_op_test {

TEST(FlattenOp, Shapes) {
    struct Case {
        Shape input;
        int start, end;
        Shape out;
        const char* error;
    };
    const Case cases[] = {
        {{2, 3, 4, 5}, 1, 2, {2, 12, 5}, nullptr},
        {{2, 3, 4, 5}, 1, -1, {2, 60}, nullptr},
        {{2, 3, 4, 5}, 0, 3, {120}, nullptr},
        // A run that ends just before it starts inserts an axis of size 1.
        {{2, 3, 4, 5}, 2, 1, {2, 3, 1, 4, 5}, nullptr},
        {{2, 3, 4, 5}, -4, -4, {2, 3, 4, 5}, nullptr},
        // An axis in [rank, 2 * rank) wraps.
        {{2, 3, 4, 5}, 5, 6, {2, 12, 5}, nullptr},
        {{1, 1, 1, 1, 1, 1, 1, 1}, 3, 2, {}, "Flatten op empty output dim"},
        {{}, 0, -1, {1}, nullptr},
        {{}, 0, 0, {}, "Flatten op empty output dim"},
        // Runs the input does not have: refused rather than read past the shape.
        {{2, 3, 4, 5}, 3, 1, {}, "Flatten op illegal axes"},
        {{2, 3}, -3, -1, {}, "Flatten op illegal axes"},
        {{2, 3}, 0, -3, {}, "Flatten op illegal axes"},
        {{}, 1, 0, {}, "Flatten op illegal axes"},
        // The merged size must fit a shape entry.
        {{65536, 65536}, 0, 1, {}, "Flatten op illegal output size"},
        {{2, 0}, 0, 1, {}, "Flatten op empty input"},
    };
    for (const Case& c : cases) {
        OpHarness h;
        const int x = h.AddRW(c.input), y = h.AddRW({});
        DnnOperator op = MakeOp(OperatorKindFlatten, {x}, {y});
        op.params.FlattenParams = {c.start, c.end};
        SCOPED_TRACE(::testing::PrintToString(c.input) + " " + std::to_string(c.start) + ".." + std::to_string(c.end));
        ExpectShape(h, op, y, c.out, c.error);
    }
}

TEST(FlattenOp, CountsTextsValidationAndLayouts) {
    OpHarness h;
    const int x = h.AddRW({2, 3}, StorageDataKindFloat16), y = h.AddRW({});
    DnnOperator op = MakeOp(OperatorKindFlatten, {x}, {y});
    op.params.FlattenParams = {1, -1};
    int kind = -1;
    ASSERT_TRUE(h.DataKind(op, kind));
    EXPECT_EQ(kind, StorageDataKindFloat16);
    EXPECT_EQ(h.rw[y].tensorParams.dataKind, StorageDataKindFloat16);
    EXPECT_EQ(OpHarness::Format(op), std::make_pair(std::string("Flatten"), std::string("startAxis=1, endAxis=-1")));

    LogCapture log;
    op.outputs = {y, y};
    EXPECT_FALSE(h.DataKind(op, kind));
    EXPECT_EQ(log.SingleError(), "Flatten op #outputs != 1");
    log.Clear();
    EXPECT_FALSE(DnnParamsValidator<DnnOpFlattenParams>::Validate({-9, 0}));
    EXPECT_EQ(log.SingleError(), "Illegal parameter: startAxis MUST in [-MaxTensorDim, MaxTensorDim)");
    log.Clear();
    EXPECT_FALSE(DnnParamsValidator<DnnOpFlattenParams>::Validate({0, 8}));
    EXPECT_EQ(log.SingleError(), "Illegal parameter: endAxis MUST in [-MaxTensorDim, MaxTensorDim)");

    const DnnPhyscLayout nchw(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
    EXPECT_TRUE(h.Convert(op, nchw, nchw));
    EXPECT_FALSE(h.Convert(op, nchw, DnnPhyscLayout(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat32)));
}

} // namespace flatten_op_test
} // namespace test
} // namespace dnn
} // namespace kova
