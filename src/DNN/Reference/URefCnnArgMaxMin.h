#pragma once

// Reference arg-max / arg-min: the index of the largest (smallest) element of
// every slice along one axis, as a 64-bit signed integer, for s8, s64, fp16
// and fp32 input.

#include <cstdint>

#include "Foundation/KvTensor.h"

namespace kova {
namespace uref {

// Writes the index of slice (o, m) of the row-major [outer][n][inner] block at
// out[o * inner + m]. E is int8_t, int64_t, the native half type (KvFloat::NativeFloat16) or float. False when a
// pointer is null.
template<typename E>
bool GeneralArgMaxMinImpl(int64_t* out, const void* in, int outer, int n, int inner, bool isMax, bool selectLastIndex);

// Filled by its kernel from the operator's record; the output holds one s64
// index per slice, in row-major order of the kept axes, whatever its shape.
class RefCnnArgMaxMin {
public:
    bool isMax = false;           // arg-max, else arg-min
    bool keepDims = false;        // for the operator's shape rule; not read here
    bool selectLastIndex = false; // ties go to the last equal element
    int axis = 0;                 // negative counts from the end

    // False, output untouched, when the tensors do not fit: input of rank 0 or
    // of a kind other than s8, s64, fp16, fp32; output not s64 or not holding
    // one index per slice.
    bool Execute(CPUTensor& out, const CPUTensor& in) const;
};

} // namespace uref
} // namespace kova
