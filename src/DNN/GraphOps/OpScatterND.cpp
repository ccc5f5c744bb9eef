// ScatterND operator: updates written into a copy of the data tensor at
// index tuples; the output mirrors the data tensor.

#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

bool DnnDataKindCalculator::VisitScatterNDParams(const DnnOperator& op) {
    // Data, indices and updates all arrive as inputs; none of them is taken from the weights.
    if (op.inputs.size() != 3) {
        KV_LOGE << "ScatterND op #inputs != 3";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "ScatterND op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitScatterNDParams(const DnnOperator& op) {
    // The same counts are checked again here, this time without a log line.
    if (op.inputs.size() != 3 || op.outputs.size() != 1) return false;
    const DnnTensorParams& data = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (data.IsEmpty()) {
        KV_LOGE << "ScatterND op empty input";
        return false;
    }
    // The whole tensor record is copied, so the output takes the data tensor's shape, kind and
    // other params.
    mWorkspace.RWOperand(op.outputs[0]).tensorParams = data;
    if (mAccumulate) DefaultAccumBytes(*mpStats, op, mWorkspace.ReadWriteOperands(), mWorkspace.ReadOnlyOperands());
    return true;
}

bool DnnOpInfoFormatter::VisitScatterNDParams(const DnnOperator&) {
    mTypeString = "ScatterND";
    mDescString.clear();
    return true;
}

bool DnnPhyscLayoutsConverter::VisitScatterNDParams(DnnOperator&) {
    // The conversion is refused for every layout.
    return false;
}

} // namespace dnn
} // namespace kova
