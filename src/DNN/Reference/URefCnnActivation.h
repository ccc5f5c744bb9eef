#pragma once

// The point-wise activation layer of the CPU back ends: one of 21 functions
// applied to every element of a dense tensor. Activation kernels run it on
// their input; kernels of operators with a fused activation run it in place on
// their own output.

#include "DNN/KvDnnCompilationOptions.h"
#include "DNN/Reference/URefCnnEltwiseTensor.h"

#include <cstdint>
#include <vector>

namespace kova {
namespace uref {

struct RefCnnActivationParams {
    int32_t kind = 0; // dnn::EActivationKind
    float alpha = 0.0f;
    float beta = 0.0f;
};

// T = float or KvFloat::Float16. The fp16 twin computes in half precision,
// rounding after every operation; its transcendental functions widen their
// half argument to fp32, call the fp32 library function and round once.
// PReLU (kind 9) uses a slope tensor of element type T that the object owns.
template<typename T>
class RefCnnActivation {
public:
    RefCnnActivation() = default;
    ~RefCnnActivation() { Destroy(); }
    RefCnnActivation(const RefCnnActivation&) = delete;
    RefCnnActivation& operator=(const RefCnnActivation&) = delete;

    // Releases the slope; the params stay.
    void Destroy();

    // Stores the activation. For PReLU the slope is shared when it already has
    // element type T and no copy is forced, else converted into a copy; false
    // (params unchanged) when that fails.
    bool Create(const RefCnnActivationParams& params, const CPUTensor& slope, bool forceCopy);

    // From the operator's record; for PReLU the slope is the read-only operand
    // at `position` of `weightIndices` (0 for an Activation operator, after the
    // weights and bias for fused activations).
    bool Create(const dnn::DnnOpActivationParams& params, const dnn::DnnOperandsRef& operands,
                const std::vector<int32_t>& weightIndices, uint64_t position);

    const RefCnnActivationParams& GetParams() const { return mParams; }
    bool HasWeight() const { return mParams.kind == dnn::ActivationKindPReLU; }
    const CPUTensor& GetWeight() const { return mSlope; }
    // The slope's first element and count; null and 0 for other kinds.
    const T* GetWeightPtr(int& count) const;

    // out = activation(in) element by element; `out` may be `in`. `layout` is
    // the physical layout the calling kernel works in; only PReLU looks at it
    // (to find the channel axis). False, without writing, for tensors without
    // memory or not densely packed, a kind outside 0 ... 20, tensors of another
    // element type than T, or an output with fewer elements than the input.
    bool Execute(CPUTensor& out, const CPUTensor& in, ETensorLayoutKind layout) const;

private:
    RefCnnActivationParams mParams;
    CPUTensor mSlope;
};

// PReLU for T = float or the native half type: out = x for x >= 0, else x
// times the slope of x's channel. One slope value serves any layout; one per
// channel needs rank >= 2 and a layout whose channel axis is known (NoLayout
// uses axis 1; channel-blocked layouts index slope by block and lane and leave
// the padding lanes untouched). alpha and beta are not used.
template<typename T>
bool FullyPackedEvalPReLU(CPUTensor& out, const CPUTensor& in, T alpha, T beta, const CPUTensor& slope,
                          ETensorLayoutKind layout);
template<typename T>
bool FullyPackedEvalPReLUOnAxis(CPUTensor& out, const CPUTensor& in, const CPUTensor& slope, int axis);

} // namespace uref
} // namespace kova
