// GlobalPooling operator: one average or maximum per sample and channel.

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/GraphOps/OpPooling.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvTensorLayout.h"

namespace kova {
namespace dnn {

// The operand-count rule is shared with the other pooling operators: exactly one input and one
// output, with the operator's name in the log.
bool DnnDataKindCalculator::VisitGlobalPoolingParams(const DnnOperator& op) {
    return CheckPoolingOperandCounts(op) && DefaultCalculate(op);
}

// The output keeps the input's N and C and sets every spatial axis (W, and H and D where present)
// to 1.
bool DnnShapeCalculator::VisitGlobalPoolingParams(const DnnOperator& op) {
    const DnnOpGlobalPoolingParams& p = op.params.GlobalPoolingParams;
    if (op.inputs.size() != 1 || op.outputs.size() != 1) return false;
    int inLogic = 0, outLogic = 0;
    if (!GetOperand0LogicLayouts(op, inLogic, outLogic)) {
        KV_LOGE << "GlobalPooling op illegal input/output layout";
        return false;
    }
    // Casting to unsigned turns a negative kind into a huge value, so one compare rejects both
    // negative and too-large kinds before PoolingStats indexes its table with it.
    if (static_cast<unsigned>(p.poolingKind) >= static_cast<unsigned>(PoolingKindCount)) {
        KV_LOGE << "GlobalPooling op illegal pooling";
        return false;
    }
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "GlobalPooling op empty input";
        return false;
    }
    const int rank = input.logicShape.Size();
    if (rank < 3 || rank > 5) {
        KV_LOGE << "GlobalPooling op unsupported tensor dim: " << rank;
        return false;
    }
    int N = 1, C = 1, D = 1, H = 1, W = 1;
    DnnTensorParams& output = mWorkspace.RWOperand(op.outputs[0]).tensorParams;
    // A 3-D tensor has no H. Both logic layouts are first mapped to their 3-D form, and the layout
    // object is built from that form's table entry. A negative kind means the layout has no 3-D
    // form.
    if (rank == 3) {
        const int inKind = GetTensorLayoutForLogicalDim(3, inLogic);
        const int outKind = GetTensorLayoutForLogicalDim(3, outLogic);
        if (inKind < 0 || outKind < 0) return false;
        const DnnLogicLayout inLayout(TensorLayoutInfo::LogicLayout[inKind]);
        if (!inLayout.GetN(N, input.logicShape) || !inLayout.GetC(C, input.logicShape) ||
            !inLayout.GetW(W, input.logicShape)) {
            return false;
        }
        // The output shape must have its final rank before the setters write N, C and the spatial
        // axes into it.
        output.logicShape.SetSize(rank);
        const DnnLogicLayout outLayout(TensorLayoutInfo::LogicLayout[outKind]);
        if (!outLayout.SetN(N, output.logicShape) || !outLayout.SetC(C, output.logicShape) ||
            !outLayout.SetW(1, output.logicShape)) {
            return false;
        }
    } else {
        // Ranks 4 and 5 use the operator's logic layouts as they are. D is read and written only
        // at rank 5, so at rank 4 it stays 1 and drops out of the count.
        const DnnLogicLayout inLayout(inLogic);
        if ((rank == 5 && !inLayout.GetD(D, input.logicShape)) || !inLayout.GetN(N, input.logicShape) ||
            !inLayout.GetC(C, input.logicShape) || !inLayout.GetH(H, input.logicShape) ||
            !inLayout.GetW(W, input.logicShape)) {
            KV_LOGE << "GlobalPooling op illegal input layout";
            return false;
        }
        output.logicShape.SetSize(rank);
        const DnnLogicLayout outLayout(outLogic);
        if ((rank == 5 && !outLayout.SetD(1, output.logicShape)) || !outLayout.SetN(N, output.logicShape) ||
            !outLayout.SetC(C, output.logicShape) || !outLayout.SetH(1, output.logicShape) ||
            !outLayout.SetW(1, output.logicShape)) {
            KV_LOGE << "GlobalPooling op illegal output layout";
            return false;
        }
    }
    if (mAccumulate) {
        // One visit per input element. For example, N=1, C=64, H=W=7 gives 3136. At rank 3, D and
        // H stay 1, so the count is N*C*W.
        const int64_t count = CostMul(CostMul(CostMul(CostMul(N, C), D), H), W);
        // The kind's per-step row from PoolingStats is scaled by the visit count. The fused
        // activation is then costed over the output shape, and the byte traffic is counted last.
        mpStats->Accum(count, PoolingStats(p.poolingKind));
        AccumActivationStats(*mpStats, p.activation, output.logicShape);
        DefaultAccumBytes(*mpStats, op, mWorkspace.ReadWriteOperands(), mWorkspace.ReadOnlyOperands());
    }
    return true;
}

bool DnnOpInfoFormatter::VisitGlobalPoolingParams(const DnnOperator& op) {
    const DnnOpGlobalPoolingParams& p = op.params.GlobalPoolingParams;
    // The type string joins the pooling name and the fused-activation suffix onto the base name.
    // The description stays empty.
    mTypeString = std::string("GlobalPooling") + GetPoolingName(p.poolingKind) + FusedActivationSuffix(p.activation);
    mDescString.clear();
    return true;
}

// Accepts any layout conversion and leaves the params unchanged.
bool DnnPhyscLayoutsConverter::VisitGlobalPoolingParams(DnnOperator&) {
    return true;
}

} // namespace dnn
} // namespace kova
