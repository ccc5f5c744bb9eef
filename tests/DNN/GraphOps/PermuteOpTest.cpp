// Permute: shapes (the ONNX Transpose node tests are in ShapeCasesTest),
// refusals including repeated axes, texts and the layout answer.

#include <gtest/gtest.h>

#include <string>

#include "OpTestHarness.h"

namespace kova {
namespace dnn {
namespace test {
namespace permute_op_test {

TEST(PermuteOp, Shapes) {
    struct Case {
        Shape input, orders, out;
        const char* error;
    };
    const Case cases[] = {
        {{2, 3, 4}, {2, 0, 1}, {4, 2, 3}, nullptr},
        {{2, 3, 4}, {}, {4, 3, 2}, nullptr},
        {{}, {}, {}, nullptr},
        {{2, 3, 4}, {0, 1}, {}, "Permute op illegal dim of orders"},
        {{2, 3, 4}, {0, 1, 3}, {}, "Permute op order MUST in [0, input dim)"},
        {{2, 3, 4}, {0, -1, 1}, {}, "Permute op order MUST in [0, input dim)"},
        // An axis taken twice leaves another out: no permutation.
        {{2, 2, 4}, {0, 0, 2}, {}, "Permute op order repeats an axis"},
        {{2, 0, 4}, {}, {}, "Permute op empty input"},
    };
    for (const Case& c : cases) {
        OpHarness h;
        const int x = h.AddRW(c.input), y = h.AddRW({9});
        DnnOperator op = MakeOp(OperatorKindPermute, {x}, {y});
        op.params.PermuteParams.orders = c.orders;
        SCOPED_TRACE(::testing::PrintToString(c.orders));
        ExpectShape(h, op, y, c.out, c.error);
    }
}

TEST(PermuteOp, CostsTextsAndLayouts) {
    OpHarness h;
    const int x = h.AddRW({1, 3, 4, 4}), y = h.AddRW({});
    // The orders work on logical shapes, whatever the physical layouts.
    DnnOperator op = MakeLayoutOp(OperatorKindPermute, {x}, {y}, {}, TensorLayoutKindNCHWcB);
    op.params.PermuteParams.orders = Shape{0, 2, 3, 1};
    op.outLayouts = {DnnPhyscLayout(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat32)};
    ASSERT_TRUE(h.Shape(op));
    EXPECT_EQ(h.Out(y), (Shape{1, 4, 4, 3}));
    EXPECT_EQ(h.stats.numBytes, 2 * 48 * 4);
    EXPECT_EQ(OpHarness::Format(op), std::make_pair(std::string("Permute"), std::string("orders=(0,2,3,1)")));

    const DnnPhyscLayout nchw(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
    EXPECT_TRUE(h.Convert(op, nchw, nchw));
    EXPECT_FALSE(h.Convert(op, nchw, DnnPhyscLayout(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat32)));
}

} // namespace permute_op_test
} // namespace test
} // namespace dnn
} // namespace kova
