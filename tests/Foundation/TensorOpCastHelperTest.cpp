/*
 * Tests two CPU tensor helpers: CopyCastHelper, which converts a source into a dense destination,
 * and TransposeCastHelper, which re-lays a source along an axis order. Sources are numbered, so
 * each destination element can be traced back to its source index. The fp32, fp16 and int8
 * instances of the transpose helper go through the same relay and refusal tables. Bad inputs are
 * refused by a false return, but an order entry outside the rank fails a check and aborts the
 * process. Every test builds its own tensors on the default CPU device.
 */
#include "Foundation/TensorOp/CopyCastHelper.h"
#include "Foundation/TensorOp/TransposeCastHelper.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestEmulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace kova {
namespace tensor_op_cast_helper_test {

using KvFloat::Float16;

// Element i holds i * 0.5, for example element 3 holds 1.5. These small halves are exact in
// Float16, so the conversion test can compare floats with equality.
CPUTensor MakeFloatTensor(std::vector<int> sizes) {
    TensorShape shape;
    shape.Set(static_cast<int>(sizes.size()), sizes.data());
    CPUTensor t;
    EXPECT_TRUE(t.Create(KvDevice::CPUDevice::DefaultDevice(), shape, StorageDataKindFloat32));
    float* p = t.DataAs<float>();
    for (int64_t i = 0; i < t.ElementCount(); ++i) p[i] = static_cast<float>(i) * 0.5f;
    return t;
}

TEST(CopyCastHelper, ConvertsIntoAFreshDenseTensor) {
    CPUTensor src = MakeFloatTensor({2, 3});
    CPUTensor dst;
    // dst starts uncreated, and Apply must create it. The empty PackingInfo asks for the default
    // packing.
    ASSERT_TRUE((CopyCastHelper<TensorRef<Float16, CPUTensor>, CPUTensor>::Apply(
        TensorRef<Float16, CPUTensor>(dst), src, KvDevice::CPUDevice::DefaultDevice(), {})));
    EXPECT_EQ(dst.DataKind(), StorageDataKindFloat16);
    EXPECT_TRUE(dst.HasShape(src.Shape()));
    EXPECT_TRUE(dst.IsFullyPacked());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(dst.Data()) % 64, 0u);
    EXPECT_NE(dst.Data(), src.Data());
    for (int i = 0; i < 6; ++i) EXPECT_EQ(dst.DataAs<Float16>()[i].ToFloat(), 0.5f * i);
}

TEST(CopyCastHelper, ReadsAStridedSourceThroughItsStrides) {
    CPUTensor src = MakeFloatTensor({3, 2});
    // View it as its 2 x 3 transpose.
    src.Shape()[0] = 2;
    src.Shape()[1] = 3;
    // With strides (1, 2), element (r, c) reads offset r + 2c of the original 3 x 2 data.
    src.Strides()[0] = 1;
    src.Strides()[1] = 2;
    CPUTensor dst;
    ASSERT_TRUE((CopyCastHelper<TensorRef<float, CPUTensor>, CPUTensor>::Apply(
        TensorRef<float, CPUTensor>(dst), src, KvDevice::CPUDevice::DefaultDevice(), {})));
    // Row 0 reads offsets 0, 2, 4, which hold 0, 1, 2. Row 1 reads offsets 1, 3, 5, which hold
    // 0.5, 1.5, 2.5. This shows that Apply followed the strides instead of copying memory in
    // order.
    const std::vector<float> expect{0, 1, 2, 0.5f, 1.5f, 2.5f};
    EXPECT_EQ(std::vector<float>(dst.DataAs<float>(), dst.DataAs<float>() + 6), expect);
}

TEST(CopyCastHelper, Refusals) {
    CPUTensor empty, dst;
    auto& device = KvDevice::CPUDevice::DefaultDevice();
    using Helper = CopyCastHelper<TensorRef<float, CPUTensor>, CPUTensor>;
    // The source has no memory, so Apply must refuse it and not create dst.
    EXPECT_FALSE(Helper::Apply(TensorRef<float, CPUTensor>(dst), empty, device, {}));
    CPUTensor src = MakeFloatTensor({4});
    PackingInfo texture;
    texture.method = PackingMethodTexNCHW;
    EXPECT_FALSE(Helper::Apply(TensorRef<float, CPUTensor>(dst), src, device, texture));
    // The data is still float, but the kind now says Int32. The float-to-float instance refuses it
    // by the kind alone.
    src.SetDataKind(StorageDataKindInt32);
    EXPECT_FALSE(Helper::Apply(TensorRef<float, CPUTensor>(dst), src, device, {}));
}

