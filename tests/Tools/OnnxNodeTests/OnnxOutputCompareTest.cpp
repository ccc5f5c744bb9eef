// The node tests' output comparison counts the same elements apart as
// NumPy's isclose (rtol 1e-3, atol 1e-7, NaN equal to NaN) on floats near
// the bound, at zero, at NaN and infinities, and the same unequal elements
// on integers and booleans; kinds or shapes that differ are never a match.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OnnxOutputCompare.h"
#include "Support/KvTestNpy.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace test {
namespace onnx_output_compare_test {

CPUTensor Load(const std::string& name) {
    NpyArray a;
    EXPECT_TRUE(LoadNpy(TestDataPath(KOVA_TEST_DATA_DIR, name), a));
    return TensorFromNpy(a);
}

class OnnxOutputCompareCase : public ::testing::TestWithParam<const char*> {};

TEST_P(OnnxOutputCompareCase, CountsWhatNumPyCounts) {
    const std::string prefix = std::string("cmp_") + GetParam();
    const CPUTensor actual = Load(prefix + "_actual.npy");
    const CPUTensor expected = Load(prefix + "_expected.npy");
    NpyArray count;
    ASSERT_TRUE(LoadNpy(TestDataPath(KOVA_TEST_DATA_DIR, prefix + "_count.npy"), count));
    const int64_t numpyCount = count.As<int64_t>().at(0);

    const OutputDiff diff = CompareOutput(actual, expected);
    EXPECT_EQ(diff.mismatches, numpyCount) << diff.what;
    EXPECT_EQ(diff.what.empty(), numpyCount == 0) << diff.what;
    // The expected tensor always matches itself.
    EXPECT_EQ(CompareOutput(expected, expected).what, "");
}

INSTANTIATE_TEST_SUITE_P(NumPy, OnnxOutputCompareCase,
                         ::testing::Values("f32_near", "f64_near", "f16_ulps", "f32_special", "i64", "i8", "bool",
                                           "u8_equal"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST(OnnxOutputCompare, DifferentKindOrShapeNeverMatches) {
    const CPUTensor f = MakeTensorOf<float>({2, 3}, StorageDataKindFloat32, std::vector<float>(6, 1.0f));
    const CPUTensor i = MakeTensorOf<int32_t>({2, 3}, StorageDataKindInt32, std::vector<int32_t>(6, 1));
    const CPUTensor flat = MakeTensorOf<float>({6}, StorageDataKindFloat32, std::vector<float>(6, 1.0f));
    const CPUTensor scalar = MakeTensorOf<float>({}, StorageDataKindFloat32, std::vector<float>(1, 1.0f));
    const CPUTensor one = MakeTensorOf<float>({1}, StorageDataKindFloat32, std::vector<float>(1, 1.0f));
    EXPECT_NE(CompareOutput(i, f).what, "");
    EXPECT_NE(CompareOutput(flat, f).what, "");
    // A reduction that loses keepdims gives [] where [1] or [1,1,1] is expected.
    EXPECT_NE(CompareOutput(scalar, one).what, "");
    EXPECT_NE(CompareOutput(one, scalar).what, "");
}

TEST(OnnxOutputCompare, EmptyTensorsOfOneShapeMatch) {
    const CPUTensor a = MakeTensor({0, 3}, StorageDataKindFloat32);
    const CPUTensor b = MakeTensor({0, 3}, StorageDataKindFloat32);
    const CPUTensor c = MakeTensor({3, 0}, StorageDataKindFloat32);
    EXPECT_EQ(CompareOutput(a, b).what, "");
    EXPECT_NE(CompareOutput(a, c).what, "");
}

} // namespace onnx_output_compare_test
} // namespace test
} // namespace kova
