#pragma once

// The half-arithmetic softmax kernels of contiguous rows (Softmax_fp16.cpp:
// built for the FP16 extension, called only by a softmax created with
// CPUFeatureFP16). The shift, x - shift and the product with beta are half
// operations on eight lanes; the exponentials are fp32 ones whose results
// are rounded to half; the sum of a row, 1/S and the normalising products
// stay in fp32 (a half sum of 32768 values of 1 stalls at 2048, and 1/S of a
// long row falls among the half subnormals).

#include <cstdint>

namespace kova {
namespace uarm {
namespace fp16 {

// Rows of `axis` contiguous half values (bits) of the outer range
// [begin, end); beta is a half value.
using SoftmaxHalfKernel = void (*)(int axis, float beta, bool log, int begin, int end, const uint16_t* x, uint16_t* y);

// The kernel for an axis length: 2, 3 and 4 take eight rows per step with
// de-interleaving loads, every other length one row at a time along it.
SoftmaxHalfKernel SelectSoftmaxHalfKernel(int precise, int axis);

} // namespace fp16
} // namespace uarm
} // namespace kova