TEST(TransposeCastHelper, RelaysAFilter) {
    CPUTensor src = MakeFloatTensor({2, 3, 4, 5});
    CPUTensor dst;
    // The order maps the shape (2, 3, 4, 5) to a destination of shape (4, 5, 3, 2).
    const int order[4] = {2, 3, 1, 0};
    using Ref = TensorRef<float, CPUTensor>;
    ASSERT_TRUE(
        (TransposeCastHelper<Ref, Ref>::Apply(Ref(dst), Ref(src), order, KvDevice::CPUDevice::DefaultDevice(), {})));
    ASSERT_EQ(dst.Rank(), 4);
    EXPECT_EQ(dst.Shape()[0], 4);
    EXPECT_EQ(dst.Shape()[3], 2);
    EXPECT_TRUE(dst.IsFullyPacked());
    const float* in = src.DataAs<float>();
    const float* out = dst.DataAs<float>();
    // Source element (1, 1, 1, 2) has flat offset 87. It lands at destination index (1, 2, 1, 1),
    // which is flat offset 45 in the (4, 5, 3, 2) shape.
    EXPECT_EQ(out[((1 * 5 + 2) * 3 + 1) * 2 + 1], in[((1 * 3 + 1) * 4 + 1) * 5 + 2]);

    // A null order and a repeated axis are refused with false, not through a check failure.
    EXPECT_FALSE(
        (TransposeCastHelper<Ref, Ref>::Apply(Ref(dst), Ref(src), nullptr, KvDevice::CPUDevice::DefaultDevice(), {})));
    const int repeated[4] = {0, 0, 1, 2};
    EXPECT_FALSE(
        (TransposeCastHelper<Ref, Ref>::Apply(Ref(dst), Ref(src), repeated, KvDevice::CPUDevice::DefaultDevice(), {})));
}

// The convolution filter re-lays on each instance: (d0, d1, kh, kw) ->
// (kh, kw, d1, d0) with the order (2, 3, 1, 0) and the 1-D (d0, d1, k) ->
// (k, d1, d0) with (2, 1, 0). Every element is checked against the index
// arithmetic of the two shapes; the destination is a fresh dense tensor of
// the instance's data kind with 64-byte-aligned memory.
template<typename T>
T ElementValue(int64_t i) {
    if constexpr (std::is_same<T, int8_t>::value) {
        // The values stay within -125..125 and do not repeat over any 251 consecutive elements.
        // Element 0 holds -125.
        return static_cast<int8_t>(i % 251 - 125);
    } else {
        return T(static_cast<float>(i) * 0.5f - 30.f); // exact in half precision for these sizes
    }
}

template<typename T>
CPUTensor Numbered(const std::vector<int>& sizes, EStorageDataKind kind) {
    TensorShape shape;
    shape.Set(static_cast<int>(sizes.size()), sizes.data());
    CPUTensor t;
    EXPECT_TRUE(t.Create(KvDevice::CPUDevice::DefaultDevice(), shape, kind));
    // Element n holds ElementValue(n), so the relay check can recompute the expected value from
    // the source's flat index alone.
    for (int64_t i = 0; i < t.ElementCount(); ++i) t.DataAs<T>()[i] = ElementValue<T>(i);
    return t;
}

