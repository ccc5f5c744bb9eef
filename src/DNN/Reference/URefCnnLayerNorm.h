#pragma once

// Reference layer normalisation over a contiguous range of axes [b, e) of a
// dense tensor: for every index before the range and every index after it,
// the elements the range spans form one group, normalised with the group's
// mean and variance,
//   y = (x - mean) / sqrt(variance + eps)  [* gamma[k] + beta[k]],
// gamma and beta indexed by the position k inside the range. fp32 or fp16
// (fp32 arithmetic, one rounding at the store).
//
// Any contiguous range is served, not only one that runs to the last axis:
// with r the rank, b = (r + startAxis) rem r and e = r when endAxis >= r,
// else (r + endAxis) rem r (remainders keep the dividend's sign), so -1 ends
// the range before the last axis and r or more after it. Ranges outside
// 0 <= b <= e <= r are refused.

#include "DNN/DnnOpParams.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvStorageManager.h"
#include "Foundation/KvTensor.h"

namespace kova {
namespace uref {

// E: float or the native half type; A: the accumulation type (float).
// gamma and beta take part when both are created: dense, of the element
// type, exactly G elements (the product of the range's sizes). A range that
// stops before the last axis keeps the sums of all groups of one outer index
// in 2 x (inner count) fp32 values of scratch; one that reaches it takes none.
template<typename E, typename A>
bool LayerNormImpl(CPUTensor& out, const CPUTensor& in, const CPUTensor& gamma, const CPUTensor& beta, int startAxis,
                   int endAxis, float eps, StorageManager<DeviceKindCPU>& storageManager);

// The normalised range [begin, end) of a rank-r tensor from the start and
// end axes as above; false for rank 0 or when 0 <= begin <= end <= r fails.
bool LayerNormAxisRange(int startAxis, int endAxis, int rank, int& begin, int& end);

// T: float or KvFloat::Float16.
template<typename T>
class RefCnnLayerNorm {
public:
    struct Params {
        float eps = 1e-5f; // added to the variance under the root
        int startAxis = 0; // first normalised axis; negative counts from the end
        int endAxis = 0;   // exclusive end; negative counts from the end, >= rank means the rank
        Params() = default;
        explicit Params(const dnn::DnnOpLayerNormParams& p) : eps(p.eps), startAxis(p.startAxis), endAxis(p.endAxis) {}
    };

    bool Create(const Params& params) {
        mParams = params;
        return true;
    }
    const Params& GetParams() const { return mParams; }
    // gamma and beta come with every call (empty tensors: no affine step).
    // False, output untouched, when the tensors or the axis range do not fit
    // or no scratch can be had. The output may be the input.
    bool Execute(CPUTensor& out, const CPUTensor& in, const CPUTensor& gamma, const CPUTensor& beta,
                 StorageManager<DeviceKindCPU>& storageManager) const;
    void Destroy() {}

private:
    Params mParams;
};

} // namespace uref
} // namespace kova
