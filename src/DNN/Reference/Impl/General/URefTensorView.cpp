#include "DNN/Reference/Impl/General/URefTensorView.h"

namespace kova {
namespace uref {

namespace {

// Whether the tensor's memory reaches every element its shape and strides
// address. Nothing is addressed without elements; a kind without an element
// size is left to the algorithms, which refuse it.
bool MemoryHoldsShape(const RefTensorView& v, size_t storageBytes) {
    if (v.elemSize == 0) return true;
    int64_t lastOffset = 0;
    for (int d = 0; d < v.rank; ++d) {
        if (v.dims[d] == 0) return true;
        if (v.dims[d] < 0 || v.strides[d] < 0) return false;
        lastOffset += static_cast<int64_t>(v.dims[d] - 1) * v.strides[d];
        // Each term is below 2^62: stopping here keeps the sum from overflowing.
        if (static_cast<uint64_t>(lastOffset) >= storageBytes) return false;
    }
    const uint64_t bytes = static_cast<uint64_t>(lastOffset + 1) * static_cast<uint64_t>(v.elemSize);
    return bytes <= storageBytes;
}

} // namespace

RefTensorView ViewOf(const CPUTensor& tensor) {
    RefTensorView v;
    const TensorShape& shape = tensor.Shape();
    v.rank = shape.Size();
    for (int d = 0; d < v.rank; ++d) {
        v.dims[d] = shape[d];
        v.strides[d] = tensor.Strides()[d];
    }
    v.dataKind = tensor.DataKind();
    v.validKind = v.dataKind >= 0 && v.dataKind < StorageDataKindCount;
    v.elemSize = StorageDataKindInfo::GetElementSize(v.dataKind);
    v.data = static_cast<uint8_t*>(tensor.Data());
    v.fullyPacked = tensor.IsFullyPacked();
    v.channels = tensor.Packing().channels;
    if (v.data != nullptr && !MemoryHoldsShape(v, tensor.GetStorage().Size())) {
        v.data = nullptr;
        v.outgrown = true;
    }
    return v;
}

} // namespace uref
} // namespace kova
