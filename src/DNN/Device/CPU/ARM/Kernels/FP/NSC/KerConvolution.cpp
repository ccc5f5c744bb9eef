/*
 * Channel-last fp32 convolution kernels: 1-D, 2-D and their transposes. Each Compile runs the base
 * compile, reads the operand dims, resolves paddings (the 1-D forward kernel keeps the model's),
 * and gathers weights, bias and activation arguments. It then sets the thread count from an
 * operation estimate, creates the primitive and frees the kernel's own weight and activation
 * copies. Each Execute checks that the run's tensors are channel-last with the operator's
 * channels, recomputes SAME paddings for the run's sizes into locals and runs the primitive. The
 * 1-D kernels use the 2-D primitives with a height of 1.
 */
#include "DNN/Device/CPU/ARM/Kernels/FP/NSC/KerConvolution.h"

#include <algorithm>

#include "DNN/Device/CPU/ARM/DnnKernelArmPads.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace dnn {

namespace ArmNSC {

bool KerConv1D::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    if (!Base::Compile(operands, options)) return false;
    const DnnOperator& op = Operator();
    const DnnOpConv1DParams& p = op.params.Conv1DParams;
    const DnnOpFilter1DParams& f = p.filter1DParams;
    // Logical [N, W, C]. A null from either call fails compilation.
    const int* in = ArmOperandDims(operands, op.inputs[0], 3);
    const int* out = ArmOperandDims(operands, op.outputs[0], 3);
    if (in == nullptr || out == nullptr) return false;
    ArmConvOperands<float> w;
    if (!GetArmConvOperands(mConv.GetWeight(), mConv.GetBias(), p, mActivation, options, w)) return false;
    // The model's paddings: a SAME operator gets its own at every run.
    this->mThreadCount =
        ThreadsForOperatorWork(*this, operands,
                               ConvolutionOperations(double(out[0]) * out[1], p.outputC,
                                                     double(p.inputC / std::max(p.groups, 1)) * f.kernelSize));
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    // Height 1 everywhere, with no top or bottom pad.
    if (!mPrimitive.Create(context, ArmConvAlgoFlags(options), in[0], 1, in[1], p.inputC, 1, out[1], p.outputC, 1,
                           f.kernelSize, 0, 0, mPaddingBefore, mPaddingAfter, 1, f.stride, 1, f.dilation, p.groups,
                           w.weights, w.hasBias, w.bias, w.activationKind, w.alpha, w.beta, w.slopeCount, w.slopes,
                           w.exact)) {
        return false;
    }
    // The primitive now holds the weights, so the kernel drops its copy.
    mConv.Destroy();
    mActivation.Destroy();
    return true;
}

bool KerConv1D::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    const DnnOpConv1DParams& p = op.params.Conv1DParams;
    // The tensors must be [N, W, C] with the operator's input and output channels.
    if (!ArmChannelLastRunFits(in, out, 1, p.inputC, p.outputC)) return false;
    ArmPads pads;
    pads.left = mPaddingBefore;
    pads.right = mPaddingAfter;
    // Recomputed into locals for this run's widths, so the compiled paddings are kept.
    if (!ResolveArmPads(p.filter1DParams, mPaddingKind, ArmSameRuleConvPool, in.Shape()[1], out.Shape()[1], pads)) {
        return false;
    }
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    const bool ran = mPrimitive.Execute(context, in.Shape()[0], 1, in.Shape()[1], 1, out.Shape()[1], 0, 0, pads.left,
                                        pads.right, in.DataAs<const float>(), out.DataAs<float>());
    return NotePrimitive(*this, ran);
}

