/*
 * Holds Trilu's model-file record and its graph-time passes. LoadBin and SaveBin move the single
 * `upper` byte. The data-kind pass and the shape pass both run the shared count check first, then
 * validate the operand indices, then copy input 0's data kind or logical shape to the output. The
 * optional k input is never read here.
 */
#include "CustomOps/GraphOps/OpTrilu.h"

#include "CustomOps/GraphOps/CustomOpChecks.h"
#include "DNN/KvDnnCompilationOptions.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvStream.h"

namespace kova {
namespace dnn {

namespace {

// Both passes call this, so they accept and refuse the same graphs. It logs one message and
// returns false at the first bad count.
bool CheckCounts(const DnnOperator& op) {
    if (op.inputs.size() != 1 && op.inputs.size() != 2) {
        KV_LOGE << "Trilu op #inputs != 1 or 2";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "Trilu op #outputs != 1";
        return false;
    }
    return true;
}

} // namespace

bool OpTrilu::LoadBin(KvStream::SequentialInputStream& stream) {
    return stream.ReadValue(upper);
}

bool OpTrilu::SaveBin(KvStream::SequentialOutputStream& stream) const {
    return stream.AppendValue(upper);
}

bool OpTrilu::CalculateDataKind(const DnnOperator& op, DnnOperandsRef& operands, int& dataKind) const {
    if (!CheckCounts(op)) return false;
    // Only input 0 and output 0 are checked and used; the index of the optional k input is not
    // validated here.
    if (!operands.IsRWOperandIndexValid(op.inputs[0]) || !operands.IsRWOperandIndexValid(op.outputs[0])) return false;
    dataKind = operands.first[op.inputs[0]].tensorParams.dataKind;
    operands.first[op.outputs[0]].tensorParams.dataKind = dataKind;
    return true;
}

bool OpTrilu::CalculateShape(const DnnOperator& op, DnnWorkspace& workspace, OpStats& stats, bool accumulate) const {
    if (!CheckCounts(op)) return false;
    std::vector<DnnReadWriteOperand>& operands = workspace.ReadWriteOperands();
    // The same index check as in the data-kind pass, made against the workspace's read-write
    // operands.
    if (!IsIndexIn(op.inputs[0], operands) || !IsIndexIn(op.outputs[0], operands)) return false;
    operands[op.outputs[0]].tensorParams.logicShape = operands[op.inputs[0]].tensorParams.logicShape;
    // Byte statistics are added only when the caller asks for accumulation; the shape is set
    // either way.
    if (accumulate) {
        DnnShapeCalculator::DefaultAccumBytes(stats, op, operands, workspace.ReadOnlyOperands());
    }
    return true;
}

} // namespace dnn
} // namespace kova
