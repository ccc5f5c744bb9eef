#pragma once

// A fused activation as the float ARM primitives take it: kind, alpha, beta,
// the PReLU slopes and the exactness flag, read from the reference
// activation a kernel built at compile time.

#include "DNN/KvDnnCompilationOptions.h"
#include "DNN/Reference/URefCnnActivation.h"
#include "Foundation/KvFloat.h"

namespace kova {
namespace dnn {

// T = float or KvFloat::Float16 (alpha and beta in the element type).
template<typename T>
struct ArmActivationArgs {
    int kind = 0;
    T alpha = T(0.0f);
    T beta = T(0.0f);
    int slopeCount = 0; // PReLU: the slope's element count (a rank-0 slope counts 1); 0 for other kinds
    const T* slopes = nullptr;
    int exact = 1;
};

// The arguments for a primitive over `channels` channels. False for a PReLU
// slope count that is neither 1 nor `channels`: the primitives' activation
// stages take no other and stop the process on one.
template<typename T>
bool GetArmActivationArgs(const uref::RefCnnActivation<T>& activation, int channels,
                          const DnnCompilationOptions& options, ArmActivationArgs<T>& out);

extern template bool GetArmActivationArgs<float>(const uref::RefCnnActivation<float>&, int,
                                                 const DnnCompilationOptions&, ArmActivationArgs<float>&);
extern template bool GetArmActivationArgs<KvFloat::Float16>(const uref::RefCnnActivation<KvFloat::Float16>&, int,
                                                            const DnnCompilationOptions&,
                                                            ArmActivationArgs<KvFloat::Float16>&);

} // namespace dnn
} // namespace kova
