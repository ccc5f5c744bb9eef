/*
 * Builds and runs the GroupNorm, InstanceNorm and Normalize kernels. Each Compile checks for one
 * input and one output, converts the operator's parameters, shares the needed weights into local
 * tensors and passes them to the reference algorithm's Create. Each Execute only fetches the
 * workspace tensors and runs that algorithm.
 */
#include "DNN/Device/CPU/Reference/Kernels/FP/KerChannelNorm.h"

namespace kova {
namespace dnn {

namespace {

// Shares weights 0 and 1 (scale, bias) when the operator is affine; without
// it both stay empty and the algorithm does not read them.
bool ShareAffineWeights(const DnnKernelBase& kernel, bool affine, CPUTensor& scale, CPUTensor& bias) {
    if (!affine) return true;
    // With && the bias is not shared when sharing the scale fails, and either failure makes
    // Compile return false.
    return kernel.ShareWeightTo(scale, 0) && kernel.ShareWeightTo(bias, 1);
}

} // namespace

template<int Family, typename T>
bool KerGroupNormOf<Family, T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    // The affine flag is read from the converted params, so it decides whether weights 0 and 1 are
    // looked up at all.
    const typename uref::RefCnnGroupNorm<Family, T>::Params params(op.params.GroupNormParams);
    CPUTensor scale;
    CPUTensor bias;
    // scale and bias are locals that end with Compile; Execute can use only what mNorm.Create kept
    // from them.
    if (!ShareAffineWeights(*this, params.affine, scale, bias)) return false;
    return mNorm.Create(params, scale, bias, false);
}

template<int Family, typename T>
bool KerGroupNormOf<Family, T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    // Only GroupNorm is given the workspace's temporary storage manager; the InstanceNorm and
    // Normalize algorithms get just the input and output.
    return mNorm.Execute(out, in, workspace.CpuTempStorageManager());
}

template<int Family, typename T>
bool KerInstNormOf<Family, T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    const typename uref::RefCnnInstNorm<Family, T>::Params params(op.params.InstanceNormParams);
    CPUTensor scale;
    CPUTensor bias;
    if (!ShareAffineWeights(*this, params.affine, scale, bias)) return false;
    return mNorm.Create(params, scale, bias, false);
}

template<int Family, typename T>
bool KerInstNormOf<Family, T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    return mNorm.Execute(out, in);
}

template<int Family, typename T>
bool KerNormalizeOf<Family, T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    // The scale is required even when one value serves every channel.
    CPUTensor scale;
    // Normalize has no affine switch, so if sharing weight 0 fails, Compile fails whatever the
    // parameters.
    if (!ShareWeightTo(scale, 0)) return false;
    return mNorm.Create(typename uref::RefCnnNormalize<Family, T>::Params(op.params.NormalizeParams), scale, false);
}

template<int Family, typename T>
bool KerNormalizeOf<Family, T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    return mNorm.Execute(out, in);
}

// Expands with an empty prefix into explicit instantiation definitions of all eighteen kernels
// that the header declares extern.
KOVA_CPUREF_CHANNEL_NORM_INSTANCES()

} // namespace dnn
} // namespace kova
