/*
 * Unary that runs only the NEON primitive. A refusal is reported through NotePrimitive as a
 * failure rather than handed to the reference, and blocked outputs have their padding lanes
 * cleared afterwards.
 */
#include "DNN/Device/CPU/ARM/Kernels/General/KerUnary.h"

#include <climits>

namespace kova {
namespace dnn {
namespace ArmB {

bool KerUnary::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    if (!Base::Compile(operands, options)) return false;
    const DnnOperator& op = Operator();
    const std::vector<int>& inputs = op.inputs;
    const std::vector<int>& outputs = op.outputs;
    KV_CHECK(inputs.size() == 1 && outputs.size() == 1);
    if (operands.RWOperand(inputs[0]).tensorParams.dataKind != operands.RWOperand(outputs[0]).tensorParams.dataKind) {
        return false;
    }
    return mPrimitive.Create(uarm::GetCreationContext(*this), op.params.UnaryParams.unaryKind);
}

bool KerUnary::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    const int64_t count = out.ElementCount();
    // The primitive takes an int count, so a tensor with more elements than INT_MAX fails the run.
    if (count > INT_MAX) return false;
    const uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    // The output's data kind stands for both tensors, because Compile refused differing kinds.
    if (!mPrimitive.Execute(context, out.DataKind(), static_cast<int>(count), in.Data(), out.Data())) {
        return NotePrimitive(*this, false);
    }
    const int family = BlockedLayoutFamily(op.physcLayout.layoutKind);
    // Skipped for a plain layout (family 0) and for an empty tensor; a failed zeroing fails the
    // run.
    if (family != 0 && count > 0 && !ZeroPaddingLanes(out, family)) return NotePrimitive(*this, false);
    return NotePrimitive(*this, true);
}

} // namespace ArmB
} // namespace dnn
} // namespace kova
