/*
 * Removes pass-through operators chosen by a predicate. Each selected operator with one input and
 * one output that is not a model output has its output operand redirected to its input through the
 * graph reference. The dropped operators and their output operands are then compacted in a single
 * step. The two public removals only bind a predicate to this routine.
 */
#include "DNN/GraphTrans/GtRemoveOperator.h"

#include "DNN/GraphTrans/GtGraphEdit.h"

namespace kova {
namespace dnn {

bool IsTrivialOperator(const DnnOperator& op) {
    return op.kind == OperatorKindDropout && op.params.DropoutParams.scaleTrain != 0;
}

bool IsFakeQuantizeOperator(const DnnOperator& op) {
    return op.kind == OperatorKindFakeQuantize;
}

bool RemoveSelectedOperators(DnnModel& model, OperatorPredicate predicate) {
    if (predicate == nullptr || model.operators.empty() || model.readWriteOperands.empty()) return false;

    const std::set<int> modelOutputs = ModelOutputSet(model);
    std::vector<uint8_t> removed(model.operators.size(), 0);
    std::vector<int> rwFlags(model.readWriteOperands.size(), 0);
    DnnGraphRef graph = model.GraphRef();
    bool anyRemoved = false;

    for (size_t i = 0; i < model.operators.size(); ++i) {
        const DnnOperator& p = model.operators[i];
        // Operators already removed, unselected ones and ones with more than one input are
        // skipped. An invalid input index ends the whole pass with false.
        if (removed[i] != 0 || !predicate(p) || p.inputs.size() != 1) continue;
        const int a = p.inputs[0];
        if (!model.IsRWOperandIndexValid(a)) return false;
        if (p.outputs.size() != 1) continue;
        const int b = p.outputs[0];
        if (!model.IsRWOperandIndexValid(b)) return false;
        // A model output must keep its own operand, so an operator that writes one stays in the
        // graph.
        if (modelOutputs.count(b) != 0) continue;
        if (!graph.ReplaceRWOperand(b, a)) return false;
        // The output operand is flagged for deletion. Its consumers now read `a`, so nothing still
        // names `b`.
        rwFlags[b] = 1;
        removed[i] = 1;
        anyRemoved = true;
    }
    if (!anyRemoved) return true;
    // Kept operators and flagged operands are compacted together, so the operators' read-write
    // indices are renumbered against the shorter operand list.
    std::vector<DnnOperator> kept = KeptOperators(model.operators, removed);
    return RemoveFlaggedAndSwap(model, kept, rwFlags, model.readWriteOperands);
}

bool RemoveTrivialOperators(DnnModel& model) {
    return RemoveSelectedOperators(model, &IsTrivialOperator);
}

bool RemoveFakeQuantizeOperators(DnnModel& model) {
    return RemoveSelectedOperators(model, &IsFakeQuantizeOperator);
}

} // namespace dnn
} // namespace kova
