#pragma once

#include <cstddef>

namespace kova {

// Copies an N-dimensional tensor in plain memory into a dense row-major
// destination, converting the element type where the two differ. The sizes
// are given in the order the elements are to be laid out (outermost first).
//
// Dense form: the source is dense. False for null pointers, a negative rank,
// null sizes with rank > 0, a non-positive size or an element count beyond
// int32. Rank 0 copies one element.
//
// Strided form: the source element (i0, ..., ir-1) is at sum(ik * strides[k])
// elements from `src`; strides may be negative. The innermost stride, and the
// stride of every outer axis of size > 1, must be non-zero.
//
// Pairs (destination <- source): uint8<-float (truncate, saturate to int32,
// keep the low byte), uint8, float, Float16<-float, float<-Float16, Float16,
// uint16, uint32.
template<typename D, typename S>
bool CopyTensor(D* dst, const S* src, int rank, const int* sizes);
template<typename D, typename S>
bool CopyTensor(D* dst, const S* src, int rank, const int* sizes, const int* strides);

// Type-erased forms. The dense one copies product(sizes) elements of any
// non-zero size as one block; the strided one moves 1, 2, 4 or 8-byte elements
// (strides in elements).
bool CopyTensor(void* dst, const void* src, int rank, const int* sizes, size_t elementSize);
bool CopyTensor(void* dst, const void* src, int rank, const int* sizes, const int* strides, size_t elementSize);

} // namespace kova
