/*
 * Computes a GRU layer: the recurrent driver RunRecurrentLayer walks the sequence and GruCell
 * supplies the GRU arithmetic. StepProduct forms the update and reset gates' recurrence products
 * for all batch rows with one GEMM. Row then adds the input projection and the recurrence biases,
 * activates z and r, forms the candidate with the reset gate applied in one of two orders, and
 * blends the new hidden state. GruImpl binds each cell's bias pointer and activations per slot and
 * direction through the setup callback.
 */
#include "DNN/Reference/URefCnnGru.h"

#include <limits>

namespace kova {
namespace uref {

using KvFloat::Add;
using KvFloat::Fma;
using KvFloat::Mul;
using KvFloat::Sub;

// Activations default to sigmoid for the gates and tanh for the candidate, in both reverse-flag
// slots.
RefCnnGruParams::RefCnnGruParams() : clip(std::numeric_limits<float>::max()) {
    activations[0] = activations[1] = kRecurrentSigmoid;
    activations[2] = activations[3] = kRecurrentTanh;
}

namespace {

template<typename E>
class GruCell : public RecurrentCellBase<E> {
public:
    using RecurrentCellBase<E>::N;
    using RecurrentCellBase<E>::H;
    using RecurrentCellBase<E>::pWh;
    using RecurrentCellBase<E>::clip;
    const E* pRb; // Rb_z, Rb_r, Rb_n of the slot; null without bias
    bool linearBeforeReset;
    const dnn::DnnOpActivationParams* pF;
    const dnn::DnnOpActivationParams* pG;

    // The update and reset gates' recurrence for all rows at once; the
    // candidate's depends on the reset gate and is formed per row.
    bool StepProduct(E* pStep, const E* pHidden) const {
        // pStep is N x 3H with row stride 3H; the GEMM writes h·Wh_z^T and h·Wh_r^T into its first
        // 2H columns, using only the first 2H rows of Wh.
        if (!blas::CpuGemm<E>(false, true, N, 2 * H, H, E(1), pHidden, H, pWh, H, E(0), pStep, 3 * H)) return false;
        // The candidate's third of each row (columns 2H..3H-1, e.g. 8..11 of row b at offset 12b
        // for H=4) is zeroed, so that after Row adds pProj it holds only the projection.
        for (int b = 0; b < N; ++b)
            for (int k = 0; k < H; ++k) pStep[size_t(b) * 3 * H + 2 * H + k] = E(0);
        return true;
    }

    // a is this row's 3H step products laid out as z, r, n; v is H values of work space (see
    // workValues in GruImpl).
    bool Row(int, E* a, const E* pProj, E* pHidden, E* pY, E* v) const {
        E* az = a;
        E* ar = a + H;
        E* an = a + 2 * H;
        // Wh_n starts after the 2H rows of H values that belong to z and r.
        const E* pWhN = pWh + size_t(2) * H * H;
        for (int k = 0; k < 3 * H; ++k) a[k] = Add(a[k], pProj[k]);
        if (pRb != nullptr) {
            for (int k = 0; k < H; ++k) {
                az[k] = Add(az[k], pRb[k]);
                ar[k] = Add(ar[k], pRb[H + k]);
            }
        }
        for (int k = 0; k < H; ++k) {
            az[k] = Activate(*pF, clip(az[k]));
            ar[k] = Activate(*pF, clip(ar[k]));
        }
        if (!linearBeforeReset) {
            // n = g(Wb_n + x Wx_n^T + (r * h) Wh_n^T + Rb_n)
            for (int k = 0; k < H; ++k) v[k] = Mul(ar[k], pHidden[k]);
            // beta 1 accumulates (r*h)·Wh_n^T onto the projection already in an.
            if (!blas::CpuGemm<E>(false, true, 1, H, H, E(1), v, H, pWhN, H, E(1), an, H)) return false;
            for (int k = 0; k < H; ++k) {
                const E x = pRb != nullptr ? Add(an[k], pRb[2 * H + k]) : an[k];
                an[k] = Activate(*pG, clip(x));
            }
        } else {
            // n = g(Wb_n + x Wx_n^T + r * (h Wh_n^T + Rb_n))
            for (int k = 0; k < H; ++k) v[k] = pRb != nullptr ? pRb[2 * H + k] : E(0);
            // v starts as Rb_n, so beta 1 leaves h·Wh_n^T + Rb_n in v; Fma then scales that by r
            // and adds the projection in an.
            if (!blas::CpuGemm<E>(false, true, 1, H, H, E(1), pHidden, H, pWhN, H, E(1), v, H)) return false;
            for (int k = 0; k < H; ++k) an[k] = Activate(*pG, clip(Fma(v[k], ar[k], an[k])));
        }
        // h = (1 - z) * n + z * h_prev, as (h_prev - n) * z + n.
        for (int k = 0; k < H; ++k) {
            // Example: z=0.25, n=1, h_prev=3 gives (3-1)*0.25+1 = 1.5 = 0.75*1 + 0.25*3. Element k
            // of pHidden is read before it is overwritten, and the GEMMs above have already
            // consumed it.
            const E h = Fma(Sub(pHidden[k], an[k]), az[k], an[k]);
            pHidden[k] = h;
            pY[k] = h;
        }
        return true;
    }
};

} // namespace

template<typename E>
bool GruImpl(CPUTensor& y, CPUTensor& yh, const CPUTensor& x, const CPUTensor& b, const CPUTensor& wx,
             const CPUTensor& wh, const RefCnnGruParams& params, const CPUTensor& sequenceLens,
             const CPUTensor& initialH, StorageManager<DeviceKindCPU>& storageManager) {
    const RecurrentTensors tensors{&y, &yh, nullptr, &x, &b, &sequenceLens, &initialH, nullptr, &wx, &wh, nullptr};
    RecurrentShape shape = CommonRecurrentShape(params, 3, 6);
    // The H work values become Row's v row.
    shape.workValues = params.hiddenSize; // the candidate's recurrence row
    return RunRecurrentLayer<E, GruCell<E>>(
        tensors, shape, storageManager, [&](GruCell<E>& cell, const RecurrentSetup<E>& s, int slot, int r) {
            // Each slot's 6H bias values start with Wb_z, Wb_r, Wb_n; the +3H skips them to Rb.
            // Example: H=2, slot 1 gives 12+6 = 18.
            cell.pRb = s.pBias != nullptr ? s.pBias + size_t(slot) * 6 * s.H + 3 * s.H : nullptr;
            cell.linearBeforeReset = params.linearBeforeReset;
            cell.pF = &params.activations[r];
            cell.pG = &params.activations[2 + r];
        });
}

template bool GruImpl<float>(CPUTensor&, CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&,
                             const CPUTensor&, const RefCnnGruParams&, const CPUTensor&, const CPUTensor&,
                             StorageManager<DeviceKindCPU>&);
template bool GruImpl<KvFloat::NativeFloat16>(CPUTensor&, CPUTensor&, const CPUTensor&, const CPUTensor&,
                                              const CPUTensor&, const CPUTensor&, const RefCnnGruParams&,
                                              const CPUTensor&, const CPUTensor&, StorageManager<DeviceKindCPU>&);
template class RefCnnGru<float>;
template class RefCnnGru<KvFloat::Float16>;

} // namespace uref
} // namespace kova
