#pragma once

// The FakeQuantize operator: every value is quantised to a signed integer
// range with a scale and a zero point and immediately dequantised, per tensor
// or per channel along an axis.

#include "DNN/Reference/URefCnnEltwiseTensor.h"

namespace kova {
namespace uref {

template<int L, typename T>
class RefCnnFakeQuant;

// T = float or KvFloat::Float16; fp16 values are quantised in fp32 and the
// result rounded to half. Scales are fp32, zero points s8.
template<typename T>
class RefCnnFakeQuant<0, T> {
public:
    using Params = dnn::DnnOpFakeQuantizeParams;

    RefCnnFakeQuant() : mParams() {}

    bool Create(const Params& params) {
        mParams = params;
        return true;
    }
    const Params& GetParams() const { return mParams; }
    void Destroy() {}

    // False for tensors without memory or not densely packed, element counts
    // that disagree (input and output; scales and zero points against
    // numScaleAndZeroPoints), data kinds, an invalid bit depth, a channel axis
    // outside the input or of another size, and a scale too small to invert
    // ("Quantize scale: <s> is too small" at ERROR).
    bool Execute(CPUTensor& out, const CPUTensor& in, const CPUTensor& scales, const CPUTensor& zeroPoints) const;

private:
    Params mParams;
};

// T = float or the native half type.
template<typename T>
bool FakeQuantImplBfr(CPUTensor& out, const CPUTensor& in, const CPUTensor& scales, const CPUTensor& zeroPoints,
                      const dnn::DnnQuantRange& range, int axis, int numScaleAndZeroPoints);

} // namespace uref
} // namespace kova
