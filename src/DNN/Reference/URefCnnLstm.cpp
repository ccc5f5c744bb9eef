/*
 * Supplies the LSTM cell arithmetic to the shared recurrent driver and builds the layer object
 * that holds the LSTM weights. LstmImpl describes the tensors and shape to RunRecurrentLayer and
 * passes a setup callback. For each direction slot and reverse flag, that callback points an
 * LstmCell at the slot's peepholes, cell-state rows and activations. StepProduct and Row are the
 * two steps the cell offers the driver. RefCnnLstm::Create loads the weights that Execute later
 * hands to LstmImpl.
 */
#include "DNN/Reference/URefCnnLstm.h"

#include <limits>

namespace kova {
namespace uref {

using KvFloat::Add;
using KvFloat::Fma;
using KvFloat::Mul;
using KvFloat::Sub;

// Defaults: clip at the largest finite float, g and h tanh and f sigmoid, each for both reverse
// flags.
RefCnnLstmParams::RefCnnLstmParams() : clip(std::numeric_limits<float>::max()) {
    activations[0] = activations[1] = kRecurrentTanh;
    activations[2] = activations[3] = kRecurrentSigmoid;
    activations[4] = activations[5] = kRecurrentTanh;
}

namespace {

template<typename E>
class LstmCell : public RecurrentCellBase<E> {
public:
    using RecurrentCellBase<E>::N;
    using RecurrentCellBase<E>::H;
    using RecurrentCellBase<E>::pWh;
    using RecurrentCellBase<E>::clip;
    const E* pP; // peepholes of the slot (P_i, P_o, P_f), null without
    E* pCell;    // cell state of the slot, [N, H]
    bool inputForget;
    const dnn::DnnOpActivationParams* pF;
    const dnn::DnnOpActivationParams* pG;
    const dnn::DnnOpActivationParams* pHAct;

    bool StepProduct(E* pStep, const E* pHidden) const {
        // pStep (N x 4H) is overwritten, beta being 0, with pHidden (N x H) times the transpose of
        // pWh, so pWh is read as 4H rows of H.
        return blas::CpuGemm<E>(false, true, N, 4 * H, H, E(1), pHidden, H, pWh, H, E(0), pStep, 4 * H);
    }

    bool Row(int b, E* a, const E* pProj, E* pHidden, E* pY, E*) const {
        E* c = pCell + size_t(b) * H;
        E* ai = a;
        E* ao = a + H;
        E* af = a + 2 * H;
        E* ac = a + 3 * H;
        // a arrives holding this row's 4H hidden-state products; adding pProj completes the
        // pre-activations of the four gate blocks i, o, f, c.
        for (int k = 0; k < 4 * H; ++k) a[k] = Add(a[k], pProj[k]);
        // The input and forget peepholes read the cell state before the update below, and the
        // output peephole reads it after; moving either step would mix old and new cell states.
        if (pP != nullptr) {
            for (int k = 0; k < H; ++k) {
                ai[k] = Fma(c[k], pP[k], ai[k]);
                if (!inputForget) af[k] = Fma(c[k], pP[2 * H + k], af[k]);
            }
        }
        for (int k = 0; k < H; ++k) {
            // The input, forget and output gates all use pF, the gate activation; only the
            // candidate z uses pG.
            const E ig = Activate(*pF, clip(ai[k]));
            const E z = Activate(*pG, clip(ac[k]));
            if (inputForget) {
                // c + ig * (z - c) equals (1 - ig) * c + ig * z, which takes the forget gate as 1
                // - ig.
                c[k] = Fma(ig, Sub(z, c[k]), c[k]);
            } else {
                const E fg = Activate(*pF, clip(af[k]));
                c[k] = Fma(c[k], fg, Mul(z, ig));
            }
        }
        if (pP != nullptr)
            for (int k = 0; k < H; ++k) ao[k] = Fma(c[k], pP[H + k], ao[k]);
        for (int k = 0; k < H; ++k) {
            const E og = Activate(*pF, clip(ao[k]));
            // h(c) stays in single precision; the output is rounded once.
            const E out = static_cast<E>(ActivateF(*pHAct, clip(c[k])) * static_cast<float>(og));
            // The same value goes into the hidden-state row and into the output row.
            pHidden[k] = out;
            pY[k] = out;
        }
        return true;
    }
};

} // namespace

template<typename E>
bool LstmImpl(CPUTensor& y, CPUTensor& yh, CPUTensor& yc, const CPUTensor& x, const CPUTensor& b, const CPUTensor& wx,
              const CPUTensor& wh, const CPUTensor& wp, const RefCnnLstmParams& params, const CPUTensor& sequenceLens,
              const CPUTensor& initialH, const CPUTensor& initialC, StorageManager<DeviceKindCPU>& storageManager) {
    const RecurrentTensors tensors{&y, &yh, &yc, &x, &b, &sequenceLens, &initialH, &initialC, &wx, &wh, &wp};
    RecurrentShape shape = CommonRecurrentShape(params, 4, 4);
    shape.hasInitialC = params.hasInitialC;
    shape.hasCell = true;
    shape.hasPeephole = params.hasPeephole;
    return RunRecurrentLayer<E, LstmCell<E>>(
        tensors, shape, storageManager, [&](LstmCell<E>& cell, const RecurrentSetup<E>& s, int slot, int r) {
            // Each slot owns 3H peepholes in Wp and N x H cell-state values; the activations
            // picked are index r for g, 2 + r for f and 4 + r for h.
            cell.pP = params.hasPeephole ? s.pWp + size_t(slot) * 3 * s.H : nullptr;
            cell.pCell = s.pC + size_t(slot) * s.N * s.H;
            cell.inputForget = params.inputForget;
            cell.pG = &params.activations[r];
            cell.pF = &params.activations[2 + r];
            cell.pHAct = &params.activations[4 + r];
        });
}

template<typename T>
bool RefCnnLstm<T>::Create(const RefCnnLstmParams& params, const CPUTensor& wx, const CPUTensor& wh,
                           const CPUTensor& wp, bool forceCopy) {
    // Earlier weights are released first. Wp is loaded only with hasPeephole, and mParams is
    // assigned only after every load has succeeded.
    Destroy();
    if (!LoadTensorTo<T>(this->mWx, wx, forceCopy) || !LoadTensorTo<T>(this->mWh, wh, forceCopy)) return false;
    if (params.hasPeephole && !LoadTensorTo<T>(mWp, wp, forceCopy)) return false;
    this->mParams = params;
    return true;
}

// One LstmImpl per native element type, then one class per public element type.
template bool LstmImpl<float>(CPUTensor&, CPUTensor&, CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&,
                              const CPUTensor&, const CPUTensor&, const RefCnnLstmParams&, const CPUTensor&,
                              const CPUTensor&, const CPUTensor&, StorageManager<DeviceKindCPU>&);
template bool LstmImpl<KvFloat::NativeFloat16>(CPUTensor&, CPUTensor&, CPUTensor&, const CPUTensor&, const CPUTensor&,
                                               const CPUTensor&, const CPUTensor&, const CPUTensor&,
                                               const RefCnnLstmParams&, const CPUTensor&, const CPUTensor&,
                                               const CPUTensor&, StorageManager<DeviceKindCPU>&);
template class RefCnnLstm<float>;
template class RefCnnLstm<KvFloat::Float16>;

} // namespace uref
} // namespace kova
