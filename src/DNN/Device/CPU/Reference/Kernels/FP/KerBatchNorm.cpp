/*
 * Compiles and runs BatchNorm kernels whose scale, bias, mean and variance each come either from a
 * stored weight or from a run-time input. Compile counts the dynamic operands, checks the input
 * count, loads each static operand into its member tensor and builds the algorithm. Execute puts
 * the dynamic operands in from the workspace before running it.
 */
#include "DNN/Device/CPU/Reference/Kernels/FP/KerBatchNorm.h"

#include "DNN/Reference/URefCnnTensorChecks.h"

namespace kova {
namespace dnn {

namespace {

// The four per-channel operands in their fixed order, with their flags.
template<typename Fn>
bool ForEachStatOperand(const DnnOpBatchNormParams& p, Fn&& fn) {
    // The chained && stops at the first callback that returns false, so a failed weight load skips
    // the later operands; callbacks that return true visit all four.
    return fn(p.dynamicScale != 0, 0) && fn(p.dynamicBias != 0, 1) && fn(p.dynamicMean != 0, 2) &&
           fn(p.dynamicVariance != 0, 3);
}

} // namespace

template<int Family, typename T>
bool KerBatchNormOf<Family, T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    const DnnOpBatchNormParams& p = op.params.BatchNormParams;
    size_t dynamicCount = 0;
    ForEachStatOperand(p, [&](bool dynamic, int) {
        dynamicCount += dynamic ? 1 : 0;
        return true;
    });
    // The data is input 0 and each dynamic operand adds one, so with only mean and variance
    // dynamic the operator needs exactly 3 inputs.
    if (op.inputs.size() != 1 + dynamicCount || op.outputs.size() != 1) return false;
    CPUTensor* const members[4] = {&mScaleTensor, &mBiasTensor, &mMeanTensor, &mVarianceTensor};
    uint64_t position = 0;
    const bool loaded = ForEachStatOperand(p, [&](bool dynamic, int which) {
        if (dynamic) return true;
        // Weight positions count static operands only: with scale dynamic, bias loads weight 0,
        // mean weight 1 and variance weight 2.
        return LoadWeightTo(*members[which], position++, uref::NativeKind<T>());
    });
    if (!loaded) return false;
    return mBatchNorm.Create(typename uref::RefCnnBatchNorm<Family, T>::Params(p));
}

template<int Family, typename T>
bool KerBatchNormOf<Family, T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    const CPUTensor* stats[4] = {&mScaleTensor, &mBiasTensor, &mMeanTensor, &mVarianceTensor};
    size_t nextInput = 1;
    ForEachStatOperand(op.params.BatchNormParams, [&](bool dynamic, int which) {
        // Dynamic operands take inputs 1, 2, ... in scale, bias, mean, variance order, matching
        // the count Compile checked.
        if (dynamic) stats[which] = &workspace.CpuTensorB(op.inputs[nextInput++]);
        return true;
    });
    return mBatchNorm.Execute(out, in, *stats[0], *stats[1], *stats[2], *stats[3]);
}

template class KerBatchNormOf<0, float>;
template class KerBatchNormOf<0, KvFloat::Float16>;
template class KerBatchNormOf<7, float>;
template class KerBatchNormOf<7, KvFloat::Float16>;

} // namespace dnn
} // namespace kova
