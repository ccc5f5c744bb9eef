// Const, ConstOfShape, Range, CumSum, ArgMaxMin and Reduce: counts and data
// kinds, shapes (Range lengths, reduction and arg-max shapes checked against
// NumPy), costs, texts and layout answers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "DNN/DnnOpParamsValidators.h"
#include "OpTestHarness.h"
#include "ShapeTable.h"
#include "Support/KvTestNpy.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace dnn {
namespace test {
namespace const_range_reduce_ops_test {

using ::kova::test::LoadNpy;
using ::kova::test::NpyArray;
using ::kova::test::TestDataPath;

// A dense CPU tensor holding `values`.
template<typename T>
CPUTensor Values(int dataKind, const Shape& shape, const std::vector<T>& values) {
    // Copies the Shape into the int vector MakeTensorOf takes and casts the data kind to its enum.
    return ::kova::test::MakeTensorOf(std::vector<int>(shape.begin(), shape.end()),
                                      static_cast<EStorageDataKind>(dataKind), values);
}

// A weight holding `values`.
template<typename T>
int AddROValues(OpHarness& h, int dataKind, const Shape& shape, const std::vector<T>& values) {
    // Adds the read-only operand first, then shares the tensor into it. A failed share is reported
    // through EXPECT_TRUE, but the index is still returned.
    const int idx = h.AddRO(shape, dataKind);
    EXPECT_TRUE(h.ro[idx].ShareFrom(Values(dataKind, shape, values)));
    return idx;
}

// The shape member, with the given read-write operands holding values.
bool ShapeWithValues(OpHarness& h, const DnnOperator& op, const std::vector<std::pair<int, CPUTensor>>& values) {
    // Clears and reinitialises the workspace before sharing, so values from an earlier call never
    // stay behind. The stats are reset so each call's counts stand alone.
    h.ws.Clear();
    if (!h.ws.Initialize(1, h.rw, h.ro)) return false;
    // Only the listed read-write operands get values; the others stay without data.
    for (const auto& v : values) EXPECT_TRUE(h.ws.ShareInputTensor(v.first, v.second));
    h.stats = OpStats();
    return op.CalculateShape(h.ws, h.stats, true);
}

// ---------------------------------------------------------------------------
// Const

TEST(ConstantOps, ConstCountsKindsAndShape) {
    // The record's only field is dstDataKind; 13 falls outside the range the validator accepts, as
    // the message shows.
    DnnOpConstParams record{13};
    {
        LogCapture log;
        EXPECT_FALSE(DnnParamsValidator<DnnOpConstParams>::Validate(record));
        EXPECT_EQ(log.SingleError(), "Illegal parameter: dstDataKind MUST in [0, StorageDataKindCount)");
    }
    record.dstDataKind = StorageDataKindInt32;
    EXPECT_TRUE(DnnParamsValidator<DnnOpConstParams>::Validate(record));

    OpHarness h;
    const int x = h.AddRW({2}), y = h.AddRW({}), z = h.AddRW({});
    const int w = h.AddRO({2, 3}, StorageDataKindFloat32), w2 = h.AddRO({4}), empty = h.AddRO({2, 0});
    struct Case {
        std::vector<int> inputs, outputs, weights;
        int dstDataKind;
        const char* error; // nullptr: accepted; "" refused without a message
    };
    const Case cases[] = {
        {{}, {y}, {w}, StorageDataKindInt32, nullptr},
        {{}, {y}, {w}, 13, ""},
        {{x}, {y}, {w}, StorageDataKindInt32, "Const op #inputs != 0"},
        {{}, {y, z}, {w}, StorageDataKindInt32, "Const op #outputs != 1"},
        {{}, {y}, {}, StorageDataKindInt32, "Const op #weights != 1"},
        {{}, {y}, {w, w2}, StorageDataKindInt32, "Const op #weights != 1"},
    };
    for (const Case& c : cases) {
        DnnOperator op = MakeOp(OperatorKindConst, c.inputs, c.outputs, c.weights);
        op.params.ConstParams.dstDataKind = c.dstDataKind;
        LogCapture log;
        int opKind = -1;
        // The data-kind member accepts exactly the cases with no error text.
        EXPECT_EQ(h.DataKind(op, opKind), c.error == nullptr) << c.dstDataKind;
        if (c.error) {
            // An empty error text means the refusal logs nothing.
            EXPECT_EQ(log.Errors().size(), *c.error ? 1u : 0u);
            if (*c.error) {
                EXPECT_EQ(log.SingleError(), c.error);
            }
        } else {
            // The output takes the record's kind; the operator itself has none.
            EXPECT_EQ(h.rw[y].tensorParams.dataKind, StorageDataKindInt32);
            EXPECT_EQ(opKind, StorageDataKindAny);
        }
    }

    // The output takes the weight's shape, (2, 3).
    DnnOperator op = MakeOp(OperatorKindConst, {}, {y}, {w});
    op.params.ConstParams.dstDataKind = StorageDataKindFloat32;
    ASSERT_TRUE(h.Shape(op));
    EXPECT_TRUE(h.Out(y) == Shape({2, 3}));
    EXPECT_EQ(h.stats.numBytes, 0); // a constant costs nothing per run
    EXPECT_EQ(OpHarness::Format(op), std::make_pair(std::string("Const"), std::string("(fp32)")));
    LogCapture log;
    // A weight with a zero size is refused with its own message.
    op.weights = {empty};
    EXPECT_FALSE(h.Shape(op));
    EXPECT_EQ(log.SingleError(), "Const op empty input");
    log.Clear();
    // Two weights are refused silently by the shape member; the count message comes only from the
    // data-kind member, as the case table shows.
    op.weights = {w, w2};
    EXPECT_FALSE(h.Shape(op));
    EXPECT_TRUE(log.Errors().empty());
}

// ---------------------------------------------------------------------------
// ConstOfShape

TEST(ConstantOps, ConstOfShapeValidationAndTexts) {
    // The finiteness check applies to the float kinds, including AnyFloat, and is skipped for
    // integer kinds and for a kind the validator does not know.
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        int dataKind;
        float value;
        bool ok;
    };
    const Case cases[] = {
        {StorageDataKindFloat32, inf, false},
        {StorageDataKindFloat16, std::nanf(""), false},
        {StorageDataKindAnyFloat, -inf, false},
        {StorageDataKindInt32, inf, true}, // the float value is not used for integer kinds
        {StorageDataKindFloat32, 0.5f, true},
        {40, inf, true}, // an unknown kind fails later, in the data-kind member
    };
    for (const Case& c : cases) {
        // The record's fields are the data kind, the float value and the integer value, in that
        // order.
        DnnOpConstOfShapeParams p{c.dataKind, c.value, 0};
        LogCapture log;
        EXPECT_EQ(DnnParamsValidator<DnnOpConstOfShapeParams>::Validate(p), c.ok) << c.dataKind;
        if (!c.ok) {
            EXPECT_EQ(log.SingleError(), "Illegal parameter: value MUST BE finite");
        }
    }

