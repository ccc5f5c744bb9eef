/*
 * LayerNormRange turns the operator's start and end axes into a range, and both Compile and
 * Execute use it. Compile sets the thread count, validates the range against the compiled shape,
 * and creates the NEON primitive with eps and the element counts, after checking that those counts
 * fit in an int. Execute recomputes the range against the shapes the tensors have at run time. It
 * then splits the tensor into outer x length x inner, checks the optional scale and bias, and
 * calls the primitive.
 */
#include "DNN/Device/CPU/ARM/Kernels/FP/KerLayerNorm.h"

#include <climits>

namespace kova {
namespace dnn {
namespace ArmB {

// Worked examples for rank 4: start -1 gives begin 3, and end 10 gives end 4, so the range is
// [3,4). Start 1 with end -1 gives [1,3). Start 2 with end 1 is reversed, so the function returns
// false.
bool LayerNormRange(int startAxis, int endAxis, int rank, int& begin, int& end) {
    if (!NormalisedAxis(startAxis, rank, begin)) return false;
    // End is allowed to reach the rank or go past it, which means up to the last axis. Start is
    // not allowed to do this.
    if (endAxis >= rank) {
        end = rank;
    } else if (!NormalisedAxis(endAxis, rank, end)) {
        return false;
    }
    return begin < end;
}

namespace {

// The product runs over the axes [from, to); an empty range gives 1. For shape [2,3,4,5] with
// range [2,4): outer = 6, length = 20, inner = 1.
int64_t Product(const TensorShape& shape, int from, int to) {
    int64_t p = 1;
    for (int i = from; i < to; ++i) p *= shape[i];
    return p;
}

} // namespace

template<typename T>
bool KerLayerNorm<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    if (!Base::Compile(operands, options)) return false;
    const DnnOperator& op = this->Operator();
    // The operator takes either one input, or three when scale and bias are present.
    KV_CHECK((op.inputs.size() == 1 || op.inputs.size() == 3) && op.outputs.size() == 1);
    const DnnOpLayerNormParams& params = op.params.LayerNormParams;
    const DnnTensorParams& in = operands.RWOperand(op.inputs[0]).tensorParams;
    int begin = 0, end = 0;
    if (!LayerNormRange(params.startAxis, params.endAxis, in.logicShape.Size(), begin, end)) return false;
    // Counted in 64 bits with overflow and negative sizes caught: a model's
    // shapes may ask for more elements than an int holds.
    const int64_t inCount = in.ElementCount();
    const int64_t outCount = operands.RWOperand(op.outputs[0]).tensorParams.ElementCount();
    if (inCount < 0 || outCount < 0 || inCount > INT_MAX || outCount > INT_MAX) return false;
    return mLayerNorm.Create(uarm::GetCreationContext(*this), params.eps, static_cast<int>(inCount),
                             static_cast<int>(outCount));
}

template<typename T>
bool KerLayerNorm<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = this->Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    // The primitive writes one output value per input value, so the two shapes must be equal.
    if (!(in.Shape() == out.Shape())) return false;
    // Nothing to compute; an empty tensor may have no memory at all.
    if (in.ElementCount() == 0) return NotePrimitive(*this, true);
    if (!in.IsFullyPacked() || !out.IsFullyPacked()) return false;
    const DnnOpLayerNormParams& params = op.params.LayerNormParams;
    const int rank = in.Rank();
    int begin = 0, end = 0;
    // The range is resolved again here because the rank is read from this run's tensor.
    if (!LayerNormRange(params.startAxis, params.endAxis, rank, begin, end)) return false;
    const int64_t outer = Product(in.Shape(), 0, begin);
    const int64_t length = Product(in.Shape(), begin, end);
    const int64_t inner = Product(in.Shape(), end, rank);
    // The primitive takes every size as an int.
    if (outer > INT_MAX || length > INT_MAX || inner > INT_MAX || in.ElementCount() > INT_MAX) return false;
    const T* scale = nullptr;
    const T* bias = nullptr;
    // With a single input, scale and bias stay null and are passed to the primitive as null.
    if (op.inputs.size() == 3) {
        // One value per normalised position, or the primitive reads past them.
        const CPUTensor& s = workspace.CpuTensorB(op.inputs[1]);
        const CPUTensor& b = workspace.CpuTensorB(op.inputs[2]);
        if (s.ElementCount() != length || b.ElementCount() != length) return false;
        if (!s.IsFullyPacked() || !b.IsFullyPacked()) return false;
        scale = s.DataAs<T>();
        bias = b.DataAs<T>();
    }
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    const bool ran = mLayerNorm.Execute(context, static_cast<int>(outer), static_cast<int>(length),
                                        static_cast<int>(inner), scale, bias, in.DataAs<T>(), out.DataAs<T>());
    return NotePrimitive(*this, ran);
}

// These instantiations match the extern declarations in the header.
template class KerLayerNorm<float>;
template class KerLayerNorm<KvFloat::Float16>;

} // namespace ArmB
} // namespace dnn
} // namespace kova
