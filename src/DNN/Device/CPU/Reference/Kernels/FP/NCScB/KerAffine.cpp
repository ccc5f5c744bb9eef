/*
 * The channel-blocked (family 7) LpNorm kernel for fp32 and fp16. Compile builds the algorithm
 * from the operator's norm parameters, and Execute normalizes input 0 into the output using
 * workspace scratch. The blocked Bias and Scale bodies come from the shared templates.
 */
#include "DNN/Device/CPU/Reference/Kernels/FP/NCScB/KerAffine.h"

#include "DNN/Reference/URefCnnTensorChecks.h"

namespace kova {
namespace dnn {
namespace CpuRefNCScB {

template<typename T>
bool KerLpNorm<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    return mLpNorm.Create(typename uref::RefCnnLpNorm<7, T>::Params(op.params.LpNormParams));
}

template<typename T>
bool KerLpNorm<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    return mLpNorm.Execute(out, in, workspace.CpuTempStorageManager());
}

template class KerLpNorm<float>;
template class KerLpNorm<KvFloat::Float16>;

} // namespace CpuRefNCScB
} // namespace dnn
} // namespace kova
