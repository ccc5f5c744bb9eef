#pragma once

// Batch normalisation with stored statistics: CoreML's batchnorm layer over
// the channel axis -3, y = gamma * (x - mean) / sqrt(variance + epsilon) +
// beta.

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

struct CoremlBatchNormParams {
    int channels = 0;
    float eps = 0.0f;
};

class CoremlBatchNormBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // The layer must have exactly one input, with its tensor, and channels
    // above 0.
    bool SetParams(const CoremlBatchNormParams& params);
    // Each writes `channels` values from `data` (which must hold that many)
    // into gamma, beta, mean or variance. False before SetParams, without
    // data, or for a data kind the weights cannot take.
    bool AddScale(int dataKind, const void* data);
    bool AddOffset(int dataKind, const void* data);
    bool AddMean(int dataKind, const void* data);
    bool AddVar(int dataKind, const void* data);

private:
    bool Write(CoreML::Specification::WeightParams* (CoreML::Specification::BatchnormLayerParams::*field)(),
               int dataKind, const void* data);

    CoreML::Specification::BatchnormLayerParams* mpParams = nullptr;
    int mChannels = 0;
};

} // namespace ucml
} // namespace kova
