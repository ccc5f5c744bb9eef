// ShuffleChannel operator: rearranges the channels by groups; the output
// mirrors the input.

#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

bool DnnDataKindCalculator::VisitShuffleChannelParams(const DnnOperator& op) {
    // The same counts are checked again in the shape pass, there without logging.
    if (op.inputs.size() != 1) {
        KV_LOGE << "ShuffleChannel op #inputs != 1";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "ShuffleChannel op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitShuffleChannelParams(const DnnOperator& op) {
    if (op.inputs.size() != 1 || op.outputs.size() != 1) return false;
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "ShuffleChannel op empty input";
        return false;
    }
    // Shuffling only reorders channels, so the whole record, shape and kind included, is copied
    // from the input.
    mWorkspace.RWOperand(op.outputs[0]).tensorParams = input;
    if (mAccumulate) DefaultAccumBytes(*mpStats, op, mWorkspace.ReadWriteOperands(), mWorkspace.ReadOnlyOperands());
    return true;
}

bool DnnOpInfoFormatter::VisitShuffleChannelParams(const DnnOperator& op) {
    // The type string is the operator's name, then "g" and the group count, for example the name
    // followed by "g4" for 4 groups.
    mTypeString = std::string(GetOperatorName(op.kind)) + "g" + std::to_string(op.params.ShuffleChannelParams.groups);
    mDescString.clear();
    return true;
}

bool DnnPhyscLayoutsConverter::VisitShuffleChannelParams(DnnOperator&) {
    // Every conversion is accepted and the record is not touched.
    return true;
}

} // namespace dnn
} // namespace kova
