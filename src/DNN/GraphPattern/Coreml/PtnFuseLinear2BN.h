#pragma once

// A per-channel multiplication by a constant followed by a per-channel
// addition of one becomes a single BatchNorm.

#include "DNN/GraphPattern/GraphPatternDef.h"

namespace kova {
namespace dnn {

class PtnFuseLinear2BN : public DnnPattern {
public:
    using DnnPattern::RewriteImpl;
    ~PtnFuseLinear2BN() override = default;

    bool Build() override;
    bool RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) override;
};

} // namespace dnn
} // namespace kova
