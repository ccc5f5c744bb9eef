#pragma once

// Inner routines of the reference Expand: the trailing-axis merge of the two
// shapes and the per-axis walk that copies unbroadcast rows as blocks and
// fills broadcast ones from a single element.

#include "Foundation/KvTensor.h"

#include <cstdint>

namespace kova {
namespace uref {

// Merges the trailing axes on which the two shapes agree into one axis, so
// they are copied as one run. Both shapes must have the same rank. False,
// shapes unchanged, when fewer than two trailing axes agree (or rank 0).
bool FlattenExpandShapes(TensorShape& dstShape, TensorShape& srcShape);

// Copies `src` into `dst` over the axes [axis, lastAxis], broadcasting every
// axis whose source stride is 0. Strides count elements; a destination stride
// of 0 marks an axis of size 1. T is the unsigned integer of the element
// width. False when an innermost source of more than one element would have
// to shrink to one (an input the output cannot hold).
template<typename T>
bool ExpandRecursiveImpl(T* dst, const T* src, const TensorShape& dstShape,
                         const TensorStride<ResourceKindBuffer>& dstStrides,
                         const TensorStride<ResourceKindBuffer>& srcStrides, int lastAxis, int axis);

extern template bool ExpandRecursiveImpl<uint8_t>(uint8_t*, const uint8_t*, const TensorShape&,
                                                  const TensorStride<ResourceKindBuffer>&,
                                                  const TensorStride<ResourceKindBuffer>&, int, int);
extern template bool ExpandRecursiveImpl<uint16_t>(uint16_t*, const uint16_t*, const TensorShape&,
                                                   const TensorStride<ResourceKindBuffer>&,
                                                   const TensorStride<ResourceKindBuffer>&, int, int);
extern template bool ExpandRecursiveImpl<uint32_t>(uint32_t*, const uint32_t*, const TensorShape&,
                                                   const TensorStride<ResourceKindBuffer>&,
                                                   const TensorStride<ResourceKindBuffer>&, int, int);
extern template bool ExpandRecursiveImpl<uint64_t>(uint64_t*, const uint64_t*, const TensorShape&,
                                                   const TensorStride<ResourceKindBuffer>&,
                                                   const TensorStride<ResourceKindBuffer>&, int, int);

} // namespace uref
} // namespace kova
