#pragma once

// Reference Lp normalisation: every element divided by the L1 norm (p = 1)
// or the L2 norm (any other p) of the slice it lies on along one axis, for
// dense tensors of any layout (family 0) or channel-blocked NCScB tensors
// (family 7, whose axis counts logical axes N, C, spatial...). A slice whose
// norm is not greater than zero (zero or NaN) is written as zeros.
//
// Norms are accumulated in fp32 for both element types and each output is
// rounded once: in half precision a norm of ones stops growing at 2048 and a
// sum of squares overflows past 65504, which would turn large slices into
// wrong or zero outputs. One scratch row of accumulators comes from the
// workspace's storage manager for the duration of a call.

#include "DNN/DnnOpParams.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvStorageManager.h"
#include "Foundation/KvTensor.h"

namespace kova {
namespace uref {

// E: float or the native half type; A: the accumulation type (float). False,
// output untouched, when the tensors do not fit, the axis is below -rank
// (rank 0 has no axis), or no scratch can be had. The output may be the input.
template<typename E, typename A>
bool LpNormImplBfr(CPUTensor& out, const CPUTensor& in, StorageManager<DeviceKindCPU>& storageManager, int axis, int p);
// Along the channel axis the blocked data is used as it is and padding lanes
// are written 0 (they never enter a norm); other axes go to LpNormImplBfr.
template<typename E, typename A>
bool LpNormImplNCScB(CPUTensor& out, const CPUTensor& in, StorageManager<DeviceKindCPU>& storageManager, int axis,
                     int p);
// L2 normalisation along the channels of a blocked [N][Cb][S][B] array with C
// real channels; `scratch` holds S accumulators. False when a pointer is null.
template<typename E, typename A>
bool L2NormNCScBAlongC(E* out, const E* in, A* scratch, int64_t N, int64_t Cb, int64_t S, int64_t B, int64_t C);

// L: 0 dense, 7 NCScB. T: float or KvFloat::Float16.
template<int L, typename T>
class RefCnnLpNorm {
    static_assert(L == 0 || L == 7, "Lp normalisation is dense (0) or channel-blocked (7)");

public:
    struct Params {
        int axis = -1; // negative counts from the end
        int p = 2;     // 1: L1 norm; anything else: L2 norm
        Params() = default;
        explicit Params(const dnn::DnnOpLpNormParams& params) : axis(params.axis), p(params.p) {}
    };

    bool Create(const Params& params) {
        mParams = params;
        return true;
    }
    const Params& GetParams() const { return mParams; }
    bool Execute(CPUTensor& out, const CPUTensor& in, StorageManager<DeviceKindCPU>& storageManager) const;
    void Destroy() {}

private:
    Params mParams;
};

} // namespace uref
} // namespace kova
