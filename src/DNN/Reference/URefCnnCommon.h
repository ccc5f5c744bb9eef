#pragma once

// Small pieces shared by the reference dense and recurrent algorithms.

#include "DNN/Reference/URefCnnEltwiseTensor.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvTensor.h"
#include "Foundation/TensorOp/TensorRef.h"

namespace kova {
namespace uref {

// The type the computing bodies work on for an algorithm's element type:
// float as it is, KvFloat::Float16 as the processor's native half type.
template<typename T>
struct NativeElement {
    using Type = T;
};
template<>
struct NativeElement<KvFloat::Float16> {
    using Type = KvFloat::NativeFloat16;
};
template<typename T>
using NativeOf = typename NativeElement<T>::Type;

// The data kind of the tensors a body over native type E reads and writes.
template<typename E>
constexpr EStorageDataKind DataKindOfNative() {
    if constexpr (std::is_same_v<E, float>)
        return StorageDataKindFloat32;
    else
        return StorageDataKindFloat16;
}

// Created, of `kind`, and with memory for every element of its shape: a
// tensor whose shape grew after its memory was made is refused, never read
// or written past its end.
inline bool IsCreatedAs(const CPUTensor& t, EStorageDataKind kind) {
    return t.IsCreated() && t.DataKind() == kind && eltwise::HasRoomFor(t, t.ElementCount());
}

} // namespace uref
} // namespace kova
