// Expand: the target shape from the weight or from a run-time input, the
// NumPy broadcast of the input with it (ONNX-checked cases in
// ShapeCasesTest), refusals, texts and the layout answer.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "OpTestHarness.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace dnn {
namespace test {
namespace expand_op_test {

// A weight of `shape` holding `values` (one value for a scalar).
template<typename T>
int AddTarget(OpHarness& h, const std::vector<int>& shape, EStorageDataKind kind, const std::vector<T>& values) {
    const int w = h.AddRO(Shape(), kind);
    const std::vector<int> stored = shape.empty() ? std::vector<int>{1} : shape;
    EXPECT_TRUE(h.ro[w].ShareFrom(::kova::test::MakeTensorOf<T>(stored, kind, values)));
    if (shape.empty()) h.ro[w].tensorParams.logicShape = Shape{};
    return w;
}

TEST(ExpandOp, TargetFromTheWeight) {
    struct Case {
        Shape input;
        std::vector<int> targetShape;
        EStorageDataKind kind;
        std::vector<int64_t> target;
        Shape out;
        const char* error; // nullptr: success; "": fails without a message
    };
    const Case cases[] = {
        {{3, 1}, {3}, StorageDataKindInt64, {2, 1, 4}, {2, 3, 4}, nullptr},
        {{3, 1}, {3}, StorageDataKindInt32, {2, 1, 4}, {2, 3, 4}, nullptr},
        {{3, 1}, {2}, StorageDataKindInt64, {2, 4}, {}, ""},
        // A scalar target keeps the input's shape.
        {{3, 1}, {}, StorageDataKindInt64, {7}, {3, 1}, nullptr},
        {{3, 1}, {2}, StorageDataKindUInt8, {1, 1}, {}, "Expand op illegal shape"},
        {{3, 1}, {2, 1}, StorageDataKindInt64, {2, 4}, {}, "Expand op illegal shape"},
        // A negative size would broadcast into a negative output size.
        {{3, 1}, {2}, StorageDataKindInt64, {3, -4}, {}, "Expand op illegal shape"},
        {{3, 0}, {2}, StorageDataKindInt64, {3, 1}, {}, "Expand op empty input"},
    };
    for (const Case& c : cases) {
        OpHarness h;
        const int x = h.AddRW(c.input), y = h.AddRW({});
        int w = 0;
        if (c.kind == StorageDataKindInt32) {
            w = AddTarget<int32_t>(h, c.targetShape, c.kind, std::vector<int32_t>(c.target.begin(), c.target.end()));
        } else if (c.kind == StorageDataKindUInt8) {
            w = AddTarget<uint8_t>(h, c.targetShape, c.kind, std::vector<uint8_t>(c.target.begin(), c.target.end()));
        } else {
            w = AddTarget<int64_t>(h, c.targetShape, c.kind, c.target);
        }
        DnnOperator op = MakeOp(OperatorKindExpand, {x}, {y}, {w});
        SCOPED_TRACE(::testing::PrintToString(c.target));
        ExpectShape(h, op, y, c.out, c.error);
        if (!c.error) {
            EXPECT_GT(h.stats.numBytes, 0);
        }
    }
}

TEST(ExpandOp, TargetFromARuntimeInput) {
    OpHarness h;
    const int x = h.AddRW({3, 1}), x2 = h.AddRW({3, 2}), y = h.AddRW({});
    const int target = h.AddRW({3}, StorageDataKindInt64), none = h.AddRW({0}, StorageDataKindInt64);
    const int u8 = h.AddRW({2}, StorageDataKindUInt8);
    ASSERT_TRUE(h.Init());
    ASSERT_TRUE(h.SetValues<int64_t>(target, {2, 1, 4}));
    ASSERT_TRUE(h.SetValues<uint8_t>(u8, {1, 1}));
    ASSERT_TRUE(h.SetValues<int64_t>(none, {}));

    DnnOperator op = MakeOp(OperatorKindExpand, {x, target}, {y});
    LogCapture log;
    EXPECT_FALSE(h.ShapeInPlace(op));
    EXPECT_EQ(log.SingleError(), "Expand op illegal shapeCalcMode");
    op.shapeCalcMode = 1;
    ASSERT_TRUE(h.ShapeInPlace(op));
    EXPECT_EQ(h.Out(y), (Shape{2, 3, 4}));

    // A target without elements is the rank-1 shape (0).
    op.inputs = {x, none};
    ASSERT_TRUE(h.ShapeInPlace(op));
    EXPECT_EQ(h.Out(y), (Shape{3, 0}));
    log.Clear();
    op.inputs = {x2, none};
    EXPECT_FALSE(h.ShapeInPlace(op));
    EXPECT_TRUE(log.Errors().empty());

    op.inputs = {x, u8};
    EXPECT_FALSE(h.ShapeInPlace(op));
    EXPECT_EQ(log.SingleError(), "Expand op illegal shape");
}

// A run-time target that holds no values (its producer has not run, or it
// lives on another device) is no scalar target: taking it for one would give
// the input's own shape as the answer.
TEST(ExpandOp, RuntimeTargetWithoutValues) {
    OpHarness h;
    const int x = h.AddRW({3, 1}), y = h.AddRW({});
    const int target = h.AddRW({3}, StorageDataKindInt64), scalar = h.AddRW({}, StorageDataKindInt64);
    const int shortTarget = h.AddRW({3}, StorageDataKindInt64);
    ASSERT_TRUE(h.Init());
    ASSERT_TRUE(h.SetValues<int64_t>(scalar, {7}));
    // Three sizes over the memory of one: never read past its end.
    CPUTensor shortMemory = ::kova::test::MakeTensorOf<int64_t>({1}, StorageDataKindInt64, {2});
    shortMemory.Shape() = TensorShape{3};
    ASSERT_TRUE(shortMemory.UpdateStrides());
    ASSERT_TRUE(h.ws.ShareInputTensor(shortTarget, shortMemory));

    DnnOperator op = MakeOp(OperatorKindExpand, {x, target}, {y});
    op.shapeCalcMode = 1;
    for (int missing : {target, shortTarget}) {
        LogCapture log;
        op.inputs = {x, missing};
        EXPECT_FALSE(h.ShapeInPlace(op)) << missing;
        EXPECT_EQ(log.SingleError(), "Expand op illegal shape") << missing;
    }
    // A scalar that holds its value is the empty target.
    op.inputs = {x, scalar};
    ASSERT_TRUE(h.ShapeInPlace(op));
    EXPECT_EQ(h.Out(y), (Shape{3, 1}));
}

TEST(ExpandOp, CountsTextsAndLayouts) {
    OpHarness h;
    const int x = h.AddRW({3, 1}), y = h.AddRW({});
    DnnOperator op = MakeOp(OperatorKindExpand, {x, x, x}, {y});
    int kind = 0;
    LogCapture log;
    EXPECT_FALSE(h.DataKind(op, kind));
    EXPECT_EQ(log.SingleError(), "Expand op #inputs != 1 or 2");
    op.inputs = {x};
    EXPECT_EQ(OpHarness::Format(op), std::make_pair(std::string("Expand"), std::string()));
    // Only a change of data kind, and still no.
    const DnnPhyscLayout nchw(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
    EXPECT_FALSE(h.Convert(op, nchw, DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat16)));
}

// The shape member reads the target weight on every call: an operator whose
// weights may have been released after compilation is a broken invariant.
TEST(ExpandOpDeathTest, ReleasableTargetWeight) {
    OpHarness h;
    const int x = h.AddRW({3, 1}), y = h.AddRW({});
    const int w = AddTarget<int64_t>(h, {2}, StorageDataKindInt64, {2, 1});
    DnnOperator op = MakeOp(OperatorKindExpand, {x}, {y}, {w});
    op.mCanReleaseWeightsData = true;
    KV_EXPECT_CHECK_FAILURE(h.Shape(op), "!op.mCanReleaseWeightsData");
}

} // namespace expand_op_test
} // namespace test
} // namespace dnn
} // namespace kova
