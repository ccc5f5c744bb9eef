#pragma once

// A product with a constant matrix and its bias addition become a 1x1
// convolution in NCHW form, the sequence laid along the width: the form the
// CoreML conversion runs best.

#include "DNN/GraphPattern/GraphPatternDef.h"

namespace kova {
namespace dnn {

class PtnMatmul2Conv : public DnnPattern {
public:
    using DnnPattern::RewriteImpl;
    ~PtnMatmul2Conv() override = default;

    bool Build() override;
    bool RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) override;
};

} // namespace dnn
} // namespace kova
