#pragma once

// Reference arg-max / arg-min: the index of the largest (smallest) element of
// every slice along one axis, as a 64-bit signed integer, for s8, s64, fp16
// and fp32 input.

#include <cstdint>

namespace kova {
namespace uref {

// Writes the index of slice (o, m) of the row-major [outer][n][inner] block at
// out[o * inner + m]. E is int8_t, int64_t, the native half type (KvFloat::NativeFloat16) or float. False when a
// pointer is null.
template <typename E>
bool GeneralArgMaxMinImpl(int64_t* out, const void* in, int outer, int n, int inner, bool isMax,
                          bool selectLastIndex);

} // namespace uref
} // namespace kova
