#pragma once

#include <cstddef>

namespace kova {

// Permutes the axes of an N-dimensional tensor into a dense row-major
// destination of shape (sizes[perm[0]], ..., sizes[perm[r-1]]). Destination
// axis i runs over source axis perm[i]. The strided form reads the source
// through per-axis strides (in elements); the dense form derives them.
// False for null pointers, a negative rank, an entry outside [0, rank), a
// repeated entry (it would make the destination larger than the source), a
// non-positive size, or a zero stride on an axis of size > 1. Rank 0 copies
// one element. Element pairs: uint8, uint16, uint32, uint64, int8, float,
// Float16, and the converting Float16<-float and float<-Float16.
template<typename D, typename S>
bool TransposeTensor(D* dst, const S* src, int rank, const int* sizes, const int* perm);
template<typename D, typename S>
bool TransposeTensor(D* dst, const S* src, int rank, const int* sizes, const int* strides, const int* perm);

// Type-erased forms: the bytes of each element move unchanged.
bool TransposeTensor(void* dst, const void* src, int rank, const int* sizes, const int* perm, size_t elementSize);
bool TransposeTensor(void* dst, const void* src, int rank, const int* sizes, const int* strides, const int* perm,
                     size_t elementSize);

// Batched matrix transpose with padded rows: destination (b, k, r) = source
// (b, r, k) for B matrices of R x K (source row stride >= K, destination row
// stride >= R). Matrix b starts at b*R*srcStride / b*K*dstStride.
template<typename D, typename S>
bool Transpose2D(D* dst, int dstStride, const S* src, int srcStride, int B, int R, int K);
bool Transpose2D(void* dst, int dstStride, const void* src, int srcStride, int B, int R, int K, size_t elementSize);

} // namespace kova
