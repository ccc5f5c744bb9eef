/*
 * Range kernel with no compiled state: Compile only checks for three inputs and one output.
 * Execute passes the start, limit and delta tensors, all fully packed, to the algorithm that
 * writes the sequence.
 */
#include "DNN/Device/CPU/Reference/Kernels/General/KerRange.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

bool KerRange::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 3 && op.outputs.size() == 1);
    return true;
}

bool KerRange::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& start = workspace.CpuTensorB(op.inputs[0]);
    const CPUTensor& limit = workspace.CpuTensorB(op.inputs[1]);
    const CPUTensor& delta = workspace.CpuTensorB(op.inputs[2]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(start.IsFullyPacked() && limit.IsFullyPacked() && delta.IsFullyPacked() && out.IsFullyPacked());
    return mRange.Execute(out, start, limit, delta);
}

} // namespace CpuRefB
} // namespace dnn
} // namespace kova
