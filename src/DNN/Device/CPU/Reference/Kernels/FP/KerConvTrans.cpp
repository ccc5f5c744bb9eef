/*
 * Implements the Conv1DTranspose and Conv2DTranspose kernels for channel-first and channel-last
 * layouts, reusing CompileConvolution from the Conv2D header. Compile stores the paddings and
 * builds the algorithm from the whole parameter block. Execute recomputes SAME paddings with the
 * transposed rule from each run's shapes, runs the convolution and then any fused activation in
 * place on the output.
 */
#include "DNN/Device/CPU/Reference/Kernels/FP/KerConvTrans.h"

#include "DNN/Device/CPU/Reference/Kernels/FP/KerConv2D.h"

namespace kova {
namespace dnn {

template<int Family, typename T>
bool KerConv1DTransOf<Family, T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOpConv1DTransposeParams& p = Operator().params.Conv1DTransposeParams;
    mPaddingKind = p.filter1DParams.paddingKind;
    mPaddingBefore = p.filter1DParams.paddingBefore;
    mPaddingAfter = p.filter1DParams.paddingAfter;

    // Weight 0 is the filter and weight 1 the bias when present, so the activation constants begin
    // at weight 2 with a bias and at weight 1 without.
    return CompileConvolution(*this, operands, p.hasBias != 0, p.activation, mActivation, mHasActivation,
                              [&](const CPUTensor& weight, const CPUTensor& bias) {
                                  // The algorithm's Params are built from the entire operator
                                  // parameter block, not field by field as in the direct
                                  // convolutions.
                                  return mConv.Create(typename uref::RefCnnConv1DTrans<Family, T>::Params(p), weight,
                                                      bias, false);
                              });
}

template<int Family, typename T>
bool KerConv1DTransOf<Family, T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    int before = mPaddingBefore;
    // Explicit paddings use the stored before value unchanged; only SAME recomputes it.
    if (mPaddingKind == PaddingKindSame) {
        const DnnSizeLimitedArray<int, 8>& inShape = RunShapeOf(workspace, op.inputs[0]);
        const DnnSizeLimitedArray<int, 8>& outShape = RunShapeOf(workspace, op.outputs[0]);
        // Width position: 2 in N, C, W (family 1), 1 in N, W, C (family 2).
        constexpr int w = Family == 1 ? 2 : 1;
        int after = 0;
        // The after padding is recomputed and checked, but the algorithm takes only the before
        // padding.
        if (!op.params.Conv1DTransposeParams.filter1DParams.RecomputeConvTransposeSamePaddingAndCheck(
                inShape[w], outShape[w], before, after)) {
            return false;
        }
    }
    if (!mConv.Execute(out, in, before)) return false;
    // The activation overwrites the output only after the convolution succeeded.
    return !mHasActivation || mActivation.Execute(out, out, RefActivationLayout<Family>::kKind);
}

template<int Family, typename T>
bool KerConv2DTransOf<Family, T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOpConv2DTransposeParams& p = Operator().params.Conv2DTransposeParams;
    const DnnOpFilter2DParams& f = p.filter2DParams;
    // The padding kind comes from the height description and governs both axes.
    mPaddingKind = f.height.paddingKind;
    mPaddingT = f.height.paddingBefore;
    mPaddingB = f.height.paddingAfter;
    mPaddingL = f.width.paddingBefore;
    mPaddingR = f.width.paddingAfter;

    return CompileConvolution(*this, operands, p.hasBias != 0, p.activation, mActivation, mHasActivation,
                              [&](const CPUTensor& weight, const CPUTensor& bias) {
                                  return mConv.Create(typename uref::RefCnnConv2DTrans<Family, T>::Params(p), weight,
                                                      bias, false);
                              });
}

template<int Family, typename T>
bool KerConv2DTransOf<Family, T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    int top = mPaddingT;
    int left = mPaddingL;
    if (mPaddingKind == PaddingKindSame) {
        const DnnSizeLimitedArray<int, 8>& inShape = RunShapeOf(workspace, op.inputs[0]);
        const DnnSizeLimitedArray<int, 8>& outShape = RunShapeOf(workspace, op.outputs[0]);
        // Height position: 2 in N, C, H, W and 1 in N, H, W, C; width follows at h + 1.
        constexpr int h = Family == 1 ? 2 : 1;
        int bottom = 0;
        int right = 0;
        if (!op.params.Conv2DTransposeParams.filter2DParams.RecomputeConvTransposeSamePaddingAndCheck(
                inShape[h], inShape[h + 1], outShape[h], outShape[h + 1], top, bottom, left, right)) {
            return false;
        }
    }
    // Only top and left reach the algorithm; bottom and right serve the check.
    if (!mConv.Execute(out, in, top, left)) return false;
    return !mHasActivation || mActivation.Execute(out, out, RefActivationLayout<Family>::kKind);
}

// Explicit instantiations for families 1 and 2 in fp32 and fp16, matching the extern declarations
// and the registered namespaces in the header.
template class KerConv1DTransOf<1, float>;
template class KerConv1DTransOf<1, KvFloat::Float16>;
template class KerConv1DTransOf<2, float>;
template class KerConv1DTransOf<2, KvFloat::Float16>;
template class KerConv2DTransOf<1, float>;
template class KerConv2DTransOf<1, KvFloat::Float16>;
template class KerConv2DTransOf<2, float>;
template class KerConv2DTransOf<2, KvFloat::Float16>;

} // namespace dnn
} // namespace kova
