#include "DNN/Device/CPU/Reference/Kernels/FP/NCScB/KerAffine.h"

#include "DNN/Reference/URefCnnTensorChecks.h"

namespace kova {
namespace dnn {
namespace CpuRefNCScB {

template<typename T>
bool KerBias<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() <= 2 && op.outputs.size() == 1);
    if (op.inputs.size() != 1) return false;
    if (!LoadWeightTo(mBiasTensor, 0, uref::NativeKind<T>())) return false;
    return mBias.Create(typename uref::RefCnnBias<7, T>::Params(op.params.BiasParams, 1));
}

template<typename T>
bool KerBias<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    KV_CHECK(in.HasShape(out.Shape()));
    return mBias.Execute(out, in, mBiasTensor);
}

template<typename T>
bool KerScale<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() <= 2 && op.outputs.size() == 1);
    if (op.inputs.size() != 1) return false;
    const DnnOpScaleParams& p = op.params.ScaleParams;
    if (!LoadWeightTo(mScaleTensor, 0, uref::NativeKind<T>())) return false;
    if (p.hasBias != 0 && !LoadWeightTo(mBiasTensor, 1, uref::NativeKind<T>())) return false;
    return mScale.Create(typename uref::RefCnnScale<7, T>::Params(p, 1));
}

template<typename T>
bool KerScale<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    KV_CHECK(in.HasShape(out.Shape()));
    return mScale.Execute(out, in, mScaleTensor, mBiasTensor);
}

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

template class KerBias<float>;
template class KerBias<KvFloat::Float16>;
template class KerScale<float>;
template class KerScale<KvFloat::Float16>;
template class KerLpNorm<float>;
template class KerLpNorm<KvFloat::Float16>;

} // namespace CpuRefNCScB
} // namespace dnn
} // namespace kova
