#pragma once

// Removes a Permute -> Squeeze -> Unsqueeze -> Permute chain between two
// NCHW blocks: the operator before the chain writes the chain's final
// output directly. Only chains that give back their input exactly are
// matched (the second Permute undoes the first, the Unsqueeze re-inserts
// the axes the Squeeze removed, no operand inside the chain is read
// elsewhere or is a model output), so the removal never changes a value.
// The operator before the chain must itself read a read-write operand: a
// chain right after a model input or a Const is left alone.

#include <map>

#include "DNN/GraphPattern/GraphPatternDef.h"

namespace kova {
namespace dnn {

class PtnRmvShapeTrans : public DnnPattern {
public:
    bool Build() override;
    using DnnPattern::RewriteImpl;
    // Appends the operator before the chain with the output that fed the
    // chain replaced by the chain's final output (its other outputs kept).
    // An operator whose outputs feed several chains is appended once, with
    // each of those outputs replaced.
    bool RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) override;

private:
    // Old operator index -> position of its copy in the new operator list,
    // for the rewrites of one run.
    std::map<int, size_t> mCopies;
};

} // namespace dnn
} // namespace kova
