#pragma once

// The squeeze layer: removes size-1 axes, the listed ones or all of them.
// Also the epilogue that drops the gathered axis of a scalar index.

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

class CoremlSqueezeBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // The listed axes; without axes (none or a count of 0) every size-1
    // axis. False without a layer.
    bool SetParams(const int* axes, int count);
};

} // namespace ucml
} // namespace kova
