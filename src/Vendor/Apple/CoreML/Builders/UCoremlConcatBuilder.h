#pragma once

// The concatenation layer: its inputs joined along one axis.

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

class CoremlConcatBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // False without a layer.
    bool SetParams(int axis);
};

} // namespace ucml
} // namespace kova
