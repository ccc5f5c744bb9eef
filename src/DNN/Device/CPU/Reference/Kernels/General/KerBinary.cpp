#include "DNN/Device/CPU/Reference/Kernels/General/KerBinary.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

bool KerBinary::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    const size_t numInputs = op.inputs.size();
    KV_CHECK((numInputs == 1 || numInputs == 2) && op.outputs.size() == 1);
    const int dataKind = operands.RWOperand(op.inputs[0]).tensorParams.dataKind;
    if (numInputs == 1 && !LoadWeightTo(mConstant, 0, static_cast<EStorageDataKind>(dataKind))) return false;
    return mBinary.Create(uref::RefCnnBinary<0>::Params(op.params.BinaryParams));
}

bool KerBinary::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in0 = workspace.CpuTensorB(op.inputs[0]);
    const CPUTensor& in1 = op.inputs.size() == 1 ? mConstant : workspace.CpuTensorB(op.inputs[1]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(in0.IsFullyPacked() && in1.IsFullyPacked() && out.IsFullyPacked());
    return mBinary.Execute(out, in0, in1);
}

} // namespace CpuRefB
} // namespace dnn
} // namespace kova
