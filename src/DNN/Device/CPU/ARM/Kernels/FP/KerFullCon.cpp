/*
 * Compile validates the operator against the reference base's parameters, builds one ARM GEMM with
 * bias and activation fused into it, and then drops the reference copies it no longer needs.
 * Execute splits each run's input at the axis index Compile stored and multiplies the resulting
 * rows through that GEMM. Compile has to succeed first, because Execute reads both mGemm and
 * mAxisIndex. The checks in both methods keep the GEMM from reading or writing past the tensors.
 */
#include "DNN/Device/CPU/ARM/Kernels/FP/KerFullCon.h"

#include <algorithm>
#include <climits>

#include "DNN/KvDnnWorkspace.h"

namespace kova {
namespace dnn {
namespace ArmB {

template<typename T>
bool KerFullCon<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    if (!Base::Compile(operands, options)) return false;
    const DnnOperator& op = this->Operator();
    const typename uref::RefCnnFullCon<T>::Params& p = this->mFullConParams;
    const DnnSizeLimitedArray<int, 8>& shape = operands.RWOperand(op.inputs[0]).tensorParams.logicShape;
    // An axis that names no axis would make a wrong row count.
    if (!NormalisedAxis(p.axis, shape.Size(), mAxisIndex)) return false;
    // The GEMM reads numInputs x numOutputs weights and numOutputs biases.
    if (p.numInputs < 1 || p.numOutputs < 1) return false;
    if (this->mWeight.ElementCount() != int64_t(p.numInputs) * p.numOutputs) return false;
    if (p.hasBias && this->mBiasTensor.ElementCount() != p.numOutputs) return false;

    int64_t rows = 1;
    // The row count is the product of the axes before the split axis, each taken as at least 1.
    // For shape [2,3,4] with axis -1, the index is 2 and rows = 2*3 = 6. This number is only a
    // sizing hint; Execute counts the real rows again from the run's shape.
    for (int i = 0; i < mAxisIndex; ++i) rows *= std::max(shape[i], 1);
    GemmCreation creation;
    // The GEMM takes M as an int, so a larger row count is capped at INT_MAX.
    creation.typicalM = static_cast<int>(std::min<int64_t>(rows, INT_MAX));
    creation.n = p.numOutputs;
    creation.k = p.numInputs;
    // The work estimate is 2*M*K*N operations, for example 2*6*4*5 = 240 for 6 rows, 4 inputs and
    // 5 outputs. The thread count is chosen from this estimate.
    this->mThreadCount = ThreadsForOperatorWork(*this, operands, 2.0 * double(rows) * p.numInputs * p.numOutputs);
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    // The workspace allocator is grown to one slice per thread, and to at least one slice even
    // when no threads were granted.
    context.mWsAllocator = context.mWsAllocator.GrownTo(std::max(1, this->ThreadCount()));
    const GemmActivation<T> activation = GemmActivationOf(this->mActivation, this->mHasActivation);
    const T* bias = p.hasBias ? this->mBiasTensor.template DataAs<const T>() : nullptr;
    bool releasable = false;
    if (!CreateArmGemm(*this, mGemm, context, creation, this->mWeight.template DataAs<const T>(), releasable,
                       p.hasBias, bias, activation, IsExactMath(options))) {
        return false;
    }
    // The reference computation (never run here) holds references too.
    this->mFullCon.Destroy();
    // The fp32 weight is kept unless CreateArmGemm reported that the GEMM no longer reads it.
    if (releasable) this->mWeight.Destroy();
    this->mBiasTensor.Destroy();
    this->mActivation.Destroy();
    return true;
}

template<typename T>
bool KerFullCon<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = this->Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    const typename uref::RefCnnFullCon<T>::Params& p = this->mFullConParams;
    AxisSplit split;
    // SplitAtAxis gives outer x extent x inner. Outer is the number of GEMM rows, and extent*inner
    // must equal numInputs.
    if (!SplitAtAxis(in.Shape(), mAxisIndex, split)) return NotePrimitive(*this, false);
    // Rows of exactly numInputs values into rows of numOutputs: anything else
    // would read or write past a tensor.
    if (int64_t(split.extent) * split.inner != p.numInputs) return NotePrimitive(*this, false);
    if (out.ElementCount() != int64_t(split.outer) * p.numOutputs) return NotePrimitive(*this, false);
    // An empty batch succeeds without calling the GEMM, since its tensors may have no memory.
    if (split.outer == 0) return NotePrimitive(*this, true);
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    context.mWsAllocator = context.mWsAllocator.GrownTo(std::max(1, this->ThreadCount()));
    GemmCall call;
    // The input is read with a row stride of numInputs and the output written with a row stride of
    // numOutputs.
    call.rows = split.outer;
    return NotePrimitive(*this, RunArmGemm(*this, mGemm, context, call, in.template DataAs<const T>(), p.numInputs,
                                           out.template DataAs<T>(), p.numOutputs));
}

// These instantiations match the extern declarations in the header.
template class KerFullCon<float>;
template class KerFullCon<KvFloat::Float16>;

} // namespace ArmB
} // namespace dnn
} // namespace kova
