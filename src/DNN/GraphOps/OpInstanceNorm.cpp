// InstanceNorm operator: normalisation per sample and channel over space.

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvTensorLayout.h"

namespace kova {
namespace dnn {

// Exactly one input and one output.
bool DnnDataKindCalculator::VisitInstanceNormParams(const DnnOperator& op) {
    if (op.inputs.size() != 1) {
        KV_LOGE << "InstanceNorm op #inputs != 1";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "InstanceNorm op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitInstanceNormParams(const DnnOperator& op) {
    if (op.inputs.size() != 1 || op.outputs.size() != 1) return false;
    // The input's layout kind is checked with KV_CHECK rather than by returning false, so an
    // out-of-range kind does not get past this point.
    const int layoutKind = DnnPhyscLayouts::LayoutAtIndex(0, op.inLayouts).layoutKind;
    KV_CHECK(layoutKind >= 0 && layoutKind < TensorLayoutKindCount);
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "InstanceNorm op empty input";
        return false;
    }
    const int rank = input.logicShape.Size();
    // The axes are always read through the channel-first (NCHW) layout in its form for this rank,
    // whatever the operator's own layouts are. A rank outside 3..5 maps to -1 and is rejected.
    const int channelFirst = rank >= 3 && rank <= 5 ? GetTensorLayoutForLogicalDim(rank, TensorLayoutKindNCHW) : -1;
    if (channelFirst < 0) {
        KV_LOGE << "InstanceNorm op illegal input/output layout";
        return false;
    }
    const DnnLogicLayout layout(channelFirst);
    int N = 1, C = 1, H = 1, W = 1;
    // H is read only at rank 4. At ranks 3 and 5 it stays 1. N and C feed only the cost, as the
    // output simply copies the input record.
    if (!layout.GetN(N, input.logicShape) || !layout.GetC(C, input.logicShape) ||
        (rank == 4 && !layout.GetH(H, input.logicShape)) || !layout.GetW(W, input.logicShape)) {
        KV_LOGE << "InstanceNorm op illegal input layout";
        return false;
    }
    mWorkspace.RWOperand(op.outputs[0]).tensorParams = input;
    if (mAccumulate) {
        // e is the element count and k = N*C is the number of normalised instances. For example,
        // (2, 3, 4, 4) gives e=96 and k=6: 198 MACC, 198 adds, 6 divisions, 12 multiplies and 6
        // transcendentals.
        const int64_t e = CostElements(input.logicShape);
        const int64_t k = CostMul(N, C);
        mpStats->numMacc += 2 * e + k;
        mpStats->numAdd += 2 * e + k;
        mpStats->numDiv += k;
        mpStats->numMul += 2 * k;
        mpStats->numTrans += k;
    }
    return true;
}

bool DnnOpInfoFormatter::VisitInstanceNormParams(const DnnOperator&) {
    mTypeString = "InstanceNorm";
    mDescString.clear();
    return true;
}

// Accepts a layout conversion without touching the params.
bool DnnPhyscLayoutsConverter::VisitInstanceNormParams(DnnOperator&) {
    return true;
}

} // namespace dnn
} // namespace kova
