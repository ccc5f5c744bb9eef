#pragma once

// A product with a constant matrix and the bias addition after it become one
// FullyConnected operator over the last axis of a sequence.

#include "DNN/GraphPattern/GraphPatternDef.h"

namespace kova {
namespace dnn {

class PtnFuseFullCon : public DnnPattern {
public:
    using DnnPattern::RewriteImpl;
    ~PtnFuseFullCon() override = default;

    bool Build() override;
    bool RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) override;
};

} // namespace dnn
} // namespace kova
