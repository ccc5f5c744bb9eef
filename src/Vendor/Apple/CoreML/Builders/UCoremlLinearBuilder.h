#pragma once

// The linear activation layer: alpha * x + beta, element by element. Also
// the form of negation, of the mean's halving and of expm1's "- 1".

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

class CoremlLinearBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // Makes the layer a linear activation; false without a layer.
    bool SetParams(float alpha, float beta);
};

} // namespace ucml
} // namespace kova
