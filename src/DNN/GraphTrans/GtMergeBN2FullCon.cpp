/*
 * Folds a BatchNorm that follows a FullyConnected into its matrix and bias through
 * FoldFollowingLayers, using the same split as the convolution fold: a candidate test, a follower
 * match, and an fp32 rewrite of the weights.
 */
#include "DNN/GraphTrans/GtMergeBN2FullCon.h"

#include "DNN/GraphTrans/GtFoldWeights.h"

namespace kova {
namespace dnn {
namespace {

bool IsFullyConnected(const DnnOperator& op) {
    // A fused activation sits between the FullyConnected and the BatchNorm, so folding past it
    // would change the result.
    return op.kind == OperatorKindFullyConnected && HasNoFusedActivation(op);
}

EFoldMatch MatchBatchNorm(DnnModel& model, int x, int y) {
    const DnnOperator& fc = model.operators[x];
    const DnnOperator& bn = model.operators[y];
    if (!IsFoldableBatchNorm(bn)) return EFoldMatch::NoMatch;
    const int fcAxis = fc.params.FullyConnectedParams.axis;
    const int bnAxis = bn.params.BatchNormParams.axis;
    // Differing axes still match when both normalise to the same axis against the rank of the
    // FullyConnected output; a rank below 1 gives no match.
    if (bnAxis != fcAxis) {
        const int rank = model.readWriteOperands[fc.outputs[0]].tensorParams.logicShape.Size();
        if (rank < 1 || NormalizeFoldAxis(bnAxis, rank) != NormalizeFoldAxis(fcAxis, rank)) return EFoldMatch::NoMatch;
    }
    return NoQuantizedWeights(model, x, y) ? EFoldMatch::Match : EFoldMatch::NoMatch;
}

bool FoldIntoFullyConnected(DnnModel& model, int x, int y) {
    DnnOpFullyConnectedParams& fc = model.operators[x].params.FullyConnectedParams;
    const int channels = fc.numOutputs;
    if (channels < 1) return false;
    // A missing bias requires exactly one weight, and hasBias is set only after the zero bias of
    // numOutputs elements has been added.
    if (fc.hasBias == 0) {
        if (model.operators[x].weights.size() != 1 || !AddZeroBias(model, x, channels)) return false;
        fc.hasBias = 1;
    }
    CPUTensor matrix, bias;
    const std::vector<int>& weights = model.operators[x].weights;
    if (weights.size() < 2 || !LoadWeightAsFloat(model, weights[0], matrix) ||
        !LoadWeightAsFloat(model, weights[1], bias))
        return false;
    // The matrix is [rows, channels], so output channel k is a column rather than a row.
    if (matrix.Rank() != 2 || matrix.Shape()[1] != channels || bias.ElementCount() < channels) return false;

    BatchNormScales stats;
    if (!stats.Load(model, y, channels)) return false;
    const int rows = matrix.Shape()[0];
    float* m = matrix.DataAs<float>();
    float* b = bias.DataAs<float>();
    for (int k = 0; k < channels; ++k) {
        const float scale = stats.ScaleOf(k);
        // Column k has stride channels: in a [4, 3] matrix, column 1 is elements 1, 4, 7 and 10.
        // The 64-bit product keeps large offsets from overflowing.
        for (int r = 0; r < rows; ++r) m[static_cast<int64_t>(r) * channels + k] *= scale;
        b[k] = stats.FoldedBias(b[k], scale, k);
    }
    return WriteBackWeight(model, x, 0, matrix) && WriteBackWeight(model, x, 1, bias);
}

} // namespace

bool MergeBN2FullCon(DnnModel& model) {
    FoldRules rules;
    rules.isCandidate = &IsFullyConnected;
    rules.matchFollower = &MatchBatchNorm;
    rules.fold = &FoldIntoFullyConnected;
    return FoldFollowingLayers(model, rules);
}

} // namespace dnn
} // namespace kova
