/*
 * Builds a batchnorm layer in two stages. SetParams records the channel count and the params
 * pointer, and each Add call then writes that many values into one of the four weight fields
 * through the shared Write helper. The Add calls must therefore come after SetParams.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlBatchNormBuilder.h"

namespace kova {
namespace ucml {

namespace cml = CoreML::Specification;

bool CoremlBatchNormBuilder::SetParams(const CoremlBatchNormParams& params) {
    if (mpLayer == nullptr || mpLayer->input_size() != 1 || mpLayer->inputtensor_size() != 1) return false;
    if (params.channels <= 0) return false;
    mpParams = mpLayer->mutable_batchnorm();
    mpParams->set_channels(static_cast<uint64_t>(params.channels));
    // The statistics are supplied rather than computed from the input, and normalisation is per
    // batch channel, not per instance.
    mpParams->set_computemeanvar(false);
    mpParams->set_instancenormalization(false);
    mpParams->set_epsilon(params.eps);
    mChannels = params.channels;
    return true;
}

bool CoremlBatchNormBuilder::Write(cml::WeightParams* (cml::BatchnormLayerParams::*field)(), int dataKind,
                                   const void* data) {
    if (mpParams == nullptr || mpLayer->input_size() != 1 || data == nullptr) return false;
    // Calls the given member accessor (for example mutable_gamma) on the stored params to reach
    // the field, and mChannels sizes the write.
    return SetWeight((mpParams->*field)(), dataKind, data, mChannels);
}

bool CoremlBatchNormBuilder::AddScale(int dataKind, const void* data) {
    return Write(&cml::BatchnormLayerParams::mutable_gamma, dataKind, data);
}

bool CoremlBatchNormBuilder::AddOffset(int dataKind, const void* data) {
    return Write(&cml::BatchnormLayerParams::mutable_beta, dataKind, data);
}

bool CoremlBatchNormBuilder::AddMean(int dataKind, const void* data) {
    return Write(&cml::BatchnormLayerParams::mutable_mean, dataKind, data);
}

bool CoremlBatchNormBuilder::AddVar(int dataKind, const void* data) {
    return Write(&cml::BatchnormLayerParams::mutable_variance, dataKind, data);
}

} // namespace ucml
} // namespace kova
