/*
 * Runs an element-wise operator over channel-blocked fp32 or fp16 tensors through a primitive that
 * treats every operand as one flat array. Compile sizes that primitive by the output's logical
 * element count. When the fused activation is PReLU, Compile moves it out of the primitive into a
 * per-channel stage that Execute runs in place on the output after the primitive. Execute then
 * zeroes the block padding lanes whenever a fused activation was compiled for a blocked output.
 */
#include "DNN/Device/CPU/ARM/Kernels/FP/NCScB/KerElementWise.h"

#include <climits>
#include <vector>

#include "DNN/Device/CPU/ARM/DnnKernelArmActivation.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NCScB/BlockedOperands.h"
#include "DNN/KvDnnWorkspace.h"

namespace kova {
namespace dnn {
namespace ArmNCScB {

template<typename T>
bool KerElementWise<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    if (!Base::Compile(operands, options)) return false;
    const DnnOperator& op = this->Operator();
    const DnnOpElementWiseParams& params = op.params.ElementWiseParams;
    const DnnReadWriteOperand& output = operands.RWOperand(op.outputs[0]);
    const auto& shape = output.tensorParams.logicShape;
    // The count is checked after each factor, because the primitive takes an int. For example, [2,
    // 3, 4] gives 24. An empty shape gives 1, and a negative axis fails.
    int64_t count = 1;
    for (int i = 0; i < shape.Size(); ++i) {
        if (shape[i] < 0) return false;
        count *= shape[i];
        if (count > INT_MAX) return false;
    }
    const int inputCount = static_cast<int>(op.inputs.size());
    const bool hasCoeffs = this->mNumCoeffs > 0;
    // The primitive reads one coefficient per input.
    if (hasCoeffs && inputCount > Base::kMaxCoeffs) return false;
    const int kind = this->mHasActivation ? params.activation.activationKind : ActivationKindNone;
    ArmActivationArgs<T> a;
    a.kind = kind;
    a.alpha = T(params.activation.constA);
    a.beta = T(params.activation.constB);
    a.exact = IsExactMath(options) ? 1 : 0;
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    if (!SupportsElementType<T>(context)) return false;
    // Destroyed on every compile, so a recompile without PReLU leaves the stage uncreated, and
    // Execute skips it.
    mPReLUStage.Destroy();
    if (kind == ActivationKindPReLU) {
        const int layout = output.physcLayout.layoutKind;
        BlockedSizes out;
        // The stage walks [N, C/B, S, B] blocks, so the output and the first input must both use
        // the element type's block size.
        if (BlockedLayoutFamily(layout) != kBlockedFamily || output.B != kBlockLanes<T> ||
            operands.RWOperand(op.inputs[0]).B != kBlockLanes<T> || !ReadBlockedSizes(output, out)) {
            return false;
        }
        // Fills the slopes for the output's channels: one slope, or one per channel.
        if (!GetArmActivationArgs(this->mActivation, out.c, options, a)) return false;
        if (!mPReLUStage.Create(context, out.n, out.s, out.c, kBlockLanes<T>, a.kind, a.alpha, a.beta, a.slopeCount,
                                a.slopes, a.exact)) {
            return false;
        }
        mOutputLayout = layout;
        mChannels = out.c;
        // The stage now applies PReLU, so the primitive gets no activation.
        a.kind = ActivationKindNone;
    }
    if (!mPrimitive.Create(context, params.elementWiseKind, static_cast<int>(count), inputCount, hasCoeffs,
                           this->mCoeffs, a.kind, a.alpha, a.beta, 0, nullptr, a.exact)) {
        return false;
    }
    // Any fused activation, PReLU included, can leave a non-zero f(0) in padding lanes.
    mZeroPaddingLanes =
        kind != ActivationKindNone && BlockedLayoutFamily(output.physcLayout.layoutKind) == kBlockedFamily;
    // From here on only the primitive and the stage hold the activation.
    this->mActivation.Destroy();
    return true;
}

template<typename T>
bool KerElementWise<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = this->Operator();
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(out.IsFullyPacked());
    ArmInputAddresses<T> inputs(op.inputs.size());
    // Every input, and the output, must match the first input's element count, padding included.
    const int64_t count = workspace.CpuTensorB(op.inputs[0]).ElementCount();
    for (size_t k = 0; k < op.inputs.size(); ++k) {
        const CPUTensor& input = workspace.CpuTensorB(op.inputs[k]);
        KV_CHECK(input.IsFullyPacked());
        // The shape rule makes the inputs equal; their placements may not be.
        if (input.ElementCount() != count) return false;
        inputs[k] = input.template DataAs<const T>();
    }
    // The primitive's count is an int, as it is at Create.
    if (out.ElementCount() != count || count > INT_MAX) return false;
    // Nothing to compute; an empty tensor may have no memory at all.
    if (count == 0) return NotePrimitive(*this, true);
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    if (!mPrimitive.Execute(context, static_cast<int>(count), inputs.Data(), out.template DataAs<T>())) {
        return NotePrimitive(*this, false);
    }
    if (mPReLUStage.IsCreated()) {
        BlockedSizes sizes;
        // The sizes come from the run shape, read through the layout recorded at compile.
        if (!ReadBlockedSizes(mOutputLayout, RunShapeOf(workspace, op.outputs[0]), sizes)) return false;
        const int lanes = kBlockLanes<T>;
        // The stage holds slopes for the compiled channels.
        if (sizes.c != mChannels || !HoldsBlocks(out, sizes.n, sizes.c, lanes, sizes.s)) return false;
        T* data = out.template DataAs<T>();
        // Input and output are the same buffer, so the activation runs in place.
        if (!mPReLUStage.Execute(context, sizes.n, sizes.s, sizes.c, lanes, data, data)) {
            return NotePrimitive(*this, false);
        }
    }
    // When no zeroing was compiled, this counts as success.
    const bool zeroed = !mZeroPaddingLanes || ZeroPaddingLanes(out, kBlockedFamily);
    return NotePrimitive(*this, zeroed);
}

template class KerElementWise<float>;
template class KerElementWise<KvFloat::Float16>;

} // namespace ArmNCScB
} // namespace dnn
} // namespace kova
