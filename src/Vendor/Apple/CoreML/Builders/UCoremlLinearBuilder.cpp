/*
 * Makes a layer CoreML's linear activation with the given alpha and beta, refusing only when there
 * is no layer.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlLinearBuilder.h"

namespace kova {
namespace ucml {

bool CoremlLinearBuilder::SetParams(float alpha, float beta) {
    if (mpLayer == nullptr) return false;
    CoreML::Specification::ActivationLinear* linear = mpLayer->mutable_activation()->mutable_linear();
    linear->set_alpha(alpha);
    linear->set_beta(beta);
    return true;
}

} // namespace ucml
} // namespace kova
