// Per-type dispatch of the plain-layout broadcast binary: the kernel shape a
// normalised form takes, the operator kinds each dispatcher refuses, and the
// fp32 Pow shortcuts by one value 2, 3 or 0.5.

#include "BinaryTester.h"

#include "PP/ArmPP/ArmCNN/UArmCNNBinary_Bfra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace kova {
namespace uarm {
namespace any {
namespace binary_dispatch_test {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

struct ShapeCase {
    const char* name;
    std::vector<int> a, b; // normalised extents
    EBinaryKernelShape want;
    int wantBlock;
};

// The normalised forms of the shape table: which operand varies where picks
// the kernel.
TEST(BinaryDispatch, ChoosesTheKernelShapeFromTheNormalisedForm) {
    const ShapeCase cases[] = {
        {"[2,3,4] with a scalar", {2, 3, 4}, {1, 1, 1}, BinaryKernelShapeRhsScalar, 1},
        {"[2,3,4] with [4]", {2, 3, 4}, {1, 1, 4}, BinaryKernelShapeRhsBlock, 4},
        {"equal shapes [6]", {6}, {6}, BinaryKernelShapeRhsBlock, 6},
        {"[3] with [1]", {3}, {1}, BinaryKernelShapeRhsScalar, 1},
        {"[1] with [5]", {1}, {5}, BinaryKernelShape5D, 1},
        {"[4,6] with [4,1]", {4, 6}, {4, 1}, BinaryKernelShape5D, 1},
        {"[2,3,4] with [3,1]", {2, 3, 4}, {1, 3, 1}, BinaryKernelShape5D, 1},
        {"rank 5 mixed", {2, 1, 2, 1, 2}, {1, 2, 1, 2, 1}, BinaryKernelShape5D, 1},
        {"rank 6 mixed", {2, 1, 2, 1, 2, 1}, {1, 2, 1, 2, 1, 2}, BinaryKernelShapeNone, 1},
        {"rank 6, b one block", {2, 1, 2, 1, 2, 3}, {1, 1, 1, 1, 1, 3}, BinaryKernelShapeRhsBlock, 3},
    };
    for (const ShapeCase& c : cases) {
        int block = -1;
        EXPECT_EQ(ChooseBinaryKernelShape(static_cast<int>(c.a.size()), c.a.data(), c.b.data(), block), c.want)
            << c.name;
        if (c.want != BinaryKernelShape5D && c.want != BinaryKernelShapeNone) {
            EXPECT_EQ(block, c.wantBlock) << c.name;
        }
    }
}

// Calls the fp32 arithmetic dispatcher on a normalised form whose strides are
// row-major over each operand, 0 where its extent is 1.
bool DispatchF32(int kind, const std::vector<int>& extentsA, const std::vector<int>& extentsB,
                 const std::vector<float>& a, const std::vector<float>& b, std::vector<float>& out) {
    return test::DispatchNormalised<float, float>(ArmCNNBinaryBfrDispatchCompute<float, float>, kind, extentsA,
                                                  extentsB, a, b, out, 1, -123.0f);
}

void ExpectSameFloats(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i])) {
            EXPECT_TRUE(std::isnan(got[i])) << i;
        } else {
            uint32_t g, w;
            std::memcpy(&g, &got[i], 4);
            std::memcpy(&w, &want[i], 4);
            EXPECT_EQ(g, w) << i << ": " << got[i] << " vs " << want[i];
        }
    }
}

TEST(BinaryDispatch, PowByOneValueTakesTheShortcuts) {
    std::vector<float> out;
    ASSERT_TRUE(DispatchF32(4, {4}, {1}, {-3, 0.5f, kInf, kNaN}, {2.0f}, out));
    ExpectSameFloats(out, {9, 0.25f, kInf, kNaN});
    ASSERT_TRUE(DispatchF32(4, {2}, {1}, {-2, 0.5f}, {3.0f}, out));
    ExpectSameFloats(out, {-8, 0.125f});
    // The square root with powf's values at -0 and -infinity, in the vector
    // lanes and in the tail.
    const std::vector<float> roots = {4, -4, -0.0f, kInf, -kInf, 16, 2, -0.0f, -kInf};
    ASSERT_TRUE(DispatchF32(4, {9}, {1}, roots, {0.5f}, out));
    ExpectSameFloats(out, {2, kNaN, 0.0f, kInf, kInf, 4, std::sqrt(2.0f), 0.0f, kInf});
    // The shortcut goes by b's element count, whatever the rank.
    ASSERT_TRUE(DispatchF32(4, {2, 3, 5}, {1, 1, 1}, std::vector<float>(30, 1.5f), {2.0f}, out));
    ExpectSameFloats(out, std::vector<float>(30, 2.25f));
}

// Every other Pow runs the general power kernel; these rows are shorter
// than a group, so every element is powf's.
TEST(BinaryDispatch, OtherPowRunsTheGeneralKernel) {
    std::vector<float> out;
    for (float v : {1.0f, 4.0f, -2.0f, kNaN}) {
        ASSERT_TRUE(DispatchF32(4, {3}, {1}, {1, 2, 3}, {v}, out)) << v;
        ExpectSameFloats(out, {std::pow(1.0f, v), std::pow(2.0f, v), std::pow(3.0f, v)});
    }
    ASSERT_TRUE(DispatchF32(4, {2}, {2}, {1, 2}, {2.0f, 2.0f}, out)); // two elements of 2: no shortcut
    ExpectSameFloats(out, {1, 4});
}

TEST(BinaryDispatch, RefusesKindsOutsideItsGroupAndRank6Broadcasts) {
    std::vector<float> out;
    for (int kind : {-1, 8, 13, 18, 19}) {
        EXPECT_FALSE(DispatchF32(kind, {3}, {1}, {1, 2, 3}, {1}, out)) << kind;
        EXPECT_EQ(out, std::vector<float>(3, -123.0f));
    }
    const std::vector<int> a6 = {2, 1, 2, 1, 2, 1}, b6 = {1, 2, 1, 2, 1, 2};
    EXPECT_FALSE(DispatchF32(0, a6, b6, std::vector<float>(8, 1), std::vector<float>(8, 2), out));
    EXPECT_EQ(out, std::vector<float>(64, -123.0f));
    // The same mixed broadcast at rank 5 runs the 5-D shape.
    const std::vector<int> a5 = {2, 1, 2, 1, 2}, b5 = {1, 2, 1, 2, 1};
    std::vector<float> a(8), b(4);
    for (int i = 0; i < 8; ++i) a[i] = static_cast<float>(i);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<float>(100 * i);
    ASSERT_TRUE(DispatchF32(0, a5, b5, a, b, out));
    for (int i0 = 0; i0 < 2; ++i0)
        for (int i1 = 0; i1 < 2; ++i1)
            for (int i2 = 0; i2 < 2; ++i2)
                for (int i3 = 0; i3 < 2; ++i3)
                    for (int i4 = 0; i4 < 2; ++i4) {
                        const int o = (((i0 * 2 + i1) * 2 + i2) * 2 + i3) * 2 + i4;
                        EXPECT_EQ(out[o], a[(i0 * 2 + i2) * 2 + i4] + b[i1 * 2 + i3]) << o;
                    }
}

} // namespace binary_dispatch_test
} // namespace any
} // namespace uarm
} // namespace kova
