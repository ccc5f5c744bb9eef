#pragma once

// Tensor tests and views shared by the reference normalisation and reduction
// algorithms: which data kind an element type has, the refusal tests they run
// on their tensors, and the [outer][n][inner] view of a dense tensor.

#include <cstdint>
#include <initializer_list>

#include "DNN/Reference/URefCnnEltwiseTensor.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvTensor.h"

namespace kova {
namespace uref {

// Element type of an algorithm class (float or KvFloat::Float16) to the type
// its body computes on and the data kind its tensors must have.
template<typename T>
struct RefElement;
template<>
struct RefElement<float> {
    using Native = float;
    static constexpr EStorageDataKind Kind = StorageDataKindFloat32;
};
template<>
struct RefElement<KvFloat::Float16> {
    using Native = KvFloat::NativeFloat16;
    static constexpr EStorageDataKind Kind = StorageDataKindFloat16;
};

// Data kind of a body's element type (float or the native half type).
template<typename E>
constexpr EStorageDataKind NativeKind() {
    return sizeof(E) == 2 ? StorageDataKindFloat16 : StorageDataKindFloat32;
}

// Created, and its memory holds every element of its shape: a tensor whose
// shape grew after its memory was made is refused, never overrun.
inline bool AllCreated(std::initializer_list<const CPUTensor*> tensors) {
    for (const CPUTensor* t : tensors) {
        if (!t->IsCreated() || !eltwise::HasRoomFor(*t, t->ElementCount())) return false;
    }
    return true;
}

// Created with memory for its whole shape, or without elements at all (an
// algorithm then has nothing to read or write there).
inline bool HoldsShapeOrEmpty(const CPUTensor& t) {
    if (t.ElementCount() == 0) return true;
    return t.IsCreated() && eltwise::HasRoomFor(t, t.ElementCount());
}

// A parameter vector read as `count` plain elements of `kind`: dense, of
// that kind and exactly that many elements (a rank-0 tensor counts as one),
// with the memory to hold them.
inline bool IsDenseVectorOf(const CPUTensor& t, EStorageDataKind kind, int64_t count) {
    return t.Rank() <= MaxTensorDim && t.IsFullyPacked() && t.DataKind() == kind && t.ElementCount() == count &&
           eltwise::HasRoomFor(t, count);
}

inline bool AllOfKind(std::initializer_list<const CPUTensor*> tensors, EStorageDataKind kind) {
    for (const CPUTensor* t : tensors) {
        if (t->DataKind() != kind) return false;
    }
    return true;
}

inline bool AllFullyPacked(std::initializer_list<const CPUTensor*> tensors) {
    for (const CPUTensor* t : tensors) {
        if (!t->IsFullyPacked()) return false;
    }
    return true;
}

// Rank at most 8, the other tensor of the same rank and sizes.
inline bool SameShapeWithin8(const CPUTensor& a, const CPUTensor& b) {
    return a.Rank() <= MaxTensorDim && a.Shape() == b.Shape();
}

// Product of the sizes of axes [begin, end) in 64 bits (1 when empty).
inline int64_t ProdSizes(const TensorShape& shape, int begin, int end) {
    int64_t p = 1;
    for (int i = begin; i < end; ++i) p *= shape[i];
    return p;
}

// A dense tensor seen as [outer][n][inner] around one axis.
struct AxisView {
    int64_t outer = 1;
    int64_t n = 1;
    int64_t inner = 1;
};

inline AxisView MakeAxisView(const TensorShape& shape, int axis) {
    AxisView v;
    v.outer = ProdSizes(shape, 0, axis);
    v.n = shape[axis];
    v.inner = ProdSizes(shape, axis + 1, shape.Size());
    return v;
}

} // namespace uref
} // namespace kova
