// Normalize operator: L2 normalisation over channels (and space), then a scale.

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

// Exactly one input and one output.
bool DnnDataKindCalculator::VisitNormalizeParams(const DnnOperator& op) {
    if (op.inputs.size() != 1) {
        KV_LOGE << "Normalize op #inputs != 1";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "Normalize op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitNormalizeParams(const DnnOperator& op) {
    if (op.inputs.size() != 1 || op.outputs.size() != 1) return false;
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    int N = 1, C = 1, H = 1, W = 1;
    // Normalize goes through the same 4-D check as Lrn but skips the within-channel test.
    if (!ReadNCHWForNorm("Normalize", op, input, false, 0, N, C, H, W)) return false;
    mWorkspace.RWOperand(op.outputs[0]).tensorParams = input;
    if (mAccumulate) {
        const int64_t e = CostElements(input.logicShape);
        // k is the number of norms taken: one per sample when acrossSpatial, else one per (n, h,
        // w) position. For example, (1, 3, 2, 2) gives k=1 or k=4, with e=12: 12 MACC and 24
        // multiplies.
        const int64_t k = op.params.NormalizeParams.acrossSpatial ? N : CostMul(CostMul(N, H), W);
        mpStats->numMacc += e;
        mpStats->numAdd += k;
        mpStats->numDiv += k;
        mpStats->numTrans += k;
        mpStats->numMul += 2 * e;
    }
    return true;
}

bool DnnOpInfoFormatter::VisitNormalizeParams(const DnnOperator&) {
    mTypeString = "Normalize";
    mDescString.clear();
    return true;
}

// Accepts a layout conversion without touching the params.
bool DnnPhyscLayoutsConverter::VisitNormalizeParams(DnnOperator&) {
    return true;
}

} // namespace dnn
} // namespace kova
