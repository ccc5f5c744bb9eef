#pragma once

// The activation layers: every activation kind of the operators, as the
// Activation operator's own layer or as the fused-activation epilogue of the
// other layer kinds (`CoremlLayerBuilder::AddActivationEpilogue`).
//
// Kinds CoreML has no single layer for are chained from several: a hard
// sigmoid is linear (alpha, beta) and a clip (0, 1) epilogue ("_clip"), a
// hard swish multiplies that by the layer's input in a further (unnamed)
// epilogue, swish is sigmoid times the input, SELU is ELU and, for a scale
// other than 1, a linear epilogue ("_linear").

#include <cstdint>

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

struct CoremlActivationParams {
    int activationKind = 0; // the operator's activation kind
    float alpha = 0.0f;     // its first constant
    float beta = 0.0f;      // its second constant
    uint8_t geluMode = 0;   // CoreML's GELU mode (0: exact)
};

class CoremlActivationBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // Fills the layer (and its epilogues) for the record; `slopeKind`,
    // `slopes` and `slopeCount` are PReLU's slopes (none for other kinds).
    // False without a layer, when an epilogue cannot be added, for ReLUN with
    // beta below 0 or alpha below 0 (and alpha above 0 before iOS 14, which
    // has no clamped ReLU), for Swish with alpha other than 1, for PReLU
    // slopes the weights cannot take, and for kinds outside the enumeration
    // ("[CoreML] Activation <kind> is NOT supported by CoreML").
    bool SetParams(const CoremlActivationParams& params, int slopeKind, const void* slopes, int64_t slopeCount);

    // The first system version with the clamped-ReLU layer.
    static constexpr int ClampedReLUSystemMajor = 14;

private:
    // A clip (lower, upper) epilogue named with "_clip".
    bool AddClipEpilogue(float lower, float upper);
    // An unnamed epilogue multiplying the chain's output by the layer's input.
    bool AddMultiplyByInputEpilogue();
};

} // namespace ucml
} // namespace kova
