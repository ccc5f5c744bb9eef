/*
 * Decides whether a two-input Binary sits between matching Permute -> Squeeze input chains and
 * Unsqueeze -> Permute output chains that undo them, and rewrites each such match. The node check
 * MovesInFrontOfLayoutChanges runs the other helpers here on the candidate operator. Build joins
 * that operator to both input chains and to one output chain. RewriteImpl rewires the readers of
 * that chain's final Permute and appends the moved operator once. mRewritten keeps per-operator
 * counts across the RewriteImpl calls that follow one Build, which clears it.
 */
#include "DNN/GraphPattern/Coreml/PtnCmbShapeTrans.h"

#include <algorithm>
#include <memory>

#include "DNN/GraphPattern/Coreml/PtnInsertShapeTrans.h"
#include "DNN/GraphPattern/Coreml/ShapeTransChain.h"

namespace kova {
namespace dnn {
namespace {

// The Squeeze that writes input `operand` of operator `reader`, read by
// `reader` alone; -1 otherwise.
int SqueezeFeeding(const DnnGraphRef& graph, int operand, int reader) {
    // Tested before the producer is looked at, so an operand that other operators also read is
    // rejected at once; the Squeeze must then have exactly one input and one output.
    if (!OnlyReadBy(graph, operand, reader)) return -1;
    const int producer = graph.ReadWriteOperands()[static_cast<size_t>(operand)].producer;
    if (!HasOperator(graph, producer)) return -1;
    const DnnOperator& sqz = graph.Operators()[static_cast<size_t>(producer)];
    if (sqz.kind != OperatorKindSqueeze || sqz.inputs.size() != 1 || sqz.outputs.size() != 1) return -1;
    return producer;
}

// Equal only with the same length and the same value at each position, so {0,2,1,3} and {0,1,2,3}
// differ.
bool SameOrders(const DnnSizeLimitedArray<int, 8>& a, const DnnSizeLimitedArray<int, 8>& b) {
    return a.Size() == b.Size() && std::equal(a.begin(), a.end(), b.begin());
}

// Every reader of `output` is an Unsqueeze of `axes` whose output only a
// Permute reads, the Permute undoing `orders` and not writing a model output.
bool LeavesThroughUndoingChains(const DnnGraphRef& graph, int output, const DnnSizeLimitedArray<int, 8>& axes,
                                const DnnSizeLimitedArray<int, 8>& orders) {
    const std::vector<DnnOperator>& ops = graph.Operators();
    // An output with no readers skips the loop and passes.
    for (const int reader : graph.ReadWriteOperands()[static_cast<size_t>(output)].consumers) {
        if (!HasOperator(graph, reader)) return false;
        const DnnOperator& unsqueeze = ops[static_cast<size_t>(reader)];
        if (unsqueeze.kind != OperatorKindUnsqueeze || unsqueeze.inputs.size() != 1 || unsqueeze.outputs.size() != 1 ||
            !SameAxes(axes, unsqueeze.params.UnsqueezeParams.axes) || !IsRWOperand(graph, unsqueeze.outputs[0])) {
            return false;
        }
        const std::set<int>& next = graph.ReadWriteOperands()[static_cast<size_t>(unsqueeze.outputs[0])].consumers;
        // The Unsqueeze output must have exactly one reader, so no other operator still reads the
        // tensor the chain drops.
        if (next.size() != 1) return false;
        const int permute = *next.begin();
        if (SoleProducerOfKind(graph, permute, OperatorKindUnsqueeze) != reader) return false;
        const DnnOperator& trans = ops[static_cast<size_t>(permute)];
        if (trans.kind != OperatorKindPermute || trans.outputs.size() != 1 ||
            !PermutesUndo(orders, trans.params.PermuteParams.orders) || !IsRWOperand(graph, trans.outputs[0])) {
            return false;
        }
        // A model output must keep its producer, so the chain may not end in one.
        for (const int modelOutput : graph.Outputs()) {
            if (modelOutput == trans.outputs[0]) return false;
        }
    }
    return true;
}

// The check of the operator the pattern moves (the two-input check,
// every reader an Unsqueeze, and what keeps the values).
bool MovesInFrontOfLayoutChanges(int op, const DnnGraphRef& graph, const NodeCheckContext& context) {
    if (!HasTwoInputsAndTwoReaders(op, graph, context)) return false;
    const std::vector<DnnOperator>& ops = graph.Operators();
    const DnnOperator& node = ops[static_cast<size_t>(op)];
    if (node.kind != OperatorKindBinary || node.outputs.size() != 1) return false;
    for (const int modelOutput : graph.Outputs()) {
        if (modelOutput == node.outputs[0]) return false;
    }
    const int sqz0 = SqueezeFeeding(graph, node.inputs[0], op);
    const int sqz1 = SqueezeFeeding(graph, node.inputs[1], op);
    // Rejects x op x fed through one Squeeze: the rewrite maps each input by the Squeeze output it
    // equals and needs two distinct chains.
    if (sqz0 < 0 || sqz1 < 0 || sqz0 == sqz1) return false;
    const int trans0 = SoleProducerOfKind(graph, sqz0, OperatorKindPermute);
    const int trans1 = SoleProducerOfKind(graph, sqz1, OperatorKindPermute);
    if (trans0 < 0 || trans1 < 0) return false;
    const DnnSizeLimitedArray<int, 8>& axes = ops[static_cast<size_t>(sqz0)].params.SqueezeParams.axes;
    const DnnSizeLimitedArray<int, 8>& orders = ops[static_cast<size_t>(trans0)].params.PermuteParams.orders;
    // Only the first chain's axes and orders are passed on, so the second chain must equal them
    // for one undoing check to cover both.
    if (!SameAxes(axes, ops[static_cast<size_t>(sqz1)].params.SqueezeParams.axes) ||
        !SameOrders(orders, ops[static_cast<size_t>(trans1)].params.PermuteParams.orders)) {
        return false;
    }
    return LeavesThroughUndoingChains(graph, node.outputs[0], axes, orders);
}

} // namespace

bool PtnCmbShapeTrans::Build() {
    // Clears counts left from an earlier run, which would otherwise hold back or repeat the append
    // of an operator.
    mRewritten.clear();
    auto anyNode = std::make_shared<DnnNodePattern>("any_node");
    anyNode->AddCheck(&MovesInFrontOfLayoutChanges);
    auto trans1 = DnnNodePattern::OfKind("trans_1", OperatorKindPermute);
    auto sqz1 = DnnNodePattern::OfKind("sqz_1", OperatorKindSqueeze);
    auto trans2 = DnnNodePattern::OfKind("trans_2", OperatorKindPermute);
    auto sqz2 = DnnNodePattern::OfKind("sqz_2", OperatorKindSqueeze);
    auto usqz3 = DnnNodePattern::OfKind("usqz_3", OperatorKindUnsqueeze);
    auto trans3 = DnnNodePattern::OfKind("trans_3", OperatorKindPermute);

    auto firstInput = std::make_shared<DnnLinearPattern>(std::vector<DnnPatternBasePtr>{trans1, sqz1});
    auto secondInput = std::make_shared<DnnLinearPattern>(std::vector<DnnPatternBasePtr>{trans2, sqz2});
    auto inputs = std::make_shared<DnnBranchPattern>(anyNode, std::vector<DnnPatternBasePtr>{firstInput, secondInput});
    // One output chain per match; each further Unsqueeze -> Permute chain of the same output
    // yields its own match from its own final Permute.
    AddRootPattern(std::make_shared<DnnLinearPattern>(std::vector<DnnPatternBasePtr>{inputs, usqz3, trans3}));
    return true;
}

bool PtnCmbShapeTrans::RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) {
    const int node = GetOpIdx("any_node", match);
    const int trans1 = GetOpIdx("trans_1", match);
    const int trans2 = GetOpIdx("trans_2", match);
    const int trans3 = GetOpIdx("trans_3", match);
    const int sqz1 = GetOpIdx("sqz_1", match);
    const int sqz2 = GetOpIdx("sqz_2", match);
    for (const int op : {node, trans1, trans2, trans3, sqz1, sqz2}) {
        if (!oldGraph.IsOperatorIndexValid(op)) return false;
    }
    std::vector<DnnOperator>& ops = oldGraph.Operators();
    const DnnOperator& t1 = ops[static_cast<size_t>(trans1)];
    const DnnOperator& t2 = ops[static_cast<size_t>(trans2)];
    const DnnOperator& s1 = ops[static_cast<size_t>(sqz1)];
    const DnnOperator& s2 = ops[static_cast<size_t>(sqz2)];
    if (t1.inputs.empty() || t2.inputs.empty() || s1.outputs.empty() || s2.outputs.empty()) return false;

    DnnOperator moved = ops[static_cast<size_t>(node)];
    if (moved.outputs.empty()) return false;
    // Each input is replaced where it stands, so Sub(s2 out, s1 out) becomes Sub(t2 in, t1 in); an
    // input fed by neither Squeeze fails the rewrite.
    for (int& input : moved.inputs) {
        if (input == s1.outputs[0]) {
            input = t1.inputs[0];
        } else if (input == s2.outputs[0]) {
            input = t2.inputs[0];
        } else {
            return false;
        }
    }
    // The moved operator keeps this output operand, and the readers of the final Permute are
    // pointed at it.
    const int output = moved.outputs[0];

    const DnnOperator& last = ops[static_cast<size_t>(trans3)];
    if (last.outputs.empty() || !oldGraph.IsRWOperandIndexValid(last.outputs[0])) return false;
    const int replaced = last.outputs[0];
    // The readers are old-graph operators: the framework copies them, changed.
    for (const int reader : oldGraph.ReadWriteOperands()[static_cast<size_t>(replaced)].consumers) {
        if (!oldGraph.IsOperatorIndexValid(reader)) return false;
        std::vector<int>& inputs = ops[static_cast<size_t>(reader)].inputs;
        // Replaces every occurrence, so a reader that reads the Permute output twice reads the
        // operator's output twice.
        std::replace(inputs.begin(), inputs.end(), replaced, output);
    }

    int matches = 0;
    if (!Matches().empty()) {
        for (const DnnMatchRecord& record : Matches()[0]) {
            if (GetOpIdx("any_node", record) == node) ++matches;
        }
    }
    // With two output chains, two records of the first root pattern name this operator: the first
    // call raises the count to 1 and appends nothing, the second raises it to 2 and appends. With
    // no records the bound is 1, so the first call appends.
    if (++mRewritten[node] == std::max(matches, 1)) newGraph.Operators().push_back(moved);
    return true;
}

} // namespace dnn
} // namespace kova
