#pragma once

// Reference LSTM over a whole sequence (layouts and passes: URefCnnRecurrent.h).
// Gate blocks in the rows of Wx, Wh and B: i (input), o (output), f (forget),
// c (cell candidate). B holds one combined bias per gate row (4H per
// direction); Wp holds the peepholes P_i, P_o, P_f (3H per direction).

#include "DNN/Reference/URefCnnRecurrent.h"

namespace kova {
namespace uref {

struct RefCnnLstmParams {
    RefCnnLstmParams();

    // [0], [1]: g, the cell-candidate activation, for reverse flag 0 and 1;
    // [2], [3]: f, the gate activation; [4], [5]: h, applied to the cell state.
    dnn::DnnOpActivationParams activations[6];
    int hiddenSize = 0;
    bool inputForget = false; // forget gate = 1 - input gate
    bool hasPeephole = false;
    bool hasBias = false;
    bool hasSequenceLens = false;
    bool hasInitialH = false;
    bool hasInitialC = false;
    bool hasClip = false;
    float clip; // the largest finite float by default
    int direction = RnnDirectionForward;
};

// Runs the layer. Y must hold T*D*N*H elements; Y_h and Y_c may be tensors
// that are not created (the states then live in scratch and are dropped).
// sequenceLens, when params.hasSequenceLens and the tensor is created, must
// hold N s32 values; initial_h and initial_c are read when their flags say.
// False on every refusal (see the driver) and when a pass fails (a sequence
// length above T).
template<typename E>
bool LstmImpl(CPUTensor& y, CPUTensor& yh, CPUTensor& yc, const CPUTensor& x, const CPUTensor& b, const CPUTensor& wx,
              const CPUTensor& wh, const CPUTensor& wp, const RefCnnLstmParams& params, const CPUTensor& sequenceLens,
              const CPUTensor& initialH, const CPUTensor& initialC, StorageManager<DeviceKindCPU>& storageManager);

template<typename T>
class RefCnnLstm : public RefCnnRecurrentWeights<T, RefCnnLstmParams> {
public:
    ~RefCnnLstm() { Destroy(); }

    // Takes Wx, Wh and (with hasPeephole) Wp, sharing them when their data kind
    // is T's; false at the first failing load, parameters kept.
    bool Create(const RefCnnLstmParams& params, const CPUTensor& wx, const CPUTensor& wh, const CPUTensor& wp,
                bool forceCopy);
    bool Execute(CPUTensor& y, CPUTensor& yh, CPUTensor& yc, const CPUTensor& x, const CPUTensor& b,
                 const CPUTensor& sequenceLens, const CPUTensor& initialH, const CPUTensor& initialC,
                 StorageManager<DeviceKindCPU>& storageManager) const {
        return LstmImpl<NativeOf<T>>(y, yh, yc, x, b, this->mWx, this->mWh, mWp, this->mParams, sequenceLens, initialH,
                                     initialC, storageManager);
    }
    void Destroy() {
        RefCnnRecurrentWeights<T, RefCnnLstmParams>::Destroy();
        mWp.Destroy();
    }

    const CPUTensor& GetWp() const { return mWp; }

private:
    CPUTensor mWp;
};

} // namespace uref
} // namespace kova
