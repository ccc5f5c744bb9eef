// ScatterElements operator: updates written into a copy of the data tensor
// along one axis. Indices and updates are inputs or weights, each on its own.

#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

namespace {

size_t ExpectedInputs(const DnnOpScatterElementsParams& p) {
    return 1 + (p.indicesIsInput ? 1 : 0) + (p.updatesIsInput ? 1 : 0);
}

// Data, indices and updates: three operands between the inputs and weights.
bool HasScatterOperands(const DnnOperator& op) {
    const size_t n = ExpectedInputs(op.params.ScatterElementsParams);
    if (op.inputs.size() != n || op.outputs.size() != 1) return false;
    return n > 2 || op.weights.size() == 3 - n;
}

} // namespace

bool DnnDataKindCalculator::VisitScatterElementsParams(const DnnOperator& op) {
    const size_t n = ExpectedInputs(op.params.ScatterElementsParams);
    if (op.inputs.size() != n) {
        KV_LOGE << "ScatterElements op #inputs != " << n;
        return false;
    }
    if (n <= 2 && op.weights.size() != 3 - n) {
        KV_LOGE << "ScatterElements op #weights != " << 3 - n;
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "ScatterElements op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitScatterElementsParams(const DnnOperator& op) {
    if (!HasScatterOperands(op)) return false;
    const DnnTensorParams& data = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (data.IsEmpty()) {
        KV_LOGE << "ScatterElements op empty input";
        return false;
    }
    mWorkspace.RWOperand(op.outputs[0]).tensorParams = data;
    if (mAccumulate) DefaultAccumBytes(*mpStats, op, mWorkspace.ReadWriteOperands(), mWorkspace.ReadOnlyOperands());
    return true;
}

bool DnnOpInfoFormatter::VisitScatterElementsParams(const DnnOperator& op) {
    mTypeString = "ScatterElements";
    mDescString = "axis=" + std::to_string(op.params.ScatterElementsParams.axis);
    return true;
}

bool DnnPhyscLayoutsConverter::VisitScatterElementsParams(DnnOperator&) {
    return false;
}

} // namespace dnn
} // namespace kova
