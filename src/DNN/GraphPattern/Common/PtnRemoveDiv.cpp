#include "DNN/GraphPattern/Common/PtnRemoveDiv.h"

#include <memory>

#include "DNN/GraphPattern/Common/PtnOperandUtils.h"

namespace kova {
namespace dnn {
namespace {

// One fp32 read-only divisor of ones, and one quotient to hand over. A
// divisor with more axes or larger sizes than the dividend would broadcast
// the quotient to a shape of its own.
bool DividesByOnes(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    if (!HasOperator(graph, op)) return false;
    const DnnOperator& div = graph.Operators()[static_cast<size_t>(op)];
    return div.weights.size() == 1 && div.outputs.size() == 1 && div.inputs.size() == 1 &&
           AllFloatsEqual(graph, div.weights[0], 1.0f) && BroadcastsInto(graph, div.weights[0], div.inputs[0]);
}

// The dividend's producer writes one tensor that only the division reads:
// the producer then takes over the quotient's tensor, and nobody is left
// reading the tensor it wrote before. A model input has no producer to
// take over anything.
bool OnlyFeedsTheDivision(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    return HasSoleReader(graph, op);
}

} // namespace

bool PtnRemoveDiv::Build() {
    if (!RootPatterns().empty()) return true;
    auto div = std::make_shared<DnnNodePattern>("div");
    div->CheckOperatorKind(OperatorKindBinary)
        .CheckBinaryKind(BinaryKindDiv)
        .CheckInputSize(1)
        .AddCheck(&DividesByOnes);
    auto producer = std::make_shared<DnnNodePattern>("any_node");
    producer->AddCheck(&OnlyFeedsTheDivision);
    AddRootPattern(std::make_shared<DnnLinearPattern>(std::vector<DnnPatternBasePtr>{producer, div}));
    return true;
}

bool PtnRemoveDiv::RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) {
    const int producer = GetOpIdx("any_node", match);
    const int div = GetOpIdx("div", match);
    if (!oldGraph.IsOperatorIndexValid(producer) || !oldGraph.IsOperatorIndexValid(div)) return false;
    DnnOperator copy = oldGraph.Operators()[static_cast<size_t>(producer)];
    copy.outputs = oldGraph.Operators()[static_cast<size_t>(div)].outputs;
    newGraph.Operators().push_back(copy);
    return true;
}

} // namespace dnn
} // namespace kova
