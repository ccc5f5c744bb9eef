/*
 * Implements the shared helpers the per-kind visit methods call: checked operand access, the
 * default data-kind rule, byte and activation cost accounting for shape calculation, and axis
 * mapping between physical layouts. DnnPhyscLayoutsConverter captures the operator's current
 * layout in PreVisit, so ConvertAxis can later map axes between that source and the target. Cost
 * helpers turn invalid or overflowing sizes into 0, or into a total held at INT64_MAX, and never
 * fail the visit.
 */
#include "DNN/KvDnnOperatorVisitor.h"

#include "Foundation/KvTensorLayout.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace dnn {

// ---------------------------------------------------------------------------
// Operand view.

DnnReadWriteOperand& DnnOperandsRef::RWOperand(int idx) const {
    // KV_CHECK guards the index; callers that must survive a bad index test IsRWOperandIndexValid
    // themselves and read first directly.
    KV_CHECK(IsRWOperandIndexValid(idx));
    return first[idx];
}

DnnReadOnlyOperand& DnnOperandsRef::ROOperand(int idx) const {
    KV_CHECK(IsROOperandIndexValid(idx));
    return second[idx];
}

// ---------------------------------------------------------------------------
// Data kinds.

bool DnnDataKindCalculator::DefaultCalculate(const DnnOperator& op) {
    const std::vector<int>& outputs = op.outputs;
    KV_CHECK(outputs.size() >= 1);
    // The source is the first input's kind, else the first weight's. An operator with neither
    // fails without touching dataKind.
    int source = 0;
    if (!op.inputs.empty()) {
        if (!mOperands.IsRWOperandIndexValid(op.inputs[0])) return false;
        source = mOperands.first[op.inputs[0]].tensorParams.dataKind;
    } else if (!op.weights.empty()) {
        if (!mOperands.IsROOperandIndexValid(op.weights[0])) return false;
        source = mOperands.second[op.weights[0]].tensorParams.dataKind;
    } else {
        return false;
    }
    *mpDataKind = source;
    if (static_cast<unsigned>(source) > 12u) return false;
    for (int idx : outputs) {
        // Outputs before a bad index have already been overwritten when false is returned.
        if (!mOperands.IsRWOperandIndexValid(idx)) return false;
        mOperands.first[idx].tensorParams.dataKind = source;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Shapes and costs.

namespace {

// Elements of a shape (1 for rank 0), or 0 when the count is not positive or
// does not fit 64 bits.
int64_t CountedElements(const DnnSizeLimitedArray<int, 8>& shape) {
    const int rank = shape.Size();
    // A rank outside [0, MaxTensorDim] yields 0. For shape {2, 3, 4} the loop gives 24, and for
    // rank 0 the count stays 1.
    if (rank < 0 || rank > MaxTensorDim) return 0;
    int64_t count = 1;
    for (int i = 0; i < rank; ++i) {
        // Overflow of the running product gives 0 instead of a wrapped value.
        if (__builtin_mul_overflow(count, static_cast<int64_t>(shape.mData[i]), &count)) return 0;
    }
    // A zero or negative dimension usually makes the product non-positive, which is reported as 0.
    return count > 0 ? count : 0;
}

int64_t OperandBytes(const DnnSizeLimitedArray<int, 8>& shape, const DnnTensorParams& params) {
    int64_t bytes = 0;
    // A zero element count or an overflowing product both give 0 bytes.
    if (__builtin_mul_overflow(CountedElements(shape), static_cast<int64_t>(params.ElementSize()), &bytes)) return 0;
    return bytes;
}

// Per-element cost of each activation kind.
const OpStats& ActivationStats(int kind) {
    // Rows follow the activation kind order, and columns follow the field order in the comment.
    // For example, SELU counts one comparison, one add, two multiplies and one transcendental per
    // element.
    static const OpStats kStats[ActivationKindCount] = {
        // numMacc, numComp, numAdd, numDiv, numMul, numTrans, numBytes
        {0, 0, 0, 0, 0, 0, 0}, // None
        {0, 1, 0, 0, 0, 0, 0}, // Abs
        {0, 2, 0, 0, 0, 0, 0}, // Clip
        {1, 2, 0, 0, 0, 0, 0}, // HardSigmoid
        {1, 2, 0, 0, 1, 0, 0}, // HardSwish
        {0, 2, 1, 1, 0, 0, 0}, // HSigmoid
        {0, 2, 1, 1, 1, 0, 0}, // HSwish
        {0, 1, 0, 0, 1, 0, 0}, // LeakyReLU
        {1, 0, 0, 0, 0, 0, 0}, // Linear
        {0, 1, 0, 0, 1, 0, 0}, // PReLU
        {0, 1, 0, 0, 0, 0, 0}, // ReLU
        {1, 2, 0, 0, 0, 0, 0}, // ReLUN
        {0, 1, 1, 0, 2, 1, 0}, // SELU
        {0, 0, 1, 1, 0, 1, 0}, // Sigmoid
        {0, 0, 1, 0, 2, 2, 0}, // SoftPlus
        {0, 1, 1, 1, 0, 0, 0}, // SoftSign
        {0, 0, 1, 1, 1, 1, 0}, // Swish
        {0, 0, 0, 0, 2, 1, 0}, // Tanh
        {0, 1, 0, 0, 0, 0, 0}, // Threshold
        {0, 1, 0, 0, 0, 0, 0}, // ThrReLU
        {0, 0, 1, 1, 2, 1, 0}, // GELU
    };
    // No bounds check; AccumActivationStats checks the kind before calling.
    return kStats[kind];
}

} // namespace

void DnnShapeCalculator::DefaultAccumBytes(OpStats& stats, const DnnOperator& op,
                                           const std::vector<DnnReadWriteOperand>& readWrite,
                                           const std::vector<DnnReadOnlyOperand>& readOnly) {
    // Operand sizes come from file shapes: the sum holds at the int64 limit
    // instead of wrapping negative (which the next Accum refuses fatally).
    int64_t total = 0;
    auto add = [&total](int64_t bytes) {
        // Once saturated, further adds overflow again and keep the total at INT64_MAX.
        if (__builtin_add_overflow(total, bytes, &total)) total = INT64_MAX;
    };
    auto addReadWrite = [&](int idx) {
        if (idx < 0 || static_cast<size_t>(idx) >= readWrite.size()) return;
        TensorShape shape;
        // An operand whose physical shape cannot be derived adds nothing. An index listed in both
        // inputs and outputs is counted twice.
        if (!readWrite[idx].ToPhyscShape(shape)) return;
        add(OperandBytes(shape, readWrite[idx].tensorParams));
    };
    for (int idx : op.inputs) addReadWrite(idx);
    for (int idx : op.outputs) addReadWrite(idx);
    for (int idx : op.weights) {
        if (idx < 0 || static_cast<size_t>(idx) >= readOnly.size()) continue;
        // Weights are sized from their logical shape, unlike read-write operands, which use their
        // physical shape.
        add(OperandBytes(readOnly[idx].tensorParams.logicShape, readOnly[idx].tensorParams));
    }
    OpStats perByte;
    // A cost record with only numBytes set to 1 makes the accumulation add the byte total to
    // numBytes alone.
    perByte.numBytes = 1;
    stats.Accum(total, perByte);
}

void DnnShapeCalculator::AccumActivationStats(OpStats& stats, const DnnOpActivationParams& act,
                                              const DnnSizeLimitedArray<int, 8>& shape) {
    const int activationKind = act.activationKind;
    KV_CHECK(activationKind >= 0 && activationKind < ActivationKindCount);
    if (activationKind == ActivationKindNone) return;
    // Per-element costs are scaled by the element count; a shape whose count is invalid adds
    // nothing because the count is 0.
    stats.Accum(CountedElements(shape), ActivationStats(activationKind));
}

// ---------------------------------------------------------------------------
// Layout conversion.

namespace {

bool IsLayoutKind(int kind) {
    // The unsigned cast makes negative kinds fail the same upper-bound test.
    return static_cast<unsigned>(kind) < static_cast<unsigned>(TensorLayoutKindCount);
}

// permutation[(axis + rank) mod rank], refusing an axis outside [-rank, rank).
bool PickAxis(int& out, const std::vector<int>& permutation, int axis, int rank) {
    if (rank < 1) return false;
    // With rank 4, axis -1 gives k = 3 and axis 2 gives k = 2. The result then indexes the
    // permutation.
    const int k = (axis + rank) % rank;
    if (k < 0 || static_cast<size_t>(k) >= permutation.size()) return false;
    out = permutation[k];
    return true;
}

} // namespace

bool DnnPhyscLayoutsConverter::PreVisit(DnnOperator& op) {
    // The operator's layout is copied, not referenced, so it stays the source after
    // ConvertPhyscLayouts overwrites op.physcLayout.
    mSourceLayout = op.physcLayout;
    return IsLayoutKind(mTargetLayout.layoutKind) && IsLayoutKind(mSourceLayout.layoutKind);
}

bool DnnPhyscLayoutsConverter::GetLogicLayoutKinds(int& target, int& source) const {
    if (!IsLayoutKind(mTargetLayout.layoutKind) || !IsLayoutKind(mSourceLayout.layoutKind)) return false;
    // Physical layout kinds are reduced to their logical layout kinds through the LogicLayout
    // table.
    target = TensorLayoutInfo::LogicLayout[mTargetLayout.layoutKind];
    source = TensorLayoutInfo::LogicLayout[mSourceLayout.layoutKind];
    return true;
}

bool DnnPhyscLayoutsConverter::ConvertAxis(int& out, int axis, int rank) const {
    int target = 0, source = 0;
    if (!GetLogicLayoutKinds(target, source)) return false;
    // The permutation from the target's logical layout to the source's maps
    // a source axis to the target axis holding the same logical axis.
    return ConvertAxis(out, axis, mTargetLayout.layoutKind, mSourceLayout.layoutKind, rank);
}

bool DnnPhyscLayoutsConverter::ConvertAxis(int& out, int axis, int fromKind, int toKind, int rank) {
    if (!IsLayoutKind(fromKind) || !IsLayoutKind(toKind)) return false;
    const int from = TensorLayoutInfo::LogicLayout[fromKind];
    const int to = TensorLayoutInfo::LogicLayout[toKind];
    // Layouts with the same logical layout keep the axis unchanged, without any range check
    // against rank.
    if (from == to) {
        out = axis;
        return true;
    }
    std::vector<int> permutation;
    // GetTransposeAxes can refuse the pair of logical layouts or the rank; the conversion fails
    // then.
    if (!GetTransposeAxes(permutation, from, to, rank)) return false;
    return PickAxis(out, permutation, axis, rank);
}

} // namespace dnn
} // namespace kova
