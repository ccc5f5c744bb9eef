// Dropout operator: passes its input through (scaled when not scaled in training).

#include <sstream>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

// Succeeds only with exactly one input and one output, logging which count is wrong, and then
// leaves the data kind to DefaultCalculate.
bool DnnDataKindCalculator::VisitDropoutParams(const DnnOperator& op) {
    if (op.inputs.size() != 1) {
        KV_LOGE << "Dropout op #inputs != 1";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "Dropout op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitDropoutParams(const DnnOperator& op) {
    if (op.inputs.size() != 1 || op.outputs.size() != 1) return false;
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "Dropout op empty input";
        return false;
    }
    // A rank-0 input is refused without a log, after the emptiness check.
    if (input.logicShape.Size() == 0) return false;
    DnnTensorParams& output = mWorkspace.RWOperand(op.outputs[0]).tensorParams;
    // The whole tensor parameter record is copied, not just the logic shape, so the output takes
    // on the input's data kind and other parameters too.
    output = input;
    // One multiply per element is counted only when scaleTrain is 0: a 2x3x4 input adds the
    // element count of 24 to numMul. No byte count is added here.
    if (mAccumulate && op.params.DropoutParams.scaleTrain == 0) {
        mpStats->numMul += CostElements(output.logicShape);
    }
    return true;
}

bool DnnOpInfoFormatter::VisitDropoutParams(const DnnOperator& op) {
    const DnnOpDropoutParams& p = op.params.DropoutParams;
    std::ostringstream desc;
    desc << "ratio=" << p.dropoutRatio;
    // The ", scale=true" suffix appears in exactly the case where shape calculation counts
    // multiplies.
    if (p.scaleTrain == 0) desc << ", scale=true";
    mTypeString = "Dropout";
    mDescString = desc.str();
    return true;
}

// Any target layout is accepted.
bool DnnPhyscLayoutsConverter::VisitDropoutParams(DnnOperator&) {
    return true;
}

} // namespace dnn
} // namespace kova
