#include "DNN/Device/CPU/ARM/Kernels/FP/NSC/KerConvolution.h"

#include "DNN/Device/CPU/ARM/DnnKernelArmPads.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace dnn {

namespace ArmNSC {

namespace {

// The run's tensors of an operator of spatial rank `spatial`: false unless
// both are created with rank spatial + 2 and the channel and batch extents
// the compiled primitive was made for.
bool ChannelLastRunFits(const CPUTensor& in, const CPUTensor& out, int spatial, int inputC, int outputC) {
    const int rank = spatial + 2;
    if (in.Rank() != rank || out.Rank() != rank) return false;
    return in.Shape()[rank - 1] == inputC && out.Shape()[rank - 1] == outputC && in.Shape()[0] == out.Shape()[0];
}

// The logical sizes of an operand the primitive is created for; null unless
// it has `rank` positive sizes. They come from the model (a stored shape
// that is unknown or wrong must fail the compilation, not the process).
const int* ConvOperandDims(const DnnOperandsRef& operands, int operand, int rank) {
    const auto& shape = operands.RWOperand(operand).tensorParams.logicShape;
    if (shape.Size() != rank) return nullptr;
    for (int i = 0; i < rank; ++i) {
        if (shape[i] < 1) return nullptr;
    }
    return shape.Data();
}

} // namespace

bool KerConv1D::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    if (!Base::Compile(operands, options)) return false;
    const DnnOperator& op = Operator();
    const DnnOpConv1DParams& p = op.params.Conv1DParams;
    const DnnOpFilter1DParams& f = p.filter1DParams;
    const int* in = ConvOperandDims(operands, op.inputs[0], 3);
    const int* out = ConvOperandDims(operands, op.outputs[0], 3);
    if (in == nullptr || out == nullptr) return false;
    ArmConvOperands<float> w;
    if (!GetArmConvOperands(mConv.GetWeight(), mConv.GetBias(), p.hasBias != 0, mActivation, f.kernelSize, p.inputC,
                            p.outputC, p.groups, options, w)) {
        return false;
    }
    // The model's paddings: a SAME operator gets its own at every run.
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    if (!mPrimitive.Create(context, ArmConvAlgoFlags(options), in[0], 1, in[1], p.inputC, 1, out[1], p.outputC, 1,
                           f.kernelSize, 0, 0, mPaddingBefore, mPaddingAfter, 1, f.stride, 1, f.dilation, p.groups,
                           w.weights, w.hasBias, w.bias, w.activationKind, w.alpha, w.beta, w.slopeCount, w.slopes,
                           w.exact)) {
        return false;
    }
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
    if (!ChannelLastRunFits(in, out, 1, p.inputC, p.outputC)) return false;
    ArmPads pads;
    pads.left = mPaddingBefore;
    pads.right = mPaddingAfter;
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
    const int* in = ConvOperandDims(operands, op.inputs[0], 3);
    const int* out = ConvOperandDims(operands, op.outputs[0], 3);
    if (in == nullptr || out == nullptr) return false;
    ArmPads pads;
    pads.left = mPaddingBefore;
    pads.right = mPaddingAfter;
    if (!ResolveArmPads(f, mPaddingKind, ArmSameRuleTranspose, in[1], out[1], pads)) return false;
    mPaddingBefore = pads.left;
    mPaddingAfter = pads.right;
    ArmConvOperands<float> w;
    if (!GetArmConvOperands(mConv.GetWeight(), mConv.GetBias(), p.hasBias != 0, mActivation, f.kernelSize, p.inputC,
                            p.outputC, p.groups, options, w)) {
        return false;
    }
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
    if (!in.IsCreated() || !out.IsCreated()) {
        KV_LOGE << "!!![NHWC KerConv1DTrans] Tensor is not created!\n";
        return false;
    }
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    KV_CHECK(in.Rank() == 3 && out.Rank() == 3);
    const DnnOpConv1DTransposeParams& p = op.params.Conv1DTransposeParams;
    const DnnOpFilter1DParams& f = p.filter1DParams;
    if (!ChannelLastRunFits(in, out, 1, p.inputC, p.outputC)) return false;
    ArmPads pads;
    pads.left = mPaddingBefore;
    pads.right = mPaddingAfter;
    if (!ResolveArmPads(f, mPaddingKind, ArmSameRuleTranspose, in.Shape()[1], out.Shape()[1], pads)) return false;
    if (!ArmTransposedReachFits(in.Shape()[1], out.Shape()[1], f.stride, f.kernelSize, f.dilation, pads.left)) {
        return false;
    }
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
    const int* in = ConvOperandDims(operands, op.inputs[0], 4);
    const int* out = ConvOperandDims(operands, op.outputs[0], 4);
    if (in == nullptr || out == nullptr) return false;
    ArmPads pads{mPaddingT, mPaddingB, mPaddingL, mPaddingR};
    if (!ResolveArmPads(f, mPaddingKind, ArmSameRuleConvPool, in[1], in[2], out[1], out[2], pads)) return false;
    mPaddingT = pads.top;
    mPaddingB = pads.bottom;
    mPaddingL = pads.left;
    mPaddingR = pads.right;
    ArmConvOperands<float> w;
    if (!GetArmConvOperands(mConv.GetWeight(), mConv.GetBias(), p.hasBias != 0, mActivation,
                            static_cast<int64_t>(f.height.kernelSize) * f.width.kernelSize, p.inputC, p.outputC,
                            p.groups, options, w)) {
        return false;
    }
    uarm::CreationContext context = uarm::GetCreationContext(*this);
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
    if (!ChannelLastRunFits(in, out, 2, p.inputC, p.outputC)) return false;
    const TensorShape& is = in.Shape();
    const TensorShape& os = out.Shape();
    ArmPads pads{mPaddingT, mPaddingB, mPaddingL, mPaddingR};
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
    const int* in = ConvOperandDims(operands, op.inputs[0], 4);
    const int* out = ConvOperandDims(operands, op.outputs[0], 4);
    if (in == nullptr || out == nullptr) return false;
    ArmPads pads{mPaddingT, mPaddingB, mPaddingL, mPaddingR};
    if (!ResolveArmPads(f, mPaddingKind, ArmSameRuleTranspose, in[1], in[2], out[1], out[2], pads)) return false;
    mPaddingT = pads.top;
    mPaddingB = pads.bottom;
    mPaddingL = pads.left;
    mPaddingR = pads.right;
    ArmConvOperands<float> w;
    if (!GetArmConvOperands(mConv.GetWeight(), mConv.GetBias(), p.hasBias != 0, mActivation,
                            static_cast<int64_t>(f.height.kernelSize) * f.width.kernelSize, p.inputC, p.outputC,
                            p.groups, options, w)) {
        return false;
    }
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
    KV_CHECK(in.Rank() == 4 && out.Rank() == 4);
    const DnnOpConv2DTransposeParams& p = op.params.Conv2DTransposeParams;
    const DnnOpFilter2DParams& f = p.filter2DParams;
    if (!ChannelLastRunFits(in, out, 2, p.inputC, p.outputC)) return false;
    const TensorShape& is = in.Shape();
    const TensorShape& os = out.Shape();
    ArmPads pads{mPaddingT, mPaddingB, mPaddingL, mPaddingR};
    if (!ResolveArmPads(f, mPaddingKind, ArmSameRuleTranspose, is[1], is[2], os[1], os[2], pads)) return false;
    if (!ArmTransposedReachFits(is[1], os[1], f.height.stride, f.height.kernelSize, f.height.dilation, pads.top) ||
        !ArmTransposedReachFits(is[2], os[2], f.width.stride, f.width.kernelSize, f.width.dilation, pads.left)) {
        return false;
    }
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    const bool ran = mPrimitive.Execute(context, is[0], is[1], is[2], os[1], os[2], pads.top, pads.bottom, pads.left,
                                        pads.right, in.DataAs<const float>(), out.DataAs<float>());
    return NotePrimitive(*this, ran);
}

} // namespace ArmNSC
} // namespace dnn
} // namespace kova
