#pragma once

// Reference batch normalisation with stored statistics:
//   y = (x - mean[c]) * scale[c] / sqrt(var[c] + eps) + bias[c]
// for dense tensors with a channel axis (layout family 0) or channel-blocked
// NCScB tensors (family 7). fp16 data is computed in fp32 and rounded once.

#include "DNN/DnnOpParams.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvTensor.h"

namespace kova {
namespace uref {

// E: float or the native half type; A: the arithmetic type (float).
template<typename E, typename A>
bool BatchNormImplBfr(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, const CPUTensor& bias,
                      const CPUTensor& mean, const CPUTensor& var, int axis, float eps);
template<typename E, typename A>
bool BatchNormImplNCScB(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, const CPUTensor& bias,
                        const CPUTensor& mean, const CPUTensor& var, int axis, float eps);

// L: 0 dense, 7 NCScB. T: float or KvFloat::Float16.
template<int L, typename T>
class RefCnnBatchNorm {
public:
    struct Params {
        int axis = 0;  // channel axis; negative counts from the end; NCScB needs 1
        float eps = 0; // added to the variance under the root
        Params() = default;
        explicit Params(const dnn::DnnOpBatchNormParams& p) : axis(p.axis), eps(p.eps) {}
    };

    bool Create(const Params& params) {
        mParams = params;
        return true;
    }
    const Params& GetParams() const { return mParams; }
    // False, output untouched, when the tensors do not fit. The output may be
    // the input.
    bool Execute(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, const CPUTensor& bias,
                 const CPUTensor& mean, const CPUTensor& var) const;
    void Destroy() {}

private:
    Params mParams;
};

} // namespace uref
} // namespace kova
