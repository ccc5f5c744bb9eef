/*
 * Implements the three pooling kernels over layout families. Compile copies the stored padding
 * kind and paddings, builds the pooling algorithm and, when the operator fuses one, its
 * activation. Execute works on local copies of the paddings and recomputes them from the run's
 * input and output shapes when the kind is SAME. It then pools and runs the activation in place on
 * the output, using the family's layout kind. Because the recomputed values stay local, the const
 * kernel is unchanged between runs with different shapes.
 */
#include "DNN/Device/CPU/Reference/Kernels/FP/KerPooling.h"

namespace kova {
namespace dnn {

template<int Family, typename T>
bool KerPooling1DOf<Family, T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    const DnnOpPooling1DParams& p = op.params.Pooling1DParams;
    // SAME is detected from this stored kind at each Execute; with any other kind the stored
    // before and after values are used unchanged.
    mPaddingKind = p.filter1DParams.paddingKind;
    mPaddingBefore = p.filter1DParams.paddingBefore;
    mPaddingAfter = p.filter1DParams.paddingAfter;
    mPool.Create(typename uref::RefCnnPool1D<Family, T>::Params(p));
    mHasActivation = p.activation.activationKind != ActivationKindNone;
    // Pooling has no weights of its own, so any activation weights start at position 0.
    return !mHasActivation || mActivation.Create(p.activation, operands, op.weights, 0);
}

template<int Family, typename T>
bool KerPooling1DOf<Family, T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    int before = mPaddingBefore;
    int after = mPaddingAfter;
    if (mPaddingKind == PaddingKindSame) {
        const DnnSizeLimitedArray<int, 8>& inShape = RunShapeOf(workspace, op.inputs[0]);
        const DnnSizeLimitedArray<int, 8>& outShape = RunShapeOf(workspace, op.outputs[0]);
        // Example: the channel-first shape [1, 8, 10] has its width 10 at index 2, and the
        // channel-last shape [1, 10, 8] has it at index 1.
        constexpr int w = Family == 2 ? 1 : 2; // logical N, W, C or N, C, W (blocked too)
        // Overwrites before and after for this run's width, and fails the run when the check
        // rejects the pair of sizes.
        if (!op.params.Pooling1DParams.filter1DParams.RecomputeConvPoolingSamePaddingAndCheck(inShape[w], outShape[w],
                                                                                              before, after)) {
            return false;
        }
    }
    // Paddings are passed on every call, so the algorithm built at Compile serves every run shape.
    if (!mPool.Execute(out, in, before, after)) return false;
    return !mHasActivation || mActivation.Execute(out, out, RefActivationLayout<Family>::kKind);
}

template<int Family, typename T>
bool KerPooling2DOf<Family, T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    const DnnOpPooling2DParams& p = op.params.Pooling2DParams;
    // Only the height record's padding kind is read, and it decides SAME for both axes.
    mPaddingKind = p.filter2DParams.height.paddingKind;
    mPaddingT = p.filter2DParams.height.paddingBefore;
    mPaddingB = p.filter2DParams.height.paddingAfter;
    mPaddingL = p.filter2DParams.width.paddingBefore;
    mPaddingR = p.filter2DParams.width.paddingAfter;
    mPool.Create(typename uref::RefCnnPool2D<Family, T>::Params(p));
    mHasActivation = p.activation.activationKind != ActivationKindNone;
    return !mHasActivation || mActivation.Create(p.activation, operands, op.weights, 0);
}

template<int Family, typename T>
bool KerPooling2DOf<Family, T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    int top = mPaddingT;
    int bottom = mPaddingB;
    int left = mPaddingL;
    int right = mPaddingR;
    if (mPaddingKind == PaddingKindSame) {
        const DnnSizeLimitedArray<int, 8>& inShape = RunShapeOf(workspace, op.inputs[0]);
        const DnnSizeLimitedArray<int, 8>& outShape = RunShapeOf(workspace, op.outputs[0]);
        // Height and width sit at h and h + 1: indices 2 and 3 for N, C, H, W, and 1 and 2 for N,
        // H, W, C.
        constexpr int h = Family == 1 ? 2 : 1;
        // Top, bottom, left and right are all overwritten from both axes together; a failed check
        // refuses the run before anything is pooled.
        if (!op.params.Pooling2DParams.filter2DParams.RecomputeConvPoolingSamePaddingAndCheck(
                inShape[h], inShape[h + 1], outShape[h], outShape[h + 1], top, bottom, left, right)) {
            return false;
        }
    }
    if (!mPool.Execute(out, in, top, bottom, left, right)) return false;
    return !mHasActivation || mActivation.Execute(out, out, RefActivationLayout<Family>::kKind);
}

template<int Family, typename T>
bool KerGlobalPoolingOf<Family, T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    const DnnOpGlobalPoolingParams& p = op.params.GlobalPoolingParams;
    // Global pooling takes no padding, so only the algorithm and the activation are set up.
    mPool.Create(typename uref::RefCnnGPool<Family, T>::Params(p));
    mHasActivation = p.activation.activationKind != ActivationKindNone;
    return !mHasActivation || mActivation.Create(p.activation, operands, op.weights, 0);
}

template<int Family, typename T>
bool KerGlobalPoolingOf<Family, T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    if (!mPool.Execute(out, in)) return false;
    return !mHasActivation || mActivation.Execute(out, out, RefActivationLayout<Family>::kKind);
}

// Family 7 is instantiated for Pooling1D only, which matches the registrations in the header.
template class KerPooling1DOf<1, float>;
template class KerPooling1DOf<1, KvFloat::Float16>;
template class KerPooling1DOf<2, float>;
template class KerPooling1DOf<2, KvFloat::Float16>;
template class KerPooling1DOf<7, float>;
template class KerPooling1DOf<7, KvFloat::Float16>;
template class KerPooling2DOf<1, float>;
template class KerPooling2DOf<1, KvFloat::Float16>;
template class KerPooling2DOf<2, float>;
template class KerPooling2DOf<2, KvFloat::Float16>;
template class KerGlobalPoolingOf<1, float>;
template class KerGlobalPoolingOf<1, KvFloat::Float16>;
template class KerGlobalPoolingOf<2, float>;
template class KerGlobalPoolingOf<2, KvFloat::Float16>;

} // namespace dnn
} // namespace kova
