/*
 * Global pooling reduces each channel over the whole spatial extent; 1-D and 2-D pooling slide a
 * window over channel-last fp32 tensors. Each Compile sets the thread count, checks the shapes,
 * turns the fused activation into primitive arguments, creates the primitive and then destroys its
 * own activation. Each Execute checks the run's shapes against the compiled channel count and
 * hands the data to the primitive. The windowed kernels resolve their paddings again into locals
 * on every run. 1-D pooling runs as 2-D with a height of 1.
 */
#include "DNN/Device/CPU/ARM/Kernels/FP/NSC/KerPooling.h"

#include "DNN/Device/CPU/ARM/DnnKernelArmPads.h"
#include "DNN/KvDnnLayout.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace dnn {

namespace ArmNSC {

// Base::Compile is not called here; the activation is built directly from the operator's
// parameters.
bool KerGlobalPooling::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    const DnnOpGlobalPoolingParams& p = op.params.GlobalPoolingParams;
    if (!mActivation.Create(p.activation, operands, op.weights, 0)) return false;
    mInputLayout = DnnPhyscLayouts::LayoutAtIndex(0, op.inLayouts).layoutKind;
    mOutputLayout = DnnPhyscLayouts::LayoutAtIndex(0, op.outLayouts).layoutKind;
    if (!IsChannelLastLayoutKind(mInputLayout) || !IsChannelLastLayoutKind(mOutputLayout)) return false;
    // The logical shape is read as batch n, channels c and a spatial element count s.
    int n = 0, c = 0, s = 0, outN = 0, outC = 0, outS = 0;
    if (!ReadLogicalNCS(mInputLayout, operands.RWOperand(op.inputs[0]).tensorParams.logicShape, n, c, s) ||
        !ReadLogicalNCS(mOutputLayout, operands.RWOperand(op.outputs[0]).tensorParams.logicShape, outN, outC, outS)) {
        return false;
    }
    // Batch and channels must pass through unchanged, and no size may be zero or negative.
    if (n != outN || c != outC || n < 1 || c < 1 || s < 1) return false;
    ArmActivationArgs<float> a;
    if (!GetArmActivationArgs(mActivation, c, options, a)) return false;
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    if (!mPrimitive.Create(context, p.poolingKind, n, s, c, a.kind, a.alpha, a.beta, a.slopeCount, a.slopes, a.exact)) {
        return false;
    }
    // Kept so that Execute can refuse a run whose channel count differs from the one the primitive
    // was built for.
    mChannels = c;
    // Reached only after the primitive has been created; Execute never reads mActivation.
    mActivation.Destroy();
    return true;
}

bool KerGlobalPooling::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    int n = 0, c = 0, s = 0, outN = 0, outC = 0, outS = 0;
    // The run shapes are used, so the spatial count s may differ from its compile-time value.
    if (!ReadLogicalNCS(mInputLayout, RunShapeOf(workspace, op.inputs[0]), n, c, s) ||
        !ReadLogicalNCS(mOutputLayout, RunShapeOf(workspace, op.outputs[0]), outN, outC, outS)) {
        return false;
    }
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    // The primitive reads N·S·C values and writes N·C: the tensors must hold them.
    if (c != mChannels || outN != n || outC != c || outS != 1) return false;
    if (in.ElementCount() != int64_t(n) * s * c || out.ElementCount() != int64_t(n) * c) return false;
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    const bool ran = mPrimitive.Execute(context, n, s, c, in.DataAs<const float>(), out.DataAs<float>());
    return NotePrimitive(*this, ran);
}

bool KerPooling1D::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    if (!Base::Compile(operands, options)) return false;
    const DnnOperator& op = Operator();
    const DnnOpPooling1DParams& p = op.params.Pooling1DParams;
    const DnnOpFilter1DParams& f = p.filter1DParams;
    const int* in = ArmOperandDims(operands, op.inputs[0], 3);
    const int* out = ArmOperandDims(operands, op.outputs[0], 3);
    if (in == nullptr || out == nullptr || in[2] != out[2]) return false;
    ArmActivationArgs<float> a;
    if (!GetArmActivationArgs(mActivation, in[2], options, a)) return false;
    // The model's paddings: a SAME operator gets its own at every run.
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    // The row is mapped onto 2-D: height 1, kernel height 1, top and bottom pads 0, stride and
    // dilation 1 vertically. The width carries the 1-D size, kernel, stride, dilation and
    // paddings.
    if (!mPrimitive.Create(context, p.poolingKind, p.countIncludePad != 0, in[0], in[2], 1, in[1], 1, out[1], 1,
                           f.kernelSize, 0, 0, mPaddingBefore, mPaddingAfter, 1, f.stride, 1, f.dilation, a.kind,
                           a.alpha, a.beta, a.slopeCount, a.slopes, a.exact)) {
        return false;
    }
    // The channel count the primitive was created for, checked against every run.
    mChannels = in[2];
    mActivation.Destroy();
    return true;
}

