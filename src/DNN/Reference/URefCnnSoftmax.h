#pragma once

// Reference softmax and log-softmax along one axis of a dense tensor, for
// fp32 and fp16 (fp32 arithmetic). Two scratch rows come from the workspace's
// storage manager for the duration of one call.

#include "DNN/DnnOpParams.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvStorageManager.h"
#include "Foundation/KvTensor.h"

namespace kova {
namespace uref {

// E: float or the native half type; A: the arithmetic type (float).
template<typename E, typename A>
bool SoftmaxImpl(CPUTensor& out, const CPUTensor& in, int axis, float beta, bool isLog,
                 StorageManager<DeviceKindCPU>* pStorageManager);

template<typename T>
class RefCnnSoftmax {
public:
    struct Params {
        int axis = 0;   // negative counts from the end
        float beta = 0; // factor on the inputs before the exponential
        bool isLog = false;
        Params() = default;
        explicit Params(const dnn::DnnOpSoftmaxParams& p) : axis(p.axis), beta(p.beta), isLog(p.logSoftmax != 0) {}
    };

    bool Create(const Params& params) {
        mParams = params;
        return true;
    }
    const Params& GetParams() const { return mParams; }
    // False, output untouched, when the tensors do not fit or scratch cannot be
    // had; the scratch is back in the pool when this returns. The output may be
    // the input.
    bool Execute(CPUTensor& out, const CPUTensor& in, StorageManager<DeviceKindCPU>* pStorageManager) const;
    void Destroy() {}

private:
    Params mParams;
};

} // namespace uref
} // namespace kova
