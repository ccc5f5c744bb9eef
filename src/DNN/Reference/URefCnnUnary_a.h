#pragma once

// Unary operator on dense tensors of any layout (layout family 0): one of 24
// single-argument functions applied to every element.

#include "DNN/Reference/URefCnnEltwiseTensor.h"

namespace kova {
namespace uref {

template<int L>
class RefCnnUnary;

// Floating-point data takes every function but Not; s32 and s64 take Abs and
// Neg (two's complement: the most negative value maps to itself); u8 takes
// only Not (1 for a zero byte, else 0). Output and input may be one tensor.
template<>
class RefCnnUnary<0> {
public:
    struct Params {
        Params() = default;
        Params(const dnn::DnnOpUnaryParams& params) : unaryKind(params.unaryKind) {}
        int32_t unaryKind = -1;
    };

    RefCnnUnary() = default;
    ~RefCnnUnary() = default;

    bool Create(const Params& params) {
        mParams = params;
        return true;
    }
    const Params& GetParams() const { return mParams; }
    void Destroy() {}

    // False, without writing, for a tensor without storage, different data
    // kinds, a tensor that is not densely packed, different element counts
    // (only the counts are compared, not the shapes) and a kind the data kind
    // does not take. Domain errors give the IEEE results (NaN, +-inf).
    bool Execute(CPUTensor& out, const CPUTensor& in) const;

private:
    Params mParams;
};

// The floating-point loop over n elements (T = float or the native half
// type). Half data is widened to fp32 for the library functions and square
// root, and rounded once. False, writing nothing, for a kind outside 0 ... 23
// or Not.
template<typename T>
bool GeneralUnaryComputeFpImpl(int kind, T* out, const T* in, int n);

} // namespace uref
} // namespace kova
