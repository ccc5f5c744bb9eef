#pragma once

// The exported projection of a (batch, sequence, C) tensor (reshape to
// (batch x sequence, C) with a run-time shape, FullyConnected, reshape back
// with a shape assembled from the input's sizes) becomes a 1x1 convolution
// in NCHW form with the sequence along the width.

#include "DNN/GraphPattern/GraphPatternDef.h"

namespace kova {
namespace dnn {

class PtnGemm2Conv : public DnnPattern {
public:
    using DnnPattern::RewriteImpl;
    ~PtnGemm2Conv() override = default;

    bool Build() override;
    bool RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) override;
};

} // namespace dnn
} // namespace kova
