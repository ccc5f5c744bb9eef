/*
 * Global, 1-D and 2-D pooling of channel-blocked tensors on NEON primitives. Each Compile checks
 * the pooling kind, the block placement and that N and C match between input and output. It then
 * resolves paddings and activation arguments, creates the primitive and records the channel count.
 * Each Execute checks the run's tensors against that channel count and recomputes SAME paddings
 * for the run's sizes into locals. It runs the primitive and, if it succeeded, zeroes the padding
 * lanes left by a fused activation. Compile must succeed before Execute.
 */
#include "DNN/Device/CPU/ARM/Kernels/FP/NCScB/KerPooling.h"

#include "DNN/Device/CPU/ARM/DnnKernelArmPads.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NCScB/BlockedOperands.h"
#include "DNN/KvDnnWorkspace.h"

namespace kova {
namespace dnn {
namespace ArmNCScB {

namespace {

// Any other pooling kind fails compilation.
bool IsPoolingKind(int kind) {
    return kind == PoolingKindAvg || kind == PoolingKindMax;
}

// The run's pooling tensors of spatial rank `spatial`: both [N, C/B, ...,
// B] with one batch, the compiled channels on both sides, blocks of `lanes`.
bool PoolRunFits(const CPUTensor& in, const CPUTensor& out, int spatial, int channels, int lanes) {
    // For example, spatial 2 gives rank 5: [N, C/B, H, W, B].
    const int rank = spatial + 3; // N, C/B, the spatial axes, B
    if (in.Rank() != rank || out.Rank() != rank) return false;
    if (in.Packing().channels != channels) return false;
    const TensorShape& is = in.Shape();
    const TensorShape& os = out.Shape();
    // Input and output must share the batch, hold BlockCount(channels, lanes) blocks, and have
    // exactly `lanes` values in the last axis.
    return is[0] == os[0] && is[1] == BlockCount(channels, lanes) && os[1] == is[1] && is[rank - 1] == lanes &&
           os[rank - 1] == lanes;
}

// A fused activation may leave f(0) in the padding lanes of the last block.
bool ZeroLanesAfter(CPUTensor& out, int activationKind) {
    // With no activation, or an empty tensor, there is nothing to zero and no memory is touched.
    if (activationKind == ActivationKindNone || out.ElementCount() == 0) return true;
    return ZeroPaddingLanes(out, kBlockedFamily);
}

} // namespace

template<typename T>
bool KerGlobalPooling<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    const DnnOpGlobalPoolingParams& p = op.params.GlobalPoolingParams;
    // The activation is created first, so GetArmActivationArgs below can read its slopes.
    if (!mActivation.Create(p.activation, operands, op.weights, 0)) return false;
    if (!IsPoolingKind(p.poolingKind)) return false;
    if (!PlacedInBlocksOf(op, operands, kBlockLanes<T>)) return false;
    const DnnReadWriteOperand& input = operands.RWOperand(op.inputs[0]);
    BlockedSizes in, out;
    if (!ReadBlockedSizes(input, in) || !ReadBlockedSizes(operands.RWOperand(op.outputs[0]), out)) return false;
    // Global pooling keeps N and C and collapses only the spatial axes.
    if (in.n != out.n || in.c != out.c) return false;
    ArmActivationArgs<T> a;
    // The slopes are packed for in.c, which is why Execute insists on the same channel count.
    if (!GetArmActivationArgs(mActivation, in.c, options, a)) return false;
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    if (!SupportsElementType<T>(context)) return false;
    if (!mPrimitive.Create(context, p.poolingKind, in.n, in.s, in.c, kBlockLanes<T>, a.kind, a.alpha, a.beta,
                           a.slopeCount, a.slopes, a.exact)) {
        return false;
    }
    // Execute reads the run's sizes through this layout kind.
    mInputLayout = input.physcLayout.layoutKind;
    mChannels = in.c;
    mActivation.Destroy();
    return true;
}

template<typename T>
bool KerGlobalPooling<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    BlockedSizes sizes;
    // N and S come from this run's shape, so a compiled kernel serves other batch and spatial
    // sizes.
    if (!ReadBlockedSizes(mInputLayout, RunShapeOf(workspace, op.inputs[0]), sizes)) return false;
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    const int lanes = kBlockLanes<T>;
    // The primitive reads N x C/B x S blocks and writes N x C/B.
    if (sizes.c != mChannels || in.Packing().channels != mChannels) return false;
    // The output holds one position per block row, hence S = 1.
    if (!HoldsBlocks(in, sizes.n, sizes.c, lanes, sizes.s) || !HoldsBlocks(out, sizes.n, sizes.c, lanes, 1)) {
        return false;
    }
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    bool ran = mPrimitive.Execute(context, sizes.n, sizes.s, sizes.c, lanes, in.template DataAs<const T>(),
                                  out.template DataAs<T>());
    // Zeroing is tried only if the primitive ran.
    ran = ran && ZeroLanesAfter(out, mActivation.GetParams().kind);
    return NotePrimitive(*this, ran);
}

template<typename T>
bool KerPooling1D<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    // The base compile supplies the padding kind, the paddings and the activation read below.
    if (!Base::Compile(operands, options)) return false;
    const DnnOperator& op = this->Operator();
    const DnnOpPooling1DParams& p = op.params.Pooling1DParams;
    const DnnOpFilter1DParams& f = p.filter1DParams;
    if (!IsPoolingKind(p.poolingKind)) return false;
    if (!PlacedInBlocksOf(op, operands, kBlockLanes<T>)) return false;
    BlockedSizes in, out;
    if (!ReadBlockedSizes(operands.RWOperand(op.inputs[0]), in) ||
        !ReadBlockedSizes(operands.RWOperand(op.outputs[0]), out)) {
        return false;
    }
    // Logical rank 3 is [N, C, W].
    if (in.rank != 3 || out.rank != 3 || in.n != out.n || in.c != out.c) return false;
    ArmPads pads;
    pads.left = this->mPaddingBefore;
    pads.right = this->mPaddingAfter;
    // The resolved paddings are stored back, so Execute starts from them. SAME is still recomputed
    // there for the run's width.
    if (!ResolveArmPads(f, this->mPaddingKind, ArmSameRuleConvPool, in.w, out.w, pads)) return false;
    this->mPaddingBefore = pads.left;
    this->mPaddingAfter = pads.right;
    ArmActivationArgs<T> a;
    if (!GetArmActivationArgs(this->mActivation, in.c, options, a)) return false;
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    if (!SupportsElementType<T>(context)) return false;
    // The 1-D pooling is a 2-D pooling of height 1: input and output height 1, kernel height 1, no
    // top or bottom pad, and stride and dilation 1 on that axis.
    if (!mPrimitive.Create(context, p.poolingKind, p.countIncludePad != 0, in.n, in.c, kBlockLanes<T>, 1, in.w, 1,
                           out.w, 1, f.kernelSize, 0, 0, pads.left, pads.right, 1, f.stride, 1, f.dilation, a.kind,
                           a.alpha, a.beta, a.slopeCount, a.slopes, a.exact)) {
        return false;
    }
    mChannels = in.c;
    this->mActivation.Destroy();
    return true;
}

