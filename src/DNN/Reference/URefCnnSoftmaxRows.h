#pragma once

// The softmax / log-softmax body over [outer][n][inner] blocks, each (o, m)
// one slice of n values `inner` apart.

#include <cstdint>

namespace kova {
namespace uref {

// `extreme` and `sum` are scratch rows of `inner` values. y may be x: within
// an outer block every input element is read before its own output is
// written, and no input is read after its output was written.
template<typename E>
void SoftmaxRows(E* y, const E* x, int64_t outer, int64_t n, int64_t inner, float beta, bool isLog, E* extreme,
                 float* sum);

} // namespace uref
} // namespace kova
