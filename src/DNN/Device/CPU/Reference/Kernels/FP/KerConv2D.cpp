/*
 * Implements ConvFusedActivation and the Conv2D kernel for channel-first and channel-last layouts.
 * Compile stores the paddings, turns the filter description into the algorithm's parameters and
 * leaves weight sharing, algorithm creation and activation setup to CompileConvolution.
 * ExecuteImpl recomputes SAME paddings from the run shapes, runs the convolution and then the
 * fused activation in place.
 */
#include "DNN/Device/CPU/Reference/Kernels/FP/KerConv2D.h"

namespace kova {
namespace dnn {

DnnOpActivationParams ConvFusedActivation(const DnnOpActivationParams& params) {
    DnnOpActivationParams fused = params;
    // For example, a Clip with constA 0.0f or -0.0f (equal under ==) becomes ReLUN, while a Clip
    // with constA -1 stays a Clip.
    if (fused.activationKind == ActivationKindClip && fused.constA == 0.0f) fused.activationKind = ActivationKindReLUN;
    return fused;
}

template<int Family, typename T>
bool KerConv2DOf<Family, T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOpConv2DParams& p = Operator().params.Conv2DParams;
    const DnnOpFilter2DParams& f = p.filter2DParams;
    // Set before anything can fail: the derived kernels read them even then.
    mPaddingKind = f.height.paddingKind;
    mPaddingT = f.height.paddingBefore;
    // Bottom and right paddings are stored for derived kernels; ExecuteImpl passes only top and
    // left to the algorithm.
    mPaddingB = f.height.paddingAfter;
    mPaddingL = f.width.paddingBefore;
    mPaddingR = f.width.paddingAfter;

    uref::RefCnnConv2DParams params;
    params.kernelH = f.height.kernelSize;
    params.kernelW = f.width.kernelSize;
    params.strideH = f.height.stride;
    params.strideW = f.width.stride;
    params.dilationH = f.height.dilation;
    params.dilationW = f.width.dilation;
    params.inChannels = p.inputC;
    params.outChannels = p.outputC;
    params.groups = p.groups;
    params.hasBias = p.hasBias != 0;
    // The lambda captures params by reference and runs inside CompileConvolution, after weight and
    // bias are shared and before the activation is built.
    return CompileConvolution(*this, operands, p.hasBias != 0, ConvFusedActivation(p.activation), mActivation,
                              mHasActivation, [&](const CPUTensor& weight, const CPUTensor& bias) {
                                  return mConv.Create(params, weight, bias, ThreadCount(), false);
                              });
}

template<int Family, typename T>
bool KerConv2DOf<Family, T>::ExecuteImpl(DnnWorkspace& workspace, bool skipActivation, bool allowPointwise) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    int top = mPaddingT;
    int left = mPaddingL;
    // The height's padding kind decides SAME handling for both axes; explicit paddings use the
    // values Compile stored.
    if (mPaddingKind == PaddingKindSame) {
        const DnnSizeLimitedArray<int, 8>& inShape = RunShapeOf(workspace, op.inputs[0]);
        const DnnSizeLimitedArray<int, 8>& outShape = RunShapeOf(workspace, op.outputs[0]);
        constexpr int h = Family == 1 ? 2 : 1; // height position: N, C, H, W or N, H, W, C
        int bottom = 0;
        int right = 0;
        if (!Operator().params.Conv2DParams.filter2DParams.RecomputeConvPoolingSamePaddingAndCheck(
                inShape[h], inShape[h + 1], outShape[h], outShape[h + 1], top, bottom, left, right)) {
            return false;
        }
    }
    if (!mConv.Execute(out, in, top, left, allowPointwise)) return false;
    // The activation runs only when one exists and the caller has not taken it over, and only
    // after the convolution succeeded.
    return !mHasActivation || skipActivation || mActivation.Execute(out, out, RefActivationLayout<Family>::kKind);
}

template class KerConv2DOf<1, float>;
template class KerConv2DOf<1, KvFloat::Float16>;
template class KerConv2DOf<2, float>;
template class KerConv2DOf<2, KvFloat::Float16>;

} // namespace dnn
} // namespace kova
