#pragma once

// The clip layer: min(max(x, min), max), element by element.

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

class CoremlClipBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // Makes the layer a clip layer of the bounds; false without a layer.
    bool SetParams(float minValue, float maxValue);
};

} // namespace ucml
} // namespace kova
