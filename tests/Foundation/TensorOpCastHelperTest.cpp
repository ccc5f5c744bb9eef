#include "Foundation/TensorOp/CopyCastHelper.h"
#include "Foundation/TensorOp/TransposeCastHelper.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestEmulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace kova {
namespace tensor_op_cast_helper_test {

using KvFloat::Float16;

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
    src.Strides()[0] = 1;
    src.Strides()[1] = 2;
    CPUTensor dst;
    ASSERT_TRUE((CopyCastHelper<TensorRef<float, CPUTensor>, CPUTensor>::Apply(
        TensorRef<float, CPUTensor>(dst), src, KvDevice::CPUDevice::DefaultDevice(), {})));
    const std::vector<float> expect{0, 1, 2, 0.5f, 1.5f, 2.5f};
    EXPECT_EQ(std::vector<float>(dst.DataAs<float>(), dst.DataAs<float>() + 6), expect);
}

TEST(CopyCastHelper, Refusals) {
    CPUTensor empty, dst;
    auto& device = KvDevice::CPUDevice::DefaultDevice();
    using Helper = CopyCastHelper<TensorRef<float, CPUTensor>, CPUTensor>;
    EXPECT_FALSE(Helper::Apply(TensorRef<float, CPUTensor>(dst), empty, device, {}));
    CPUTensor src = MakeFloatTensor({4});
    PackingInfo texture;
    texture.method = PackingMethodTexNCHW;
    EXPECT_FALSE(Helper::Apply(TensorRef<float, CPUTensor>(dst), src, device, texture));
    src.SetDataKind(StorageDataKindInt32);
    EXPECT_FALSE(Helper::Apply(TensorRef<float, CPUTensor>(dst), src, device, {}));
}

TEST(TransposeCastHelper, RelaysAFilter) {
    CPUTensor src = MakeFloatTensor({2, 3, 4, 5});
    CPUTensor dst;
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
    EXPECT_EQ(out[((1 * 5 + 2) * 3 + 1) * 2 + 1], in[((1 * 3 + 1) * 4 + 1) * 5 + 2]);

    EXPECT_FALSE(
        (TransposeCastHelper<Ref, Ref>::Apply(Ref(dst), Ref(src), nullptr, KvDevice::CPUDevice::DefaultDevice(), {})));
    const int repeated[4] = {0, 0, 1, 2};
    EXPECT_FALSE(
        (TransposeCastHelper<Ref, Ref>::Apply(Ref(dst), Ref(src), repeated, KvDevice::CPUDevice::DefaultDevice(), {})));
}

TEST(TransposeCastHelperDeathTest, OrderEntryOutsideTheRankIsFatal) {
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    CPUTensor src = MakeFloatTensor({2, 3});
    CPUTensor dst;
    const int order[2] = {1, 2};
    using Ref = TensorRef<float, CPUTensor>;
    KV_EXPECT_CHECK_FAILURE(
        (TransposeCastHelper<Ref, Ref>::Apply(Ref(dst), Ref(src), order, KvDevice::CPUDevice::DefaultDevice(), {})),
        "i >= 0 && i < mSize && i < MaxSize");
}

} // namespace tensor_op_cast_helper_test
} // namespace kova
