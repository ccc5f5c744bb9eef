#pragma once

// The flatten layer: [product of the axes before `axis`, product of the
// rest]. CoreML flattens to two axes only.

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

class CoremlFlattenBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // The layer needs exactly one output tensor, of rank 2 ("[CoreML]
    // Flatten to dim != 2 is NOT supported by CoreML"), and endAxis must be
    // -1 ("[CoreML] Flatten endAxis != -1 is NOT supported by CoreML").
    bool SetParams(int axis, int endAxis);
};

} // namespace ucml
} // namespace kova
