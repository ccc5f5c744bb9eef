#pragma once

// The exported group normalisation (reshape to (N, G, rest), an
// InstanceNorm without scale or bias, reshape back to the input's shape)
// becomes explicit mean and variance arithmetic over the groups.

#include "DNN/GraphPattern/GraphPatternDef.h"

namespace kova {
namespace dnn {

class PtnGroupNorm : public DnnPattern {
public:
    using DnnPattern::RewriteImpl;
    ~PtnGroupNorm() override = default;

    bool Build() override;
    bool RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) override;
};

} // namespace dnn
} // namespace kova
