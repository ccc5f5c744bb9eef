#include "DNN/GraphPattern/Coreml/PtnRmvShapeTrans.h"

#include <algorithm>
#include <memory>

#include "DNN/GraphPattern/Coreml/ShapeTransChain.h"

namespace kova {
namespace dnn {
namespace {

// The first Permute of a chain ending at Permute `op` that gives back its
// input exactly; -1 when `op` ends no such chain.
int CancellingChainStart(const DnnGraphRef& graph, int op) {
    if (!HasOperator(graph, op)) return -1;
    const DnnOperator& last = graph.Operators()[static_cast<size_t>(op)];
    if (last.kind != OperatorKindPermute || last.outputs.size() != 1) return -1;
    const int unsqueeze = SoleProducerOfKind(graph, op, OperatorKindUnsqueeze);
    const int squeeze = SoleProducerOfKind(graph, unsqueeze, OperatorKindSqueeze);
    const int first = SoleProducerOfKind(graph, squeeze, OperatorKindPermute);
    if (first < 0) return -1;
    const std::vector<DnnOperator>& ops = graph.Operators();
    if (!SameAxes(ops[static_cast<size_t>(squeeze)].params.SqueezeParams.axes,
                  ops[static_cast<size_t>(unsqueeze)].params.UnsqueezeParams.axes) ||
        !PermutesUndo(ops[static_cast<size_t>(first)].params.PermuteParams.orders, last.params.PermuteParams.orders)) {
        return -1;
    }
    return first;
}

// The check of the final Permute (where matching starts): the chain cancels
// out, its entry is read by the chain alone, and the operator before it does
// not end a cancelling chain itself (two chains in a row would each drop an
// operator the other rewrite copies).
bool EndsRemovableChain(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    const int first = CancellingChainStart(graph, op);
    if (first < 0) return false;
    const int entry = graph.Operators()[static_cast<size_t>(first)].inputs[0];
    if (!OnlyReadBy(graph, entry, first)) return false;
    const int before = graph.ReadWriteOperands()[static_cast<size_t>(entry)].producer;
    return before < 0 || CancellingChainStart(graph, before) < 0;
}

} // namespace

bool PtnRmvShapeTrans::Build() {
    mCopies.clear();
    auto anyNode = std::make_shared<DnnNodePattern>("Any_Node_1");
    auto trans1 = DnnNodePattern::OfKind("Trans_1", OperatorKindPermute);
    auto sqz = DnnNodePattern::OfKind("Sqz", OperatorKindSqueeze);
    auto unsqz = DnnNodePattern::OfKind("Unsqz", OperatorKindUnsqueeze);
    auto trans2 = DnnNodePattern::OfKind("Trans_2", OperatorKindPermute);
    trans2->AddCheck(&EndsRemovableChain);
    AddRootPattern(
        std::make_shared<DnnLinearPattern>(std::vector<DnnPatternBasePtr>{anyNode, trans1, sqz, unsqz, trans2}));
    return true;
}

bool PtnRmvShapeTrans::RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) {
    const int before = GetOpIdx("Any_Node_1", match);
    const int trans1 = GetOpIdx("Trans_1", match);
    const int trans2 = GetOpIdx("Trans_2", match);
    if (!oldGraph.IsOperatorIndexValid(before) || !oldGraph.IsOperatorIndexValid(trans1) ||
        !oldGraph.IsOperatorIndexValid(trans2)) {
        return false;
    }
    const std::vector<DnnOperator>& ops = oldGraph.Operators();
    const DnnOperator& first = ops[static_cast<size_t>(trans1)];
    const DnnOperator& last = ops[static_cast<size_t>(trans2)];
    if (first.inputs.empty() || last.outputs.empty()) return false;
    std::vector<DnnOperator>& added = newGraph.Operators();
    const auto known = mCopies.find(before);
    if (known == mCopies.end()) {
        mCopies[before] = added.size();
        added.push_back(ops[static_cast<size_t>(before)]);
    }
    DnnOperator& copy = added[mCopies[before]];
    const auto fed = std::find(copy.outputs.begin(), copy.outputs.end(), first.inputs[0]);
    if (fed == copy.outputs.end()) return false;
    *fed = last.outputs[0];
    return true;
}

} // namespace dnn
} // namespace kova
