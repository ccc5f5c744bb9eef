// Cumulative sums through RefCnnCumSum<0>::Execute.

#include <gtest/gtest.h>

#include "DNN/Reference/URefCnnCumSum.h"
#include "Support/KvTestRefCases.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace uref {
namespace cum_sum_test {

using test::MakeTensorOf;
using test::ValuesOf;

RefCnnCumSum<0> MakeCumSum(bool exclusive, bool reverse) {
    RefCnnCumSum<0>::Params p;
    p.exclusive = exclusive;
    p.reverse = reverse;
    RefCnnCumSum<0> c;
    EXPECT_TRUE(c.Create(p));
    return c;
}

// s64, fp16 and fp32 along first, middle, last and wrapped axes, in all four
// forms, against NumPy's cumsum (exclusive: minus the element itself). fp16
// sums are checked against float64 sums rounded once: the library holds fp16
// running sums in fp32, where NumPy's fp16 cumsum rounds every partial sum.
TEST(RefCnnCumSum, MatchesNumPy) {
    for (const auto& c : test::LoadRefCases("cumsum")) {
        CPUTensor in = test::TensorFromNpy(c.inputs[0]);
        CPUTensor out = test::TensorFromNpy(c.outputs[0]);
        std::memset(out.Data(), 0x7f, c.outputs[0].bytes.size());
        const auto op = MakeCumSum(c.Int("exclusive") != 0, c.Int("reverse") != 0);
        ASSERT_TRUE(op.Execute(out, in, c.Int("axis"))) << c.name;
        test::ExpectArrayNear(c.name, out.Data(), c.outputs[0], 1e-5, 2e-3);
    }
}

TEST(RefCnnCumSum, AxesWrapAndInPlace) {
    CPUTensor in = MakeTensorOf<float>({2, 2}, StorageDataKindFloat32, {1, 2, 3, 4});
    CPUTensor out = MakeTensorOf<float>({2, 2}, StorageDataKindFloat32, {0, 0, 0, 0});
    const auto op = MakeCumSum(false, false);
    ASSERT_TRUE(op.Execute(out, in, 0));
    EXPECT_EQ(ValuesOf<float>(out), (std::vector<float>{1, 2, 4, 6}));
    ASSERT_TRUE(op.Execute(out, in, 2)); // rank wraps to axis 0
    EXPECT_EQ(ValuesOf<float>(out), (std::vector<float>{1, 2, 4, 6}));
    for (int axis : {1, -1, 3}) {
        ASSERT_TRUE(op.Execute(out, in, axis)) << axis;
        EXPECT_EQ(ValuesOf<float>(out), (std::vector<float>{1, 3, 3, 7})) << axis;
    }
    // In place, exclusive and reversed: each element is read before its output.
    ASSERT_TRUE(MakeCumSum(true, true).Execute(in, in, 1));
    EXPECT_EQ(ValuesOf<float>(in), (std::vector<float>{2, 0, 4, 0}));
}

TEST(RefCnnCumSum, Refusals) {
    const auto op = MakeCumSum(false, false);
    CPUTensor f = MakeTensorOf<float>({2, 2}, StorageDataKindFloat32, {1, 2, 3, 4});
    CPUTensor out = MakeTensorOf<float>({2, 2}, StorageDataKindFloat32, {-1, -1, -1, -1});
    // An axis below -rank is refused rather than used as a negative index.
    EXPECT_FALSE(op.Execute(out, f, -3));
    // s32 and u8 are not summed; kinds and shapes must agree.
    CPUTensor s32 = MakeTensorOf<int32_t>({2, 2}, StorageDataKindInt32, {1, 2, 3, 4});
    CPUTensor s32out = MakeTensorOf<int32_t>({2, 2}, StorageDataKindInt32, {0, 0, 0, 0});
    EXPECT_FALSE(op.Execute(s32out, s32, 0));
    CPUTensor u8 = MakeTensorOf<uint8_t>({2}, StorageDataKindUInt8, {1, 2});
    CPUTensor u8out = MakeTensorOf<uint8_t>({2}, StorageDataKindUInt8, {0, 0});
    EXPECT_FALSE(op.Execute(u8out, u8, 0));
    CPUTensor h = test::MakeHalfTensor({2, 2}, {1, 2, 3, 4});
    EXPECT_FALSE(op.Execute(out, h, 0));
    CPUTensor flat = MakeTensorOf<float>({4}, StorageDataKindFloat32, {-1, -1, -1, -1});
    EXPECT_FALSE(op.Execute(flat, f, 0));
    CPUTensor transposed = MakeTensorOf<float>({2, 1}, StorageDataKindFloat32, {-1, -1});
    CPUTensor column = MakeTensorOf<float>({1, 2}, StorageDataKindFloat32, {1, 2});
    EXPECT_FALSE(op.Execute(transposed, column, 0));
    // Rank 0 and a tensor with a size 0 (which has no memory).
    CPUTensor scalar = MakeTensorOf<float>({}, StorageDataKindFloat32, {1});
    CPUTensor scalarOut = MakeTensorOf<float>({}, StorageDataKindFloat32, {-1});
    EXPECT_FALSE(op.Execute(scalarOut, scalar, 0));
    CPUTensor zero = test::MakeTensor({2, 0}, StorageDataKindFloat32);
    CPUTensor zeroOut = test::MakeTensor({2, 0}, StorageDataKindFloat32);
    EXPECT_FALSE(op.Execute(zeroOut, zero, 0));
    // Shapes that grew after the memory was made (both tensors alike, so only
    // the memory size tells): refused rather than overrun.
    CPUTensor grownIn = MakeTensorOf<float>({2, 2}, StorageDataKindFloat32, {1, 2, 3, 4});
    CPUTensor grownOut = MakeTensorOf<float>({2, 2}, StorageDataKindFloat32, {-1, -1, -1, -1});
    grownIn.Shape()[0] = 3;
    grownOut.Shape()[0] = 3;
    ASSERT_TRUE(grownIn.UpdateStrides() && grownOut.UpdateStrides());
    EXPECT_FALSE(op.Execute(grownOut, grownIn, 0));
    EXPECT_EQ(ValuesOf<float>(out), (std::vector<float>{-1, -1, -1, -1}));
    EXPECT_EQ(ValuesOf<float>(scalarOut)[0], -1.0f);
}

} // namespace cum_sum_test
} // namespace uref
} // namespace kova
