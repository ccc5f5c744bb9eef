/*
 * Implements the Conv1D and Conv3D kernels for channel-first and channel-last layouts, following
 * the Conv2D pattern. Compile stores the paddings, fills the algorithm's parameter struct from the
 * filter description, maps a zero-based Clip to ReLUN, and passes weight sharing, creation and
 * activation to CompileConvolution. Execution recomputes SAME paddings from the current shapes,
 * runs the convolution and then the fused activation in place. Conv1D exposes ExecuteImpl with
 * activation and pointwise switches; Conv3D has only Execute.
 */
#include "DNN/Device/CPU/Reference/Kernels/FP/KerConvolution.h"

namespace kova {
namespace dnn {

template<int Family, typename T>
bool KerConv1DOf<Family, T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOpConv1DParams& p = Operator().params.Conv1DParams;
    const DnnOpFilter1DParams& f = p.filter1DParams;
    // Set before anything can fail: the derived kernels read them even then.
    mPaddingKind = f.paddingKind;
    mPaddingBefore = f.paddingBefore;
    // The after padding is kept for derived kernels; ExecuteImpl passes only the before padding to
    // the algorithm.
    mPaddingAfter = f.paddingAfter;

    uref::RefCnnConv1DParams params;
    params.kernelSize = f.kernelSize;
    params.stride = f.stride;
    params.dilation = f.dilation;
    params.inChannels = p.inputC;
    params.outChannels = p.outputC;
    params.groups = p.groups;
    params.hasBias = p.hasBias != 0;
    // Unlike Conv2D, the algorithm's Create here takes no thread count.
    return CompileConvolution(
        *this, operands, p.hasBias != 0, ConvFusedActivation(p.activation), mActivation, mHasActivation,
        [&](const CPUTensor& weight, const CPUTensor& bias) { return mConv.Create(params, weight, bias, false); });
}

// skipActivation leaves the output unactivated for the caller; allowPointwise goes straight to the
// algorithm's Execute.
template<int Family, typename T>
bool KerConv1DOf<Family, T>::ExecuteImpl(DnnWorkspace& workspace, bool skipActivation, bool allowPointwise) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    int before = mPaddingBefore;
    if (mPaddingKind == PaddingKindSame) {
        const DnnSizeLimitedArray<int, 8>& inShape = RunShapeOf(workspace, op.inputs[0]);
        const DnnSizeLimitedArray<int, 8>& outShape = RunShapeOf(workspace, op.outputs[0]);
        constexpr int w = Family == 1 ? 2 : 1; // N, C, W or N, W, C
        int after = 0;
        // Recomputes before and after from the run's input and output widths and returns false
        // when that check fails; after serves only the check.
        if (!op.params.Conv1DParams.filter1DParams.RecomputeConvPoolingSamePaddingAndCheck(inShape[w], outShape[w],
                                                                                           before, after)) {
            return false;
        }
    }
    if (!mConv.Execute(out, in, before, allowPointwise)) return false;
    // The activation runs only after a successful convolution, and is skipped when there is none
    // or when the caller takes it over.
    return !mHasActivation || skipActivation || mActivation.Execute(out, out, RefActivationLayout<Family>::kKind);
}

template<int Family, typename T>
bool KerConv3DOf<Family, T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOpConv3DParams& p = Operator().params.Conv3DParams;
    const DnnOpFilter3DParams& f = p.filter3DParams;
    // The height's padding kind decides SAME handling for depth, height and width alike.
    mPaddingKind = f.height.paddingKind;
    mPaddingFront = f.depth.paddingBefore;
    mPaddingBack = f.depth.paddingAfter;
    mPaddingT = f.height.paddingBefore;
    mPaddingB = f.height.paddingAfter;
    mPaddingL = f.width.paddingBefore;
    mPaddingR = f.width.paddingAfter;

    uref::RefCnnConv3DParams params;
    params.kernelD = f.depth.kernelSize;
    params.kernelH = f.height.kernelSize;
    params.kernelW = f.width.kernelSize;
    params.strideD = f.depth.stride;
    params.strideH = f.height.stride;
    params.strideW = f.width.stride;
    params.dilationD = f.depth.dilation;
    params.dilationH = f.height.dilation;
    params.dilationW = f.width.dilation;
    params.inChannels = p.inputC;
    params.outChannels = p.outputC;
    params.groups = p.groups;
    params.hasBias = p.hasBias != 0;
    // Same weight order as the other convolutions: filter, optional bias, then activation
    // constants.
    return CompileConvolution(
        *this, operands, p.hasBias != 0, ConvFusedActivation(p.activation), mActivation, mHasActivation,
        [&](const CPUTensor& weight, const CPUTensor& bias) { return mConv.Create(params, weight, bias, false); });
}

// No skipActivation or pointwise switch: the fused activation always follows a successful
// convolution.
template<int Family, typename T>
bool KerConv3DOf<Family, T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    int front = mPaddingFront;
    int top = mPaddingT;
    int left = mPaddingL;
    if (mPaddingKind == PaddingKindSame) {
        const DnnSizeLimitedArray<int, 8>& inShape = RunShapeOf(workspace, op.inputs[0]);
        const DnnSizeLimitedArray<int, 8>& outShape = RunShapeOf(workspace, op.outputs[0]);
        constexpr int d = Family == 1 ? 2 : 1; // N, C, D, H, W or N, D, H, W, C
        int back = 0;
        int bottom = 0;
        int right = 0;
        // All six paddings are recomputed and checked; back, bottom and right are then dropped,
        // since the algorithm takes only front, top and left.
        if (!op.params.Conv3DParams.filter3DParams.RecomputeConvPoolingSamePaddingAndCheck(
                inShape[d], inShape[d + 1], inShape[d + 2], outShape[d], outShape[d + 1], outShape[d + 2], front, back,
                top, bottom, left, right)) {
            return false;
        }
    }
    if (!mConv.Execute(out, in, front, top, left)) return false;
    return !mHasActivation || mActivation.Execute(out, out, RefActivationLayout<Family>::kKind);
}

// Explicit instantiations for families 1 and 2 in fp32 and fp16.
template class KerConv1DOf<1, float>;
template class KerConv1DOf<1, KvFloat::Float16>;
template class KerConv1DOf<2, float>;
template class KerConv1DOf<2, KvFloat::Float16>;
template class KerConv3DOf<1, float>;
template class KerConv3DOf<1, KvFloat::Float16>;
template class KerConv3DOf<2, float>;
template class KerConv3DOf<2, KvFloat::Float16>;

} // namespace dnn
} // namespace kova
