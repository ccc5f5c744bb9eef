#pragma once

// The unary layers: one function of one input, element by element. Also the
// absolute value of the activations and the logarithm of log-softmax.
//
// Most kinds become CoreML's unary-function layer (f(scale * x + shift)) or
// the layer of the same name; negation is linear (-1, 0), expm1 is exp with a
// linear (1, -1) epilogue ("_linear"), log1p is log with shift 1.

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

struct CoremlUnaryParams {
    int unaryKind = 0;  // the operator's unary kind
    float scale = 1.0f; // the unary function's input scale
};

class CoremlUnaryBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // False without a layer, when an epilogue cannot be added, and for Not
    // and kinds outside the enumeration, which log "[CoreML] Unary <kind> is
    // NOT supported by CoreML".
    bool SetParams(const CoremlUnaryParams& params);

private:
    bool SetFunction(int operation, float shift, float scale);
};

} // namespace ucml
} // namespace kova
