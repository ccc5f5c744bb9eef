/*
 * Compiles and runs the int8 2-D transposed convolution on NHWCc4 tensors. Compile reads the
 * quantised operands through ReadS8ConvSetup and resolves SAME paddings with the transposed rule.
 * It then checks the taps' reach on height and width and sizes the thread count from the work.
 * Last, it creates the primitive and leaves the optional activation pass to FinishS8ConvCompile.
 * Execute hands the run to RunS8Conv2D with the kept paddings and a resolver that applies the
 * transposed rule to the run's sizes.
 */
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
    LoadPads(params.filter2DParams);
}

bool KerConv2DTrans::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& /*options*/) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    KV_CHECK(op.weights.size() >= 1);
    const DnnOpConv2DTransposeParams& p = op.params.Conv2DTransposeParams;
    const DnnOpFilter2DParams& f = p.filter2DParams;
    LoadParams(p);
    const bool hasBias = p.hasBias != 0;
    S8ConvSetup setup;
    const S8ConvSizes sizes{p.inputC, p.outputC, p.groups, {f.height.kernelSize, f.width.kernelSize}, hasBias,
                            p.activation};
    if (!ReadS8ConvSetup(*this, operands, sizes, false, "Conv2DTrans", mQuant, setup)) return false;
    const int* in = setup.in;
    const int* out = setup.out;
    ArmPads pads = Pads();
    // in and out hold [N, H, W, ...], so indices 1 and 2 are height and width; the resolved
    // paddings replace the loaded ones and KeepPads stores them as the base every run starts from.
    if (!ResolveArmPads(f, mPaddingKind, ArmSameRuleTranspose, in[1], in[2], out[1], out[2], pads)) return false;
    KeepPads(pads);
    // The primitive writes only what the input's taps reach.
    if (!ArmTransposedReachFits(in[1], out[1], f.height.stride, f.height.kernelSize, f.height.dilation, pads.top) ||
        !ArmTransposedReachFits(in[2], out[2], f.width.stride, f.width.kernelSize, f.width.dilation, pads.left)) {
        return false;
    }

    // Work is counted over input pixels (the input's N x H x W), unlike the forward convolutions;
    // std::max keeps a groups of 0 from dividing by zero, and outputC / groups is an integer
    // division.
    this->mThreadCount = ThreadsForOperatorWork(
        *this, operands,
        ConvolutionOperations(double(in[0]) * in[1] * in[2], p.inputC,
                              double(p.outputC / std::max(p.groups, 1)) * f.height.kernelSize * f.width.kernelSize));
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    // One workspace share per thread, and still one when the thread count is 0.
    context.mWsAllocator = context.mWsAllocator.GrownTo(std::max(1, ThreadCount()));
    if (!mPrimitive.Create(context, in[0], in[1], in[2], p.inputC, out[1], out[2], p.outputC, f.height.kernelSize,
                           f.width.kernelSize, pads.top, pads.bottom, pads.left, pads.right, f.height.stride,
                           f.width.stride, f.height.dilation, f.width.dilation, p.groups,
                           setup.filter.DataAs<const int8_t>(), hasBias,
                           hasBias ? setup.bias.DataAs<const float>() : nullptr, mQuant.inRange, mQuant.inParam,
                           mQuant.outRange, mQuant.outParam, mQuant.weightRange, mQuant.weightScales.data())) {
        return false;
    }
    return FinishS8ConvCompile(context, operands, op, p.activation, mChannelAxis, mQuant, mActivation);
}

bool KerConv2DTrans::Execute(DnnWorkspace& workspace) const {
    const DnnOpConv2DTransposeParams& p = Operator().params.Conv2DTransposeParams;
    // RunS8Conv2D calls this with the run's sizes, so SAME paddings follow the transposed rule at
    // run time as well.
    const auto resolve = [&](int inH, int inW, int outH, int outW, ArmPads& pads) {
        return ResolveArmTransposedPads(p.filter2DParams, mPaddingKind, inH, inW, outH, outW, pads);
    };
    return RunS8Conv2D(*this, workspace, p.inputC, p.outputC, Pads(), resolve, mPrimitive, mActivation, mChannelAxis);
}

} // namespace ArmNSCc4s8
} // namespace dnn
} // namespace kova
