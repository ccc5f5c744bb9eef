#pragma once

// Small builders for graph tests.

#include <utility>
#include <vector>

#include "DNN/KvDnnFilter.h"
#include "DNN/KvDnnOperator.h"

namespace kova {
namespace dnn {
namespace test {

inline DnnOperator MakeOp(int kind, std::vector<int> inputs, std::vector<int> outputs, std::vector<int> weights = {}) {
    DnnOperator op;
    op.kind = kind;
    op.inputs = std::move(inputs);
    op.outputs = std::move(outputs);
    op.weights = std::move(weights);
    return op;
}

// One filter axis: kernel, paddings before/after, stride, dilation, padding kind.
inline DnnOpFilter1DParams FilterAxis(int k, int pb, int pa, int s, int d, int kind = PaddingKindExplicit) {
    DnnOpFilter1DParams f{};
    f.kernelSize = k;
    f.paddingKind = kind;
    f.paddingBefore = pb;
    f.paddingAfter = pa;
    f.stride = s;
    f.dilation = d;
    return f;
}

} // namespace test
} // namespace dnn
} // namespace kova
