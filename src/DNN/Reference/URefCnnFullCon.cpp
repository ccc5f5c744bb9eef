/*
 * Reference fully connected layer. Create loads the weight into an owned tensor, and the bias too
 * when hasBias is set. Execute passes them with the stored sizes to FullConImpl, which validates
 * every tensor and then fills the output row by row. Create must succeed before Execute, and
 * Destroy, which the destructor also runs, drops both tensors.
 */
#include "DNN/Reference/URefCnnFullCon.h"

#include "DNN/Reference/URefCnnLoadTensor.h"
#include "DNN/Reference/URefCnnTensorChecks.h"
#include "Foundation/KvFloatOps.h"

#include <cstdint>

namespace kova {
namespace uref {

template<typename E>
bool FullConImpl(CPUTensor& out, const CPUTensor& in, const CPUTensor& weight, const CPUTensor& bias, int numInputs,
                 int numOutputs, int axis, bool hasBias) {
    constexpr EStorageDataKind kind = DataKindOfNative<E>();
    if (in.DataKind() != kind || out.DataKind() != kind || weight.DataKind() != kind) return false;
    // Memory for every element of each shape: a shape that grew after its
    // memory was made is refused, never overrun.
    if (!AllCreated({&in, &out, &weight})) return false;
    if (!in.IsFullyPacked() || !out.IsFullyPacked() || !weight.IsFullyPacked()) return false;

    // a = (axis + r) rem r, the remainder taking the dividend's sign: r ... 2r-1
    // wrap, and an axis below -r (which validation lets through) is refused
    // rather than indexing outside the shape.
    const TensorShape& shape = in.Shape();
    const int r = shape.Size();
    // Example for rank 3: axis -1 gives 2, axis 4 gives 1, and axis -4 gives -1, which is refused.
    const int a = r == 0 ? 0 : (axis + r) % r;
    if (a < 0) return false;
    const int64_t rows = shape.Prod(0, a);
    // The axis and every axis after it form one input row, so shape [2,3,4] with a = 1 gives 2
    // rows of 12.
    if (shape.Prod(a, r) != numInputs) return false;
    // The products are taken in 64 bits so that multiplying two int sizes does not overflow.
    if (weight.ElementCount() != int64_t(numInputs) * numOutputs) return false;
    if (out.ElementCount() != int64_t(numOutputs) * rows) return false;
    const E* pIn = in.DataAs<const E>();
    const E* pW = weight.DataAs<const E>();
    E* pOut = out.DataAs<E>();
    if (pIn == nullptr || pW == nullptr || pOut == nullptr) return false;
    const E* pBias = nullptr;
    if (hasBias) {
        // The bias is checked only when it is used; without hasBias it is never read.
        if (bias.ElementCount() != numOutputs || bias.DataKind() != kind || !AllCreated({&bias})) return false;
        pBias = bias.DataAs<const E>();
        if (pBias == nullptr) return false;
    }

    if (rows < 1) return true;
    // Each output element is seeded with its bias, or zero, so the loop below can accumulate in
    // place.
    for (int64_t i = 0; i < rows; ++i) {
        E* pRow = pOut + i * numOutputs;
        for (int k = 0; k < numOutputs; ++k) pRow[k] = pBias != nullptr ? pBias[k] : E(0);
    }
    // With no inputs the output is the bias alone.
    if (numInputs < 1) return true;
    // j runs outside k so the inner loop walks one weight row and one output row contiguously.
    for (int64_t i = 0; i < rows; ++i) {
        E* pRow = pOut + i * numOutputs;
        const E* pX = pIn + i * numInputs;
        for (int j = 0; j < numInputs; ++j) {
            const E x = pX[j];
            const E* pWRow = pW + int64_t(j) * numOutputs;
            for (int k = 0; k < numOutputs; ++k) pRow[k] = KvFloat::Fma(pWRow[k], x, pRow[k]);
        }
    }
    return true;
}

template<typename T>
bool RefCnnFullCon<T>::Create(const Params& params, const CPUTensor& weight, const CPUTensor& bias, bool forceCopy) {
    // The old tensors go first, so a failed load leaves none of them behind.
    Destroy();
    if (!LoadTensorTo<T>(mWeight, weight, forceCopy)) return false;
    if (params.hasBias && !LoadTensorTo<T>(mBias, bias, forceCopy)) return false;
    mParams = params;
    return true;
}

template<typename T>
bool RefCnnFullCon<T>::Execute(CPUTensor& out, const CPUTensor& in) const {
    return FullConImpl<NativeOf<T>>(out, in, mWeight, mBias, mParams.numInputs, mParams.numOutputs, mParams.axis,
                                    mParams.hasBias);
}

template<typename T>
void RefCnnFullCon<T>::Destroy() {
    mWeight.Destroy();
    mBias.Destroy();
}

template bool FullConImpl<float>(CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&, int, int, int, bool);
template bool FullConImpl<KvFloat::NativeFloat16>(CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&, int,
                                                  int, int, bool);
template class RefCnnFullCon<float>;
template class RefCnnFullCon<KvFloat::Float16>;

} // namespace uref
} // namespace kova
