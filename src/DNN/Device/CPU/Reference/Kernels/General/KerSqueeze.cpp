/*
 * Runs Squeeze as a view. Compile requires the output to alias input 0's memory. Execute then
 * views the output over the input's bytes, so nothing is copied. A second input is accepted but
 * never read.
 */
#include "DNN/Device/CPU/Reference/Kernels/General/KerSqueeze.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

bool KerSqueeze::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK((op.inputs.size() == 1 || op.inputs.size() == 2) && op.outputs.size() == 1);
    return RequireRWOperandAlias(op.outputs[0], op.inputs[0]);
}

bool KerSqueeze::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    // The view reinterprets the same bytes under another shape, which holds only when both tensors
    // are densely packed.
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    return ViewAsAlias(out, in);
}

} // namespace CpuRefB
} // namespace dnn
} // namespace kova
