/*
 * Compiles and runs the reference Activation, ElementWise and Dropout kernels for fp32 and fp16.
 * Compile reads the operator's parameters into the uref algorithm objects. Execute fetches the
 * operator's tensors from the workspace and passes them on, together with the kernel's layout kind
 * where an activation needs it. ElementWise can apply a fused activation in place on its output
 * after combining its inputs.
 */
#include "DNN/Device/CPU/Reference/Kernels/FP/KerActivation.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

template<typename T>
bool KerActivation<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    // A wrong operand count aborts through KV_CHECK instead of failing compilation.
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    // Compilation succeeds exactly when the activation object accepts the parameters, operands and
    // weights.
    return mActivation.Create(op.params.ActivationParams, operands, op.weights, 0);
}

template<typename T>
bool KerActivation<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    // The layout kind set at construction tells the activation where the channel axis lies.
    return mActivation.Execute(out, in, mLayoutKind);
}

template<typename T>
bool KerElementWise<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() > 1 && op.outputs.size() == 1);
    const DnnOpElementWiseParams& params = op.params.ElementWiseParams;
    mElementWise.Create(typename uref::RefCnnElementWise<T>::Params(params));
    const int count = params.coeffs.Size();
    // A coefficient count outside 0..kMaxCoeffs (32) fails compilation. For example, 3
    // coefficients fill mCoeffs[0..2], converted to T, and set mNumCoeffs to 3.
    if (count < 0 || count > kMaxCoeffs) return false;
    for (int i = 0; i < count; ++i) mCoeffs[i] = T(params.coeffs[i]);
    mNumCoeffs = count;
    mHasActivation = params.activation.activationKind != ActivationKindNone;
    // The fused activation is created only when its kind is not ActivationKindNone, and a failed
    // creation fails compilation.
    if (mHasActivation && !mActivation.Create(params.activation, operands, op.weights, 0)) return false;
    return true;
}

template<typename T>
bool KerElementWise<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    // The element-wise object receives the input operand indices together with the workspace's
    // list of read-write tensors.
    const std::vector<CPUTensor>& tensors = workspace.CpuWorkspace().mPoolStorageManager.mRWTensorBs;
    // With no coefficients a null pointer is passed instead of the zeroed array.
    if (!mElementWise.Execute(out, op.inputs, tensors, mNumCoeffs > 0 ? mCoeffs : nullptr)) return false;
    // The activation runs in place on the output, and only after a successful combination.
    return !mHasActivation || mActivation.Execute(out, out, mLayoutKind);
}

template<typename T>
bool KerDropout<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    return mDropout.Create(typename uref::RefCnnDropout<T>::Params(op.params.DropoutParams));
}

template<typename T>
bool KerDropout<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    // Dropout needs densely packed input and output of identical shape; any violation aborts
    // rather than returning false.
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    KV_CHECK(in.HasShape(out.Shape()));
    return mDropout.Execute(out, in);
}

// Explicit instantiations that match the extern declarations, so other translation units link
// against these two element types only.
template class KerActivation<float>;
template class KerActivation<KvFloat::Float16>;
template class KerElementWise<float>;
template class KerElementWise<KvFloat::Float16>;
template class KerDropout<float>;
template class KerDropout<KvFloat::Float16>;

} // namespace CpuRefB
} // namespace dnn
} // namespace kova
