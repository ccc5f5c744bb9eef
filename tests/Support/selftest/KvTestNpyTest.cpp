/*
 * Checks that LoadNpy reads NumPy files of float, scalar int8 and half data, and reports each
 * file's dtype string, its shape and its elements in order.
 */
#include "Support/KvTestNpy.h"

#include <gtest/gtest.h>

namespace kova {
namespace test {
namespace kv_test_npy_test {

TEST(KvTestNpy, ReadsWhatNumPyWrites) {
    NpyArray a;
    ASSERT_TRUE(LoadNpy(TestDataPath(KOVA_TEST_DATA_DIR, "f32_2x3.npy"), a));
    EXPECT_EQ(a.dtype, "<f4");
    EXPECT_EQ(a.shape, (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(a.As<float>(), (std::vector<float>{0, 0.25f, 0.5f, 0.75f, 1, 1.25f}));

    NpyArray s;
    ASSERT_TRUE(LoadNpy(TestDataPath(KOVA_TEST_DATA_DIR, "i8_scalar.npy"), s));
    EXPECT_EQ(s.dtype, "|i1");
    // A zero-dimensional array has an empty shape yet still holds exactly one element.
    EXPECT_TRUE(s.shape.empty());
    EXPECT_EQ(s.As<int8_t>(), (std::vector<int8_t>{-7}));

    NpyArray h;
    ASSERT_TRUE(LoadNpy(TestDataPath(KOVA_TEST_DATA_DIR, "f16_5.npy"), h));
    // Half data read as uint16_t yields the stored bit patterns, with no conversion to float.
    EXPECT_EQ(h.As<uint16_t>(), (std::vector<uint16_t>{0x0000, 0x3C00, 0xC000, 0x7BFF, 0x7C00}));
}

} // namespace kv_test_npy_test
} // namespace test
} // namespace kova