bool KerConv1DTrans::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    if (!Base::Compile(operands, options)) return false;
    const DnnOperator& op = Operator();
    const DnnOpConv1DTransposeParams& p = op.params.Conv1DTransposeParams;
    const DnnOpFilter1DParams& f = p.filter1DParams;
    const int* in = ArmOperandDims(operands, op.inputs[0], 3);
    const int* out = ArmOperandDims(operands, op.outputs[0], 3);
    if (in == nullptr || out == nullptr) return false;
    ArmPads pads;
    pads.left = mPaddingBefore;
    pads.right = mPaddingAfter;
    // Transposed convolution uses its own SAME rule, relating input to output the other way round.
    if (!ResolveArmPads(f, mPaddingKind, ArmSameRuleTranspose, in[1], out[1], pads)) return false;
    mPaddingBefore = pads.left;
    mPaddingAfter = pads.right;
    ArmConvOperands<float> w;
    if (!GetArmConvOperands(mConv.GetWeight(), mConv.GetBias(), p, mActivation, options, w)) return false;
    this->mThreadCount =
        ThreadsForOperatorWork(*this, operands,
                               ConvolutionOperations(double(in[0]) * in[1], p.inputC,
                                                     double(p.outputC / std::max(p.groups, 1)) * f.kernelSize));
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    if (!mPrimitive.Create(context, in[0], 1, in[1], p.inputC, 1, out[1], p.outputC, 1, f.kernelSize, 0, 0, pads.left,
                           pads.right, 1, f.stride, 1, f.dilation, p.groups, w.weights, w.hasBias, w.bias,
                           w.activationKind, w.alpha, w.beta, w.slopeCount, w.slopes, w.exact)) {
        return false;
    }
    mConv.Destroy();
    mActivation.Destroy();
    return true;
}

bool KerConv1DTrans::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    // An uncreated tensor is logged and fails the run.
    if (!in.IsCreated() || !out.IsCreated()) {
        KV_LOGE << "!!![NHWC KerConv1DTrans] Tensor is not created!\n";
        return false;
    }
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    KV_CHECK(in.Rank() == 3 && out.Rank() == 3);
    const DnnOpConv1DTransposeParams& p = op.params.Conv1DTransposeParams;
    const DnnOpFilter1DParams& f = p.filter1DParams;
    if (!ArmChannelLastRunFits(in, out, 1, p.inputC, p.outputC)) return false;
    ArmPads pads;
    pads.left = mPaddingBefore;
    pads.right = mPaddingAfter;
    // SAME paddings are recomputed for this run with the transposed rule.
    if (!ResolveArmTransposedPads(f, mPaddingKind, in.Shape()[1], out.Shape()[1], pads)) return false;
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    const bool ran = mPrimitive.Execute(context, in.Shape()[0], 1, in.Shape()[1], 1, out.Shape()[1], 0, 0, pads.left,
                                        pads.right, in.DataAs<const float>(), out.DataAs<float>());
    return NotePrimitive(*this, ran);
}

bool KerConv2D::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    if (!Base::Compile(operands, options)) return false;
    const DnnOperator& op = Operator();
    const DnnOpConv2DParams& p = op.params.Conv2DParams;
    const DnnOpFilter2DParams& f = p.filter2DParams;
    const int* in = ArmOperandDims(operands, op.inputs[0], 4);
    const int* out = ArmOperandDims(operands, op.outputs[0], 4);
    if (in == nullptr || out == nullptr) return false;
    ArmPads pads{mPaddingT, mPaddingB, mPaddingL, mPaddingR};
    // Dims are [N, H, W, C]: H and W are indices 1 and 2.
    if (!ResolveArmPads(f, mPaddingKind, ArmSameRuleConvPool, in[1], in[2], out[1], out[2], pads)) return false;
    mPaddingT = pads.top;
    mPaddingB = pads.bottom;
    mPaddingL = pads.left;
    mPaddingR = pads.right;
    ArmConvOperands<float> w;
    if (!GetArmConvOperands(mConv.GetWeight(), mConv.GetBias(), p, mActivation, options, w)) return false;
    this->mThreadCount = ThreadsForOperatorWork(
        *this, operands,
        ConvolutionOperations(double(out[0]) * out[1] * out[2], p.outputC,
                              double(p.inputC / std::max(p.groups, 1)) * f.height.kernelSize * f.width.kernelSize));
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    // Unlike the transposed primitive, this one also takes the algorithm flags from the options.
    if (!mPrimitive.Create(context, ArmConvAlgoFlags(options), in[0], in[1], in[2], p.inputC, out[1], out[2], p.outputC,
                           f.height.kernelSize, f.width.kernelSize, pads.top, pads.bottom, pads.left, pads.right,
                           f.height.stride, f.width.stride, f.height.dilation, f.width.dilation, p.groups, w.weights,
                           w.hasBias, w.bias, w.activationKind, w.alpha, w.beta, w.slopeCount, w.slopes, w.exact)) {
        return false;
    }
    mConv.Destroy();
    mActivation.Destroy();
    return true;
}

