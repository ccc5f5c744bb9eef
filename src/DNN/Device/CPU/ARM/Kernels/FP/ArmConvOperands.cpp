/*
 * Checks a float or half convolution's weight, bias and fused activation against its channel and
 * group counts. It then gathers the raw pointers and activation settings the ARM primitive takes
 * into ArmConvOperands. Every check precedes the first write, so a false return leaves `operands`
 * as it was. ArmConvAlgoFlags separately picks the algorithm set from the compile options.
 */
#include "DNN/Device/CPU/ARM/Kernels/FP/ArmConvOperands.h"

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "Foundation/TensorOp/TensorRef.h"

namespace kova {
namespace dnn {

template<typename T>
bool GetArmConvOperands(const CPUTensor& weight, const CPUTensor& bias, bool hasBias,
                        const uref::RefCnnActivation<T>& activation, int64_t taps, int inputC, int outputC, int groups,
                        const DnnCompilationOptions& options, ArmConvOperands<T>& operands) {
    // Groups must divide both channel counts. For example, inputC 6 with groups 4 fails, and
    // groups 0 is refused before any division by it.
    if (groups < 1 || inputC < 1 || outputC < 1 || inputC % groups != 0 || outputC % groups != 0) return false;
    const EStorageDataKind kind = StorageDataKindOf<T>::value;
    // For example, a 3x3 kernel (taps 9) with inputC 32, groups 2 and outputC 64 needs exactly 9 *
    // 16 * 64 = 9216 weights.
    const int64_t weightCount = taps * (inputC / groups) * outputC;
    if (!weight.IsCreated() || weight.DataKind() != kind || weight.ElementCount() != weightCount) return false;
    // A bias longer than outputC passes and a shorter one fails. With hasBias false, the bias
    // tensor is not looked at.
    if (hasBias && (!bias.IsCreated() || bias.DataKind() != kind || bias.ElementCount() < outputC)) return false;
    const uref::RefCnnActivationParams& params = activation.GetParams();
    int slopeCount = 0;
    const T* slopes = activation.GetWeightPtr(slopeCount);
    // Same slope rule as GetArmActivationArgs, applied to the output channels.
    if (slopeCount > 1 && slopeCount != outputC) return false;
    operands.weights = weight.DataAs<const T>();
    operands.hasBias = hasBias;
    operands.bias = hasBias ? bias.DataAs<const T>() : nullptr;
    operands.activationKind = params.kind;
    operands.alpha = T(params.alpha);
    operands.beta = T(params.beta);
    operands.slopeCount = slopeCount;
    operands.slopes = slopeCount >= 1 ? slopes : nullptr;
    operands.exact = IsExactMath(options) ? 1 : 0;
    return true;
}

template bool GetArmConvOperands<float>(const CPUTensor&, const CPUTensor&, bool, const uref::RefCnnActivation<float>&,
                                        int64_t, int, int, int, const DnnCompilationOptions&, ArmConvOperands<float>&);
template bool GetArmConvOperands<KvFloat::Float16>(const CPUTensor&, const CPUTensor&, bool,
                                                   const uref::RefCnnActivation<KvFloat::Float16>&, int64_t, int, int,
                                                   int, const DnnCompilationOptions&,
                                                   ArmConvOperands<KvFloat::Float16>&);

uarm::EArmCNNConvAlgoFlagBits ArmConvAlgoFlags(const DnnCompilationOptions& options) {
    // Winograd is offered only when allowAllConvAlgorithms is set.
    return options.allowAllConvAlgorithms ? uarm::ArmCNNConvAlgoAll : uarm::ArmCNNConvAlgoAllButWinograd;
}

} // namespace dnn
} // namespace kova
