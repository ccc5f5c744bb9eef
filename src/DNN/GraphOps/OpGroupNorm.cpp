// GroupNorm operator: normalisation over groups of channels.

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

// Exactly one input and one output; otherwise it logs and fails before any data kind is set.
bool DnnDataKindCalculator::VisitGroupNormParams(const DnnOperator& op) {
    if (op.inputs.size() != 1) {
        KV_LOGE << "GroupNorm op #inputs != 1";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "GroupNorm op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitGroupNormParams(const DnnOperator& op) {
    if (op.inputs.size() != 1 || op.outputs.size() != 1) return false;
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "GroupNorm op empty input";
        return false;
    }
    // The whole tensor record is copied from the input, so the output has the same shape and
    // everything else DnnTensorParams carries.
    mWorkspace.RWOperand(op.outputs[0]).tensorParams = input;
    // One MACC per element. For example, an input of (1, 32, 16, 16) adds 8192.
    if (mAccumulate) mpStats->numMacc += CostElements(input.logicShape);
    return true;
}

bool DnnOpInfoFormatter::VisitGroupNormParams(const DnnOperator&) {
    mTypeString = "GroupNorm";
    mDescString.clear();
    return true;
}

// Accepts a layout conversion without touching the params.
bool DnnPhyscLayoutsConverter::VisitGroupNormParams(DnnOperator&) {
    return true;
}

} // namespace dnn
} // namespace kova
