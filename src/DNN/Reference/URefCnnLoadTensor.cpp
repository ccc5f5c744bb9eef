#include "DNN/Reference/URefCnnLoadTensor.h"

#include "Foundation/TensorOp/CopyCastHelper.h"

namespace kova {
namespace uref {

template<typename T>
bool LoadTensorTo(CPUTensor& dst, const CPUTensor& src, bool forceCopy) {
    if (!src.IsCreated()) return false;
    constexpr EStorageDataKind kind = StorageDataKindOf<T>::value;
    dst.SetDataKind(kind);

    if (src.Rank() > MaxTensorDim) return false;
    // A shared weight is described with dense strides, so a strided source is
    // copied into a dense one rather than shared and then read wrongly.
    if (src.DataKind() != kind || forceCopy || !src.IsFullyPacked()) {
        if (!CopyCastHelper<TensorRef<T, CPUTensor>, CPUTensor>::Apply(
                TensorRef<T, CPUTensor>(dst), src, KvDevice::CPUDevice::DefaultDevice(), PackingInfo())) {
            dst.Destroy();
            return false;
        }
        return true;
    }

    TensorShape shape = src.Shape();
    int strides[MaxTensorDim];
    if (!CalcDenseStrides(strides, shape)) return false;
    dst.SetShape(shape);
    for (int i = 0; i < shape.Size(); ++i) dst.Strides()[i] = strides[i];
    dst.GetStorage() = src.GetStorage();
    return true;
}

template bool LoadTensorTo<float>(CPUTensor&, const CPUTensor&, bool);
template bool LoadTensorTo<KvFloat::Float16>(CPUTensor&, const CPUTensor&, bool);

} // namespace uref
} // namespace kova
