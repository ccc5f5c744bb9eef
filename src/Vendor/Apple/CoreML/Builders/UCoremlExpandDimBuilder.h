#pragma once

// The expand-dimensions layer for the conversions that need a size-1 axis
// around another layer (size-1 axes inserted at the listed output
// positions).

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

class CoremlExpandDimBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // The listed axes (none for a count of 0). False without a layer.
    bool SetParams(const int* axes, int count);
};

} // namespace ucml
} // namespace kova
