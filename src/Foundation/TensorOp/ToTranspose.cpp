/*
 * Permutes tensor axes into a dense row-major destination and transposes batches of padded
 * matrices, in typed and type-erased forms. The dense entry points derive row-major strides with
 * DenseStrides and forward to the strided ones. The strided ones delegate to PermutedWalk with a
 * per-element move: CastElement for typed pairs, MoveElementBytes for raw bytes. PermutedWalk
 * validates the permutation, sizes and strides before writing anything. AxisScratch holds the
 * per-axis arrays on the stack for ranks up to 16.
 */
#include "Foundation/TensorOp/ToTranspose.h"

#include "Foundation/TensorOp/ToElementCast.h"

#include <cstdint>
#include <vector>

namespace kova {

namespace {

// Per-axis scratch of the walk. Ranks up to kInlineRank (every tensor the
// library holds) stay on the stack, so a kernel transposing on each run does
// not touch the heap; larger ranks borrow the heap.
template<typename T>
class AxisScratch {
public:
    // Both storages start zeroed, which the walk relies on for its starting indices and offsets.
    static constexpr int kInlineRank = 16;
    explicit AxisScratch(int rank) {
        if (rank > kInlineRank) {
            mHeap.resize(static_cast<size_t>(rank));
            mData = mHeap.data();
        }
    }
    T& operator[](int i) { return mData[i]; }
    T* Data() { return mData; }

private:
    T mInline[kInlineRank] = {};
    std::vector<T> mHeap;
    // Points at mInline or at mHeap's buffer; all access goes through it.
    T* mData = mInline;
};

// Validates and walks the destination in row-major order; `move(to, from)`
// moves one element (indices in elements).
template<typename Move>
bool PermutedWalk(int rank, const int* sizes, const int* strides, const int* perm, Move move) {
    // seen marks source axes already used, so a repeated or out-of-range entry is refused before
    // its size or stride is read.
    AxisScratch<unsigned char> seen(rank);
    for (int i = 0; i < rank; ++i) {
        const int p = perm[i];
        if (p < 0 || p >= rank || seen[p]) return false;
        seen[p] = 1;
        if (sizes[p] <= 0) return false;
        // A zero stride is allowed on an axis of size 1 because that axis never advances.
        if (sizes[p] > 1 && strides[p] == 0) return false;
    }
    AxisScratch<int> index(rank);
    AxisScratch<std::ptrdiff_t> offset(rank);
    const int inner = rank - 1;
    // The innermost destination axis runs as a plain loop over source axis perm[inner], using that
    // axis's size and stride.
    const int innerSize = sizes[perm[inner]];
    const std::ptrdiff_t innerStride = strides[perm[inner]];
    size_t written = 0;
    for (;;) {
        // Example: sizes (2, 3), strides (3, 1), perm (1, 0). The inner loop runs over source axis
        // 0 with stride 3 and reads 0, 3, then 1, 4, then 2, 5, while written goes 0..5.
        for (int k = 0; k < innerSize; ++k) move(written++, offset[inner] + k * innerStride);
        int j = inner - 1;
        // Odometer carry over destination axes; index[j] counts along source axis perm[j].
        while (j >= 0 && ++index[j] == sizes[perm[j]]) {
            index[j] = 0;
            --j;
        }
        if (j < 0) return true;
        // offset[j] is where destination axis j's current value starts with deeper indices at 0.
        // It is advanced by one stride and copied to every deeper offset, which restarts the
        // deeper axes.
        const std::ptrdiff_t base = offset[j] + strides[perm[j]];
        for (int k = j; k < rank; ++k) offset[k] = base;
    }
}

// Row-major strides (in elements) of a dense tensor of `sizes`.
void DenseStrides(int rank, const int* sizes, int* strides) {
    // A non-positive size counts as 1 so the outer axes still get strides; the walk then refuses
    // that size. Example: sizes (2, 3, 4) give strides (12, 4, 1).
    long long running = 1;
    for (int i = rank - 1; i >= 0; --i) {
        strides[i] = static_cast<int>(running);
        running *= sizes[i] > 0 ? sizes[i] : 1;
    }
}

} // namespace

template<typename D, typename S>
bool TransposeTensor(D* dst, const S* src, int rank, const int* sizes, const int* strides, const int* perm) {
    if (dst == nullptr || src == nullptr || rank < 0) return false;
    if (rank == 0) {
        dst[0] = tensorop::CastElement<D>(src[0]);
        return true;
    }
    if (sizes == nullptr || strides == nullptr || perm == nullptr) return false;
    return PermutedWalk(rank, sizes, strides, perm,
                        [&](size_t to, std::ptrdiff_t from) { dst[to] = tensorop::CastElement<D>(src[from]); });
}

template<typename D, typename S>
bool TransposeTensor(D* dst, const S* src, int rank, const int* sizes, const int* perm) {
    if (dst == nullptr || src == nullptr || rank < 0) return false;
    // sizes is passed as the strides argument too; neither is read for a scalar.
    if (rank == 0) return TransposeTensor(dst, src, 0, sizes, sizes, perm);
    if (sizes == nullptr || perm == nullptr) return false;
    // The derived strides stay on the stack for ranks up to 16.
    AxisScratch<int> strides(rank);
    DenseStrides(rank, sizes, strides.Data());
    return TransposeTensor(dst, src, rank, sizes, strides.Data(), perm);
}

bool TransposeTensor(void* dst, const void* src, int rank, const int* sizes, const int* strides, const int* perm,
                     size_t elementSize) {
    if (dst == nullptr || src == nullptr || rank < 0 || elementSize == 0) return false;
    uint8_t* d = static_cast<uint8_t*>(dst);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    if (rank == 0) {
        tensorop::MoveElementBytes(d, s, elementSize);
        return true;
    }
    if (sizes == nullptr || strides == nullptr || perm == nullptr) return false;
    return PermutedWalk(rank, sizes, strides, perm, [&](size_t to, std::ptrdiff_t from) {
        // The signed element offset is scaled to bytes as ptrdiff_t, so negative strides work.
        tensorop::MoveElementBytes(d + to * elementSize, s + from * static_cast<std::ptrdiff_t>(elementSize),
                                   elementSize);
    });
}

bool TransposeTensor(void* dst, const void* src, int rank, const int* sizes, const int* perm, size_t elementSize) {
    if (dst == nullptr || src == nullptr || rank < 0 || elementSize == 0) return false;
    if (rank == 0) return TransposeTensor(dst, src, 0, sizes, sizes, perm, elementSize);
    if (sizes == nullptr || perm == nullptr) return false;
    AxisScratch<int> strides(rank);
    DenseStrides(rank, sizes, strides.Data());
    return TransposeTensor(dst, src, rank, sizes, strides.Data(), perm, elementSize);
}

template<typename D, typename S>
bool Transpose2D(D* dst, int dstStride, const S* src, int srcStride, int B, int R, int K) {
    // A row stride shorter than the row length would make rows overlap, so it is refused.
    if (dst == nullptr || src == nullptr || B <= 0 || R <= 0 || K <= 0 || dstStride < R || srcStride < K) return false;
    for (int b = 0; b < B; ++b) {
        // Example: R = 2, K = 3, srcStride 4, dstStride 2. Source (r, k) at r*4 + k goes to k*2 +
        // r, so source element 5 (r 1, k 1) lands at 3.
        const S* in = src + size_t(b) * R * srcStride;
        D* out = dst + size_t(b) * K * dstStride;
        for (int k = 0; k < K; ++k)
            for (int r = 0; r < R; ++r)
                out[size_t(k) * dstStride + r] = tensorop::CastElement<D>(in[size_t(r) * srcStride + k]);
    }
    return true;
}

bool Transpose2D(void* dst, int dstStride, const void* src, int srcStride, int B, int R, int K, size_t elementSize) {
    if (dst == nullptr || src == nullptr || elementSize == 0 || B <= 0 || R <= 0 || K <= 0 || dstStride < R ||
        srcStride < K)
        return false;
    uint8_t* d = static_cast<uint8_t*>(dst);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    // Uses the same mapping as the typed form, with matrix b's row base folded into the row index
    // before scaling to bytes.
    for (int b = 0; b < B; ++b)
        for (int k = 0; k < K; ++k)
            for (int r = 0; r < R; ++r)
                tensorop::MoveElementBytes(d + ((size_t(b) * K + k) * dstStride + r) * elementSize,
                                           s + ((size_t(b) * R + r) * srcStride + k) * elementSize, elementSize);
    return true;
}

// Instantiates the dense permute, the strided permute and the matrix transpose for one pair.
#define KOVA_TRANSPOSE_PAIR(D, S)                                                                                      \
    template bool TransposeTensor<D, S>(D*, const S*, int, const int*, const int*);                                    \
    template bool TransposeTensor<D, S>(D*, const S*, int, const int*, const int*, const int*);                        \
    template bool Transpose2D<D, S>(D*, int, const S*, int, int, int, int);

KOVA_TRANSPOSE_PAIR(uint8_t, uint8_t)
KOVA_TRANSPOSE_PAIR(uint16_t, uint16_t)
KOVA_TRANSPOSE_PAIR(uint32_t, uint32_t)
KOVA_TRANSPOSE_PAIR(uint64_t, uint64_t)
KOVA_TRANSPOSE_PAIR(int8_t, int8_t)
KOVA_TRANSPOSE_PAIR(float, float)
KOVA_TRANSPOSE_PAIR(KvFloat::Float16, KvFloat::Float16)
KOVA_TRANSPOSE_PAIR(KvFloat::Float16, float)
KOVA_TRANSPOSE_PAIR(float, KvFloat::Float16)

#undef KOVA_TRANSPOSE_PAIR

} // namespace kova
