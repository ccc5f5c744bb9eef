// LayerNorm operator: normalisation over a run of trailing axes.

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

bool DnnDataKindCalculator::VisitLayerNormParams(const DnnOperator& op) {
    if (op.inputs.size() != 1 && op.inputs.size() != 3) {
        KV_LOGE << "LayerNorm op #inputs != 1 or 3";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "LayerNorm op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitLayerNormParams(const DnnOperator& op) {
    const DnnOpLayerNormParams& p = op.params.LayerNormParams;
    if ((op.inputs.size() != 1 && op.inputs.size() != 3) || op.outputs.size() != 1) return false;
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "LayerNorm op empty input";
        return false;
    }
    // A scalar has no axis to normalise over, and an axis outside [-r, r)
    // names none of the input's axes (an end at r or beyond means r).
    const int r = input.logicShape.Size();
    int b = 0, e = r;
    if (r < 1 || !DnnNormalizeAxis(b, p.startAxis, r) || (p.endAxis < r && !DnnNormalizeAxis(e, p.endAxis, r)) ||
        b >= e) {
        KV_LOGE << "LayerNorm op illegal axes";
        return false;
    }
    mWorkspace.RWOperand(op.outputs[0]).tensorParams = input;
    return true;
}

bool DnnOpInfoFormatter::VisitLayerNormParams(const DnnOperator&) {
    mTypeString = "LayerNorm";
    mDescString.clear();
    return true;
}

bool DnnPhyscLayoutsConverter::VisitLayerNormParams(DnnOperator&) {
    return false;
}

} // namespace dnn
} // namespace kova
