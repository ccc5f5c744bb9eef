/*
 * Implements reference batch normalisation. Execute picks the blocked or dense helper from L at
 * compile time and passes T's native element type. Each helper checks that all six tensors have
 * memory, share one kind and are densely packed, and that every statistic holds at least one value
 * per channel. It then hands raw pointers to BatchNormDense or BatchNormBlocked, which do the
 * arithmetic.
 */
#include "DNN/Reference/URefCnnBatchNorm.h"

#include "DNN/Reference/URefCnnPerAxis.h"
#include "DNN/Reference/URefCnnTensorChecks.h"

namespace kova {
namespace uref {

namespace {

// Statistics longer than n are accepted; a shorter one refuses the whole call.
bool StatsHold(const CPUTensor& scale, const CPUTensor& bias, const CPUTensor& mean, const CPUTensor& var, int64_t n) {
    return scale.ElementCount() >= n && bias.ElementCount() >= n && mean.ElementCount() >= n && var.ElementCount() >= n;
}

} // namespace

template<typename E, typename A>
bool BatchNormImplBfr(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, const CPUTensor& bias,
                      const CPUTensor& mean, const CPUTensor& var, int axis, float eps) {
    // K is the storage kind of E, and all six tensors must have it, so fp16 data needs fp16
    // statistics.
    constexpr EStorageDataKind K = NativeKind<E>();
    if (!AllCreated({&out, &in, &scale, &bias, &mean, &var})) return false;
    // A rank-0 input has no channel axis.
    if (in.Rank() < 1 || !SameShapeWithin8(in, out)) return false;
    if (!AllOfKind({&out, &in, &scale, &bias, &mean, &var}, K)) return false;
    if (!AllFullyPacked({&out, &in, &scale, &bias, &mean, &var})) return false;
    int a = 0;
    if (!NormalizeAxis(axis, in.Rank(), a)) return false;
    // For NCHW 2x3x4x4 with axis 1, the view gives outer 2, n 3 and inner 16.
    const AxisView v = MakeAxisView(in.Shape(), a);
    if (!StatsHold(scale, bias, mean, var, v.n)) return false;
    BatchNormDense<E>(out.DataAs<E>(), in.DataAs<E>(), scale.DataAs<E>(), bias.DataAs<E>(), mean.DataAs<E>(),
                      var.DataAs<E>(), v.outer, v.n, v.inner, eps);
    return true;
}

template<typename E, typename A>
bool BatchNormImplNCScB(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, const CPUTensor& bias,
                        const CPUTensor& mean, const CPUTensor& var, int axis, float eps) {
    constexpr EStorageDataKind K = NativeKind<E>();
    // The blocked form normalises along the channel axis only, as stored.
    if (axis != 1) return false;
    if (!AllCreated({&out, &in, &scale, &bias, &mean, &var})) return false;
    // The blocked form needs rank 4 or more: batch, blocks, at least one spatial axis and lanes.
    if (in.Rank() < 4 || !SameShapeWithin8(in, out)) return false;
    if (!AllOfKind({&out, &in, &scale, &bias, &mean, &var}, K)) return false;
    if (!AllFullyPacked({&out, &in, &scale, &bias, &mean, &var})) return false;
    BlockedView v;
    // The view supplies the logical channel count, which the statistics must cover.
    if (!MakeBlockedView(in, v)) return false;
    if (!StatsHold(scale, bias, mean, var, v.channels)) return false;
    BatchNormBlocked<E>(out.DataAs<E>(), in.DataAs<E>(), scale.DataAs<E>(), bias.DataAs<E>(), mean.DataAs<E>(),
                        var.DataAs<E>(), v, eps);
    return true;
}

template<int L, typename T>
bool RefCnnBatchNorm<L, T>::Execute(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, const CPUTensor& bias,
                                    const CPUTensor& mean, const CPUTensor& var) const {
    using E = typename RefElement<T>::Native;
    // if constexpr instantiates only the helper that matches each class's L.
    if constexpr (L == 7) {
        return BatchNormImplNCScB<E, float>(out, in, scale, bias, mean, var, mParams.axis, mParams.eps);
    } else {
        return BatchNormImplBfr<E, float>(out, in, scale, bias, mean, var, mParams.axis, mParams.eps);
    }
}

// Instantiates both helpers for each native element type.
#define KOVA_BATCH_NORM_IMPL(E)                                                                                        \
    template bool BatchNormImplBfr<E, float>(CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&,         \
                                             const CPUTensor&, const CPUTensor&, int, float);                          \
    template bool BatchNormImplNCScB<E, float>(CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&,       \
                                               const CPUTensor&, const CPUTensor&, int, float);
KOVA_BATCH_NORM_IMPL(float)
KOVA_BATCH_NORM_IMPL(KvFloat::NativeFloat16)
#undef KOVA_BATCH_NORM_IMPL

template class RefCnnBatchNorm<0, float>;
// The four class instantiations cover families 0 and 7 for both element types.
template class RefCnnBatchNorm<7, float>;
template class RefCnnBatchNorm<0, KvFloat::Float16>;
template class RefCnnBatchNorm<7, KvFloat::Float16>;

} // namespace uref
} // namespace kova
