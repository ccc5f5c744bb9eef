#pragma once

// Reference reduction over a set of axes with one of the ten reduction kinds
// (L1, L2, LogSum, LogSumExp, Max, Mean, Min, Prod, Sum, SumSquare) for s32,
// s64, fp16 and fp32 data.

#include <cstdint>

namespace kova {
namespace uref {

// Reduces the middle axis of a row-major [outer][n][inner] block into
// [outer][inner] with reduction kind `kind`. T is int32_t, int64_t, the native half type (KvFloat::NativeFloat16)
// or float; fp16 is accumulated in fp32 and 32-bit integers in 64 bits, and
// each result is rounded (or wrapped) once. False when kind > 9, a pointer is
// null or n < 1; nothing is computed when outer or inner is below 1.
template <typename T>
bool ReduceOnce(void* dst, const void* src, int outer, int n, int inner, int kind);

} // namespace uref
} // namespace kova
