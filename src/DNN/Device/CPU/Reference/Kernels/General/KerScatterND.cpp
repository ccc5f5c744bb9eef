/*
 * Runs ScatterND on the CPU reference path. Compile checks for three inputs (data, indices,
 * updates) and one output, and hands the record's reduction kind to the scatter helper once.
 * Execute fetches the four workspace tensors and passes them to that helper. Every tensor must be
 * fully packed.
 */
#include "DNN/Device/CPU/Reference/Kernels/General/KerScatterND.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

bool KerScatterND::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 3 && op.outputs.size() == 1);
    mScatter.SetReductionKind(op.params.ScatterNDParams.reductionKind);
    return true;
}

bool KerScatterND::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& data = workspace.CpuTensorB(op.inputs[0]);
    const CPUTensor& indices = workspace.CpuTensorB(op.inputs[1]);
    const CPUTensor& updates = workspace.CpuTensorB(op.inputs[2]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(data.IsFullyPacked() && indices.IsFullyPacked() && updates.IsFullyPacked() && out.IsFullyPacked());
    return mScatter.Execute(out, data, indices, updates);
}

} // namespace CpuRefB
} // namespace dnn
} // namespace kova
