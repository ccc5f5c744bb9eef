// Gru operator: gated recurrent unit over a (T, B, I) sequence.

#include <string>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/GraphOps/OpRecurrent.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

// No operand counts are checked here. They are checked in the shape calculation, where the
// expected input count depends on the params.
bool DnnDataKindCalculator::VisitGruParams(const DnnOperator& op) {
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitGruParams(const DnnOperator& op) {
    const DnnOpGruParams& p = op.params.GruParams;
    // One sequence input, plus one input for each optional operand that is both present and
    // dynamic. Each bool adds 0 or 1. For example, dynamic sequence lengths and a static initial H
    // give 2.
    const size_t expected = 1u + (p.hasSequenceLens && p.dynamicSequenceLens) + (p.hasInitialH && p.dynamicInitialH);
    if (op.inputs.size() != expected) {
        KV_LOGE << "Gru op #inputs != " << expected;
        return false;
    }
    // One or two outputs are accepted.
    if (op.outputs.size() != 1 && op.outputs.size() != 2) {
        KV_LOGE << "Gru op illegal #outputs";
        return false;
    }
    int T = 1, B = 1, I = 1;
    if (!CalcRecurrentShapes("Gru", op, p.hiddenSize, p.direction, mWorkspace, T, B, I)) return false;
    if (mAccumulate) {
        const int64_t H = p.hiddenSize;
        const int64_t D = p.direction == RnnDirectionKindBidirectional ? 2 : 1;
        // Cost per time step, batch item, hidden unit and direction is 3*(I+H)+2. For example,
        // I=10 and H=20 give 92. With T=5, B=1 and one direction, that adds 5*1*20*1*92 = 9200.
        const int64_t perStep = CostMul(3, static_cast<int64_t>(I) + H) + 2;
        mpStats->numMacc += CostMul(CostMul(CostMul(CostMul(T, B), H), D), perStep);
        // The forward pass (forward or bidirectional) uses activations[0] over 2H and
        // activations[2] over H. The backward pass uses [1] and [3] in the same way.
        if (p.direction != RnnDirectionKindBackward) {
            AccumRecurrentActivation(*mpStats, p.activations[2], T, B, H);
            AccumRecurrentActivation(*mpStats, p.activations[0], T, B, 2 * H);
        }
        if (p.direction != RnnDirectionKindForward) {
            AccumRecurrentActivation(*mpStats, p.activations[3], T, B, H);
            AccumRecurrentActivation(*mpStats, p.activations[1], T, B, 2 * H);
        }
    }
    return true;
}

bool DnnOpInfoFormatter::VisitGruParams(const DnnOperator& op) {
    const DnnOpGruParams& p = op.params.GruParams;
    mTypeString = "Gru";
    mDescString =
        std::string("dir=") + GetRnnDirectionName(p.direction) + ", hiddenSize=" + std::to_string(p.hiddenSize);
    return true;
}

// Refuses every physical layout conversion.
bool DnnPhyscLayoutsConverter::VisitGruParams(DnnOperator&) {
    return false;
}

} // namespace dnn
} // namespace kova
