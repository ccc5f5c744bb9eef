/*
 * Checks LoadTensorTo, which fills an algorithm's tensor from a model's tensor. A dense source of
 * the same kind has its memory block shared, so its reference count rises from 1 to 2. A source of
 * the other float kind is converted into new memory. Passing true as the third argument, or a
 * strided source, gives a dense copy. A source that is not created, or one holding int32 data, is
 * refused. The template argument picks the destination kind.
 */
#include "DNN/Reference/URefCnnLoadTensor.h"
#include "DenseTestTensors.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kova {
namespace uref {
namespace ref_load_tensor_test {

using KvFloat::Float16;
using test::MakeInt32Tensor;
using test::MakeTensor;
using test::ReadFloats;

TEST(LoadTensorTo, SameKindIsSharedNotCopied) {
    CPUTensor src = MakeTensor({2, 3}, {1, 2, 3, 4, 5, 6});
    // The count is 1 before the load, so reading 2 afterwards shows that the block is shared
    // rather than copied.
    ASSERT_EQ(src.GetStorage().Memory().RefCount(), 1);
    CPUTensor dst;
    ASSERT_TRUE(LoadTensorTo<float>(dst, src, false));
    EXPECT_EQ(src.GetStorage().Memory().RefCount(), 2);
    EXPECT_EQ(dst.Data(), src.Data());
    EXPECT_TRUE(dst.HasShape(src.Shape()));
    EXPECT_TRUE(dst.IsFullyPacked());
    EXPECT_EQ(dst.DataKind(), StorageDataKindFloat32);
    // The model may drop its copy: the algorithm's keeps the block alive.
    src.Destroy();
    // The destination's reference keeps the block readable after the source is destroyed.
    EXPECT_EQ(ReadFloats(dst), (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

TEST(LoadTensorTo, OtherFloatKindIsConvertedIntoAnIndependentCopy) {
    CPUTensor src = MakeTensor({3}, {0.5f, -2.f, 1.f / 3.f}, StorageDataKindFloat16);
    CPUTensor dst;
    ASSERT_TRUE(LoadTensorTo<float>(dst, src, false));
    EXPECT_EQ(dst.DataKind(), StorageDataKindFloat32);
    EXPECT_NE(dst.Data(), src.Data());
    EXPECT_EQ(ReadFloats(dst), ReadFloats(src)) << "fp16 widens exactly";
    // Writing into the source after the load leaves the converted copy at 0.5, which shows the
    // copy is independent.
    src.DataAs<Float16>()[0] = Float16(7.f);
    EXPECT_EQ(ReadFloats(dst)[0], 0.5f);

    CPUTensor half;
    // In half precision the step at 1 is 1/1024, so 1 + 1/2048 is a tie and rounds to even, giving
    // 1. 70000 is above 65504 and becomes infinity.
    CPUTensor wide = MakeTensor({2}, {1.f + 1.f / 2048.f, 70000.f});
    ASSERT_TRUE(LoadTensorTo<Float16>(half, wide, false));
    EXPECT_EQ(ReadFloats(half), (std::vector<float>{1.f, INFINITY}));
}

TEST(LoadTensorTo, ForcedCopyAndStridedSourcesGiveDenseCopies) {
    CPUTensor src = MakeTensor({3, 2}, {1, 2, 3, 4, 5, 6});
    CPUTensor forced;
    ASSERT_TRUE(LoadTensorTo<float>(forced, src, true));
    EXPECT_NE(forced.Data(), src.Data());
    // A forced copy leaves the source's count at 1.
    EXPECT_EQ(src.GetStorage().Memory().RefCount(), 1);

    // A transposed view of the same block: sharing it as dense would read it
    // in the wrong order, so it is copied.
    CPUTensor view = src;
    // Shape {2, 3} with strides {1, 2} reads element (i, j) at offset i + 2j. Row 0 is offsets 0,
    // 2, 4 (values 1, 3, 5) and row 1 is offsets 1, 3, 5 (values 2, 4, 6).
    view.Shape()[0] = 2;
    view.Shape()[1] = 3;
    view.Strides()[0] = 1;
    view.Strides()[1] = 2;
    CPUTensor dst;
    ASSERT_TRUE(LoadTensorTo<float>(dst, view, false));
    EXPECT_NE(dst.Data(), src.Data());
    EXPECT_EQ(ReadFloats(dst), (std::vector<float>{1, 3, 5, 2, 4, 6}));
}

TEST(LoadTensorTo, Refusals) {
    CPUTensor dst = MakeTensor({2}, {9, 9});
    const void* before = dst.Data();
    CPUTensor notCreated;
    // A source that is not created is refused before the destination is touched.
    EXPECT_FALSE(LoadTensorTo<float>(dst, notCreated, false));
    EXPECT_EQ(dst.Data(), before) << "destination untouched";
    EXPECT_EQ(dst.DataKind(), StorageDataKindFloat32);

    CPUTensor ints = MakeInt32Tensor({2}, {1, 2});
    // An int32 source is refused too, but here the destination loses its memory, unlike the case
    // above.
    EXPECT_FALSE(LoadTensorTo<float>(dst, ints, false));
    EXPECT_FALSE(dst.IsCreated()) << "left without memory";
}

} // namespace ref_load_tensor_test
} // namespace uref
} // namespace kova
