#pragma once

// The broadcasting select layer: condition ? a : b over three inputs.

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

class CoremlWhereBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // Makes the layer a whereBroadcastable layer; false without a layer.
    bool SetParams();
};

} // namespace ucml
} // namespace kova
