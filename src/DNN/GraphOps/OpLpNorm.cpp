// LpNorm operator: L1 or L2 normalisation along one axis.

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

// Exactly one input and one output.
bool DnnDataKindCalculator::VisitLpNormParams(const DnnOperator& op) {
    if (op.inputs.size() != 1) {
        KV_LOGE << "LpNorm op #inputs != 1";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "LpNorm op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitLpNormParams(const DnnOperator& op) {
    if (op.inputs.size() != 1 || op.outputs.size() != 1) return false;
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "LpNorm op empty input";
        return false;
    }
    // The output takes the input's whole tensor record, so the shape is unchanged. The axis is not
    // checked against the rank here.
    mWorkspace.RWOperand(op.outputs[0]).tensorParams = input;
    return true;
}

bool DnnOpInfoFormatter::VisitLpNormParams(const DnnOperator& op) {
    const DnnOpLpNormParams& p = op.params.LpNormParams;
    mTypeString = "LpNorm";
    // The description lists the axis and the norm order p as std::to_string prints them.
    mDescString = "axis=" + std::to_string(p.axis) + ", p=" + std::to_string(p.p);
    return true;
}

// Whether the conversion is accepted is left to ConvertAxisParam, which is given the operator and
// its axis field.
bool DnnPhyscLayoutsConverter::VisitLpNormParams(DnnOperator& op) {
    return ConvertAxisParam(*this, op, op.params.LpNormParams.axis, true);
}

} // namespace dnn
} // namespace kova
