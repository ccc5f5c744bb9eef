// CumSum operator: running sums along one axis, given by the record or by a
// second input; the output mirrors the data.

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

namespace {
size_t CumSumInputCount(const DnnOperator& op) {
    return op.params.CumSumParams.useDynamicAxis ? 2 : 1;
}
} // namespace

bool DnnDataKindCalculator::VisitCumSumParams(const DnnOperator& op) {
    const size_t inputCount = CumSumInputCount(op);
    if (op.inputs.size() != inputCount) {
        KV_LOGE << "CumSum op #inputs != " << inputCount;
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "CumSum op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitCumSumParams(const DnnOperator& op) {
    if (op.inputs.size() != CumSumInputCount(op) || op.outputs.size() != 1) return false;
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "CumSum op empty input";
        return false;
    }
    // The record's axis is known now and the kernels index the data by it:
    // an axis below -rank has no position (one from rank up wraps), and a
    // scalar has no axis at all.
    int axis = 0;
    const DnnOpCumSumParams& p = op.params.CumSumParams;
    if (!p.useDynamicAxis && !WrapAxis(axis, p.axis, input.logicShape.Size())) {
        KV_LOGE << "CumSum op illegal axis";
        return false;
    }
    mWorkspace.RWOperand(op.outputs[0]).tensorParams = input;
    if (mAccumulate) DefaultAccumBytes(*mpStats, op, mWorkspace.ReadWriteOperands(), mWorkspace.ReadOnlyOperands());
    return true;
}

bool DnnOpInfoFormatter::VisitCumSumParams(const DnnOperator&) {
    mTypeString = "CumSum";
    mDescString.clear();
    return true;
}

bool DnnPhyscLayoutsConverter::VisitCumSumParams(DnnOperator&) {
    return false;
}

} // namespace dnn
} // namespace kova