template<typename T>
bool KerPooling1D<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = this->Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    const int lanes = kBlockLanes<T>;
    // Rank 4: [N, C/B, W, B].
    if (!PoolRunFits(in, out, 1, mChannels, lanes)) return false;
    const int inW = in.Shape()[2];
    const int outW = out.Shape()[2];
    ArmPads pads;
    pads.left = this->mPaddingBefore;
    pads.right = this->mPaddingAfter;
    // Recomputed into locals for this run's widths, so the members keep their compiled values.
    if (!ResolveArmPads(op.params.Pooling1DParams.filter1DParams, this->mPaddingKind, ArmSameRuleConvPool, inW, outW,
                        pads)) {
        return false;
    }
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    // The channel count is the compiled one, and the batch is taken from this run.
    bool ran = mPrimitive.Execute(context, in.Shape()[0], mChannels, lanes, 1, inW, 1, outW, 0, 0, pads.left,
                                  pads.right, in.template DataAs<const T>(), out.template DataAs<T>());
    ran = ran && ZeroLanesAfter(out, this->mActivation.GetParams().kind);
    return NotePrimitive(*this, ran);
}

template<typename T>
bool KerPooling2D<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    const DnnOpPooling2DParams& p = op.params.Pooling2DParams;
    const DnnOpFilter2DParams& f = p.filter2DParams;
    // The parameters are copied into members, because Execute resolves paddings from them after
    // the operator's sizes may have changed.
    mPaddingKind = f.height.paddingKind;
    mPaddingT = f.height.paddingBefore;
    mPaddingB = f.height.paddingAfter;
    mPaddingL = f.width.paddingBefore;
    mPaddingR = f.width.paddingAfter;
    mPoolingKind = p.poolingKind;
    mCountIncludePad = p.countIncludePad != 0;
    if (!mActivation.Create(p.activation, operands, op.weights, 0)) return false;
    if (!IsPoolingKind(p.poolingKind)) return false;
    BlockedSizes in, out;
    if (!ReadBlockedSizes(operands.RWOperand(op.inputs[0]), in) ||
        !ReadBlockedSizes(operands.RWOperand(op.outputs[0]), out)) {
        return false;
    }
    // Logical rank 4 is [N, C, H, W].
    if (in.rank != 4 || out.rank != 4 || in.n != out.n || in.c != out.c) return false;
    // The fields are ordered top, bottom, left, right.
    ArmPads pads{mPaddingT, mPaddingB, mPaddingL, mPaddingR};
    if (!ResolveArmPads(f, mPaddingKind, ArmSameRuleConvPool, in.h, in.w, out.h, out.w, pads)) return false;
    mPaddingT = pads.top;
    mPaddingB = pads.bottom;
    mPaddingL = pads.left;
    mPaddingR = pads.right;
    // Block placement is checked only after the padding rule has accepted the sizes.
    if (!PlacedInBlocksOf(op, operands, kBlockLanes<T>)) return false;
    ArmActivationArgs<T> a;
    if (!GetArmActivationArgs(mActivation, in.c, options, a)) return false;
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    if (!SupportsElementType<T>(context)) return false;
    // Counted padding takes any dilation here: the blocked primitive divides
    // by the window's part inside the padded extent.
    if (!mPrimitive.Create(context, p.poolingKind, mCountIncludePad, in.n, in.c, kBlockLanes<T>, in.h, in.w, out.h,
                           out.w, f.height.kernelSize, f.width.kernelSize, pads.top, pads.bottom, pads.left, pads.right,
                           f.height.stride, f.width.stride, f.height.dilation, f.width.dilation, a.kind, a.alpha,
                           a.beta, a.slopeCount, a.slopes, a.exact)) {
        return false;
    }
    mChannels = in.c;
    mActivation.Destroy();
    return true;
}

