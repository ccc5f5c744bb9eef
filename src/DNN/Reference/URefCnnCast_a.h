#pragma once

// Cast operator on dense tensors of any layout (layout family 0): converts
// every element between u8, s8, s32, s64, fp16 and fp32 as the processor's
// plain conversion instructions do.

#include "DNN/Reference/URefCnnEltwiseTensor.h"

namespace kova {
namespace uref {

template<int L>
class RefCnnCast;

// Integers narrow by keeping their low-order bits; floating-point values
// become integers by truncation toward zero, saturating at the 32-bit limits
// (64-bit for s64) with NaN giving 0, and u8/s8 keep the low 8 bits of that
// 32-bit value; narrowing to fp16 rounds in the current rounding mode
// (integers go through fp32 first).
template<>
class RefCnnCast<0> {
public:
    struct Params {
        Params() = default;
        Params(const dnn::DnnOpCastParams& params) : toDataKind(params.toDataKind) {}
        int32_t toDataKind = -1;
    };

    RefCnnCast() = default;
    ~RefCnnCast() = default;

    bool Create(const Params& params) {
        mParams = params;
        return true;
    }
    const Params& GetParams() const { return mParams; }
    void Destroy() {}

    // False, without writing, for a tensor without storage, different shapes,
    // an output whose kind is not the target, a tensor that is not densely
    // packed, a source or target outside the six kinds. An empty tensor (a size
    // of 0) converts nothing and succeeds.
    bool Execute(CPUTensor& out, const CPUTensor& in) const;

private:
    Params mParams;
};

// Converts the first n elements of `in`, whatever its kind among the six,
// into the elements of `out` of type T (unsigned char, signed char, int,
// long long, KvFloat::Float16, float).
template<typename T>
bool CastTo(CPUTensor& out, const CPUTensor& in, int n);

} // namespace uref
} // namespace kova
