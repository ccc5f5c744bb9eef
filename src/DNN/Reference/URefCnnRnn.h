#pragma once

// Reference simple RNN over a whole sequence (layouts and passes:
// URefCnnRecurrent.h): h_t = f(x_t Wx^T + h_{t-1} Wh^T + B), with one
// combined bias of H values per direction.

#include "DNN/Reference/URefCnnRecurrent.h"

namespace kova {
namespace uref {

struct RefCnnRnnParams {
    RefCnnRnnParams();

    // [0]: the activation for reverse flag 0; [1]: for reverse flag 1.
    dnn::DnnOpActivationParams activations[2];
    int hiddenSize = 0;
    bool hasBias = false;
    bool hasSequenceLens = false;
    bool hasInitialH = false;
    bool hasClip = false;
    float clip; // the largest finite float by default
    int direction = RnnDirectionForward;
};

template<typename E>
bool RnnImpl(CPUTensor& y, CPUTensor& yh, const CPUTensor& x, const CPUTensor& b, const CPUTensor& wx,
             const CPUTensor& wh, const RefCnnRnnParams& params, const CPUTensor& sequenceLens,
             const CPUTensor& initialH, StorageManager<DeviceKindCPU>& storageManager);

template<typename T>
class RefCnnRnn : public RefCnnRecurrentWeights<T, RefCnnRnnParams> {
public:
    bool Execute(CPUTensor& y, CPUTensor& yh, const CPUTensor& x, const CPUTensor& b, const CPUTensor& sequenceLens,
                 const CPUTensor& initialH, StorageManager<DeviceKindCPU>& storageManager) const {
        return RnnImpl<NativeOf<T>>(y, yh, x, b, this->mWx, this->mWh, this->mParams, sequenceLens, initialH,
                                    storageManager);
    }
};

} // namespace uref
} // namespace kova
