#pragma once

// The 2-D pooling layer (average or max over a window), with its fused
// activation ("_act").

#include <cstdint>

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

struct CoremlPool2dParams {
    int activationKind = 0; // the fused activation
    float alpha = 0.0f;
    float beta = 0.0f;
    int kernelH = 0;
    int kernelW = 0;
    int strideH = 0;
    int strideW = 0;
    int dilationH = 0;
    int dilationW = 0;
    int poolingKind = 0;          // 0 average, 1 max
    bool countIncludePad = false; // padding counts in the average's divisor
    int paddingKind = 0;          // 0 explicit, 1 SAME
    int padHBegin = 0;
    int padHEnd = 0;
    int padWBegin = 0;
    int padWEnd = 0;
};

// CoreML's pooling type of a pooling kind: AVERAGE for 0, MAX for 1; false
// for any other.
bool CoremlPoolingTypeOf(int poolingKind, CoreML::Specification::PoolingLayerParams_PoolingType* type);

class CoremlPool2dBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // Fills the pooling layer and the fused-activation epilogue. False
    // without a layer, for another pooling or padding kind, negative sizes,
    // and for a dilation other than 1 ("[CoreML] Dilated pooling is NOT
    // supported by CoreML"). avgPoolExcludePadding is the opposite of
    // countIncludePad.
    bool SetParams(const CoremlPool2dParams& params, int slopeKind, const void* slopes, int64_t slopeCount);
};

} // namespace ucml
} // namespace kova
