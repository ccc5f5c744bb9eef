#pragma once

// Helpers of the transforms that fold a per-channel affine layer (BatchNorm,
// Scale) into the weights of the operator before it: the channel axis a
// layout decides, weights read as dense fp32 copies, and the rule that writes
// a folded weight back without changing what other operators read.

#include <functional>

#include "DNN/KvDnnModel.h"
#include "Foundation/KvTensor.h"

namespace kova {
namespace dnn {

// Axis a normalised for rank r: (a + r) % r with the dividend's sign, so -1
// becomes r - 1 and an axis below -r stays negative (matching nothing).
inline int NormalizeFoldAxis(int axis, int rank) {
    return (axis + rank) % rank;
}

// The channel axis and rank of a layout kind, when it has a usable channel
// axis (false for NoLayout, the blocked kinds and the rank-generic kinds).
// The kind must be a valid layout kind.
bool ChannelAxisOfLayout(int layoutKind, int& axis, int& rank);

// True when the operator's fused-activation record (every kind that can
// carry one starts its parameters with it) is empty. A layer after
// act(conv) cannot be folded into conv's weights.
bool HasNoFusedActivation(const DnnOperator& op);

// A dense fp32 copy of read-only operand `index`; false for an invalid
// index, quantised data, too little data or a kind other than fp16/fp32.
bool LoadWeightAsFloat(const DnnModel& model, int index, CPUTensor& values);

// Appends an fp32 zero bias of `count` elements, consumed by operator
// `owner`, to the model and to the owner's weights.
bool AddZeroBias(DnnModel& model, int owner, int count);

// Makes weight slot `slot` of operator `owner` hold `values`: in place when
// the owner is the operand's only consumer, else through a new operand with
// the same name and tensor parameters, so the other consumers keep their
// bytes.
bool WriteBackWeight(DnnModel& model, int owner, int slot, const CPUTensor& values);

// A BatchNorm that normalises with stored statistics taken from its four
// weights (gamma, beta, mean, variance), the only kind that folds.
bool IsFoldableBatchNorm(const DnnOperator& op);

// No weight of operators x and y carries quantisation parameters (folded
// values would no longer match them).
bool NoQuantizedWeights(DnnModel& model, int x, int y);

// The per-channel affine map of a BatchNorm's first `channels` channels, in
// fp32: x -> (x - mean) * scale + beta with scale = gamma / sqrt(var + eps).
class BatchNormScales {
public:
    // False for too few or invalid weights, data that cannot be read as fp32,
    // or fewer than `channels` values in one of them.
    bool Load(const DnnModel& model, int batchNorm, int channels);
    float ScaleOf(int k) const;
    // The folded bias of channel k: fma(bias - mean, scale, beta), rounded once.
    float FoldedBias(float bias, float scale, int k) const;

private:
    CPUTensor mGamma, mBeta, mMean, mVariance;
    float mEps = 0.0f;
};

// The walk the folding transforms share. Every operator X that `isCandidate`
// accepts and whose first output o feeds exactly one operator Y (and is no
// model output) is offered to `matchFollower`; a matched pair has every
// consumer of Y's first output y read o instead, o takes y's name, y and Y
// are dropped, and `fold` moves Y's constants into X's weights. After the
// walk the operator list is rebuilt and the read-write indices renumbered.
// With `renameInCopy` the renaming goes to a working copy of the read-write
// list that replaces the model's list only at the end.
enum class EFoldMatch { NoMatch, Match, Abort };
struct FoldRules {
    std::function<bool(const DnnOperator& x)> isCandidate;
    std::function<EFoldMatch(DnnModel& model, int x, int y)> matchFollower;
    std::function<bool(DnnModel& model, int x, int y)> fold;
    bool renameInCopy = true;
};
bool FoldFollowingLayers(DnnModel& model, const FoldRules& rules);

} // namespace dnn
} // namespace kova
