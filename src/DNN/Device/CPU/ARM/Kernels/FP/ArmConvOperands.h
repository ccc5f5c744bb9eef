#pragma once

// What the ARM float convolution kernels (channel-last, channel-first and
// channel-blocked, direct and transposed) hand their primitive besides the
// geometry: the weight, bias and fused activation as pointers, checked once
// against the channel counts so that a primitive never reads past them, and
// the algorithm permission of the compilation options.

#include <cstdint>

#include "DNN/DnnOpParams.h"
#include "DNN/KvDnnCompilationOptions.h"
#include "DNN/Reference/URefCnnActivation.h"
#include "Foundation/KvTensor.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D.h"

namespace kova {
namespace dnn {

// T = float or KvFloat::Float16: the element type of the primitive.
template<typename T>
struct ArmConvOperands {
    const T* weights = nullptr;
    bool hasBias = false;
    const T* bias = nullptr;
    int activationKind = 0;
    T alpha = T();
    T beta = T();
    // PReLU: the slope tensor's element count (a rank-0 tensor counts 1) and
    // its data, null below 1; other kinds 0 and null.
    int slopeCount = 0;
    const T* slopes = nullptr;
    int exact = 1;
};

// The channel counts, groups, weight (held in the order the primitive takes:
// `taps` kernel taps x inputC / groups x outputC), bias and fused activation
// of a convolution as the primitives take them. False for what they would
// read past or refuse with a fatal check: channel counts that are not
// multiples of groups, a weight of another size or element type, a bias of
// fewer than outputC values, a PReLU slope count other than 0, 1 or outputC.
template<typename T>
bool GetArmConvOperands(const CPUTensor& weight, const CPUTensor& bias, bool hasBias,
                        const uref::RefCnnActivation<T>& activation, int64_t taps, int inputC, int outputC, int groups,
                        const DnnCompilationOptions& options, ArmConvOperands<T>& operands);

extern template bool GetArmConvOperands<float>(const CPUTensor&, const CPUTensor&, bool,
                                               const uref::RefCnnActivation<float>&, int64_t, int, int, int,
                                               const DnnCompilationOptions&, ArmConvOperands<float>&);
extern template bool GetArmConvOperands<KvFloat::Float16>(const CPUTensor&, const CPUTensor&, bool,
                                                          const uref::RefCnnActivation<KvFloat::Float16>&, int64_t, int,
                                                          int, int, const DnnCompilationOptions&,
                                                          ArmConvOperands<KvFloat::Float16>&);

// The same for a convolution operator's parameters (direct or transposed):
// its bias flag, channel counts, groups and kernel taps.
template<typename T>
bool GetArmConvOperands(const CPUTensor& weight, const CPUTensor& bias, const DnnOpConv1DParams& params,
                        const uref::RefCnnActivation<T>& activation, const DnnCompilationOptions& options,
                        ArmConvOperands<T>& operands) {
    return GetArmConvOperands(weight, bias, params.hasBias != 0, activation, params.filter1DParams.kernelSize,
                              params.inputC, params.outputC, params.groups, options, operands);
}

template<typename T>
bool GetArmConvOperands(const CPUTensor& weight, const CPUTensor& bias, const DnnOpConv2DParams& params,
                        const uref::RefCnnActivation<T>& activation, const DnnCompilationOptions& options,
                        ArmConvOperands<T>& operands) {
    const DnnOpFilter2DParams& f = params.filter2DParams;
    return GetArmConvOperands(weight, bias, params.hasBias != 0, activation,
                              static_cast<int64_t>(f.height.kernelSize) * f.width.kernelSize, params.inputC,
                              params.outputC, params.groups, options, operands);
}

// The primitive's algorithm permission: all, or all but Winograd when the
// compilation options bar the approximating algorithms.
uarm::EArmCNNConvAlgoFlagBits ArmConvAlgoFlags(const DnnCompilationOptions& options);

} // namespace dnn
} // namespace kova
