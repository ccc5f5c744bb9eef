#pragma once

// Reference Scale: y = x * scale[k] (+ bias[k]) with the scale laid over one
// axis or a run of axes (dense, family 0) or over one logical axis of a
// channel-blocked NCScB tensor (family 7). Computed in the element type; the
// bias is added in the same rounding as the product (fused multiply-add).

#include "DNN/DnnOpParams.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvTensor.h"

namespace kova {
namespace uref {

template<typename E>
bool ScaleImplBfr(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, const CPUTensor& bias, int axis,
                  int numAxes, bool scaleIsInput, bool hasBias);
template<typename E>
bool ScaleImplNCScB(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, const CPUTensor& bias, int axis,
                    bool scaleIsInput, bool hasBias);

template<int L, typename T>
class RefCnnScale {
public:
    struct Params {
        int axis = 0;              // first covered axis; negative counts from the end
        int numAxes = 0;           // covered axes; -1 up to the last
        bool scaleIsInput = false; // the scale is a run-time input: it covers its own rank
        bool hasBias = false;      // a bias of the scale's shape is added
        Params() = default;
        Params(const dnn::DnnOpScaleParams& p, unsigned numInputs)
            : axis(p.axis), numAxes(p.numAxes), scaleIsInput(numInputs == 2), hasBias(p.hasBias != 0) {}
    };

    bool Create(const Params& params) {
        mParams = params;
        return true;
    }
    const Params& GetParams() const { return mParams; }
    // The bias is read only with hasBias. The output may be the input.
    bool Execute(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, const CPUTensor& bias) const;
    void Destroy() {}

private:
    Params mParams;
};

} // namespace uref
} // namespace kova
