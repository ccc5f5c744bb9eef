#pragma once

// Reference GRU over a whole sequence (layouts and passes: URefCnnRecurrent.h).
// Gate blocks in the rows of Wx and Wh: z (update), r (reset), n (candidate).
// B holds 6H values per direction: the input biases Wb_z, Wb_r, Wb_n, then
// the recurrence biases Rb_z, Rb_r, Rb_n (kept apart: the reset gate scales
// the candidate's recurrence term with or without Rb_n).

#include "DNN/Reference/URefCnnRecurrent.h"

namespace kova {
namespace uref {

struct RefCnnGruParams {
    RefCnnGruParams();

    // [0], [1]: f, the gate activation (z and r), for reverse flag 0 and 1;
    // [2], [3]: g, the candidate activation.
    dnn::DnnOpActivationParams activations[4];
    int hiddenSize = 0;
    // Apply the reset gate to the candidate's recurrence product (plus Rb_n)
    // instead of to the previous hidden state.
    bool linearBeforeReset = false;
    bool hasBias = false;
    bool hasSequenceLens = false;
    bool hasInitialH = false;
    bool hasClip = false;
    float clip; // the largest finite float by default
    int direction = RnnDirectionForward;
};

template<typename E>
bool GruImpl(CPUTensor& y, CPUTensor& yh, const CPUTensor& x, const CPUTensor& b, const CPUTensor& wx,
             const CPUTensor& wh, const RefCnnGruParams& params, const CPUTensor& sequenceLens,
             const CPUTensor& initialH, StorageManager<DeviceKindCPU>& storageManager);

template<typename T>
class RefCnnGru : public RefCnnRecurrentWeights<T, RefCnnGruParams> {
public:
    bool Execute(CPUTensor& y, CPUTensor& yh, const CPUTensor& x, const CPUTensor& b, const CPUTensor& sequenceLens,
                 const CPUTensor& initialH, StorageManager<DeviceKindCPU>& storageManager) const {
        return GruImpl<NativeOf<T>>(y, yh, x, b, this->mWx, this->mWh, this->mParams, sequenceLens, initialH,
                                    storageManager);
    }
};

} // namespace uref
} // namespace kova
