// FakeQuantize operator: quantise and dequantise in place of an int8 path.

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

// Needs exactly one input and one output.
bool DnnDataKindCalculator::VisitFakeQuantizeParams(const DnnOperator& op) {
    if (op.inputs.size() != 1) {
        KV_LOGE << "FakeQuantize op #inputs != 1";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "FakeQuantize op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitFakeQuantizeParams(const DnnOperator& op) {
    if (op.inputs.size() != 1 || op.outputs.size() != 1) return false;
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "FakeQuantize op empty input";
        return false;
    }
    DnnTensorParams& output = mWorkspace.RWOperand(op.outputs[0]).tensorParams;
    // The output copies the whole tensor parameter record of the input.
    output = input;
    // Per element the cost is 2 comparisons, 2 adds, 1 division and 1 multiply. Ten elements add
    // 20, 20, 10 and 10, plus the byte counts.
    if (mAccumulate) {
        const int64_t n = CostElements(output.logicShape);
        mpStats->numComp += 2 * n;
        mpStats->numAdd += 2 * n;
        mpStats->numDiv += n;
        mpStats->numMul += n;
        DefaultAccumBytes(*mpStats, op, mWorkspace.ReadWriteOperands(), mWorkspace.ReadOnlyOperands());
    }
    return true;
}

bool DnnOpInfoFormatter::VisitFakeQuantizeParams(const DnnOperator&) {
    mTypeString = "FakeQuantize";
    mDescString.clear();
    return true;
}

bool DnnPhyscLayoutsConverter::VisitFakeQuantizeParams(DnnOperator& op) {
    DnnOpFakeQuantizeParams& p = op.params.FakeQuantizeParams;
    // Nothing needs changing when the layout kind stays the same or when there is only one
    // scale/zero-point pair; otherwise the record's axis must follow the new layout.
    if (mTargetLayout.layoutKind == mSourceLayout.layoutKind || p.numScaleAndZeroPoints == 1) return true;
    if (op.inputs.empty()) return false;
    // The rank is taken from input 0, so an operator without inputs is refused.
    const int rank = mOperands.RWOperand(op.inputs[0]).tensorParams.logicShape.Size();
    int axis = 0;
    if (!ConvertAxis(axis, p.axis, rank)) return false;
    // Channel-blocked target layouts are refused. Because p.axis is written last, every failure
    // leaves the record untouched.
    if (IsChannelBlockedLayoutKind(mTargetLayout.layoutKind)) return false;
    p.axis = axis;
    return true;
}

} // namespace dnn
} // namespace kova
