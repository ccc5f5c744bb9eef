/*
 * Compile reads per-tensor int8 quantisation for every input and the output, creates the
 * element-wise primitive over the output's element count and decides whether a second, in-place
 * activation pass is needed. Execute checks that the workspace tensors agree with one another and
 * runs the element-wise primitive into the output. If Compile created a pass, Execute then runs
 * the activation over that output in rows. The rows are recomputed from the output's runtime shape
 * along the row axis chosen in Compile.
 */
#include "DNN/Device/CPU/ARM/Kernels/S8/KerElementWise.h"

#include <algorithm>
#include <climits>

#include "DNN/Device/CPU/ARM/Kernels/S8/S8Quantization.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvStatus.h"

namespace kova {
namespace dnn {
namespace ArmBs8 {

bool KerElementWise::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() > 1 && op.outputs.size() == 1);
    // Both are reset here, so a recompile that returns early or skips the pass keeps no flag or
    // slope count from an earlier compile.
    mHasActivationPass = false;
    mWeightCount = 0;
    const DnnTensorParams& out = operands.RWOperand(op.outputs[0]).tensorParams;
    const int64_t count = out.ElementCount();
    // Both primitives take the count as int, so a negative count or one past INT_MAX is refused
    // instead of truncated.
    if (count < 0 || count > INT_MAX) return false;
    const size_t inputCount = op.inputs.size();
    // One range and one parameter per input, in input order; their data pointers go to Create
    // below.
    mInRanges.assign(inputCount, uarm::ArmPPQuantRange{0, false});
    mInParams.assign(inputCount, uarm::ArmPPAsymmQuantParam{0.f, 0});
    for (size_t i = 0; i < inputCount; ++i) {
        if (!ReadPerTensorQuant(operands.RWOperand(op.inputs[i]).tensorParams, mInRanges[i], mInParams[i])) {
            return false;
        }
    }
    if (!ReadPerTensorQuant(out, mOutRange, mOutParam)) return false;
    // The primitive saturates to 8 or 7 bits and takes no other depth.
    if (mOutRange.BitDepth != 8 && mOutRange.BitDepth != 7) return false;

    const DnnOpElementWiseParams& params = op.params.ElementWiseParams;
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    // The allocator is grown for max(1, ThreadCount()) threads, so a thread count of 0 still gets
    // one.
    context.mWsAllocator = context.mWsAllocator.GrownTo(std::max(1, ThreadCount()));
    if (!mElementWise.Create(context, params.elementWiseKind, static_cast<int>(count), static_cast<int>(inputCount),
                             params.coeffs.Size() > 0, params.coeffs.Data(), mInRanges.data(), mInParams.data(),
                             mOutRange, mOutParam)) {
        return false;
    }

    const DnnOpActivationParams& activation = params.activation;
    const int kind = activation.activationKind;
    // Together with None and ReLU, a Clip whose lower bound is not above 0 and whose upper bound
    // is at least 0 skips the pass: Clip(-1, 6) skips it, while Clip(0.5, 6) and Clip(-6, -1) run
    // one. A NaN lower bound also counts as not above 0.
    if (kind == ActivationKindNone || kind == ActivationKindReLU ||
        (kind == ActivationKindClip && !(activation.constA > 0.f) && activation.constB >= 0.f)) {
        return true;
    }
    mHasActivationPass = true;
    const int layout = DnnPhyscLayouts::LayoutAtIndex(0, op.inLayouts).layoutKind;
    const bool prelu = kind == ActivationKindPReLU;
    // Rows follow axis 3 on the NHWC forms and axis 0 elsewhere. With no layout at all, PReLU is
    // refused, because its slopes have no rows to follow.
    if (layout == TensorLayoutKindNHWCc4 || layout == TensorLayoutKindNHWC) {
        mRowAxis = 3;
    } else {
        if (layout == TensorLayoutKindNoLayout && prelu) return false;
        mRowAxis = 0;
    }
    if (!S8ActivationKindRuns(kind)) return false;
    if (!S8ActivationRows(out.logicShape.Data(), out.logicShape.Size(), mRowAxis, mPassRows, mPassInner)) return false;
    CPUTensor slopes;
    const float* weights = nullptr;
    // PReLU slopes are gathered for rows of mPassInner elements; other kinds pass no slopes and a
    // weight count of 0.
    if (prelu && !S8PReLUSlopes(*this, mPassInner, slopes, mWeightCount, weights)) return false;
    // The output's range and parameters serve as both the input and the output of the pass,
    // because it rewrites the element-wise result in place.
    return mActivation.Create(context, mPassRows, mPassInner, mOutRange, mOutParam, mOutRange, mOutParam, kind,
                              activation.constA, activation.constB, mWeightCount, weights,
                              IsExactMath(options) ? 1 : 0);
}

bool KerElementWise::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    if (!out.IsFullyPacked()) return NotePrimitive(*this, false);
    std::vector<const signed char*> inputs;
    inputs.reserve(op.inputs.size());
    int64_t count = -1;
    // The first input sets count; every later input must hold the same number of elements.
    for (int index : op.inputs) {
        const CPUTensor& in = workspace.CpuTensorB(index);
        if (!in.IsFullyPacked()) return NotePrimitive(*this, false);
        if (count >= 0 && in.ElementCount() != count) return NotePrimitive(*this, false);
        count = in.ElementCount();
        inputs.push_back(in.DataAs<const signed char>());
    }
    // The output takes one value per input element.
    if (count > INT_MAX || out.ElementCount() != count) return NotePrimitive(*this, false);
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    context.mWsAllocator = context.mWsAllocator.GrownTo(std::max(1, ThreadCount()));
    if (!mElementWise.Execute(context, static_cast<int>(count), inputs.data(), out.DataAs<signed char>())) {
        return NotePrimitive(*this, false);
    }
    if (!mHasActivationPass) return NotePrimitive(*this, true);
    int rows = 0, inner = 0;
    // Rows come from the output's runtime shape, which may differ from the shape Compile saw.
    if (!S8ActivationRows(out.Shape().Data(), out.Rank(), mRowAxis, rows, inner)) return NotePrimitive(*this, false);
    // A single slope applies to any row length; two or more slopes must match the row length, one
    // per element.
    if (mWeightCount >= 2 && inner != mWeightCount) return NotePrimitive(*this, false);
    // The output is both source and destination, with a row stride of inner.
    return NotePrimitive(*this, mActivation.Execute(context, rows, inner, inner, out.DataAs<const signed char>(),
                                                    out.DataAs<signed char>()));
}

} // namespace ArmBs8
} // namespace dnn
} // namespace kova