template<typename T>
bool KerPooling2D<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    const int lanes = kBlockLanes<T>;
    // Rank 5: [N, C/B, H, W, B].
    if (!PoolRunFits(in, out, 2, mChannels, lanes)) return false;
    const TensorShape& is = in.Shape();
    const TensorShape& os = out.Shape();
    ArmPads pads{mPaddingT, mPaddingB, mPaddingL, mPaddingR};
    // The paddings are resolved for this run's H and W, in locals, as in the 1-D kernel.
    if (!ResolveArmPads(op.params.Pooling2DParams.filter2DParams, mPaddingKind, ArmSameRuleConvPool, is[2], is[3],
                        os[2], os[3], pads)) {
        return false;
    }
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    bool ran = mPrimitive.Execute(context, is[0], mChannels, lanes, is[2], is[3], os[2], os[3], pads.top, pads.bottom,
                                  pads.left, pads.right, in.template DataAs<const T>(), out.template DataAs<T>());
    ran = ran && ZeroLanesAfter(out, mActivation.GetParams().kind);
    return NotePrimitive(*this, ran);
}

template class KerGlobalPooling<float>;
template class KerGlobalPooling<KvFloat::Float16>;
template class KerPooling1D<float>;
template class KerPooling1D<KvFloat::Float16>;
template class KerPooling2D<float>;
template class KerPooling2D<KvFloat::Float16>;

} // namespace ArmNCScB
} // namespace dnn
} // namespace kova
