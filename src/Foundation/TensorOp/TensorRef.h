#pragma once

// A tensor seen as holding elements of type T: the copy-and-cast helpers take
// their destination (and typed sources) through it, so the element type of a
// conversion is part of the call rather than read from a run-time data kind.

#include "Foundation/KvFloat.h"
#include "Foundation/KvStorageDataKind.h"

#include <cstdint>

namespace kova {

// The data kind that stores elements of T.
template<typename T>
struct StorageDataKindOf;
template<>
struct StorageDataKindOf<float> {
    static constexpr EStorageDataKind value = StorageDataKindFloat32;
};
template<>
struct StorageDataKindOf<KvFloat::Float16> {
    static constexpr EStorageDataKind value = StorageDataKindFloat16;
};
template<>
struct StorageDataKindOf<int8_t> {
    static constexpr EStorageDataKind value = StorageDataKindInt8;
};

template<typename T, typename TensorType>
class TensorRef {
public:
    using ElementType = T;
    static constexpr EStorageDataKind DataKind = StorageDataKindOf<T>::value;

    explicit TensorRef(TensorType& tensor) : mpTensor(&tensor) {}
    // A source view: helpers only read through a reference made from a const
    // tensor.
    explicit TensorRef(const TensorType& tensor) : mpTensor(const_cast<TensorType*>(&tensor)) {}

    TensorType& Get() const { return *mpTensor; }

private:
    TensorType* mpTensor;
};

} // namespace kova
