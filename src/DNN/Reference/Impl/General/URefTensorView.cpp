#include "DNN/Reference/Impl/General/URefTensorView.h"

namespace kova {
namespace uref {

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
    return v;
}

} // namespace uref
} // namespace kova
