#pragma once

#include "Foundation/KvDevice.h"
#include "Foundation/KvUtilities.h"

#include <cstdint>
#include <cstddef>
#include <initializer_list>

namespace kova {

// The maximum tensor rank. Shapes, strides and every per-axis parameter array
// hold at most this many entries inline, so they never touch the heap.
constexpr int MaxTensorDim = 8;

// A small array of fixed capacity N held as a count followed by the entries.
// Files store only the count and the entries in use.
template<typename T, typename S, int N>
class SizeLimitedArray {
public:
    static constexpr int MaxSize = N;

    SizeLimitedArray() = default;

    SizeLimitedArray(std::initializer_list<T> values) {
        KV_CHECK(values.size() <= static_cast<size_t>(MaxSize));
        mSize = static_cast<S>(values.size());
        int i = 0;
        for (const T& v : values) mData[i++] = v;
    }

    SizeLimitedArray(S size, const T* pData) { Set(size, pData); }

    // Replaces the content by `size` entries read from `pData`.
    void Set(S size, const T* pData) {
        if (size == 0) { // an empty source may come with a null pointer
            mSize = 0;
            return;
        }
        KV_CHECK(size <= MaxSize && pData);
        KV_CHECK(size >= 0);
        mSize = size;
        for (S i = 0; i < size; ++i) mData[i] = pData[i];
    }

    S Size() const { return mSize; }
    bool Empty() const { return mSize == 0; }

    // Changes the count; entries that come into use keep whatever they held.
    void SetSize(S size) {
        KV_CHECK(size >= 0 && size <= MaxSize);
        mSize = size;
    }

    void PushBack(const T& value) {
        KV_CHECK(mSize >= 0 && mSize < MaxSize);
        mData[mSize++] = value;
    }

    void Clear() { mSize = 0; }

    T& operator[](int i) {
        KV_CHECK(i >= 0 && i < mSize && i < MaxSize);
        return mData[i];
    }
    const T& operator[](int i) const {
        KV_CHECK(i >= 0 && i < mSize && i < MaxSize);
        return mData[i];
    }

    T* Data() { return mData; }
    const T* Data() const { return mData; }
    T* begin() { return mData; }
    T* end() { return mData + mSize; }
    const T* begin() const { return mData; }
    const T* end() const { return mData + mSize; }

    // The product of the entries from `startIdx` to the end (1 when empty).
    // A plain product: callers that may overflow use SafeCalcProdSizes.
    T Prod(int startIdx = 0) const {
        KV_CHECK(startIdx >= 0 && mSize <= MaxSize);
        T product = 1;
        for (int i = startIdx; i < mSize; ++i) product *= mData[i];
        return product;
    }

    // The product of the entries [startIdx, endIdx).
    T Prod(int startIdx, int endIdx) const {
        KV_CHECK(startIdx >= 0 && endIdx >= startIdx && endIdx <= MaxSize);
        T product = 1;
        for (int i = startIdx; i < endIdx; ++i) product *= mData[i];
        return product;
    }

    // Writes the broadcast of the shapes a and b into this array: both are
    // aligned at their last axis, the shorter taking sizes of 1 in front, and
    // per axis the sizes must be equal or one of them 1. False when they do not
    // broadcast (the content is then not meaningful) or the rank exceeds N.
    // The operands are copied first, so this array may be one of them.
    bool SetToBroadcast(const SizeLimitedArray& a, const SizeLimitedArray& b) {
        const SizeLimitedArray ca = a;
        const SizeLimitedArray cb = b;
        const S rank = ca.mSize > cb.mSize ? ca.mSize : cb.mSize;
        if (rank > MaxSize || ca.mSize < 0 || cb.mSize < 0) return false;
        mSize = rank;
        for (S i = 0; i < rank; ++i) {
            const S ia = i - (rank - ca.mSize);
            const S ib = i - (rank - cb.mSize);
            const T x = ia >= 0 ? ca.mData[ia] : T(1);
            const T y = ib >= 0 ? cb.mData[ib] : T(1);
            if (x == y) {
                mData[i] = x;
            } else if (x == T(1)) {
                mData[i] = y;
            } else if (y == T(1)) {
                mData[i] = x;
            } else {
                return false;
            }
        }
        return true;
    }

    friend bool operator==(const SizeLimitedArray& a, const SizeLimitedArray& b) {
        if (a.mSize != b.mSize) return false;
        for (S i = 0; i < a.mSize; ++i) {
            if (!(a.mData[i] == b.mData[i])) return false;
        }
        return true;
    }
    friend bool operator!=(const SizeLimitedArray& a, const SizeLimitedArray& b) { return !(a == b); }

    S mSize = 0;
    T mData[N] = {};
};

// A tensor shape: the rank followed by the sizes, outermost axis first.
using TensorShape = SizeLimitedArray<int, int, MaxTensorDim>;

// A fixed slot per axis, e.g. the per-axis strides of a tensor; the rank comes
// from the shape next to it.
template<typename T>
class TensorDimArray {
public:
    T& operator[](int i) {
        KV_CHECK(i >= 0 && i < MaxTensorDim);
        return mData[i];
    }
    const T& operator[](int i) const {
        KV_CHECK(i >= 0 && i < MaxTensorDim);
        return mData[i];
    }
    T* Data() { return mData; }
    const T* Data() const { return mData; }

    T mData[MaxTensorDim] = {};
};

// Per-axis strides of a tensor, in elements. CPU buffers are row-major: the
// last axis has stride 1 and every other axis the product of the sizes after it.
template<EResourceKind R>
class TensorStride : public TensorDimArray<int> {};

// The product of sizes[startDim .. endDim).
inline int CalcProdSizes(int startDim, int endDim, const int* sizes) {
    KV_CHECK(startDim >= 0 && endDim >= startDim && endDim <= MaxTensorDim && sizes);
    int product = 1;
    for (int i = startDim; i < endDim; ++i) product *= sizes[i];
    return product;
}

// The product of `count` sizes, refusing a size of 0 or below and any product
// above INT32_MAX; on failure `product` holds the product of the sizes before
// the offending one. A count of 0 or below gives 1.
bool SafeCalcProdSizes(int& product, int count, const int* sizes);

// Dense row-major strides of `shape` into `strides`; false for a negative size
// or when the element count exceeds INT32_MAX.
bool CalcDenseStrides(int* strides, const TensorShape& shape);

} // namespace kova
