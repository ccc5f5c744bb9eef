#pragma once

// The exported tanh approximation of GELU,
//   0.5 x (1 + tanh(sqrt(2 / pi) (x + 0.044715 x^3))),
// eight operators, becomes one GELU activation.

#include "DNN/GraphPattern/GraphPatternDef.h"

namespace kova {
namespace dnn {

class PtnFuseGeluNew : public DnnPattern {
public:
    using DnnPattern::RewriteImpl;
    ~PtnFuseGeluNew() override = default;

    bool Build() override;
    bool RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) override;
};

} // namespace dnn
} // namespace kova
