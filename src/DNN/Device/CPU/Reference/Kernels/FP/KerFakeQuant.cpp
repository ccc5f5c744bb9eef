/*
 * Builds the fake-quantise algorithm once at Compile from the operator's params and keeps the
 * scale and zero-point weights; Execute runs it on the single input.
 */
#include "DNN/Device/CPU/Reference/Kernels/FP/KerFakeQuant.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

template<typename T>
bool KerFakeQuant<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    // Scales are converted to fp32 even for the fp16 kernel, while zero points are shared in their
    // stored kind; a failure of either load aborts Compile.
    if (!LoadWeightTo(mScaleTensor, 0, StorageDataKindFloat32)) return false;
    if (!ShareWeightTo(mZeroPointTensor, 1)) return false;
    return mFakeQuant.Create(op.params.FakeQuantizeParams);
}

template<typename T>
bool KerFakeQuant<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    return mFakeQuant.Execute(out, in, mScaleTensor, mZeroPointTensor);
}

template class KerFakeQuant<float>;
template class KerFakeQuant<KvFloat::Float16>;

} // namespace CpuRefB
} // namespace dnn
} // namespace kova
