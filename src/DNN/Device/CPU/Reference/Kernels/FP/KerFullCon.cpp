/*
 * FullyConnected and MatMul kernels. Compile loads each constant operand into the kernel in its
 * element type, then sets up the activation from the next free weight position, then lets the
 * model release its weights. Execute computes the product into the output and runs the activation
 * in place on that output.
 */
#include "DNN/Device/CPU/Reference/Kernels/FP/KerFullCon.h"

#include "DNN/Reference/URefCnnTensorChecks.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

template<typename T>
bool KerFullCon<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    const DnnOpFullyConnectedParams& p = op.params.FullyConnectedParams;
    mFullConParams = typename uref::RefCnnFullCon<T>::Params(p);
    if (!LoadWeightTo(mWeight, 0, uref::NativeKind<T>())) return false;
    // Activation weights follow the layer's own: position 1 without a bias, 2 with one, so a
    // biased layer whose activation has a weight reads it from weight 2.
    uint64_t next = 1;
    if (mFullConParams.hasBias) {
        if (!LoadWeightTo(mBiasTensor, 1, uref::NativeKind<T>())) return false;
        next = 2;
    }
    mHasActivation = p.activation.activationKind != ActivationKindNone;
    if (mHasActivation && !mActivation.Create(p.activation, operands, op.weights, next)) return false;
    if (!mFullCon.Create(mFullConParams, mWeight, mBiasTensor, false)) return false;
    // Reached only after every load succeeded, so the model frees nothing the kernel still needs
    // from it.
    MarkWeightsReleasable(op);
    return true;
}

template<typename T>
bool KerFullCon<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    // Any layout is accepted as long as both input and output are fully packed.
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    if (!mFullCon.Execute(out, in)) return false;
    return !mHasActivation || mActivation.Execute(out, out, TensorLayoutKindNoLayout);
}

template<typename T>
bool KerMatMul<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() >= 1 && op.outputs.size() == 1);
    const DnnOpMatMulParams& p = op.params.MatMulParams;
    uint64_t next = 0;
    // Constant operands take weight positions in the order A then B, so with A dynamic and B
    // constant, B is weight 0; activation weights start at `next` after them.
    if (p.dynamicA == 0 && !LoadWeightTo(mA, next++, uref::NativeKind<T>())) return false;
    if (p.dynamicB == 0 && !LoadWeightTo(mB, next++, uref::NativeKind<T>())) return false;
    mHasActivation = p.activation.activationKind != ActivationKindNone;
    if (mHasActivation && !mActivation.Create(p.activation, operands, op.weights, next)) return false;
    MarkWeightsReleasable(op);
    return mMatMul.Create();
}

template<typename T>
bool KerMatMul<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const DnnOpMatMulParams& p = op.params.MatMulParams;
    // Run-time operands are the inputs in order: A first when it is one. An
    // operator with more or fewer inputs than its flags name is refused.
    const size_t expectedInputs = size_t(p.dynamicA != 0) + size_t(p.dynamicB != 0);
    if (op.inputs.size() != expectedInputs) return false;
    size_t nextInput = 0;
    // Takes the next run-time input only for a dynamic operand, so A consumes input 0 before B
    // does; with only B dynamic, B is input 0.
    const auto operand = [&](bool dynamic, const CPUTensor& constant) -> const CPUTensor& {
        return dynamic ? workspace.CpuTensorB(op.inputs[nextInput++]) : constant;
    };
    const CPUTensor& a = operand(p.dynamicA != 0, mA);
    const CPUTensor& b = operand(p.dynamicB != 0, mB);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    if (!mMatMul.Execute(out, a, b)) return false;
    return !mHasActivation || mActivation.Execute(out, out, TensorLayoutKindNoLayout);
}

template class KerFullCon<float>;
template class KerFullCon<KvFloat::Float16>;
template class KerMatMul<float>;
template class KerMatMul<KvFloat::Float16>;

} // namespace CpuRefB
} // namespace dnn
} // namespace kova
