#pragma once

// The exported gated GELU (a projection output cut into halves by a Slice
// pair with run-time bounds, the second half through GELU, the halves
// multiplied) becomes one Split, one GELU and one element-wise product.

#include "DNN/GraphPattern/GraphPatternDef.h"

namespace kova {
namespace dnn {

class PtnFuseSplit : public DnnPattern {
public:
    using DnnPattern::RewriteImpl;
    ~PtnFuseSplit() override = default;

    bool Build() override;
    bool RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) override;
};

} // namespace dnn
} // namespace kova
