/*
 * Applies a per-axis scale, and an optional bias, to a tensor. ScaleTensorsFit does the refusals
 * both families share. ScaleImplBfr describes a dense tensor as [outer, n, inner] around the
 * covered axes, and ScaleImplNCScB maps one logical axis of a channel-blocked tensor. Each hands
 * its view to its kernel with a null bias pointer when no bias is wanted. Execute picks the family
 * from L at compile time.
 */
#include "DNN/Reference/URefCnnScale.h"

#include "DNN/Reference/URefCnnPerAxis.h"
#include "DNN/Reference/URefCnnTensorChecks.h"

namespace kova {
namespace uref {

namespace {

// The common refusals of both families, up to the bias.
template<typename E>
bool ScaleTensorsFit(const CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, const CPUTensor& bias,
                     bool hasBias, int minRank) {
    // in, out and scale must all have E's storage kind. Every check runs before any data is
    // touched.
    constexpr EStorageDataKind K = NativeKind<E>();
    if (!AllCreated({&out, &in, &scale})) return false;
    // minRank is 0 for the dense family and 4 for the blocked one, and out must have in's shape.
    if (in.Rank() < minRank || !SameShapeWithin8(in, out)) return false;
    if (!AllOfKind({&in, &out, &scale}, K)) return false;
    if (!AllFullyPacked({&out, &in, &scale})) return false;
    // The bias is read as a dense array of the scale's element count.
    if (hasBias && (!AllCreated({&bias}) || bias.DataKind() != K || !SameShapeWithin8(scale, bias))) return false;
    return true;
}

} // namespace

template<typename E>
bool ScaleImplBfr(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, const CPUTensor& bias, int axis,
                  int numAxes, bool scaleIsInput, bool hasBias) {
    if (!ScaleTensorsFit<E>(out, in, scale, bias, hasBias, 0)) return false;
    AxisView v;
    // The view is derived from the shape, the axes and the scale's rank and element count. If it
    // cannot be built the call is refused with nothing written.
    if (!MakeSpanView(in.Shape(), axis, numAxes, scaleIsInput, scale.Rank(), scale.ElementCount(), v)) return false;
    // A null bias pointer tells the kernel to skip the addition, so an uncreated bias is never
    // read.
    ScaleDense<E>(out.DataAs<E>(), in.DataAs<E>(), scale.DataAs<E>(), hasBias ? bias.DataAs<E>() : nullptr, v.outer,
                  v.n, v.inner);
    return true;
}

template<typename E>
bool ScaleImplNCScB(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, const CPUTensor& bias, int axis,
                    bool scaleIsInput, bool hasBias) {
    if (!ScaleTensorsFit<E>(out, in, scale, bias, hasBias, 4)) return false;
    BlockedView v;
    BlockedParamMap map;
    if (!MakeBlockedView(in, v)) return false;
    // The map ties the scale's elements to the chosen logical axis of the blocked layout. A
    // mismatch refuses the call before anything is written.
    if (!MakeBlockedParamMap(in.Shape(), v, axis, scale.ElementCount(), map)) return false;
    ScaleBlocked<E>(out.DataAs<E>(), in.DataAs<E>(), scale.DataAs<E>(), hasBias ? bias.DataAs<E>() : nullptr, v, map);
    return true;
}

template<int L, typename T>
bool RefCnnScale<L, T>::Execute(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale,
                                const CPUTensor& bias) const {
    using E = typename RefElement<T>::Native;
    // With if constexpr, each class instance instantiates only its own family's path.
    if constexpr (L == 7) {
        // A blocked tensor takes a scale over exactly one logical axis.
        if (mParams.numAxes != 1) return false;
        return ScaleImplNCScB<E>(out, in, scale, bias, mParams.axis, mParams.scaleIsInput, mParams.hasBias);
    } else {
        return ScaleImplBfr<E>(out, in, scale, bias, mParams.axis, mParams.numAxes, mParams.scaleIsInput,
                               mParams.hasBias);
    }
}

// Instantiates both family bodies for fp32 and the native half type. These are the element types
// the class instances below run on.
#define KOVA_SCALE_IMPL(E)                                                                                             \
    template bool ScaleImplBfr<E>(CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&, int, int, bool,    \
                                  bool);                                                                               \
    template bool ScaleImplNCScB<E>(CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&, int, bool, bool);
KOVA_SCALE_IMPL(float)
KOVA_SCALE_IMPL(KvFloat::NativeFloat16)
#undef KOVA_SCALE_IMPL

template class RefCnnScale<0, float>;
template class RefCnnScale<7, float>;
template class RefCnnScale<0, KvFloat::Float16>;
template class RefCnnScale<7, KvFloat::Float16>;

} // namespace uref
} // namespace kova
