/*
 * Runs softmax or log-softmax on the ARM primitive. Compile normalises the axis against the
 * logical rank, splits the physical compile-time shape at it into outer, extent and inner, and
 * creates the primitive with beta, the log flag and an exactness flag. Execute repeats the split
 * on each run's tensor shape, so the primitive always gets the run's sizes rather than the
 * compiled ones.
 */
#include "DNN/Device/CPU/ARM/Kernels/FP/KerSoftmax.h"

namespace kova {
namespace dnn {
namespace ArmB {

template<typename T>
bool KerSoftmax<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    const DnnOperator& op = this->Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    const DnnReadWriteOperand& input = operands.RWOperand(op.inputs[0]);
    TensorShape physical;
    if (!input.ToPhyscShape(physical)) return false;
    const DnnOpSoftmaxParams& params = op.params.SoftmaxParams;
    int axis = 0;
    AxisSplit split;
    // A negative axis counts back from the logical rank; one outside [-rank, rank) makes Compile
    // fail before the primitive is created.
    if (!NormalisedAxis(params.axis, input.tensorParams.logicShape.Size(), axis)) return false;
    if (!SplitAtAxis(physical, axis, split)) return false;
    // IsExactMath selects the precise exponential (1); otherwise the primitive's fast form is
    // used.
    return mSoftmax.Create(uarm::GetCreationContext(*this), split.outer, split.extent, split.inner, T(params.beta),
                           params.logSoftmax != 0, IsExactMath(options) ? 1 : 0);
}

template<typename T>
bool KerSoftmax<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = this->Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    int axis = 0;
    AxisSplit split;
    // At run time the axis is normalised against the run tensor's own rank, not the logical rank
    // used at Compile.
    if (!NormalisedAxis(op.params.SoftmaxParams.axis, in.Rank(), axis)) return false;
    if (!SplitAtAxis(in.Shape(), axis, split)) return false;
    // The product is taken in 64 bits so three int extents cannot overflow: outer 2, extent 10 and
    // inner 5 give 100, which the output's element count must equal.
    const int64_t count = int64_t{split.outer} * split.extent * split.inner;
    if (out.ElementCount() != count) return false;
    // Nothing to compute: an empty tensor may have no memory at all, and the
    // primitive would stop the process on two equal (null) pointers.
    if (count == 0) return NotePrimitive(*this, true);
    // The primitive takes raw dense pointers, so both tensors must be fully packed.
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    const bool ran = mSoftmax.Execute(context, split.outer, split.extent, split.inner, in.DataAs<T>(),
                                      out.DataAs<T>());
    return NotePrimitive(*this, ran);
}

// Explicit instantiations for the fp32 and fp16 types that the header declares extern.
template class KerSoftmax<float>;
template class KerSoftmax<KvFloat::Float16>;

} // namespace ArmB
} // namespace dnn
} // namespace kova
