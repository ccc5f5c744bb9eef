#include "DNN/Reference/URefCnnRecurrent.h"

#include <cstring>

namespace kova {
namespace uref {

namespace {

bool HasShapeDNH(const CPUTensor& t, int D, int N, int H) {
    const TensorShape& s = t.Shape();
    return s.Size() == 3 && s[0] == D && s[1] == N && s[2] == H;
}

// A state buffer: the output tensor's memory when that output exists, else
// D*N*H elements of scratch (a zero-byte request when the output exists).
template<typename E>
E* StateBuffer(CPUTensor* pOut, size_t count, StorageManager<DeviceKindCPU>& storageManager,
               StorageManager<DeviceKindCPU>::ScopedBuffer& scratch) {
    const bool hasOut = pOut != nullptr && pOut->IsCreated();
    scratch = storageManager.AcquireBuffer({hasOut ? 0 : count * sizeof(E), 64});
    return hasOut ? pOut->DataAs<E>() : scratch.template DataAs<E>();
}

// Fills a state buffer from its initial tensor (which must be dense and
// [D, N, H]) or with zeros.
template<typename E>
bool InitialiseState(E* pState, bool hasInitial, const CPUTensor* pInitial, int D, int N, int H) {
    const size_t count = size_t(D) * N * H;
    if (!hasInitial) {
        for (size_t e = 0; e < count; ++e) pState[e] = E(0);
        return true;
    }
    constexpr EStorageDataKind kind = DataKindOfNative<E>();
    if (pInitial == nullptr || !IsCreatedAs(*pInitial, kind) || !HasShapeDNH(*pInitial, D, N, H) ||
        !pInitial->IsFullyPacked())
        return false;
    std::memcpy(pState, pInitial->Data(), count * sizeof(E));
    return true;
}

} // namespace

template<typename E>
bool RecurrentSetup<E>::Prepare(const RecurrentTensors& tensors, const RecurrentShape& shape,
                                StorageManager<DeviceKindCPU>& storageManager) {
    constexpr EStorageDataKind kind = DataKindOfNative<E>();
    const CPUTensor& x = *tensors.pX;
    const CPUTensor& y = *tensors.pY;
    CPUTensor* pYh = tensors.pYh;
    CPUTensor* pYc = shape.hasCell ? tensors.pYc : nullptr;
    const bool hasYh = pYh != nullptr && pYh->IsCreated();
    const bool hasYc = pYc != nullptr && pYc->IsCreated();

    if (!IsCreatedAs(x, kind) || !IsCreatedAs(y, kind)) return false;
    if (hasYh && (!pYh->IsFullyPacked() || !IsCreatedAs(*pYh, kind))) return false;
    if (hasYc && (!pYc->IsFullyPacked() || !IsCreatedAs(*pYc, kind))) return false;
    if (!x.IsFullyPacked() || !y.IsFullyPacked()) return false;
    if (x.Rank() != 3) return false;
    T = x.Shape()[0];
    N = x.Shape()[1];
    I = x.Shape()[2];
    H = shape.hiddenSize;
    D = shape.direction == RnnDirectionBidirectional ? 2 : 1;
    if (!IsCreatedAs(*tensors.pWx, kind) || !IsCreatedAs(*tensors.pWh, kind)) return false;
    // Sizes the caller used to have to guarantee, checked so that a model whose
    // weights or outputs disagree with the hidden size is refused instead of
    // read or written out of bounds.
    if (H < 1) return false;
    const int64_t GH = int64_t(shape.gates) * H;
    if (tensors.pWx->ElementCount() != D * GH * I || tensors.pWh->ElementCount() != D * GH * H ||
        !tensors.pWx->IsFullyPacked() || !tensors.pWh->IsFullyPacked())
        return false;
    if (y.ElementCount() != int64_t(T) * D * N * H) return false;

    const size_t stateCount = size_t(D) * N * H;
    pH = StateBuffer<E>(pYh, stateCount, storageManager, mHiddenScratch);
    if (shape.hasCell) pC = StateBuffer<E>(pYc, stateCount, storageManager, mCellScratch);
    if (hasYh && !HasShapeDNH(*pYh, D, N, H)) return false;
    if (hasYc && !HasShapeDNH(*pYc, D, N, H)) return false;
    if (pH == nullptr || (shape.hasCell && pC == nullptr)) return false;

    if (shape.hasPeephole) {
        const CPUTensor& wp = *tensors.pWp;
        if (!IsCreatedAs(wp, kind) || wp.ElementCount() != int64_t(D) * 3 * H || !wp.IsFullyPacked()) return false;
        pWp = wp.DataAs<const E>();
    }
    if (shape.hasBias) {
        const CPUTensor& b = *tensors.pB;
        if (!IsCreatedAs(b, kind) || !b.IsFullyPacked() || b.Rank() == 0 ||
            b.ElementCount() != int64_t(shape.biasPerSlot) * H * D)
            return false;
        pBias = b.DataAs<const E>();
    }

    // Sequence lengths: N signed 32-bit values from the tensor when the layer
    // has them and the tensor exists, else every row runs the whole sequence.
    const CPUTensor* pSeq = tensors.pSequenceLens;
    if (shape.hasSequenceLens && pSeq != nullptr && pSeq->IsCreated()) {
        if (!IsCreatedAs(*pSeq, StorageDataKindInt32) || pSeq->ElementCount() != N || !pSeq->IsFullyPacked())
            return false;
        const int32_t* pLengths = pSeq->DataAs<const int32_t>();
        lengths.assign(pLengths, pLengths + N);
    } else {
        lengths.assign(size_t(N), T);
    }

    // The states are written last, once every tensor has been accepted: a
    // refused call leaves Y_h and Y_c as they were.
    if (!InitialiseState(pH, shape.hasInitialH, tensors.pInitialH, D, N, H)) return false;
    if (shape.hasCell && !InitialiseState(pC, shape.hasInitialC, tensors.pInitialC, D, N, H)) return false;

    pX = x.DataAs<const E>();
    pWx = tensors.pWx->DataAs<const E>();
    pWh = tensors.pWh->DataAs<const E>();
    pY = y.DataAs<E>();
    return true;
}

template class RecurrentSetup<float>;
template class RecurrentSetup<KvFloat::NativeFloat16>;

} // namespace uref
} // namespace kova
