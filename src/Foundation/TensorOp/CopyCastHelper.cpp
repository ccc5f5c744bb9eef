/*
 * Copies an fp32 or fp16 CPU tensor into a new tensor whose element type T is fixed at compile
 * time. Apply rejects unsupported sources, gives the destination the source's shape and
 * 64-byte-aligned storage, and then chooses the source element type from its run-time data kind.
 * Only the float and Float16 destinations are instantiated.
 */
#include "Foundation/TensorOp/CopyCastHelper.h"

namespace kova {

namespace {

// Dense or strided copy from a source of element type S into T.
template<typename T, typename S>
bool CopyFrom(T* pDst, const CPUTensor& src) {
    const int rank = src.Rank();
    const int* sizes = src.Shape().Data();
    const S* pSrc = src.DataAs<const S>();
    // Strides are passed only for a source that is not fully packed.
    if (src.IsFullyPacked()) return CopyTensor<T, S>(pDst, pSrc, rank, sizes);
    return CopyTensor<T, S>(pDst, pSrc, rank, sizes, src.Strides().Data());
}

} // namespace

template<typename T, typename S>
bool CopyCastHelper<TensorRef<T, Tensor<S>>, Tensor<S>>::Apply(TensorRef<T, Tensor<S>> dst, const Tensor<S>& src,
                                                               KvDevice::Device<DeviceKindCPU>& device,
                                                               const PackingInfo& packing) {
    // Each check comes before the destination is touched, so a refused call leaves it unchanged.
    if (!src.IsCreated() || packing.method != PackingMethodNone || src.Rank() > MaxTensorDim) return false;
    const EStorageDataKind srcKind = src.DataKind();
    if (srcKind != StorageDataKindFloat32 && srcKind != StorageDataKindFloat16) return false;

    Tensor<S>& out = dst.Get();
    out.SetShape(src.Shape());
    if (!out.Create(device, TensorRef<T, Tensor<S>>::DataKind, packing, 64)) return false;
    T* pDst = out.template DataAs<T>();
    if (pDst == nullptr) return false;
    // Example: an fp16 source into a float ref runs CopyFrom<float, KvFloat::Float16>.
    return srcKind == StorageDataKindFloat32 ? CopyFrom<T, float>(pDst, src) : CopyFrom<T, KvFloat::Float16>(pDst, src);
}

template struct CopyCastHelper<TensorRef<float, CPUTensor>, CPUTensor>;
template struct CopyCastHelper<TensorRef<KvFloat::Float16, CPUTensor>, CPUTensor>;

} // namespace kova
