// Activation operator: output i mirrors input i.

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

// Needs as many outputs as inputs and copies each input's data kind onto the output at the same
// index. Only the first input's kind goes into *mpDataKind, so an op with zero inputs and zero
// outputs still succeeds and leaves *mpDataKind untouched.
bool DnnDataKindCalculator::VisitActivationParams(const DnnOperator& op) {
    if (op.inputs.size() != op.outputs.size()) {
        KV_LOGE << "Activation op #inputs != #outputs";
        return false;
    }
    for (size_t i = 0; i < op.inputs.size(); ++i) {
        const int kind = mOperands.RWOperand(op.inputs[i]).tensorParams.dataKind;
        mOperands.RWOperand(op.outputs[i]).tensorParams.dataKind = kind;
        if (i == 0) *mpDataKind = kind;
    }
    return true;
}

// Each output takes a full copy of its paired input's tensor params, not just the shape.
// Activation cost is added per pair only when a real activation kind is set, while byte traffic is
// counted once for the whole op after the loop.
bool DnnShapeCalculator::VisitActivationParams(const DnnOperator& op) {
    const DnnOpActivationParams& p = op.params.ActivationParams;
    if (op.inputs.size() != op.outputs.size()) return false;
    for (size_t i = 0; i < op.inputs.size(); ++i) {
        const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[i]).tensorParams;
        if (input.IsEmpty()) {
            KV_LOGE << "Activation op empty input";
            return false;
        }
        DnnTensorParams& output = mWorkspace.RWOperand(op.outputs[i]).tensorParams;
        output = input;
        if (mAccumulate && p.activationKind != ActivationKindNone) {
            AccumActivationStats(*mpStats, p, output.logicShape);
        }
    }
    if (mAccumulate) DefaultAccumBytes(*mpStats, op, mWorkspace.ReadWriteOperands(), mWorkspace.ReadOnlyOperands());
    return true;
}

bool DnnOpInfoFormatter::VisitActivationParams(const DnnOperator& op) {
    mTypeString = GetActivationName(op.params.ActivationParams.activationKind);
    mDescString.clear();
    return true;
}

// Any layout change is accepted with no rewrite, since each output simply mirrors its input.
bool DnnPhyscLayoutsConverter::VisitActivationParams(DnnOperator&) {
    return true;
}

} // namespace dnn
} // namespace kova
