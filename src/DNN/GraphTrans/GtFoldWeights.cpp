/*
 * Folds a per-channel affine layer into the operator before it. FoldFollowingLayers walks the
 * operators, pairing each candidate X with its single follower Y, and asks the rules whether the
 * pair matches. For a match it redirects Y's readers to X's output and marks Y for removal. It
 * then calls the fold rule, which reads weights as fp32 copies through LoadWeightAsFloat and
 * BatchNormScales. The fold rule stores results with WriteBackWeight or AddZeroBias. The operator
 * list is rebuilt once, at the end.
 */
#include "DNN/GraphTrans/GtFoldWeights.h"

#include <cmath>
#include <cstring>

#include "DNN/GraphTrans/GtGraphEdit.h"
#include "Foundation/TensorOp/CopyCastHelper.h"

namespace kova {
namespace dnn {

bool ChannelAxisOfLayout(int layoutKind, int& axis, int& rank) {
    axis = TensorLayoutInfo::CIndex[layoutKind];
    rank = TensorLayoutInfo::Dimension[layoutKind];
    return axis >= 0 && rank >= 1;
}

bool HasNoFusedActivation(const DnnOperator& op) {
    return !op.IsSupportFusedActivation() || op.params.ActivationParams.activationKind == ActivationKindNone;
}

bool IsFoldableBatchNorm(const DnnOperator& op) {
    if (op.kind != OperatorKindBatchNorm) return false;
    const DnnOpBatchNormParams& bn = op.params.BatchNormParams;
    return bn.useGlobalStats != 0 && bn.dynamicScale == 0 && bn.dynamicBias == 0 && bn.dynamicMean == 0 &&
           bn.dynamicVariance == 0;
}

bool NoQuantizedWeights(DnnModel& model, int x, int y) {
    const DnnGraphRef graph = model.GraphRef();
    return graph.AreAllROOperandsNoQuantParamsForOperator(x) && graph.AreAllROOperandsNoQuantParamsForOperator(y);
}

bool BatchNormScales::Load(const DnnModel& model, int batchNorm, int channels) {
    const DnnOperator& op = model.operators[batchNorm];
    // Weights 0 to 3 are gamma, beta, mean and variance. Requiring at least `channels` values in
    // each keeps ScaleOf and FoldedBias in range for every k below `channels`.
    if (op.weights.size() < 4) return false;
    CPUTensor* tensors[4] = {&mGamma, &mBeta, &mMean, &mVariance};
    for (int k = 0; k < 4; ++k) {
        if (!LoadWeightAsFloat(model, op.weights[k], *tensors[k]) || tensors[k]->ElementCount() < channels)
            return false;
    }
    mEps = op.params.BatchNormParams.eps;
    return true;
}

float BatchNormScales::ScaleOf(int k) const {
    // For example, variance 0.99 and eps 0.01 give a deviation of 1, so gamma 2 gives scale 2.
    const float deviation = std::sqrt(mVariance.DataAs<float>()[k] + mEps);
    return mGamma.DataAs<float>()[k] / deviation;
}

float BatchNormScales::FoldedBias(float bias, float scale, int k) const {
    // For example, bias 3, mean 1, scale 2 and beta 0.5 give (3 - 1) * 2 + 0.5 = 4.5.
    return std::fma(bias - mMean.DataAs<float>()[k], scale, mBeta.DataAs<float>()[k]);
}

bool LoadWeightAsFloat(const DnnModel& model, int index, CPUTensor& values) {
    if (!model.IsROOperandIndexValid(index)) return false;
    CPUTensor shared;
    if (!model.readOnlyOperands[index].ShareTo(shared, false)) return false;
    // Always a fresh block: the folded values must never be written into
    // bytes that the source operand still shares.
    return CopyCastHelper<TensorRef<float, CPUTensor>, CPUTensor>::Apply(
        TensorRef<float, CPUTensor>(values), shared, KvDevice::CPUDevice::DefaultDevice(), PackingInfo());
}

bool AddZeroBias(DnnModel& model, int owner, int count) {
    if (count <= 0) return false;
    DnnReadOnlyOperand bias;
    bias.tensorParams.dataKind = StorageDataKindFloat32;
    bias.tensorParams.logicShape = DnnSizeLimitedArray<int, 8>{count};
    const size_t bytes = static_cast<size_t>(count) * sizeof(float);
    // The buffer is zeroed explicitly so that the bias adds nothing until a fold writes into it.
    if (!bias.data.Create(bytes, 64)) return false;
    std::memset(bias.data.Data(), 0, bytes);
    bias.consumers.insert(owner);
    const int index = model.AddOperand(bias);
    if (index < 0) return false;
    // The bias takes the next weight slot of the owner, after its existing weights.
    model.operators[owner].weights.push_back(index);
    return true;
}

bool WriteBackWeight(DnnModel& model, int owner, int slot, const CPUTensor& values) {
    std::vector<int>& weights = model.operators[owner].weights;
    const int index = weights[slot];
    DnnReadOnlyOperand& operand = model.readOnlyOperands[index];
    // When the owner is the only reader, the new values can replace the bytes directly.
    if (operand.consumers.size() <= 1) return operand.ShareFrom(values);

    DnnReadOnlyOperand folded;
    folded.name = operand.name;
    folded.tensorParams = operand.tensorParams;
    if (!folded.ShareFrom(values)) return false;
    folded.consumers.insert(owner);
    const int added = model.AddOperand(folded); // may move the operand list
    if (added < 0) return false;
    // The `operand` reference may be stale after AddOperand, so the list is indexed again.
    model.readOnlyOperands[index].consumers.erase(owner);
    model.operators[owner].weights[slot] = added;
    return true;
}

bool FoldFollowingLayers(DnnModel& model, const FoldRules& rules) {
    if (!model.IsCreated()) return false;

    const std::set<int> modelOutputs = ModelOutputSet(model);
    // The loop fills these per-operator and per-operand flags; the graph itself is rebuilt only
    // after the walk.
    std::vector<uint8_t> removed(model.operators.size(), 0);
    std::vector<int> rwFlags(model.readWriteOperands.size(), 0);
    std::vector<DnnReadWriteOperand> workingCopy;
    if (rules.renameInCopy) workingCopy = model.readWriteOperands;
    std::vector<DnnReadWriteOperand>& renamed = rules.renameInCopy ? workingCopy : model.readWriteOperands;
    DnnGraphRef graph = model.GraphRef();

    for (size_t index = 0; index < model.operators.size(); ++index) {
        const int x = static_cast<int>(index);
        // Skips operators already absorbed as the follower of an earlier pair.
        if (removed[index] != 0) continue;
        const DnnOperator& op = model.operators[index];
        if (!rules.isCandidate(op) || op.outputs.empty()) continue;
        const int o = op.outputs[0];
        if (!model.IsRWOperandIndexValid(o)) return false;
        const DnnReadWriteOperand& between = model.readWriteOperands[o];
        // If o had other readers, or were a model output, they would see X's folded values instead
        // of X's original result.
        if (between.consumers.size() != 1 || modelOutputs.count(o) != 0) continue;
        const int y = *between.consumers.begin();
        if (!model.IsOperatorIndexValid(y)) return false;
        // The follower must be a different operator with exactly one output, which is the tensor o
        // will stand in for.
        if (removed[y] != 0 || y == x || model.operators[y].outputs.size() != 1) continue;
        const EFoldMatch match = rules.matchFollower(model, x, y);
        if (match == EFoldMatch::Abort) return false;
        if (match == EFoldMatch::NoMatch) continue;

        const int yOut = model.operators[y].outputs[0];
        if (!model.IsRWOperandIndexValid(yOut) || !graph.ReplaceRWOperand(yOut, o)) return false;
        // o now carries Y's result, so it takes Y's output name.
        renamed[o].name = model.readWriteOperands[yOut].name;
        rwFlags[yOut] = 1;
        removed[y] = 1;
        // The fold runs after the relinking, once Y is already marked removed.
        if (!rules.fold(model, x, y)) return false;
    }
    std::vector<DnnOperator> kept = KeptOperators(model.operators, removed);
    return RemoveFlaggedAndSwap(model, kept, rwFlags, renamed);
}

} // namespace dnn
} // namespace kova
