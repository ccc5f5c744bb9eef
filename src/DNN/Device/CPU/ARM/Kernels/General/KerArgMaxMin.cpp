/*
 * ArgMaxMin that sends fp32 and fp16 inputs to a NEON primitive, and every other kind, or anything
 * the primitive refuses, to the reference base kernel. The axis is kept as given and resolved
 * against each run's rank.
 */
#include "DNN/Device/CPU/ARM/Kernels/General/KerArgMaxMin.h"

namespace kova {
namespace dnn {
namespace ArmB {

bool KerArgMaxMin::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    if (!Base::Compile(operands, options)) return false;
    const DnnOperator& op = Operator();
    const DnnOpArgMaxMinParams& params = op.params.ArgMaxMinParams;
    // Stored unnormalised, so a negative axis is resolved again against every run's rank.
    mAxis = params.axis;
    // A rank not known yet (0) is checked when the kernel runs.
    const int rank = operands.RWOperand(op.inputs[0]).tensorParams.logicShape.Size();
    int axis = 0;
    if (rank > 0 && !NormalisedAxis(mAxis, rank, axis)) return false;
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    return mPrimitive.Create(context, params.isArgMax != 0, params.selectLastIndex != 0);
}

bool KerArgMaxMin::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    // An output that is not int64 fails the run outright, with no reference fallback.
    if (out.DataKind() != StorageDataKindInt64) return false;
    if (in.DataKind() != StorageDataKindFloat16 && in.DataKind() != StorageDataKindFloat32) {
        return RunReference<Base>(*this, workspace);
    }
    int axis = 0;
    AxisSplit split;
    if (!NormalisedAxis(mAxis, in.Rank(), axis) || !SplitAtAxis(in.Shape(), axis, split)) return false;
    // The output must hold one index per outer and inner pair. Example: shape [2, 5, 3] with axis
    // -2 resolves to axis 1, giving outer 2, extent 5 and inner 3, so the output needs 6 elements.
    if (out.ElementCount() != int64_t{split.outer} * split.inner) return false;
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    if (mPrimitive.Execute(context, split.outer, split.extent, split.inner, in.Data(), in.DataKind(),
                           out.DataAs<int64_t>())) {
        return NotePrimitive(*this, true);
    }
    return RunReference<Base>(*this, workspace);
}

} // namespace ArmB
} // namespace dnn
} // namespace kova
