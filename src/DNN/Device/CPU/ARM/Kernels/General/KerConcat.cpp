/*
 * Concat that interleaves two or three single-slice inputs on NEON when each slice is small, and
 * sends every other case to the reference base kernel. The axis is stored as given and resolved
 * against the output's rank at each run.
 */
#include "DNN/Device/CPU/ARM/Kernels/General/KerConcat.h"

#include "PP/ArmPP/ArmCNN/UArmCNNConcat.h"

namespace kova {
namespace dnn {
namespace ArmB {

namespace {
// Caps the input count for the NEON path and sizes the pointer and extent arrays below.
constexpr int kMaxInterleaved = 3;
// Upper bound on elementSize times the inner size. Example: fp32 with inner 2 is 8 bytes and
// qualifies; inner 3 is 12 bytes and goes to the reference.
constexpr int kMaxSliceBytes = 8;
} // namespace

bool KerConcat::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    if (!Base::Compile(operands, options)) return false;
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() >= 1 && op.outputs.size() == 1);
    mAxis = op.params.ConcatParams.axis;
    // A rank not known yet (0) is checked when the kernel runs.
    const int rank = operands.RWOperand(op.inputs[0]).tensorParams.logicShape.Size();
    int axis = 0;
    return rank == 0 || NormalisedAxis(mAxis, rank, axis);
}

bool KerConcat::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    if (!out.IsFullyPacked()) return false;
    const int kind = out.DataKind();
    const int elementSize = StorageDataKindInfo::GetElementSize(kind);
    // A data kind with no known element size fails the run.
    if (elementSize == 0) return false;
    int axis = 0;
    AxisSplit split;
    if (!NormalisedAxis(mAxis, out.Rank(), axis) || !SplitAtAxis(out.Shape(), axis, split)) return false;
    const int count = static_cast<int>(op.inputs.size());
    if (int64_t{elementSize} * split.inner > kMaxSliceBytes || count < 2 || count > kMaxInterleaved) {
        return RunReference<Base>(*this, workspace);
    }
    const size_t tensorCount = workspace.CpuWorkspace().mPoolStorageManager.mRWTensorBs.size();
    const void* inputs[kMaxInterleaved] = {};
    int extents[kMaxInterleaved] = {};
    bool singleSlices = true;
    for (int j = 0; j < count; ++j) {
        const int index = op.inputs[static_cast<size_t>(j)];
        // The index is bounds-checked against the workspace's tensor list before CpuTensorB reads
        // it.
        if (index < 0 || static_cast<size_t>(index) >= tensorCount) return false;
        const CPUTensor& in = workspace.CpuTensorB(index);
        if (in.DataKind() != kind || in.Rank() != out.Rank()) return false;
        inputs[j] = in.Data();
        // An input not yet created counts as extent 0, which clears singleSlices and sends the run
        // to the reference.
        extents[j] = in.IsCreated() ? in.Shape()[axis] : 0;
        singleSlices = singleSlices && extents[j] == 1;
    }
    if (singleSlices) {
        uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
        if (uarm::ArmCNNConcat(context, count, extents, split.outer, split.inner, inputs, out.Data(), elementSize,
                               mThreadCount)) {
            return NotePrimitive(*this, true);
        }
    }
    return RunReference<Base>(*this, workspace);
}

} // namespace ArmB
} // namespace dnn
} // namespace kova
