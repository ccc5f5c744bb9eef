// Const operator: its only weight is the value; the output takes the
// weight's shape and the record's data kind.

#include <string>

#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

// The output kind is dstDataKind, range-checked by an unsigned compare that also rejects
// negatives. The weight's own data kind is not consulted, and the op needs no inputs, one output
// and exactly one weight.
bool DnnDataKindCalculator::VisitConstParams(const DnnOperator& op) {
    const int kind = op.params.ConstParams.dstDataKind;
    if (static_cast<unsigned>(kind) >= static_cast<unsigned>(StorageDataKindCount)) return false;
    if (!op.inputs.empty()) {
        KV_LOGE << "Const op #inputs != 0";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "Const op #outputs != 1";
        return false;
    }
    if (op.weights.size() != 1) {
        KV_LOGE << "Const op #weights != 1";
        return false;
    }
    mOperands.RWOperand(op.outputs[0]).tensorParams.dataKind = kind;
    *mpDataKind = StorageDataKindAny;
    return true;
}

bool DnnShapeCalculator::VisitConstParams(const DnnOperator& op) {
    // The shape comes only from the weight's logicShape, and no cost is accumulated for Const.
    if (op.outputs.size() != 1 || op.weights.size() != 1) return false;
    const DnnTensorParams& value = mWorkspace.ROOperand(op.weights[0]).tensorParams;
    if (value.IsEmpty()) {
        KV_LOGE << "Const op empty input";
        return false;
    }
    mWorkspace.RWOperand(op.outputs[0]).tensorParams.logicShape = value.logicShape;
    return true;
}

bool DnnOpInfoFormatter::VisitConstParams(const DnnOperator& op) {
    mTypeString = "Const";
    mDescString = std::string("(") + GetStorageDataKindName(op.params.ConstParams.dstDataKind) + ")";
    return true;
}

// Const ops are refused for every layout conversion.
bool DnnPhyscLayoutsConverter::VisitConstParams(DnnOperator&) {
    return false;
}

} // namespace dnn
} // namespace kova
