#pragma once

// The scalar binary layers: one input plus (or times) a constant.

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

class CoremlBinaryBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // Add makes an add layer, Mul a multiply layer, each with alpha =
    // `value`. False without a layer and for every other kind (logged as the
    // broadcasting form logs it).
    bool SetParams(int binaryKind, float value);
};

} // namespace ucml
} // namespace kova
