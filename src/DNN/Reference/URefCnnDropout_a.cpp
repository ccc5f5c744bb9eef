/*
 * Inference Dropout for float and half tensors. Execute turns the stored float ratio into the
 * element type and hands it to DropoutImpl. DropoutImpl checks both tensors before touching
 * memory, then either copies the input or scales it by 1 - ratio.
 */
#include "DNN/Reference/URefCnnDropout.h"

#include "DNN/Reference/URefCnnEltwiseMath.h"

#include <cstring>
#include <type_traits>

namespace kova {
namespace uref {

template<typename T>
bool DropoutImpl(CPUTensor& out, const CPUTensor& in, T ratio, bool scaleTrain) {
    using C = eltwise::ComputeOf<T>;
    // The tensors' data kind is fixed by T: float needs Float32 storage, the native half type
    // needs Float16.
    constexpr int kDataKind = std::is_same<T, float>::value ? StorageDataKindFloat32 : StorageDataKindFloat16;
    if (!out.IsCreated() || !in.IsCreated()) return false;
    if (out.Shape() != in.Shape()) return false;
    if (out.DataKind() != kDataKind || in.DataKind() != kDataKind) return false;
    if (!out.IsFullyPacked() || !in.IsFullyPacked()) return false;
    const int n = in.Shape().Prod();
    if (!eltwise::HasRoomFor(out, n) || !eltwise::HasRoomFor(in, n)) return false;
    C* o = static_cast<C*>(out.Map(0));
    const C* x = static_cast<const C*>(in.Map(0));
    if (scaleTrain) {
        // memmove tolerates overlap, and the copy is skipped entirely when `out` is `in`.
        if (o != x) std::memmove(o, x, sizeof(C) * static_cast<size_t>(n));
        return true;
    }
    // Computed once in the compute type, so for half both the ratio and 1 - ratio are rounded to
    // half before any element is scaled.
    const C keep = eltwise::Const<C>(1.0f) - eltwise::ToCompute(ratio);
    for (int i = 0; i < n; ++i) o[i] = x[i] * keep;
    return true;
}

template bool DropoutImpl<float>(CPUTensor&, const CPUTensor&, float, bool);
template bool DropoutImpl<KvFloat::NativeFloat16>(CPUTensor&, const CPUTensor&, KvFloat::NativeFloat16, bool);

template<typename T>
bool RefCnnDropout<T>::Execute(CPUTensor& out, const CPUTensor& in) const {
    if constexpr (std::is_same<T, float>::value) {
        return DropoutImpl<float>(out, in, mParams.ratio, mParams.scaleTrain);
    } else {
        // The float ratio is rounded to half here, before the native conversion.
        const KvFloat::Float16 ratio(mParams.ratio);
        return DropoutImpl<KvFloat::NativeFloat16>(out, in, ratio.ToNative(), mParams.scaleTrain);
    }
}

template class RefCnnDropout<float>;
template class RefCnnDropout<KvFloat::Float16>;

} // namespace uref
} // namespace kova
