#pragma once

// Moves an element-wise two-input operator in front of the layout changes
// around it: both inputs arrive through Permute -> Squeeze and its output
// leaves through Unsqueeze -> Permute chains that undo them, so the
// operator can read the tensors before the first Permutes and the readers
// after the final Permutes can read its output directly. The operator
// keeps its output operand index.
//
// Matching starts at each final Permute, so an operator with two output
// chains is matched twice; it is added to the new graph with its last
// match, whatever the number. Only what keeps every value is matched: a
// Binary operator with one output that is not a model output, its two
// inputs from different Squeezes that only it reads, fed by Permutes that
// only those Squeezes read, both input chains alike, and every reader of
// its output an Unsqueeze -> Permute chain that undoes them, read by
// nothing else and ending in no model output.

#include <map>

#include "DNN/GraphPattern/GraphPatternDef.h"

namespace kova {
namespace dnn {

class PtnCmbShapeTrans : public DnnPattern {
public:
    bool Build() override;
    using DnnPattern::RewriteImpl;
    // Re-wires the readers of the final Permute's output to the operator's
    // output, and appends the operator reading the two pre-Permute tensors
    // (each input replaced in place, so Sub and Div keep their operand
    // order) with the last match that names it.
    bool RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) override;

private:
    // Operator index -> how many of its matches were rewritten so far.
    std::map<int, int> mRewritten;
};

} // namespace dnn
} // namespace kova
