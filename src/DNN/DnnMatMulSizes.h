#pragma once

// The sizes of a batched matrix product, shared by the graph's shape rule,
// the reference kernel and the ARM kernels, so that every layer sizes the
// product exactly as the kernels do.

#include <cstdint>

#include "Foundation/KvTensorShape.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace dnn {

// Sizes of a batched matrix product of a (rows x inner, after its batch axes)
// by b (inner x columns). A rank-1 a is one row, a rank-1 b one column. Writes
// the output shape and batchA, batchB, batch (= max of the two), M, N, K.
//
// Batch axes broadcast as everywhere else, but the product is accepted only
// when the broadcast batch holds exactly `batch` matrices, i.e. one operand's
// batch covers the whole output batch; batches that broadcast against each
// other (a [2,1,..] with b [1,3,..]) are refused. Consumers lay out the output
// batches row-major over the broadcast batch axes.
//
// False on an inner-size mismatch, on batch axes that do not broadcast, on the
// rule above, and for a rank-0 operand; the sizes written are then not
// meaningful. S is a shape (TensorShape or a graph operand's logical shape).
namespace detail {
// The product of sizes [0, end) as a 32-bit count; false when it overflows.
template<typename S>
bool MatMulBatchProduct(int& out, const S& shape, int end) {
    int product = 1;
    for (int i = 0; i < end; ++i) {
        if (__builtin_mul_overflow(product, shape[i], &product)) return false;
    }
    out = product;
    return true;
}
} // namespace detail

// Hostile sizes (from model files) never overflow: batch products and the
// element-count comparison are checked, and a product that overflows is
// refused. Ranks above the shape's capacity are broken invariants.
template<typename S>
bool CalcMatMulSizes(S& outShape, int& batchA, int& batchB, int& batch, int& M, int& N, int& K, const S& a,
                     const S& b) {
    batchA = batchB = batch = M = N = K = 1;
    const int ra = a.Size();
    const int rb = b.Size();
    KV_CHECK(ra <= S::MaxSize && rb <= S::MaxSize);
    if (ra < 1 || rb < 1) return false;

    if (ra == 1) {
        K = a[0];
    } else {
        if (!detail::MatMulBatchProduct(batchA, a, ra - 2)) return false;
        M = a[ra - 2];
        K = a[ra - 1];
    }
    if (rb == 1) {
        if (b[0] != K) return false;
    } else {
        if (!detail::MatMulBatchProduct(batchB, b, rb - 2)) return false;
        if (b[rb - 2] != K) return false;
        N = b[rb - 1];
    }
    batch = batchA > batchB ? batchA : batchB;

    if (ra >= 2 && rb >= 2) {
        S ca = a;
        S cb = b;
        ca[ra - 2] = M;
        ca[ra - 1] = N;
        cb[rb - 2] = M;
        cb[rb - 1] = N;
        if (!outShape.SetToBroadcast(ca, cb)) return false;
    } else if (ra == 1 && rb == 1) {
        outShape.Set(0, nullptr);
        outShape.PushBack(1);
    } else if (ra == 1) {
        outShape = b;
        outShape[rb - 2] = N;
        outShape.SetSize(rb - 1);
    } else {
        outShape = a;
        outShape.SetSize(ra - 1);
    }
    long long count = 1, expected = 1;
    for (int i = 0; i < outShape.Size(); ++i) {
        if (__builtin_mul_overflow(count, static_cast<long long>(outShape[i]), &count)) return false;
    }
    if (__builtin_mul_overflow(static_cast<long long>(batch), static_cast<long long>(M), &expected) ||
        __builtin_mul_overflow(expected, static_cast<long long>(N), &expected)) {
        return false;
    }
    return count == expected;
}

// Per output batch axis, how far (in matrices) an operand's batch index moves
// when that axis advances by one: 0 where the operand lacks the axis or has
// extent 1 there (numpy.matmul repeats it), else the product of the
// operand's batch extents after it. `operand` is A or B of a product that
// CalcMatMulSizes accepted; `outBatchRank` the output's number of batch axes.
template<typename S>
void BroadcastBatchSteps(int64_t* steps, const S& operand, int outBatchRank) {
    const int rank = operand.Size();
    const int batchRank = rank >= 2 ? rank - 2 : 0;
    int64_t running = 1;
    for (int k = outBatchRank - 1; k >= 0; --k) {
        const int axis = k - (outBatchRank - batchRank);
        if (axis < 0) {
            steps[k] = 0;
            continue;
        }
        steps[k] = operand[axis] == 1 ? 0 : running;
        running *= operand[axis];
    }
}

// Calls visit(i, matA, matB) for the output matrices i = 0 ... batch - 1 in
// order, with the A and B matrices numpy.matmul pairs with output matrix i:
// the output batch index is split over the output's batch axes (row-major)
// and each operand follows it through its own batch axes, staying at 0 on an
// axis of extent 1. Stops at the first visit that returns false and returns
// false then. The shapes are those CalcMatMulSizes accepted, with its outShape
// and batch.
template<typename S, typename F>
bool ForEachMatMulBatch(const S& outShape, const S& a, const S& b, int batch, F&& visit) {
    const int maxRank = a.Size() > b.Size() ? a.Size() : b.Size();
    const int outBatchRank = maxRank > 2 ? maxRank - 2 : 0;
    int64_t stepA[S::MaxSize] = {}, stepB[S::MaxSize] = {};
    int index[S::MaxSize] = {};
    BroadcastBatchSteps(stepA, a, outBatchRank);
    BroadcastBatchSteps(stepB, b, outBatchRank);
    int64_t matA = 0, matB = 0;
    for (int i = 0; i < batch; ++i) {
        if (!visit(i, matA, matB)) return false;
        for (int k = outBatchRank - 1; k >= 0; --k) {
            matA += stepA[k];
            matB += stepB[k];
            if (++index[k] < outShape[k]) break;
            matA -= stepA[k] * outShape[k];
            matB -= stepB[k] * outShape[k];
            index[k] = 0;
        }
    }
    return true;
}

} // namespace dnn
} // namespace kova
