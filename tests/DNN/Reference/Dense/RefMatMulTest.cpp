/*
 * Checks dnn::CalcMatMulSizes on numpy-style matmul shapes against a table. The table covers the
 * output shape, the matrix counts of A, B and the output, and M, N and K. RefCnnMatMul is then
 * checked against numpy results for the case names listed in matmul_cases.txt, each with _a, _b
 * and _c .npy files, in fp32 and fp16. A refusal test checks that a rejected call leaves its NaN-
 * or marker-filled output untouched.
 */
#include "DNN/DnnMatMulSizes.h"
#include "DNN/Reference/URefCnnMatMul.h"
#include "DenseTestTensors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace kova {
namespace uref {
namespace ref_mat_mul_test {

using test::ExpectClose;
using test::LoadTensorNpy;
using test::MakeFilled;
using test::ReadFloats;
using test::ShapeOf;

// batchA and batchB count the matrices in each operand, and batch counts the output matrices; a
// case with ok false leaves the rest at their defaults.
struct SizesCase {
    std::vector<int> a, b;
    bool ok = false;
    std::vector<int> out = {};
    int batchA = 0, batchB = 0, batch = 0, M = 0, N = 0, K = 0;
};

TEST(CalcMatMulSizes, ShapesAndBatchCounts) {
    // Trace {3, 3, 4} x {2, 3, 4, 5}: A holds 3 matrices and B holds 2 * 3 = 6. The batch axes (3)
    // and (2, 3) give 6 outputs, with M 3, N 5 and K 4. Two rank-1 operands ({4} x {4}) give
    // output {1} with M = N = 1.
    const SizesCase cases[] = {
        {{2, 3, 4}, {4, 5}, true, {2, 3, 5}, 2, 1, 2, 3, 5, 4},
        {{4}, {4}, true, {1}, 1, 1, 1, 1, 1, 4},
        {{4}, {2, 4, 5}, true, {2, 5}, 1, 2, 2, 1, 5, 4},
        {{2, 3, 4}, {4}, true, {2, 3}, 2, 1, 2, 3, 1, 4},
        {{1, 3, 4}, {2, 4, 5}, true, {2, 3, 5}, 1, 2, 2, 3, 5, 4},
        {{3, 3, 4}, {2, 3, 4, 5}, true, {2, 3, 3, 5}, 3, 6, 6, 3, 5, 4},
        {{2, 0, 4}, {4, 5}, true, {2, 0, 5}, 2, 1, 2, 0, 5, 4},
        {{2, 3, 2, 4}, {2, 1, 4, 5}, true, {2, 3, 2, 5}, 6, 2, 6, 2, 5, 4},
        {{3, 4}, {5, 6}, false}, // inner sizes differ
        {{2, 3, 4}, {2, 5, 6}, false},
        {{6, 3, 4}, {2, 3, 4, 5}, false}, // batch sizes 6 and 3 do not broadcast
        // Batch axes that broadcast against each other: (2, 1) with (3) gives
        // 6 output matrices, more than either operand holds.
        {{2, 1, 3, 4}, {3, 4, 5}, false},
        {{2, 1, 3, 4}, {1, 5, 4, 6}, false},
        {{0, 3, 4}, {4, 5}, false},
    };
    for (const SizesCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.a) + " x " + testing::PrintToString(c.b));
        TensorShape out;
        int batchA, batchB, batch, M, N, K;
        const bool ok = dnn::CalcMatMulSizes(out, batchA, batchB, batch, M, N, K, ShapeOf(c.a), ShapeOf(c.b));
        ASSERT_EQ(ok, c.ok);
        if (!ok) continue;
        EXPECT_TRUE(out == ShapeOf(c.out));
        EXPECT_EQ(std::vector<int>({batchA, batchB, batch, M, N, K}),
                  std::vector<int>({c.batchA, c.batchB, c.batch, c.M, c.N, c.K}));
    }
    TensorShape out, scalar;
    int s[6];
    // A rank-0 operand is refused.
    EXPECT_FALSE(dnn::CalcMatMulSizes(out, s[0], s[1], s[2], s[3], s[4], s[5], scalar, ShapeOf({4})));
}

