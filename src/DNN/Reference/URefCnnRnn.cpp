/*
 * Implements the simple RNN cell that the shared recurrent driver RunRecurrentLayer steps through
 * the sequence. Per time step the driver asks StepProduct for the recurrence product over all N
 * batch rows, then calls Row for each row. Row adds that row's precomputed input projection, clips
 * the sum, applies the activation, and writes the result as both new hidden state and output.
 * RnnImpl packs the tensors and supplies a callback that picks each direction's activation before
 * its pass.
 */
#include "DNN/Reference/URefCnnRnn.h"

#include <limits>

namespace kova {
namespace uref {

// The largest finite float as the clip bound leaves values unchanged unless a clip is set. Both
// directions default to tanh.
RefCnnRnnParams::RefCnnRnnParams() : clip(std::numeric_limits<float>::max()) {
    activations[0] = activations[1] = kRecurrentTanh;
}

namespace {

template<typename E>
class RnnCell : public RecurrentCellBase<E> {
public:
    using RecurrentCellBase<E>::N;
    using RecurrentCellBase<E>::H;
    using RecurrentCellBase<E>::pWh;
    using RecurrentCellBase<E>::clip;
    // Set by RnnImpl's callback to the activation of the direction being run. It must point into
    // params.activations before any Row call.
    const dnn::DnnOpActivationParams* pF;

    // Computes pStep = pHidden · Wh^T as an [N, H] result from [N, H] hidden states and [H, H]
    // weights, with H as every leading dimension. The GEMM's result is returned.
    bool StepProduct(E* pStep, const E* pHidden) const {
        return blas::CpuGemm<E>(false, true, N, H, H, E(1), pHidden, H, pWh, H, E(0), pStep, H);
    }

    // Each row combines the input of the position it writes with its own
    // recurrence term, also in a reverse pass whose rows have different lengths.
    bool Row(int, E* pStepRow, const E* pProj, E* pHidden, E* pY, E*) const {
        for (int k = 0; k < H; ++k) {
            // The input projection and the recurrence term are added in E, then clipped, then
            // activated. The same value becomes the next hidden state and this step's output.
            const E h = Activate(*pF, clip(KvFloat::Add(pProj[k], pStepRow[k])));
            pHidden[k] = h;
            pY[k] = h;
        }
        return true;
    }
};

} // namespace

template<typename E>
bool RnnImpl(CPUTensor& y, CPUTensor& yh, const CPUTensor& x, const CPUTensor& b, const CPUTensor& wx,
             const CPUTensor& wh, const RefCnnRnnParams& params, const CPUTensor& sequenceLens,
             const CPUTensor& initialH, StorageManager<DeviceKindCPU>& storageManager) {
    // Three tensor slots are null because the simple RNN cell has no use for them.
    const RecurrentTensors tensors{&y, &yh, nullptr, &x, &b, &sequenceLens, &initialH, nullptr, &wx, &wh, nullptr};
    // r selects activations[r] for the cell before each pass.
    return RunRecurrentLayer<E, RnnCell<E>>(
        tensors, CommonRecurrentShape(params, 1, 1), storageManager,
        [&](RnnCell<E>& cell, const RecurrentSetup<E>&, int, int r) { cell.pF = &params.activations[r]; });
}

template bool RnnImpl<float>(CPUTensor&, CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&,
                             const CPUTensor&, const RefCnnRnnParams&, const CPUTensor&, const CPUTensor&,
                             StorageManager<DeviceKindCPU>&);
template bool RnnImpl<KvFloat::NativeFloat16>(CPUTensor&, CPUTensor&, const CPUTensor&, const CPUTensor&,
                                              const CPUTensor&, const CPUTensor&, const RefCnnRnnParams&,
                                              const CPUTensor&, const CPUTensor&, StorageManager<DeviceKindCPU>&);
template class RefCnnRnn<float>;
template class RefCnnRnn<KvFloat::Float16>;

} // namespace uref
} // namespace kova
