/*
 * Folds a Scale operator that follows a BatchNorm into the BatchNorm's gamma and beta weights.
 * MergeScale2BN hands FoldFollowingLayers three callbacks: IsFoldableBatchNorm picks the
 * BatchNorm, MatchScale decides whether its follower can be folded, and FoldIntoBatchNorm rewrites
 * the weights.
 */
#include "DNN/GraphTrans/GtMergeScale2BN.h"

#include <cmath>

#include "DNN/GraphTrans/GtFoldWeights.h"

namespace kova {
namespace dnn {
namespace {

bool SameShape(const TensorShape& a, const TensorShape& b) {
    if (a.Size() != b.Size() || a.Size() > 8) return false;
    for (int k = 0; k < a.Size(); ++k) {
        if (a[k] != b[k]) return false;
    }
    return true;
}

// x is the BatchNorm and y its follower. Axes that are equal as written match at once. Otherwise
// both are normalised against the rank of the Scale's layout kind. An out-of-range layout kind
// aborts instead of skipping.
EFoldMatch MatchScale(DnnModel& model, int x, int y) {
    const DnnOperator& bn = model.operators[x];
    const DnnOperator& scale = model.operators[y];
    if (scale.kind != OperatorKindScale || scale.inputs.size() != 1) return EFoldMatch::NoMatch;
    const DnnOpScaleParams& s = scale.params.ScaleParams;
    if (s.numAxes != 0 && s.numAxes != 1) return EFoldMatch::NoMatch;
    const int bnAxis = bn.params.BatchNormParams.axis;
    if (s.axis == bnAxis) return EFoldMatch::Match;
    const int layoutKind = scale.physcLayout.layoutKind;
    if (static_cast<unsigned>(layoutKind) >= static_cast<unsigned>(TensorLayoutKindCount)) return EFoldMatch::Abort;
    const int rank = TensorLayoutInfo::Dimension[layoutKind];
    if (rank < 1 || NormalizeFoldAxis(s.axis, rank) != NormalizeFoldAxis(bnAxis, rank)) return EFoldMatch::NoMatch;
    return EFoldMatch::Match;
}

// Scale factors (or bias) in the form numAxes asks for: one value per
// BatchNorm channel, or a single value for all channels.
bool FitsBatchNorm(const CPUTensor& values, const CPUTensor& beta, int numAxes) {
    // numAxes 0 means one factor for every channel, so exactly one element is required.
    if (numAxes == 0) return values.ElementCount() == 1;
    return SameShape(values.Shape(), beta.Shape());
}

bool FoldIntoBatchNorm(DnnModel& model, int x, int y) {
    const std::vector<int>& bnWeights = model.operators[x].weights;
    const std::vector<int>& scaleWeights = model.operators[y].weights;
    const DnnOpScaleParams& s = model.operators[y].params.ScaleParams;
    const bool hasBias = s.hasBias != 0;
    if (bnWeights.size() < 4 || scaleWeights.size() < (hasBias ? 2u : 1u)) return false;

    CPUTensor gammaShared, betaShared;
    // The stored shapes of gamma and beta are compared through shared views before anything is
    // converted to float.
    if (!model.IsROOperandIndexValid(bnWeights[0]) || !model.IsROOperandIndexValid(bnWeights[1]) ||
        !model.readOnlyOperands[bnWeights[0]].ShareTo(gammaShared, false) ||
        !model.readOnlyOperands[bnWeights[1]].ShareTo(betaShared, false) ||
        !SameShape(gammaShared.Shape(), betaShared.Shape()))
        return false;
    CPUTensor gamma, beta, factors, bias;
    if (!LoadWeightAsFloat(model, bnWeights[0], gamma) || !LoadWeightAsFloat(model, bnWeights[1], beta) ||
        gamma.ElementCount() != beta.ElementCount())
        return false;
    if (!LoadWeightAsFloat(model, scaleWeights[0], factors) || !FitsBatchNorm(factors, beta, s.numAxes)) return false;
    if (hasBias && (!LoadWeightAsFloat(model, scaleWeights[1], bias) || !FitsBatchNorm(bias, beta, s.numAxes)))
        return false;

    const int64_t n = beta.ElementCount();
    float* g = gamma.DataAs<float>();
    float* b = beta.DataAs<float>();
    const float* f = factors.DataAs<float>();
    const float* c = hasBias ? bias.DataAs<float>() : nullptr;
    // BatchNorm then Scale gives f*(gamma*xhat + beta) + c, so gamma becomes f*gamma and beta
    // becomes f*beta + c. With numAxes 0, `from` stays 0 and the one factor is used for every
    // channel. Example: gamma 2, beta 1, f 3, c 0.5 gives gamma 6 and beta 3.5.
    for (int64_t k = 0; k < n; ++k) {
        const int64_t from = s.numAxes == 1 ? k : 0;
        g[k] *= f[from];
        b[k] = hasBias ? std::fma(f[from], b[k], c[from]) : b[k] * f[from];
    }
    // Beta is written first, and gamma is written only if that write succeeded.
    return WriteBackWeight(model, x, 1, beta) && WriteBackWeight(model, x, 0, gamma);
}

} // namespace

bool MergeScale2BN(DnnModel& model) {
    FoldRules rules;
    rules.isCandidate = &IsFoldableBatchNorm;
    rules.matchFollower = &MatchScale;
    rules.fold = &FoldIntoBatchNorm;
    rules.renameInCopy = false;
    return FoldFollowingLayers(model, rules);
}

} // namespace dnn
} // namespace kova
