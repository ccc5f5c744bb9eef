// Concat operator: joins its inputs along one axis. Every input has the same
// rank; the sizes off the axis agree except on empty inputs, which only add
// their size on the axis.

#include <cstdint>
#include <sstream>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

bool DnnDataKindCalculator::VisitConcatParams(const DnnOperator& op) {
    if (op.inputs.empty()) {
        KV_LOGE << "Concat op #inputs == 0";
        return false;
    }
    if (op.inputs.size() == 1) KV_LOGW << "Concat op #inputs == 1";
    if (op.outputs.size() != 1) {
        KV_LOGE << "Concat op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitConcatParams(const DnnOperator& op) {
    if (op.inputs.empty() || op.outputs.size() != 1) return false;
    const DnnTensorParams* reference = nullptr; // first non-empty input
    const DnnTensorParams* firstOfMaxRank = nullptr;
    int rank = 0;
    for (int idx : op.inputs) {
        const DnnTensorParams& input = mWorkspace.RWOperand(idx).tensorParams;
        const int inputRank = input.logicShape.Size();
        if (inputRank < 0) return false;
        if (!reference && !input.IsEmpty()) reference = &input;
        if (!firstOfMaxRank || inputRank > rank) {
            rank = inputRank;
            firstOfMaxRank = &input;
        }
    }
    if (rank == 0 || rank > MaxTensorDim) return false;
    if (!reference) reference = firstOfMaxRank;

    // Inputs of another rank have no defined place in the output (the
    // kernels join same-rank tensors only).
    for (size_t j = 0; j < op.inputs.size(); ++j) {
        if (mWorkspace.RWOperand(op.inputs[j]).tensorParams.logicShape.Size() != rank) {
            KV_LOGE << "Concat op inputs[" << j << "] has different dim";
            return false;
        }
    }
    int axis = 0;
    if (!WrapAxis(axis, op.params.ConcatParams.axis, rank)) {
        KV_LOGE << "Concat op illegal axis";
        return false;
    }

    DnnSizeLimitedArray<int, 8> shape = reference->logicShape;
    int64_t joined = 0;
    for (size_t j = 0; j < op.inputs.size(); ++j) {
        const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[j]).tensorParams;
        const bool empty = input.IsEmpty();
        for (int k = 0; k < rank; ++k) {
            if (k == axis) {
                // An empty input adds its size on the axis; a negative size
                // is no size and would shrink the output below its inputs.
                if (input.logicShape[k] < 0) {
                    KV_LOGE << "Concat op inputs[" << j << "] has negative size";
                    return false;
                }
                joined += input.logicShape[k];
            } else if (!empty && input.logicShape[k] != reference->logicShape[k]) {
                KV_LOGE << "Concat op inputs[" << j << "] has different shape";
                return false;
            }
        }
        // Sizes stay in int32 on the way, so no sum of up to 2^31 inputs wraps.
        if (joined < 0 || joined > INT32_MAX) {
            KV_LOGE << "Concat op illegal output size";
            return false;
        }
    }
    shape[axis] = static_cast<int>(joined);
    mWorkspace.RWOperand(op.outputs[0]).tensorParams.logicShape = shape;
    if (mAccumulate) DefaultAccumBytes(*mpStats, op, mWorkspace.ReadWriteOperands(), mWorkspace.ReadOnlyOperands());
    return true;
}

bool DnnOpInfoFormatter::VisitConcatParams(const DnnOperator& op) {
    mTypeString = GetOperatorName(op.kind);
    std::ostringstream os;
    os << "axis=" << op.params.ConcatParams.axis;
    mDescString = os.str();
    return true;
}

bool DnnPhyscLayoutsConverter::VisitConcatParams(DnnOperator& op) {
    if (mTargetLayout.layoutKind == mSourceLayout.layoutKind) return true;
    if (op.inputs.empty() || op.outputs.size() != 1) return false;
    if (!FloatOperandsFitTarget(*this, op)) return false;
    return ConvertAxisParam(*this, op, op.params.ConcatParams.axis, false);
}

} // namespace dnn
} // namespace kova
