#pragma once

// Global pooling (average or max over the last two axes), with its fused
// activation ("_act").

#include <cstdint>

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

struct CoremlGlobalPoolingParams {
    int activationKind = 0; // the fused activation
    float alpha = 0.0f;
    float beta = 0.0f;
    int poolingKind = 0; // 0 average, 1 max
};

class CoremlGlobalPoolingBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // A pooling layer with globalPooling set and an empty ValidPadding, then
    // the fused-activation epilogue. False without a layer and for another
    // pooling kind.
    bool SetParams(const CoremlGlobalPoolingParams& params, int slopeKind, const void* slopes, int64_t slopeCount);
};

} // namespace ucml
} // namespace kova
