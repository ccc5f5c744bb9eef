#pragma once

// Reference instance normalisation: every channel of every sample is
// normalised with its own mean and variance over the spatial positions,
//   y = (x - mean) / sqrt(variance + eps)  [* scale[c] + bias[c]],
// for NCS, NSC and NCScB tensors of fp32 or fp16 (fp32 arithmetic, one
// rounding at the store). No scratch memory.

#include "DNN/DnnOpParams.h"
#include "DNN/Reference/URefCnnChannelNorm.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvTensor.h"

namespace kova {
namespace uref {

// E: float or the native half type; A: the accumulation type (float).
// Scale and bias take part when both are created: exactly C elements each,
// indexed by the real channel in every layout.
template<typename E, typename A>
bool InstNormImplNCS(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, const CPUTensor& bias, float eps);
template<typename E, typename A>
bool InstNormImplNSC(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, const CPUTensor& bias, float eps);
template<typename E, typename A>
bool InstNormImplNCScB(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, const CPUTensor& bias, float eps);

// L: 1 NCS, 2 NSC, 7 NCScB. T: float or KvFloat::Float16.
template<int L, typename T>
class RefCnnInstNorm {
public:
    struct Params {
        float eps = 1e-5f; // added to the variance under the root
        bool affine = true;
        Params() = default;
        explicit Params(const dnn::DnnOpInstanceNormParams& p) : eps(p.eps), affine(p.hasScaleBias != 0) {}
    };

    RefCnnInstNorm() = default;
    ~RefCnnInstNorm() { Destroy(); }

    // Drops the weights held so far; with `affine` loads scale, then bias, as
    // T (shared when already of T and forceCopy is off). False when a load
    // fails; the parameters then keep their previous values.
    bool Create(const Params& params, const CPUTensor& scale, const CPUTensor& bias, bool forceCopy);
    const Params& GetParams() const { return mParams; }
    const CPUTensor& GetScale() const { return mWeights.Scale(); }
    const CPUTensor& GetBias() const { return mWeights.Bias(); }
    // False, output untouched, when the tensors do not fit. The output may be
    // the input.
    bool Execute(CPUTensor& out, const CPUTensor& in) const;
    void Destroy() { mWeights.Destroy(); }

private:
    Params mParams;
    ChannelNormWeights<T> mWeights;
};

} // namespace uref
} // namespace kova
