#pragma once

// Reference cumulative sum: running sums along one axis of a dense tensor,
// inclusive or exclusive, forward or reversed, for s64, fp16 and fp32 data.

#include <cstdint>

namespace kova {
namespace uref {

// Running sums along the middle axis of row-major [outer][n][inner] blocks.
// T is int64_t, the native half type (KvFloat::NativeFloat16) or float. False, with nothing written, when inner,
// outer or n is below 1 or a pointer is null. dst may be src.
template <typename T>
bool CumSum3D(void* dst, const void* src, int outer, int n, int inner, bool exclusive, bool reverse);

} // namespace uref
} // namespace kova
