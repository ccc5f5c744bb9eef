/*
 * Runs activation through the NEON primitive over a rows x inner view of the tensor, otherwise
 * falling back to the reference base kernel. Compile takes the inner block's first axis from the
 * layout, picks the reference for the cases it cannot serve, and creates the primitive with any
 * PReLU slopes. Only after that does it release the reference activation. Execute recomputes the
 * split from the run's shape, so a changed shape is checked against the slope count again.
 */
#include "DNN/Device/CPU/ARM/Kernels/FP/KerActivation.h"

#include <climits>

namespace kova {
namespace dnn {
namespace ArmB {

bool SplitActivationRows(const int* extents, int rank, int start, ActivationRows& split) {
    // Start 0 means no fixed split. Any other start must be an axis; rank 0 is accepted only with
    // start 0.
    if (start < 0 || (start > 0 && start >= rank)) return false;
    int64_t count = 1;
    int64_t inner = 1;
    for (int i = 0; i < rank; ++i) {
        if (extents[i] < 0) return false;
        count *= extents[i];
        if (start > 0 && i >= start) inner *= extents[i];
        // Checked after each step; count stays at most INT_MAX times one extent, which fits in 64
        // bits.
        if (count > INT_MAX) return false;
    }
    if (start == 0) {
        // Example: 120 elements start at 64 and step down to 60, giving 2 rows of 60. A prime 67
        // ends at 1, giving 67 rows. 0 elements give 0 x 0.
        inner = count < 64 ? count : 64;
        while (inner > 1 && count % inner != 0) --inner;
    }
    split.inner = static_cast<int>(inner);
    split.rows = inner == 0 ? 0 : static_cast<int>(count / inner);
    return true;
}

namespace {

// The channel start of layout kind `layout` for a tensor of rank `rank`:
// false for a layout the kernel does not serve.
bool ChannelStartOf(int layout, int rank, int& start) {
    switch (layout) {
    case TensorLayoutKindNoLayout: start = 0; return true;
    case TensorLayoutKindNCW:
    case TensorLayoutKindNCHW:
    case TensorLayoutKindNCS: start = 1; return true;
    case TensorLayoutKindNWC:
    case TensorLayoutKindNHWC:
    // Channel-last puts only the last axis in the inner block. Rank 0 has no such axis.
    case TensorLayoutKindNSC: start = rank - 1; return rank >= 1;
    default: return false;
    }
}

} // namespace

template<typename T>
bool KerActivation<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    if (!Base::Compile(operands, options)) return false;
    const DnnOperator& op = this->Operator();
    mUseReference = false;
    mWeightCount = 0;
    const uref::RefCnnActivationParams& params = this->mActivation.GetParams();
    const auto& shape = operands.RWOperand(op.inputs[0]).tensorParams.logicShape;
    int start = 0;
    if (!ChannelStartOf(this->mLayoutKind, shape.Size(), start)) return false;
    const bool prelu = params.kind == ActivationKindPReLU;
    // The reference path keeps the base kernel's activation object, which it needs.
    if (params.kind == ActivationKindNone || (prelu && this->mLayoutKind == TensorLayoutKindNoLayout)) {
        mUseReference = true;
        return true;
    }
    mChannelStart = start;
    ActivationRows split;
    if (!SplitActivationRows(shape.Data(), shape.Size(), start, split)) return false;
    int weightCount = 0;
    const T* weights = this->mActivation.GetWeightPtr(weightCount);
    if (!prelu) weightCount = 0;
    // One slope broadcasts. More must match inner: NHWC with 8 channels has inner 8, while NCHW
    // 8x4x4 has inner 128 and falls back.
    if (weightCount >= 2 && weightCount != split.inner) {
        mUseReference = true;
        return true;
    }
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    // An unsupported element type fails compilation instead of falling back.
    if (!SupportsElementType<T>(context)) return false;
    if (!mPrimitive.Create(context, split.rows, split.inner, params.kind, T(params.alpha), T(params.beta), weightCount,
                           weightCount > 0 ? weights : nullptr, IsExactMath(options) ? 1 : 0)) {
        return false;
    }
    mWeightCount = weightCount;
    // Reached only after a successful Create. Fallback and failure paths keep the reference
    // activation.
    this->mActivation.Destroy();
    return true;
}

template<typename T>
bool KerActivation<T>::Execute(DnnWorkspace& workspace) const {
    if (mUseReference) return RunReference<Base>(*this, workspace);
    const DnnOperator& op = this->Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    if (in.ElementCount() != out.ElementCount()) return false;
    // Nothing to compute; an empty tensor may have no memory at all.
    if (out.ElementCount() == 0) return NotePrimitive(*this, true);
    if (!in.IsFullyPacked() || !out.IsFullyPacked()) return false;
    ActivationRows split;
    if (!SplitActivationRows(out.Shape().Data(), out.Rank(), mChannelStart, split)) return false;
    // The slopes follow the inner position: a run whose inner block no
    // longer has their count cannot take them.
    if (mWeightCount >= 2 && split.inner != mWeightCount) return NotePrimitive(*this, false);
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    // Both leading dimensions are inner, since the tensors are fully packed.
    const bool ran = mPrimitive.Execute(context, split.rows, split.inner, split.inner, in.DataAs<T>(), out.DataAs<T>());
    return NotePrimitive(*this, ran);
}

template class KerActivation<float>;
template class KerActivation<KvFloat::Float16>;

} // namespace ArmB
} // namespace dnn
} // namespace kova
