#pragma once

// Drops a division by a constant of ones: the producer of the dividend
// writes the quotient's tensor itself.

#include "DNN/GraphPattern/GraphPatternDef.h"

namespace kova {
namespace dnn {

class PtnRemoveDiv : public DnnPattern {
public:
    using DnnPattern::RewriteImpl;
    ~PtnRemoveDiv() override = default;

    bool Build() override;
    bool RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) override;
};

} // namespace dnn
} // namespace kova
