#pragma once

// Reference channel L2 normalisation with a learned scale:
//   y = (x / sqrt(sum of x^2 + eps)) * scale
// the sum taken over the channels at each position, or over all channels and
// positions of a batch item (acrossSpatial); one scale value per channel, or
// the first one for all (channelShared). Channel-first (NCS), channel-last
// (NSC) or channel-blocked (NCScB, padding lanes written 0) tensors of rank 3
// to 8 (4 to 8 blocked), fp32 or fp16. Squares are summed in fp32 and each
// value is multiplied by the fp32 reciprocal of the root; fp16 values are
// rounded once at that store and once more by the half-precision scale.

#include "DNN/DnnOpParams.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvTensor.h"

namespace kova {
namespace uref {

// E: float or the native half type; A: the accumulation type (float). False,
// output untouched, when the tensors do not fit or the scale is too short.
template<typename E, typename A>
bool NormalizeImplNCS(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, float eps, bool acrossSpatial,
                      bool channelShared);
template<typename E, typename A>
bool NormalizeImplNSC(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, float eps, bool acrossSpatial,
                      bool channelShared);
template<typename E, typename A>
bool NormalizeImplNCScB(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, float eps, bool acrossSpatial,
                        bool channelShared);

// L: 1 NCS, 2 NSC, 7 NCScB. T: float or KvFloat::Float16.
template<int L, typename T>
class RefCnnNormalize {
    static_assert(L == 1 || L == 2 || L == 7, "channel L2 normalisation is NCS (1), NSC (2) or NCScB (7)");

public:
    struct Params {
        bool acrossSpatial = true; // one norm per batch item instead of per position
        bool channelShared = true; // the scale's first value for every channel
        float eps = 1e-10f;        // added to the sum of squares under the root
        Params() = default;
        explicit Params(const dnn::DnnOpNormalizeParams& p)
            : acrossSpatial(p.acrossSpatial != 0), channelShared(p.channelShared != 0), eps(p.eps) {}
    };

    RefCnnNormalize() = default;
    ~RefCnnNormalize() { Destroy(); }
    RefCnnNormalize(const RefCnnNormalize&) = delete;
    RefCnnNormalize& operator=(const RefCnnNormalize&) = delete;

    // Releases the scale held before, then takes `scale` (shared when it has
    // T's data kind and forceCopy is false, else converted into a copy); the
    // parameters are stored only when that succeeds.
    bool Create(const Params& params, const CPUTensor& scale, bool forceCopy);
    const Params& GetParams() const { return mParams; }
    const CPUTensor& GetScale() const { return mScale; }
    bool Execute(CPUTensor& out, const CPUTensor& in) const;
    void Destroy() { mScale.Destroy(); }

private:
    Params mParams;
    CPUTensor mScale;
};

} // namespace uref
} // namespace kova
