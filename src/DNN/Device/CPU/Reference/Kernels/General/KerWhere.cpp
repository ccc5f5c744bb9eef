/*
 * Runs Where on the CPU reference path. Compile checks for three inputs (condition, x, y) and one
 * output and prepares no state. Execute fetches the four tensors in that order and hands them to
 * the helper.
 */
#include "DNN/Device/CPU/Reference/Kernels/General/KerWhere.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

bool KerWhere::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 3 && op.outputs.size() == 1);
    return true;
}

bool KerWhere::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& condition = workspace.CpuTensorB(op.inputs[0]);
    const CPUTensor& inX = workspace.CpuTensorB(op.inputs[1]);
    const CPUTensor& inY = workspace.CpuTensorB(op.inputs[2]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    // All four tensors must be fully packed, including broadcast operands.
    KV_CHECK(condition.IsFullyPacked() && inX.IsFullyPacked() && inY.IsFullyPacked() && out.IsFullyPacked());
    return mWhere.Execute(out, condition, inX, inY);
}

} // namespace CpuRefB
} // namespace dnn
} // namespace kova
