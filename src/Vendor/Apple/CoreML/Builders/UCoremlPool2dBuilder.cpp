/*
 * Builds CoreML's windowed pooling layer and maps pooling kinds for both this builder and the
 * global pooling builder. SetParams validates the kind and sizes, writes the kernel and stride,
 * and refuses dilation. It then chooses SAME or explicit padding, sets whether padded cells count
 * in averages, and ends with the fused activation epilogue.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlPool2dBuilder.h"

#include "Foundation/KvLogging.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlActivationBuilder.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlPaddingFields.h"

namespace kova {
namespace ucml {

namespace cml = CoreML::Specification;

// Kind 0 maps to average and 1 to max; any other value fails and leaves *type unchanged.
bool CoremlPoolingTypeOf(int poolingKind, cml::PoolingLayerParams_PoolingType* type) {
    switch (poolingKind) {
    case 0: *type = cml::PoolingLayerParams_PoolingType_AVERAGE; return true;
    case 1: *type = cml::PoolingLayerParams_PoolingType_MAX; return true;
    default: return false;
    }
}

bool CoremlPool2dBuilder::SetParams(const CoremlPool2dParams& params, int slopeKind, const void* slopes,
                                    int64_t slopeCount) {
    if (mpLayer == nullptr) return false;
    cml::PoolingLayerParams_PoolingType type = cml::PoolingLayerParams_PoolingType_MAX;
    if (!CoremlPoolingTypeOf(params.poolingKind, &type)) return false;
    const int sizes[] = {params.kernelH,   params.kernelW, params.strideH,   params.strideW,
                         params.padHBegin, params.padHEnd, params.padWBegin, params.padWEnd};
    for (const int size : sizes) {
        // Negative kernel, stride or padding sizes are refused before the layer is touched, since
        // they would wrap when cast to uint64_t below.
        if (size < 0) return false;
    }
    cml::PoolingLayerParams* pooling = mpLayer->mutable_pooling();
    pooling->set_type(type);
    pooling->set_globalpooling(false);
    // Clearing before adding keeps each list at exactly two entries, height then width, even if
    // the layer held sizes before.
    pooling->clear_kernelsize();
    pooling->add_kernelsize(static_cast<uint64_t>(params.kernelH));
    pooling->add_kernelsize(static_cast<uint64_t>(params.kernelW));
    pooling->clear_stride();
    pooling->add_stride(static_cast<uint64_t>(params.strideH));
    pooling->add_stride(static_cast<uint64_t>(params.strideW));
    if (params.dilationH != 1 || params.dilationW != 1) {
        KV_LOGE << "[CoreML] Dilated pooling is NOT supported by CoreML";
        return false;
    }
    // Padding kind 1 is SAME and 0 is explicit with the four sizes; other values are refused.
    switch (params.paddingKind) {
    case 1: SetSamePadding(pooling->mutable_same()); break;
    case 0:
        SetValidPadding(pooling->mutable_valid(), params.padHBegin, params.padHEnd, params.padWBegin, params.padWEnd);
        break;
    default: return false;
    }
    // A true countIncludePad means padded cells count in the average, so CoreML's exclude flag is
    // its inverse.
    pooling->set_avgpoolexcludepadding(!params.countIncludePad);
    CoremlActivationParams activation;
    activation.activationKind = params.activationKind;
    activation.alpha = params.alpha;
    activation.beta = params.beta;
    return AddActivationEpilogue(activation, slopeKind, slopes, slopeCount);
}

} // namespace ucml
} // namespace kova
