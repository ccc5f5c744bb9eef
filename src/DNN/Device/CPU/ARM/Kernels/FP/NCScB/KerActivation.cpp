/*
 * Runs an elementwise activation on channel-blocked tensors. Compile requires blocked placement
 * and equal N, C and S on input and output. It then builds the arguments for the compiled channel
 * count, creates the primitive, stores the input layout kind and channel count, and releases the
 * base's activation. Execute reads the run's sizes through that stored layout, requires the
 * compiled channel count, checks that both tensors hold blocks, runs the primitive and re-zeroes
 * the padding lanes.
 */
#include "DNN/Device/CPU/ARM/Kernels/FP/NCScB/KerActivation.h"

#include "DNN/Device/CPU/ARM/DnnKernelArmActivation.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NCScB/BlockedOperands.h"
#include "DNN/KvDnnWorkspace.h"

namespace kova {
namespace dnn {
namespace ArmNCScB {

template<typename T>
bool KerActivation<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    if (!Base::Compile(operands, options)) return false;
    const DnnOperator& op = this->Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    // Blocks must have 16 / sizeof(T) lanes: 4 for fp32 and 8 for fp16.
    if (!PlacedInBlocksOf(op, operands, kBlockLanes<T>)) return false;
    const DnnReadWriteOperand& input = operands.RWOperand(op.inputs[0]);
    BlockedSizes in, out;
    if (!ReadBlockedSizes(input, in) || !ReadBlockedSizes(operands.RWOperand(op.outputs[0]), out)) return false;
    if (in.n != out.n || in.c != out.c || in.s != out.s) return false;
    // No kind is remapped: a Clip stays a Clip.
    ArmActivationArgs<T> a;
    if (!GetArmActivationArgs(this->mActivation, in.c, options, a)) return false;
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    // Creation is refused when the context does not support T.
    if (!SupportsElementType<T>(context)) return false;
    if (!mPrimitive.Create(context, in.n, in.s, in.c, kBlockLanes<T>, a.kind, a.alpha, a.beta, a.slopeCount, a.slopes,
                           a.exact)) {
        return false;
    }
    // Kept because Execute parses the run shape through this layout kind after the operand data is
    // gone.
    mInputLayout = input.physcLayout.layoutKind;
    mChannels = in.c;
    this->mActivation.Destroy();
    return true;
}

template<typename T>
bool KerActivation<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = this->Operator();
    BlockedSizes sizes;
    // N and spatial size may change between runs; only the channel count is pinned.
    if (!ReadBlockedSizes(mInputLayout, RunShapeOf(workspace, op.inputs[0]), sizes)) return false;
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    const int lanes = kBlockLanes<T>;
    // The primitive holds slopes for the compiled channels.
    if (sizes.c != mChannels || in.Packing().channels != mChannels) return false;
    if (!HoldsBlocks(in, sizes.n, sizes.c, lanes, sizes.s) || !HoldsBlocks(out, sizes.n, sizes.c, lanes, sizes.s)) {
        return false;
    }
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    bool ran = mPrimitive.Execute(context, sizes.n, sizes.s, sizes.c, lanes, in.template DataAs<const T>(),
                                  out.template DataAs<T>());
    // Runs only when the primitive succeeded, and overwrites whatever the primitive left past C.
    // With C 10 and 4 lanes, that is lanes 2 and 3 of the third block.
    ran = ran && ZeroPaddingLanes(out, kBlockedFamily);
    return NotePrimitive(*this, ran);
}

template class KerActivation<float>;
template class KerActivation<KvFloat::Float16>;

} // namespace ArmNCScB
} // namespace dnn
} // namespace kova
