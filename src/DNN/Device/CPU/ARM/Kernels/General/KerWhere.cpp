/*
 * Where kernel that passes the u8 condition and the X and Y tensors, each with its own rank and
 * shape, to a NEON primitive. It runs the reference base kernel when the primitive declines.
 */
#include "DNN/Device/CPU/ARM/Kernels/General/KerWhere.h"

namespace kova {
namespace dnn {
namespace ArmB {

bool KerWhere::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    if (!Base::Compile(operands, options)) return false;
    const DnnOperator& op = Operator();
    const std::vector<int>& inputs = op.inputs;
    const std::vector<int>& outputs = op.outputs;
    KV_CHECK(inputs.size() == 3 && outputs.size() == 1);
    const int x = operands.RWOperand(inputs[1]).tensorParams.dataKind;
    // The condition must be u8, and Y and the output must share X's kind, because the run passes
    // one element size for all three.
    if (operands.RWOperand(inputs[0]).tensorParams.dataKind != StorageDataKindUInt8 ||
        operands.RWOperand(inputs[2]).tensorParams.dataKind != x ||
        operands.RWOperand(outputs[0]).tensorParams.dataKind != x) {
        return false;
    }
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    return mPrimitive.Create(context);
}

bool KerWhere::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& condition = workspace.CpuTensorB(op.inputs[0]);
    const CPUTensor& inX = workspace.CpuTensorB(op.inputs[1]);
    const CPUTensor& inY = workspace.CpuTensorB(op.inputs[2]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(condition.IsFullyPacked() && inX.IsFullyPacked() && inY.IsFullyPacked() && out.IsFullyPacked());
    // The element size comes from the output alone; Compile made X, Y and the output one kind.
    const int elementSize = StorageDataKindInfo::GetElementSize(out.DataKind());
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    // Only the three inputs' ranks and shapes are passed; the output's shape is not.
    if (mPrimitive.Execute(context, elementSize, condition.Rank(), condition.Shape().Data(),
                           condition.DataAs<const unsigned char>(), inX.Rank(), inX.Shape().Data(), inX.Data(),
                           inY.Rank(), inY.Shape().Data(), inY.Data(), out.Data())) {
        return NotePrimitive(*this, true);
    }
    return RunReference<Base>(*this, workspace);
}

} // namespace ArmB
} // namespace dnn
} // namespace kova
