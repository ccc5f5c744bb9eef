#pragma once

// The ElementWise operator: Max, Prod or Sum of tensors of one shape, Sum
// with optional per-input coefficients.

#include "DNN/Reference/URefCnnEltwiseTensor.h"

#include <cstdint>
#include <vector>

namespace kova {
namespace uref {

// T = float or KvFloat::Float16 (arithmetic in half, fused multiply-adds
// rounded once).
template<typename T>
class RefCnnElementWise {
public:
    struct Params {
        Params() = default;
        Params(const dnn::DnnOpElementWiseParams& params) : elementWiseKind(params.elementWiseKind) {}
        int32_t elementWiseKind = 0; // dnn::EElementWiseKind
    };

    bool Create(const Params& params) {
        mParams = params;
        return true;
    }
    const Params& GetParams() const { return mParams; }
    void Destroy() {}

    // Combines the tensors chosen by `indices`, in order, into `out`.
    // `coeffs` (may be null) weights the inputs of a Sum, one per index:
    // out = c0 t0, then out = fma(tk, ck, out). The output is written before
    // later inputs are read, so it may be an input only in the first position.
    // False when the output or an input has no memory, another data kind or
    // shape, or an index is outside `tensors` (then nothing is written); an
    // input failing after the first leaves the partial result.
    bool Execute(CPUTensor& out, const std::vector<int32_t>& indices, const std::vector<CPUTensor>& tensors,
                 const T* coeffs) const;

private:
    Params mParams;
};

// T = float or the native half type.
template<typename T>
bool ElementWiseImpl(CPUTensor& out, const std::vector<int32_t>& indices, const std::vector<CPUTensor>& tensors,
                     const T* coeffs, int kind);

} // namespace uref
} // namespace kova
