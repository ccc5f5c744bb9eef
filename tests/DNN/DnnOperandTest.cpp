// Tensor parameters, quantisation records and the two operand kinds.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "DNN/KvDnnOperand.h"
#include "DnnTestLog.h"

namespace kova {
namespace dnn {
namespace dnn_operand_test {

using test::LogCapture;
using Shape = DnnSizeLimitedArray<int, 8>;

// Allocates a block of exactly the byte size of values and copies them in; a failed Create is
// recorded as a test failure but does not stop the test.
template<typename T>
CPUStorage MakeStorage(const std::vector<T>& values) {
    CPUStorage s;
    EXPECT_TRUE(s.Create(values.size() * sizeof(T), 64));
    std::memcpy(s.Data(), values.data(), values.size() * sizeof(T));
    return s;
}

// Copies the first count elements out of the block, so the caller must know the block holds at
// least count * sizeof(T) bytes.
template<typename T>
std::vector<T> Read(const CPUStorage& s, size_t count) {
    std::vector<T> v(count);
    std::memcpy(v.data(), s.Data(), count * sizeof(T));
    return v;
}

// Per-tensor parameters: one scale and zero point, bit depth 8.
void SetQuant(DnnTensorParams& t, std::vector<float> scales, std::vector<int8_t> zeroPoints, int axis = 0) {
    // The record's count is taken from the number of scales, so scales and zeroPoints must have
    // the same length to pass validation; each zero point occupies one byte.
    t.isQuantized = 1;
    t.quantParams.range = DnnQuantRange{8, 1};
    t.quantParams.axis = axis;
    t.quantParams.numScaleAndZeroPoints = static_cast<int>(scales.size());
    t.quantParams.scales = MakeStorage(scales);
    t.quantParams.zeroPoints = MakeStorage(zeroPoints);
}

// Builds a float32 read-only operand without checking the values against the shape, which lets a
// test give it a block that is too short.
DnnReadOnlyOperand Fp32Operand(const Shape& shape, const std::vector<float>& values) {
    DnnReadOnlyOperand op;
    op.tensorParams.dataKind = StorageDataKindFloat32;
    op.tensorParams.logicShape = shape;
    op.data = MakeStorage(values);
    return op;
}

TEST(DnnTensorParams, ValidatorAndQueries) {
    DnnTensorParams t;
    EXPECT_TRUE(DnnParamsValidator<DnnTensorParams>::Validate(t));
    {
        LogCapture log;
        // Kind 13 is outside the valid kinds, while kind 11 below is accepted, so the second error
        // comes only from the dimension count.
        t.dataKind = 13;
        EXPECT_FALSE(DnnParamsValidator<DnnTensorParams>::Validate(t));
        EXPECT_EQ(log.SingleError(), "Illegal parameter: dataKind MUST in [0, StorageDataKindCount)");
    }
    {
        LogCapture log;
        t.dataKind = 11;
        // Setting mSize directly to 9 exceeds the array's capacity of 8, which is the tensor
        // dimension limit under test.
        t.logicShape.mSize = 9;
        EXPECT_FALSE(DnnParamsValidator<DnnTensorParams>::Validate(t));
        EXPECT_EQ(log.SingleError(), "Illegal parameter: Tensor dimension MUST in [0, MaxTensorDim]");
    }
    // A default shape counts as non-empty, like a scalar; any dimension that is zero or negative
    // makes the tensor empty.
    DnnTensorParams e;
    EXPECT_FALSE(e.IsEmpty());
    e.logicShape = Shape{1, 1};
    EXPECT_FALSE(e.IsEmpty());
    e.logicShape = Shape{3, 0};
    EXPECT_TRUE(e.IsEmpty());
    e.logicShape = Shape{2, -1};
    EXPECT_TRUE(e.IsEmpty());
    e.dataKind = 10;
    // Kind 10 has two-byte elements; an unknown kind reports size 0 rather than failing.
    EXPECT_EQ(e.ElementSize(), 2u);
    e.dataKind = 13;
    EXPECT_EQ(e.ElementSize(), 0u);
}

TEST(DnnTensorParams, QuantizePerAxisSizes) {
    DnnTensorParams t;
    t.logicShape = Shape{2, 3, 4, 5};
    // Rank 4, axis -3 maps to 4 - 3 = 1: outer is the dimension before it (2), axisSize is 3, and
    // inner is 4 * 5 = 20.
    t.quantParams.axis = -3;
    int outer = 0, axisSize = 0, inner = 0;
    ASSERT_TRUE(t.GetQuantizePerAxisSizes(outer, axisSize, inner));
    EXPECT_EQ(outer, 2);
    EXPECT_EQ(axisSize, 3);
    EXPECT_EQ(inner, 20);
    t.quantParams.axis = 5; // wraps to axis 1
    ASSERT_TRUE(t.GetQuantizePerAxisSizes(outer, axisSize, inner));
    EXPECT_EQ(axisSize, 3);
    {
        // An axis below -rank passes the record's validation but has no
        // position in this shape: refused, never used as an index.
        LogCapture log;
        t.quantParams.axis = -5;
        EXPECT_FALSE(t.GetQuantizePerAxisSizes(outer, axisSize, inner));
        EXPECT_EQ(log.Errors().size(), 1u);
    }
    // One capture collects both refusals below, in call order: the scalar shape has no axis, and
    // the shape with a zero dimension is empty.
    LogCapture log;
    DnnTensorParams scalar;
    EXPECT_FALSE(scalar.GetQuantizePerAxisSizes(outer, axisSize, inner));
    DnnTensorParams empty;
    empty.logicShape = Shape{2, 0};
    EXPECT_FALSE(empty.GetQuantizePerAxisSizes(outer, axisSize, inner));
    ASSERT_EQ(log.Errors().size(), 2u);
    EXPECT_EQ(log.Errors()[0], "Quantization illegal input dim");
    EXPECT_EQ(log.Errors()[1], "Quantization empty input");
}

TEST(DnnQuantParams, ValidateAndCompare) {
    DnnQuantParams q;
    EXPECT_TRUE(q.Validate());
    // Each row describes a record that must fail with exactly one logged message. Axis 8 and axis
    // -9 fall outside [-8, 8). Three float scales need 12 bytes, so 8 bytes fails. Three int8 zero
    // points need 3 bytes, so 2 bytes fails.
    const struct {
        int axis;
        int count;
        size_t scaleBytes;
        size_t zeroBytes;
        const char* message;
    } rows[] = {
        {8, 0, 0, 0, "Illegal parameter: Quantize axis MUST in [-MaxTensorDim, MaxTensorDim)"},
        {-9, 0, 0, 0, "Illegal parameter: Quantize axis MUST in [-MaxTensorDim, MaxTensorDim)"},
        {0, 3, 8, 3, "Illegal parameter: Quantize scales bad size"},
        {0, 3, 12, 2, "Illegal parameter: Quantize zeroPoints bad size"},
    };
    for (const auto& row : rows) {
        DnnQuantParams r;
        r.range = {8, 1};
        r.axis = row.axis;
        r.numScaleAndZeroPoints = row.count;
        if (row.scaleBytes) r.scales.Create(row.scaleBytes, 64);
        if (row.zeroBytes) r.zeroPoints.Create(row.zeroBytes, 64);
        LogCapture log;
        EXPECT_FALSE(DnnParamsValidator<DnnQuantParams>::Validate(r));
        EXPECT_EQ(log.SingleError(), row.message);
    }
    // A negative count is refused without logging anything.
    DnnQuantParams negative;
    negative.numScaleAndZeroPoints = -1;
    LogCapture log;
    EXPECT_FALSE(negative.Validate());
    EXPECT_TRUE(log.Errors().empty());

    // The comparison uses float equality, so NaN never matches itself and -0.0 matches 0.0.
    DnnTensorParams a, b;
    SetQuant(a, {std::nanf("")}, {0});
    SetQuant(b, {std::nanf("")}, {0});
    EXPECT_FALSE(a.quantParams.AssertSameScalesAndZeroPointsAs(b.quantParams));
    SetQuant(a, {-0.0f, 2.0f}, {1, 0});
    SetQuant(b, {0.0f, 2.0f}, {1, 0});
    EXPECT_TRUE(a.quantParams.AssertSameScalesAndZeroPointsAs(b.quantParams));
    // A single non-zero zero point (1) is enough to fail the all-zero check.
    EXPECT_FALSE(a.quantParams.AssertAllZeroPointsAreZeros());
    SetQuant(a, {1.0f, 2.0f}, {0, 0});
    EXPECT_TRUE(a.quantParams.AssertAllZeroPointsAreZeros());
}

TEST(DnnQuantParams, ComputeScalesAndZeroPointsChecksSizesIn64Bit) {
    DnnTensorParams t;
    SetQuant(t, {0.0f}, {0});
    const CPUStorage data = MakeStorage(std::vector<float>{-1.0f, 1.0f, 0.5f, 0.25f});
    // The data spans -1 to 1, so the single scale is the range 2 divided over 255 steps.
    ASSERT_TRUE(t.quantParams.ComputeScalesAndZeroPoints(data, StorageDataKindFloat32, 1, 1, 4));
    EXPECT_EQ(t.quantParams.ScalesData()[0], 2.0f / 255.0f);
    EXPECT_EQ(t.quantParams.ZeroPointsData()[0], -1);
    // 65536 * 65536 elements of 4 bytes: the 32-bit product wraps to 0 and
    // would pass a 32-bit size check, then read far past the 16-byte block.
    EXPECT_FALSE(t.quantParams.ComputeScalesAndZeroPoints(data, StorageDataKindFloat32, 65536, 1, 65536));
    EXPECT_FALSE(t.quantParams.ComputeScalesAndZeroPoints(data, StorageDataKindFloat32, 1, 1, 5));
    // The same float bytes declared as int32 are refused.
    EXPECT_FALSE(t.quantParams.ComputeScalesAndZeroPoints(data, StorageDataKindInt32, 1, 1, 4));
    EXPECT_FALSE(t.quantParams.ComputeScalesAndZeroPoints(data, StorageDataKindFloat32, 1, 2, 2)); // n != channels
}

TEST(DnnReadOnlyOperand, QuantizeFakeQuantizeDequantize) {
    // An operand that is already int8 reports success, while uint8 is refused.
    DnnReadOnlyOperand s8;
    s8.tensorParams.dataKind = StorageDataKindInt8;
    EXPECT_TRUE(s8.QuantizeMe());
    DnnReadOnlyOperand u8;
    u8.tensorParams.dataKind = StorageDataKindUInt8;
    EXPECT_FALSE(u8.QuantizeMe());

    DnnReadOnlyOperand op = Fp32Operand(Shape{3}, {1.0f, -64.3f, 100.0f});
    SetQuant(op.tensorParams, {0.5f}, {0});
    // The copy gets its own fresh block so that quantizing op cannot change fake's input.
    DnnReadOnlyOperand fake = op;
    fake.data = MakeStorage(std::vector<float>{1.0f, -64.3f, 100.0f}); // its own values
    ASSERT_TRUE(op.QuantizeMe());
    EXPECT_EQ(op.tensorParams.dataKind, StorageDataKindInt8);
    EXPECT_EQ(op.tensorParams.isQuantized, 1);
    // With scale 0.5: 1 / 0.5 = 2; -64.3 / 0.5 = -128.6 clamps to -128; 100 / 0.5 = 200 clamps to
    // 127.
    EXPECT_EQ(Read<int8_t>(op.data, 3), (std::vector<int8_t>{2, -128, 127}));

    ASSERT_TRUE(op.DequantizeMe(StorageDataKindFloat32));
    // Dequantizing multiplies back: 2 * 0.5 = 1, -128 * 0.5 = -64, 127 * 0.5 = 63.5, so the
    // clamping loss stays.
    EXPECT_EQ(Read<float>(op.data, 3), (std::vector<float>{1.0f, -64.0f, 63.5f}));
    EXPECT_EQ(op.tensorParams.dataKind, StorageDataKindFloat32);

    // Fake quantization gives the same rounded floats but keeps the float kind and clears the
    // whole quantisation record.
    ASSERT_TRUE(fake.FakeQuantizeMe());
    EXPECT_EQ(Read<float>(fake.data, 3), (std::vector<float>{1.0f, -64.0f, 63.5f}));
    EXPECT_EQ(fake.tensorParams.isQuantized, 0);
    EXPECT_EQ(fake.tensorParams.quantParams.numScaleAndZeroPoints, 0);
    EXPECT_FALSE(fake.tensorParams.quantParams.scales.HasData());

    // Per channel: the count must equal the size of the quantisation axis.
    DnnReadOnlyOperand perChannel = Fp32Operand(Shape{2, 3}, {1, 2, 3, 4, 5, 6});
    SetQuant(perChannel.tensorParams, {1.0f, 1.0f}, {0, 0}, 1);
    // With axis 1 of size 3, two scales are refused and the kind stays float32.
    EXPECT_FALSE(perChannel.QuantizeMe());
    EXPECT_EQ(perChannel.tensorParams.dataKind, StorageDataKindFloat32);
    SetQuant(perChannel.tensorParams, {1.0f, 2.0f, 4.0f}, {0, 0, 0}, 1);
    ASSERT_TRUE(perChannel.QuantizeMe());
    // Row 0: 1/1, 2/2 and 3/4 = 0.75 all give 1. Row 1: 4/1 = 4, 5/2 = 2.5 gives 2, and 6/4 = 1.5
    // gives 2, so ties round to even.
    EXPECT_EQ(Read<int8_t>(perChannel.data, 6), (std::vector<int8_t>{1, 1, 1, 4, 2, 2}));
}

TEST(DnnReadOnlyOperand, ShortDataBlockIsRejected) {
    // Shape [4] of fp32 needs 16 bytes; the block holds 8.
    DnnReadOnlyOperand op = Fp32Operand(Shape{4}, {1.0f, 2.0f});
    SetQuant(op.tensorParams, {0.5f}, {0});
    // Every consumer checks the block length against the shape and fails without changing the
    // operand or creating the tensor.
    EXPECT_FALSE(op.HasEnoughData());
    EXPECT_FALSE(op.QuantizeMe());
    EXPECT_EQ(op.tensorParams.dataKind, StorageDataKindFloat32);
    EXPECT_FALSE(op.FakeQuantizeMe());
    CPUTensor tensor;
    EXPECT_FALSE(op.ShareTo(tensor, true));
    EXPECT_FALSE(tensor.IsCreated());
    LogCapture log;
    EXPECT_FALSE(DnnParamsValidator<DnnReadOnlyOperand>::Validate(op));
    EXPECT_EQ(log.SingleError(), "Illegal parameter: Read-only operand data too small");
    // Without values there is nothing to read.
    DnnReadOnlyOperand released = op;
    // The validator checks size only when the block holds data, so releasing it makes the operand
    // valid again.
    released.data.Destroy();
    EXPECT_TRUE(DnnParamsValidator<DnnReadOnlyOperand>::Validate(released));
}

TEST(DnnReadOnlyOperand, ShareToAndFrom) {
    DnnReadOnlyOperand op = Fp32Operand(Shape{2, 3, 4}, std::vector<float>(24, 1.5f));
    CPUTensor tensor;
    ASSERT_TRUE(op.ShareTo(tensor, false));
    // Contiguous strides for [2, 3, 4] are 3 * 4 = 12, 4 and 1.
    EXPECT_EQ(tensor.Strides()[0], 12);
    EXPECT_EQ(tensor.Strides()[1], 4);
    EXPECT_EQ(tensor.Strides()[2], 1);
    // Sharing passes the block's pointer through instead of copying the values, and ShareFrom
    // below does the same in reverse.
    EXPECT_EQ(tensor.Data(), op.data.Data());

    DnnReadOnlyOperand back;
    ASSERT_TRUE(back.ShareFrom(tensor));
    EXPECT_EQ(back.tensorParams.logicShape, (Shape{2, 3, 4}));
    EXPECT_EQ(back.data.Data(), op.data.Data());

    SetQuant(op.tensorParams, {0.5f}, {0});
    // Once quantized, the operand is shared only when the flag is true; a refusal leaves the
    // tensor uncreated.
    EXPECT_FALSE(op.ShareTo(tensor, false));
    EXPECT_FALSE(tensor.IsCreated());
    EXPECT_TRUE(op.ShareTo(tensor, true));

    DnnReadOnlyOperand huge;
    huge.tensorParams.dataKind = StorageDataKindInt8;
    // 65536 * 65536 = 2^32 elements wraps to 0 in 32 bits, yet the block holds only 4 bytes, so
    // sharing must be refused.
    huge.tensorParams.logicShape = Shape{65536, 65536};
    huge.data = MakeStorage(std::vector<int8_t>(4));
    EXPECT_FALSE(huge.ShareTo(tensor, true));
}

TEST(DnnReadWriteOperand, BlockSizeAndPhysicalShape) {
    DnnReadWriteOperand op;
    const struct {
        int kind;
        int bytes;
        bool ok;
        int b;
    } rows[] = {{StorageDataKindFloat32, 16, true, 4}, {StorageDataKindFloat16, 16, true, 8},
                {StorageDataKindInt8, 16, true, 16},   {StorageDataKindAny, 16, false, 0},
                {StorageDataKindFloat32, 6, false, 0}, {StorageDataKindFloat32, -4, false, 0},
                {StorageDataKindFloat32, 0, true, 0}};
    for (const auto& row : rows) {
        // The sentinel -7 is reset on every row to show that a failing call leaves B untouched.
        op.B = -7;
        op.tensorParams.dataKind = row.kind;
        EXPECT_EQ(op.CalculateB(row.bytes), row.ok) << row.kind << " " << row.bytes;
        EXPECT_EQ(op.B, row.ok ? row.b : -7);
    }
    op.tensorParams.logicShape = Shape{1, 10, 5, 7};
    op.physcLayout = DnnPhyscLayout(TensorLayoutKindNCHWcB, 1, 11);
    op.B = 4;
    TensorShape shape;
    ASSERT_TRUE(op.ToPhyscShape(shape));
    // With B = 4, the 10 channels fill ceil(10 / 4) = 3 blocks, and B becomes the last dimension.
    EXPECT_EQ(shape, (TensorShape{1, 3, 5, 7, 4}));
}

} // namespace dnn_operand_test
} // namespace dnn
} // namespace kova
