/*
 * Copies a tensor into a dense row-major buffer, either from a dense source in one run or from a
 * strided source one row at a time. The strided path lets StridedWalk enumerate rows in
 * destination order and gives it a lambda that converts one row, as a block when the innermost
 * stride is 1. Typed forms convert through the shared element casts. The type-erased strided form
 * picks an unsigned integer type of the element's width, so the bytes move unchanged.
 */
#include "Foundation/TensorOp/ToCopy.h"

#include "Foundation/KvTensorShape.h"
#include "Foundation/TensorOp/ToElementCast.h"

#include <vector>

namespace kova {

namespace {

// Rank 0 is a scalar of one element; for rank > 0 the product, and any refusal, come from
// SafeCalcProdSizes.
bool DenseCount(int rank, const int* sizes, int& count) {
    if (rank < 0 || (rank > 0 && sizes == nullptr)) return false;
    if (rank == 0) {
        count = 1;
        return true;
    }
    return SafeCalcProdSizes(count, rank, sizes);
}

// Odometer over the outer axes with the innermost axis as one row; `copyRow`
// gets the row's first source element (in elements from src) and the index of
// the row's first destination element. Fails before writing when a size is not
// positive or the innermost stride is zero; a zero stride on an outer axis of
// size > 1 fails when that axis first advances.
template<typename CopyRow>
bool StridedWalk(int rank, const int* sizes, const int* strides, CopyRow copyRow) {
    // Example: sizes (2, 3) with strides (1, 2) give rows starting at 0 and 1 that read elements
    // 0, 2, 4 and 1, 3, 5 into destination 0..2 and 3..5.
    const int inner = rank - 1;
    if (sizes[inner] <= 0 || strides[inner] == 0) return false;
    for (int k = 0; k < inner; ++k)
        if (sizes[k] <= 0) return false;

    // rowStart[k] is the source offset where axis k's current value begins with every deeper index
    // at 0, so advancing axis j only needs rowStart[j] + strides[j].
    std::vector<int> index(rank, 0);
    std::vector<std::ptrdiff_t> rowStart(rank, 0);
    size_t written = 0;
    for (;;) {
        copyRow(rowStart[inner], written);
        written += static_cast<size_t>(sizes[inner]);
        // A rank-1 tensor is a single row.
        if (rank == 1) return true;
        int j = rank - 2;
        // Odometer carry: an axis that reaches its size wraps to 0 and the next outer axis
        // advances.
        while (j >= 0 && ++index[j] == sizes[j]) {
            index[j] = 0;
            --j;
        }
        if (j < 0) return true;
        // Only an axis that actually advances needs a non-zero stride, so an outer axis of size 1
        // may have stride 0; rows copied before a failure stay written.
        if (strides[j] == 0) return false;
        // Rows restart from the advanced axis's position, with inner indices at 0.
        const std::ptrdiff_t base = rowStart[j] + strides[j];
        for (int k = j; k < rank; ++k) rowStart[k] = base;
    }
}

} // namespace

template<typename D, typename S>
bool CopyTensor(D* dst, const S* src, int rank, const int* sizes) {
    int count = 0;
    if (dst == nullptr || src == nullptr || !DenseCount(rank, sizes, count)) return false;
    tensorop::CastRun(dst, src, static_cast<size_t>(count));
    return true;
}

template<typename D, typename S>
bool CopyTensor(D* dst, const S* src, int rank, const int* sizes, const int* strides) {
    if (dst == nullptr || src == nullptr || strides == nullptr || rank < 0 || (rank > 0 && sizes == nullptr))
        return false;
    // A scalar reads neither sizes nor strides, but strides must still be non-null.
    if (rank == 0) {
        dst[0] = tensorop::CastElement<D>(src[0]);
        return true;
    }
    const int inner = rank - 1;
    const int innerSize = sizes[inner];
    const int innerStride = strides[inner];
    return StridedWalk(rank, sizes, strides, [&](std::ptrdiff_t from, size_t to) {
        const S* row = src + from;
        D* out = dst + to;
        // A unit inner stride lets CastRun move the row as one block.
        if (innerStride == 1) {
            tensorop::CastRun(out, row, static_cast<size_t>(innerSize));
        } else {
            // The offset is computed in ptrdiff_t, so a negative stride reaches elements before
            // row.
            for (int k = 0; k < innerSize; ++k) out[k] = tensorop::CastElement<D>(row[std::ptrdiff_t(k) * innerStride]);
        }
    });
}

bool CopyTensor(void* dst, const void* src, int rank, const int* sizes, size_t elementSize) {
    int count = 0;
    if (dst == nullptr || src == nullptr || elementSize == 0 || !DenseCount(rank, sizes, count)) return false;
    // count is already bounded by DenseCount before it is scaled to bytes.
    std::memcpy(dst, src, static_cast<size_t>(count) * elementSize);
    return true;
}

bool CopyTensor(void* dst, const void* src, int rank, const int* sizes, const int* strides, size_t elementSize) {
    // Elements are read as same-width unsigned integers, so CastElement returns them unchanged;
    // any other width is refused.
    switch (elementSize) {
    case 1: return CopyTensor(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src), rank, sizes, strides);
    case 2: return CopyTensor(static_cast<uint16_t*>(dst), static_cast<const uint16_t*>(src), rank, sizes, strides);
    case 4: return CopyTensor(static_cast<uint32_t*>(dst), static_cast<const uint32_t*>(src), rank, sizes, strides);
    case 8: return CopyTensor(static_cast<uint64_t*>(dst), static_cast<const uint64_t*>(src), rank, sizes, strides);
    default: return false;
    }
}

#define KOVA_COPY_TENSOR_PAIR(D, S)                                                                                    \
    template bool CopyTensor<D, S>(D*, const S*, int, const int*);                                                     \
    template bool CopyTensor<D, S>(D*, const S*, int, const int*, const int*);

KOVA_COPY_TENSOR_PAIR(uint8_t, float)
KOVA_COPY_TENSOR_PAIR(uint8_t, uint8_t)
KOVA_COPY_TENSOR_PAIR(float, float)
KOVA_COPY_TENSOR_PAIR(KvFloat::Float16, float)
KOVA_COPY_TENSOR_PAIR(float, KvFloat::Float16)
KOVA_COPY_TENSOR_PAIR(KvFloat::Float16, KvFloat::Float16)
KOVA_COPY_TENSOR_PAIR(uint16_t, uint16_t)
KOVA_COPY_TENSOR_PAIR(uint32_t, uint32_t)
KOVA_COPY_TENSOR_PAIR(uint64_t, uint64_t)

#undef KOVA_COPY_TENSOR_PAIR

} // namespace kova
