#pragma once

// The element-wise layers over all the operator's inputs: sum, product and
// maximum, with the operator's fused activation as an epilogue ("_act").

#include <cstdint>
#include <vector>

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

struct CoremlElementWiseParams {
    int activationKind = 0; // the fused activation
    float alpha = 0.0f;
    float beta = 0.0f;
    int elementWiseKind = 0;
    std::vector<float> coeffs; // every one must be 1
};

class CoremlElementWiseBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // False without a layer, for a coefficient other than 1 ("[CoreML]
    // Non-trivial coeffs are NOT supported by CoreML"), for a kind outside
    // max, product and sum ("[CoreML] Element-wise <kind> is NOT supported by
    // CoreML") and when the fused activation fails (`slopeKind`, `slopes`,
    // `slopeCount`: its PReLU slopes).
    bool SetParams(const CoremlElementWiseParams& params, int slopeKind, const void* slopes, int64_t slopeCount);
};

} // namespace ucml
} // namespace kova