template<typename T>
void ExpectFilterRelays(EStorageDataKind kind) {
    struct RelayRow {
        const char* name;
        std::vector<int> sizes;
        std::vector<int> order;
    };
    // The single-tap row keeps size-1 axes. Its destination shape is (1, 1, 3, 4).
    const RelayRow rows[] = {
        {"(d0, d1, kh, kw) -> (kh, kw, d1, d0)", {5, 3, 2, 4}, {2, 3, 1, 0}},
        {"(d0, d1, k) -> (k, d1, d0)", {6, 2, 3}, {2, 1, 0}},
        {"a single tap", {4, 3, 1, 1}, {2, 3, 1, 0}},
    };
    using Ref = TensorRef<T, CPUTensor>;
    for (const RelayRow& row : rows) {
        SCOPED_TRACE(row.name);
        const CPUTensor src = Numbered<T>(row.sizes, kind);
        CPUTensor dst;
        ASSERT_TRUE((TransposeCastHelper<Ref, Ref>::Apply(Ref(dst), Ref(src), row.order.data(),
                                                          KvDevice::CPUDevice::DefaultDevice(), {})));
        EXPECT_EQ(dst.DataKind(), kind);
        EXPECT_TRUE(dst.IsFullyPacked());
        EXPECT_EQ(reinterpret_cast<uintptr_t>(dst.Data()) % 64, 0u);
        const int rank = static_cast<int>(row.sizes.size());
        ASSERT_EQ(dst.Rank(), rank);
        // Axis i of the destination takes the source size at order[i]. For example, (5, 3, 2, 4)
        // with order (2, 3, 1, 0) gives (2, 4, 3, 5).
        for (int i = 0; i < rank; ++i) EXPECT_EQ(dst.Shape()[i], row.sizes[size_t(row.order[size_t(i)])]);
        // Walk the source; element (a0, a1, ...) lands where the destination
        // index along axis i is a[order[i]].
        std::vector<int> a(size_t(rank), 0);
        // n is the row-major flat offset of the source multi-index a. Both advance together.
        for (int64_t n = 0; n < src.ElementCount(); ++n) {
            int64_t at = 0;
            // This is Horner's rule over the destination shape, fed with the permuted source
            // index.
            for (int i = 0; i < rank; ++i) at = at * dst.Shape()[i] + a[size_t(row.order[size_t(i)])];
            const T want = ElementValue<T>(n);
            // Comparing bytes lets the same check serve Float16, int8 and float without needing
            // operator==.
            ASSERT_EQ(std::memcmp(&dst.DataAs<T>()[at], &want, sizeof(T)), 0) << "source element " << n;
            // This is an odometer step: the last axis is bumped, and each axis that reaches its
            // size resets to 0 and carries into the axis to its left.
            for (int i = rank - 1; i >= 0 && ++a[size_t(i)] == row.sizes[size_t(i)]; --i) a[size_t(i)] = 0;
        }
    }
}

TEST(TransposeCastHelper, RelaysFiltersOnEveryInstance) {
    {
        // Each instance runs under its own trace label, so a failure names the data kind.
        SCOPED_TRACE("fp32");
        ExpectFilterRelays<float>(StorageDataKindFloat32);
    }
    {
        SCOPED_TRACE("fp16");
        ExpectFilterRelays<Float16>(StorageDataKindFloat16);
    }
    {
        SCOPED_TRACE("s8");
        ExpectFilterRelays<int8_t>(StorageDataKindInt8);
    }
}

// What every instance refuses: a source without memory, no order, a
// special packing.
template<typename T>
void ExpectRefusals(EStorageDataKind kind) {
    using Ref = TensorRef<T, CPUTensor>;
    const int order[4] = {2, 3, 1, 0};
    PackingInfo texture;
    texture.method = PackingMethodTexNCHW;
    const CPUTensor filter = Numbered<T>({2, 3, 2, 2}, kind);
    // This tensor has a shape and a kind but no memory, so the helper sees a source that was never
    // created.
    CPUTensor uncreated;
    uncreated.SetShape(filter.Shape());
    uncreated.SetDataKind(kind);
    struct RefusalRow {
        const char* name;
        const CPUTensor* src;
        const int* order;
        PackingInfo packing;
    };
    const RefusalRow rows[] = {
        {"a source that is not created", &uncreated, order, PackingInfo()},
        {"no order", &filter, nullptr, PackingInfo()},
        {"a texture packing", &filter, order, texture},
    };
    for (const RefusalRow& row : rows) {
        SCOPED_TRACE(row.name);
        CPUTensor dst;
        EXPECT_FALSE((TransposeCastHelper<Ref, Ref>::Apply(Ref(dst), Ref(*row.src), row.order,
                                                           KvDevice::CPUDevice::DefaultDevice(), row.packing)));
    }
}

TEST(TransposeCastHelper, RefusesWhatItCannotRelay) {
    ExpectRefusals<float>(StorageDataKindFloat32);
    ExpectRefusals<Float16>(StorageDataKindFloat16);
    ExpectRefusals<int8_t>(StorageDataKindInt8);
}

TEST(TransposeCastHelperDeathTest, OrderEntryOutsideTheRankIsFatal) {
    // Death tests fork and abort, so they are skipped under the emulator.
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    CPUTensor src = MakeFloatTensor({2, 3});
    CPUTensor dst;
    // Entry 2 is outside rank 2. The helper's index check aborts with the quoted condition instead
    // of returning false.
    const int order[2] = {1, 2};
    using Ref = TensorRef<float, CPUTensor>;
    KV_EXPECT_CHECK_FAILURE(
        (TransposeCastHelper<Ref, Ref>::Apply(Ref(dst), Ref(src), order, KvDevice::CPUDevice::DefaultDevice(), {})),
        "i >= 0 && i < mSize && i < MaxSize");
}

} // namespace tensor_op_cast_helper_test
} // namespace kova
