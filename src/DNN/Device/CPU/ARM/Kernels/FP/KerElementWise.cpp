/*
 * Runs ElementWise through one NEON primitive over flat packed arrays, with no reference fallback.
 * Compile sizes the primitive from the first input's compile-time shape and hands it the
 * coefficients and fused activation. A periodic PReLU slope is accepted only where its period is
 * the channel. Execute gathers every input's address, checks all counts against the output, and
 * runs once.
 */
#include "DNN/Device/CPU/ARM/Kernels/FP/KerElementWise.h"

#include <climits>
#include <vector>

namespace kova {
namespace dnn {
namespace ArmB {

namespace {

// Whether slope i mod `count` is the slope of element i's channel, the
// channel axis being where the reference activation of `layout` puts it.
bool SlopePeriodIsChannel(const DnnSizeLimitedArray<int, 8>& shape, int layout, int count) {
    const int rank = shape.Size();
    int axis = GetChannelAxisIndex(layout, rank);
    // With no layout, the channel is taken as axis 1, as the reference activation does.
    if (axis < 0 && layout == TensorLayoutKindNoLayout) axis = 1;
    // Example: NCHW 1x8x1x1 with 8 slopes passes. 1x8x4x4 fails because axis 2 has extent 4, so
    // slope i mod 8 would not follow the channel.
    if (axis < 0 || axis >= rank || shape[axis] != count) return false;
    for (int i = axis + 1; i < rank; ++i) {
        if (shape[i] != 1) return false;
    }
    return true;
}

} // namespace

template<typename T>
bool KerElementWise<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    if (!Base::Compile(operands, options)) return false;
    const DnnOperator& op = this->Operator();
    const DnnOpElementWiseParams& params = op.params.ElementWiseParams;
    const auto& shape = operands.RWOperand(op.inputs[0]).tensorParams.logicShape;
    int64_t count = 1;
    for (int i = 0; i < shape.Size(); ++i) {
        // A negative (unknown) extent counts as 0.
        count *= shape[i] < 0 ? 0 : shape[i];
        if (count > INT_MAX) return false;
    }
    const int inputCount = static_cast<int>(op.inputs.size());
    const bool hasCoeffs = this->mNumCoeffs > 0;
    // The primitive reads one coefficient per input.
    if (hasCoeffs && inputCount > Base::kMaxCoeffs) return false;
    const DnnOpActivationParams& act = params.activation;
    int weightCount = 0;
    const T* weights = nullptr;
    if (this->mHasActivation && act.activationKind == ActivationKindPReLU) {
        weights = this->mActivation.GetWeightPtr(weightCount);
        // A single slope broadcasts and skips the check.
        if (weightCount >= 2 && !SlopePeriodIsChannel(shape, this->mLayoutKind, weightCount)) return false;
    }
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    if (!mPrimitive.Create(context, params.elementWiseKind, static_cast<int>(count), inputCount, hasCoeffs,
                           this->mCoeffs, act.activationKind, T(act.constA), T(act.constB), weightCount,
                           weightCount > 0 ? weights : nullptr, IsExactMath(options) ? 1 : 0)) {
        return false;
    }
    mWeightCount = weightCount;
    // With no fallback, nothing else needs the reference activation after the primitive is
    // created.
    this->mActivation.Destroy();
    return true;
}

template<typename T>
bool KerElementWise<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = this->Operator();
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    // Empty tensors (nothing to compute) may have no memory at all.
    const int64_t count = out.ElementCount();
    // Packing is required only for non-empty tensors, which have memory.
    if (count > 0 && !out.IsFullyPacked()) return false;
    ArmInputAddresses<T> inputs(op.inputs.size());
    for (size_t k = 0; k < op.inputs.size(); ++k) {
        const CPUTensor& in = workspace.CpuTensorB(op.inputs[k]);
        if (in.ElementCount() != count) return false;
        if (count > 0 && !in.IsFullyPacked()) return false;
        inputs[k] = in.DataAs<T>();
    }
    // Checked after the loop, so a count mismatch is found first.
    if (count > INT_MAX) return false;
    if (count == 0) return NotePrimitive(*this, true);
    // Slope i mod count needs whole periods; a run shape breaking that fails.
    if (mWeightCount >= 2 && count % mWeightCount != 0) return NotePrimitive(*this, false);
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    const bool ran = mPrimitive.Execute(context, static_cast<int>(count), inputs.Data(), out.DataAs<T>());
    return NotePrimitive(*this, ran);
}

template class KerElementWise<float>;
template class KerElementWise<KvFloat::Float16>;

} // namespace ArmB
} // namespace dnn
} // namespace kova