bool KerPooling1D::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    if (!ArmChannelLastRunFits(in, out, 1, mChannels, mChannels)) return false;
    // These start from the compiled paddings; for SAME they are recomputed from the run's widths
    // into this local, so the members stay as compiled.
    ArmPads pads;
    pads.left = mPaddingBefore;
    pads.right = mPaddingAfter;
    if (!ResolveArmPads(op.params.Pooling1DParams.filter1DParams, mPaddingKind, ArmSameRuleConvPool, in.Shape()[1],
                        out.Shape()[1], pads)) {
        return false;
    }
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    // Batch and width come from the run tensor's shape, while the channel count is the compiled
    // one.
    const bool ran = mPrimitive.Execute(context, in.Shape()[0], mChannels, 1, in.Shape()[1], 1, out.Shape()[1], 0, 0,
                                        pads.left, pads.right, in.DataAs<const float>(), out.DataAs<float>());
    return NotePrimitive(*this, ran);
}

bool KerPooling2D::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    // Base::Compile runs first, since the padding members and padding kind read below come from
    // it.
    if (!Base::Compile(operands, options)) return false;
    const DnnOperator& op = Operator();
    const DnnOpPooling2DParams& p = op.params.Pooling2DParams;
    const DnnOpFilter2DParams& f = p.filter2DParams;
    // Built whatever the kind: the primitive is told None as well as the others.
    if (!mActivation.Create(p.activation, operands, op.weights, 0)) return false;
    const int* in = ArmOperandDims(operands, op.inputs[0], 4);
    const int* out = ArmOperandDims(operands, op.outputs[0], 4);
    if (in == nullptr || out == nullptr || in[3] != out[3]) return false;
    // For SAME, the paddings are recomputed from the compile-time sizes and written back to the
    // members. Execute starts from these and resolves them again for each run.
    ArmPads pads{mPaddingT, mPaddingB, mPaddingL, mPaddingR};
    if (!ResolveArmPads(f, mPaddingKind, ArmSameRuleConvPool, in[1], in[2], out[1], out[2], pads)) return false;
    mPaddingT = pads.top;
    mPaddingB = pads.bottom;
    mPaddingL = pads.left;
    mPaddingR = pads.right;
    ArmActivationArgs<float> a;
    if (!GetArmActivationArgs(mActivation, in[3], options, a)) return false;
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    // The primitive is created with the resolved paddings and the fused activation's arguments.
    if (!mPrimitive.Create(context, p.poolingKind, p.countIncludePad != 0, in[0], in[3], in[1], in[2], out[1], out[2],
                           f.height.kernelSize, f.width.kernelSize, pads.top, pads.bottom, pads.left, pads.right,
                           f.height.stride, f.width.stride, f.height.dilation, f.width.dilation, a.kind, a.alpha,
                           a.beta, a.slopeCount, a.slopes, a.exact)) {
        return false;
    }
    mChannels = in[3];
    mActivation.Destroy();
    return true;
}

bool KerPooling2D::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    KV_CHECK(in.Rank() == 4 && out.Rank() == 4);
    if (!ArmChannelLastRunFits(in, out, 2, mChannels, mChannels)) return false;
    const TensorShape& is = in.Shape();
    const TensorShape& os = out.Shape();
    // Resolved into a local so Execute stays const and a new spatial size gets its own SAME
    // paddings.
    ArmPads pads{mPaddingT, mPaddingB, mPaddingL, mPaddingR};
    if (!ResolveArmPads(op.params.Pooling2DParams.filter2DParams, mPaddingKind, ArmSameRuleConvPool, is[1], is[2],
                        os[1], os[2], pads)) {
        return false;
    }
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    const bool ran = mPrimitive.Execute(context, is[0], mChannels, is[1], is[2], os[1], os[2], pads.top, pads.bottom,
                                        pads.left, pads.right, in.DataAs<const float>(), out.DataAs<float>());
    return NotePrimitive(*this, ran);
}

} // namespace ArmNSC
} // namespace dnn
} // namespace kova
