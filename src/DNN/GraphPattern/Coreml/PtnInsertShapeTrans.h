#pragma once

// Gives both inputs of a two-input operator the same way in: when one input
// arrives through Permute -> Squeeze, the other is routed through an
// Unsqueeze -> Permute -> Permute -> Squeeze chain made from copies of
// those two operators (the Unsqueeze inserts the axes the Squeeze removes),
// so that a later rewrite can move the operator in front of both chains.
// The inserted chain gives back its input exactly only when the Permute
// undoes itself, so only such Permutes are matched. A Permute or Squeeze
// output that would reach two rewritten operators is declined: each rewrite
// re-adds the pair, and one operand would get two producers.

#include "DNN/GraphPattern/GraphPatternDef.h"

namespace kova {
namespace dnn {

class PtnInsertShapeTrans : public DnnPattern {
public:
    bool Build() override;
    using DnnPattern::RewriteImpl;
    bool RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) override;
};

// The two-input check the shape-transpose patterns share: a valid operator
// with exactly two read-write inputs whose first output is a valid operand
// with exactly two consumers.
bool HasTwoInputsAndTwoReaders(int op, const DnnGraphRef& graph, const NodeCheckContext& context);

} // namespace dnn
} // namespace kova
