#pragma once

// Reference group normalisation: the channels of every sample are split into
// G groups of consecutive channels; each group is normalised with the mean
// and variance of its channels over all spatial positions,
//   y = (x - mean) / sqrt(variance + eps)  [* scale[c] + bias[c]],
// for NCS, NSC and NCScB tensors of fp32 or fp16 (fp32 arithmetic, one
// rounding at the store).
//
// Channel c belongs to group c / cpg with cpg = ceil(C / G). When C is not a
// multiple of G the last group holds fewer channels (and trailing groups may
// be empty); its statistics are taken over the values it holds, in every
// layout alike. G < 1 leaves the output untouched.

#include "DNN/DnnOpParams.h"
#include "DNN/Reference/URefCnnChannelNorm.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvStorageManager.h"
#include "Foundation/KvTensor.h"

namespace kova {
namespace uref {

// E: float or the native half type; A: the accumulation type (float).
// Scale and bias take part when both are created: exactly C elements each,
// indexed by the real channel in every layout.
template<typename E, typename A>
bool GroupNormImplNCS(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, const CPUTensor& bias, int groups,
                      float eps);
// Channel-last and channel-blocked forms gather every group's sums in one
// pass over a sample, in 2 x (used groups) fp32 values of scratch.
template<typename E, typename A>
bool GroupNormImplNSC(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, const CPUTensor& bias, int groups,
                      float eps, StorageManager<DeviceKindCPU>& storageManager);
template<typename E, typename A>
bool GroupNormImplNCScB(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, const CPUTensor& bias, int groups,
                        float eps, StorageManager<DeviceKindCPU>& storageManager);

// L: 1 NCS, 2 NSC, 7 NCScB. T: float or KvFloat::Float16.
template<int L, typename T>
class RefCnnGroupNorm {
public:
    struct Params {
        float eps = 1e-5f; // added to the variance under the root
        int groups = 0;    // G
        bool affine = false;
        Params() = default;
        explicit Params(const dnn::DnnOpGroupNormParams& p)
            : eps(p.eps), groups(p.groups), affine(p.hasScaleBias != 0) {}
    };

    RefCnnGroupNorm() = default;
    ~RefCnnGroupNorm() { Destroy(); }

    // Drops the weights held so far; with `affine` loads scale, then bias, as
    // T (shared when already of T and forceCopy is off). False when a load
    // fails; the parameters then keep their previous values.
    bool Create(const Params& params, const CPUTensor& scale, const CPUTensor& bias, bool forceCopy);
    const Params& GetParams() const { return mParams; }
    const CPUTensor& GetScale() const { return mWeights.Scale(); }
    const CPUTensor& GetBias() const { return mWeights.Bias(); }
    // False, output untouched, when the tensors do not fit or no scratch can be
    // had. The output may be the input.
    bool Execute(CPUTensor& out, const CPUTensor& in, StorageManager<DeviceKindCPU>& storageManager) const;
    void Destroy() { mWeights.Destroy(); }

private:
    Params mParams;
    ChannelNormWeights<T> mWeights;
};

} // namespace uref
} // namespace kova
