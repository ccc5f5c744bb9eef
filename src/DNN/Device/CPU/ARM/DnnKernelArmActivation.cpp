/*
 * Fills an ArmActivationArgs from a reference activation's parameters and PReLU slopes for a
 * primitive over a given channel count, with explicit float and half instantiations.
 */
#include "DNN/Device/CPU/ARM/DnnKernelArmActivation.h"

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"

namespace kova {
namespace dnn {

template<typename T>
bool GetArmActivationArgs(const uref::RefCnnActivation<T>& activation, int channels,
                          const DnnCompilationOptions& options, ArmActivationArgs<T>& out) {
    const uref::RefCnnActivationParams& params = activation.GetParams();
    int slopeCount = 0;
    const T* slopes = activation.GetWeightPtr(slopeCount);
    // A slope count of 0 or 1 passes for any channel count. For example, with 64 channels a count
    // of 64 passes and 32 fails. The early return comes before any write, so `out` is untouched on
    // false.
    if (slopeCount > 1 && slopeCount != channels) return false;
    out.kind = params.kind;
    out.alpha = T(params.alpha);
    out.beta = T(params.beta);
    out.slopeCount = slopeCount;
    // A count of 0 stores nullptr whatever GetWeightPtr returned.
    out.slopes = slopeCount >= 1 ? slopes : nullptr;
    out.exact = IsExactMath(options) ? 1 : 0;
    return true;
}

// These instantiations match the extern declarations in the header, so other translation units
// link against them instead of instantiating their own.
template bool GetArmActivationArgs<float>(const uref::RefCnnActivation<float>&, int, const DnnCompilationOptions&,
                                          ArmActivationArgs<float>&);
template bool GetArmActivationArgs<KvFloat::Float16>(const uref::RefCnnActivation<KvFloat::Float16>&, int,
                                                     const DnnCompilationOptions&,
                                                     ArmActivationArgs<KvFloat::Float16>&);

} // namespace dnn
} // namespace kova
