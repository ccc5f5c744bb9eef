/*
 * Makes the layer an add, multiply or max over its inputs, then adds the fused activation as an
 * epilogue. Coefficients are checked first, so a refused coefficient leaves the layer kind unset.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlElementWiseBuilder.h"

#include "DNN/DnnOpParams.h"
#include "Foundation/KvLogging.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlActivationBuilder.h"

namespace kova {
namespace ucml {

bool CoremlElementWiseBuilder::SetParams(const CoremlElementWiseParams& params, int slopeKind, const void* slopes,
                                         int64_t slopeCount) {
    if (mpLayer == nullptr) return false;
    // Every coefficient must be exactly 1: an empty list passes, and {1, 2} fails at the second
    // value.
    for (const float coeff : params.coeffs) {
        if (coeff != 1.0f) {
            KV_LOGE << "[CoreML] Non-trivial coeffs are NOT supported by CoreML";
            return false;
        }
    }
    switch (params.elementWiseKind) {
    case dnn::ElementWiseKindSum: mpLayer->mutable_add(); break;
    case dnn::ElementWiseKindProd: mpLayer->mutable_multiply(); break;
    case dnn::ElementWiseKindMax: mpLayer->mutable_max(); break;
    default:
        KV_LOGE << "[CoreML] Element-wise " << params.elementWiseKind << " is NOT supported by CoreML";
        return false;
    }
    // Only the activation kind and its two constants are copied, so geluMode keeps its default of
    // 0.
    CoremlActivationParams activation;
    activation.activationKind = params.activationKind;
    activation.alpha = params.alpha;
    activation.beta = params.beta;
    return AddActivationEpilogue(activation, slopeKind, slopes, slopeCount);
}

} // namespace ucml
} // namespace kova
