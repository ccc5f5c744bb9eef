/*
 * Turns a layer into CoreML's pooling layer in global mode, then attaches the fused activation
 * through AddActivationEpilogue.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlGlobalPoolingBuilder.h"

#include "Vendor/Apple/CoreML/Builders/UCoremlActivationBuilder.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlPool2dBuilder.h"

namespace kova {
namespace ucml {

namespace cml = CoreML::Specification;

bool CoremlGlobalPoolingBuilder::SetParams(const CoremlGlobalPoolingParams& params, int slopeKind, const void* slopes,
                                           int64_t slopeCount) {
    if (mpLayer == nullptr) return false;
    cml::PoolingLayerParams_PoolingType type = cml::PoolingLayerParams_PoolingType_MAX;
    // The MAX default is replaced by the mapped type; a pooling kind other than 0 or 1 is refused
    // before the layer is touched.
    if (!CoremlPoolingTypeOf(params.poolingKind, &type)) return false;
    cml::PoolingLayerParams* pooling = mpLayer->mutable_pooling();
    pooling->set_type(type);
    pooling->set_globalpooling(true);
    // Calling the mutable accessor alone selects valid padding, with no amounts written.
    pooling->mutable_valid();
    CoremlActivationParams activation;
    activation.activationKind = params.activationKind;
    activation.alpha = params.alpha;
    activation.beta = params.beta;
    return AddActivationEpilogue(activation, slopeKind, slopes, slopeCount);
}

} // namespace ucml
} // namespace kova
