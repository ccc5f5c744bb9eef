/*
 * Folds a BatchNorm that follows a Conv2D or Conv2DTranspose into the convolution's weights. It
 * hands three callbacks to FoldFollowingLayers: IsConvolution picks candidates, MatchBatchNorm
 * accepts, skips or aborts on a follower, and FoldIntoConvolution rewrites filter and bias in
 * fp32.
 */
#include "DNN/GraphTrans/GtMergeBN2Conv.h"

#include "DNN/GraphTrans/GtFoldWeights.h"

namespace kova {
namespace dnn {
namespace {

bool IsConvolution(const DnnOperator& op) {
    // A fused activation runs between the convolution and the BatchNorm, so folding the BatchNorm
    // into the weights would move it in front of the activation.
    return (op.kind == OperatorKindConv2D || op.kind == OperatorKindConv2DTranspose) && HasNoFusedActivation(op);
}

EFoldMatch MatchBatchNorm(DnnModel& model, int x, int y) {
    const DnnOperator& conv = model.operators[x];
    const DnnOperator& bn = model.operators[y];
    if (!IsFoldableBatchNorm(bn)) return EFoldMatch::NoMatch;
    const int layoutKind = conv.physcLayout.layoutKind;
    // The unsigned cast also catches negative kinds, and an out-of-range kind aborts rather than
    // skips.
    if (static_cast<unsigned>(layoutKind) >= static_cast<unsigned>(TensorLayoutKindCount)) return EFoldMatch::Abort;
    int channelAxis = 0, rank = 0;
    if (!ChannelAxisOfLayout(layoutKind, channelAxis, rank)) return EFoldMatch::NoMatch;
    // The BatchNorm axis, normalised against the layout's rank, must be the channel axis, or the
    // per-channel scales would land on the wrong dimension.
    if (NormalizeFoldAxis(bn.params.BatchNormParams.axis, rank) != channelAxis) return EFoldMatch::NoMatch;
    return NoQuantizedWeights(model, x, y) ? EFoldMatch::Match : EFoldMatch::NoMatch;
}

bool FoldIntoConvolution(DnnModel& model, int x, int y) {
    DnnOpConv2DParams& conv = model.operators[x].params.Conv2DParams;
    const int channels = conv.outputC;
    if (channels < 1) return false;
    // Without a bias the convolution must hold only its filter; hasBias is set only after the zero
    // bias has been added.
    if (conv.hasBias == 0) {
        if (model.operators[x].weights.size() != 1 || !AddZeroBias(model, x, channels)) return false;
        conv.hasBias = 1;
    }
    CPUTensor filter, bias;
    const std::vector<int>& weights = model.operators[x].weights;
    if (weights.size() < 2 || !LoadWeightAsFloat(model, weights[0], filter) ||
        !LoadWeightAsFloat(model, weights[1], bias))
        return false;
    if (filter.Rank() != 4 || filter.Shape()[0] != channels || bias.ElementCount() < channels) return false;

    BatchNormScales stats;
    if (!stats.Load(model, y, channels)) return false;
    // Dim 0 is the output channel, so row k is contiguous: a [16, 3, 3, 3] filter gives rowLength
    // 27, and row k starts at element 27k.
    const int64_t rowLength = filter.ElementCount() / channels;
    float* f = filter.DataAs<float>();
    float* b = bias.DataAs<float>();
    for (int k = 0; k < channels; ++k) {
        const float scale = stats.ScaleOf(k);
        float* row = f + k * rowLength;
        for (int64_t e = 0; e < rowLength; ++e) row[e] *= scale;
        b[k] = stats.FoldedBias(b[k], scale, k);
    }
    return WriteBackWeight(model, x, 0, filter) && WriteBackWeight(model, x, 1, bias);
}

} // namespace

bool MergeBN2Conv(DnnModel& model) {
    FoldRules rules;
    rules.isCandidate = &IsConvolution;
    rules.matchFollower = &MatchBatchNorm;
    rules.fold = &FoldIntoConvolution;
    return FoldFollowingLayers(model, rules);
}

} // namespace dnn
} // namespace kova
