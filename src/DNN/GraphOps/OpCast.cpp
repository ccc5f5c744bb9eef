// Cast operator: the output takes the input's shape and the target data kind.

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

namespace {
// Any value from 0 to StorageDataKindCount - 1 is a target; the unsigned cast makes negatives fail
// the same compare.
bool IsCastTarget(int kind) {
    return static_cast<unsigned>(kind) < static_cast<unsigned>(StorageDataKindCount);
}
} // namespace

// The target is checked before the operand counts, so a bad target returns false with no log; the
// output takes the target kind whatever the input kind.
bool DnnDataKindCalculator::VisitCastParams(const DnnOperator& op) {
    const int toKind = op.params.CastParams.toDataKind;
    if (!IsCastTarget(toKind)) return false;
    if (op.inputs.size() != 1) {
        KV_LOGE << "Cast op #inputs != 1";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "Cast op #outputs != 1";
        return false;
    }
    mOperands.RWOperand(op.outputs[0]).tensorParams.dataKind = toKind;
    *mpDataKind = StorageDataKindAny;
    return true;
}

bool DnnShapeCalculator::VisitCastParams(const DnnOperator& op) {
    if (!IsCastTarget(op.params.CastParams.toDataKind)) return false;
    if (op.inputs.size() != 1 || op.outputs.size() != 1) return false;
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "Cast op empty input";
        return false;
    }
    // Only logicShape is copied; the output's data kind is not touched here, so it keeps whatever
    // the data-kind visit wrote.
    mWorkspace.RWOperand(op.outputs[0]).tensorParams.logicShape = input.logicShape;
    if (mAccumulate) DefaultAccumBytes(*mpStats, op, mWorkspace.ReadWriteOperands(), mWorkspace.ReadOnlyOperands());
    return true;
}

bool DnnOpInfoFormatter::VisitCastParams(const DnnOperator& op) {
    mTypeString = "Cast";
    mDescString = std::string("to ") + GetStorageDataKindName(op.params.CastParams.toDataKind);
    return true;
}

// Cast ops are refused for every layout conversion.
bool DnnPhyscLayoutsConverter::VisitCastParams(DnnOperator&) {
    return false;
}

} // namespace dnn
} // namespace kova
