/*
 * Binary kernel that runs a NEON primitive with its own broadcasting, and falls back to the
 * reference base kernel when the primitive refuses.
 */
#include "DNN/Device/CPU/ARM/Kernels/General/KerBinary.h"

namespace kova {
namespace dnn {

int SecondOperandDataKind(const DnnOperator& op, const DnnOperandsRef& operands, const CPUTensor& constant) {
    // With two inputs the kind comes from input 1's compile-time operand; with one input it comes
    // from the constant tensor, which the caller passes in either case.
    return op.inputs.size() == 2 ? operands.RWOperand(op.inputs[1]).tensorParams.dataKind : constant.DataKind();
}

namespace ArmB {

bool KerBinary::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    if (!Base::Compile(operands, options)) return false;
    const DnnOperator& op = Operator();
    const size_t numInputs = op.inputs.size();
    const std::vector<int>& outputs = op.outputs;
    KV_CHECK((numInputs == 1 || numInputs == 2) && outputs.size() == 1);
    // The primitive is given a single data kind for both operands, so a mismatch is refused here.
    if (SecondOperandDataKind(op, operands, Constant()) != operands.RWOperand(op.inputs[0]).tensorParams.dataKind) {
        return false;
    }
    return mPrimitive.Create(uarm::GetCreationContext(*this), op.params.BinaryParams.binaryKind);
}

bool KerBinary::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in0 = workspace.CpuTensorB(op.inputs[0]);
    const CPUTensor& in1 = op.inputs.size() == 1 ? Constant() : workspace.CpuTensorB(op.inputs[1]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(in0.IsFullyPacked() && in1.IsFullyPacked() && out.IsFullyPacked());
    const uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    // Each input goes with its own rank and shape; the output's shape is not passed.
    if (mPrimitive.Execute(context, in0.DataKind(), in0.Rank(), in0.Shape().Data(), in1.Rank(), in1.Shape().Data(),
                           in0.Data(), in1.Data(), out.Data())) {
        return NotePrimitive(*this, true);
    }
    return RunReference<Base>(*this, workspace);
}

} // namespace ArmB
} // namespace dnn
} // namespace kova
