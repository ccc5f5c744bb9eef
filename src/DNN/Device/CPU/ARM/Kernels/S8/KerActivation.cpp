#include "DNN/Device/CPU/ARM/Kernels/S8/KerActivation.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/NSCc4Tensors.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/S8Quantization.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvStatus.h"

namespace kova {
namespace dnn {
namespace ArmBs8 {

namespace {

// Layouts whose workspace tensor stores the channels in groups of four:
// [N, ..., ceil(C / 4), 4].
bool IsChannelGroupedLayout(int layout) {
    return layout == TensorLayoutKindNWCc4 || layout == TensorLayoutKindNHWCc4 || layout == TensorLayoutKindNSCc4;
}

// The stored form of logical extents [N, ..., C] in groups of four: the
// channels become [ceil(C / 4), 4]. False for rank 0, an empty channel axis
// or a rank that would pass 8.
bool GroupedShape(const DnnSizeLimitedArray<int, 8>& logical, DnnSizeLimitedArray<int, 8>& grouped) {
    const int rank = logical.Size();
    if (rank < 1 || rank + 1 > 8 || logical[rank - 1] < 1) return false;
    int extents[8] = {};
    for (int i = 0; i + 1 < rank; ++i) extents[i] = logical[i];
    extents[rank - 1] = ArmNSCc4s8::ChannelGroups(logical[rank - 1]);
    extents[rank] = 4;
    grouped.Set(rank + 1, extents);
    return true;
}

} // namespace

bool KerActivation::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    const DnnTensorParams& in = operands.RWOperand(op.inputs[0]).tensorParams;
    const DnnTensorParams& out = operands.RWOperand(op.outputs[0]).tensorParams;
    if (!ReadPerTensorQuant(in, mInRange, mInParam) || !ReadPerTensorQuant(out, mOutRange, mOutParam)) return false;
    const DnnOpActivationParams& params = op.params.ActivationParams;
    const bool prelu = params.activationKind == ActivationKindPReLU;
    if (!S8ActivationKindRuns(params.activationKind)) return false;
    // The grouped layouts run one row per pixel of their stored form (the
    // channel groups and their four lanes, padding included), the shape of
    // every run's tensor, so that per-channel slopes line up with the lanes.
    DnnSizeLimitedArray<int, 8> rowShape = out.logicShape;
    int channels = 0;
    if (IsChannelGroupedLayout(mLayoutKind)) {
        if (!GroupedShape(out.logicShape, rowShape)) return false;
        channels = out.logicShape[out.logicShape.Size() - 1];
        mRowAxis = rowShape.Size() - 2;
    } else if (mLayoutKind == TensorLayoutKindNHWC) {
        mRowAxis = in.logicShape.Size() - 2;
    } else {
        mRowAxis = 0;
        if (mLayoutKind == TensorLayoutKindNoLayout && prelu) return false;
    }
    if (!S8ActivationRows(rowShape.Data(), rowShape.Size(), mRowAxis, mRows, mInner)) return false;
    CPUTensor slopes;
    int weightCount = 0;
    const float* weights = nullptr;
    // One slope, or one per channel; in the grouped layouts the padding
    // lanes get slope 0.
    std::vector<float> padded;
    if (prelu) {
        if (!S8PReLUSlopes(*this, channels > 0 ? channels : mInner, slopes, weightCount, weights)) return false;
        if (weightCount >= 2 && weightCount != mInner) {
            padded.assign(weights, weights + weightCount);
            padded.resize(static_cast<size_t>(mInner), 0.0f);
            weightCount = mInner;
            weights = padded.data();
        }
    }
    mWeightCount = weightCount;
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    context.mWsAllocator = context.mWsAllocator.GrownTo(std::max(1, ThreadCount()));
    return mActivation.Create(context, mRows, mInner, mInRange, mInParam, mOutRange, mOutParam, params.activationKind,
                              params.constA, params.constB, weightCount, weights, IsExactMath(options) ? 1 : 0);
}

bool KerActivation::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    if (!in.IsFullyPacked() || !out.IsFullyPacked()) return NotePrimitive(*this, false);
    // The primitive reads as many elements as it writes.
    if (in.ElementCount() != out.ElementCount()) return NotePrimitive(*this, false);
    // The rows were made for the stored form of the grouped layouts.
    if (IsChannelGroupedLayout(mLayoutKind) && !ArmNSCc4s8::IsGroupedForm(out, mRowAxis + 2)) {
        return NotePrimitive(*this, false);
    }
    int rows = 0, inner = 0;
    if (!S8ActivationRows(out.Shape().Data(), out.Rank(), mRowAxis, rows, inner)) return NotePrimitive(*this, false);
    // Slopes follow the inner position: a run whose rows no longer have
    // their count cannot take them.
    if (mWeightCount >= 2 && inner != mWeightCount) return NotePrimitive(*this, false);
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    context.mWsAllocator = context.mWsAllocator.GrownTo(std::max(1, ThreadCount()));
    return NotePrimitive(*this, mActivation.Execute(context, rows, inner, inner, in.DataAs<const signed char>(),
                                                    out.DataAs<signed char>()));
}

} // namespace ArmBs8
} // namespace dnn
} // namespace kova
