// Unary and Cast against NumPy (and ONNX's Cast node tests), with the
// library's own rules where NumPy leaves a result undefined.

#include "DNN/Reference/URefCnnCast_a.h"
#include "DNN/Reference/URefCnnUnary_a.h"
#include "EltwiseTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace kova {
namespace uref {
namespace unary_cast_test {

using test::MakeTensor;

bool RunUnary(int kind, CPUTensor& out, const CPUTensor& in) {
    RefCnnUnary<0> op;
    RefCnnUnary<0>::Params params;
    params.unaryKind = kind;
    op.Create(params);
    return op.Execute(out, in);
}

bool RunCast(int toKind, CPUTensor& out, const CPUTensor& in) {
    RefCnnCast<0> op;
    RefCnnCast<0>::Params params;
    params.toDataKind = toKind;
    op.Create(params);
    return op.Execute(out, in);
}

// The mathematical kinds call the C library's single-precision functions
// (fp16: on the widened value, rounded once); the reference is the correctly
// rounded value, which glibc's functions meet within a few units in the last
// place in fp32 and within one in fp16 (the double rounding through fp32).
// Abs, Neg, Ceil, Floor and Reciprocal are exact.
TEST(RefUnary, MatchesNumPy) {
    const auto cases = test::ReadManifest("unary");
    ASSERT_FALSE(cases.empty()) << "reference data missing";
    for (const auto& c : cases) {
        const int kind = std::stoi(c[1]);
        const test::NpyArray want = test::Load(c[0], "out");
        CPUTensor in = test::FromNpy(test::Load(c[0], "in"));
        CPUTensor out = MakeTensor(test::ShapeOf(want), test::KindOfDtype(want.dtype));
        ASSERT_TRUE(RunUnary(kind, out, in)) << c[0];
        const bool exact = kind <= dnn::UnaryKindReciprocal || kind == dnn::UnaryKindNot;
        const int ulps = exact ? 0 : (want.dtype == "<f2" ? 1 : 4);
        test::ExpectMatches(out, want, ulps, c[0]);
    }
}

TEST(RefUnary, FlatRangesInPlaceAndRefusals) {
    // Equal element counts in different shapes run as flat ranges.
    CPUTensor in = MakeTensor<float>(TensorShape{2, 3}, StorageDataKindFloat32, {-1, 2, -3, 4, -5, 6});
    CPUTensor flat = MakeTensor(TensorShape{6}, StorageDataKindFloat32);
    ASSERT_TRUE(RunUnary(dnn::UnaryKindNeg, flat, in));
    EXPECT_EQ(test::Elements<float>(flat), (std::vector<float>{1, -2, 3, -4, 5, -6}));
    ASSERT_TRUE(RunUnary(dnn::UnaryKindAbs, in, in));
    EXPECT_EQ(test::Elements<float>(in), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    CPUTensor empty = MakeTensor(TensorShape{0}, StorageDataKindFloat32);
    EXPECT_TRUE(RunUnary(dnn::UnaryKindExp, empty, empty));

    CPUTensor f32 = MakeTensor(TensorShape{2}, StorageDataKindFloat32);
    CPUTensor s32 = MakeTensor(TensorShape{2}, StorageDataKindInt32);
    CPUTensor u8 = MakeTensor(TensorShape{2}, StorageDataKindUInt8);
    CPUTensor f32Long = MakeTensor(TensorShape{3}, StorageDataKindFloat32);
    EXPECT_FALSE(RunUnary(dnn::UnaryKindNot, f32, f32)) << "Not on fp32";
    EXPECT_FALSE(RunUnary(dnn::UnaryKindExp, s32, s32)) << "Exp on s32";
    EXPECT_FALSE(RunUnary(dnn::UnaryKindAbs, u8, u8)) << "Abs on u8";
    EXPECT_FALSE(RunUnary(dnn::UnaryKindAbs, s32, f32)) << "different data kinds";
    EXPECT_FALSE(RunUnary(dnn::UnaryKindAbs, f32Long, f32)) << "different element counts";
    EXPECT_FALSE(RunUnary(24, f32, f32)) << "kind 24";
    EXPECT_FALSE(RunUnary(-1, f32, f32)) << "kind -1";
}

// Every pair of the six kinds, against the script's statement of the
// processor conversions: integers keep their low bits, floats truncate and
// saturate at the 32-bit limits (64-bit for s64) with NaN giving 0, u8 and s8
// take the low 8 bits of that 32-bit value; integers reach fp16 through fp32.
// NumPy leaves out-of-range float-to-integer casts undefined (x86 gives
// INT_MIN); the library's saturation is deterministic on both processors.
TEST(RefCast, MatchesTheConversionRulesForEveryPair) {
    const auto cases = test::ReadManifest("cast");
    ASSERT_FALSE(cases.empty()) << "reference data missing";
    for (const auto& c : cases) {
        const test::NpyArray want = test::Load(c[0], "out");
        CPUTensor in = test::FromNpy(test::Load(c[0], "in"));
        CPUTensor out = MakeTensor(test::ShapeOf(want), test::KindOfDtype(want.dtype));
        ASSERT_TRUE(RunCast(std::stoi(c[1]), out, in)) << c[0];
        test::ExpectMatches(out, want, 0, c[0]);
    }
}

TEST(RefCast, MatchesOnnxCastNodeTests) {
    int ran = 0;
    for (const auto& c : test::ReadManifest("onnx")) {
        if (c[1] != "Cast") continue;
        const test::NpyArray want = test::Load(c[0], "output_0");
        CPUTensor in = test::FromNpy(test::Load(c[0], "input_0"));
        CPUTensor out = MakeTensor(test::ShapeOf(want), test::KindOfDtype(want.dtype));
        ASSERT_TRUE(RunCast(test::KindOfDtype(want.dtype), out, in)) << c[0];
        test::ExpectMatches(out, want, 0, c[0]);
        ++ran;
    }
    if (ran == 0) GTEST_SKIP() << "libonnx-testdata not installed";
}

TEST(RefCast, EdgeCases) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    CPUTensor f = MakeTensor<float>(TensorShape{6}, StorageDataKindFloat32, {2.9f, -2.9f, 3e9f, nan, 256.0f, -129.0f});
    CPUTensor s32 = MakeTensor(TensorShape{6}, StorageDataKindInt32);
    ASSERT_TRUE(RunCast(StorageDataKindInt32, s32, f));
    EXPECT_EQ(test::Elements<int32_t>(s32), (std::vector<int32_t>{2, -2, 2147483647, 0, 256, -129}));
    CPUTensor s8 = MakeTensor(TensorShape{6}, StorageDataKindInt8);
    ASSERT_TRUE(RunCast(StorageDataKindInt8, s8, f));
    EXPECT_EQ(test::Elements<int8_t>(s8)[5], 127) << "the low 8 bits of -129";
    CPUTensor u8 = MakeTensor(TensorShape{6}, StorageDataKindUInt8);
    ASSERT_TRUE(RunCast(StorageDataKindUInt8, u8, f));
    EXPECT_EQ(test::Elements<uint8_t>(u8)[4], 0);
    EXPECT_EQ(test::Elements<uint8_t>(u8)[3], 0) << "NaN";

    CPUTensor ints = MakeTensor<int32_t>(TensorShape{3}, StorageDataKindInt32, {65520, 65519, 16777217});
    CPUTensor h = MakeTensor(TensorShape{3}, StorageDataKindFloat16);
    ASSERT_TRUE(RunCast(StorageDataKindFloat16, h, ints));
    EXPECT_EQ(test::Elements<uint16_t>(h)[0], 0x7C00) << "65520 rounds past the largest half";
    EXPECT_EQ(test::Elements<uint16_t>(h)[1], 0x7BFF);

    // A rank-0 tensor is one element; a tensor with a size of 0 converts
    // nothing and succeeds.
    CPUTensor scalar = MakeTensor<float>(TensorShape{}, StorageDataKindFloat32, {7.5f});
    CPUTensor scalarOut = MakeTensor(TensorShape{}, StorageDataKindInt64);
    ASSERT_TRUE(RunCast(StorageDataKindInt64, scalarOut, scalar));
    EXPECT_EQ(test::Elements<int64_t>(scalarOut)[0], 7);
    CPUTensor empty = MakeTensor(TensorShape{0, 4}, StorageDataKindFloat32);
    CPUTensor emptyOut = MakeTensor(TensorShape{0, 4}, StorageDataKindUInt8);
    EXPECT_TRUE(RunCast(StorageDataKindUInt8, emptyOut, empty));
}

TEST(RefCast, Refusals) {
    CPUTensor f = MakeTensor(TensorShape{2, 3}, StorageDataKindFloat32);
    CPUTensor s32 = MakeTensor(TensorShape{2, 3}, StorageDataKindInt32);
    CPUTensor s32Flat = MakeTensor(TensorShape{6}, StorageDataKindInt32);
    EXPECT_FALSE(RunCast(StorageDataKindInt32, s32Flat, f)) << "different shapes";
    EXPECT_FALSE(RunCast(StorageDataKindInt64, s32, f)) << "output kind is not the target";
    for (EStorageDataKind k :
         {StorageDataKindUInt16, StorageDataKindUInt32, StorageDataKindUInt64, StorageDataKindInt16}) {
        CPUTensor in = MakeTensor(TensorShape{2, 3}, k);
        EXPECT_FALSE(RunCast(StorageDataKindInt32, s32, in)) << "source kind " << k;
        CPUTensor out = MakeTensor(TensorShape{2, 3}, k);
        EXPECT_FALSE(RunCast(k, out, f)) << "target kind " << k;
    }
}

} // namespace unary_cast_test
} // namespace uref
} // namespace kova
