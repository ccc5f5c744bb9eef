// Broadcast binary operator (layout family 0) against NumPy, the ONNX
// BitShift node tests, and the library's own integer and fp16 rules.

#include "DNN/Reference/URefCnnBinary_a.h"
#include "EltwiseTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace kova {
namespace uref {
namespace binary_test {

using test::ExpectMatches;
using test::Load;
using test::MakeTensor;

bool RunBinary(int kind, CPUTensor& out, const CPUTensor& lhs, const CPUTensor& rhs) {
    RefCnnBinary<0> op;
    RefCnnBinary<0>::Params params;
    params.binaryKind = kind;
    EXPECT_TRUE(op.Create(params));
    return op.Execute(out, lhs, rhs);
}

// Every kind and data kind over the broadcast shapes of the script:
// (2,3)+(3), (2,1)+(1,3), (1)+(4,5), ()+(4,5), (4,5)+(1), equal shapes,
// (2,1,33)+(4,33), (3,1,4)+(2,1), (1)+(). The references are NumPy ufuncs,
// except where the library's rule differs and the script spells it out:
// integer division truncates toward zero and x / 0 = 0 (NumPy floors and
// warns); integer Mean is the exact midpoint truncated toward zero; integer
// Pow is exact for exponents >= 0 and saturates; a float Div by a single right element multiplies by
// the reciprocal rounded once. fp16 results are exact because both NumPy's
// float16 and the library round after every operation. Pow goes through the
// C library's powf, within one unit in the last place of the correctly
// rounded value.
TEST(RefBinary, MatchesNumPyForEveryKindAndDataKind) {
    const auto cases = test::ReadManifest("binary");
    ASSERT_FALSE(cases.empty()) << "reference data missing";
    for (const auto& c : cases) {
        const std::string& name = c[0];
        const int kind = std::stoi(c[1]);
        const test::NpyArray want = Load(name, "out");
        CPUTensor lhs = test::FromNpy(Load(name, "lhs"));
        CPUTensor rhs = test::FromNpy(Load(name, "rhs"));
        CPUTensor out = MakeTensor(test::ShapeOf(want), test::KindOfDtype(want.dtype));
        ASSERT_TRUE(RunBinary(kind, out, lhs, rhs)) << name;
        ExpectMatches(out, want, kind == dnn::BinaryKindPow ? 1 : 0, name);
    }
}

// ONNX BitShift node tests (Debian's libonnx-testdata); u16 is not a data
// kind of the operator.
TEST(RefBinary, MatchesOnnxBitShift) {
    int ran = 0;
    for (const auto& c : test::ReadManifest("onnx")) {
        if (c[1] != "BitShift" || c[0].find("uint16") != std::string::npos) continue;
        const int kind =
            c[0].find("left") != std::string::npos ? dnn::BinaryKindBitShiftLeft : dnn::BinaryKindBitShiftRight;
        const test::NpyArray want = Load(c[0], "output_0");
        CPUTensor x = test::FromNpy(Load(c[0], "input_0"));
        CPUTensor y = test::FromNpy(Load(c[0], "input_1"));
        CPUTensor out = MakeTensor(test::ShapeOf(want), test::KindOfDtype(want.dtype));
        ASSERT_TRUE(RunBinary(kind, out, x, y)) << c[0];
        ExpectMatches(out, want, 0, c[0]);
        ++ran;
    }
    if (ran == 0) GTEST_SKIP() << "libonnx-testdata not installed";
}

template<typename T>
struct ScalarCase {
    int kind;
    T x, y, want;
};

template<typename T>
void RunScalarCases(EStorageDataKind dataKind, const std::vector<ScalarCase<T>>& cases) {
    for (const auto& c : cases) {
        CPUTensor lhs = MakeTensor<T>(TensorShape{2}, dataKind, {c.x, c.x});
        CPUTensor rhs = MakeTensor<T>(TensorShape{2}, dataKind, {c.y, c.y});
        CPUTensor out = MakeTensor(TensorShape{2}, dataKind);
        ASSERT_TRUE(RunBinary(c.kind, out, lhs, rhs)) << c.kind << ": " << c.x << ", " << c.y;
        EXPECT_EQ(test::Elements<T>(out)[0], c.want) << dnn::GetBinaryName(c.kind) << "(" << c.x << ", " << c.y << ")";
    }
}

// Integer arithmetic wraps and never traps: division truncates, a zero
// divisor gives 0 and MIN / -1 gives MIN (NumPy floors, and warns on both).
TEST(RefBinary, IntegerRulesDifferFromNumPyOnPurpose) {
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    RunScalarCases<int32_t>(StorageDataKindInt32, {{dnn::BinaryKindDiv, 7, -2, -3},
                                                   {dnn::BinaryKindDiv, -7, 2, -3},
                                                   {dnn::BinaryKindDiv, 5, 0, 0},
                                                   {dnn::BinaryKindDiv, kMin, -1, kMin},
                                                   {dnn::BinaryKindMean, 3, 4, 3},
                                                   {dnn::BinaryKindMean, -3, -4, -3},
                                                   {dnn::BinaryKindMean, kMax, 1, 1073741824},
                                                   {dnn::BinaryKindMean, kMin, -1, -1073741824},
                                                   {dnn::BinaryKindMean, kMax, kMax, kMax},
                                                   {dnn::BinaryKindPow, 2, 10, 1024},
                                                   {dnn::BinaryKindPow, 2, -1, 0},
                                                   {dnn::BinaryKindPow, -2, 3, -8},
                                                   {dnn::BinaryKindPow, 0, -1, kMax},
                                                   {dnn::BinaryKindPow, 10, 10, kMax},
                                                   {dnn::BinaryKindPow, -10, 11, kMin},
                                                   {dnn::BinaryKindAdd, kMax, 1, kMin},
                                                   {dnn::BinaryKindMul, 65536, 65536, 0}});
    // A mean lies between its operands, and a power is exact before it
    // saturates (double would round 2^53 + 1 to 2^53).
    RunScalarCases<int64_t>(StorageDataKindInt64, {{dnn::BinaryKindMean, 1LL << 62, 1LL << 62, 1LL << 62},
                                                   {dnn::BinaryKindPow, (1LL << 53) + 1, 1, (1LL << 53) + 1},
                                                   {dnn::BinaryKindPow, -2, 63, std::numeric_limits<int64_t>::min()},
                                                   {dnn::BinaryKindPow, -2, 64, std::numeric_limits<int64_t>::max()},
                                                   {dnn::BinaryKindPow, 0, -1, std::numeric_limits<int64_t>::max()},
                                                   {dnn::BinaryKindDiv, std::numeric_limits<int64_t>::min(), -1,
                                                    std::numeric_limits<int64_t>::min()},
                                                   {dnn::BinaryKindDiv, 9, 0, 0}});
}

TEST(RefBinary, ShiftsCutToTheElementWidth) {
    RunScalarCases<uint8_t>(StorageDataKindUInt8, {{dnn::BinaryKindBitShiftLeft, 129, 1, 2},
                                                   {dnn::BinaryKindBitShiftLeft, 255, 8, 0},
                                                   {dnn::BinaryKindBitShiftRight, 255, 9, 0}});
    RunScalarCases<uint32_t>(StorageDataKindUInt32, {{dnn::BinaryKindBitShiftRight, 4294967295u, 31, 1}});
    RunScalarCases<uint64_t>(StorageDataKindUInt64, {{dnn::BinaryKindBitShiftLeft, 1, 63, 1ull << 63}});
}

// Counts of the element width or more give 0 both ways, as NumPy's unsigned
// shifts do (taken modulo 32 or 64, u8 by 32 kept the value and u32 by 33
// shifted by one).
TEST(RefBinary, ShiftCountsPastTheWidthGiveZero) {
    RunScalarCases<uint8_t>(StorageDataKindUInt8, {{dnn::BinaryKindBitShiftLeft, 255, 32, 0},
                                                   {dnn::BinaryKindBitShiftRight, 255, 32, 0},
                                                   {dnn::BinaryKindBitShiftRight, 255, 255, 0}});
    RunScalarCases<uint32_t>(StorageDataKindUInt32, {{dnn::BinaryKindBitShiftLeft, 3, 32, 0},
                                                     {dnn::BinaryKindBitShiftRight, 4294967295u, 33, 0},
                                                     {dnn::BinaryKindBitShiftLeft, 1, 4294967295u, 0}});
    RunScalarCases<uint64_t>(StorageDataKindUInt64, {{dnn::BinaryKindBitShiftLeft, 1, 64, 0},
                                                     {dnn::BinaryKindBitShiftRight, ~0ull, 200, 0},
                                                     {dnn::BinaryKindBitShiftRight, ~0ull, 63, 1}});
}

TEST(RefBinary, Int64ComparesExactlyBeyondDoublePrecision) {
    const int64_t big = (int64_t(1) << 53);
    CPUTensor lhs = MakeTensor<int64_t>(TensorShape{1}, StorageDataKindInt64, {big + 1});
    CPUTensor rhs = MakeTensor<int64_t>(TensorShape{1}, StorageDataKindInt64, {big});
    CPUTensor out = MakeTensor(TensorShape{1}, StorageDataKindUInt8);
    ASSERT_TRUE(RunBinary(dnn::BinaryKindGreater, out, lhs, rhs));
    EXPECT_EQ(test::Elements<uint8_t>(out)[0], 1);
    ASSERT_TRUE(RunBinary(dnn::BinaryKindEqual, out, lhs, rhs));
    EXPECT_EQ(test::Elements<uint8_t>(out)[0], 0);
}

// fp16 rounds after every operation: the sum of Mean overflows before it is
// halved, where fp32 keeps it.
TEST(RefBinary, HalfMeanOverflowsLikeNumPyFloat16) {
    CPUTensor lhs = MakeTensor<uint16_t>(TensorShape{1}, StorageDataKindFloat16, test::HalfBits({60000.0f}));
    CPUTensor out = MakeTensor(TensorShape{1}, StorageDataKindFloat16);
    ASSERT_TRUE(RunBinary(dnn::BinaryKindMean, out, lhs, lhs));
    EXPECT_TRUE(std::isinf(KvFloat::Float16::FromBits(test::Elements<uint16_t>(out)[0]).ToFloat()));

    CPUTensor lhs32 = MakeTensor<float>(TensorShape{1}, StorageDataKindFloat32, {60000.0f});
    CPUTensor out32 = MakeTensor(TensorShape{1}, StorageDataKindFloat32);
    ASSERT_TRUE(RunBinary(dnn::BinaryKindMean, out32, lhs32, lhs32));
    EXPECT_EQ(test::Elements<float>(out32)[0], 60000.0f);
}

// A division by one right-hand value multiplies by its reciprocal only when
// that reciprocal is a normal number; huge and tiny divisors divide (the
// reciprocal alone gave 3e38 / 3e38 = 0.99999994 and 1e-39 / 1e-39 = +inf).
TEST(RefBinary, DivByOneValueDividesWhereTheReciprocalIsNotNormal) {
    struct Case {
        float x, y, want;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases = {{5.0f, 3.0f, 1.66666675f}, // 5 * fl(1 / 3), not 5 / 3 = 1.66666663
                                     {3e38f, 3e38f, 1.0f},
                                     {1e-39f, 1e-39f, 1.0f},
                                     {-2.0f, 0.0f, -inf},
                                     {6.0f, inf, 0.0f}};
    for (const Case& c : cases) {
        CPUTensor lhs = MakeTensor<float>(TensorShape{3}, StorageDataKindFloat32, {c.x, c.x, c.x});
        CPUTensor rhs = MakeTensor<float>(TensorShape{1}, StorageDataKindFloat32, {c.y});
        CPUTensor out = MakeTensor(TensorShape{3}, StorageDataKindFloat32);
        ASSERT_TRUE(RunBinary(dnn::BinaryKindDiv, out, lhs, rhs));
        for (float v : test::Elements<float>(out)) EXPECT_EQ(v, c.want) << c.x << " / " << c.y;
    }
    // fp16: 1 / 40000 is subnormal in half precision, so 40000 / 40000 divides.
    CPUTensor lhs = MakeTensor<uint16_t>(TensorShape{2}, StorageDataKindFloat16, test::HalfBits({40000.0f, 40000.0f}));
    CPUTensor rhs = MakeTensor<uint16_t>(TensorShape{1}, StorageDataKindFloat16, test::HalfBits({40000.0f}));
    CPUTensor out = MakeTensor(TensorShape{2}, StorageDataKindFloat16);
    ASSERT_TRUE(RunBinary(dnn::BinaryKindDiv, out, lhs, rhs));
    for (uint16_t bits : test::Elements<uint16_t>(out)) EXPECT_EQ(KvFloat::Float16::FromBits(bits).ToFloat(), 1.0f);
}

// NaN: comparisons follow IEEE (ordered comparisons false, NotEqual true) in
// every form, and Max/Min return the other operand. The general form (equal
// shapes) and the scalar forms must agree.
TEST(RefBinary, NaNFollowsIeeeInEveryForm) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Want {
        int kind;
        uint8_t value;
    };
    const std::vector<Want> compares = {{dnn::BinaryKindEqual, 0},   {dnn::BinaryKindNotEqual, 1},
                                        {dnn::BinaryKindGreater, 0}, {dnn::BinaryKindGreaterEqual, 0},
                                        {dnn::BinaryKindLess, 0},    {dnn::BinaryKindLessEqual, 0}};
    const TensorShape forms[] = {TensorShape{20}, TensorShape{1}};
    for (const TensorShape& rhsShape : forms) {
        CPUTensor lhs = MakeTensor<float>(TensorShape{20}, StorageDataKindFloat32, std::vector<float>(20, nan));
        CPUTensor rhs = MakeTensor<float>(rhsShape, StorageDataKindFloat32, std::vector<float>(rhsShape[0], 1.0f));
        for (const Want& w : compares) {
            CPUTensor out = MakeTensor(TensorShape{20}, StorageDataKindUInt8);
            ASSERT_TRUE(RunBinary(w.kind, out, lhs, rhs));
            for (uint8_t v : test::Elements<uint8_t>(out)) EXPECT_EQ(v, w.value) << dnn::GetBinaryName(w.kind);
            ASSERT_TRUE(RunBinary(w.kind, out, rhs.ElementCount() == 1 ? rhs : lhs, lhs));
            for (uint8_t v : test::Elements<uint8_t>(out)) EXPECT_EQ(v, w.value) << dnn::GetBinaryName(w.kind);
        }
        for (int kind : {dnn::BinaryKindMax, dnn::BinaryKindMin}) {
            CPUTensor out = MakeTensor(TensorShape{20}, StorageDataKindFloat32);
            ASSERT_TRUE(RunBinary(kind, out, lhs, rhs));
            for (float v : test::Elements<float>(out)) EXPECT_EQ(v, 1.0f);
        }
    }
    CPUTensor h = MakeTensor<uint16_t>(TensorShape{2}, StorageDataKindFloat16, {0x7E00, 0x3C00});
    CPUTensor one = MakeTensor<uint16_t>(TensorShape{2}, StorageDataKindFloat16, {0x3C00, 0x7E00});
    CPUTensor out = MakeTensor(TensorShape{2}, StorageDataKindFloat16);
    ASSERT_TRUE(RunBinary(dnn::BinaryKindMax, out, h, one));
    EXPECT_EQ(test::Elements<uint16_t>(out), (std::vector<uint16_t>{0x3C00, 0x3C00}));
}

// The output may be an input of the output's shape: the result is the same
// as with a separate output, in the general and in both scalar forms.
TEST(RefBinary, InPlaceGivesTheSameResult) {
    std::vector<float> a(40), b(40);
    for (int i = 0; i < 40; ++i) {
        a[i] = 0.25f * i - 3.0f;
        b[i] = 1.5f - 0.125f * i;
    }
    const std::vector<TensorShape> rhsShapes = {TensorShape{40}, TensorShape{1}};
    for (const TensorShape& rs : rhsShapes) {
        CPUTensor lhs = MakeTensor<float>(TensorShape{40}, StorageDataKindFloat32, a);
        CPUTensor rhs = MakeTensor<float>(rs, StorageDataKindFloat32, std::vector<float>(b.begin(), b.begin() + rs[0]));
        CPUTensor separate = MakeTensor(TensorShape{40}, StorageDataKindFloat32);
        ASSERT_TRUE(RunBinary(dnn::BinaryKindSub, separate, lhs, rhs));
        ASSERT_TRUE(RunBinary(dnn::BinaryKindSub, lhs, lhs, rhs));
        EXPECT_EQ(test::Elements<float>(lhs), test::Elements<float>(separate));
    }
    CPUTensor x = MakeTensor<float>(TensorShape{1}, StorageDataKindFloat32, {2.0f});
    CPUTensor y = MakeTensor<float>(TensorShape{40}, StorageDataKindFloat32, b);
    CPUTensor separate = MakeTensor(TensorShape{40}, StorageDataKindFloat32);
    ASSERT_TRUE(RunBinary(dnn::BinaryKindMul, separate, x, y));
    ASSERT_TRUE(RunBinary(dnn::BinaryKindMul, y, x, y));
    EXPECT_EQ(test::Elements<float>(y), test::Elements<float>(separate));
}

TEST(RefBinary, EmptyBroadcastsWriteNothing) {
    CPUTensor lhs = MakeTensor(TensorShape{0, 3}, StorageDataKindFloat32);
    CPUTensor rhs = MakeTensor<float>(TensorShape{3}, StorageDataKindFloat32, {1, 2, 3});
    CPUTensor out = MakeTensor(TensorShape{0, 3}, StorageDataKindFloat32);
    EXPECT_TRUE(RunBinary(dnn::BinaryKindAdd, out, lhs, rhs));
    CPUTensor one = MakeTensor<float>(TensorShape{1}, StorageDataKindFloat32, {1});
    CPUTensor none = MakeTensor(TensorShape{0}, StorageDataKindFloat32);
    CPUTensor empty = MakeTensor(TensorShape{0}, StorageDataKindFloat32);
    EXPECT_TRUE(RunBinary(dnn::BinaryKindAdd, empty, one, none));
}

// Two operands of one element take the left-scalar form; the output has the
// larger rank.
TEST(RefBinary, TwoSingleElementsGiveTheLargerRank) {
    CPUTensor lhs = MakeTensor<int32_t>(TensorShape{}, StorageDataKindInt32, {7});
    CPUTensor rhs = MakeTensor<int32_t>(TensorShape{1, 1}, StorageDataKindInt32, {5});
    CPUTensor out = MakeTensor(TensorShape{1, 1}, StorageDataKindInt32);
    ASSERT_TRUE(RunBinary(dnn::BinaryKindSub, out, lhs, rhs));
    EXPECT_EQ(test::Elements<int32_t>(out)[0], 2);
    CPUTensor scalarOut = MakeTensor(TensorShape{}, StorageDataKindInt32);
    EXPECT_FALSE(RunBinary(dnn::BinaryKindSub, scalarOut, lhs, rhs));
}

// Every refused case returns false and leaves the output as it was.
TEST(RefBinary, RefusedCasesLeaveTheOutputUntouched) {
    struct Case {
        const char* what;
        int kind;
        TensorShape lhsShape, rhsShape, outShape;
        EStorageDataKind lhsKind, rhsKind, outKind;
    };
    const auto f32 = StorageDataKindFloat32;
    const std::vector<Case> cases = {
        {"comparison into fp32", dnn::BinaryKindLess, {2, 3}, {3}, {2, 3}, f32, f32, f32},
        {"operands of different kinds", dnn::BinaryKindAdd, {2, 3}, {3}, {2, 3}, f32, StorageDataKindFloat16, f32},
        {"bitwise on s32",
         dnn::BinaryKindAnd,
         {2, 3},
         {3},
         {2, 3},
         StorageDataKindInt32,
         StorageDataKindInt32,
         StorageDataKindInt32},
        {"arithmetic on u8",
         dnn::BinaryKindAdd,
         {2, 3},
         {3},
         {2, 3},
         StorageDataKindUInt8,
         StorageDataKindUInt8,
         StorageDataKindUInt8},
        {"arithmetic on s8",
         dnn::BinaryKindAdd,
         {2, 3},
         {3},
         {2, 3},
         StorageDataKindInt8,
         StorageDataKindInt8,
         StorageDataKindInt8},
        {"shapes that do not broadcast", dnn::BinaryKindAdd, {2, 3}, {3, 2}, {2, 3}, f32, f32, f32},
        {"broadcast into a larger rank", dnn::BinaryKindAdd, {2, 3}, {3}, {1, 2, 3}, f32, f32, f32},
        {"output of another size", dnn::BinaryKindAdd, {2, 3}, {3}, {2, 4}, f32, f32, f32},
        // An arithmetic output of a narrower kind would be written past its end.
        {"arithmetic into u8", dnn::BinaryKindAdd, {2, 3}, {3}, {2, 3}, f32, f32, StorageDataKindUInt8},
        {"kind -1 (not created)", -1, {2, 3}, {3}, {2, 3}, f32, f32, f32},
        {"kind 19", 19, {2, 3}, {2, 3}, {2, 3}, f32, f32, f32},
    };
    for (const Case& c : cases) {
        CPUTensor lhs = MakeTensor(c.lhsShape, c.lhsKind);
        CPUTensor rhs = MakeTensor(c.rhsShape, c.rhsKind);
        CPUTensor out = MakeTensor(c.outShape, c.outKind);
        std::memset(out.Data(), 0x5A, out.GetStorage().Size());
        EXPECT_FALSE(RunBinary(c.kind, out, lhs, rhs)) << c.what;
        const auto* bytes = static_cast<const uint8_t*>(out.Data());
        for (size_t i = 0; i < out.GetStorage().Size(); ++i) ASSERT_EQ(bytes[i], 0x5A) << c.what;
    }
}

TEST(RefBinary, RefusesTensorsItCannotReadDensely) {
    CPUTensor lhs = MakeTensor(TensorShape{2, 3}, StorageDataKindFloat32);
    CPUTensor rhs = MakeTensor(TensorShape{2, 3}, StorageDataKindFloat32);
    CPUTensor out = MakeTensor(TensorShape{2, 3}, StorageDataKindFloat32);
    lhs.Strides()[0] = 4; // a row pitch wider than the row
    EXPECT_FALSE(RunBinary(dnn::BinaryKindAdd, out, lhs, rhs));
    CPUTensor missing;
    missing.SetShape(TensorShape{2, 3});
    missing.SetDataKind(StorageDataKindFloat32);
    missing.UpdateStrides();
    EXPECT_FALSE(RunBinary(dnn::BinaryKindAdd, out, missing, rhs));
    EXPECT_FALSE(RunBinary(dnn::BinaryKindAdd, missing, lhs, rhs));
    // A shape enlarged after the memory was made: refused, never overrun.
    CPUTensor small = MakeTensor(TensorShape{2, 3}, StorageDataKindFloat32);
    small.SetShape(TensorShape{4, 3});
    small.UpdateStrides();
    CPUTensor big = MakeTensor(TensorShape{4, 3}, StorageDataKindFloat32);
    EXPECT_FALSE(RunBinary(dnn::BinaryKindAdd, small, big, big));
}

TEST(RefBinary, BroadcastRule) {
    struct Case {
        TensorShape a, b;
        bool ok;
        TensorShape want;
    };
    const std::vector<Case> cases = {
        {{2, 3}, {3}, true, {2, 3}},
        {{2, 1}, {1, 3}, true, {2, 3}},
        {{}, {4, 5}, true, {4, 5}},
        {{0}, {1}, true, {0}},
        {{1}, {0}, true, {0}},
        {{2, 3}, {3, 2}, false, {}},
        {{5, 1, 4}, {3, 1}, true, {5, 3, 4}},
        {{0}, {2}, false, {}},
    };
    for (const Case& c : cases) {
        TensorShape r;
        EXPECT_EQ(r.SetToBroadcast(c.a, c.b), c.ok);
        if (c.ok) { EXPECT_EQ(r, c.want); }
    }
}

} // namespace binary_test
} // namespace uref
} // namespace kova
