/*
 * Derives the shapes shared by recurrent operators from a rank-3 input X, and wraps a per-step
 * activation cost in a shape so the shared activation statistics can count it.
 */
#include "DNN/GraphOps/OpRecurrent.h"

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

bool CalcRecurrentShapes(const char* name, const DnnOperator& op, int hiddenSize, int direction,
                         DnnWorkspace& workspace, int& T, int& B, int& I) {
    const DnnTensorParams& x = workspace.RWOperand(op.inputs[0]).tensorParams;
    if (x.IsEmpty()) {
        KV_LOGE << name << " op empty input";
        return false;
    }
    if (x.logicShape.Size() != 3) return false;
    T = x.logicShape[0];
    B = x.logicShape[1];
    I = x.logicShape[2];
    // Bidirectional operators double the direction axis. For example, X (10, 4, 32) with
    // hiddenSize 64 gives output 0 (10, 2, 4, 64) and each later output (2, 4, 64).
    const int D = direction == RnnDirectionKindBidirectional ? 2 : 1;
    workspace.RWOperand(op.outputs[0]).tensorParams.logicShape = {T, D, B, hiddenSize};
    // Every output after the first gets the state shape, however many outputs there are.
    for (size_t i = 1; i < op.outputs.size(); ++i) {
        workspace.RWOperand(op.outputs[i]).tensorParams.logicShape = {D, B, hiddenSize};
    }
    return true;
}

void AccumRecurrentActivation(OpStats& stats, const DnnOpActivationParams& act, int T, int B, int64_t x) {
    // The shape only carries the element count; keep it within int sizes.
    const int xs = x > INT32_MAX ? INT32_MAX : static_cast<int>(x);
    // A count of T*B*x elements is expressed as a 4-D shape with x clamped at INT32_MAX.
    DnnShapeCalculator::AccumActivationStats(stats, act, DnnSizeLimitedArray<int, 8>{T, 1, B, xs});
}

} // namespace dnn
} // namespace kova
