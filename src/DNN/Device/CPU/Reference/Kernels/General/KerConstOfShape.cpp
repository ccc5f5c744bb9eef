/*
 * Kernel for ConstOfShape that keeps no state: Compile only checks the operand counts, and Execute
 * hands the already-shaped output to the operator's fill record.
 */
#include "DNN/Device/CPU/Reference/Kernels/General/KerConstOfShape.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

bool KerConstOfShape::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() <= 1 && op.outputs.size() == 1);
    return true;
}

bool KerConstOfShape::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    return op.params.ConstOfShapeParams.Fill(workspace.CpuTensorB(op.outputs[0]));
}

} // namespace CpuRefB
} // namespace dnn
} // namespace kova
