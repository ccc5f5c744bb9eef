/*
 * Builds instance normalisation on CoreML's batchnorm layer, which computes the mean and variance
 * itself. SetParams must come first, because it stores the parameters pointer and the channel
 * count that AddScale and AddOffset need, and they refuse while that pointer is unset.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlInstNormBuilder.h"

namespace kova {
namespace ucml {

bool CoremlInstNormBuilder::SetParams(const CoremlInstNormParams& params) {
    if (mpLayer == nullptr || mpLayer->input_size() != 1 || mpLayer->inputtensor_size() != 1) return false;
    if (params.channels <= 0) return false;
    mpParams = mpLayer->mutable_batchnorm();
    mpParams->set_channels(static_cast<uint64_t>(params.channels));
    // Mean and variance are computed at run time, so no mean or variance weights are written.
    mpParams->set_computemeanvar(true);
    mpParams->set_instancenormalization(true);
    mpParams->set_epsilon(params.eps);
    // Kept so that gamma and beta each get exactly `channels` values; with channels 64, AddScale
    // writes 64 values.
    mChannels = params.channels;
    return true;
}

bool CoremlInstNormBuilder::AddScale(int dataKind, const void* data) {
    if (mpParams == nullptr || data == nullptr) return false;
    return SetWeight(mpParams->mutable_gamma(), dataKind, data, mChannels);
}

bool CoremlInstNormBuilder::AddOffset(int dataKind, const void* data) {
    if (mpParams == nullptr || data == nullptr) return false;
    return SetWeight(mpParams->mutable_beta(), dataKind, data, mChannels);
}

} // namespace ucml
} // namespace kova
