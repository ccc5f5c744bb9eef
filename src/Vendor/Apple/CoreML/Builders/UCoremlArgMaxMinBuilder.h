#pragma once

// The arg-max and arg-min layers: indices along one axis, of one input.

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

struct CoremlArgMaxMinParams {
    bool isMax = true;
    bool keepDims = true;
    bool selectLastIndex = false; // CoreML takes the first of equal values only
    int axis = 0;
};

class CoremlArgMaxMinBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // False (no message) without a layer, with selectLastIndex set, or when
    // the layer does not have exactly one input and one input tensor.
    bool SetParams(const CoremlArgMaxMinParams& params);
};

} // namespace ucml
} // namespace kova
