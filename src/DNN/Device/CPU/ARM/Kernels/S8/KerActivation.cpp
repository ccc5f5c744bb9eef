#include "DNN/Device/CPU/ARM/Kernels/S8/KerActivation.h"

#include <algorithm>
#include <climits>

#include "DNN/Device/CPU/ARM/Kernels/S8/S8Quantization.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvStatus.h"

namespace kova {
namespace dnn {
namespace ArmBs8 {

namespace {

bool IsChannelLastLayout(int layout) {
    return layout == TensorLayoutKindNWCc4 || layout == TensorLayoutKindNHWC || layout == TensorLayoutKindNHWCc4 ||
           layout == TensorLayoutKindNSCc4;
}

} // namespace

bool KerActivation::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    const DnnTensorParams& in = operands.RWOperand(op.inputs[0]).tensorParams;
    const DnnTensorParams& out = operands.RWOperand(op.outputs[0]).tensorParams;
    if (!ReadPerTensorQuant(in, mInRange, mInParam) || !ReadPerTensorQuant(out, mOutRange, mOutParam)) return false;
    const DnnOpActivationParams& params = op.params.ActivationParams;
    const bool prelu = params.activationKind == ActivationKindPReLU;
    if (!S8ActivationKindRuns(params.activationKind)) return false;
    if (IsChannelLastLayout(mLayoutKind)) {
        mRowAxis = in.logicShape.Size() - 2;
    } else {
        mRowAxis = 0;
        if (mLayoutKind == TensorLayoutKindNoLayout && prelu) return false;
    }
    if (!S8ActivationRows(out.logicShape.Data(), out.logicShape.Size(), mRowAxis, mRows, mInner)) return false;
    CPUTensor slopes;
    int weightCount = 0;
    const float* weights = nullptr;
    if (prelu && !S8PReLUSlopes(*this, mInner, slopes, weightCount, weights)) return false;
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
