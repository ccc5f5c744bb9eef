/*
 * Wraps the reference crop-and-resize for three layout families. Compile checks the input count
 * against the dynamic-crop flag and builds the algorithm from the operator's params. Execute hands
 * the algorithm the images, boxes and box indices and, for the blocked family 7 only, clears the
 * padding lanes of the output afterwards.
 */
#include "DNN/Device/CPU/Reference/Kernels/FP/KerCropAndResize.h"

namespace kova {
namespace dnn {

template<int Family, typename T>
bool KerCropAndResizeOf<Family, T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.outputs.size() == 1);
    const DnnOpCropAndResizeParams& p = op.params.CropAndResizeParams;
    // With a dynamic crop size four inputs are required, so an operator that sets the flag but has
    // 3 inputs is refused at Compile rather than at run time.
    const size_t expectedInputs = p.useDynamicCropSize != 0 ? 4 : 3;
    if (op.inputs.size() != expectedInputs) return false;
    return mCropResize.Create(uref::RefCnnCropAndResizeParams(p));
}

template<int Family, typename T>
bool KerCropAndResizeOf<Family, T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& images = workspace.CpuTensorB(op.inputs[0]);
    const CPUTensor& boxes = workspace.CpuTensorB(op.inputs[1]);
    const CPUTensor& boxIndices = workspace.CpuTensorB(op.inputs[2]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    if (!mCropResize.Execute(out, images, boxes, boxIndices)) return false;
    // The extrapolation value also lands in the padding lanes of the last block.
    return Family != 7 || ZeroPaddingLanes(out, Family);
}

template class KerCropAndResizeOf<1, float>;
template class KerCropAndResizeOf<1, KvFloat::Float16>;
template class KerCropAndResizeOf<2, float>;
template class KerCropAndResizeOf<2, KvFloat::Float16>;
template class KerCropAndResizeOf<7, float>;
template class KerCropAndResizeOf<7, KvFloat::Float16>;

} // namespace dnn
} // namespace kova
