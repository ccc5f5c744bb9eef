#pragma once

#include <cstdint>
#include <set>

#include "DNN/KvDnnSizeLimitedArray.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace dnn {

// Cost counters of one operator (or the sum over a model).
struct OpStats {
    int64_t numMacc = 0;  // multiply-accumulates
    int64_t numComp = 0;  // comparisons
    int64_t numAdd = 0;   // additions
    int64_t numDiv = 0;   // divisions
    int64_t numMul = 0;   // multiplications
    int64_t numTrans = 0; // transcendental operations
    int64_t numBytes = 0; // bytes of the operands touched

    void Reset();
    // Adds count * rhs to every counter. rhs is a single operator's cost and
    // therefore never negative: a negative counter is a broken invariant.
    void Accum(int64_t count, const OpStats& rhs);
};

// Turns possibly negative axes into a sorted set of distinct axes in
// [0, rank). False (no message) at the first axis outside [-rank, rank);
// `out` then holds the axes accepted before it. Rank 0 rejects any axis.
bool DnnCorrectAxes(std::set<int>& out, const DnnSizeLimitedArray<int, 8>& axes, int rank);

// Normalises one axis for `rank`: an axis in [-rank, rank) becomes its
// position in [0, rank). False for rank < 1 or an axis outside that range, so
// an axis never reaches an index check.
bool DnnNormalizeAxis(int& out, int axis, int rank);

// Sizes of a matrix product with NumPy matmul semantics. A rank-1 left
// operand is one row, a rank-1 right operand one column; from rank 2 the last
// two sizes are the matrix and the others the batch (its product in batchA /
// batchB). The output shape broadcasts the batches; false when the inner
// sizes differ, the batches do not broadcast, or the output is not
// batchOut x M x N elements (batches formed by broadcasting both sides, which
// the kernels cannot walk). Ranks above 8 are broken invariants.
namespace detail {
// The product of sizes [0, end) into a 32-bit count; false when it overflows.
template <typename Shape>
bool BatchProduct(int& out, const Shape& shape, int end) {
    int product = 1;
    for (int i = 0; i < end; ++i) {
        if (__builtin_mul_overflow(product, shape[i], &product)) return false;
    }
    out = product;
    return true;
}
} // namespace detail

template <typename Shape>
bool CalcMatMulSizes(Shape& out, int& batchA, int& batchB, int& batchOut, int& M, int& N, int& K,
                     const Shape& lhs, const Shape& rhs) {
    batchA = batchB = batchOut = M = N = K = 1;
    const int rankA = lhs.Size();
    const int rankB = rhs.Size();
    KV_CHECK(rankA <= Shape::MaxSize && rankB <= Shape::MaxSize);
    if (rankA < 1 || rankB < 1) return false;
    if (rankA == 1) {
        K = lhs[0];
    } else {
        K = lhs[rankA - 1];
        M = lhs[rankA - 2];
        if (!detail::BatchProduct(batchA, lhs, rankA - 2)) return false;
    }
    if (rankB == 1) {
        if (rhs[0] != K) return false;
    } else {
        if (rhs[rankB - 2] != K) return false;
        N = rhs[rankB - 1];
        if (!detail::BatchProduct(batchB, rhs, rankB - 2)) return false;
    }
    batchOut = batchA > batchB ? batchA : batchB;
    if (rankA >= 2 && rankB >= 2) {
        Shape a = lhs;
        Shape b = rhs;
        a[rankA - 2] = M;
        a[rankA - 1] = N;
        b[rankB - 2] = M;
        b[rankB - 1] = N;
        if (!out.SetToBroadcast(a, b)) return false;
    } else if (rankA == 1 && rankB == 1) {
        out = Shape{1};
    } else if (rankA == 1) {
        out = rhs;
        out[rankB - 2] = rhs[rankB - 1];
        out.SetSize(rankB - 1);
    } else {
        out = lhs;
        out.SetSize(rankA - 1);
    }
    int64_t count = 1, expected = 1;
    for (int i = 0; i < out.Size(); ++i) {
        if (__builtin_mul_overflow(count, static_cast<int64_t>(out[i]), &count)) return false;
    }
    if (__builtin_mul_overflow(static_cast<int64_t>(batchOut), static_cast<int64_t>(M), &expected) ||
        __builtin_mul_overflow(expected, static_cast<int64_t>(N), &expected)) {
        return false;
    }
    return count == expected;
}

} // namespace dnn
} // namespace kova
