/*
 * Exercises the test-support checks that the kernel and node tests rely on. ToleranceFor picks a
 * policy from the storage data kind and from whether the data was only relayouted.
 * Tolerance::Accepts judges one pair of values, and ValuesMatch and TensorsMatch apply it element
 * by element and explain a mismatch through its context. KindOfDtype maps NumPy dtype strings to
 * storage kinds, and GuardedBuffer detects writes just outside its elements.
 */
#include "Support/KvTestFamily.h"
#include "Support/KvTestGuard.h"
#include "Support/KvTestTensors.h"
#include "Support/KvTestTolerance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kova {
namespace test {
namespace kv_test_tolerance_test {

using ::testing::HasSubstr;

TEST(ToleranceTest, PolicyPerDataKind) {
    EXPECT_TRUE(ToleranceFor(StorageDataKindInt8).exact);
    EXPECT_TRUE(ToleranceFor(StorageDataKindInt32).exact);
    // A relayout only moves values, so even the float kinds must then match exactly.
    EXPECT_TRUE(ToleranceFor(StorageDataKindFloat32, /*relayout=*/true).exact);
    EXPECT_TRUE(ToleranceFor(StorageDataKindFloat16, /*relayout=*/true).exact);
    const Tolerance f32 = ToleranceFor(StorageDataKindFloat32);
    const Tolerance f16 = ToleranceFor(StorageDataKindFloat16);
    EXPECT_FALSE(f32.exact);
    EXPECT_GT(f16.rel, f32.rel) << "fp16 is looser";
    EXPECT_GT(f16.abs, f32.abs);
    EXPECT_TRUE(ToleranceFor(StorageDataKindInt32).Scaled(100).exact) << "scaling keeps exact exact";
}

// With rel 1e-3 and abs 0 the bound around 1000 is 1, so 1000.9 passes and 1001.1 fails; around 0
// the bound is 0, so 1e-4 fails. NaN matches only NaN, infinities match only with the same sign,
// and a finite value never matches an infinity.
TEST(ToleranceTest, AcceptsRelativeToExpected) {
    const Tolerance t = Tolerance::Relative(1e-3, 0);
    const struct {
        double got, want;
        bool accepted;
    } rows[] = {
        {1000.9, 1000, true},       {1001.1, 1000, false},
        {1e-4, 0, false},           {std::nan(""), std::nan(""), true},
        {std::nan(""), 1, false},   {1, std::nan(""), false},
        {INFINITY, INFINITY, true}, {INFINITY, -INFINITY, false},
        {1e300, INFINITY, false},
    };
    for (const auto& r : rows) EXPECT_EQ(t.Accepts(r.got, r.want), r.accepted) << r.got << " vs " << r.want;
    // Exact admits no difference at all, however small.
    EXPECT_FALSE(Tolerance::Exact().Accepts(1.0000001, 1));
    EXPECT_TRUE(Tolerance::Exact().Accepts(-3, -3));
}

TEST(ToleranceTest, FailureNamesIndexValuesShapeLayoutAndKind) {
    const CompareContext context{{2, 3}, "NCHW", StorageDataKindFloat16, "output 0"};
    const auto result =
        ValuesMatch({0, 1, 2, 3, 4.5, 5}, {0, 1, 2, 3, 4, 5}, ToleranceFor(StorageDataKindFloat16), context);
    ASSERT_FALSE(result);
    const std::string text = result.message();
    EXPECT_THAT(text, HasSubstr("index 4: expected 4, got 4.5"));
    EXPECT_THAT(text, HasSubstr("shape [2,3]"));
    EXPECT_THAT(text, HasSubstr("layout NCHW"));
    EXPECT_THAT(text, HasSubstr(std::string("data kind ") + GetStorageDataKindName(StorageDataKindFloat16)));
    EXPECT_THAT(text, HasSubstr("output 0"));
    // Inputs of differing lengths fail with an element-count message.
    EXPECT_THAT(ValuesMatch({1}, {1, 2}, Tolerance::Exact(), context).message(), HasSubstr("element count"));
}

TEST(ToleranceTest, TensorsCompareByTheirKind) {
    const CPUTensor want = MakeTensorOf<int32_t>({2, 2}, StorageDataKindInt32, {1, 2, 3, 4});
    EXPECT_TRUE(TensorsMatch(MakeTensorOf<int32_t>({2, 2}, StorageDataKindInt32, {1, 2, 3, 4}), want));
    EXPECT_FALSE(TensorsMatch(MakeTensorOf<int32_t>({2, 2}, StorageDataKindInt32, {1, 2, 3, 5}), want));
    // The same elements in another shape do not match.
    EXPECT_FALSE(TensorsMatch(MakeTensorOf<int32_t>({4}, StorageDataKindInt32, {1, 2, 3, 4}), want));
    const CPUTensor half = MakeHalfTensor({3}, {1.f, 2.f, 1000.f});
    // 1001 against 1000 is a relative error of 1e-3: that is inside the fp16 bounds, but the
    // relayout form demands exact equality and so rejects it.
    EXPECT_TRUE(TensorsMatch(MakeHalfTensor({3}, {1.f, 2.f, 1001.f}), half)) << "within fp16 relative bounds";
    EXPECT_FALSE(TensorsMatch(MakeHalfTensor({3}, {1.f, 2.f, 1001.f}), half, /*relayout=*/true));
    EXPECT_FALSE(TensorsMatch(MakeTensorOf<float>({3}, StorageDataKindFloat32, {1.f, 2.f, 1000.f}), half))
        << "data kinds differ";
}

TEST(KindOfDtypeTest, EveryNumPyKindTheTestsUse) {
    const struct {
        const char* dtype;
        EStorageDataKind kind;
    } rows[] = {
        {"|u1", StorageDataKindUInt8},   {"|b1", StorageDataKindUInt8},   {"|i1", StorageDataKindInt8},
        {"<u2", StorageDataKindUInt16},  {"<i2", StorageDataKindInt16},   {"<u4", StorageDataKindUInt32},
        {"<i4", StorageDataKindInt32},   {"<u8", StorageDataKindUInt64},  {"<i8", StorageDataKindInt64},
        {"<f2", StorageDataKindFloat16}, {"<f4", StorageDataKindFloat32}, {"<f8", StorageDataKindFloat64},
    };
    for (const auto& r : rows) EXPECT_EQ(KindOfDtype(r.dtype), r.kind) << r.dtype;
}

TEST(GuardedBufferTest, CatchesWritesPastEitherEnd) {
    GuardedBuffer<float> buffer(5, -7.f);
    // The element storage starts on a 64-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % 64, 0u);
    for (size_t i = 0; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], -7.f);
    buffer[4] = 1.f;
    EXPECT_TRUE(buffer.GuardsIntact());

    buffer.data()[5] = 0.f; // one past the end
    const auto after = buffer.GuardsIntact("output");
    ASSERT_FALSE(after);
    // Five floats occupy byte offsets 0 to 19, so the first guard byte sits at offset 20; the
    // label passed to GuardsIntact leads the message.
    EXPECT_THAT(after.message(), HasSubstr("output: guard byte at offset 20"));

    GuardedBuffer<uint8_t> bytes(3);
    // Index -1 writes the guard byte just before the elements, which is reported as a negative
    // offset.
    bytes.data()[-1] = 0;
    EXPECT_THAT(bytes.GuardsIntact("scratch").message(), HasSubstr("scratch: guard byte at offset -1"));

    // A buffer of zero elements still has intact guards when nothing is written.
    GuardedBuffer<int> empty(0);
    EXPECT_TRUE(empty.GuardsIntact());
}

} // namespace kv_test_tolerance_test
} // namespace test
} // namespace kova
