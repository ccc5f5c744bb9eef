/*
 * Finds a self-undoing Permute that feeds a Squeeze that feeds a two-input operator. It then
 * rebuilds that operator with its other input sent through a new Unsqueeze, two Permute copies and
 * a Squeeze copy. Build chains three node patterns, each with its own check. RewriteImpl reads the
 * matched operator indices back by the names Build gave them.
 */
#include "DNN/GraphPattern/Coreml/PtnInsertShapeTrans.h"

#include <memory>

#include "DNN/GraphPattern/Coreml/ShapeTransChain.h"
#include "DNN/GraphPattern/GraphPatternUtils.h"

namespace kova {
namespace dnn {
namespace {

// Two-input operators among the readers of read-write operand `operand`.
int TwoInputReaders(const DnnGraphRef& graph, int operand) {
    int count = 0;
    for (const int reader : graph.ReadWriteOperands()[static_cast<size_t>(operand)].consumers) {
        // A default context is passed because the check leaves it unnamed. A reader counts only if
        // it passes the same test the final node pattern applies.
        if (HasTwoInputsAndTwoReaders(reader, graph, NodeCheckContext())) ++count;
    }
    return count;
}

// The Squeeze: one input, one output, axes to re-insert, and its output
// reaches at most one operator this pattern rewrites.
bool SqueezeFeedsOneRewrite(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    if (!HasOperator(graph, op)) return false;
    const DnnOperator& sqz = graph.Operators()[static_cast<size_t>(op)];
    if (sqz.inputs.size() != 1 || sqz.outputs.size() != 1 || sqz.params.SqueezeParams.axes.Empty()) return false;
    // Zero or one rewrite target is allowed. With two, each match would re-add this Squeeze.
    return IsRWOperand(graph, sqz.outputs[0]) && TwoInputReaders(graph, sqz.outputs[0]) <= 1;
}

// The Permute: undone by itself, so that applying it twice is no change,
// and its output read by the Squeeze alone (one rewrite re-adds it).
bool PermuteUndoesItself(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    if (!HasOperator(graph, op)) return false;
    const DnnOperator& trans = graph.Operators()[static_cast<size_t>(op)];
    if (trans.inputs.size() != 1 || trans.outputs.size() != 1 || !IsRWOperand(graph, trans.outputs[0])) return false;
    if (graph.ReadWriteOperands()[static_cast<size_t>(trans.outputs[0])].consumers.size() != 1) return false;
    // Passing the same orders on both sides asks whether the Permute is its own inverse. For
    // example, {0, 3, 2, 1} swaps axes 1 and 3, so applying it twice restores the layout.
    return PermutesUndo(trans.params.PermuteParams.orders, trans.params.PermuteParams.orders);
}

} // namespace

bool HasTwoInputsAndTwoReaders(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    if (!graph.IsOperatorIndexValid(op)) return false;
    const DnnOperator& node = graph.Operators()[static_cast<size_t>(op)];
    if (node.inputs.size() != 2 || node.outputs.empty() || !graph.IsRWOperandIndexValid(node.outputs[0])) return false;
    // Only the first output is inspected, and a reader count of one or three fails.
    return graph.ReadWriteOperands()[static_cast<size_t>(node.outputs[0])].consumers.size() == 2;
}

bool PtnInsertShapeTrans::Build() {
    auto trans1 = DnnNodePattern::OfKind("trans_1", OperatorKindPermute);
    trans1->AddCheck(&PermuteUndoesItself);
    auto sqz = DnnNodePattern::OfKind("sqz", OperatorKindSqueeze);
    sqz->AddCheck(&SqueezeFeedsOneRewrite);
    auto anyNode = std::make_shared<DnnNodePattern>("any_node");
    anyNode->AddCheck(&HasTwoInputsAndTwoReaders);
    AddRootPattern(std::make_shared<DnnLinearPattern>(std::vector<DnnPatternBasePtr>{trans1, sqz, anyNode}));
    return true;
}

bool PtnInsertShapeTrans::RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) {
    // The four operands carry the other input along the new chain: x to r0 by the Unsqueeze, r0 to
    // r1 and r1 to r2 by the Permute copies, then r2 to r3 by the Squeeze copy.
    const int r0 = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
    const int r1 = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
    const int r2 = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
    const int r3 = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
    const int node = GetOpIdx("any_node", match);
    const int trans1 = GetOpIdx("trans_1", match);
    const int sqz = GetOpIdx("sqz", match);
    if (!oldGraph.IsOperatorIndexValid(node) || !oldGraph.IsOperatorIndexValid(trans1) ||
        !oldGraph.IsOperatorIndexValid(sqz)) {
        return false;
    }
    const std::vector<DnnOperator>& ops = oldGraph.Operators();
    const DnnOperator& binary = ops[static_cast<size_t>(node)];
    const DnnOperator& trans = ops[static_cast<size_t>(trans1)];
    const DnnOperator& squeeze = ops[static_cast<size_t>(sqz)];
    if (binary.inputs.size() != 2 || squeeze.outputs.empty()) return false;
    // The other input; both inputs the Squeeze output: the second one.
    const size_t other = binary.inputs[0] == squeeze.outputs[0] ? 1 : 0;
    const int x = binary.inputs[other];

    std::vector<DnnOperator>& added = newGraph.Operators();
    // The matched Permute and Squeeze are appended unchanged, which keeps the existing path into
    // the operator.
    added.push_back(trans);
    DnnOperator second = trans;
    second.inputs = {r1};
    second.outputs = {r2};
    added.push_back(second);
    added.push_back(squeeze);
    DnnOperator squeezeBack = squeeze;
    squeezeBack.inputs = {r2};
    squeezeBack.outputs = {r3};
    added.push_back(squeezeBack);
    DnnOperator rerouted = binary;
    // Only the other input is replaced. The Squeeze-side input stays, so both inputs now end in a
    // Squeeze with the same axes.
    rerouted.inputs[other] = r3;
    added.push_back(rerouted);
    // The Squeeze's parameters kept: the Unsqueeze inserts the axes it removes.
    DnnOperator unsqueeze = squeeze;
    unsqueeze.kind = OperatorKindUnsqueeze;
    // For example, a Squeeze with axes {2} yields an Unsqueeze with axes {2}, so a rank-3 x
    // becomes rank 4 before the Permute copies run.
    const DnnSizeLimitedArray<int, 8> axes = squeeze.params.SqueezeParams.axes;
    unsqueeze.params.UnsqueezeParams.axes = axes;
    unsqueeze.inputs = {x};
    unsqueeze.outputs = {r0};
    added.push_back(unsqueeze);
    DnnOperator first = trans;
    first.inputs = {r0};
    first.outputs = {r1};
    added.push_back(first);
    return true;
}

} // namespace dnn
} // namespace kova
