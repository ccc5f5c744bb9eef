#pragma once

// The shape layer: the sizes of its input as a rank-1 tensor.

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

class CoremlShapeBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // Makes the layer a getShape layer; false without a layer.
    bool SetParams();
};

} // namespace ucml
} // namespace kova
