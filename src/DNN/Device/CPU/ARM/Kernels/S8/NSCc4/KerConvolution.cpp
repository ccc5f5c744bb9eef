/*
 * Compiles and runs the int8 Conv1D on NWCc4 and Conv2D on NHWCc4 tensors. Each Compile reads the
 * quantised operands with ReadS8ConvSetup, resolves and stores the paddings, estimates the thread
 * count from the multiply work and creates the 2-D primitive. It then lets FinishS8ConvCompile
 * build the optional activation pass. Conv1D drives that primitive as one row, with height 1, no
 * vertical paddings and unit vertical stride and dilation, and checks its run tensors itself.
 * Conv2D hands its run to RunS8Conv2D with a forward padding resolver.
 */
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/KerConvolution.h"

#include <algorithm>

#include "DNN/Device/CPU/ARM/DnnKernelArmPads.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/ArmConvOperands.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/NSCc4Tensors.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/S8Quantization.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace dnn {
namespace ArmNSCc4s8 {

void KerConv1D::LoadParams(const DnnOpConv1DParams& params) {
    const DnnOpFilter1DParams& f = params.filter1DParams;
    mPaddingKind = f.paddingKind;
    mPaddingL = f.paddingBefore;
    mPaddingR = f.paddingAfter;
}

bool KerConv1D::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    KV_CHECK(op.weights.size() >= 1);
    const DnnOpConv1DParams& p = op.params.Conv1DParams;
    const DnnOpFilter1DParams& f = p.filter1DParams;
    LoadParams(p);
    const bool hasBias = p.hasBias != 0;
    S8ConvSetup setup;
    const S8ConvSizes sizes{p.inputC, p.outputC, p.groups, {f.kernelSize}, hasBias, p.activation};
    if (!ReadS8ConvSetup(*this, operands, sizes, false, "Conv1D", mQuant, setup)) return false;
    const int* in = setup.in;
    const int* out = setup.out;
    // Only left and right are used; top and bottom keep the ArmPads defaults and Create gets
    // literal zeros instead.
    ArmPads pads;
    pads.left = mPaddingL;
    pads.right = mPaddingR;
    // in[1] and out[1] are the widths; the resolved paddings are written back so Execute starts
    // from them.
    if (!ResolveArmPads(f, mPaddingKind, ArmSameRuleConvPool, in[1], out[1], pads)) return false;
    mPaddingL = pads.left;
    mPaddingR = pads.right;

    // Work is counted over output pixels: N x W, times outputC, times (inputC / groups) x
    // kernelSize; e.g. N 1, W 100, outputC 32, inputC 16, groups 1 and kernel 3 give
    // ConvolutionOperations(100, 32, 48).
    this->mThreadCount =
        ThreadsForOperatorWork(*this, operands,
                               ConvolutionOperations(double(out[0]) * out[1], p.outputC,
                                                     double(p.inputC / std::max(p.groups, 1)) * f.kernelSize));
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    context.mWsAllocator = context.mWsAllocator.GrownTo(std::max(1, ThreadCount()));
    // The 1-D case as a one-row 2-D convolution: input and output height 1, kernel height 1, top
    // and bottom paddings 0, vertical stride and dilation 1.
    if (!mPrimitive.Create(context, ArmConvAlgoFlags(options), in[0], 1, in[1], p.inputC, 1, out[1], p.outputC, 1,
                           f.kernelSize, 0, 0, pads.left, pads.right, 1, f.stride, 1, f.dilation, p.groups,
                           setup.filter.DataAs<const int8_t>(), hasBias,
                           hasBias ? setup.bias.DataAs<const float>() : nullptr,
                           mQuant.inRange, mQuant.inParam, mQuant.outRange, mQuant.outParam, mQuant.weightRange,
                           mQuant.weightScales.data())) {
        return false;
    }
    return FinishS8ConvCompile(context, operands, op, p.activation, mChannelAxis, mQuant, mActivation);
}

