// Unary operator: one element-wise function; the output mirrors the input.

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

namespace {

// Casting to unsigned turns any negative kind into a huge value, so one comparison rejects both
// negatives and kinds at or past UnaryKindCount.
bool IsUnaryKind(int kind) {
    return static_cast<unsigned>(kind) < static_cast<unsigned>(UnaryKindCount);
}

// Returns the kind's per-element cost row. The table has no bounds check, so callers validate the
// kind first, and its rows must stay in the order of the unary kinds. Ceil and Floor count no
// work.
const OpStats& UnaryStats(int kind) {
    static const OpStats kStats[UnaryKindCount] = {
        // numMacc, numComp, numAdd, numDiv, numMul, numTrans, numBytes
        {0, 1, 0, 0, 0, 0, 0}, // Abs
        {0, 0, 1, 0, 0, 0, 0}, // Neg
        {},                    // Ceil
        {},                    // Floor
        {0, 0, 0, 1, 0, 0, 0}, // Reciprocal
        {0, 0, 0, 0, 0, 1, 0}, // Sqrt
        {0, 0, 0, 0, 0, 1, 0}, // Exp
        {0, 0, 0, 0, 0, 1, 0}, // Log
        {0, 0, 0, 0, 0, 1, 0}, // Erf
        {0, 0, 0, 0, 0, 1, 0}, // Acos
        {0, 0, 0, 0, 0, 1, 0}, // Acosh
        {0, 0, 0, 0, 0, 1, 0}, // Cos
        {0, 0, 0, 0, 0, 1, 0}, // Cosh
        {0, 0, 0, 0, 0, 1, 0}, // Asin
        {0, 0, 0, 0, 0, 1, 0}, // Asinh
        {0, 0, 0, 0, 0, 1, 0}, // Sin
        {0, 0, 0, 0, 0, 1, 0}, // Sinh
        {0, 0, 0, 0, 0, 1, 0}, // Atan
        {0, 0, 0, 0, 0, 1, 0}, // Atanh
        {0, 0, 0, 0, 0, 1, 0}, // Tan
        {0, 0, 0, 0, 0, 1, 0}, // Tanh
        {0, 0, 1, 0, 0, 0, 0}, // Not
        {0, 0, 1, 0, 0, 1, 0}, // ExpM1
        {0, 0, 1, 0, 0, 1, 0}, // Log1P
    };
    return kStats[kind];
}

} // namespace

// Checks only the operand counts; the kind is not checked here, and the data kind comes from
// DefaultCalculate.
bool DnnDataKindCalculator::VisitUnaryParams(const DnnOperator& op) {
    if (op.inputs.size() != 1) {
        KV_LOGE << "Unary op #inputs != 1";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "Unary op #outputs != 1";
        return false;
    }
    return DefaultCalculate(op);
}

bool DnnShapeCalculator::VisitUnaryParams(const DnnOperator& op) {
    const int kind = op.params.UnaryParams.unaryKind;
    // The kind must be checked here because UnaryStats indexes its table with it below.
    if (!IsUnaryKind(kind) || op.inputs.size() != 1 || op.outputs.size() != 1) return false;
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "Unary op empty input";
        return false;
    }
    DnnTensorParams& output = mWorkspace.RWOperand(op.outputs[0]).tensorParams;
    // Copies the whole tensor parameters, not only the logic shape, so the output takes the
    // input's shape and everything else the parameters carry.
    output = input;
    if (mAccumulate) {
        // Costs are counted only when accumulating: the output's element count with the kind's
        // per-element row, then the operand bytes.
        mpStats->Accum(CostElements(output.logicShape), UnaryStats(kind));
        DefaultAccumBytes(*mpStats, op, mWorkspace.ReadWriteOperands(), mWorkspace.ReadOnlyOperands());
    }
    return true;
}

bool DnnOpInfoFormatter::VisitUnaryParams(const DnnOperator& op) {
    mTypeString = std::string("Unary") + GetUnaryName(op.params.UnaryParams.unaryKind);
    mDescString.clear();
    return true;
}

bool DnnPhyscLayoutsConverter::VisitUnaryParams(DnnOperator&) {
    return true;
}

} // namespace dnn
} // namespace kova
