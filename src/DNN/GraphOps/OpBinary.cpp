// Binary operator: NumPy broadcasting of two operands (the right one may be a weight).

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvTensorLayout.h"

namespace kova {
namespace dnn {

namespace {

// Relies on Equal through LessEqual being contiguous in the binary kind enumeration, the same
// order the stats table below follows.
bool IsComparison(int kind) {
    return kind >= BinaryKindEqual && kind <= BinaryKindLessEqual;
}

// Two inputs, or one input and exactly one weight as the right operand.
bool HasBinaryOperands(const DnnOperator& op) {
    return op.inputs.size() == 2 || (op.inputs.size() == 1 && op.weights.size() == 1);
}

// Per-element cost rows indexed directly by binary kind, so the rows must follow the enumeration
// order; the logical and bit-shift kinds count nothing. Callers range-check kind against
// BinaryKindCount before indexing.
const OpStats& BinaryStats(int kind) {
    static const OpStats kStats[BinaryKindCount] = {
        // numMacc, numComp, numAdd, numDiv, numMul, numTrans, numBytes
        {0, 0, 1, 0, 0, 0, 0}, // Add
        {0, 0, 1, 0, 0, 0, 0}, // Sub
        {0, 0, 0, 0, 1, 0, 0}, // Mul
        {0, 0, 0, 1, 0, 0, 0}, // Div
        {0, 0, 0, 0, 0, 1, 0}, // Pow
        {0, 1, 0, 0, 0, 0, 0}, // Max
        {0, 1, 0, 0, 0, 0, 0}, // Min
        {0, 0, 1, 0, 1, 0, 0}, // Mean
        {},                    // And
        {},                    // Or
        {},                    // Xor
        {},                    // BitShiftLeft
        {},                    // BitShiftRight
        {0, 1, 0, 0, 0, 0, 0}, // Equal
        {0, 1, 0, 0, 0, 0, 0}, // NotEqual
        {0, 1, 0, 0, 0, 0, 0}, // Greater
        {0, 1, 0, 0, 0, 0, 0}, // GreaterEqual
        {0, 1, 0, 0, 0, 0, 0}, // Less
        {0, 1, 0, 0, 0, 0, 0}, // LessEqual
    };
    return kStats[kind];
}

bool IsFloatKind(int kind) {
    return kind == StorageDataKindAnyFloat || kind == StorageDataKindFloat16 || kind == StorageDataKindFloat32 ||
           kind == StorageDataKindFloat64;
}

} // namespace

// One input is allowed only with exactly one weight as the right operand.
bool DnnDataKindCalculator::VisitBinaryParams(const DnnOperator& op) {
    if (op.inputs.size() != 1 && op.inputs.size() != 2) {
        KV_LOGE << "Binary op #inputs != 2";
        return false;
    }
    if (op.inputs.size() == 1 && op.weights.size() != 1) {
        KV_LOGE << "Binary op #weights != 1";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "Binary op #outputs != 1";
        return false;
    }
    // Comparison kinds give a uint8 output whatever the operand kinds and report Any; every other
    // kind goes through DefaultCalculate.
    if (IsComparison(op.params.BinaryParams.binaryKind)) {
        mOperands.RWOperand(op.outputs[0]).tensorParams.dataKind = StorageDataKindUInt8;
        *mpDataKind = StorageDataKindAny;
        return true;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitBinaryParams(const DnnOperator& op) {
    const int kind = op.params.BinaryParams.binaryKind;
    // The unsigned cast turns a negative kind into a huge value, so one compare rejects both ends
    // before BinaryStats indexes its table.
    if (static_cast<unsigned>(kind) >= static_cast<unsigned>(BinaryKindCount)) return false;
    if (!HasBinaryOperands(op) || op.outputs.size() != 1) return false;
    const DnnTensorParams& lhs = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (lhs.IsEmpty()) {
        KV_LOGE << "Binary op empty lhs";
        return false;
    }
    // With a single input, the right operand is the weight, read from the read-only operands.
    const DnnTensorParams& rhs = op.inputs.size() == 2 ? mWorkspace.RWOperand(op.inputs[1]).tensorParams
                                                       : mWorkspace.ROOperand(op.weights[0]).tensorParams;
    if (rhs.IsEmpty()) {
        KV_LOGE << "Binary op empty rhs";
        return false;
    }
    DnnSizeLimitedArray<int, 8> shape;
    if (!shape.SetToBroadcast(lhs.logicShape, rhs.logicShape)) {
        KV_LOGE << "Binary op incompatible shapes";
        return false;
    }
    DnnTensorParams& output = mWorkspace.RWOperand(op.outputs[0]).tensorParams;
    output.logicShape = shape;
    if (mAccumulate) {
        // The per-element row from BinaryStats is accumulated against the broadcast output's
        // element count, not either operand's.
        mpStats->Accum(CostElements(shape), BinaryStats(kind));
        DefaultAccumBytes(*mpStats, op, mWorkspace.ReadWriteOperands(), mWorkspace.ReadOnlyOperands());
    }
    return true;
}

bool DnnOpInfoFormatter::VisitBinaryParams(const DnnOperator& op) {
    mTypeString = std::string("Binary") + GetBinaryName(op.params.BinaryParams.binaryKind);
    mDescString.clear();
    return true;
}

bool DnnPhyscLayoutsConverter::VisitBinaryParams(DnnOperator& op) {
    if (mTargetLayout.dataKind == StorageDataKindInt8 && mSourceLayout.dataKind != StorageDataKindInt8) return false;
    if (mTargetLayout.layoutKind == mSourceLayout.layoutKind) return true;
    int target = 0, source = 0;
    if (!GetLogicLayoutKinds(target, source)) return false;
    // Conversion needs the target and source logic layouts to have the same rank; that rank is
    // used below for the channel-blocked check.
    if (TensorLayoutInfo::Dimension[target] != TensorLayoutInfo::Dimension[source]) return false;
    const int rank = TensorLayoutInfo::Dimension[target];
    if (op.inputs.empty() || op.outputs.size() != 1) return false;
    const int a = mOperands.RWOperand(op.inputs[0]).tensorParams.dataKind;
    const int b = mOperands.RWOperand(op.outputs[0]).tensorParams.dataKind;
    const int targetKind = mTargetLayout.layoutKind;
    // These three target layouts take only float operands, on the first input and the output
    // alike.
    if (targetKind == TensorLayoutKindNHxWCc4 || targetKind == TensorLayoutKindHCxWNc4 ||
        targetKind == TensorLayoutKindNTHW4) {
        if (!IsFloatKind(a) || !IsFloatKind(b)) return false;
    }
    // Input and output must share one data kind, so a comparison, whose output is uint8, converts
    // only when its first input is uint8 too.
    if (a != b) return false;
    // With two inputs, a channel-blocked target is allowed only for logic ranks 3 to 5.
    if (op.inputs.size() >= 2) {
        return !(IsChannelBlockedLayoutKind(targetKind) && (rank < 3 || rank > 5));
    }
    // A weight operand stays in its stored order: only a scalar moves along.
    if (op.weights.empty()) return false;
    const DnnTensorParams& weight = mOperands.ROOperand(op.weights[0]).tensorParams;
    // A weight keeps its stored order, so only a rank-0 weight or one holding a single element
    // passes: a [1,1] weight passes, a [3] weight does not.
    return weight.logicShape.Size() == 0 || weight.ElementCount() == 1;
}

} // namespace dnn
} // namespace kova
