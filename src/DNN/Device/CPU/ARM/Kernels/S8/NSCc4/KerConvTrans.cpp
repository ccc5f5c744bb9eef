#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/KerConvTrans.h"

#include <algorithm>

#include "DNN/Device/CPU/ARM/DnnKernelArmPads.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/NSCc4Tensors.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/S8Quantization.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace dnn {
namespace ArmNSCc4s8 {

void KerConv2DTrans::LoadParams(const DnnOpConv2DTransposeParams& params) {
    const DnnOpFilter2DParams& f = params.filter2DParams;
    mPaddingKind = f.height.paddingKind;
    mPaddingT = f.height.paddingBefore;
    mPaddingB = f.height.paddingAfter;
    mPaddingL = f.width.paddingBefore;
    mPaddingR = f.width.paddingAfter;
}

bool KerConv2DTrans::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& /*options*/) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    KV_CHECK(op.weights.size() >= 1);
    const DnnOpConv2DTransposeParams& p = op.params.Conv2DTransposeParams;
    const DnnOpFilter2DParams& f = p.filter2DParams;
    LoadParams(p);
    if (!S8ConvGroupsFit(p.inputC, p.outputC, p.groups)) return false;
    CPUTensor filter;
    if (!TransposeS8Filter(*this, {p.outputC, p.inputC / p.groups, f.height.kernelSize, f.width.kernelSize},
                           {2, 3, 1, 0}, filter)) {
        return false;
    }
    CPUTensor bias;
    const bool hasBias = p.hasBias != 0;
    if (hasBias && !ReadS8ConvBias(*this, p.outputC, false, bias)) return false;
    if (!ArmBs8::AcceptsFusedActivation(p.activation, "Conv2DTrans")) return false;
    if (!ReadS8ConvQuant(operands, op, p.outputC, 4, mQuant)) return false;

    const int* in = S8ConvOperandDims(operands, op.inputs[0], 4, p.inputC);
    const int* out = S8ConvOperandDims(operands, op.outputs[0], 4, p.outputC);
    if (in == nullptr || out == nullptr || in[0] != out[0]) return false;
    ArmPads pads{mPaddingT, mPaddingB, mPaddingL, mPaddingR};
    if (!ResolveArmPads(f, mPaddingKind, ArmSameRuleTranspose, in[1], in[2], out[1], out[2], pads)) return false;
    mPaddingT = pads.top;
    mPaddingB = pads.bottom;
    mPaddingL = pads.left;
    mPaddingR = pads.right;
    // The primitive writes only what the input's taps reach.
    if (!ArmTransposedReachFits(in[1], out[1], f.height.stride, f.height.kernelSize, f.height.dilation, pads.top) ||
        !ArmTransposedReachFits(in[2], out[2], f.width.stride, f.width.kernelSize, f.width.dilation, pads.left)) {
        return false;
    }

    uarm::CreationContext context = uarm::GetCreationContext(*this);
    context.mWsAllocator = context.mWsAllocator.GrownTo(std::max(1, ThreadCount()));
    if (!mPrimitive.Create(context, in[0], in[1], in[2], p.inputC, out[1], out[2], p.outputC, f.height.kernelSize,
                           f.width.kernelSize, pads.top, pads.bottom, pads.left, pads.right, f.height.stride,
                           f.width.stride, f.height.dilation, f.width.dilation, p.groups, filter.DataAs<const int8_t>(),
                           hasBias, hasBias ? bias.DataAs<const float>() : nullptr, mQuant.inRange, mQuant.inParam,
                           mQuant.outRange, mQuant.outParam, mQuant.weightRange, mQuant.weightScales.data())) {
        return false;
    }
    MarkWeightsReleasable(op);
    return ArmBs8::CreateActivationPass(context, p.activation,
                                        operands.RWOperand(op.outputs[0]).tensorParams.logicShape, mChannelAxis,
                                        mQuant.outRange, mQuant.outParam, mActivation);
}

bool KerConv2DTrans::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(in.IsCreated() && out.IsCreated());
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    if (!IsGroupedForm(in, 5) || !IsGroupedForm(out, 5)) return NotePrimitive(*this, false);
    const DnnOpConv2DTransposeParams& p = op.params.Conv2DTransposeParams;
    const DnnOpFilter2DParams& f = p.filter2DParams;
    const TensorShape& is = in.Shape();
    const TensorShape& os = out.Shape();
    if (!HoldsGroupedPixels(in, {is[0], is[1], is[2]}, p.inputC) ||
        !HoldsGroupedPixels(out, {is[0], os[1], os[2]}, p.outputC)) {
        return NotePrimitive(*this, false);
    }
    ArmPads pads{mPaddingT, mPaddingB, mPaddingL, mPaddingR};
    if (!ResolveArmPads(f, mPaddingKind, ArmSameRuleTranspose, is[1], is[2], os[1], os[2], pads) ||
        !ArmTransposedReachFits(is[1], os[1], f.height.stride, f.height.kernelSize, f.height.dilation, pads.top) ||
        !ArmTransposedReachFits(is[2], os[2], f.width.stride, f.width.kernelSize, f.width.dilation, pads.left)) {
        return NotePrimitive(*this, false);
    }
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    context.mWsAllocator = context.mWsAllocator.GrownTo(std::max(1, ThreadCount()));
    if (!mPrimitive.Execute(context, is[0], is[1], is[2], os[1], os[2], pads.top, pads.bottom, pads.left, pads.right,
                            in.DataAs<const int8_t>(), out.DataAs<int8_t>())) {
        return NotePrimitive(*this, false);
    }
    return NotePrimitive(*this, ArmBs8::RunActivationPass(context, mActivation, out, mChannelAxis));
}

} // namespace ArmNSCc4s8
} // namespace dnn
} // namespace kova
