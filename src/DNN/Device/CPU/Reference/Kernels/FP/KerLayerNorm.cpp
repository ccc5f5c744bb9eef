/*
 * LayerNorm and LpNorm kernels. Each builds its reference algorithm from the operator's params at
 * Compile, and at Execute passes the run-time tensors plus the workspace's temporary storage
 * manager to it.
 */
#include "DNN/Device/CPU/Reference/Kernels/FP/KerLayerNorm.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

template<typename T>
bool KerLayerNorm<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    // Either the input alone, or input, scale and bias; an operator with exactly two inputs fails
    // this check.
    KV_CHECK((op.inputs.size() == 1 || op.inputs.size() == 3) && op.outputs.size() == 1);
    return mLayerNorm.Create(typename uref::RefCnnLayerNorm<T>::Params(op.params.LayerNormParams));
}

template<typename T>
bool KerLayerNorm<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    // An empty tensor is passed when scale or bias is absent; it outlives the references to it
    // because the call returns before it goes out of scope.
    const CPUTensor none;
    const CPUTensor& scale = op.inputs.size() >= 2 ? workspace.CpuTensorB(op.inputs[1]) : none;
    const CPUTensor& bias = op.inputs.size() >= 3 ? workspace.CpuTensorB(op.inputs[2]) : none;
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    return mLayerNorm.Execute(out, in, scale, bias, workspace.CpuTempStorageManager());
}

template<typename T>
bool KerLpNorm<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    // LpNorm takes no weights or extra inputs; only its params shape the algorithm.
    return mLpNorm.Create(typename uref::RefCnnLpNorm<0, T>::Params(op.params.LpNormParams));
}

template<typename T>
bool KerLpNorm<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    return mLpNorm.Execute(out, in, workspace.CpuTempStorageManager());
}

template class KerLayerNorm<float>;
template class KerLayerNorm<KvFloat::Float16>;
template class KerLpNorm<float>;
template class KerLpNorm<KvFloat::Float16>;

} // namespace CpuRefB
} // namespace dnn
} // namespace kova