std::vector<std::string> MatMulCases() {
    std::vector<std::string> names;
    std::ifstream in(test::TestDataPath(KOVA_TEST_DATA_DIR, "matmul_cases.txt"));
    // One case name per whitespace-separated word; a missing file gives an empty list, which the
    // caller's ASSERT_FALSE turns into a failure.
    for (std::string name; in >> name;) names.push_back(name);
    return names;
}

// Against numpy.matmul, broadcast batches included: every output batch pairs
// the operand batches numpy pairs (B batch (2, 1) against A batch (2, 3)
// repeats B along the second axis, not in turns).
template<typename T>
void RunNumpyCases(double atol, double rtol) {
    constexpr EStorageDataKind kind = StorageDataKindOf<T>::value;
    const auto names = MatMulCases();
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const CPUTensor a = LoadTensorNpy(name + "_a.npy", kind), b = LoadTensorNpy(name + "_b.npy", kind);
        // The expected values are always read as fp32, whatever kind the operands are.
        const CPUTensor expect = LoadTensorNpy(name + "_c.npy", StorageDataKindFloat32);
        std::vector<int> outShape(expect.Shape().begin(), expect.Shape().end());
        // NaN in the output makes any element that is not written fail ExpectClose.
        CPUTensor out = MakeFilled(outShape, NAN, kind);
        RefCnnMatMul<T> mm;
        ASSERT_TRUE(mm.Create());
        ASSERT_TRUE(mm.Execute(out, a, b));
        ExpectClose(ReadFloats(out), ReadFloats(expect), atol, rtol, "C");
    }
}

TEST(RefCnnMatMul, MatchesNumpyFp32) {
    RunNumpyCases<float>(1e-5, 1e-5);
}
// fp16 operands are rounded and every sum is rounded: K = 4 terms below 1.
TEST(RefCnnMatMul, MatchesNumpyFp16) {
    RunNumpyCases<KvFloat::Float16>(6e-3, 4e-3);
}

TEST(RefCnnMatMul, Refusals) {
    RefCnnMatMul<float> mm;
    // Runs A x B into an output filled with 7. On refusal it checks that the first element is
    // still 7.
    auto run = [&](std::vector<int> a, std::vector<int> b, std::vector<int> out) {
        CPUTensor ta = MakeFilled(a, 1.f), tb = MakeFilled(b, 1.f), tout = MakeFilled(out, 7.f);
        const bool ok = mm.Execute(tout, ta, tb);
        if (!ok) {
            EXPECT_EQ(ReadFloats(tout)[0], 7.f) << "refused without writing";
        }
        return ok;
    };
    // The batches match (2 and 2), but the inner sizes 4 and 5 do not.
    EXPECT_FALSE(run({2, 3, 4}, {2, 5, 6}, {2, 3, 6}));
    // A batch pair that broadcasts to more matrices than either operand holds is refused, as in
    // the size table.
    EXPECT_FALSE(run({2, 1, 3, 4}, {3, 4, 5}, {2, 3, 3, 5}));
    // An output of 24 elements cannot hold 2 * 3 * 5 = 30.
    EXPECT_FALSE(run({2, 3, 4}, {4, 5}, {2, 3, 4}));
    // Only the element count of the output is compared.
    EXPECT_TRUE(run({2, 3, 4}, {4, 5}, {6, 5}));
    CPUTensor scalar = MakeFilled({}, 1.f), b = MakeFilled({1}, 1.f), out = MakeFilled({1}, 0.f);
    EXPECT_FALSE(mm.Execute(out, scalar, b)) << "rank 0";
    CPUTensor half = MakeFilled({4}, 1.f, StorageDataKindFloat16), col = MakeFilled({4}, 1.f);
    // An fp16 A with an fp32 B and output is refused.
    EXPECT_FALSE(mm.Execute(out, half, col)) << "data kind";
}

} // namespace ref_mat_mul_test
} // namespace uref
} // namespace kova
