// Custom operator kind: every question is handed to the operator's
// custom-operator object; without one the members fail.

#include <string>

#include "DNN/KvDnnOperatorVisitor.h"

namespace kova {
namespace dnn {

bool DnnDataKindCalculator::VisitCustomParams(const DnnOperator& op) {
    if (!op.customOp) return false;
    return op.customOp->CalculateDataKind(op, mOperands, *mpDataKind);
}

bool DnnShapeCalculator::VisitCustomParams(const DnnOperator& op) {
    if (!op.customOp) return false;
    return op.customOp->CalculateShape(op, mWorkspace, *mpStats, mAccumulate);
}

bool DnnOpInfoFormatter::VisitCustomParams(const DnnOperator& op) {
    if (!op.customOp) return false;
    op.customOp->GetTypeString(mTypeString);
    if (mTypeString.empty()) {
        mTypeString = "Custom operator (TypeID = " + std::to_string(op.customOp->GetTypeID()) + ")";
    }
    op.customOp->GetDescString(mDescString);
    return true;
}

bool DnnPhyscLayoutsConverter::VisitCustomParams(DnnOperator& op) {
    if (!op.customOp) return false;
    return op.customOp->ConvertPhyscLayouts(mTargetLayouts, mTargetLayout);
}

} // namespace dnn
} // namespace kova