    DnnOperator op = MakeOp(OperatorKindConstOfShape, {}, {0});
    // Format shows the float value for a float kind and the integer value for s64, each followed
    // by the kind.
    op.params.ConstOfShapeParams = {StorageDataKindFloat32, 0.5f, 7};
    EXPECT_EQ(OpHarness::Format(op).second, "value=0.5(fp32)");
    op.params.ConstOfShapeParams.dataKind = StorageDataKindInt64;
    EXPECT_EQ(OpHarness::Format(op), std::make_pair(std::string("ConstOfShape"), std::string("value=7(s64)")));
}

// The output takes the record's data kind, whatever the shape input's kind is.
TEST(ConstantOps, ConstOfShapeCountsAndKinds) {
    OpHarness h;
    const int s = h.AddRW({2}, StorageDataKindInt64), s2 = h.AddRW({2}, StorageDataKindInt64);
    const int y = h.AddRW({}), z = h.AddRW({});
    DnnOperator op = MakeOp(OperatorKindConstOfShape, {s}, {y});
    op.params.ConstOfShapeParams.dataKind = StorageDataKindFloat16;
    int opKind = -1;
    ASSERT_TRUE(h.DataKind(op, opKind));
    EXPECT_EQ(h.rw[y].tensorParams.dataKind, StorageDataKindFloat16);
    EXPECT_EQ(opKind, StorageDataKindAny);

    LogCapture log;
    // Two inputs are refused; zero inputs pass this check, since the next case fails only on its
    // outputs.
    op.inputs = {s, s2};
    EXPECT_FALSE(h.DataKind(op, opKind));
    EXPECT_EQ(log.SingleError(), "ConstOfShape op #inputs > 1");
    log.Clear();
    op.inputs = {};
    op.outputs = {y, z};
    EXPECT_FALSE(h.DataKind(op, opKind));
    EXPECT_EQ(log.SingleError(), "ConstOfShape op #outputs != 1");
    log.Clear();
    op.outputs = {y};
    // The unknown kind the validator let through is refused here, without a message.
    op.params.ConstOfShapeParams.dataKind = 13;
    EXPECT_FALSE(h.DataKind(op, opKind));
    EXPECT_TRUE(log.Errors().empty());
}

// A shape weight must be one-dimensional and hold s32 or s64 values that fit int32 and are not
// negative. Nine values are refused. Every refusal logs the same message.
TEST(ConstantOps, ConstOfShapeFromWeight) {
    struct Case {
        const char* what;
        int dataKind;
        Shape shape;
        std::vector<int64_t> values; // stored as the data kind
        bool ok;
        Shape expected;
    };
    // 2^32 + 3: its low 32 bits are 3, a plausible but wrong size.
    const int64_t big = (INT64_C(1) << 32) + 3;
    const Case cases[] = {
        {"s64 (2, 3)", StorageDataKindInt64, {2}, {2, 3}, true, {2, 3}},
        {"s32 (4, 1, 5)", StorageDataKindInt32, {3}, {4, 1, 5}, true, {4, 1, 5}},
        {"an empty size is a shape", StorageDataKindInt64, {2}, {0, 3}, true, {0, 3}},
        {"rank 2", StorageDataKindInt64, {1, 2}, {2, 3}, false, {}},
        {"9 values", StorageDataKindInt64, {9}, {1, 1, 1, 1, 1, 1, 1, 1, 1}, false, {}},
        {"fp32 values", StorageDataKindFloat32, {2}, {0}, false, {}},
        // Refused rather than cut to the low 32 bits (which would give 3) or
        // kept as a negative size.
        {"s64 beyond int32", StorageDataKindInt64, {2}, {big, 2}, false, {}},
        {"negative size", StorageDataKindInt32, {2}, {2, -1}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpHarness h;
        const int y = h.AddRW({});
        int w = 0;
        // The weight is written in its own kind. The fp32 case stores 1 and 2 whatever the table
        // lists, since it is refused for its kind alone.
        if (c.dataKind == StorageDataKindInt64) {
            w = AddROValues(h, c.dataKind, c.shape, c.values);
        } else if (c.dataKind == StorageDataKindInt32) {
            w = AddROValues(h, c.dataKind, c.shape, std::vector<int32_t>(c.values.begin(), c.values.end()));
        } else {
            w = AddROValues(h, c.dataKind, c.shape, std::vector<float>{1.0f, 2.0f});
        }
        DnnOperator op = MakeOp(OperatorKindConstOfShape, {}, {y}, {w});
        LogCapture log;
        EXPECT_EQ(h.Shape(op), c.ok);
        if (c.ok) {
            EXPECT_EQ(ShapeText(h.Out(y)), ShapeText(c.expected));
        } else {
            EXPECT_EQ(log.SingleError(), "ConstOfShape op illegal shape");
        }
    }

    OpHarness h;
    const int y = h.AddRW({2, 2});
    // With neither input nor weight the output becomes a scalar, replacing the (2, 2) it was added
    // with.
    EXPECT_TRUE(h.Shape(MakeOp(OperatorKindConstOfShape, {}, {y})));
    EXPECT_EQ(h.Out(y).Size(), 0); // no shape operand: a scalar
    const int w = AddROValues(h, StorageDataKindInt64, {1}, std::vector<int64_t>{3});
    // The same weight given twice is refused.
    EXPECT_FALSE(h.Shape(MakeOp(OperatorKindConstOfShape, {}, {y}, {w, w})));
}

TEST(ConstantOps, ConstOfShapeFromInput) {
    OpHarness h;
    const int s = h.AddRW({3}, StorageDataKindInt32), y = h.AddRW({});
    // MakeOp leaves the default shape-calculation mode, under which an input shape operand is
    // refused.
    DnnOperator op = MakeOp(OperatorKindConstOfShape, {s}, {y});
    const CPUTensor shape = Values(StorageDataKindInt32, {3}, std::vector<int32_t>{2, 1, 4});
    {
        LogCapture log;
        EXPECT_FALSE(ShapeWithValues(h, op, {{s, shape}}));
        EXPECT_EQ(log.SingleError(), "ConstOfShape op illegal shapeCalcMode");
    }
    op.shapeCalcMode = 1;
    // With mode 1 the shape operand's values are read each time the shape member runs.
    ASSERT_TRUE(ShapeWithValues(h, op, {{s, shape}}));
    EXPECT_TRUE(h.Out(y) == Shape({2, 1, 4}));
    // New values, new shape.
    ASSERT_TRUE(ShapeWithValues(h, op, {{s, Values(StorageDataKindInt32, {3}, std::vector<int32_t>{5, 6, 7})}}));
    EXPECT_TRUE(h.Out(y) == Shape({5, 6, 7}));
    LogCapture log;
    EXPECT_FALSE(h.Shape(op)); // the input holds no values
    EXPECT_EQ(log.SingleError(), "ConstOfShape op illegal shape");
}

TEST(ConstantOps, ConstOfShapeFill) {
    // Float kinds receive 1.5; integer kinds receive 300 cut to their width.
    DnnOpConstOfShapeParams p{StorageDataKindFloat32, 1.5f, 300};
    CPUTensor half = Values(StorageDataKindFloat16, {2, 2}, std::vector<uint16_t>{0, 0, 0, 0});
    ASSERT_TRUE(p.Fill(half));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(half.DataAs<uint16_t>()[i], 0x3E00); // 1.5 in half precision

    CPUTensor s8 = Values(StorageDataKindInt8, {3}, std::vector<int8_t>{0, 0, 0});
    ASSERT_TRUE(p.Fill(s8));
    // 300 = 256 + 44.
    EXPECT_EQ(s8.DataAs<int8_t>()[2], 44); // the low byte of 300

    // 2^32 + 5: an s32 tensor keeps the low 32 bits, 5, while s64 keeps the whole value.
    p.intValue = (INT64_C(1) << 32) + 5;
    CPUTensor s32 = Values(StorageDataKindInt32, {2}, std::vector<int32_t>{0, 0});
    ASSERT_TRUE(p.Fill(s32));
    EXPECT_EQ(s32.DataAs<int32_t>()[1], 5);
    CPUTensor s64 = Values(StorageDataKindInt64, {1}, std::vector<int64_t>{0});
    ASSERT_TRUE(p.Fill(s64));
    EXPECT_EQ(s64.DataAs<int64_t>()[0], p.intValue);
    CPUTensor f32 = Values(StorageDataKindFloat32, {5}, std::vector<float>(5, 0.0f));
    ASSERT_TRUE(p.Fill(f32));
    EXPECT_EQ(f32.DataAs<float>()[4], 1.5f);

    CPUTensor u8 = Values(StorageDataKindUInt8, {2}, std::vector<uint8_t>{0, 0});
    // UInt8 is not among the kinds Fill writes.
    EXPECT_FALSE(p.Fill(u8));
    CPUTensor none;
    EXPECT_FALSE(p.Fill(none));
    // A strided view is not filled: only its own elements may be written.
    CPUTensor strided = Values(StorageDataKindFloat32, {2, 2}, std::vector<float>(4, 0.0f));
    // A first stride of 3 instead of 2 makes the view not dense, so it is refused without writing.
    strided.Strides().mData[0] = 3;
    EXPECT_FALSE(p.Fill(strided));
    // A shape larger than the memory behind it is refused, never written past.
    CPUTensor shortMemory = Values(StorageDataKindFloat32, {2}, std::vector<float>{0.0f, 0.0f});
    // The shape says four floats over memory of two; UpdateStrides makes the strides dense again,
    // so only the size check stands in the way.
    shortMemory.Shape() = TensorShape{4};
    shortMemory.UpdateStrides();
    EXPECT_FALSE(p.Fill(shortMemory));
}

// ---------------------------------------------------------------------------
// Range

class RangeOp : public ::testing::Test {
protected:
    // Start, limit and delta of one data kind; returns the shape member's answer.
    template<typename T>
    bool Run(int dataKind, T start, T limit, T delta) {
        // Both operand lists are emptied so each Run starts fresh: start, limit and delta are
        // operands 0, 1 and 2, and the output is 3.
        h.rw.clear();
        h.ro.clear();
        // Start has shape (1), limit is a scalar and delta is (1, 1), so each passing run shows
        // the shape member takes a single value from any of these shapes.
        const int a = h.AddRW({1}, dataKind), b = h.AddRW({}, dataKind), c = h.AddRW({1, 1}, dataKind);
        y = h.AddRW({}, dataKind);
        // The output is marked quantised so a test can check that the shape member drops this in
        // the workspace copy.
        h.rw[y].tensorParams.isQuantized = 1;
        h.rw[y].tensorParams.quantParams.numScaleAndZeroPoints = 1;
        const DnnOperator op = MakeOp(OperatorKindRange, {a, b, c}, {y});
        return ShapeWithValues(h, op,
                               {{a, Values(dataKind, {1}, std::vector<T>{start})},
                                {b, Values(dataKind, {}, std::vector<T>{limit})},
                                {c, Values(dataKind, {1, 1}, std::vector<T>{delta})}});
    }
    // The length of a one-dimensional output, or -1 for any other rank.
    int Length() const { return h.Out(y).Size() == 1 ? h.Out(y)[0] : -1; }

    OpHarness h;
    int y = 0;
};

TEST_F(RangeOp, IntegerLengthsAsNumPy) {
    // Rows of four s64 entries: start, limit, delta and the length NumPy gives.
    const std::vector<int64_t> rows = LoadShapeTable("range_int.npy");
    ASSERT_FALSE(rows.empty());
    ASSERT_EQ(rows.size() % 4, 0u);
    for (size_t r = 0; r < rows.size(); r += 4) {
        const int64_t start = rows[r], limit = rows[r + 1], delta = rows[r + 2], expected = rows[r + 3];
        SCOPED_TRACE(std::to_string(start) + ", " + std::to_string(limit) + ", " + std::to_string(delta));
        // An empty sequence is refused: an operand of no elements has no
        // place in the graph (ONNX gives a tensor of length 0 instead).
        EXPECT_EQ(Run<int64_t>(StorageDataKindInt64, start, limit, delta), expected > 0);
        if (expected > 0) {
            EXPECT_EQ(Length(), expected);
        }
        // The s32 run is made only when start and limit fit int32.
        if (start >= INT32_MIN && start <= INT32_MAX && limit >= INT32_MIN && limit <= INT32_MAX) {
            EXPECT_EQ(Run<int32_t>(StorageDataKindInt32, static_cast<int32_t>(start), static_cast<int32_t>(limit),
                                   static_cast<int32_t>(delta)),
                      expected > 0);
            if (expected > 0) {
                EXPECT_EQ(Length(), expected);
            }
        }
    }
}

TEST_F(RangeOp, FloatLengthsAsNumPy) {
    NpyArray values, lengths;
    // The values file holds start, limit and delta per row; the lengths file holds the NumPy
    // length for each row.
    ASSERT_TRUE(LoadNpy(TestDataPath(KOVA_TEST_DATA_DIR, "range_f32.npy"), values));
    ASSERT_TRUE(LoadNpy(TestDataPath(KOVA_TEST_DATA_DIR, "range_f32_len.npy"), lengths));
    const std::vector<float> v = values.As<float>();
    const std::vector<int64_t> n = lengths.As<int64_t>();
    ASSERT_EQ(v.size(), n.size() * 3);
    for (size_t i = 0; i < n.size(); ++i) {
        SCOPED_TRACE(std::to_string(v[3 * i]) + ", " + std::to_string(v[3 * i + 1]) + ", " +
                     std::to_string(v[3 * i + 2]));
        EXPECT_EQ(Run<float>(StorageDataKindFloat32, v[3 * i], v[3 * i + 1], v[3 * i + 2]), n[i] > 0);
        if (n[i] > 0) {
            EXPECT_EQ(Length(), n[i]);
        }
    }
}

TEST_F(RangeOp, NegativeDeltaCountsLikeArange) {
    // 10, 8, 6, 4, 2: five elements (a formula that counts one more for a
    // negative delta would give six).
    ASSERT_TRUE(Run<int32_t>(StorageDataKindInt32, 10, 0, -2));
    EXPECT_EQ(Length(), 5);
    // 0, 3, 6, 9: four elements, since 10 / 3 rounds up to 4.
    ASSERT_TRUE(Run<int32_t>(StorageDataKindInt32, 0, 10, 3));
    EXPECT_EQ(Length(), 4);
    // The output's quantisation is dropped; its data kind stays.
    EXPECT_EQ(h.rw[y].tensorParams.isQuantized, 1); // the model's copy is untouched
    EXPECT_EQ(h.ws.RWOperand(y).tensorParams.isQuantized, 0);
    EXPECT_EQ(h.ws.RWOperand(y).tensorParams.quantParams.numScaleAndZeroPoints, 0);
    EXPECT_EQ(h.ws.RWOperand(y).tensorParams.dataKind, StorageDataKindInt32);
    // 1, 1.25, 1.5, 1.75: four elements; the limit 2 is left out.
    ASSERT_TRUE(Run<float>(StorageDataKindFloat32, 1.0f, 2.0f, 0.25f));
    EXPECT_EQ(Length(), 4);
}

TEST_F(RangeOp, RefusalsAndOverflow) {
    const int64_t i64max = std::numeric_limits<int64_t>::max(), i64min = std::numeric_limits<int64_t>::min();
    LogCapture log;
    // A zero delta, a NaN limit and a u8 kind are refused without a message.
    EXPECT_FALSE(Run<int32_t>(StorageDataKindInt32, 0, 10, 0));
    EXPECT_FALSE(Run<float>(StorageDataKindFloat32, 0.0f, 10.0f, 0.0f));
    EXPECT_FALSE(Run<float>(StorageDataKindFloat32, 0.0f, std::nanf(""), 1.0f));
    EXPECT_FALSE(Run<uint8_t>(StorageDataKindUInt8, 0, 10, 1));
    EXPECT_TRUE(log.Errors().empty());
    // Lengths that do not fit a shape are refused, not wrapped to their low
    // bits: the difference overflows 64 bits, the length exceeds int32, or
    // a float length saturates.
    EXPECT_FALSE(Run<int64_t>(StorageDataKindInt64, i64min, i64max, 1));
    EXPECT_FALSE(Run<int64_t>(StorageDataKindInt64, i64max, i64min, -1));
    // 2^32 elements, beyond int32.
    EXPECT_FALSE(Run<int64_t>(StorageDataKindInt64, 0, INT64_C(1) << 32, 1));
    // INT32_MAX - INT32_MIN = 2^32 - 1 elements.
    EXPECT_FALSE(Run<int32_t>(StorageDataKindInt32, INT32_MIN, INT32_MAX, 1));
    // 1 / 1e-20 = 1e20 elements.
    EXPECT_FALSE(Run<float>(StorageDataKindFloat32, 0.0f, 1.0f, 1e-20f));
    // One error from each of the five overflow calls above.
    EXPECT_EQ(log.Errors().size(), 5u);
    for (const std::string& e : log.Errors()) EXPECT_EQ(e, "Range op too many elements");
    // The widest length that fits is accepted, and so are values beyond
    // int32 whose length is small.
    ASSERT_TRUE(Run<int64_t>(StorageDataKindInt64, -1, INT32_MAX - 1, 1));
    EXPECT_EQ(Length(), INT32_MAX);
    // From 0 the values are 0 and 2^32 + 1; the next one would pass the limit, so the length is 2.
    ASSERT_TRUE(Run<int64_t>(StorageDataKindInt64, 0, (INT64_C(1) << 32) + 10, (INT64_C(1) << 32) + 1));
    EXPECT_EQ(Length(), 2);
}

TEST(RangeOps, OperandsOfOtherKindsOrSizes) {
    OpHarness h;
    const int a = h.AddRW({1}, StorageDataKindInt32), b = h.AddRW({1}, StorageDataKindInt64);
    const int c = h.AddRW({1}, StorageDataKindInt32), two = h.AddRW({2}, StorageDataKindInt32);
    const int empty = h.AddRW({0}, StorageDataKindInt32), y = h.AddRW({});
    const CPUTensor one = Values(StorageDataKindInt32, {1}, std::vector<int32_t>{1});
    const CPUTensor ten64 = Values(StorageDataKindInt64, {1}, std::vector<int64_t>{10});
    const CPUTensor pair = Values(StorageDataKindInt32, {2}, std::vector<int32_t>{10, 20});
    LogCapture log;
    // A limit of another data kind than the start, or of two elements.
    EXPECT_FALSE(ShapeWithValues(h, MakeOp(OperatorKindRange, {a, b, c}, {y}), {{a, one}, {b, ten64}, {c, one}}));
    EXPECT_FALSE(ShapeWithValues(h, MakeOp(OperatorKindRange, {a, two, c}, {y}), {{a, one}, {two, pair}, {c, one}}));
    EXPECT_FALSE(ShapeWithValues(h, MakeOp(OperatorKindRange, {a, c}, {y}), {{a, one}, {c, one}}));
    EXPECT_TRUE(log.Errors().empty());
    EXPECT_FALSE(h.Shape(MakeOp(OperatorKindRange, {empty, a, c}, {y})));
    EXPECT_EQ(log.SingleError(), "Range op empty input");

    log.Clear();
    int opKind = -1;
    EXPECT_FALSE(h.DataKind(MakeOp(OperatorKindRange, {a, c}, {y}), opKind));
    EXPECT_EQ(log.SingleError(), "Range op #inputs != 3");
    log.Clear();
    EXPECT_FALSE(h.DataKind(MakeOp(OperatorKindRange, {a, c, c}, {y, b}), opKind));
    EXPECT_EQ(log.SingleError(), "Range op #outputs != 1");
    // With an s64 start, both the output and the operator take s64.
    ASSERT_TRUE(h.DataKind(MakeOp(OperatorKindRange, {b, c, c}, {y}), opKind));
    EXPECT_EQ(h.rw[y].tensorParams.dataKind, StorageDataKindInt64);
    EXPECT_EQ(opKind, StorageDataKindInt64);

    DnnOperator op = MakeOp(OperatorKindRange, {a, c, c}, {y});
    EXPECT_EQ(OpHarness::Format(op), std::make_pair(std::string("Range"), std::string()));
    const DnnPhyscLayout cpu(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindInt32);
    // Range refuses a layout conversion even between identical layouts.
    EXPECT_FALSE(h.Convert(op, cpu, cpu));
}

// ---------------------------------------------------------------------------
// CumSum

TEST(CumulativeOps, CumSumCountsShapeAndAxis) {
    OpHarness h;
    const int x = h.AddRW({2, 3}, StorageDataKindFloat16), axisIn = h.AddRW({1}, StorageDataKindInt32);
    const int y = h.AddRW({}), empty = h.AddRW({2, 0});
    // The input is fp16 and quantised, so the output's kind and flag can be seen to follow it.
    h.rw[x].tensorParams.isQuantized = 1;
    DnnOperator op = MakeOp(OperatorKindCumSum, {x}, {y});
    // With a dynamic axis the axis comes as a second input, so exactly two inputs are required.
    op.params.CumSumParams.useDynamicAxis = 1;
    LogCapture log;
    int opKind = -1;
    EXPECT_FALSE(h.DataKind(op, opKind));
    EXPECT_EQ(log.SingleError(), "CumSum op #inputs != 2");
    EXPECT_FALSE(h.Shape(op));
    op.inputs = {x, axisIn};
    ASSERT_TRUE(h.DataKind(op, opKind));
    EXPECT_EQ(h.rw[y].tensorParams.dataKind, StorageDataKindFloat16);
    ASSERT_TRUE(h.Shape(op));
    // The output mirrors the data: shape, kind and quantisation.
    EXPECT_TRUE(h.Out(y) == Shape({2, 3}));
    EXPECT_EQ(h.ws.RWOperand(y).tensorParams.isQuantized, 1);
    // 6 fp16 values in (12 bytes), one s32 axis (4) and 6 fp16 values out (12).
    EXPECT_EQ(h.stats.numBytes, 12 + 4 + 12);
    EXPECT_EQ(h.stats.numAdd, 0);

    log.Clear();
    // A fresh operator has no dynamic axis, so the second input is now one too many.
    op = MakeOp(OperatorKindCumSum, {x, axisIn}, {y});
    EXPECT_FALSE(h.DataKind(op, opKind));
    EXPECT_EQ(log.SingleError(), "CumSum op #inputs != 1");
    log.Clear();
    op.inputs = {x};
    op.outputs = {y, y};
    EXPECT_FALSE(h.DataKind(op, opKind));
    EXPECT_EQ(log.SingleError(), "CumSum op #outputs != 1");

    // The kernels index the data by the record's axis: one below -rank has no
    // position and is refused (axes from the rank up wrap, as everywhere in
    // this library; ONNX refuses those too).
    op.outputs = {y};
    // For rank 2, the axes -2 to 1 are direct, and 2 and 7 wrap.
    for (int axis : {-2, -1, 0, 1, 2, 7}) {
        op.params.CumSumParams.axis = axis;
        EXPECT_TRUE(h.Shape(op)) << axis;
    }
    for (int axis : {-3, -8}) {
        log.Clear();
        op.params.CumSumParams.axis = axis;
        EXPECT_FALSE(h.Shape(op)) << axis;
        EXPECT_EQ(log.SingleError(), "CumSum op illegal axis");
    }
    // A scalar has no axis to sum along.
    log.Clear();
    // A new rank-0 operand, added after the others.
    const int scalar = h.AddRW({});
    op.inputs = {scalar};
    op.params.CumSumParams.axis = 0;
    EXPECT_FALSE(h.Shape(op));
    EXPECT_EQ(log.SingleError(), "CumSum op illegal axis");
    log.Clear();
    op.inputs = {empty};
    EXPECT_FALSE(h.Shape(op));
    EXPECT_EQ(log.SingleError(), "CumSum op empty input");
    EXPECT_EQ(OpHarness::Format(op), std::make_pair(std::string("CumSum"), std::string()));
}

// ---------------------------------------------------------------------------
// ArgMaxMin

TEST(ReductionOps, ArgMaxShapesAsNumPy) {
    // Each row has 20 entries: the axis, keepDims, then 9 slots for the data shape from offset 2
    // and 9 for NumPy's output shape from offset 11.
    const std::vector<int64_t> rows = LoadShapeTable("argmax_shapes.npy");
    ASSERT_FALSE(rows.empty());
    const size_t width = 2 + 9 + 9;
    ASSERT_EQ(rows.size() % width, 0u);
    for (size_t r = 0; r < rows.size(); r += width) {
        OpHarness h;
        const Shape data = RowShape(rows, r + 2);
        const int x = h.AddRW(data), y = h.AddRW({});
        DnnOperator op = MakeOp(OperatorKindArgMaxMin, {x}, {y});
        op.params.ArgMaxMinParams.isArgMax = 1;
        op.params.ArgMaxMinParams.axis = static_cast<int>(rows[r]);
        op.params.ArgMaxMinParams.keepDims = static_cast<uint8_t>(rows[r + 1]);
        ASSERT_TRUE(h.Shape(op)) << ShapeText(data) << " axis " << rows[r];
        EXPECT_EQ(ShapeText(h.Out(y)), ShapeText(RowShape(rows, r + 11))) << ShapeText(data) << " axis " << rows[r];
        // Whatever the data kind, the indices come out as s64.
        EXPECT_EQ(h.ws.RWOperand(y).tensorParams.dataKind, StorageDataKindInt64);
    }
}

TEST(ReductionOps, ArgMaxMinKindsCostsTexts) {
    OpHarness h;
    const int x = h.AddRW({3, 5}, StorageDataKindFloat16), y = h.AddRW({}), z = h.AddRW({});
    const int scalar = h.AddRW({}, StorageDataKindFloat32), empty = h.AddRW({3, 0});
    h.rw[scalar].tensorParams.isQuantized = 1;
    DnnOperator op = MakeOp(OperatorKindArgMaxMin, {x}, {y});
    // The first field picks ArgMax (1) or ArgMin (0), the second is keepDims and the last is the
    // axis, as Format shows.
    op.params.ArgMaxMinParams = {1, 1, 0, -1};
    int opKind = -1;
    ASSERT_TRUE(h.DataKind(op, opKind));
    EXPECT_EQ(h.rw[y].tensorParams.dataKind, StorageDataKindInt64);
    EXPECT_EQ(opKind, StorageDataKindAny);
    ASSERT_TRUE(h.Shape(op));
    // Axis -1 of (3, 5) kept as size 1.
    EXPECT_TRUE(h.Out(y) == Shape({3, 1}));
    // One comparison for each of the 15 input elements. No bytes are counted.
    EXPECT_EQ(h.stats.numComp, 15);
    EXPECT_EQ(h.stats.numBytes, 0);
    EXPECT_EQ(OpHarness::Format(op), std::make_pair(std::string("ArgMax"), std::string("keepDims=1, axes=-1")));
    op.params.ArgMaxMinParams = {0, 0, 1, -1};
    ASSERT_TRUE(h.Shape(op));
    EXPECT_TRUE(h.Out(y) == Shape({3}));
    EXPECT_EQ(h.ws.RWOperand(y).tensorParams.dataKind, StorageDataKindInt64);
    EXPECT_EQ(OpHarness::Format(op), std::make_pair(std::string("ArgMin"), std::string("keepDims=0, axes=-1")));

    // A scalar passes through (as s64).
    op.inputs = {scalar};
    ASSERT_TRUE(h.Shape(op));
    EXPECT_EQ(h.Out(y).Size(), 0);
    EXPECT_EQ(h.ws.RWOperand(y).tensorParams.dataKind, StorageDataKindInt64);
    // The quantisation flag of the scalar input is kept though the kind is now s64.
    EXPECT_EQ(h.ws.RWOperand(y).tensorParams.isQuantized, 1);

    // An axis from the rank up wraps, as the kernels take it (ONNX refuses
    // it); one below -rank has no position and is refused.
    op.inputs = {x};
    // Axis 2 of rank 2 wraps to 0, so (3, 5) becomes (5).
    op.params.ArgMaxMinParams.axis = 2;
    ASSERT_TRUE(h.Shape(op));
    EXPECT_TRUE(h.Out(y) == Shape({5}));
    LogCapture log;
    for (int axis : {-3, -8}) {
        log.Clear();
        op.params.ArgMaxMinParams.axis = axis;
        EXPECT_FALSE(h.Shape(op)) << axis;
        EXPECT_EQ(log.SingleError(), "ArgMaxMin op illegal axis");
    }
    log.Clear();
    op.params.ArgMaxMinParams.axis = 0;
    op.inputs = {empty};
    EXPECT_FALSE(h.Shape(op));
    EXPECT_EQ(log.SingleError(), "ArgMaxMin op empty input");
    log.Clear();
    EXPECT_FALSE(h.DataKind(MakeOp(OperatorKindArgMaxMin, {x, x}, {y}), opKind));
    EXPECT_EQ(log.SingleError(), "ArgMaxMin op #inputs != 1");
    log.Clear();
    EXPECT_FALSE(h.DataKind(MakeOp(OperatorKindArgMaxMin, {x}, {y, z}), opKind));
    EXPECT_EQ(log.SingleError(), "ArgMaxMin op #outputs != 1");

    // The validator bounds the axis by a fixed range: 8 is refused and -8 accepted. The shape
    // member still refuses -8 for rank 2, since it checks against the data's rank.
    DnnOpArgMaxMinParams record{1, 0, 0, 8};
    log.Clear();
    EXPECT_FALSE(DnnParamsValidator<DnnOpArgMaxMinParams>::Validate(record));
    EXPECT_EQ(log.SingleError(), "Illegal parameter: axis MUST in [-MaxTensorDim, MaxTensorDim)");
    record.axis = -8;
    EXPECT_TRUE(DnnParamsValidator<DnnOpArgMaxMinParams>::Validate(record));
}

// ---------------------------------------------------------------------------
// Reduce

DnnOperator ReduceOp(int x, int y, int kind, int keepDims, const Shape& axes, int noop = 0) {
    // keepDims and noopWithEmptyAxis are stored as int16, so larger values would be cut.
    DnnOperator op = MakeOp(OperatorKindReduce, {x}, {y});
    op.params.ReduceParams.reduceKind = kind;
    op.params.ReduceParams.keepDims = static_cast<int16_t>(keepDims);
    op.params.ReduceParams.noopWithEmptyAxis = static_cast<int16_t>(noop);
    op.params.ReduceParams.axes = axes;
    return op;
}

TEST(ReductionOps, ReduceShapesAsNumPy) {
    const std::vector<int64_t> rows = LoadShapeTable("reduce_shapes.npy");
    ASSERT_FALSE(rows.empty());
    // Each row has keepDims, then 9 slots for the axes, 9 for the data shape and 9 for NumPy's
    // output shape.
    const size_t width = 1 + 9 + 9 + 9;
    ASSERT_EQ(rows.size() % width, 0u);
    for (size_t r = 0; r < rows.size(); r += width) {
        OpHarness h;
        const Shape axes = RowShape(rows, r + 1), data = RowShape(rows, r + 10);
        const int x = h.AddRW(data), y = h.AddRW({});
        // Every row must give the same shape for three kinds, with the empty-axis no-op set.
        for (int kind : {ReduceKindSum, ReduceKindMax, ReduceKindLogSumExp}) {
            const DnnOperator op = ReduceOp(x, y, kind, static_cast<int>(rows[r]), axes, 1);
            ASSERT_TRUE(h.Shape(op)) << ShapeText(data) << " axes " << ShapeText(axes);
            EXPECT_EQ(ShapeText(h.Out(y)), ShapeText(RowShape(rows, r + 19)))
                << ShapeText(data) << " axes " << ShapeText(axes);
        }
    }
}

TEST(ReductionOps, ReduceAxesAndEmptyAxisList) {
    struct Case {
        const char* what;
        Shape input;
        int kind, keepDims, noop;
        Shape axes;
        bool ok;
        Shape expected;
    };
    const Case cases[] = {
        {"sum (1, -1) kept", {2, 3, 4}, ReduceKindSum, 1, 0, {1, -1}, true, {2, 1, 1}},
        {"sum (1, -1) removed", {2, 3, 4}, ReduceKindSum, 0, 0, {1, -1}, true, {2}},
        {"repeated axes merge", {2, 3, 4}, ReduceKindMin, 0, 0, {2, -1, 2}, true, {2, 3}},
        {"every axis removed", {2, 3, 4}, ReduceKindSum, 0, 1, {0, 1, 2}, true, {}},
        {"axis 3 of rank 3", {2, 3, 4}, ReduceKindSum, 1, 0, {3}, false, {}},
        {"axis -4 of rank 3", {2, 3, 4}, ReduceKindSum, 1, 0, {-4}, false, {}},
        {"an axis of a scalar", {}, ReduceKindSum, 1, 0, {0}, false, {}},
        // No axes reduce everything to a scalar whatever keepDims says;
        // ONNX keeps the rank with sizes 1 when keepdims is set. The element
        // count and values agree; only the rank differs.
        {"mean, no axes, kept", {2, 3, 4}, ReduceKindMean, 1, 0, {}, true, {}},
        {"mean, no axes", {2, 3, 4}, ReduceKindMean, 0, 0, {}, true, {}},
        {"sum, no axes, no-op", {2, 3, 4}, ReduceKindSum, 0, 1, {}, true, {2, 3, 4}},
        // Only Sum passes its input through (ONNX lets every reduction do so).
        {"max, no axes, no-op", {2, 3, 4}, ReduceKindMax, 0, 1, {}, true, {}},
        {"sum of a scalar", {}, ReduceKindSum, 1, 0, {}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpHarness h;
        // fp16 input: each accepted case checks that the output keeps this kind.
        const int x = h.AddRW(c.input, StorageDataKindFloat16), y = h.AddRW({});
        LogCapture log;
        EXPECT_EQ(h.Shape(ReduceOp(x, y, c.kind, c.keepDims, c.axes, c.noop)), c.ok);
        if (c.ok) {
            EXPECT_EQ(ShapeText(h.Out(y)), ShapeText(c.expected));
            EXPECT_EQ(h.ws.RWOperand(y).tensorParams.dataKind, StorageDataKindFloat16);
        } else {
            EXPECT_EQ(log.SingleError(), "Reduce op illegal axis");
        }
    }
}

TEST(ReductionOps, ReduceCostsKindsAndTexts) {
    OpHarness h;
    const int x = h.AddRW({2, 3, 4}), y = h.AddRW({}), empty = h.AddRW({2, 0});
    // Axes 1 and -1 of (2, 3, 4), kept: output (2, 1, 1).
    ASSERT_TRUE(h.Shape(ReduceOp(x, y, ReduceKindSum, 1, {1, -1})));
    // One addition for each of the 24 input elements.
    EXPECT_EQ(h.stats.numAdd, 24);
    // 24 fp32 values in plus 2 out.
    EXPECT_EQ(h.stats.numBytes, 24 * 4 + 2 * 4);
    struct Cost {
        int kind;
        int64_t macc, comp, add, mul, trans;
    };
    // The counts each kind adds over the 24 elements when reducing axis 0. Division is checked to
    // stay zero for all of them.
    const Cost costs[] = {
        {ReduceKindL1, 0, 24, 24, 0, 0},  {ReduceKindL2, 24, 0, 0, 0, 0},        {ReduceKindLogSumExp, 0, 0, 24, 0, 24},
        {ReduceKindProd, 0, 0, 0, 24, 0}, {ReduceKindSumSquare, 24, 0, 0, 0, 0}, {ReduceKindMax, 0, 24, 0, 0, 0},
    };
    for (const Cost& c : costs) {
        ASSERT_TRUE(h.Shape(ReduceOp(x, y, c.kind, 0, {0})));
        EXPECT_EQ(h.stats.numMacc, c.macc) << c.kind;
        EXPECT_EQ(h.stats.numComp, c.comp) << c.kind;
        EXPECT_EQ(h.stats.numAdd, c.add) << c.kind;
        EXPECT_EQ(h.stats.numMul, c.mul) << c.kind;
        EXPECT_EQ(h.stats.numTrans, c.trans) << c.kind;
        EXPECT_EQ(h.stats.numDiv, 0) << c.kind;
    }

    // 9 is the last kind with a name; 10 and -1 both map to Invalid.
    EXPECT_STREQ(GetReduceName(9), "SumSquare");
    EXPECT_STREQ(GetReduceName(10), "Invalid");
    EXPECT_STREQ(GetReduceName(-1), "Invalid");
    // Kind 12 is refused by the validator, named ReduceInvalid by Format, and refused silently by
    // the shape member.
    DnnOperator bad = ReduceOp(x, y, 12, 0, {});
    LogCapture log;
    EXPECT_FALSE(DnnParamsValidator<DnnOpReduceParams>::Validate(bad.params.ReduceParams));
    EXPECT_EQ(log.SingleError(), "Illegal parameter: reduceKind MUST in [0, ReduceKindCount)");
    EXPECT_EQ(OpHarness::Format(bad).first, "ReduceInvalid");
    log.Clear();
    EXPECT_FALSE(h.Shape(bad));
    EXPECT_TRUE(log.Errors().empty());

    // An empty axis list prints as (all); keepDims prints as stored, even -3.
    EXPECT_EQ(OpHarness::Format(ReduceOp(x, y, ReduceKindMean, 1, {})),
              std::make_pair(std::string("ReduceMean"), std::string("keepDims=1, axes=(all)")));
    EXPECT_EQ(OpHarness::Format(ReduceOp(x, y, ReduceKindSum, 0, {1, 2})).second, "keepDims=0, axes=(1,2)");
    EXPECT_EQ(OpHarness::Format(ReduceOp(x, y, ReduceKindSum, -3, {-1})).second, "keepDims=-3, axes=(-1)");

    log.Clear();
    EXPECT_FALSE(h.Shape(ReduceOp(empty, y, ReduceKindSum, 0, {})));
    EXPECT_EQ(log.SingleError(), "Reduce op empty input");
    int opKind = -1;
    log.Clear();
    EXPECT_FALSE(h.DataKind(MakeOp(OperatorKindReduce, {}, {y}), opKind));
    EXPECT_EQ(log.SingleError(), "Reduce op #inputs != 1");
    log.Clear();
    EXPECT_FALSE(h.DataKind(MakeOp(OperatorKindReduce, {x}, {}), opKind));
    EXPECT_EQ(log.SingleError(), "Reduce op #outputs != 1");
}

TEST(ReductionOps, LayoutChangesAreRefused) {
    OpHarness h;
    const int x = h.AddRW({1, 3, 4, 4}), y = h.AddRW({});
    const DnnPhyscLayout nchw(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
    const DnnPhyscLayout nhwc(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat32);
    // A reduction, ArgMaxMin, CumSum, Const and ConstOfShape, each refused for a layout change and
    // for no change at all.
    DnnOperator ops[] = {ReduceOp(x, y, ReduceKindSum, 1, {1}), MakeOp(OperatorKindArgMaxMin, {x}, {y}),
                         MakeOp(OperatorKindCumSum, {x}, {y}), MakeOp(OperatorKindConst, {}, {y}, {0}),
                         MakeOp(OperatorKindConstOfShape, {}, {y})};
    for (DnnOperator& op : ops) {
        EXPECT_FALSE(h.Convert(op, nchw, nhwc)) << op.kind;
        EXPECT_FALSE(h.Convert(op, nchw, nchw)) << op.kind;
    }
    // The refused conversion leaves the reduction's axis as it was.
    EXPECT_EQ(ops[0].params.ReduceParams.axes[0], 1);
}

} // namespace const_range_reduce_ops_test
} // namespace test
} // namespace dnn
} // namespace kova
