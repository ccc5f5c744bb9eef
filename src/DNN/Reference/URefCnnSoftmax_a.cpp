/*
 * Reference softmax entry. SoftmaxImpl requires input and output to be created, of E's native
 * kind, dense, of equal shape and of rank 1 to MaxTensorDim. It then normalizes the axis, views
 * the shape as outer, n and inner around it, and borrows two scratch rows of inner values from the
 * storage manager before SoftmaxRows does the arithmetic. RefCnnSoftmax<T>::Execute only forwards
 * its stored parameters together with T's native element type.
 */
#include "DNN/Reference/URefCnnSoftmax.h"

#include "DNN/Reference/URefCnnPerAxis.h"
#include "DNN/Reference/URefCnnSoftmaxRows.h"
#include "DNN/Reference/URefCnnTensorChecks.h"

namespace kova {
namespace uref {

template<typename E, typename A>
bool SoftmaxImpl(CPUTensor& out, const CPUTensor& in, int axis, float beta, bool isLog,
                 StorageManager<DeviceKindCPU>* pStorageManager) {
    constexpr EStorageDataKind K = NativeKind<E>();
    if (!AllCreated({&in, &out})) return false;
    if (!AllOfKind({&in, &out}, K)) return false;
    if (!AllFullyPacked({&in, &out})) return false;
    if (in.Rank() < 1 || in.Rank() > MaxTensorDim) return false;
    // The output is written at the input's offsets: a smaller one must not get here.
    if (!out.HasShape(in.Shape())) return false;
    int a = 0;
    if (!NormalizeAxis(axis, in.Rank(), a)) return false;
    if (pStorageManager == nullptr) return false;
    // Example: shape [2,3,4] with axis 1 gives outer 2, n 3 and inner 4.
    const AxisView v = MakeAxisView(in.Shape(), a);

    using Requirement = StorageManager<DeviceKindCPU>::RequirementType;
    Requirement extremeNeed;
    // Scratch scales with inner alone. For inner 4, that is 8 bytes of fp16 extremes or 16 of
    // fp32, plus 16 bytes of sums.
    extremeNeed.size = sizeof(E) * size_t(v.inner);
    extremeNeed.alignment = 64;
    Requirement sumNeed;
    sumNeed.size = sizeof(float) * size_t(v.inner);
    sumNeed.alignment = 64;
    // Declared in acquisition order, so the sum row goes back first.
    auto extremeRow = pStorageManager->AcquireBuffer(extremeNeed);
    auto sumRow = pStorageManager->AcquireBuffer(sumNeed);
    // A failed acquisition returns before SoftmaxRows, so the output is not written.
    if (extremeRow.Empty() || sumRow.Empty()) return false;
    SoftmaxRows<E>(out.DataAs<E>(), in.DataAs<E>(), v.outer, v.n, v.inner, beta, isLog, extremeRow.DataAs<E>(),
                   sumRow.DataAs<float>());
    return true;
}

template bool SoftmaxImpl<float, float>(CPUTensor&, const CPUTensor&, int, float, bool, StorageManager<DeviceKindCPU>*);
template bool SoftmaxImpl<KvFloat::NativeFloat16, float>(CPUTensor&, const CPUTensor&, int, float, bool,
                                                         StorageManager<DeviceKindCPU>*);

template<typename T>
bool RefCnnSoftmax<T>::Execute(CPUTensor& out, const CPUTensor& in,
                               StorageManager<DeviceKindCPU>* pStorageManager) const {
    return SoftmaxImpl<typename RefElement<T>::Native, float>(out, in, mParams.axis, mParams.beta, mParams.isLog,
                                                              pStorageManager);
}

// Only float and Float16 are instantiated; other element types do not link.
template class RefCnnSoftmax<float>;
template class RefCnnSoftmax<KvFloat::Float16>;

} // namespace uref
} // namespace kova
