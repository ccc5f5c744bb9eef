#pragma once

// A layer normalisation over the channels of a (N, T, C) sequence becomes
// explicit arithmetic on the (N, C, 1, T) form: mean and variance over axis
// 1, then a BatchNorm for the scale and bias.

#include "DNN/GraphPattern/GraphPatternDef.h"

namespace kova {
namespace dnn {

class PtnDefuseLN : public DnnPattern {
public:
    using DnnPattern::RewriteImpl;
    ~PtnDefuseLN() override = default;

    bool Build() override;
    bool RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) override;
};

} // namespace dnn
} // namespace kova
