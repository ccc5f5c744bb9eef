/*
 * Permute that hands dense tensors to a NEON primitive created from the axis order, and runs the
 * reference base kernel when the primitive declines.
 */
#include "DNN/Device/CPU/ARM/Kernels/General/KerPermute.h"

namespace kova {
namespace dnn {
namespace ArmB {

bool KerPermute::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    if (!Base::Compile(operands, options)) return false;
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    const DnnSizeLimitedArray<int, 8>& orders = op.params.PermuteParams.orders;
    // The unsigned cast also rejects a negative size, so the order never exceeds the eight entries
    // the array holds.
    if (static_cast<unsigned>(orders.Size()) > 8u) return false;
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    return mPrimitive.Create(context, orders.Size(), orders.Data());
}

bool KerPermute::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    if (!out.IsCreated() || !in.IsCreated()) return false;
    if (!out.IsFullyPacked() || !in.IsFullyPacked()) return false;
    if (in.DataKind() != out.DataKind() || in.Rank() != out.Rank()) return false;
    // Only the element size and the input's shape reach the primitive; the data kind itself does
    // not.
    const int elementSize = StorageDataKindInfo::GetElementSize(out.DataKind());
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    // Here the output pointer comes before the input.
    if (mPrimitive.Execute(context, elementSize, in.Rank(), in.Shape().Data(), out.Data(), in.Data())) {
        return NotePrimitive(*this, true);
    }
    return RunReference<Base>(*this, workspace);
}

} // namespace ArmB
} // namespace dnn
} // namespace kova
