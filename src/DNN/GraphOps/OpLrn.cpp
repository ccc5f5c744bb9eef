// Lrn operator: local response normalisation across neighbouring channels.

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

// Exactly one input and one output.
bool DnnDataKindCalculator::VisitLrnParams(const DnnOperator& op) {
    if (op.inputs.size() != 1) {
        KV_LOGE << "Lrn op #inputs != 1";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "Lrn op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

// Shared by Lrn and Normalize. It checks that the input is non-empty and 4-D, then reads N, C, H
// and W through the input's logic layout. Only Lrn asks for the within-channel check.
bool ReadNCHWForNorm(const char* name, const DnnOperator& op, const DnnTensorParams& input, bool checkWithinChannel,
                     int withinChannel, int& N, int& C, int& H, int& W) {
    int inLogic = 0, outLogic = 0;
    GetOperand0LogicLayouts(op, inLogic, outLogic); // validates both layout kinds
    // The within-channel mode is refused when the check is requested. Normalize passes false, so
    // this never applies to it.
    if (checkWithinChannel && withinChannel) {
        KV_LOGE << "Lrn normWithinChannel not support yet";
        return false;
    }
    if (input.IsEmpty()) {
        KV_LOGE << name << " op empty input";
        return false;
    }
    // Only 4-D tensors are accepted, so all four getters below have an axis to read.
    if (input.logicShape.Size() != 4) {
        KV_LOGE << name << " op input dim != 4";
        return false;
    }
    const DnnLogicLayout layout(inLogic);
    if (!layout.GetN(N, input.logicShape) || !layout.GetC(C, input.logicShape) || !layout.GetH(H, input.logicShape) ||
        !layout.GetW(W, input.logicShape)) {
        KV_LOGE << name << " op illegal input layout";
        return false;
    }
    return true;
}

bool DnnShapeCalculator::VisitLrnParams(const DnnOperator& op) {
    const DnnOpLrnParams& p = op.params.LrnParams;
    if (op.inputs.size() != 1 || op.outputs.size() != 1) return false;
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    int N = 1, C = 1, H = 1, W = 1;
    // N, C, H and W are read only to validate the input. The cost below uses just the element
    // count.
    if (!ReadNCHWForNorm("Lrn", op, input, true, p.normWithinChannel, N, C, H, W)) return false;
    // The output copies the input's tensor record unchanged.
    mWorkspace.RWOperand(op.outputs[0]).tensorParams = input;
    if (mAccumulate) {
        const int64_t e = CostElements(input.logicShape);
        // Each element costs 2*radius+2 MACC, widened to 64 bits before doubling. For example,
        // radius 2 gives 6 per element, so (1, 64, 8, 8) = 4096 elements adds 24576.
        mpStats->numMacc += CostMul(e, 2 * static_cast<int64_t>(p.radius) + 2);
        mpStats->numMul += e;
        mpStats->numTrans += e;
    }
    return true;
}

bool DnnOpInfoFormatter::VisitLrnParams(const DnnOperator&) {
    mTypeString = "Lrn";
    mDescString.clear();
    return true;
}

// Accepts a layout conversion without touching the params.
bool DnnPhyscLayoutsConverter::VisitLrnParams(DnnOperator&) {
    return true;
}

} // namespace dnn
} // namespace kova
