/*
 * Checks the three tensors and applies a bias tensor to an input, writing an output of the same
 * shape, for float and native half elements. RefCnnBias::Execute picks the route from the layout
 * parameter L. Layout 7 goes through BiasImplNCScB, which builds a blocked view and a parameter
 * map for one axis and passes them to BiasBlocked. Any other L goes through BiasImplBfr, which
 * reduces the shape to outer, n and inner counts and passes them to BiasDense. Both routes return
 * false without writing if a tensor check or the view construction fails.
 */
#include "DNN/Reference/URefCnnBias.h"

#include "DNN/Reference/URefCnnPerAxis.h"
#include "DNN/Reference/URefCnnTensorChecks.h"

namespace kova {
namespace uref {

namespace {

// True only when all three tensors are created, all have the element kind of E and are fully
// packed, and the input has at least minRank dimensions and matches the output under
// SameShapeWithin8.
template<typename E>
bool BiasTensorsFit(const CPUTensor& out, const CPUTensor& in, const CPUTensor& bias, int minRank) {
    if (!AllCreated({&out, &in, &bias})) return false;
    if (in.Rank() < minRank || !SameShapeWithin8(in, out)) return false;
    if (!AllOfKind({&in, &out, &bias}, NativeKind<E>())) return false;
    return AllFullyPacked({&out, &in, &bias});
}

} // namespace

template<typename E>
bool BiasImplBfr(CPUTensor& out, const CPUTensor& in, const CPUTensor& bias, int axis, int numAxes, bool biasIsInput) {
    // minRank 0 lets the dense route take any rank; MakeSpanView then decides whether the bias
    // fits the span starting at axis.
    if (!BiasTensorsFit<E>(out, in, bias, 0)) return false;
    AxisView v;
    if (!MakeSpanView(in.Shape(), axis, numAxes, biasIsInput, bias.Rank(), bias.ElementCount(), v)) return false;
    BiasDense<E>(out.DataAs<E>(), in.DataAs<E>(), bias.DataAs<E>(), v.outer, v.n, v.inner);
    return true;
}

template<typename E>
bool BiasImplNCScB(CPUTensor& out, const CPUTensor& in, const CPUTensor& bias, int axis, bool biasIsInput) {
    // The blocked route needs an input of rank 4 or more.
    if (!BiasTensorsFit<E>(out, in, bias, 4)) return false;
    BlockedView v;
    BlockedParamMap map;
    if (!MakeBlockedView(in, v)) return false;
    if (!MakeBlockedParamMap(in.Shape(), v, axis, bias.ElementCount(), map)) return false;
    BiasBlocked<E>(out.DataAs<E>(), in.DataAs<E>(), bias.DataAs<E>(), v, map);
    return true;
}

template<int L, typename T>
bool RefCnnBias<L, T>::Execute(CPUTensor& out, const CPUTensor& in, const CPUTensor& bias) const {
    using E = typename RefElement<T>::Native;
    if constexpr (L == 7) {
        // A blocked tensor takes a bias over exactly one logical axis.
        if (mParams.numAxes != 1) return false;
        return BiasImplNCScB<E>(out, in, bias, mParams.axis, mParams.biasIsInput);
    } else {
        return BiasImplBfr<E>(out, in, bias, mParams.axis, mParams.numAxes, mParams.biasIsInput);
    }
}

#define KOVA_BIAS_IMPL(E)                                                                                              \
    template bool BiasImplBfr<E>(CPUTensor&, const CPUTensor&, const CPUTensor&, int, int, bool);                      \
    template bool BiasImplNCScB<E>(CPUTensor&, const CPUTensor&, const CPUTensor&, int, bool);
KOVA_BIAS_IMPL(float)
KOVA_BIAS_IMPL(KvFloat::NativeFloat16)
#undef KOVA_BIAS_IMPL

template class RefCnnBias<0, float>;
template class RefCnnBias<7, float>;
template class RefCnnBias<0, KvFloat::Float16>;
template class RefCnnBias<7, KvFloat::Float16>;

} // namespace uref
} // namespace kova
