#pragma once

// Reference global average and max pooling: every channel of every batch item
// reduced over all its spatial positions, for channel-first (NCS: N, C,
// spatial...) or channel-last (NSC: N, spatial..., C) tensors of rank 3 to 8,
// fp32 or fp16. The output keeps the rank with every spatial size 1.
//
// Averages are summed in fp32 for both element types, multiplied by the fp32
// reciprocal of the position count and rounded once: in half precision the
// running sum stops growing at 2048 and the reciprocal of a count above 65519
// is 0, so large fp16 maps would average to nonsense. Max ignores NaN values
// unless a channel holds nothing else.

#include "DNN/DnnOpParams.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvTensor.h"

namespace kova {
namespace uref {

// E: float or the native half type. False, output untouched, when the
// tensors do not fit, a channel has no spatial positions, or the pooling kind
// is neither average nor max.
template<typename E>
bool GPoolImplNCS(CPUTensor& out, const CPUTensor& in, int poolingKind);
template<typename E>
bool GPoolImplNSC(CPUTensor& out, const CPUTensor& in, int poolingKind);

// L: 1 NCS, 2 NSC. T: float or KvFloat::Float16.
template<int L, typename T>
class RefCnnGPool {
    static_assert(L == 1 || L == 2, "global pooling is channel-first (1) or channel-last (2)");

public:
    struct Params {
        int poolingKind = 0; // dnn::EPoolingKind
        Params() = default;
        explicit Params(const dnn::DnnOpGlobalPoolingParams& p) : poolingKind(p.poolingKind) {}
    };

    bool Create(const Params& params) {
        mParams = params;
        return true;
    }
    const Params& GetParams() const { return mParams; }
    bool Execute(CPUTensor& out, const CPUTensor& in) const;
    void Destroy() {}

private:
    Params mParams;
};

} // namespace uref
} // namespace kova
