/*
 * Reference FakeQuantize for fp32 and fp16. FakeQuantImplBfr refuses any tensor that is not
 * created, not dense, not of the expected kind or not large enough. It then maps all four tensors
 * and hands the raw pointers to the shared per-tensor or per-channel quantise routine.
 * RefCnnFakeQuant<0,T>::Execute only forwards its stored parameters.
 */
#include "DNN/Reference/URefCnnFakeQuant.h"

#include "DNN/KvDnnQuantizeFunctions.h"

#include <cstdint>
#include <type_traits>

namespace kova {
namespace uref {

template<typename T>
bool FakeQuantImplBfr(CPUTensor& out, const CPUTensor& in, const CPUTensor& scales, const CPUTensor& zeroPoints,
                      const dnn::DnnQuantRange& range, int axis, int numScaleAndZeroPoints) {
    // Input and output take T's kind, while scales stay fp32 and zero points s8 for both element
    // types.
    constexpr int kDataKind = std::is_same<T, float>::value ? StorageDataKindFloat32 : StorageDataKindFloat16;
    if (!out.IsCreated() || !in.IsCreated() || !scales.IsCreated() || !zeroPoints.IsCreated()) return false;
    const int n = in.Shape().Prod();
    if (out.Shape().Prod() != n) return false;
    if (scales.Shape().Prod() != numScaleAndZeroPoints || zeroPoints.Shape().Prod() != numScaleAndZeroPoints) {
        return false;
    }
    if (out.DataKind() != kDataKind || in.DataKind() != kDataKind || scales.DataKind() != StorageDataKindFloat32 ||
        zeroPoints.DataKind() != StorageDataKindInt8) {
        return false;
    }
    if (!out.IsFullyPacked() || !in.IsFullyPacked() || !scales.IsFullyPacked() || !zeroPoints.IsFullyPacked()) {
        return false;
    }
    if (!range.Validate()) return false;
    // Counts come from the shapes, so each tensor's memory must also hold them before anything is
    // mapped.
    if (!eltwise::HasRoomFor(out, n) || !eltwise::HasRoomFor(in, n) ||
        !eltwise::HasRoomFor(scales, numScaleAndZeroPoints) ||
        !eltwise::HasRoomFor(zeroPoints, numScaleAndZeroPoints)) {
        return false;
    }
    const int qmin = range.QMin();
    const int qmax = range.QMax();
    T* o = static_cast<T*>(out.Map(0));
    const T* x = static_cast<const T*>(in.Map(0));
    const float* s = static_cast<const float*>(scales.Map(0));
    const int8_t* z = static_cast<const int8_t*>(zeroPoints.Map(0));
    // One scale and zero point cover all n values, and the axis is not consulted.
    if (numScaleAndZeroPoints == 1) return dnn::FakeQuantizePerTensor(o, x, n, s[0], z[0], qmin, qmax);

    // Per channel: the axis counts from the end when negative; an input
    // without that axis (rank 0, or an axis below -rank) has no channels.
    const TensorShape& shape = in.Shape();
    const int rank = shape.Size();
    if (rank == 0 || axis < -rank) return false;
    // Example: at rank 4, axis -3 and axis 5 both give a = 1. Shape [2,3,4,5] then gives outer 2,
    // channels 3 and inner 20.
    const int a = (axis + rank) % rank;
    const int outer = shape.Prod(0, a);
    const int channels = shape[a];
    const int inner = shape.Prod(a + 1);
    // Each channel needs its own scale and zero point.
    if (channels != numScaleAndZeroPoints) return false;
    return dnn::FakeQuantizePerChannel(o, x, outer, channels, inner, s, z, qmin, qmax);
}

template bool FakeQuantImplBfr<float>(CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&,
                                      const dnn::DnnQuantRange&, int, int);
template bool FakeQuantImplBfr<KvFloat::NativeFloat16>(CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&,
                                                       const dnn::DnnQuantRange&, int, int);

template<typename T>
bool RefCnnFakeQuant<0, T>::Execute(CPUTensor& out, const CPUTensor& in, const CPUTensor& scales,
                                    const CPUTensor& zeroPoints) const {
    using Native = std::conditional_t<std::is_same<T, float>::value, float, KvFloat::NativeFloat16>;
    // Float16 storage is read as the native half type, the type the implementation is instantiated
    // for.
    return FakeQuantImplBfr<Native>(out, in, scales, zeroPoints, mParams.range, mParams.axis,
                                    mParams.numScaleAndZeroPoints);
}

// Explicit instantiations for the two element types named in the header.
template class RefCnnFakeQuant<0, float>;
template class RefCnnFakeQuant<0, KvFloat::Float16>;

} // namespace uref
} // namespace kova
