#include "DNN/Device/CPU/Reference/Kernels/FP/KerConv2D.h"

namespace kova {
namespace dnn {

DnnOpActivationParams ConvFusedActivation(const DnnOpActivationParams& params) {
    DnnOpActivationParams fused = params;
    if (fused.activationKind == ActivationKindClip && fused.constA == 0.0f) fused.activationKind = ActivationKindReLUN;
    return fused;
}

template<int Family, typename T>
bool KerConv2DOf<Family, T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    const DnnOpConv2DParams& p = op.params.Conv2DParams;
    const DnnOpFilter2DParams& f = p.filter2DParams;
    // Set before anything can fail: the derived kernels read them even then.
    mPaddingKind = f.height.paddingKind;
    mPaddingT = f.height.paddingBefore;
    mPaddingB = f.height.paddingAfter;
    mPaddingL = f.width.paddingBefore;
    mPaddingR = f.width.paddingAfter;

    CPUTensor weight;
    CPUTensor bias;
    if (!ShareWeightTo(weight, 0)) return false;
    if (p.hasBias != 0 && !ShareWeightTo(bias, 1)) return false;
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
    if (!mConv.Create(params, weight, bias, ThreadCount(), false)) return false;

    mHasActivation = p.activation.activationKind != ActivationKindNone;
    if (mHasActivation &&
        !mActivation.Create(ConvFusedActivation(p.activation), operands, op.weights, p.hasBias != 0 ? 2 : 1)) {
        return false;
    }
    MarkWeightsReleasable(op);
    return true;
}

template<int Family, typename T>
bool KerConv2DOf<Family, T>::ExecuteImpl(DnnWorkspace& workspace, bool skipActivation, bool allowPointwise) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    int top = mPaddingT;
    int left = mPaddingL;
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
    constexpr ETensorLayoutKind layout = Family == 1 ? TensorLayoutKindNCS : TensorLayoutKindNSC;
    return !mHasActivation || skipActivation || mActivation.Execute(out, out, layout);
}

template class KerConv2DOf<1, float>;
template class KerConv2DOf<1, KvFloat::Float16>;
template class KerConv2DOf<2, float>;
template class KerConv2DOf<2, KvFloat::Float16>;

} // namespace dnn
} // namespace kova
