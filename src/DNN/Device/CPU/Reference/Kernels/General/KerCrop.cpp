/*
 * Crop kernel templated on the layout family. Compile builds the crop algorithm from the operator
 * record, then the fused activation for input 0's data kind. Execute crops input 0 into the
 * output, then applies that activation in place with the family's layout kind.
 */
#include "DNN/Device/CPU/Reference/Kernels/General/KerCrop.h"

namespace kova {
namespace dnn {

template<int Family>
bool KerCropOf<Family>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 2 && op.outputs.size() == 1);
    const DnnOpCropParams& p = op.params.CropParams;
    if (!mCrop.Create(uref::RefCnnCropParams(p))) return false;
    const int dataKind = operands.RWOperand(op.inputs[0]).tensorParams.dataKind;
    // Weight position 0 is where a PReLU slope is read from; an activation on a non-float data
    // kind makes this Create return false.
    return mActivation.Create(p.activation, operands, op.weights, 0, dataKind);
}

template<int Family>
bool KerCropOf<Family>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    if (!mCrop.Execute(out, in)) return false;
    return mActivation.Apply(out, RefActivationLayout<Family>::kKind);
}

template class KerCropOf<0>;
template class KerCropOf<1>;
template class KerCropOf<2>;
template class KerCropOf<7>;

} // namespace dnn
} // namespace kova
