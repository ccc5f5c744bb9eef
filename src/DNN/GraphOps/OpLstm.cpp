// Lstm operator: long short-term memory over a (T, B, I) sequence.

#include <string>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/GraphOps/OpRecurrent.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

// Operand counts are checked in the shape calculation, where they depend on the params.
bool DnnDataKindCalculator::VisitLstmParams(const DnnOperator& op) {
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitLstmParams(const DnnOperator& op) {
    const DnnOpLstmParams& p = op.params.LstmParams;
    // One sequence input, plus one input for each of sequence lengths, initial H and initial C
    // that is both present and dynamic. With all three, four inputs are expected.
    const size_t expected = 1u + (p.hasSequenceLens && p.dynamicSequenceLens) + (p.hasInitialH && p.dynamicInitialH) +
                            (p.hasInitialC && p.dynamicInitialC);
    if (op.inputs.size() != expected) {
        KV_LOGE << "Lstm op #inputs != " << expected;
        return false;
    }
    // One to three outputs are accepted. Zero or more than three are rejected.
    if (op.outputs.empty() || op.outputs.size() > 3) {
        KV_LOGE << "Lstm op illegal #outputs";
        return false;
    }
    int T = 1, B = 1, I = 1;
    if (!CalcRecurrentShapes("Lstm", op, p.hiddenSize, p.direction, mWorkspace, T, B, I)) return false;
    if (mAccumulate) {
        const int64_t H = p.hiddenSize;
        const int64_t D = p.direction == RnnDirectionKindBidirectional ? 2 : 1;
        // t = T*B*H. Each direction costs t*(4*(I+H)+3), plus 3t with peepholes. For example, T=2,
        // B=1, H=8, I=4 gives t=16 and 16*51 = 816, or 864 with peepholes. Bidirectional doubles
        // this to 1728.
        const int64_t t = CostMul(CostMul(T, B), H);
        int64_t perDirection = CostMul(t, CostMul(4, static_cast<int64_t>(I) + H) + 3);
        if (p.hasPeephole) perDirection += CostMul(3, t);
        mpStats->numMacc += CostMul(D, perDirection);
        // The forward pass uses activations[0] and [4] over H and [2] over 3H. The backward pass
        // uses [1], [5] and [3] in the same way.
        if (p.direction != RnnDirectionKindBackward) {
            AccumRecurrentActivation(*mpStats, p.activations[0], T, B, H);
            AccumRecurrentActivation(*mpStats, p.activations[4], T, B, H);
            AccumRecurrentActivation(*mpStats, p.activations[2], T, B, 3 * H);
        }
        if (p.direction != RnnDirectionKindForward) {
            AccumRecurrentActivation(*mpStats, p.activations[1], T, B, H);
            AccumRecurrentActivation(*mpStats, p.activations[5], T, B, H);
            AccumRecurrentActivation(*mpStats, p.activations[3], T, B, 3 * H);
        }
    }
    return true;
}

bool DnnOpInfoFormatter::VisitLstmParams(const DnnOperator& op) {
    const DnnOpLstmParams& p = op.params.LstmParams;
    mTypeString = "Lstm";
    mDescString =
        std::string("dir=") + GetRnnDirectionName(p.direction) + ", hiddenSize=" + std::to_string(p.hiddenSize);
    return true;
}

// Refuses every physical layout conversion.
bool DnnPhyscLayoutsConverter::VisitLstmParams(DnnOperator&) {
    return false;
}

} // namespace dnn
} // namespace kova
