#pragma once

// What the reference element-wise algorithms need of tensors and of the
// graph's parameter records, and the checks they share before writing.

#include "DNN/DnnOpParams.h"
#include "Foundation/KvStorageDataKind.h"
#include "Foundation/KvTensor.h"
#include "Foundation/KvTensorLayout.h"
#include "Foundation/KvTensorShape.h"

#include <cstdint>

namespace kova {
namespace uref {
namespace eltwise {

inline int ElementSize(int dataKind) {
    return StorageDataKindInfo::GetElementSize(dataKind);
}

// The check the algorithms make before writing (see CPUTensor::HoldsElements).
inline bool HasRoomFor(const CPUTensor& t, int64_t count) {
    return t.HoldsElements(count);
}

// A tensor without elements has no memory; the algorithms accept it as an
// operand or output with nothing to read or write.
inline bool HasMemoryOrIsEmpty(const CPUTensor& t) {
    return t.IsCreated() || t.ElementCount() == 0;
}

// `shape` left-padded with sizes of 1 up to `rank` (shapes broadcast aligned
// at their last axis).
inline TensorShape ExtendShape(const TensorShape& shape, int rank) {
    TensorShape extended;
    extended.SetSize(rank);
    const int pad = rank - shape.Size();
    for (int i = 0; i < rank; ++i) extended[i] = i < pad ? 1 : shape[i - pad];
    return extended;
}

// The true channel count of a channel-blocked tensor (its shape pads the
// channels up to whole blocks).
inline int ChannelCount(const CPUTensor& t) {
    return t.Packing().channels;
}

} // namespace eltwise
} // namespace uref
} // namespace kova
