// Reshape: target shapes with 0 and -1, axis orders, run-time lists, the
// refusals and the description texts. The ONNX-checked shapes are in
// ShapeCasesTest.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DNN/DnnOpParamsValidators.h"
#include "OpTestHarness.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace dnn {
namespace test {
namespace reshape_op_test {

// Builds a Reshape from operand x to operand y. When orders is true, list is an axis order;
// otherwise it is a target shape. The list is stored in the static parameters, so
// useDynamicShapeOrOrders keeps whatever MakeOp gave it.
DnnOperator ReshapeOp(int x, int y, const Shape& list, bool orders = false) {
    DnnOperator op = MakeOp(OperatorKindReshape, {x}, {y});
    op.params.ReshapeParams.useOrders = orders ? 1 : 0;
    op.params.ReshapeParams.shapeOrOrders = list;
    return op;
}

// Traced cases. {0,-1} on (2,3,4): the 0 copies input size 2, and -1 becomes 24 / 2 = 12. {5,-1}
// fails because 24 is not divisible by 5. In {4,0,0,0} the last 0 names input axis 3, which a
// rank-3 input lacks. With orders, output size i is input size orders[i], so {2,0,1} gives
// (4,2,3). {0,1} names too few axes for rank 3, and {0,3,1} names a missing axis. In the last
// case, 2^32 / 4 = 2^30 fits in an entry.
TEST(ReshapeOp, StaticShapesAndOrders) {
    struct Case {
        Shape input, list;
        bool orders;
        Shape out;
        const char* error;
    };
    const Case cases[] = {
        {{2, 3, 4}, {0, -1}, false, {2, 12}, nullptr},
        {{2, 3, 4}, {-1, -1}, false, {}, "Reshape op shape has multiple -1 dims"},
        {{2, 3, 4}, {5, -1}, false, {}, "Reshape op non-divisible inferred shape"},
        {{2, 3, 4}, {4, 0, 0, 0}, false, {}, "Reshape op out of input dim"},
        {{2, 3, 4}, {4, 7}, false, {}, "Reshape op output count mismatch input"},
        {{1}, {}, false, {}, nullptr}, // one element: a scalar
        {{2, 3, 4}, {2, 0, 1}, true, {4, 2, 3}, nullptr},
        {{2, 3, 4}, {0, 1}, true, {}, "Reshape op illegal dim"},
        {{2, 3, 4}, {0, 3, 1}, true, {}, "Reshape op illegal order"},
        // An axis named twice is no reordering of the elements.
        {{2, 2, 2}, {0, 0, 1}, true, {}, "Reshape op illegal order"},
        // Sizes below -1 are refused, not taken as sizes.
        {{2, 3, 4}, {-2, -12}, false, {}, "Reshape op illegal shape value"},
        {{2, 3, 4}, {-1, -24}, false, {}, "Reshape op illegal shape value"},
        // 641 x 6700417 = 2^32 + 1: a 32-bit product would wrap to 1 and
        // take this for a one-element shape.
        {{1}, {641, 6700417}, false, {}, "Reshape op output count mismatch input"},
        // The inferred size does not fit a shape entry.
        {{65536, 65536}, {-1}, false, {}, "Reshape op output count mismatch input"},
        {{65536, 65536}, {-1, 4}, false, {1 << 30, 4}, nullptr},
    };
    for (const Case& c : cases) {
        OpHarness h;
        // y starts as (7), which matches none of the expected outputs, so the shape written must
        // come from the operator.
        const int x = h.AddRW(c.input), y = h.AddRW({7});
        // Failures are labelled by the list, because several cases share one input shape.
        SCOPED_TRACE(::testing::PrintToString(c.list));
        ExpectShape(h, ReshapeOp(x, y, c.list, c.orders), y, c.out, c.error);
        EXPECT_EQ(h.stats.numBytes, 0) << "Reshape moves no data";
    }
}

// The list comes from the second input. With s64 = {-1, 6}, the -1 is inferred as 24 / 6 = 4,
// giving (4,6).
TEST(ReshapeOp, RuntimeShapeInput) {
    OpHarness h;
    const int x = h.AddRW({2, 3, 4}), s64 = h.AddRW({2}, StorageDataKindInt64),
              s32 = h.AddRW({2}, StorageDataKindInt32), nine = h.AddRW({9}, StorageDataKindInt64), y = h.AddRW({});
    // The harness is initialised before any values are written, since SetValues fills the
    // operands' tensors.
    ASSERT_TRUE(h.Init());
    ASSERT_TRUE(h.SetValues<int64_t>(s64, {-1, 6}));
    ASSERT_TRUE(h.SetValues<int32_t>(s32, {-1, 6}));
    ASSERT_TRUE(h.SetValues<int64_t>(nine, std::vector<int64_t>(9, 1)));
    DnnOperator op = MakeOp(OperatorKindReshape, {x, s64}, {y});
    op.params.ReshapeParams.useDynamicShapeOrOrders = 1;

    LogCapture log;
    // A run-time list is refused while shapeCalcMode keeps its default; only mode 1 reads the
    // second input.
    EXPECT_FALSE(h.ShapeInPlace(op));
    EXPECT_EQ(log.SingleError(), "Reshape op illegal shapeCalcMode");
    op.shapeCalcMode = 1;
    ASSERT_TRUE(h.ShapeInPlace(op));
    EXPECT_EQ(h.Out(y), (Shape{4, 6}));

    const struct {
        int list;
        const char* error;
    } refusals[] = {
        {s32, "Reshape op shape input MUST BE of type int64"},
        {nine, "Reshape op dim too large"},
    };
    for (const auto& r : refusals) {
        log.Clear();
        // Only the list operand changes. The op keeps the run-time flag and mode 1, so each
        // refusal comes from the list alone: a 32-bit kind, or nine entries.
        op.inputs = {x, r.list};
        EXPECT_FALSE(h.ShapeInPlace(op));
        EXPECT_EQ(log.SingleError(), r.error);
    }

    // A static list works under either mode.
    DnnOperator fixed = ReshapeOp(x, y, {0, -1});
    fixed.shapeCalcMode = 1;
    EXPECT_TRUE(h.ShapeInPlace(fixed));

    int kind = 0;
    log.Clear();
    op.inputs = {x};
    // op still carries useDynamicShapeOrOrders = 1, so a single input is refused even when asking
    // for the data kind.
    EXPECT_FALSE(h.DataKind(op, kind));
    EXPECT_EQ(log.SingleError(), "Reshape op #inputs != 2");
}

TEST(ReshapeOp, RuntimeValuesNarrowToTheirLow32Bits) {
    // 2^32 + 12 narrows to 12: the list is 32-bit like every shape.
    OpHarness h;
    const int x = h.AddRW({2, 3, 4}), s = h.AddRW({2}, StorageDataKindInt64), y = h.AddRW({});
    ASSERT_TRUE(h.Init());
    // The first entry is 2, and 2 * 12 = 24 matches the input's element count, so the narrowed
    // value is accepted.
    ASSERT_TRUE(h.SetValues<int64_t>(s, {2, (INT64_C(1) << 32) + 12}));
    DnnOperator op = MakeOp(OperatorKindReshape, {x, s}, {y});
    op.params.ReshapeParams.useDynamicShapeOrOrders = 1;
    op.shapeCalcMode = 1;
    ASSERT_TRUE(h.ShapeInPlace(op));
    EXPECT_EQ(h.Out(y), (Shape{2, 12}));
}

// A run-time shape tensor whose memory holds fewer values than its shape
// names is refused before any value is read.
TEST(ReshapeOp, RuntimeShapeShorterThanItsMemory) {
    OpHarness h;
    const int x = h.AddRW({2, 3, 4}), s = h.AddRW({3}, StorageDataKindInt64), y = h.AddRW({});
    ASSERT_TRUE(h.Init());
    // Memory for one int64 value, 24, is created first. Its shape is then relabelled to (3) and
    // its strides recomputed, so the tensor names three values over memory that holds only one.
    CPUTensor shortMemory = ::kova::test::MakeTensorOf<int64_t>({1}, StorageDataKindInt64, {24});
    shortMemory.Shape() = TensorShape{3};
    ASSERT_TRUE(shortMemory.UpdateStrides());
    ASSERT_TRUE(h.ws.ShareInputTensor(s, shortMemory));
    DnnOperator op = MakeOp(OperatorKindReshape, {x, s}, {y});
    op.params.ReshapeParams.useDynamicShapeOrOrders = 1;
    op.shapeCalcMode = 1;
    LogCapture log;
    EXPECT_FALSE(h.ShapeInPlace(op));
    EXPECT_EQ(log.SingleError(), "Reshape op illegal shape input");
}

TEST(ReshapeOp, TextsValidationAndLayouts) {
    DnnOperator op = ReshapeOp(0, 1, {2, 12});
    // Format returns the kind's name and the parameter text.
    EXPECT_EQ(OpHarness::Format(op), std::make_pair(std::string("Reshape"), std::string("shape=(2,12)")));
    op.params.ReshapeParams.shapeOrOrders = Shape{};
    EXPECT_EQ(OpHarness::Format(op).second, "shape=()");
    op.params.ReshapeParams.useDynamicShapeOrOrders = 1;
    EXPECT_EQ(OpHarness::Format(op).second, "shape=(from op.inputs[1])");
    // The fields in order are useOrders, useDynamicShapeOrOrders, shapeOrOrders. Setting useOrders
    // switches the text from shape= to orders=.
    op.params.ReshapeParams = {1, 0, Shape{2, 0, 1}};
    EXPECT_EQ(OpHarness::Format(op).second, "orders=(2,0,1)");

    LogCapture log;
    const struct {
        DnnOpReshapeParams p;
        const char* error;
    } invalid[] = {
        {{2, 0, Shape{}}, "Illegal parameter: useOrders MUST BE 0 or 1"},
        {{0, 2, Shape{}}, "Illegal parameter: useDynamicShapeOrOrders MUST BE 0 or 1"},
    };
    for (const auto& v : invalid) {
        log.Clear();
        // Each flag outside 0 and 1 is refused with its own message.
        EXPECT_FALSE(DnnParamsValidator<DnnOpReshapeParams>::Validate(v.p));
        EXPECT_EQ(log.SingleError(), v.error);
    }

    OpHarness h;
    h.AddRW({1, 3, 4, 4});
    h.AddRW({});
    const DnnPhyscLayout nchw(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
    const DnnPhyscLayout nhwc(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat32);
    // NCHW fp32 to NCHW fp16 changes only the data kind and is accepted. A change of layout to
    // NHWC is refused.
    EXPECT_TRUE(h.Convert(op, nchw, DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat16)));
    EXPECT_FALSE(h.Convert(op, nchw, nhwc));
}

} // namespace reshape_op_test
} // namespace test
} // namespace dnn
} // namespace kova
