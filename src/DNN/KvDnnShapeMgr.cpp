/*
 * Keeps the shape manager's copy of the read-write operands, the tensor parameters last recorded
 * for each, and one changed flag per operand. DetectUpdate compares the recorded parameters with
 * the current ones. The two DetectUpdateAsPer methods compare an incoming shape with the current
 * logical shape by rank and then size by size. On a difference each stores the new value and
 * raises the operand's flag. ClearChangedFlags lowers all flags at once. Initialize must come
 * first: before it every index fails its bounds check.
 */
#include "DNN/KvDnnShapeMgr.h"

#include <string>

#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

namespace {

// Rank first, then size by size; ranks above 8 never compare equal.
bool SameShape(const DnnSizeLimitedArray<int, 8>& a, const DnnSizeLimitedArray<int, 8>& b) {
    // A negative or oversized rank returns false even for identical arrays, so such a shape is
    // always treated as a change.
    if (a.mSize < 0 || a.mSize > MaxTensorDim || a.mSize != b.mSize) return false;
    for (int i = 0; i < a.mSize; ++i) {
        if (a.mData[i] != b.mData[i]) return false;
    }
    return true;
}

} // namespace

bool DnnShapeManager::Initialize(const std::vector<DnnReadWriteOperand>& operands) {
    Clear();
    mReadWriteOperands = operands;
    mLastTensorParams.reserve(operands.size());
    for (const DnnReadWriteOperand& operand : operands) mLastTensorParams.push_back(operand.tensorParams);
    mIsShapeChanged.assign(operands.size(), 1);
    return !operands.empty();
}

void DnnShapeManager::Clear() {
    mReadWriteOperands.clear();
    mLastTensorParams.clear();
    mIsShapeChanged.clear();
}

bool DnnShapeManager::DetectUpdate(uint64_t idx) {
    // Before Initialize or after Clear both vectors are empty, so the index check rejects every
    // call.
    if (mLastTensorParams.size() != mReadWriteOperands.size() || idx >= mReadWriteOperands.size()) return false;
    const DnnTensorParams& current = mReadWriteOperands[idx].tensorParams;
    if (SameShape(mLastTensorParams[idx].logicShape, current.logicShape)) return true;
    // The whole parameter record is stored, not only the shape, so a later call with the same
    // shape finds no difference and leaves the flag alone.
    mLastTensorParams[idx] = current;
    mIsShapeChanged[idx] = 1;
    return true;
}

Status DnnShapeManager::DetectUpdateAsPerPhyscShape(uint64_t idx, const TensorShape& shape) {
    if (idx >= mReadWriteOperands.size()) {
        return KV_STATUS(StatusCodeDnnInputReshape, "Illegal readWriteOperand index: " << idx);
    }
    DnnSizeLimitedArray<int, 8>& current = mReadWriteOperands[idx].tensorParams.logicShape;
    if (SameShape(shape, current)) return Status();
    // A rank outside [0, MaxTensorDim] is not copied, but the flag is still raised.
    if (shape.mSize >= 0 && shape.mSize <= MaxTensorDim) current.Set(shape.mSize, shape.mData);
    mIsShapeChanged[idx] = 1;
    return Status();
}

bool DnnShapeManager::DetectUpdateAsPerLogicShape(uint64_t idx, const DnnSizeLimitedArray<int, 8>& shape) {
    if (idx >= mReadWriteOperands.size() || idx >= mIsShapeChanged.size()) return false;
    DnnSizeLimitedArray<int, 8>& current = mReadWriteOperands[idx].tensorParams.logicShape;
    if (SameShape(shape, current)) return true;
    current = shape;
    mIsShapeChanged[idx] = 1;
    return true;
}

bool DnnShapeManager::IsAnyShapeChanged(const std::vector<int>& indices) const {
    for (int index : indices) {
        // Going through unsigned turns a negative index such as -1 into a huge value, which
        // KV_CHECK rejects instead of reading before the vector.
        const size_t i = static_cast<size_t>(static_cast<unsigned>(index));
        KV_CHECK(i < mIsShapeChanged.size());
        if (mIsShapeChanged[i]) return true;
    }
    return false;
}

void DnnShapeManager::ClearChangedFlags() {
    // The vector keeps its length, so every index that was valid stays valid.
    mIsShapeChanged.assign(mIsShapeChanged.size(), 0);
}

} // namespace dnn
} // namespace kova
