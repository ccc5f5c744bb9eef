#pragma once

// Where operator: out = condition ? X : Y element by element, the three
// inputs broadcast against each other (shapes aligned at their last axis).

#include "DNN/Reference/URefCnnEltwiseTensor.h"

namespace kova {
namespace uref {

// Moves elements bit for bit by their size (1, 2, 4 or 8 bytes), so one set
// of routines serves every data kind and NaN payloads and signed zeros are
// kept. The condition is u8; any non-zero byte selects X.
class RefCnnWhere {
public:
    // False, without writing, for a tensor without memory, a condition that is
    // not u8, X, Y and output kinds that differ or have no element size, shapes
    // that do not broadcast, tensors that are not densely packed, and an output
    // whose shape is not the broadcast shape.
    bool Execute(CPUTensor& out, const CPUTensor& condition, const CPUTensor& x, const CPUTensor& y) const;
};

// Routines over the element type T = unsigned char, unsigned short,
// unsigned int, unsigned long long, walking `shape` from `axis` with element
// strides (0 on a broadcast axis; the output's innermost stride is 1). The
// ScalarLhs form reads X's single value once, ScalarRhs Y's.
template<typename T>
void GeneralWhereImplND(int rank, void* out, const uint8_t* condition, const void* x, const void* y,
                        const TensorShape& shape, const TensorStride<ResourceKindBuffer>& outStrides,
                        const TensorStride<ResourceKindBuffer>& conditionStrides,
                        const TensorStride<ResourceKindBuffer>& xStrides,
                        const TensorStride<ResourceKindBuffer>& yStrides, int axis);
template<typename T>
void GeneralWhereImplScalarLhsND(int rank, void* out, const uint8_t* condition, const void* x, const void* y,
                                 const TensorShape& shape, const TensorStride<ResourceKindBuffer>& outStrides,
                                 const TensorStride<ResourceKindBuffer>& conditionStrides,
                                 const TensorStride<ResourceKindBuffer>& yStrides, int axis);
template<typename T>
void GeneralWhereImplScalarRhsND(int rank, void* out, const uint8_t* condition, const void* x, const void* y,
                                 const TensorShape& shape, const TensorStride<ResourceKindBuffer>& outStrides,
                                 const TensorStride<ResourceKindBuffer>& conditionStrides,
                                 const TensorStride<ResourceKindBuffer>& xStrides, int axis);

} // namespace uref
} // namespace kova