bool KerConv1D::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    // Channels come in groups of four; the layout is checked before the shapes are indexed.
    if (!IsGroupedForm(in, 4) || !IsGroupedForm(out, 4)) return NotePrimitive(*this, false);
    const DnnOpConv1DParams& p = op.params.Conv1DParams;
    const TensorShape& is = in.Shape();
    const TensorShape& os = out.Shape();
    // Both tensors are checked with the input's batch is[0], so an output of another batch fails
    // here.
    if (!HoldsGroupedPixels(in, {is[0], is[1]}, p.inputC) || !HoldsGroupedPixels(out, {is[0], os[1]}, p.outputC)) {
        return NotePrimitive(*this, false);
    }
    ArmPads pads;
    pads.left = mPaddingL;
    pads.right = mPaddingR;
    // The run's widths may differ from the compiled ones, so paddings are resolved again into
    // locals; the members stay as Compile left them, since Execute is const.
    if (!ResolveArmPads(p.filter1DParams, mPaddingKind, ArmSameRuleConvPool, is[1], os[1], pads)) {
        return NotePrimitive(*this, false);
    }
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    context.mWsAllocator = context.mWsAllocator.GrownTo(std::max(1, ThreadCount()));
    // The run sizes mirror Create's one-row form: heights 1 and vertical paddings 0.
    if (!mPrimitive.Execute(context, is[0], 1, is[1], 1, os[1], 0, 0, pads.left, pads.right, in.DataAs<const int8_t>(),
                            out.DataAs<int8_t>())) {
        return NotePrimitive(*this, false);
    }
    // The int8 activation pass works in place on the output along channel axis 2 of the NWCc4
    // tensor, and its result is the run's.
    return NotePrimitive(*this, ArmBs8::RunActivationPass(context, mActivation, out, mChannelAxis));
}

void KerConv2D::LoadParams(const DnnOpConv2DParams& params) {
    LoadPads(params.filter2DParams);
}

bool KerConv2D::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    KV_CHECK(op.weights.size() >= 1);
    const DnnOpConv2DParams& p = op.params.Conv2DParams;
    const DnnOpFilter2DParams& f = p.filter2DParams;
    LoadParams(p);
    const bool hasBias = p.hasBias != 0;
    S8ConvSetup setup;
    const S8ConvSizes sizes{p.inputC, p.outputC, p.groups, {f.height.kernelSize, f.width.kernelSize}, hasBias,
                            p.activation};
    if (!ReadS8ConvSetup(*this, operands, sizes, true, "Conv2D", mQuant, setup)) return false;
    const int* in = setup.in;
    const int* out = setup.out;
    // Starts from the paddings LoadParams stored; the resolved set is kept as the base for every
    // run.
    ArmPads pads = Pads();
    if (!ResolveArmPads(f, mPaddingKind, ArmSameRuleConvPool, in[1], in[2], out[1], out[2], pads)) return false;
    KeepPads(pads);

    // Unlike the transposed kernel, work is counted over output pixels, with the input channels
    // per group as the inner size.
    this->mThreadCount = ThreadsForOperatorWork(
        *this, operands,
        ConvolutionOperations(double(out[0]) * out[1] * out[2], p.outputC,
                              double(p.inputC / std::max(p.groups, 1)) * f.height.kernelSize * f.width.kernelSize));
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    context.mWsAllocator = context.mWsAllocator.GrownTo(std::max(1, ThreadCount()));
    // Algorithm flags from the compilation options go to Create; the float bias pointer is passed
    // only when hasBias is set.
    if (!mPrimitive.Create(context, ArmConvAlgoFlags(options), in[0], in[1], in[2], p.inputC, out[1], out[2], p.outputC,
                           f.height.kernelSize, f.width.kernelSize, pads.top, pads.bottom, pads.left, pads.right,
                           f.height.stride, f.width.stride, f.height.dilation, f.width.dilation, p.groups,
                           setup.filter.DataAs<const int8_t>(), hasBias,
                           hasBias ? setup.bias.DataAs<const float>() : nullptr,
                           mQuant.inRange, mQuant.inParam, mQuant.outRange, mQuant.outParam, mQuant.weightRange,
                           mQuant.weightScales.data())) {
        return false;
    }
    return FinishS8ConvCompile(context, operands, op, p.activation, mChannelAxis, mQuant, mActivation);
}

bool KerConv2D::Execute(DnnWorkspace& workspace) const {
    const DnnOpConv2DParams& p = Operator().params.Conv2DParams;
    const auto resolve = [&](int inH, int inW, int outH, int outW, ArmPads& pads) {
        return ResolveArmPads(p.filter2DParams, mPaddingKind, ArmSameRuleConvPool, inH, inW, outH, outW, pads);
    };
    // RunS8Conv2D gets the kept paddings as its base and the lambda to resolve forward SAME
    // paddings for the run's sizes.
    return RunS8Conv2D(*this, workspace, p.inputC, p.outputC, Pads(), resolve, mPrimitive, mActivation, mChannelAxis);
}

} // namespace ArmNSCc4s8
} // namespace dnn
} // namespace kova
