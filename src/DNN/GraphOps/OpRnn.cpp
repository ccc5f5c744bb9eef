// Rnn operator: a simple recurrent layer over a [seqLen, batch, inputSize]
// sequence, run forward, backward or both ways.

#include <cstdint>
#include <sstream>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

// Only the data-kind rule runs here; the input and output counts are checked in the shape pass
// below.
bool DnnDataKindCalculator::VisitRnnParams(const DnnOperator& op) {
    return DefaultCalculate(op);
}

// Output 0 gets [seqLen, dirs, batch, hiddenSize] and the optional output 1 gets [dirs, batch,
// hiddenSize]. Example: input [5, 2, 10], bidirectional, hiddenSize 16 gives [5, 2, 2, 16] and [2,
// 2, 16].
bool DnnShapeCalculator::VisitRnnParams(const DnnOperator& op) {
    const DnnOpRnnParams& p = op.params.RnnParams;
    // Sequence lengths and the initial state are extra inputs only when the
    // record says so; otherwise they are weights.
    const size_t expectedInputs =
        1 + ((p.hasSequenceLens && p.sequenceLensIsInput) ? 1 : 0) + ((p.hasInitialH && p.initialHIsInput) ? 1 : 0);
    if (op.inputs.size() != expectedInputs) {
        KV_LOGE << "Rnn op #inputs != " << expectedInputs;
        return false;
    }
    if (op.outputs.size() != 1 && op.outputs.size() != 2) {
        KV_LOGE << "Rnn op illegal #outputs";
        return false;
    }
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "Rnn op empty input";
        return false;
    }
    // Any rank other than 3 is refused without a log line.
    if (input.logicShape.Size() != 3) return false;
    const int seqLen = input.logicShape[0];
    const int batch = input.logicShape[1];
    const int inputSize = input.logicShape[2];
    const int dirs = p.direction == RnnDirectionKindBidirectional ? 2 : 1;
    // Only the logic shapes of the outputs are written; their other tensor params stay as they
    // were.
    mWorkspace.RWOperand(op.outputs[0]).tensorParams.logicShape =
        DnnSizeLimitedArray<int, 8>{seqLen, dirs, batch, p.hiddenSize};
    if (op.outputs.size() == 2) {
        mWorkspace.RWOperand(op.outputs[1]).tensorParams.logicShape =
            DnnSizeLimitedArray<int, 8>{dirs, batch, p.hiddenSize};
    }
    if (mAccumulate) {
        // Each step of one direction costs hiddenSize × (inputSize + hiddenSize)
        // multiply-accumulates. Example: 16 × (10 + 16) = 416, so 5 steps × 2 batch × 416 × 2
        // directions adds 8320.
        const int64_t perStep = CostMul(p.hiddenSize, static_cast<int64_t>(inputSize) + p.hiddenSize);
        mpStats->numMacc += CostMul(CostMul(CostMul(seqLen, batch), perStep), dirs);
        // This shape has one direction, so each direction's activation is counted on its own, and
        // a bidirectional layer counts both.
        const DnnSizeLimitedArray<int, 8> step{seqLen, 1, batch, p.hiddenSize};
        if (p.direction != RnnDirectionKindBackward) AccumActivationStats(*mpStats, p.forwardActivation, step);
        if (p.direction != RnnDirectionKindForward) AccumActivationStats(*mpStats, p.backwardActivation, step);
    }
    return true;
}

bool DnnOpInfoFormatter::VisitRnnParams(const DnnOperator& op) {
    const DnnOpRnnParams& p = op.params.RnnParams;
    mTypeString = "Rnn";
    std::ostringstream os;
    os << "dir=" << GetRnnDirectionName(p.direction) << ", hiddenSize=" << p.hiddenSize;
    mDescString = os.str();
    return true;
}

bool DnnPhyscLayoutsConverter::VisitRnnParams(DnnOperator&) {
    // The conversion is refused for every layout.
    return false;
}

} // namespace dnn
} // namespace kova
