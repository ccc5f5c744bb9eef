/*
 * Each helper checks every index it uses before reading through it, so a malformed graph or axis
 * list gives false or -1 rather than a fault. SoleProducerOfKind builds on OnlyReadBy, which
 * builds on IsRWOperand, while PermutesUndo and SameAxes only compare axis lists.
 */
#include "DNN/GraphPattern/Coreml/ShapeTransChain.h"

#include <vector>

namespace kova {
namespace dnn {

bool PermutesUndo(const DnnSizeLimitedArray<int, 8>& first, const DnnSizeLimitedArray<int, 8>& second) {
    const int rank = first.Size();
    if (rank < 1 || rank != second.Size()) return false;
    std::vector<int> seen(static_cast<size_t>(rank), 0);
    for (int k = 0; k < rank; ++k) {
        if (first[k] < 0 || first[k] >= rank || second[k] < 0 || second[k] >= rank) return false;
        // The seen counts make `first` a true permutation. `second` is only range-checked here:
        // the next loop rejects any repeat in it, because first[second[k]] == k for every k forces
        // its entries apart.
        if (seen[static_cast<size_t>(first[k])]++ != 0) return false;
    }
    // Axis k of the result is axis first[second[k]] of the original.
    for (int k = 0; k < rank; ++k) {
        // Example: first = {0,2,3,1} and second = {0,3,1,2} give first[3] = 1, first[1] = 2 and
        // first[2] = 3, so the pair undoes itself.
        if (first[second[k]] != k) return false;
    }
    return true;
}

bool SameAxes(const DnnSizeLimitedArray<int, 8>& squeezed, const DnnSizeLimitedArray<int, 8>& unsqueezed) {
    if (squeezed.Empty() || squeezed.Size() != unsqueezed.Size()) return false;
    for (int k = 0; k < squeezed.Size(); ++k) {
        if (squeezed[k] != unsqueezed[k]) return false;
    }
    return true;
}

bool IsRWOperand(const DnnGraphRef& graph, int operand) {
    return operand >= 0 && static_cast<size_t>(operand) < graph.ReadWriteOperands().size();
}

bool OnlyReadBy(const DnnGraphRef& graph, int operand, int reader) {
    if (!IsRWOperand(graph, operand)) return false;
    for (const int output : graph.Outputs()) {
        // A model output is also read outside the graph, so its single in-graph consumer does not
        // make it free to drop.
        if (output == operand) return false;
    }
    const std::set<int>& consumers = graph.ReadWriteOperands()[static_cast<size_t>(operand)].consumers;
    // An operand with no consumer fails here, and so does one that `reader` shares with others.
    return consumers.size() == 1 && *consumers.begin() == reader;
}

int SoleProducerOfKind(const DnnGraphRef& graph, int op, EOperatorKind kind) {
    if (!HasOperator(graph, op)) return -1;
    const DnnOperator& reader = graph.Operators()[static_cast<size_t>(op)];
    // Exactly one input keeps the walk strictly linear; the input must also be read by `op` alone.
    if (reader.inputs.size() != 1 || !OnlyReadBy(graph, reader.inputs[0], op)) return -1;
    const int producer = graph.ReadWriteOperands()[static_cast<size_t>(reader.inputs[0])].producer;
    if (!HasOperator(graph, producer)) return -1;
    const DnnOperator& p = graph.Operators()[static_cast<size_t>(producer)];
    if (p.kind != kind || p.inputs.size() != 1 || p.outputs.size() != 1) return -1;
    return producer;
}

} // namespace dnn
} // namespace kova
