// DepthToSpace: shapes through the operand layouts (the ONNX node tests are
// in ShapeCasesTest), block sizes that must not wrap, texts and validation.

#include <gtest/gtest.h>

#include <string>

#include "DNN/DnnOpParamsValidators.h"
#include "OpTestHarness.h"

namespace kova {
namespace dnn {
namespace test {
namespace depth_to_space_op_test {

TEST(DepthToSpaceOp, Shapes) {
    struct Case {
        int layout;
        Shape input;
        int blockSize;
        Shape out;
        const char* error;
    };
    // With block 2, C must divide by 2² = 4: C 8 becomes 8/4 = 2 while H and W double from 3×5 to
    // 6×10. C 6 is refused for its depth. The NHWC row reads C from the last axis, and a rank-3
    // input or a missing layout gives no C, H and W to read.
    const Case cases[] = {
        {TensorLayoutKindNCHW, {1, 8, 3, 5}, 2, {1, 2, 6, 10}, nullptr},
        {TensorLayoutKindNHWC, {1, 3, 5, 8}, 2, {1, 6, 10, 2}, nullptr},
        {TensorLayoutKindNCHWcB, {1, 8, 3, 5}, 2, {1, 2, 6, 10}, nullptr}, // logically NCHW
        {TensorLayoutKindNCHW, {1, 6, 3, 5}, 2, {}, "DepthToSpace op illegal depth"},
        // 65536 x 65536 wraps to 0 in 32 bits, which would divide by zero.
        {TensorLayoutKindNCHW, {1, 8, 3, 5}, 65536, {}, "DepthToSpace op illegal depth"},
        // 46341^2 wraps to a negative 32-bit value.
        {TensorLayoutKindNCHW, {1, 8, 3, 5}, 46341, {}, "DepthToSpace op illegal depth"},
        {TensorLayoutKindNCHW, {1, 4, 3, 1 << 30}, 2, {}, "DepthToSpace op illegal output size"},
        {TensorLayoutKindNCHW, {1, 8, 3, 5}, 0, {}, "DepthToSpace op illegal blockSize"},
        {TensorLayoutKindNCHW, {8, 3, 5}, 2, {}, "DepthToSpace op illegal input layout"},
        {TensorLayoutKindNoLayout, {1, 8, 3, 5}, 2, {}, "DepthToSpace op illegal input layout"},
    };
    for (const Case& c : cases) {
        OpHarness h;
        const int x = h.AddRW(c.input), y = h.AddRW({});
        // The layout argument decides which axes count as C, H and W.
        DnnOperator op = MakeLayoutOp(OperatorKindDepthToSpace, {x}, {y}, {}, c.layout);
        // The record is {blockSize, kind}, the same order the validator calls use below.
        op.params.DepthToSpaceParams = {c.blockSize, DepthToSpaceKindCRD};
        SCOPED_TRACE(::testing::PrintToString(c.input) + " block " + std::to_string(c.blockSize));
        ExpectShape(h, op, y, c.out, c.error);
    }
}

TEST(DepthToSpaceOp, OrderingTextsValidationAndLayouts) {
    OpHarness h;
    const int x = h.AddRW({1, 8, 3, 5}), y = h.AddRW({});
    DnnOperator op = MakeLayoutOp(OperatorKindDepthToSpace, {x}, {y});
    op.params.DepthToSpaceParams = {2, DepthToSpaceKindDCR};
    EXPECT_EQ(OpHarness::Format(op), std::make_pair(std::string("DepthToSpaceDCR"), std::string("blockSize=2")));
    op.params.DepthToSpaceParams.depthToSpaceKind = DepthToSpaceKindCRD;
    EXPECT_EQ(OpHarness::Format(op).first, "DepthToSpaceCRD");
    EXPECT_STREQ(GetDepthToSpaceName(5), "Invalid");

    LogCapture log;
    // Kind 2 lies outside [0, DepthToSpaceKindCount), so the text, the shape pass and the
    // validator all reject it.
    op.params.DepthToSpaceParams.depthToSpaceKind = 2;
    EXPECT_EQ(OpHarness::Format(op).first, "DepthToSpaceInvalid");
    EXPECT_FALSE(h.Shape(op));
    EXPECT_EQ(log.SingleError(), "DepthToSpace op illegal depthToSpaceKind");
    log.Clear();
    // {2, 2} is block 2 with the bad kind 2; {0, 0} is a valid kind with block 0, so each call
    // fails on one field only.
    EXPECT_FALSE(DnnParamsValidator<DnnOpDepthToSpaceParams>::Validate({2, 2}));
    EXPECT_EQ(log.SingleError(), "Illegal parameter: depthToSpaceKind MUST in [0, DepthToSpaceKindCount)");
    log.Clear();
    EXPECT_FALSE(DnnParamsValidator<DnnOpDepthToSpaceParams>::Validate({0, 0}));
    EXPECT_EQ(log.SingleError(), "Illegal parameter: blockSize should > 0");

    const DnnPhyscLayout nchw(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
    // Only the layout kind differs from the source, and DepthToSpace accepts the move to NHWC.
    EXPECT_TRUE(h.Convert(op, nchw, DnnPhyscLayout(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat32)));
}

} // namespace depth_to_space_op_test
} // namespace test
} // namespace dnn
} // namespace kova
