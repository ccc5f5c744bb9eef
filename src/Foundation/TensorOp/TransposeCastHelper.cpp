/*
 * Builds a new CPU tensor of element type T that holds a source tensor's elements with its axes
 * reordered. Apply checks the source and derives the destination shape from order. It then creates
 * the destination with the given packing and passes both raw buffers to the strided
 * TransposeTensor, using the source's own strides.
 */
#include "Foundation/TensorOp/TransposeCastHelper.h"

#include "Foundation/TensorOp/ToTranspose.h"

namespace kova {

template<typename T, typename S>
bool TransposeCastHelper<TensorRef<T, Tensor<S>>, TensorRef<T, Tensor<S>>>::Apply(
    TensorRef<T, Tensor<S>> dst, const TensorRef<T, Tensor<S>>& src, const int* order,
    KvDevice::Device<DeviceKindCPU>& device, const PackingInfo& packing) {
    const Tensor<S>& in = src.Get();
    // Packed layouts are refused because the walk addresses elements only through plain per-axis
    // strides.
    if (!in.IsCreated() || order == nullptr || packing.method != PackingMethodNone) return false;
    // The source is read as T: another data kind would be reinterpreted.
    if (in.DataKind() != TensorRef<T, Tensor<S>>::DataKind) return false;

    const TensorShape& inShape = in.Shape();
    const int rank = inShape.Size();
    TensorShape outShape;
    outShape.SetSize(rank);
    // Destination axis i takes the size of source axis order[i]; TransposeTensor later refuses a
    // repeated entry.
    for (int i = 0; i < rank; ++i) outShape[i] = inShape[order[i]];

    Tensor<S>& out = dst.Get();
    out.SetShape(outShape);
    if (!out.Create(device, TensorRef<T, Tensor<S>>::DataKind, packing, 64)) return false;
    T* pDst = out.template DataAs<T>();
    const T* pSrc = in.template DataAs<const T>();
    if (pDst == nullptr || pSrc == nullptr) return false;
    // Reading through in.Strides() lets a non-dense source be transposed; the destination is
    // written dense row-major.
    return TransposeTensor<T, T>(pDst, pSrc, rank, inShape.Data(), in.Strides().Data(), order);
}

template struct TransposeCastHelper<TensorRef<float, CPUTensor>, TensorRef<float, CPUTensor>>;
template struct TransposeCastHelper<TensorRef<KvFloat::Float16, CPUTensor>, TensorRef<KvFloat::Float16, CPUTensor>>;
template struct TransposeCastHelper<TensorRef<int8_t, CPUTensor>, TensorRef<int8_t, CPUTensor>>;

} // namespace kova
