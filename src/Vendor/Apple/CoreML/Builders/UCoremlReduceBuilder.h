#pragma once

// The reduction layers: L1, L2, log-sum, log-sum-exp, max, mean, min,
// product, sum and sum of squares over the listed axes, or over every axis
// without axes. A sum without axes that is told to pass its input through is
// a linear (identity) layer named with "_act" appended.

#include <vector>

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

struct CoremlReduceParams {
    int reduceKind = 0; // the operator's reduce kind
    bool keepDims = false;
    bool noopWithEmptyAxes = false;
    std::vector<int> axes;

    // A sum over no axes with the pass-through flag.
    bool IsNoop() const;
};

class CoremlReduceBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // The layer needs exactly one input and input tensor. Kinds outside the
    // ten are refused ("[CoreML] Reduce <kind> is NOT supported by CoreML").
    bool SetParams(const CoremlReduceParams& params);
};

} // namespace ucml
} // namespace kova
