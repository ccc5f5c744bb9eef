#pragma once

// Reference Bias addition: y = x + bias[k] with the bias laid over one axis or
// a run of axes (dense, family 0) or over one logical axis of a
// channel-blocked NCScB tensor (family 7), added in the element type.

#include "DNN/DnnOpParams.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvTensor.h"

namespace kova {
namespace uref {

template<typename E>
bool BiasImplBfr(CPUTensor& out, const CPUTensor& in, const CPUTensor& bias, int axis, int numAxes, bool biasIsInput);
template<typename E>
bool BiasImplNCScB(CPUTensor& out, const CPUTensor& in, const CPUTensor& bias, int axis, bool biasIsInput);

template<int L, typename T>
class RefCnnBias {
public:
    struct Params {
        int axis = 0;             // first covered axis; negative counts from the end
        int numAxes = 0;          // covered axes; -1 up to the last
        bool biasIsInput = false; // the bias is a run-time input: it covers its own rank
        Params() = default;
        Params(const dnn::DnnOpBiasParams& p, unsigned numInputs)
            : axis(p.axis), numAxes(p.numAxes), biasIsInput(numInputs == 2) {}
    };

    bool Create(const Params& params) {
        mParams = params;
        return true;
    }
    const Params& GetParams() const { return mParams; }
    // The output may be the input.
    bool Execute(CPUTensor& out, const CPUTensor& in, const CPUTensor& bias) const;
    void Destroy() {}

private:
    Params mParams;
};

} // namespace uref
} // namespace kova
