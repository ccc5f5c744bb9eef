/*
 * Builds the softmax algorithm once from the operator's parameters, then on each run applies it to
 * input 0 and writes the output, for fp32 and fp16.
 */
#include "DNN/Device/CPU/Reference/Kernels/FP/KerSoftmax.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

template<typename T>
bool KerSoftmax<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    return mSoftmax.Create(typename uref::RefCnnSoftmax<T>::Params(op.params.SoftmaxParams));
}

template<typename T>
bool KerSoftmax<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    // Scratch space for the computation is taken from the workspace's temporary storage on each
    // run.
    return mSoftmax.Execute(out, in, &workspace.CpuTempStorageManager());
}

template class KerSoftmax<float>;
template class KerSoftmax<KvFloat::Float16>;

} // namespace CpuRefB
} // namespace dnn
} // namespace kova
