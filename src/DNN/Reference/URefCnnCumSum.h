#pragma once

// Reference cumulative sum: running sums along one axis of a dense tensor,
// inclusive or exclusive, forward or reversed, for s64, fp16 and fp32 data.

#include <cstdint>

#include "DNN/DnnOpParams.h"
#include "Foundation/KvTensor.h"

namespace kova {
namespace uref {

// Running sums along the middle axis of row-major [outer][n][inner] blocks.
// T is int64_t, the native half type (KvFloat::NativeFloat16) or float. False, with nothing written, when inner,
// outer or n is below 1 or a pointer is null. dst may be src.
template<typename T>
bool CumSum3D(void* dst, const void* src, int outer, int n, int inner, bool exclusive, bool reverse);

template<int L>
class RefCnnCumSum;

// Layout family 0: the logical row-major order of dense tensors.
template<>
class RefCnnCumSum<0> {
public:
    struct Params {
        bool exclusive = false; // each output leaves out its own element
        bool reverse = false;   // the sums run from the end of the axis
        Params() = default;
        explicit Params(const dnn::DnnOpCumSumParams& p) : exclusive(p.exclusive != 0), reverse(p.reverse != 0) {}
    };

    bool Create(const Params& params) {
        mParams = params;
        return true;
    }
    const Params& GetParams() const { return mParams; }
    // Running sums of `in` along `axis` (negative counts from the end, rank ...
    // 2rank-1 wrap) into `out` of the same shape and kind: s64, fp16 or fp32,
    // rank 1 to 8. False, output untouched, otherwise, and for an axis below
    // -rank or a tensor with a size 0.
    bool Execute(CPUTensor& out, const CPUTensor& in, int axis) const;
    void Destroy() {}

private:
    Params mParams;
};

} // namespace uref
} // namespace kova
