#include "DNN/GraphTrans/GtMatchShuffleCh.h"

#include "DNN/GraphTrans/GtGraphEdit.h"

namespace kova {
namespace dnn {
namespace {

// A Reshape whose target shape is fixed in its parameters: not a list of
// axis orders and not taken from a second input at run time.
bool IsStaticReshape(const DnnOperator& op, int rank) {
    if (op.kind != OperatorKindReshape || op.shapeCalcMode != ShapeCalculationModeStatic) return false;
    const DnnOpReshapeParams& r = op.params.ReshapeParams;
    return r.useOrders == 0 && r.useDynamicShapeOrOrders == 0 && r.shapeOrOrders.Size() == rank &&
           op.inputs.size() == 1 && op.outputs.size() == 1;
}

bool IsGroupSwap(const DnnOpPermuteParams& permute) {
    static const int kOrders[5] = {0, 2, 1, 3, 4};
    if (permute.orders.Size() != 5) return false;
    for (int k = 0; k < 5; ++k) {
        if (permute.orders[k] != kOrders[k]) return false;
    }
    return true;
}

// The split [s0, s1, s2, s3, s4] must really divide the channels of the
// reshaped tensor into s1 groups of s2: a wildcard or a mismatch there would
// give a ShuffleChannel with a wrong group count.
bool SplitsChannels(const DnnSizeLimitedArray<int, 8>& s, const DnnSizeLimitedArray<int, 8>& inputShape) {
    if (s[1] < 1 || s[2] < 1 || inputShape.Size() != 4) return false;
    const int64_t channels = static_cast<int64_t>(s[1]) * s[2];
    return inputShape[0] == s[0] && inputShape[1] == channels && inputShape[2] == s[3] && inputShape[3] == s[4];
}

} // namespace

bool MatchShuffleCh(DnnModel& model) {
    if (model.operators.empty() || model.readWriteOperands.empty()) return false;

    const std::set<int> modelOutputs = ModelOutputSet(model);
    std::vector<uint8_t> removed(model.operators.size(), 0);
    std::vector<int> rwFlags(model.readWriteOperands.size(), 0);

    for (size_t i = 0; i < model.operators.size(); ++i) {
        DnnOperator& p = model.operators[i];
        if (removed[i] != 0 || p.kind != OperatorKindPermute || p.inputs.size() != 1 || p.outputs.size() != 1) continue;
        const int a = p.inputs[0];
        const int b = p.outputs[0];
        if (!model.IsRWOperandIndexValid(a) || !model.IsRWOperandIndexValid(b)) return false;
        if (!IsGroupSwap(p.params.PermuteParams)) continue;
        if (modelOutputs.count(a) != 0 || modelOutputs.count(b) != 0) continue;

        const DnnReadWriteOperand& grouped = model.readWriteOperands[a];
        const DnnReadWriteOperand& swapped = model.readWriteOperands[b];
        // A Permute reading a model input has no Reshape before it.
        if (grouped.producer == -1) continue;
        if (!model.IsOperatorIndexValid(grouped.producer)) return false;
        const DnnOperator& r1 = model.operators[grouped.producer];
        if (!IsStaticReshape(r1, 5)) continue;
        if (grouped.consumers.size() != 1 || swapped.consumers.size() != 1) continue;
        const int c = *swapped.consumers.begin();
        if (!model.IsOperatorIndexValid(c)) return false;
        const DnnOperator& r2 = model.operators[c];
        if (!IsStaticReshape(r2, 4)) continue;

        const DnnSizeLimitedArray<int, 8>& s = r1.params.ReshapeParams.shapeOrOrders;
        const DnnSizeLimitedArray<int, 8>& t = r2.params.ReshapeParams.shapeOrOrders;
        if (s[0] != t[0] || s[3] != t[2] || s[4] != t[3]) continue;
        if (!model.IsRWOperandIndexValid(r1.inputs[0])) return false;
        if (!SplitsChannels(s, model.readWriteOperands[r1.inputs[0]].tensorParams.logicShape)) continue;

        const int groups = s[1];
        const std::vector<int> newInputs = r1.inputs;
        const std::vector<int> newOutputs = r2.outputs;
        removed[grouped.producer] = 1;
        removed[c] = 1;
        rwFlags[a] = 1;
        rwFlags[b] = 1;

        p.kind = OperatorKindShuffleChannel;
        p.params.Clear();
        p.params.ShuffleChannelParams.groups = groups;
        p.inputs = newInputs;
        p.outputs = newOutputs;
        DnnPhyscLayouts::ReplaceLayoutKindsWith(TensorLayoutKindNCHW, p.inLayouts);
        DnnPhyscLayouts::ReplaceLayoutKindsWith(TensorLayoutKindNCHW, p.outLayouts);
        p.physcLayout.layoutKind = TensorLayoutKindNCHW;
    }
    std::vector<DnnOperator> kept = KeptOperators(model.operators, removed);
    return RemoveFlaggedAndSwap(model, kept, rwFlags, model.readWriteOperands);
}

} // namespace dnn
} // namespace kova