bool KerConv2D::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    if (!in.IsCreated() || !out.IsCreated()) {
        KV_LOGE << "!!![NHWC KerConv2D] Tensor is not created!\n";
        return false;
    }
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    const DnnOpConv2DParams& p = op.params.Conv2DParams;
    // The tensors must be [N, H, W, C] with the operator's channels.
    if (!ArmChannelLastRunFits(in, out, 2, p.inputC, p.outputC)) return false;
    const TensorShape& is = in.Shape();
    const TensorShape& os = out.Shape();
    ArmPads pads{mPaddingT, mPaddingB, mPaddingL, mPaddingR};
    // H and W come from this run, and the paddings go into locals.
    if (!ResolveArmPads(p.filter2DParams, mPaddingKind, ArmSameRuleConvPool, is[1], is[2], os[1], os[2], pads)) {
        return false;
    }
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    const bool ran = mPrimitive.Execute(context, is[0], is[1], is[2], os[1], os[2], pads.top, pads.bottom, pads.left,
                                        pads.right, in.DataAs<const float>(), out.DataAs<float>());
    return NotePrimitive(*this, ran);
}

bool KerConv2DTrans::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    if (!Base::Compile(operands, options)) return false;
    const DnnOperator& op = Operator();
    const DnnOpConv2DTransposeParams& p = op.params.Conv2DTransposeParams;
    const DnnOpFilter2DParams& f = p.filter2DParams;
    const int* in = ArmOperandDims(operands, op.inputs[0], 4);
    const int* out = ArmOperandDims(operands, op.outputs[0], 4);
    if (in == nullptr || out == nullptr) return false;
    ArmPads pads{mPaddingT, mPaddingB, mPaddingL, mPaddingR};
    // The transposed SAME rule resolves paddings from the compiled input and output H and W.
    if (!ResolveArmPads(f, mPaddingKind, ArmSameRuleTranspose, in[1], in[2], out[1], out[2], pads)) return false;
    mPaddingT = pads.top;
    mPaddingB = pads.bottom;
    mPaddingL = pads.left;
    mPaddingR = pads.right;
    ArmConvOperands<float> w;
    if (!GetArmConvOperands(mConv.GetWeight(), mConv.GetBias(), p, mActivation, options, w)) return false;
    this->mThreadCount = ThreadsForOperatorWork(
        *this, operands,
        ConvolutionOperations(double(in[0]) * in[1] * in[2], p.inputC,
                              double(p.outputC / std::max(p.groups, 1)) * f.height.kernelSize * f.width.kernelSize));
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    if (!mPrimitive.Create(context, in[0], in[1], in[2], p.inputC, out[1], out[2], p.outputC, f.height.kernelSize,
                           f.width.kernelSize, pads.top, pads.bottom, pads.left, pads.right, f.height.stride,
                           f.width.stride, f.height.dilation, f.width.dilation, p.groups, w.weights, w.hasBias, w.bias,
                           w.activationKind, w.alpha, w.beta, w.slopeCount, w.slopes, w.exact)) {
        return false;
    }
    mConv.Destroy();
    mActivation.Destroy();
    return true;
}

bool KerConv2DTrans::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    if (!in.IsCreated() || !out.IsCreated()) {
        KV_LOGE << "!!![NHWC KerConv2DTrans] Tensor is not created!\n";
        return false;
    }
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    // Rank 4 is required by the checks below, which index H and W.
    KV_CHECK(in.Rank() == 4 && out.Rank() == 4);
    const DnnOpConv2DTransposeParams& p = op.params.Conv2DTransposeParams;
    const DnnOpFilter2DParams& f = p.filter2DParams;
    if (!ArmChannelLastRunFits(in, out, 2, p.inputC, p.outputC)) return false;
    const TensorShape& is = in.Shape();
    const TensorShape& os = out.Shape();
    ArmPads pads{mPaddingT, mPaddingB, mPaddingL, mPaddingR};
    // Recomputed with the transposed rule for this run's H and W.
    if (!ResolveArmTransposedPads(f, mPaddingKind, is[1], is[2], os[1], os[2], pads)) return false;
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    const bool ran = mPrimitive.Execute(context, is[0], is[1], is[2], os[1], os[2], pads.top, pads.bottom, pads.left,
                                        pads.right, in.DataAs<const float>(), out.DataAs<float>());
    return NotePrimitive(*this, ran);
}

} // namespace ArmNSC
} // namespace dnn
} // namespace kova
