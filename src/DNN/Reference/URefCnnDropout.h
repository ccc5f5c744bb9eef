#pragma once

// Dropout at inference time: a plain copy when the scaling was done in
// training, else a scaling by (1 - ratio).

#include "DNN/Reference/URefCnnEltwiseTensor.h"

namespace kova {
namespace uref {

// T = float or KvFloat::Float16 (ratio rounded to half, arithmetic in half).
template<typename T>
class RefCnnDropout {
public:
    struct Params {
        Params() = default;
        Params(const dnn::DnnOpDropoutParams& params)
            : ratio(params.dropoutRatio), scaleTrain(params.scaleTrain != 0) {}
        float ratio = 0.0f;
        bool scaleTrain = true;
    };

    bool Create(const Params& params) {
        mParams = params;
        return true;
    }
    const Params& GetParams() const { return mParams; }
    void Destroy() {}

    // False, without writing, unless both tensors have memory, the same shape,
    // the twin's data kind and dense strides. `out` may be `in`.
    bool Execute(CPUTensor& out, const CPUTensor& in) const;

private:
    Params mParams;
};

// T = float or the native half type.
template<typename T>
bool DropoutImpl(CPUTensor& out, const CPUTensor& in, T ratio, bool scaleTrain);

} // namespace uref
} // namespace kova
