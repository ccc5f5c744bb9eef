/*
 * Builds the Resize2D algorithm once from the operator's parameters when compiling, then on each
 * run samples input 0 into the already-sized output. The channel-first (family 1) and channel-last
 * (family 2) kernels, in fp32 and fp16, share this body.
 */
#include "DNN/Device/CPU/Reference/Kernels/FP/KerResize2D.h"

namespace kova {
namespace dnn {

template<int Family, typename T>
bool KerResize2DOf<Family, T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() >= 1 && op.inputs.size() <= 2 && op.outputs.size() == 1);
    return mResize.Create(uref::RefCnnResize2DParams(op.params.Resize2DParams));
}

template<int Family, typename T>
bool KerResize2DOf<Family, T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    // Only input 0 is read; a second input is never used here.
    return mResize.Execute(out, in);
}

template class KerResize2DOf<1, float>;
template class KerResize2DOf<1, KvFloat::Float16>;
template class KerResize2DOf<2, float>;
template class KerResize2DOf<2, KvFloat::Float16>;

} // namespace dnn
} // namespace kova
