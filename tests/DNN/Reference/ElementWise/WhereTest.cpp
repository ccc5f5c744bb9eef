// Where against np.where and the ONNX Where node tests.

#include "DNN/Reference/URefCnnWhere_a.h"
#include "EltwiseTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace kova {
namespace uref {
namespace where_test {

using test::MakeTensor;

// Shapes: scalar X with (2,3) condition and Y; condition (2,1) against (3);
// a rank-3 general broadcast; scalar Y; (3,1)/(1,4)/(4); a broadcast size
// of 0; equal shapes. Condition bytes 0, 1 and 255; 1-, 2-, 4- and 8-byte
// elements.
TEST(RefWhere, MatchesNumPyWhere) {
    // Each manifest row names a case in c[0], and its cond, x, y and out arrays are loaded by that
    // name. The output is allocated with the expected array's shape and dtype, so it already has
    // the broadcast shape that Execute must fill.
    const auto cases = test::ReadManifest("where");
    ASSERT_FALSE(cases.empty()) << "reference data missing";
    for (const auto& c : cases) {
        const test::NpyArray want = test::Load(c[0], "out");
        CPUTensor cond = test::FromNpy(test::Load(c[0], "cond"));
        CPUTensor x = test::FromNpy(test::Load(c[0], "x"));
        CPUTensor y = test::FromNpy(test::Load(c[0], "y"));
        CPUTensor out = MakeTensor(test::ShapeOf(want), test::KindOfDtype(want.dtype));
        ASSERT_TRUE(RefCnnWhere().Execute(out, cond, x, y)) << c[0];
        // Zero units in the last place: Where only selects elements, so every result must equal
        // the reference exactly.
        test::ExpectMatches(out, want, 0, c[0]);
    }
}

TEST(RefWhere, MatchesOnnxWhereNodeTests) {
    int ran = 0;
    for (const auto& c : test::ReadManifest("onnx")) {
        // The ONNX manifest lists node tests of every operator. Only rows whose second column is
        // Where run here, with inputs in ONNX order: condition, X, Y.
        if (c[1] != "Where") continue;
        const test::NpyArray want = test::Load(c[0], "output_0");
        CPUTensor cond = test::FromNpy(test::Load(c[0], "input_0"));
        CPUTensor x = test::FromNpy(test::Load(c[0], "input_1"));
        CPUTensor y = test::FromNpy(test::Load(c[0], "input_2"));
        CPUTensor out = MakeTensor(test::ShapeOf(want), test::KindOfDtype(want.dtype));
        ASSERT_TRUE(RefCnnWhere().Execute(out, cond, x, y)) << c[0];
        test::ExpectMatches(out, want, 0, c[0]);
        ++ran;
    }
    // With no Where rows found, the test is skipped rather than passing with nothing checked.
    if (ran == 0) GTEST_SKIP() << "libonnx-testdata not installed";
}

TEST(RefWhere, CopiesBitForBit) {
    // A quiet NaN with payload bits set, built through memcpy so that its exact bit pattern is
    // known and can be compared after selection.
    const float nanPayload = [] {
        uint32_t bits = 0x7FC01234u;
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }();
    // Condition bytes 1 and 255 both select X, and 0 selects Y. Y is rank 0 and broadcasts to all
    // three positions.
    CPUTensor cond = MakeTensor<uint8_t>(TensorShape{3}, StorageDataKindUInt8, {1, 255, 0});
    CPUTensor x = MakeTensor<float>(TensorShape{3}, StorageDataKindFloat32, {-0.0f, nanPayload, 1.0f});
    CPUTensor y = MakeTensor<float>(TensorShape{}, StorageDataKindFloat32, {2.0f});
    CPUTensor out = MakeTensor(TensorShape{3}, StorageDataKindFloat32);
    ASSERT_TRUE(RefCnnWhere().Execute(out, cond, x, y));
    // Results are read as raw bits because -0.0f compares equal to 0.0f and a NaN compares unequal
    // to everything, so a float comparison could not show a lost sign or payload.
    const auto bits = test::Elements<uint32_t>(out);
    EXPECT_EQ(bits[0], 0x80000000u);
    EXPECT_EQ(bits[1], 0x7FC01234u);
    EXPECT_EQ(test::Elements<float>(out)[2], 2.0f);
    // All rank 0: one element.
    CPUTensor c0 = MakeTensor<uint8_t>(TensorShape{}, StorageDataKindUInt8, {0});
    CPUTensor x0 = MakeTensor<int64_t>(TensorShape{}, StorageDataKindInt64, {5});
    CPUTensor y0 = MakeTensor<int64_t>(TensorShape{}, StorageDataKindInt64, {-5});
    CPUTensor o0 = MakeTensor(TensorShape{}, StorageDataKindInt64);
    ASSERT_TRUE(RefCnnWhere().Execute(o0, c0, x0, y0));
    // Condition 0 picks Y, so the single output is -5.
    EXPECT_EQ(test::Elements<int64_t>(o0)[0], -5);
}

// Refused cases leave the output as it was. The output must have the
// broadcast shape's element count: a smaller one would be written past its
// end.
TEST(RefWhere, RefusedCases) {
    const auto f32 = StorageDataKindFloat32;
    // Shapes and data kinds of the condition, X, Y and output for one refused case.
    struct Case {
        const char* what;
        TensorShape c, x, y, out;
        EStorageDataKind ck, xk, yk, ok;
    };
    // In the last case, condition (2,1) against (3) broadcasts to (2,3), which is six elements,
    // while the output holds three.
    const std::vector<Case> cases = {
        {"s8 condition", {2, 3}, {2, 3}, {2, 3}, {2, 3}, StorageDataKindInt8, f32, f32, f32},
        {"X and Y of different kinds",
         {2, 3},
         {2, 3},
         {2, 3},
         {2, 3},
         StorageDataKindUInt8,
         f32,
         StorageDataKindFloat16,
         f32},
        {"output of another kind",
         {2, 3},
         {2, 3},
         {2, 3},
         {2, 3},
         StorageDataKindUInt8,
         f32,
         f32,
         StorageDataKindInt32},
        {"shapes that do not broadcast", {2, 3}, {2, 3}, {3, 2}, {2, 3}, StorageDataKindUInt8, f32, f32, f32},
        {"output smaller than the broadcast", {2, 1}, {3}, {3}, {3}, StorageDataKindUInt8, f32, f32, f32},
    };
    for (const Case& c : cases) {
        CPUTensor cond = MakeTensor(c.c, c.ck);
        CPUTensor x = MakeTensor(c.x, c.xk);
        CPUTensor y = MakeTensor(c.y, c.yk);
        CPUTensor out = MakeTensor(c.out, c.ok);
        // Every output byte is set to 0x5A first, so the loop after the refusal can confirm that
        // none was written.
        std::memset(out.Data(), 0x5A, out.GetStorage().Size());
        EXPECT_FALSE(RefCnnWhere().Execute(out, cond, x, y)) << c.what;
        const auto* bytes = static_cast<const uint8_t*>(out.Data());
        for (size_t i = 0; i < out.GetStorage().Size(); ++i) ASSERT_EQ(bytes[i], 0x5A) << c.what;
    }
    CPUTensor cond = MakeTensor(TensorShape{2, 3}, StorageDataKindUInt8);
    CPUTensor x = MakeTensor(TensorShape{2, 3}, f32);
    CPUTensor out = MakeTensor(TensorShape{2, 3}, f32);
    // A row stride of 2 for rows of three elements makes consecutive rows share elements; in this
    // call the output also serves as Y.
    x.Strides()[0] = 2; // rows overlapping: not densely packed
    EXPECT_FALSE(RefCnnWhere().Execute(out, cond, x, out));
}

} // namespace where_test
} // namespace uref
} // namespace kova
