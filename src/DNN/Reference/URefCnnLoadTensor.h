#pragma once

// Puts a weight tensor into a tensor that an algorithm object owns: shared
// when it already has the algorithm's element type (one reference-count
// increment, no copy), otherwise (or when a copy is forced) converted into an
// independent dense copy on the default CPU device.

#include "Foundation/KvFloat.h"
#include "Foundation/KvTensor.h"

namespace kova {
namespace uref {

// T is float or KvFloat::Float16; dst gets T's data kind. False when src is
// not created (dst untouched), when its rank is above 8, when a needed
// conversion is impossible (a source neither fp32 nor fp16) or fails (dst then
// without memory), or when a shared shape's dense strides do not fit 32 bits.
// Only a fully packed source is shared (a shared weight is described as
// dense); a strided one is copied into a dense tensor.
template<typename T>
bool LoadTensorTo(CPUTensor& dst, const CPUTensor& src, bool forceCopy);

} // namespace uref
} // namespace kova
