/*
 * Scale and Bias kernels for any layout (family 0) and for channel-blocked tensors (family 7).
 * Compile loads each operand that is a weight into a member tensor in the element type, then
 * creates the algorithm. Execute takes each operand from a run-time input or from those members
 * and passes them to the algorithm.
 */
#include "DNN/Device/CPU/Reference/Kernels/FP/KerScale.h"

#include "DNN/Reference/URefCnnTensorChecks.h"

namespace kova {
namespace dnn {

template<int Family, typename T>
bool KerScaleOf<Family, T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() <= 2 && op.outputs.size() == 1);
    // Family 7 accepts only the one-input form, so a two-input operator returns false from
    // Compile.
    if (Family != 0 && op.inputs.size() != 1) return false; // blocked: weights only
    const DnnOpScaleParams& p = op.params.ScaleParams;
    // position is the index of the next weight to read. With one input, the scale is weight 0 and
    // the bias is weight 1. With two inputs, the scale is input 1 and the bias is weight 0.
    uint64_t position = 0;
    if (op.inputs.size() == 1) {
        if (!LoadWeightTo(mScaleTensor, position++, uref::NativeKind<T>())) return false;
    }
    if (p.hasBias != 0 && !LoadWeightTo(mBiasTensor, position, uref::NativeKind<T>())) return false;
    return mScale.Create(typename uref::RefCnnScale<Family, T>::Params(p, static_cast<unsigned>(op.inputs.size())));
}

template<int Family, typename T>
bool KerScaleOf<Family, T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    KV_CHECK(in.HasShape(out.Shape()));
    // With two inputs, input 1 is fetched from the workspace on every run; otherwise the weight
    // loaded at compile time is used.
    const CPUTensor& scale = op.inputs.size() == 2 ? workspace.CpuTensorB(op.inputs[1]) : mScaleTensor;
    return mScale.Execute(out, in, scale, mBiasTensor);
}

template<int Family, typename T>
bool KerBiasOf<Family, T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() <= 2 && op.outputs.size() == 1);
    if (Family != 0 && op.inputs.size() != 1) return false; // blocked: weights only
    // Only the one-input form loads weight 0 as the bias; with two inputs the bias is input 1 and
    // no weight is read.
    if (op.inputs.size() == 1 && !LoadWeightTo(mBiasTensor, 0, uref::NativeKind<T>())) return false;
    return mBias.Create(
        typename uref::RefCnnBias<Family, T>::Params(op.params.BiasParams, static_cast<unsigned>(op.inputs.size())));
}

template<int Family, typename T>
bool KerBiasOf<Family, T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    KV_CHECK(in.HasShape(out.Shape()));
    const CPUTensor& bias = op.inputs.size() == 2 ? workspace.CpuTensorB(op.inputs[1]) : mBiasTensor;
    return mBias.Execute(out, in, bias);
}

template class KerScaleOf<0, float>;
template class KerScaleOf<0, KvFloat::Float16>;
template class KerScaleOf<7, float>;
template class KerScaleOf<7, KvFloat::Float16>;
template class KerBiasOf<0, float>;
template class KerBiasOf<0, KvFloat::Float16>;
template class KerBiasOf<7, float>;
template class KerBiasOf<7, KvFloat::Float16>;

} // namespace dnn
} // namespace kova
