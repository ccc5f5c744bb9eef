#pragma once

// Instance normalisation: CoreML's batchnorm layer computing the mean and
// variance of every channel (axis -3) of every sample over the last two
// axes, then scaled by gamma and shifted by beta.

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

struct CoremlInstNormParams {
    int channels = 0;
    float eps = 0.0f;
};

class CoremlInstNormBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // The layer must have exactly one input, with its tensor, and channels
    // above 0.
    bool SetParams(const CoremlInstNormParams& params);
    // Each writes `channels` values from `data` (which must hold that many)
    // into gamma or beta. False before SetParams, without data, or for a
    // data kind the weights cannot take.
    bool AddScale(int dataKind, const void* data);
    bool AddOffset(int dataKind, const void* data);

private:
    CoreML::Specification::BatchnormLayerParams* mpParams = nullptr;
    int mChannels = 0;
};

} // namespace ucml
} // namespace kova
