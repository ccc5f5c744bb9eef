#pragma once

// The Unsqueeze operator's layer: size-1 axes inserted at the listed output
// positions (an expand-dimensions layer that needs its axes).

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

class CoremlUnsqueezeBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // False without a layer, without axes or with a count of 0.
    bool SetParams(const int* axes, int count);
};

} // namespace ucml
} // namespace kova
